/*
 * End-to-end tests that run the morvane binary as a child process and judge it only by what can be
 * seen from outside: the exit status, standard output and error, the log lines, and the bytes of
 * the files it leaves. Most tests build a template zip in a Workspace from a map of part names to
 * XML, write JSON data files beside it, run the binary with command-line flags, and read the
 * result back through read_zip. Exit status 0 marks success, 2 a usage error and 101 a stopped
 * run. The failure tests either seed the output path with "previous output" or check that it is
 * absent, to prove that a stopped run writes nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::file_exists;
using testing::log_lines;
using testing::read_file;
using testing::read_zip;
using testing::run_morvane;
using testing::Workspace;
using testing::write_file;

// Matches whole lines only, so a log line that merely contains wanted does not count; callers must
// give the exact full line.
bool contains_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Shared template: the document holds ${name} and ${left} in separate paragraphs, and the header
// repeats ${name}. styles.xml has one paragraph, one character and one numbering style, and the
// character style id holds an escaped quote, which the JSON listing must escape again.
const std::map<std::string, std::string> SIMPLE = {
    {"word/document.xml", document_xml("<w:p><w:r><w:t>Dear ${name},</w:t></w:r></w:p>"
                                       "<w:p><w:r><w:t>${left}</w:t></w:r></w:p>")},
    {"word/header1.xml",
     "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
     "<w:p><w:r><w:t>${name}</w:t></w:r></w:p></w:hdr>"},
    {"word/styles.xml",
     "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
     "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"/><w:style w:type=\"character\" "
     "w:styleId=\"Quote&quot;d\"/><w:style w:type=\"numbering\" "
     "w:styleId=\"NoList\"/></w:styles>"}};

// With no -d, the template is written back with its placeholders left as they were and its parts
// neither dropped nor added.
TEST(EndToEnd, SavesTheTemplateWithoutData) {
  Workspace ws(SIMPLE);
  const auto result = run_morvane({"-t", ws.template_path, "-o", ws.output_path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");  // no -v: nothing on standard output
  EXPECT_EQ(result.err, "");
  const auto parts = ws.output();
  // Compares the part count against the template's own zip, read back through the same helpers.
  EXPECT_EQ(parts.size(), read_zip(read_file(ws.template_path)).size());
  EXPECT_NE(parts.at("word/document.xml").find("Dear ${name},"), std::string::npos);
  testing::expect_word_opens(ws.output_path, ws.template_path);
}

// The output must be reproducible byte for byte, so nothing that differs between two runs may
// reach the archive.
TEST(EndToEnd, TwoRunsGiveIdenticalFiles) {
  Workspace ws(SIMPLE);
  ASSERT_EQ(run_morvane({"-t", ws.template_path, "-o", ws.dir + "/a.docx"}).status, 0);
  ASSERT_EQ(run_morvane({"-t", ws.template_path, "-o", ws.dir + "/b.docx"}).status, 0);
  EXPECT_EQ(read_file(ws.dir + "/a.docx"), read_file(ws.dir + "/b.docx"));
}

// One replace_texts entry fills ${name} in both the document and the header, and
// remove_placeholders blanks the leftover ${left}, which has no value.
TEST(EndToEnd, FillsTextsInEveryKindAndRemovesWhatIsLeft) {
  Workspace ws(SIMPLE);
  const std::string data = ws.data("d.json", R"({"template":{
      "remove_placeholders": true,
      "replace_texts":[{"placeholders":["name"],"values":["Ann & Bob"]}]}})");
  const auto result = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path});
  ASSERT_EQ(result.status, 0) << result.out;
  const auto parts = ws.output();
  const std::string& document = parts.at("word/document.xml");
  // The ampersand in the value must be stored escaped as &amp; in the XML. The plain-text
  // extraction below sees it as a single &.
  EXPECT_NE(document.find("<w:t>Dear Ann &amp; Bob,</w:t>"), std::string::npos) << document;
  // ${left} had no value, so removing it leaves an empty w:t; the run and the paragraph stay.
  EXPECT_NE(document.find("<w:p><w:r><w:t></w:t></w:r></w:p>"), std::string::npos) << document;
  EXPECT_NE(parts.at("word/header1.xml").find("<w:t>Ann &amp; Bob</w:t>"), std::string::npos);
  testing::expect_word_opens(ws.output_path, ws.template_path);
  // The text check runs only when docx_check_tool returns a non-empty value, so the test still
  // passes without the tool.
  if (!testing::docx_check_tool().empty()) {
    // Expected text: the filled first paragraph, then the emptied second one, each ending in a
    // newline.
    EXPECT_EQ(testing::docx_check(ws.output_path, {"--text"}).out, "Dear Ann & Bob,\n\n");
  }
}

// Data files are applied one after another to the same document. The first turns ${name} into
// ${left}, and the second then fills that, so "Dear ${name}," becomes "Dear second,". If the order
// were reversed, "Dear ${left}," would remain.
TEST(EndToEnd, DataFilesApplyInOrder) {
  Workspace ws(SIMPLE);
  const std::string first = ws.data("1.json", R"({"template":{"replace_texts":[
      {"placeholders":["name"],"values":["${left}"]}]}})");
  const std::string second = ws.data("2.json", R"({"template":{"replace_texts":[
      {"placeholders":["left"],"values":["second"]}]}})");
  // A top-level JSON array with no template key is accepted and changes nothing, as the zero exit
  // status below shows.
  const std::string ignored = ws.data("3.json", R"([1, 2, 3])");
  ASSERT_EQ(run_morvane({"-t", ws.template_path, "-d", first, "-d", second, "-d", ignored, "-o",
                         ws.output_path})
                .status,
            0);
  EXPECT_NE(ws.output().at("word/document.xml").find("Dear second,"), std::string::npos);
}

// get_variables prints one JSON line whose keys are the part kinds in alphabetical order. Each key
// lists placeholder names in the order they appear, for example "name" then "left" in the
// document.
TEST(EndToEnd, ListsVariablesAndStylesAsOneJsonLine) {
  Workspace ws(SIMPLE);
  // The run succeeds although the -d path does not exist, and -o is not written, so the listing
  // neither reads data nor saves a document.
  const auto variables = run_morvane({"-a", "get_variables", "-t", ws.template_path, "-d",
                                      "/nonexistent.json", "-o", ws.output_path});
  EXPECT_EQ(variables.status, 0);
  EXPECT_EQ(variables.out,
            R"({"comments":[],"document":["name","left"],"endnotes":[],"footers":[],)"
            R"("footnotes":[],"headers":["name"]})"
            "\n");
  EXPECT_FALSE(file_exists(ws.output_path));
  const auto styles = run_morvane({"-a", "get_styles", "-t", ws.template_path});
  // Only character, paragraph and table appear as keys. The numbering style is left out, and the
  // quote in Quote"d comes back JSON-escaped.
  EXPECT_EQ(styles.out,
            "{\"character\":[\"Quote\\\"d\"],\"paragraph\":[\"Normal\"],\"table\":[]}\n");
  // A template built from document.xml alone lists its styles as {} with no keys at all, not as
  // empty arrays.
  Workspace bare({{"word/document.xml", document_xml("")}});
  EXPECT_EQ(run_morvane({"-a", "get_styles", "-t", bare.template_path}).out, "{}\n");
}

// -vv writes INFO lines and the listing to standard output. -vvv adds DEBUG lines for the parts
// read, added or looked up while saving.
TEST(EndToEnd, LogsFollowTheVerbosity) {
  Workspace ws(SIMPLE);
  const auto info = run_morvane({"-vv", "-a", "get_variables", "-t", ws.template_path});
  const auto lines = log_lines(info.out);
  // At least the version line, the two parser lines and the JSON listing, which comes last.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "INFO morvane morvane version: 14.0.0");
  // The expected line ends in a space after the template path, and the exact comparison keeps it.
  EXPECT_EQ(lines[1], "INFO morvane::parsers Custom template: " + ws.template_path + " ");
  EXPECT_EQ(lines[2], "INFO morvane::parsers Parse ZIP " + ws.template_path);
  EXPECT_TRUE(lines.back().starts_with("{\"comments\""));
  const auto debug = run_morvane({"-vvv", "-t", ws.template_path, "-o", ws.output_path});
  const auto debug_lines = log_lines(debug.out);
  EXPECT_TRUE(
      contains_line(debug_lines, "DEBUG morvane::structures Get content: [Content_Types].xml"));
  EXPECT_TRUE(
      contains_line(debug_lines, "DEBUG morvane::structures Add content: word/document.xml"));
  EXPECT_TRUE(contains_line(debug_lines,
                            "DEBUG morvane::structures Get content by content type: comments"));
  EXPECT_TRUE(contains_line(debug_lines, "INFO morvane Save DOCX as " + ws.output_path));
}

// Argument errors exit with 2 and write only to standard error. -V and --help exit with 0.
TEST(EndToEnd, UsageErrorsExitWithTwo) {
  const auto missing = run_morvane({});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(
      missing.err.starts_with("error: The following required arguments were not provided:"));
  EXPECT_EQ(missing.out, "");
  // Default is refused as an action name, with the usage status, even though a template is given.
  EXPECT_EQ(run_morvane({"-a", "Default", "-t", "x.docx"}).status, 2);
  const auto version = run_morvane({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "morvane 14.0.0\n");
  EXPECT_EQ(run_morvane({"--help"}).status, 0);
}

// Every case must end the run with status 101 and exactly its listed ERROR lines on standard
// output, nothing on standard error below -vvv, and the seeded output file untouched.
TEST(EndToEnd, BadInputStopsWithErrorLinesAndWritesNothing) {
  Workspace ws(SIMPLE);
  write_file(ws.output_path, "previous output");
  // JSON content under a .docx name, so the file opens but fails as a zip.
  const std::string not_zip = ws.data("not-zip.docx", R"({"template":{}})");
  // A Latin-1 é inside a JSON string is not valid UTF-8. Sixteen bytes precede it, which matches
  // the byte offset 16 in the expected message.
  const std::string latin1 = ws.data("latin1.json", "{\"template\":\"caf\xe9\"}");
  // The doubled comma is on the second line, in the fourth column, which gives the (2:4) in the
  // expected message.
  const std::string broken = ws.data("broken.json", "{\"template\": [1,\n 2,, 3]}");
  const std::string empty = ws.data("empty.json", "");
  // A negative max_replacements parses as JSON but is refused when the instruction is applied, so
  // the error comes from the docx module and not the parsers.
  const std::string bad_max = ws.data("max.json", R"({"template":{"replace_texts":[
      {"placeholders":["name"],"values":["x"],"options":{"max_replacements":-1}}]}})");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-t", ws.dir + "/missing.docx"},
       {"ERROR morvane::parsers Opening file " + ws.dir + "/missing.docx",
        "ERROR morvane::parsers No such file or directory (os error 2)"}},
      {{"-t", not_zip},
       {"ERROR morvane::parsers Opening " + not_zip + " as ZIP",
        "ERROR morvane::parsers invalid Zip archive: Invalid zip header"}},
      {{"-t", ws.template_path, "-d", ws.dir + "/missing.json"},
       {"ERROR morvane::parsers Opening file " + ws.dir + "/missing.json",
        "ERROR morvane::parsers No such file or directory (os error 2)"}},
      {{"-t", ws.template_path, "-d", latin1},
       {"ERROR morvane::parsers stream did not contain valid UTF-8",
        "ERROR morvane::parsers " + latin1 + ": not UTF-8 at byte offset 16 (0xE9)"}},
      {{"-t", ws.template_path, "-d", broken},
       {"ERROR morvane::parsers Parsing file " + broken + " as JSON",
        "ERROR morvane::parsers Unexpected character: , at (2:4)"}},
      {{"-t", ws.template_path, "-d", empty},
       {"ERROR morvane::parsers Parsing file " + empty + " as JSON",
        "ERROR morvane::parsers Unexpected end of JSON"}},
      {{"-t", ws.template_path, "-d", bad_max},
       {"ERROR morvane::docx Invalid max_replacements -1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Every case writes to the same seeded output, so each one separately proves that nothing was
    // written.
    args.insert(args.end(), {"-o", ws.output_path});
    const auto result = run_morvane(args);
    // args[1] follows -t in every case and names the case in failure messages.
    EXPECT_EQ(result.status, 101) << args[1];
    EXPECT_EQ(log_lines(result.out), c.lines) << args[1];
    EXPECT_EQ(result.err, "") << args[1];  // reports only from three -v on
    EXPECT_EQ(read_file(ws.output_path), "previous output") << args[1];
  }
  // With -vvv, the same zip failure also puts a panic report on standard error.
  const auto reported = run_morvane({"-vvv", "-t", not_zip, "-o", ws.output_path});
  EXPECT_EQ(reported.status, 101);
  EXPECT_NE(reported.err.find("explicit panic"), std::string::npos);
}

// A value holding an unbalanced tag makes document.xml ill-formed, so the check before saving
// stops the run and the old output stays. A balanced fragment passes the same check and is kept as
// markup.
TEST(EndToEnd, NeverSavesAPartThatAValueBroke) {
  Workspace ws(SIMPLE);
  const std::string data = ws.data("d.json", R"({"template":{"replace_texts":[
      {"placeholders":["name"],"values":["<w:b>"]}]}})");
  write_file(ws.output_path, "previous output");
  const auto result = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path});
  EXPECT_EQ(result.status, 101);
  const auto lines = log_lines(result.out);
  // The first line names the part and the check; the second carries the parser's message, which is
  // not pinned here.
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "ERROR morvane::docx Checking word/document.xml as XML before saving");
  EXPECT_EQ(read_file(ws.output_path), "previous output");
  // Balanced markup in a value is inserted as markup.
  const std::string markup = ws.data("m.json", R"({"template":{"replace_texts":[
      {"placeholders":["name"],"values":["</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>bold"]}]}})");
  EXPECT_EQ(run_morvane({"-t", ws.template_path, "-d", markup, "-o", ws.output_path}).status, 0);
  testing::expect_word_opens(ws.output_path, ws.template_path);
}

// Faults: an element of an undeclared prefix passed the check before saving (the document opened
// nowhere); a well-formed custom XML part in UTF-16 stopped the fill, while one holding bytes that
// are not UTF-8 was saved as it was.
TEST(EndToEnd, TheCheckBeforeSavingBindsPrefixesAndReadsEachPartInItsEncoding) {
  // A value using the undeclared prefix zz is refused before saving, and no output file is
  // created.
  Workspace ws(SIMPLE);
  const std::string data = ws.data("d.json", R"({"template":{"replace_texts":[
      {"placeholders":["name"],"values":["<zz:x/>"]}]}})");
  const auto prefixed = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path});
  EXPECT_EQ(prefixed.status, 101);
  const auto lines = log_lines(prefixed.out);
  ASSERT_EQ(lines.size(), 2u) << prefixed.out;
  EXPECT_EQ(lines[0], "ERROR morvane::docx Checking word/document.xml as XML before saving");
  EXPECT_TRUE(lines[1].ends_with(": the prefix zz of zz:x is not declared")) << lines[1];
  EXPECT_FALSE(file_exists(ws.output_path));

  // Builds a little-endian UTF-16 part by hand: the byte-order mark, then each ASCII character
  // followed by a zero byte.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string_view("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3")) {
    // \xC3 only marks where é goes. It is written as E9 00, the little-endian UTF-16 form of é.
    utf16 += c == '\xC3' ? std::string("\xE9\0", 2) : std::string{c, '\0'};  // é
  }
  // Closes the root with </a> in the same two-byte encoding.
  utf16 += std::string("<\0/\0a\0>\0", 8);
  auto parts = SIMPLE;
  parts["customXml/item1.xml"] = utf16;
  Workspace custom(parts);
  // Without data, the UTF-16 part passes the check and must be saved exactly as read.
  EXPECT_EQ(run_morvane({"-t", custom.template_path, "-o", custom.output_path}).status, 0);
  EXPECT_EQ(custom.output().at("customXml/item1.xml"), utf16);
  testing::expect_word_opens(custom.output_path, custom.template_path);

  parts["customXml/item1.xml"] = "<a>caf\xE9</a>";  // Latin-1 bytes, no declaration
  Workspace latin(parts);
  const auto refused = run_morvane({"-t", latin.template_path, "-o", latin.output_path});
  EXPECT_EQ(refused.status, 101);
  EXPECT_EQ(log_lines(refused.out),
            (std::vector<std::string>{
                "ERROR morvane::docx Checking customXml/item1.xml as XML before saving",
                "ERROR morvane::docx line 1, column 7: bytes that are not UTF-8"}));
  EXPECT_FALSE(file_exists(latin.output_path));
}

// Fault: a template (.dotx) filled into a .docx kept the template's content type, which Word
// refuses in a file of that name.
TEST(EndToEnd, ATemplateFilledIntoADocumentTakesTheDocumentsContentType) {
  // The shared prefix of the main content types; each case appends the document, macro-enabled or
  // template suffix.
  constexpr std::string_view PREFIX =
      "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  // Builds a normal docx, swaps its main content type for the template one, and repacks it as
  // letter.dotx.
  auto parts = read_zip(testing::make_docx(SIMPLE));
  std::string& types = parts["[Content_Types].xml"];
  const std::string main_type = std::string(PREFIX) + "document.main+xml";
  types.replace(types.find(main_type), main_type.size(), std::string(PREFIX) + "template.main+xml");
  std::vector<testing::ZipEntrySpec> entries;
  for (const auto& [name, content] : parts) entries.push_back({name, content});
  const std::string dir = testing::make_temp_dir();
  write_file(dir + "/letter.dotx", testing::make_zip(entries));
  // The extension of the output name picks the main content type written. OUT.DOCM shows that case
  // is ignored.
  const struct {
    std::string output, type;
  } cases[] = {{"out.docx", "document.main+xml"},
               {"OUT.DOCM", "document.macroEnabled.main+xml"},
               {"out.dotx", "template.main+xml"}};
  for (const auto& c : cases) {
    const std::string output = dir + "/" + c.output;
    ASSERT_EQ(run_morvane({"-t", dir + "/letter.dotx", "-o", output}).status, 0) << c.output;
    const std::string written = read_zip(read_file(output)).at("[Content_Types].xml");
    EXPECT_TRUE(
        testing::contains(written, "<Override PartName=\"/word/document.xml\" ContentType=\"" +
                                       std::string(PREFIX) + c.type + "\"/>"))
        << c.output << ": " << written;
    // Only the .docx output is opened as a document; the other two are judged by their content
    // type alone.
    if (c.output == "out.docx") testing::expect_word_opens(output, dir + "/letter.dotx");
  }
}

// A broken part that no instruction touches still fails the check before saving. Listings only
// warn, unless they need that part as a tree.
TEST(EndToEnd, ATemplatePartThatIsNotWellFormedStopsAFillAndWarnsAListing) {
  // Fault: a part that no instruction happened to parse was saved as it was, broken, with exit
  // status 0.
  const std::string styles =
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
      "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"></w:styles>";
  Workspace ws({{"word/document.xml", document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>")},
                {"word/styles.xml", styles}});
  // The list instruction targets ${a} in document.xml; styles.xml is not changed by it.
  const std::string data = ws.data(
      "d.json", R"({"template":{"replace_lists":[{"placeholders":["a"],"values":[["x"]]}]}})");
  write_file(ws.output_path, "previous output");
  const auto fill = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path});
  EXPECT_EQ(fill.status, 101);
  EXPECT_EQ(log_lines(fill.out),
            (std::vector<std::string>{
                "ERROR morvane::docx Checking word/styles.xml as XML before saving",
                "ERROR morvane::docx line 2, column 48: end tag w:styles does not match w:style"}));
  EXPECT_EQ(read_file(ws.output_path), "previous output");

  // Listings read leniently and say which part is broken, and where; one that has to build a tree
  // of the part still stops, saying so first.
  const std::string warning =
      "WARN morvane::docx word/styles.xml is not well-formed XML: line 2, column 48: end tag "
      "w:styles does not match w:style";
  // get_variables succeeds. Under -v it logs the warning first and the listing after it.
  const auto variables = run_morvane({"-v", "-a", "get_variables", "-t", ws.template_path});
  EXPECT_EQ(variables.status, 0) << variables.out;
  EXPECT_EQ(log_lines(variables.out),
            (std::vector<std::string>{warning, R"({"comments":[],"document":["a"],"endnotes":[],)"
                                               R"("footers":[],"footnotes":[],"headers":[]})"}));
  const auto style_listing = run_morvane({"-v", "-a", "get_styles", "-t", ws.template_path});
  // get_styles must build a tree of styles.xml, so it stops with 101 after logging only the
  // warning.
  EXPECT_EQ(style_listing.status, 101);
  EXPECT_EQ(log_lines(style_listing.out), std::vector<std::string>{warning});
}

// A w:r left open makes document.xml ill-formed in the template itself. A list fill stops while
// reading the part, so the message lacks "before saving".
TEST(EndToEnd, APartTheTreeCannotBeBuiltFromIsNamedWithItsLineAndColumn) {
  const std::string corrupted = document_xml("<w:p><w:r><w:t>${a}</w:t></w:p>");
  Workspace ws({{"word/document.xml", corrupted}});
  const std::string lists = ws.data(
      "d.json", R"({"template":{"replace_lists":[{"placeholders":["a"],"values":[["x"]]}]}})");
  const auto result = run_morvane({"-t", ws.template_path, "-d", lists, "-o", ws.output_path});
  EXPECT_EQ(result.status, 101);
  const auto lines = log_lines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "ERROR morvane::docx Checking word/document.xml as XML");
  EXPECT_TRUE(lines[1].find("end tag w:p does not match w:r") != std::string::npos) << lines[1];
  EXPECT_FALSE(file_exists(ws.output_path));

  // Broken content types, through which every part is found, stop a fill before anything else.
  Workspace broken_types({{"word/document.xml", document_xml("<w:p/>")}});
  auto archive = read_zip(read_file(broken_types.template_path));
  // Appending an element after the root gives [Content_Types].xml a second root, and the check
  // reads that part before any other.
  archive["[Content_Types].xml"] += "<Extra>";
  std::vector<testing::ZipEntrySpec> entries;
  for (const auto& [name, content] : archive) entries.push_back({name, content});
  write_file(broken_types.template_path, testing::make_zip(entries));
  const auto types = run_morvane({"-t", broken_types.template_path, "-o", ws.output_path});
  EXPECT_EQ(types.status, 101);
  const auto type_lines = log_lines(types.out);
  ASSERT_EQ(type_lines.size(), 2u) << types.out;
  EXPECT_EQ(type_lines[0], "ERROR morvane::docx Checking [Content_Types].xml as XML");
  EXPECT_TRUE(type_lines[1].find("a second root element") != std::string::npos) << type_lines[1];
}

// A value containing -- that fills a placeholder inside an XML comment is refused before saving.
TEST(EndToEnd, AValueThatBreaksACommentIsCaught) {
  // Fault: "--" written into a comment was saved with exit status 0; strict readers refuse it.
  Workspace ws({{"word/document.xml",
                 document_xml("<w:p><!-- note ${t} --><w:r><w:t>${t}</w:t></w:r></w:p>")}});
  const std::string data = ws.data(
      "d.json", R"({"template":{"replace_texts":[{"placeholders":["t"],"values":["a--b"]}]}})");
  const auto result = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.out.find("\"--\" in a comment"), std::string::npos) << result.out;
  EXPECT_FALSE(file_exists(ws.output_path));
}

// Both a list and a table instruction put a quoted value into the w:val attribute. Each must be
// refused before saving and leave the seeded output unchanged.
TEST(EndToEnd, ListAndTableValuesAreJudgedAsTextValuesAre) {
  // Fault: a list or table value holding a quote that landed in a placeholder inside an attribute
  // made a repeated attribute, and the part was saved unchecked with exit status 0.
  const std::string paragraph =
      "<w:p><w:pPr><w:pStyle w:val=\"${s}\"/></w:pPr><w:r><w:t>${t}</w:t></w:r></w:p>";
  // The same paragraph stands both outside and inside a table cell, so list and table instructions
  // both find ${s} and ${t}.
  Workspace ws({{"word/document.xml", document_xml(paragraph + "<w:tbl><w:tr><w:tc>" + paragraph +
                                                   "</w:tc></w:tr></w:tbl>")}});
  for (
      const std::string_view instruction :
      {R"("replace_lists":[{"placeholders":["s"],"values":[["x\" w:val=\"y"]]}])",
       R"("replace_tables":[{"placeholders":[["s","t"]],"values":[[["x\" w:val=\"y"],["z"]]]}])"}) {
    // d.json is rewritten on each pass, so the table pass does not see the list data.
    const std::string data = ws.data("d.json", "{\"template\":{" + std::string(instruction) + "}}");
    write_file(ws.output_path, "previous output");
    const auto result = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path});
    EXPECT_EQ(result.status, 101) << instruction;
    EXPECT_NE(result.out.find("Checking word/document.xml as XML before saving"), std::string::npos)
        << result.out;
    EXPECT_EQ(read_file(ws.output_path), "previous output");
  }
}

// Fault: an output could be a data or values file, which the run then replaced. Only the template
// may take the filled document, as it always could; no other output may be an input, and none is
// written.
TEST(EndToEnd, NoOutputButTheDocumentMayBeAnInput) {
  // Each case makes some output path equal to an input. It expects status 101 with an error naming
  // that input, and every input left unchanged.
  Workspace ws(SIMPLE);
  const std::string data = ws.data("d.json", R"({"template":{}})");
  const std::string pdf_data = ws.data("d.pdf", R"({"template":{}})");
  const std::string values = ws.data("v.json", R"({"name": "Ada"})");
  const std::string template_text = read_file(ws.template_path);
  // Each tuple holds the extra arguments, the path that would be written, and the wording for the
  // input it collides with. With --pdf, the PDF beside d.docx is d.pdf, which is also a data file.
  for (const auto& [args, output, input] :
       {std::tuple{std::vector<std::string>{"-o", data}, data, "the data file " + data},
        {std::vector<std::string>{"--values", values, "-o", values}, values,
         "the values file " + values},
        {std::vector<std::string>{"-o", ws.dir + "/d.docx", "--pdf"}, pdf_data,
         "the data file " + pdf_data},
        {std::vector<std::string>{"-o", ws.template_path, "--pdf", "-d", ws.dir + "/template.pdf"},
         ws.dir + "/template.pdf", "the data file " + ws.dir + "/template.pdf"}}) {
    // template.pdf is recreated on every pass. In the last case, --pdf beside the template output
    // would write it while it is also passed as data.
    write_file(ws.dir + "/template.pdf", R"({"template":{}})");
    std::vector<std::string> command = {"-t", ws.template_path, "-d", data, "-d", pdf_data};
    command.insert(command.end(), args.begin(), args.end());
    // fake_soffice with FAKE_SOFFICE_WRITES_PDFS is put first on PATH, so a --pdf run finds it.
    const std::string soffice = testing::fake_soffice(testing::FAKE_SOFFICE_WRITES_PDFS);
    const auto result = testing::run_morvane_with(
        {"PATH=" + soffice.substr(0, soffice.rfind('/')) + ":/usr/bin:/bin"}, command);
    EXPECT_EQ(result.status, 101) << output;
    const std::vector<std::string> lines = log_lines(result.out);
    EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                          "ERROR morvane " + output + " is " + input +
                              ", which the run reads: no output may be one of its inputs") !=
                lines.end())
        << result.out;
    // All four inputs are compared with the contents they were written with, whichever one the
    // case targeted.
    EXPECT_EQ(read_file(data), R"({"template":{}})");
    EXPECT_EQ(read_file(pdf_data), R"({"template":{}})");
    EXPECT_EQ(read_file(values), R"({"name": "Ada"})");
    EXPECT_EQ(read_file(ws.template_path), template_text);
  }
}

// A fill that rebuilds a part from a tree must still have the saved result checked. Two list
// copies of a root paragraph give two roots, and "x-" in <!--${a}--> gives <!--x--->, a comment
// ending with a hyphen.
TEST(EndToEnd, APartRewrittenFromAWellFormedTemplateIsStillCheckedWhereValuesCanBreakIt) {
  // A table or list rewrites its part from a tree and the check then reads only the small
  // template part. Faults this must not let through: copies of a part's root element standing
  // side by side (two roots), and a value that breaks the comment it lands in.
  const struct {
    std::string name, document, data, problem;
  } cases[] = {
      {"copies of the root",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<w:p xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
       "<w:r><w:t>${a}</w:t></w:r></w:p>",
       R"({"template":{"replace_lists":[{"placeholders":["a"],"values":[["x","y"]]}]}})",
       "a second root element"},
      {"a comment in a row",
       testing::document_xml("<w:tbl><w:tr><w:tc><w:p><!--${a}--><w:r><w:t>${b}</w:t></w:r>"
                             "</w:p></w:tc></w:tr></w:tbl><w:p/>"),
       R"({"template":{"replace_tables":[{"placeholders":[["a","b"]],"values":[[["x-"],["y"]]]}]}})",
       "a comment ending with"},
  };
  for (const auto& c : cases) {
    Workspace ws({{"word/document.xml", c.document}});
    const std::string data = ws.data("d.json", c.data);
    const auto result = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path});
    EXPECT_EQ(result.status, 101) << c.name << "\n" << result.out;
    EXPECT_NE(result.out.find("Checking word/document.xml as XML before saving"), std::string::npos)
        << c.name << "\n"
        << result.out;
    EXPECT_NE(result.out.find(c.problem), std::string::npos) << c.name << "\n" << result.out;
    EXPECT_FALSE(file_exists(ws.output_path)) << c.name;
  }
}

// The template may be both input and output; the filled document replaces it.
TEST(EndToEnd, OverwritesItsOwnTemplate) {
  Workspace ws(SIMPLE);
  const std::string data = ws.data("d.json", R"({"template":{"replace_texts":[
      {"placeholders":["name"],"values":["Zoe"]}]}})");
  const auto result = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.template_path});
  ASSERT_EQ(result.status, 0);
  EXPECT_NE(read_zip(read_file(ws.template_path)).at("word/document.xml").find("Dear Zoe,"),
            std::string::npos);
}

}  // namespace
}  // namespace morvane
