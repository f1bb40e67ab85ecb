// Real documents with placeholders added to their body and headers are filled, and a reader shows
// the values where the placeholders stood.
#include <gtest/gtest.h>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::make_temp_dir;
using testing::read_file;
using testing::read_zip;
using testing::run_morvane;
using testing::write_file;

// ${fill_a} lies inside one run, ${fill_b} is split so that its '$' sits alone in a bold run, and
// ${left_over} gets no value, so remove_placeholders must drop it and leave "Filled: <a> / <b> ."
// in the text.
const std::string PARAGRAPH =
    "<w:p><w:r><w:t xml:space=\"preserve\">Filled: ${fill_a} / </w:t></w:r>"
    "<w:r><w:rPr><w:b/></w:rPr><w:t>$</w:t></w:r><w:r><w:t>{fill_b}</w:t></w:r>"
    "<w:r><w:t xml:space=\"preserve\"> ${left_over}.</w:t></w:r></w:p>";

// Puts PARAGRAPH first in the body of the main document and in the first header, if any.
std::string with_placeholders(const std::string& docx) {
  std::vector<testing::ZipEntrySpec> entries;
  for (auto& [name, content] : read_zip(docx)) {
    std::string text = content;
    // Any part with a <w:body> tag is taken as the main document; 8 is the length of "<w:body>",
    // so the paragraph becomes the body's first child.
    if (const auto body = text.find("<w:body>"); body != std::string::npos) {
      text.insert(body + 8, PARAGRAPH);  // the main document, whatever its name
    } else if (name == "word/header1.xml" || name == "word/header2.xml") {
      // The header's root tag carries namespace attributes of varying length, so the insert goes
      // after its closing '>'; with no <w:hdr the npos carries through and nothing is inserted.
      const auto root = text.find("<w:hdr");
      const auto end = root == std::string::npos ? root : text.find('>', root);
      if (end != std::string::npos) text.insert(end + 1, PARAGRAPH);
    }
    // Every part is kept, edited or not, so the rebuilt template holds all of the source's parts.
    entries.push_back({name, text});
  }
  return testing::make_zip(entries);
}

class CorpusFill : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusFill, ShowsTheValuesWherePlaceholdersStood) {
  const std::string source = testing::source_dir() + "/../shared/corpus/" + GetParam();
  if (testing::missing_shared(!testing::file_exists(source) || testing::docx_check_tool().empty(),
                              "the corpus or docx-check")) {
    GTEST_SKIP() << "corpus or docx-check not available";
  }
  const std::string dir = make_temp_dir();
  write_file(dir + "/template.docx", with_placeholders(read_file(source)));
  write_file(dir + "/data.json", R"({"template":{
      "replace_texts":[{"placeholders":["fill_a","fill_b"],
                        "values":["Alpha & Omega", "Ünïcødé <&amp;>"]}],
      "remove_placeholders":true}})");
  const auto result = run_morvane(
      {"-t", dir + "/template.docx", "-d", dir + "/data.json", "-o", dir + "/out.docx"});
  // The fill_b value holds a bare '<' and '>' around "&amp;", and the tool must refuse it with
  // status 101.
  ASSERT_EQ(result.status, 101) << "a bare '<' in a value must stop the run";
  // The second data writes the fill_b value with all three characters as entities, while the bare
  // '&' of the fill_a value stays as it was.
  write_file(dir + "/data.json", R"({"template":{
      "replace_texts":[{"placeholders":["fill_a","fill_b"],
                        "values":["Alpha & Omega", "Ünïcødé &lt;&amp;&gt;"]}],
      "remove_placeholders":true}})");
  const auto filled = run_morvane(
      {"-t", dir + "/template.docx", "-d", dir + "/data.json", "-o", dir + "/out.docx"});
  ASSERT_EQ(filled.status, 0) << filled.out;
  testing::expect_word_opens(dir + "/out.docx", dir + "/template.docx");
  const auto text = testing::docx_check(dir + "/out.docx", {"--text-all"});
  ASSERT_EQ(text.status, 0) << text.out;
  // A reader must show the entities as "<&>", and the removed ${left_over} as nothing before the
  // final '.'.
  EXPECT_NE(text.out.find("Filled: Alpha & Omega / Ünïcødé <&> ."), std::string::npos) << text.out;
  // No "${" may remain in the printed text, neither the split placeholder nor the one without a
  // value.
  EXPECT_EQ(text.out.find("${"), std::string::npos) << text.out;
}

// One instance per corpus file, each named from its file name by test_name_of.
INSTANTIATE_TEST_SUITE_P(Documents, CorpusFill,
                         ::testing::Values("kitchen-sink-memo.docx", "main-part-renamed.docx",
                                           "tables-nested-hdrftr.docx",
                                           "sections3-hdrftr-fields.docx",
                                           "comments-image-table.docx",
                                           "libreoffice-footnote-hdrftr-links.docx",
                                           "google-docs-export.docx"),
                         [](const auto& info) { return testing::test_name_of(info.param); });

}  // namespace
}  // namespace morvane
