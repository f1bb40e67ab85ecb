// Runs of the binary with --values, --batch-values, --strict and -a get_shape: every kind of part,
// layered values, values before data files, mistakes warned or failed, and a batch of plain
// records.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::contains;
using testing::document_xml;
using testing::log_lines;
using testing::make_docx;
using testing::read_file;
using testing::reader_lines;
using testing::run_morvane;
using testing::Workspace;
using testing::write_file;

// Namespace declarations for the w and r prefixes, put on the root of every part built by part.
const std::string W_NAMESPACES =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// One paragraph with whitespace preserved; the text goes in unescaped.
std::string p(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// A whole XML part: a declaration, then CRLF, then the root element with W_NAMESPACES wrapping the
// content.
std::string part(std::string_view root, std::string_view content) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<" + std::string(root) +
         " " + W_NAMESPACES + ">" + std::string(content) + "</" + std::string(root) + ">";
}

// The lines a run logged, without time stamps.
std::vector<std::string> lines(const testing::RunResult& result) { return log_lines(result.out); }

// Fills the body, header, footer, footnote, endnote and comment parts from one --values file. The
// text holds markup characters, a newline and a tab.
TEST(ValuesEndToEnd, FillsEveryKindOfPartWithTextThatLooksLikeMarkup) {
  const std::string body =
      p("To ${customer.name}") +
      "<w:p><w:r><w:t xml:space=\"preserve\">Noted</w:t></w:r><w:r><w:footnoteReference "
      "w:id=\"1\"/></w:r><w:r><w:endnoteReference w:id=\"1\"/></w:r></w:p>"
      "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Commented</w:t></w:r><w:commentRangeEnd "
      "w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p><w:sectPr/>";
  // The body references footnote 1, endnote 1 and comment 0, which ties the extra parts to the
  // document.
  const Workspace ws(
      {{"word/document.xml", document_xml(body)},
       {"word/header1.xml", part("w:hdr", p("Head ${customer.name}"))},
       {"word/footer1.xml", part("w:ftr", p("Foot ${customer.name}"))},
       {"word/footnotes.xml",
        part("w:footnotes",
             "<w:footnote w:id=\"1\">" + p("Note ${customer.name}") + "</w:footnote>")},
       {"word/endnotes.xml",
        part("w:endnotes", "<w:endnote w:id=\"1\">" + p("End ${customer.name}") + "</w:endnote>")},
       {"word/comments.xml",
        part("w:comments", "<w:comment w:id=\"0\" w:author=\"A\">" + p("Comment ${customer.name}") +
                               "</w:comment>")}});
  const std::string values =
      ws.data("customer.json", R"({"customer": {"name": "<Ltd> & \"Co\" 'x'\nLeeds\tLS6"}})");
  // Under --strict, an empty output proves the run found no problem at all.
  const auto result =
      run_morvane({"-t", ws.template_path, "--values", values, "-o", ws.output_path, "--strict"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  // Markup characters become entities, the newline closes the text for a w:br, and the tab closes
  // it for a w:tab.
  const std::string filled =
      "&lt;Ltd&gt; &amp; &quot;Co&quot; &apos;x&apos;</w:t><w:br/><w:t>Leeds</w:t><w:tab/>"
      "<w:t>LS6</w:t>";
  const auto parts = ws.output();
  for (const char* name : {"word/document.xml", "word/header1.xml", "word/footer1.xml",
                           "word/footnotes.xml", "word/endnotes.xml", "word/comments.xml"}) {
    EXPECT_TRUE(contains(parts.at(name), filled)) << name << ": " << parts.at(name);
    EXPECT_FALSE(contains(parts.at(name), "${")) << name;
  }
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // A line break ends a line where readers show it.
  const auto shown = reader_lines(ws.output_path);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "To <Ltd> & \"Co\" 'x'");
  EXPECT_EQ(shown[1], "Leeds\tLS6");
}

// --values files layer left to right, and "-" reads a layer from standard input. name comes from
// the later layer, while city and zip each come from the one layer that has them.
TEST(ValuesEndToEnd, LayersFilesInOrderStandardInputIncluded) {
  const Workspace ws({{"word/document.xml", document_xml(p("${name}, ${city}, ${zip}"))}});
  const std::string company = ws.data("company.json", R"({"name": "Company", "city": "Leeds"})");
  const std::string customer = ws.data("customer.json", R"({"name": "Ann", "zip": "LS6"})");
  const auto result = run_morvane(
      {"-t", ws.template_path, "--values", company, "--values", "-", "-o", ws.output_path}, false,
      customer);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(contains(ws.document(), ">Ann, Leeds, LS6<")) << ws.document();
  // Not an object: the run stops before anything is written.
  const std::string list = ws.data("list.json", R"([{"name": "Ann"}])");
  const auto refused =
      run_morvane({"-t", ws.template_path, "--values", list, "-o", ws.dir + "/x.docx"});
  EXPECT_EQ(refused.status, 101);
  EXPECT_EQ(lines(refused),
            (std::vector<std::string>{"ERROR morvane::parsers Reading values from " + list,
                                      "ERROR morvane::parsers The values are one JSON object, not "
                                      "an array"}));
  EXPECT_FALSE(testing::file_exists(ws.dir + "/x.docx"));
}

// Plain values apply first and the data file's instructions next. remove_placeholders runs last
// and strips ${left}, which leaves the trailing space in "Ann: paid ". The fruit array in a plain
// paragraph becomes one paragraph per item.
TEST(ValuesEndToEnd, ValuesFirstThenDataFilesAndWhatIsLeftGoesLast) {
  const Workspace ws({{"word/document.xml", document_xml(p("${name}: ${note} ${left}") +
                                                         p("${fruit}") + "<w:sectPr/>")}});
  const std::string values = ws.data("values.json", R"({"name": "Ann", "fruit": ["Fig", "Pear"]})");
  // The data file fills what the values lack; its "remove_placeholders" waits for the end.
  const std::string data = ws.data("data.json", R"({"template": {
      "remove_placeholders": true,
      "replace_texts": [{"placeholders": ["note", "name"], "values": ["paid", "overwritten"]}]}})");
  const auto result = run_morvane(
      {"-t", ws.template_path, "--values", values, "-d", data, "-o", ws.output_path, "-v"});
  ASSERT_EQ(result.status, 0) << result.out;
  // The values had filled ${name}, so the data file's name finds nothing.
  EXPECT_EQ(lines(result),
            (std::vector<std::string>{
                "WARN morvane " + data +
                    ": template.replace_texts[0].placeholders[1]: no part holds ${name}",
                "WARN morvane " + values + ": no value for left (word/document.xml)"}))
      << result.out;
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  EXPECT_EQ(reader_lines(ws.output_path), (std::vector<std::string>{"Ann: paid ", "Fig", "Pear"}));
}

// Gives values of the wrong kind plus one missing value and runs three ways. --strict must fail
// with one error line per problem and no file, the default run must stay silent with status 0, and
// -v must log the same lines as warnings.
TEST(ValuesEndToEnd, StrictFailsWithOneLinePerProblemOtherwiseTheyAreWarnings) {
  const Workspace ws(
      {{"word/document.xml", document_xml(p("${customer.name} ${customer.phone}") + p("${items}") +
                                          p("${items.name}: ${items.price}") + p("${/items}") +
                                          p("${total}") + "<w:sectPr/>")}});
  const std::string values = ws.data("values.json", R"({
      "customer": {"name": "Ann"},
      "items": [{"name": "Desk", "price": "9"}, {"name": "Lamp", "price": {"amount": 2}}],
      "total": true})");
  // Values of the wrong kind come as they are met, then the values missing at the end.
  const std::vector<std::string> problems = {
      values +
          ": items[1].price is an object, which fills a block ${items.price}...${/"
          "items.price}; it cannot stand in text (word/document.xml)",
      values + ": total is true, which cannot stand in text (word/document.xml)",
      values + ": no value for customer.phone (word/document.xml)"};
  const auto strict =
      run_morvane({"-t", ws.template_path, "--values", values, "-o", ws.output_path, "--strict"});
  EXPECT_EQ(strict.status, 101);
  std::vector<std::string> errors;
  for (const auto& line : problems) errors.push_back("ERROR morvane " + line);
  EXPECT_EQ(lines(strict), errors);
  EXPECT_FALSE(testing::file_exists(ws.output_path));
  const auto quiet =
      run_morvane({"-t", ws.template_path, "--values", values, "-o", ws.output_path});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  const auto warned =
      run_morvane({"-t", ws.template_path, "--values", values, "-o", ws.output_path, "-v"});
  std::vector<std::string> warnings;
  for (const auto& line : problems) warnings.push_back("WARN morvane " + line);
  EXPECT_EQ(lines(warned), warnings);
}

// The mistakes a newcomer makes in a data file: each is one clear line under --strict and a
// warning with -v, while the default run stays as it was: silent, exit status 0.
TEST(ValuesEndToEnd, TheInstructionFormsSilentMistakesAreNamed) {
  const Workspace ws(
      {{"word/document.xml",
        document_xml(p("${name}") + "<w:tbl><w:tblPr/><w:tr><w:tc>" + p("${item}") +
                     "</w:tc><w:tc>" + p("${price}") + "</w:tc></w:tr></w:tbl>" + "<w:sectPr/>")}});
  // Each case pairs a data file with the exact problems --strict must report. Cases with
  // remove_placeholders strip what is left, so they report no left placeholders; the last case
  // lacks it, so ${name} is reported.
  const struct {
    std::string_view data;
    std::vector<std::string> problems;
  } cases[] = {
      {R"({"name": "Ada"})",
       {"no \"template\" member, so the file fills nothing (plain values go with --values)",
        "${name} is left in word/document.xml", "${item} is left in word/document.xml",
        "${price} is left in word/document.xml"}},
      {R"({"replace_texts": [{"placeholders": ["name"], "values": ["Ada"]}]})",
       {"no \"template\" member, so the file fills nothing (plain values go with --values)",
        "${name} is left in word/document.xml", "${item} is left in word/document.xml",
        "${price} is left in word/document.xml"}},
      {R"({"template": {"replace_texts": {"placeholders": ["name"], "values": ["Ada"]},
                        "remove_placeholders": true}})",
       {"template.replace_texts is an object, not an array of instructions"}},
      {R"({"template": {"replace_text": [{"placeholders": ["name"], "values": ["Ada"]}],
                        "remove_placeholders": true}})",
       {"template.replace_text is no instruction (replace_texts, replace_lists, replace_tables, "
        "replace_checkboxes, replace_blocks, replace_images, remove_placeholders)"}},
      {R"({"template": {"replace_texts": [{"placeholders": ["${name}"], "values": ["Ada"],
                                            "options": {"max_replacement": 1}}],
                        "remove_placeholders": true}})",
       {"template.replace_texts[0].options.max_replacement is no option (content_type, "
        "max_replacements)",
        "template.replace_texts[0].placeholders[0] \"${name}\" is written with its braces; write "
        "the name alone"}},
      {R"({"template": {"replace_texts": [{"placeholders": ["nmae", "name"], "values": ["Ada"]}],
                        "remove_placeholders": true}})",
       {"template.replace_texts[0] has 2 placeholders but 1 values; the others read as null",
        "template.replace_texts[0].placeholders[0]: no part holds ${nmae}"}},
      {R"({"template": {"replace_tables": [{"placeholders": ["item", "price"],
                                             "values": [["Desk", "Lamp"], ["9", "2"]]}],
                        "remove_placeholders": true}})",
       {"template.replace_tables[0].placeholders[0] is the text \"item\", not a group of names "
        "(an array): tables take one array of names per row block",
        "template.replace_tables[0].placeholders[1] is the text \"price\", not a group of names "
        "(an array): tables take one array of names per row block"}},
      {R"({"template": {"replace_tables": [{"placeholders": [["item", "price"]],
                                             "values": [[["Desk", "9"], ["Lamp", "2"]]]}]}})",
       {"${name} is left in word/document.xml"}},
  };
  // ws.data rewrites data.json for each case. The strict run writes to its own path, and -v is
  // checked only for how many lines it logs.
  for (const auto& c : cases) {
    const std::string data = ws.data("data.json", c.data);
    const auto quiet = run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path});
    EXPECT_EQ(quiet.status, 0) << c.data;
    EXPECT_EQ(quiet.out, "") << c.data;
    const auto strict = run_morvane(
        {"-t", ws.template_path, "-d", data, "-o", ws.dir + "/strict.docx", "--strict"});
    EXPECT_EQ(strict.status, 101) << c.data;
    std::vector<std::string> expected;
    for (const auto& problem : c.problems)
      expected.push_back("ERROR morvane " + data + ": " + problem);
    EXPECT_EQ(lines(strict), expected) << c.data;
    const auto warned =
        run_morvane({"-t", ws.template_path, "-d", data, "-o", ws.output_path, "-v"});
    EXPECT_EQ(warned.status, 0) << c.data;
    EXPECT_EQ(lines(warned).size(), c.problems.size()) << warned.out;
  }
}

// The shared values are read once for every record: many members (found through an index) and a
// link among them reach every output.
TEST(ValuesEndToEnd, ABatchOfPlainRecordsUnderSharedValues) {
  // Batch of four JSON-lines records under one shared values file, with --strict, two jobs and the
  // report on standard output. Record 3 lacks customer.name and record 4 is no object, so the run
  // exits 101 while records 1 and 2 are written.
  const Workspace ws(
      {{"word/document.xml",
        document_xml(p("${company} for ${customer.name}") + "<w:tbl><w:tblPr/><w:tr><w:tc>" +
                     p("${items.name}") + "</w:tc><w:tc>" + p("${items.price}") +
                     "</w:tc></w:tr></w:tbl>" + p("${note16}, ${site}") + "<w:sectPr/>")}});
  std::string shared = R"({"company": "Lindqvist & Daughters", "site": {"text": "our site", )"
                       R"("link": "https://example.com/"})";
  // Adds members note0 through note16, seventeen in all; the template reads note16.
  for (int i = 0; i <= 16; ++i) {
    shared += ", \"note" + std::to_string(i) + "\": \"note " + std::to_string(i) + "\"";
  }
  const std::string company = ws.data("company.json", shared + "}");
  const std::string records = ws.dir + "/records.jsonl";
  write_file(
      records,
      R"({"id": "INV-1", "template": "kept as a member", "customer": {"name": "Ann"}, "items": [{"name": "Desk", "price": "9"}]})"
      "\n"
      R"({"id": "INV-2", "customer": {"name": "Bob"}, "items": [{"name": "Lamp", "price": "2"}, {"name": "Pen", "price": "1"}]})"
      "\n"
      R"({"id": "INV-3", "customer": {}, "items": []})"
      "\n"
      R"(["not", "an", "object"])"
      "\n");
  const auto result =
      run_morvane({"-t", ws.template_path, "--values", company, "--batch-values", records, "-o",
                   ws.dir + "/{id}.docx", "--report", "-", "--strict", "-j", "2"});
  EXPECT_EQ(result.status, 101) << result.out << result.err;
  // One JSON line per record, numbered from 1 in input order even with two jobs. A failed record
  // carries an error line, with its 1-based line number, instead of an output path.
  EXPECT_EQ(result.out,
            "{\"record\": 1, \"output\": \"" + ws.dir +
                "/INV-1.docx\"}\n{\"record\": 2, \"output\": \"" + ws.dir +
                "/INV-2.docx\"}\n{\"record\": 3, \"error\": \"" + records +
                ":3: no value for customer.name (word/document.xml)\"}\n{\"record\": 4, \"error\": "
                "\"Naming the output from " +
                ws.dir + "/{id}.docx: {id} is not a string or number member of the record\"}\n");
  EXPECT_FALSE(testing::file_exists(ws.dir + "/INV-3.docx"));
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  EXPECT_EQ(reader_lines(ws.dir + "/INV-2.docx"),
            (std::vector<std::string>{"Lindqvist & Daughters for Bob", "Lamp | 2", "Pen | 1",
                                      "note 16, our site"}));
  // The site member's link has to reach the relationships part of every written output.
  for (const std::string id : {"INV-1", "INV-2"}) {
    const auto parts = testing::read_zip(testing::read_file(ws.dir + "/" + id + ".docx"));
    EXPECT_NE(parts.at("word/_rels/document.xml.rels").find("https://example.com/"),
              std::string::npos)
        << id;
    testing::expect_word_opens(ws.dir + "/" + id + ".docx", ws.template_path);
  }
}

// get_shape prints the values object the template expects, in order of first appearance, document
// before header. Text gives "", and a block with no names inside gives false. Blocks, table rows
// and list paragraphs give arrays, a checkbox tag gives false, and dotted names nest.
TEST(ValuesEndToEnd, GetShapePrintsTheValuesObjectTheTemplateExpects) {
  // An unchecked content-control checkbox tagged ${paid}, so the shape holds "paid": false.
  const std::string box =
      "<w:sdt><w:sdtPr><w:tag w:val=\"${paid}\"/><w14:checkbox xmlns:w14=\"http://schemas."
      "microsoft.com/office/word/2010/wordml\"><w14:checked w14:val=\"0\"/></w14:checkbox>"
      "</w:sdtPr><w:sdtContent><w:r><w:t>\xE2\x98\x90</w:t></w:r></w:sdtContent></w:sdt>";
  const Workspace ws(
      {{"word/document.xml",
        document_xml(p("${customer.name}, ${customer.address.city}") + p("${vip}") + p("VIP") +
                     p("${/vip}") + p("${offers}") + p("${title} for ${customer.name}") +
                     p("${/offers}") + "<w:tbl><w:tblPr/><w:tr><w:tc>" + p("${items.name}") +
                     "</w:tc><w:tc>" + p("${items.price}") + "</w:tc></w:tr></w:tbl>" +
                     "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"
                     "</w:pPr><w:r><w:t>${included}</w:t></w:r></w:p><w:p>" +
                     box + "</w:p><w:sectPr/>")},
       {"word/header1.xml", part("w:hdr", p("${company}"))}});
  const auto result = run_morvane({"-a", "get_shape", "-t", ws.template_path});
  ASSERT_EQ(result.status, 0) << result.out;
  // customer.name appears twice in the template but only once in the shape.
  EXPECT_EQ(result.out,
            "{\"customer\":{\"name\":\"\",\"address\":{\"city\":\"\"}},\"vip\":false,\"offers\":[{"
            "\"title\":\"\"}],\"items\":[{\"name\":\"\",\"price\":\"\"}],\"included\":[\"\"],"
            "\"paid\":false,\"company\":\"\"}\n");
}

// Every example template has a values file beside its data file: both fill the same document.
TEST(ValuesEndToEnd, TheExamplesFillAlikeFromValuesAndFromInstructions) {
  const std::string examples = testing::source_dir() + "/examples/";
  const std::string dir = testing::make_temp_dir();
  // Fills each example twice, once from its values file (strict and verbose, which must log
  // nothing) and once from its instruction file. It then compares all the text a reader shows.
  for (const std::string name : {"letter", "offer"}) {
    const std::string from_values = dir + "/" + name + "-values.docx";
    const std::string from_data = dir + "/" + name + "-data.docx";
    const auto values =
        run_morvane({"-t", examples + name + ".docx", "--values", examples + name + ".values.json",
                     "-o", from_values, "--strict", "-v"});
    ASSERT_EQ(values.status, 0) << values.out;
    EXPECT_EQ(values.out, "") << name;
    const auto data = run_morvane(
        {"-t", examples + name + ".docx", "-d", examples + name + ".json", "-o", from_data});
    ASSERT_EQ(data.status, 0) << data.out;
    // Skipping here ends the whole test, the second example included.
    if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
    EXPECT_EQ(reader_lines(from_values, "--text-all"), reader_lines(from_data, "--text-all"))
        << name;
    testing::expect_word_opens(from_values, examples + name + ".docx");
    testing::expect_word_opens(from_data, examples + name + ".docx");
  }
}

}  // namespace
}  // namespace morvane
