/*
 * Unit tests for the docx layer: how instruction options are read, how bare ampersands and strict
 * XML are judged, and how text passes behave. They also cover document finishing, placeholder
 * listing and removal, and how the main part and the parts of each content kind are found. Most
 * tests build a DocxPackage in memory, run one operation on it, then read a part back with part().
 * package_of sends its parts through a real zip first, while package_from stores them directly.
 * Several tests set the log level to 0 and capture standard output around check_parts_well_formed,
 * which throws FatalStop when a part is not well-formed.
 */
#include <gtest/gtest.h>

#include <random>

#include "docx.hpp"
#include "lib.hpp"
#include "test_helpers.hpp"
#include "test_support.hpp"
#include "xml.hpp"

namespace morvane {
namespace {

using testing::json;

// A missing options object or a null content_type selects every kind. A recognised kind name is
// matched without regard to case: "Headers" selects headers, and "HEADERS" does not select
// footers. Any other value selects every kind as if it were absent, whether a singular name, a
// name with a leading space, an array or a number.
TEST(SelectsContentKind, ReadsTheOptionLeniently) {
  const struct {
    std::string_view instruction;
    std::string_view kind;
    bool selected;
  } cases[] = {
      {R"({})", "headers", true},
      {R"({"options":null})", "headers", true},
      {R"({"options":{"content_type":null}})", "comments", true},
      {R"({"options":{"content_type":"document"}})", "document", true},
      {R"({"options":{"content_type":"document"}})", "headers", false},
      {R"({"options":{"content_type":"Headers"}})", "headers", true},
      {R"({"options":{"content_type":"HEADERS"}})", "footers", false},
      {R"({"options":{"content_type":"header"}})", "footers", true},  // near miss: ignored
      {R"({"options":{"content_type":" headers"}})", "document", true},
      {R"({"options":{"content_type":["headers"]}})", "document", true},
      {R"({"options":{"content_type":7}})", "document", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selects_content_kind(json(c.instruction), c.kind), c.selected)
        << c.instruction << " " << c.kind;
  }
}

// Absent and null give nullopt. An integer is accepted as a number or as a digit string with an
// optional '+', and 1e2 counts as 100; the top of the range is UINT64_MAX. Negatives, fractions,
// words, the empty string, booleans, leading spaces, arrays and 2^64 each throw FatalStop.
TEST(ReadMaxReplacements, AcceptsUnsignedIntegersOnly) {
  const struct {
    std::string_view instruction;
    std::optional<std::uint64_t> count;
  } accepted[] = {
      {R"({})", std::nullopt},
      {R"({"options":{}})", std::nullopt},
      {R"({"options":{"max_replacements":null}})", std::nullopt},
      {R"({"options":{"max_replacements":3}})", 3},
      {R"({"options":{"max_replacements":"3"}})", 3},
      {R"({"options":{"max_replacements":"+3"}})", 3},
      {R"({"options":{"max_replacements":0}})", 0},
      {R"({"options":{"max_replacements":1e2}})", 100},
      {R"({"options":{"max_replacements":"18446744073709551615"}})", UINT64_MAX},
  };
  // Each accepted case is compared by value, so nullopt and 0 stay distinct results.
  for (const auto& c : accepted) EXPECT_EQ(read_max_replacements(json(c.instruction)), c.count);
  for (const std::string_view bad :
       {R"({"options":{"max_replacements":-1}})", R"({"options":{"max_replacements":2.5}})",
        R"({"options":{"max_replacements":"two"}})", R"({"options":{"max_replacements":""}})",
        R"({"options":{"max_replacements":true}})", R"({"options":{"max_replacements":" 2"}})",
        R"({"options":{"max_replacements":[1]}})",
        R"({"options":{"max_replacements":"18446744073709551616"}})"}) {
    EXPECT_THROW(read_max_replacements(json(bad)), FatalStop) << bad;
  }
}

// The five predefined entities and numeric references to characters XML allows are kept. Every
// other '&' becomes "&amp;", including a named entity such as nbsp, references to code point 0 or
// a lone surrogate, a reference with no ';', and a lone '&'.
TEST(EscapeBareAmpersands, KeepsReferencesAndEscapesTheRest) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"AT&T", "AT&amp;T"},
      {"Q&A &amp; more", "Q&amp;A &amp; more"},
      {"&lt;b&gt; &quot;x&quot; &apos;", "&lt;b&gt; &quot;x&quot; &apos;"},
      {"&#38; &#x26; &#x1F600;", "&#38; &#x26; &#x1F600;"},
      {"&nbsp;", "&amp;nbsp;"},     // no such entity without a DTD
      {"&#0; &#xD800;", "&amp;#0; &amp;#xD800;"},  // characters XML forbids
      {"&#12", "&amp;#12"},
      {"&", "&amp;"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_bare_ampersands(std::string(c.in)), c.out) << c.in;
}

// Accepted inputs include a declaration followed by CRLF, a UTF-8 byte order mark, CDATA, comments
// and xml:space. Among the rejected ones are unclosed or mismatched tags, a bare or unknown
// entity, '<' in text or in an attribute, a duplicate or unquoted attribute, two roots or no root,
// and control characters. Also rejected are "]]>" in text, &#0;, an unclosed comment, and
// attributes with no space between them.
TEST(StrictXmlCheck, FindsWhatReadersReject) {
  for (const std::string_view good :
       {"<a/>", "<?xml version=\"1.0\"?>\r\n<a x='1' y=\"&amp;\">t&lt;<b/><!-- c --></a>",
        "\xEF\xBB\xBF<a><![CDATA[<x>]]></a>", "<w:t xml:space=\"preserve\"> </w:t>"}) {
    EXPECT_EQ(strict_xml_error_for_testing(good), std::nullopt) << good;
  }
  for (const std::string_view bad :
       {"<a>", "<a></b>", "<a>AT&T</a>", "<a>&nbsp;</a>", "<a>x<</a>", "<a b=\"<\"/>",
        "<a b=\"1\" b=\"2\"/>", "<a b=1/>", "<a/><b/>", "text", "<a>\x01</a>", "<a>]]></a>",
        "<a>&#0;</a>", "<a><!-- x</a>", "<a x=\"1\"y=\"2\"/>"}) {
    EXPECT_NE(strict_xml_error_for_testing(bad), std::nullopt) << bad;
  }
}

// The one-pass path of text replacement must give exactly what the passes give one after the
// other, whatever the text, names, values and limits.
TEST(TextPasses, OnePassPathMatchesThePlainPassesOnRandomInput) {
  // The fixed seed makes every round reproducible, so a failing text printed by the assertion can
  // be replayed.
  std::mt19937 random(20261213);
  // The atoms mix whole placeholders with fragments such as "${a", "$${a}" and stray braces, so
  // placeholders often overlap or sit next to each other.
  const std::vector<std::string> atoms = {"${a}", "${b}", "${ab}", "${}",  "$",   "{",   "}",  "a",
                                          "b",    "<w:t>", "x",    "${a", "${b}}", "$${a}", " "};
  // The names include the empty name and names that hold "}" or "${", so a placeholder like
  // "${a}}" or "${${a}" can be formed.
  const std::vector<std::string> names = {"a", "b", "ab", "", "c", "a}", "${a"};
  // Some values contain placeholders or lone '$', '{' and '}', so one pass can create or complete
  // matches for a later pass.
  const std::vector<std::string> values = {"", "v", "${b}", "}", "$", "{", "long value", "${a}",
                                           "a"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // The atom count runs from 0 to 11, so empty texts are covered too.
    const int atom_count = static_cast<int>(random() % 12);
    for (int i = 0; i < atom_count; ++i) text += atoms[random() % atoms.size()];
    std::vector<std::array<std::string, 3>> passes;
    std::vector<std::optional<std::uint64_t>> limits;
    // Each round gets one to four passes.
    const int pass_count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < pass_count; ++i) {
      const std::string& name = names[random() % names.size()];
      // Each pass holds its name, the placeholder built from it, and the value to write.
      passes.push_back({name, "${" + name + "}", values[random() % values.size()]});
      const unsigned limit = random() % 4;
      // Draws of 0 to 2 become that limit, and 3 means no limit; a limit of 0 is therefore tested
      // as well.
      limits.push_back(limit == 3 ? std::nullopt : std::optional<std::uint64_t>(limit));
    }
    // The last argument picks between the plain path, which runs the passes one after another, and
    // the one-pass path.
    const std::string plain = apply_text_passes_for_testing(text, passes, limits, false);
    const std::string fast = apply_text_passes_for_testing(text, passes, limits, true);
    // ASSERT stops at the first mismatch, so one bad round does not print thousands of failures.
    ASSERT_EQ(fast, plain) << "text: " << text;
  }
}

// In-place editing moves text both ways; long values and long texts exercise it.
TEST(TextPasses, GrowAndShrinkInPlace) {
  std::string text;
  // Each of the 200 copies holds "${a}" (4 characters), which grows to 40 'x', and "${bb}" (5
  // characters), which shrinks to nothing. Editing therefore has to move the text both right and
  // left across the whole string.
  for (int i = 0; i < 200; ++i) text += "<w:t>${a}</w:t><w:t>${bb}</w:t>";
  // This reserves spare capacity, so the growth fits in the existing buffer and the in-place path
  // is used.
  text.reserve(text.size() * 4);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "<w:t>" + std::string(40, 'x') + "</w:t><w:t></w:t>";
  EXPECT_EQ(apply_text_passes_for_testing(text, {{"a", "${a}", std::string(40, 'x')}, {"bb", "${bb}", ""}},
                                          {std::nullopt, std::nullopt}, true),
            expected);
}

// The parts are zipped with make_docx and read back before build_package. The package therefore
// sees exactly what loading a real template file would give, including any normalisation done at
// build time.
DocxPackage package_of(const std::map<std::string, std::string>& parts) {
  PartMap map;
  for (const auto& [name, content] : testing::read_zip(testing::make_docx(parts))) {
    map.store(name, content);
  }
  return build_package(std::move(map));
}

// A missing part yields the text "<missing>" instead of a null dereference, so the expectation
// fails and shows why.
std::string part(const DocxPackage& package, std::string_view name) {
  const PartMap::Entry* entry = package.parts.find(name);
  return entry ? entry->content : "<missing>";
}

// Only "\n" and "\r\n" are removed, so "a\r\nb\nc\r\r\n" becomes "abc\r". A bare "<w:p/>" is
// dropped, but one with attributes or written as an open and close pair stays. A cell that ends in
// a table gains "<w:p></w:p>", and a cell keeps at least one paragraph, so its extra empty ones go
// while the last remains.
TEST(FinishDocument, RemovesBreaksAndEmptyParagraphsButKeepsCellsValid) {
  const struct {
    std::string_view body, expected;
  } cases[] = {
      {"<w:p/><w:p>a\r\nb\nc\r\r\n</w:p>", "<w:p>abc\r</w:p>"},
      {"<w:p\n/>", ""},
      {"<w:p w:rsidR=\"1\"/><w:p></w:p>", "<w:p w:rsidR=\"1\"/><w:p></w:p>"},
      {"<w:tbl><w:tr><w:tc><w:tbl></w:tbl></w:tc></w:tr></w:tbl>",
       "<w:tbl><w:tr><w:tc><w:tbl></w:tbl><w:p></w:p></w:tc></w:tr></w:tbl>"},
      // A cell whose only paragraph is empty keeps it: a cell without one is unreadable.
      {"<w:tc><w:tcPr/><w:p/></w:tc>", "<w:tc><w:tcPr/><w:p/></w:tc>"},
      {"<w:tc><w:p/><w:p/></w:tc>", "<w:tc><w:p/></w:tc>"},
      {"<w:tc><w:p><w:r/></w:p><w:p/></w:tc>", "<w:tc><w:p><w:r/></w:p></w:tc>"},
      {"<w:tc><w:tbl></w:tbl><w:p/></w:tc>", "<w:tc><w:tbl></w:tbl><w:p></w:p></w:tc>"},
  };
  // Log level 0 keeps the log quiet while finish_document runs.
  set_log_level_for_testing(0);
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", std::string(c.body)}});
    finish_document(package);
    EXPECT_EQ(part(package, "word/document.xml"), c.expected) << c.body;
  }
}

// A break between two names inside a tag becomes one space. Everywhere else breaks are removed: in
// text, inside attribute values, before '=' or '>', in comments, CDATA and processing
// instructions. The exception is a break whose removal would form "?>", "-->" or "]]>" early; it
// also becomes a space, so "a?\n>" gives "a? >".
TEST(FinishDocument, KeepsNamesThatOnlyALineBreakParts) {
  // Fault: deleting every line break joined names that only a line break parted inside a tag
  // ("<w:p\nw:rsidR=" became "<w:pw:rsidR="), and the part was saved unreadable (found by fuzzing
  // the fill with fuzzed templates), and "?\n>" in an instruction ended it early. There the breaks
  // become one space; everywhere else they go.
  const struct {
    std::string_view body, expected;
  } cases[] = {
      {"<w:p\nw:rsidR=\"1\"><w:r/></w:p>", "<w:p w:rsidR=\"1\"><w:r/></w:p>"},
      {"<w:p w:a=\"1\"\r\n\n\r\nw:b='2'><w:r/></w:p>", "<w:p w:a=\"1\" w:b='2'><w:r/></w:p>"},
      {"<?pi\ndata\nmore?><w:p w:a=\"x\ny\"\n/>", "<?pi datamore?><w:p w:a=\"xy\"/>"},
      {"<w:p w:a\n=\n\"1\"\n>a\nb</w:p\n><!-- a\nb --><![CDATA[a\nb]]>",
       "<w:p w:a=\"1\">ab</w:p><!-- ab --><![CDATA[ab]]>"},
      {"<w:t>\"x\"\ny</w:t>", "<w:t>\"x\"y</w:t>"},  // text, not a tag
      {"<w:p>a\r\r\nb</w:p>", "<w:p>a\rb</w:p>"},
      // Where a terminator would form, inside a comment, CDATA section or instruction, too.
      {"<?pi a?\n>b?><!-- c -\n> --><![CDATA[]]\n>]]><w:p>\n>x</w:p>",
       "<?pi a? >b?><!-- c - > --><![CDATA[]] >]]><w:p>>x</w:p>"},
  };
  set_log_level_for_testing(0);
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", std::string(c.body)}});
    finish_document(package);
    EXPECT_EQ(part(package, "word/document.xml"), c.expected) << c.body;
  }
  // A break inside the XML declaration turns into a space, and the break after the declaration is
  // removed.
  DocxPackage declared = package_of({{"word/document.xml", "<?xml\nversion=\"1.0\"?>\n<w:document/>"}});
  finish_document(declared);
  EXPECT_EQ(part(declared, "word/document.xml"), "<?xml version=\"1.0\"?><w:document/>");
}

// The declaration written by document_xml is followed by a line break, which finish_document
// removes.
TEST(FinishDocument, RemovesTheLineBreakAfterTheDeclaration) {
  DocxPackage package = package_of({{"word/document.xml", testing::document_xml("<w:p/>")}});
  finish_document(package);
  EXPECT_TRUE(part(package, "word/document.xml")
                  .starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document"));
  // [Content_Types].xml keeps its CRLF, because finish_document does not edit that part.
  EXPECT_NE(part(package, "[Content_Types].xml").find("\r\n"), std::string::npos);  // not a target
}

// Placeholders pair with values by position, and a missing value is written as null. Non-string
// values keep their JSON text, so 3.50 stays "3.50". Within one instruction the pairs run in
// order: a value holding "${b}" is filled by a later pair but not by an earlier one. Names are
// matched case-sensitively, and a numeric name 7 matches "${7}". A value is passed through
// ampersand escaping. A footnotes-only instruction leaves the document alone. Once the first
// instruction has filled "${a}", a second one finds nothing left to fill.
TEST(ReplaceTexts, FollowsTheInstructionRules) {
  set_log_level_for_testing(0);
  const struct {
    std::string_view data, body, expected;
  } cases[] = {
      {R"([{"placeholders":["title","name"],"values":["Ms","Smith"]}])",
       "Dear ${title} ${name}, ${name}", "Dear Ms Smith, Smith"},
      {R"([{"placeholders":["name"],"values":["X"],"options":{"max_replacements":2}}])",
       "${name}${name}${name}", "XX${name}"},
      {R"([{"placeholders":["name"],"values":["X"],"options":{"max_replacements":0}}])",
       "${name}", "${name}"},
      {R"([{"placeholders":["a","b","c"],"values":[3.50,false]}])", "${a} ${b} ${c}",
       "3.50 false null"},
      {R"([{"placeholders":["a","b"],"values":["${b}","X"]}])", "${a}", "X"},
      {R"([{"placeholders":["b","a"],"values":["X","${b}"]}])", "${a}", "${b}"},
      {R"([{"placeholders":["Name"],"values":["X"]}])", "${name}", "${name}"},
      {R"([{"placeholders":[7],"values":[{"a":1}]}])", "${7}", "null"},
      {R"([{"placeholders":["a"],"values":["AT&T &amp; Q&A"]}])", "${a}", "AT&amp;T &amp; Q&amp;A"},
      {R"([{"placeholders":["a"],"values":["x"],"options":{"content_type":"footnotes"}}])", "${a}",
       "${a}"},
      {R"([{"placeholders":["a"],"values":["1"]},{"placeholders":["a"],"values":["2"]}])",
       "${a}", "1"},
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", std::string(c.body)}});
    replace_texts(package, json(c.data));
    EXPECT_EQ(part(package, "word/document.xml"), c.expected) << c.data;
  }
}

// U+FFFE, U+FFFF and control characters in a value leave a part that check_parts_well_formed
// refuses, while U+FFFD, U+FFEF and tab pass. List values are decoded as XML, so "&#18;" becomes a
// control character and stops the run. Text replacement escapes the same value to "&amp;#18;", so
// it passes.
TEST(ReplaceTexts, ValuesWithCharactersXmlForbidsAreCheckedBeforeSaving) {
  // Fault: U+FFFE and U+FFFF in a value did not count as risky, nor a list or table value's
  // reference to a control character, so the part was saved with a character that XML does not
  // allow anywhere (found by fuzzing the fill).
  set_log_level_for_testing(0);
  const struct {
    std::string_view key, values;
    bool stops;
  } cases[] = {
      {"replace_texts", R"(["a\ufffeb"])", true},
      {"replace_texts", R"(["\uffff"])", true},
      {"replace_texts", R"(["\u0001"])", true},
      {"replace_texts", R"(["\ufffd \uffef \t"])", false},
      {"replace_lists", R"([["a", ["\ufffe"]]])", true},
      {"replace_lists", R"([["\ufffd"]])", false},
      // The XML layer decodes references: one to a control character is written as that character.
      {"replace_lists", R"([["&#18;"]])", true},
      {"replace_lists", R"([["&#8364; &amp;"]])", false},
      {"replace_texts", R"(["&#18;"])", false},  // text replacement writes it "&amp;#18;"
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml",
                                       testing::document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>")}});
    // The values text is spliced into the instruction unchanged, so each case supplies a JSON
    // array literal.
    const JsonValue instructions =
        json("[{\"placeholders\":[\"a\"],\"values\":" + std::string(c.values) + "}]");
    if (c.key == "replace_texts") {
      replace_texts(package, instructions);
    } else {
      replace_lists(package, instructions);
    }
    ::testing::internal::CaptureStdout();
    // Standard output is captured because the check writes its log lines there; the captured text
    // is dropped at the end of each case.
    if (c.stops) {
      EXPECT_THROW(check_parts_well_formed(package), FatalStop) << c.key << " " << c.values;
    } else {
      EXPECT_NO_THROW(check_parts_well_formed(package)) << c.key << " " << c.values;
    }
    ::testing::internal::GetCapturedStdout();
  }
}

// The limit of 1 applies to each part on its own: the document and header1 each get one
// replacement and keep their second placeholder, and header2 has only one to begin with.
TEST(ReplaceTexts, MaxReplacementsCountsPerPart) {
  set_log_level_for_testing(0);
  DocxPackage package = package_of({{"word/document.xml", "${a}${a}"},
                                    {"word/header1.xml", "${a}${a}"},
                                    {"word/header2.xml", "${a}"}});
  replace_texts(package, json(R"([{"placeholders":["a"],"values":["x"],
                                   "options":{"max_replacements":1}}])"));
  EXPECT_EQ(part(package, "word/document.xml"), "x${a}");
  EXPECT_EQ(part(package, "word/header1.xml"), "x${a}");
  EXPECT_EQ(part(package, "word/header2.xml"), "x");
}

TEST(Variables, ListEveryOccurrenceByKindAndRemoveAll) {
  set_log_level_for_testing(0);
  DocxPackage package = package_of({{"word/document.xml", "${name}${date}${name}"},
                                    {"word/footer1.xml", "${page}${name}"},
                                    {"word/styles.xml", "${style}"}});
  // Every occurrence is listed, duplicates included and in text order, under its content kind.
  // Kinds with no parts appear as empty arrays, and the keys come out in alphabetical order.
  const VariableMap variables = get_variables(package);
  EXPECT_EQ(listing_to_json(variables),
            R"({"comments":[],"document":["name","date","name"],"endnotes":[],)"
            R"("footers":["page","name"],"footnotes":[],"headers":[]})");
  // Removal covers only the listed parts, so styles.xml, which belongs to no content kind, keeps
  // its placeholder.
  remove_placeholders(package, variables);
  EXPECT_EQ(part(package, "word/document.xml"), "");
  EXPECT_EQ(part(package, "word/footer1.xml"), "");
  EXPECT_EQ(part(package, "word/styles.xml"), "${style}");
}

TEST(Variables, RemovalKeepsTheMarkupInsideAPlaceholderLeftSplit) {
  // Fault: a placeholder split across a hyperlink stays split at loading (joining it would unbalance
  // the markup), and removing it deleted the tags inside it too, which saved an unreadable part
  // (found by fuzzing the fill).
  const std::string body =
      "<w:p><w:hyperlink><w:r><w:t>see ${li</w:t></w:r></w:hyperlink><w:r><w:t>nk} here</w:t>"
      "</w:r></w:p>";
  // Only the placeholder's characters go; every tag between its two halves stays, so the markup
  // remains balanced.
  const std::string kept =
      "<w:p><w:hyperlink><w:r><w:t>see </w:t></w:r></w:hyperlink><w:r><w:t> here</w:t></w:r>"
      "</w:p>";
  for (const unsigned verbosity : {0u, 3u}) {  // with the log, each name is removed on its own
    set_log_level_for_testing(verbosity);
    ::testing::internal::CaptureStdout();
    DocxPackage package = package_of({{"word/document.xml", testing::document_xml(body)}});
    remove_placeholders(package, get_variables(package));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(part(package, "word/document.xml"), testing::document_xml(kept)) << verbosity;
    // The result must also pass the well-formedness check, beyond matching the expected text.
    EXPECT_NO_THROW(check_parts_well_formed(package)) << verbosity;
  }
  // The level is reset so the next test does not inherit verbosity 3.
  set_log_level_for_testing(0);
}

TEST(Variables, RemovalThatReachesIntoATagIsCheckedBeforeSaving) {
  // A placeholder that starts in an attribute value and ends in text cannot be deleted without
  // breaking the tag: the part is checked, and the run stops instead of saving it.
  set_log_level_for_testing(0);
  // The placeholder opens inside the w:val attribute and closes in run text. Deleting it removes
  // the quote that ends the attribute.
  DocxPackage package = package_of({{"word/document.xml",
                                     testing::document_xml("<w:p><w:tag w:val=\"${a\"/><w:r><w:t>"
                                                           "b}</w:t></w:r></w:p>")}});
  const VariableMap variables = get_variables(package);
  // get_variables still sees the split placeholder as one occurrence in the document.
  ASSERT_EQ(variables.at("document").size(), 1u);
  remove_placeholders(package, variables);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(check_parts_well_formed(package), FatalStop);
  // Before stopping, the check logs which part it was examining.
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Checking word/document.xml"),
            std::string::npos);
}

TEST(NormalizePlaceholders, ChecksANormalisedPartThatHoldsADeclaration) {
  // Fault: inside a "<!" declaration, whose body nests "<" and ">", deleting the markup of a split
  // placeholder ended the declaration early, and the part was saved unreadable (found by fuzzing
  // the normalisation). Such a part is now checked before saving.
  set_log_level_for_testing(0);
  // The "<!" construct nests '<' and '>', and the placeholder "${x}" is split between two w:t
  // elements inside it.
  const std::string document = "<!<a><w:t>$</w:t>><w:t>{x}</w:t>>";
  // The template as written parses; the test then shows that building the package from it does
  // not.
  ASSERT_EQ(xml_parse_error(document), std::nullopt);
  DocxPackage package = package_of({{"word/document.xml", document}});
  // Joining the split placeholder while loading ended the "<!" construct early, so the stored part
  // no longer parses.
  EXPECT_NE(xml_parse_error(part(package, "word/document.xml")), std::nullopt);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(check_parts_well_formed(package), FatalStop);
  ::testing::internal::GetCapturedStdout();
  // Without a declaration nothing is marked: a comment or CDATA section is no declaration.
  DocxPackage plain = package_of({{"word/document.xml",
                                   "<a><!-- c --><w:t>$</w:t><w:t>{x}</w:t><![CDATA[x]]></a>"}});
  // Outside any "<!" declaration, the split placeholder is joined into one w:t, and the comment
  // and CDATA section are left intact.
  EXPECT_EQ(part(plain, "word/document.xml"), "<a><!-- c --><w:t>${x}</w:t><![CDATA[x]]></a>");
  // With no declaration present, the normalised part is not marked as unchecked.
  EXPECT_FALSE(plain.parts.find("word/document.xml")->unchecked);
}

TEST(Listing, EscapesAsJson) {
  EXPECT_EQ(listing_to_json({{"k", {"a\"b\\c", "\t\n\x01", "Ωж"}}}),
            "{\"k\":[\"a\\\"b\\\\c\",\"\\t\\n\\u0001\",\"Ωж\"]}");
  // An empty listing gives an empty object.
  EXPECT_EQ(listing_to_json({}), "{}");
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// The opening of a content types part, with its namespace but no closing tag, so each case appends
// its own Default and Override elements and then "</Types>".
const std::string TYPES_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
const std::string MAIN_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

// Parts are stored as given, without a zip, and the vector is taken by value so each content can
// be moved into the map.
DocxPackage package_from(std::vector<std::pair<std::string, std::string>> parts) {
  PartMap map;
  for (auto& [name, content] : parts) map.store(name, std::move(content));
  return build_package(std::move(map));
}

// Names are sorted so the comparisons do not depend on the order PartMap keeps.
std::vector<std::string> names_of(const DocxPackage& package) {
  std::vector<std::string> names;
  for (const auto& entry : package.parts.entries()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The override marks word/document2.xml as the main document. build_package renames it to
// word/document.xml and renames its relationships part to match. It also rewrites the override's
// PartName and the package relationship's Target, while the relationship to docProps/core.xml is
// left untouched.
TEST(EnsureMainDocument, MovesARenamedMainPartWithItsRelationships) {
  set_log_level_for_testing(0);
  DocxPackage package = package_from({
      {"[Content_Types].xml", TYPES_HEAD + "<Override PartName=\"/word/document2.xml\" ContentType=\"" +
                                  MAIN_TYPE + "\"/><Override PartName=\"/word/document2.xml.bak\" "
                                  "ContentType=\"x\"/></Types>"},
      {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"t\" "
                      "Target=\"/word/document2.xml\"/><Relationship Id=\"rId2\" Type=\"u\" "
                      "Target=\"docProps/core.xml\"/></Relationships>"},
      {"word/document2.xml", "<w:document>${a}</w:document>"},
      {"word/_rels/document2.xml.rels", "<Relationships/>"},
  });
  EXPECT_EQ(names_of(package),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                      "word/_rels/document.xml.rels", "word/document.xml"}));
  EXPECT_EQ(part(package, "word/document.xml"), "<w:document>${a}</w:document>");
  const std::string types = part(package, "[Content_Types].xml");
  EXPECT_NE(types.find("PartName=\"/word/document.xml\""), std::string::npos) << types;
  EXPECT_NE(types.find("PartName=\"/word/document.xml.bak\""), std::string::npos) << types;
  EXPECT_EQ(part(package, "_rels/.rels"),
            "<Relationships><Relationship Id=\"rId1\" Type=\"t\" Target=\"/word/document.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"u\" Target=\"docProps/core.xml\"/></Relationships>");
}

// The package is left unchanged in each of these cases: word/document.xml already exists; the
// override's PartName lacks the leading '/'; the overridden part is absent; or there is no content
// types part at all.
TEST(EnsureMainDocument, LeavesThePackageAloneWhenItCannotOrNeedNot) {
  set_log_level_for_testing(0);
  const std::string override_no_slash =
      TYPES_HEAD + "<Override PartName=\"word/document2.xml\" ContentType=\"" + MAIN_TYPE +
      "\"/></Types>";
  const std::string override_slash =
      TYPES_HEAD + "<Override PartName=\"/word/document2.xml\" ContentType=\"" + MAIN_TYPE +
      "\"/></Types>";
  // The loop expects each case's parts to come out with the same names and contents it went in
  // with.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"[Content_Types].xml", override_slash}, {"word/document.xml", "<a/>"},
       {"word/document2.xml", "<b/>"}},
      {{"[Content_Types].xml", override_no_slash}, {"word/document2.xml", "<b/>"}},
      {{"[Content_Types].xml", override_slash}, {"word/other.xml", "<b/>"}},
      {{"word/document2.xml", "<b/>"}},
  };
  for (const auto& parts : cases) {
    const DocxPackage package = package_from(parts);
    std::vector<std::string> expected;
    for (const auto& [name, content] : parts) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_of(package), expected);
    for (const auto& [name, content] : parts) EXPECT_EQ(part(package, name), content) << name;
  }
}

// An override for the main type with an empty PartName throws FatalStop while the package is being
// built.
TEST(EnsureMainDocument, StopsOnAnEmptyPartName) {
  set_log_level_for_testing(0);
  EXPECT_THROW(package_from({{"[Content_Types].xml", TYPES_HEAD + "<Override PartName=\"\" ContentType=\"" +
                                                         MAIN_TYPE + "\"/></Types>"}}),
               FatalStop);
}

TEST(ContentKinds, FindPartsThroughOverridesOnly) {
  set_log_level_for_testing(0);
  // The Default element gives every .xml part the header type, but only Override elements are
  // consulted, so document.xml does not count as a header.
  const DocxPackage package = package_from({
      {"[Content_Types].xml",
       TYPES_HEAD + "<Default Extension=\"xml\" ContentType=\"application/vnd.openxmlformats-"
                    "officedocument.wordprocessingml.header+xml\"/>"
                    "<Override PartName=\"/word/header2.xml\" ContentType=\"application/vnd."
                    "openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
                    "<Override PartName=\"/word/header1.xml\" ContentType=\"application/vnd."
                    "openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
                    "<Override PartName=\"/word/document.xml\" ContentType=\"" +
                    MAIN_TYPE + "\"/></Types>"},
      {"word/document.xml", "<a/>"},
  });
  // Parts come back in the order of their overrides, not sorted by name.
  const std::vector<std::string> headers = {"word/header2.xml", "word/header1.xml"};
  EXPECT_EQ(get_content_by_content_type(package, "headers"), headers);
  // "header" gives the same parts as "headers", while "Headers" gives the main document.
  EXPECT_EQ(get_content_by_content_type(package, "header"), headers);
  EXPECT_EQ(get_content_by_content_type(package, "Headers"),
            std::vector<std::string>{"word/document.xml"});
  // A kind with no overrides gives an empty list.
  EXPECT_TRUE(get_content_by_content_type(package, "comments").empty());
  // Without a content types part, even the main document is not found.
  EXPECT_TRUE(get_content_by_content_type(package_from({{"word/document.xml", "<a/>"}}), "document")
                  .empty());
}

}  // namespace
}  // namespace morvane
