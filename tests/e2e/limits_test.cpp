// The size limit, end to end: data files that ask each instruction for more than the limit, and
// templates that inflate past it, stop with error lines naming the part and what passed it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/images.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::contains;
using testing::document_xml;
using testing::file_exists;
using testing::make_docx;
using testing::make_zip;
using testing::Workspace;
using testing::write_file;

// Returns `text` `count` times over.
std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// A replace_texts instruction that writes `copies` placeholders ${a} where each one stood.
std::string multiplying(int copies) {
  return R"({"placeholders": ["a"], "values": [")" + repeated("${a}", copies) + R"("]})";
}

// A data file of 16 KB whose third instruction asks for 256 GB: each instruction writes 4,096
// placeholders where one stood. The second leaves 64 MB, the third stops before it begins.
std::string growing_data() {
  return R"({"template": {"replace_texts": [)" + multiplying(4096) + "," + multiplying(4096) + "," +
         multiplying(4096) + "]}}";
}

const std::string ONE_PLACEHOLDER = document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>");

TEST(Limits, GrowingDataStopsAtTheDefaultLimitAndAtASmallOne) {
  // Fault: later instructions replace the placeholders that earlier values wrote, so a data file
  // of a few kilobytes could ask for output that grew with every instruction until memory ran out.
  Workspace ws({{"word/document.xml", ONE_PLACEHOLDER}});
  write_file(ws.data_path, growing_data());
  const struct {
    std::vector<std::string> flags;
    std::string limit;
  } cases[] = {
      {{}, "1073741824"},
      {{"--max-part-size", "1M"}, "1048576"},
      {{"--max-part-size=64K"}, "65536"},
  };
  for (const auto& c : cases) {
    const auto result = ws.run(c.flags);
    EXPECT_EQ(result.status, 101) << c.limit;
    EXPECT_TRUE(contains(result.out, "morvane::docx Filling word/document.xml with replace_texts"))
        << result.out;
    EXPECT_TRUE(
        contains(result.out, " bytes, past the limit of " + c.limit + " bytes (--max-part-size)"))
        << result.out;
    EXPECT_FALSE(file_exists(ws.output_path));
  }
}

TEST(Limits, EveryInstructionThatGrowsAPartStopsAtTheLimit) {
  const std::string paragraph = "<w:p><w:r><w:t>${a}</w:t></w:r></w:p>";
  const std::string row = "<w:tr><w:tc><w:p><w:r><w:t>${a}</w:t></w:r></w:p></w:tc></w:tr>";
  std::string items = "[";  // 400 items, each a paragraph or row holding ${a} again
  items += repeated(R"("${a}",)", 399) + R"("${a}"])";
  const std::string block = "<w:p><w:r><w:t>${b}</w:t></w:r></w:p>" + paragraph +
                            "<w:p><w:r><w:t>${/b}</w:t></w:r></w:p>";
  const struct {
    std::string instruction, body, data;
  } cases[] = {
      {"replace_texts", paragraph, R"({"replace_texts": [)" + multiplying(200000) + "]}"},
      {"replace_lists", paragraph,
       R"({"replace_lists": [{"placeholders": ["a"], "values": [)" + items + "]}," +
           R"({"placeholders": ["a"], "values": [)" + items + "]}]}"},
      {"replace_tables", "<w:tbl>" + row + "</w:tbl>",
       R"({"replace_tables": [{"placeholders": [["a"]], "values": [[)" + items + "]]}," +
           R"({"placeholders": [["a"]], "values": [[)" + items + "]]}]}"},
      {"replace_blocks", block,
       R"({"replace_blocks": [{"placeholders": ["b"], "values": [[)" +
           repeated(R"({"a": "x"},)", 19999) + R"({"a": "x"}]]}]})"},
      {"replace_images", paragraph,
       R"({"replace_texts": [)" + multiplying(2000) +
           R"(], "replace_images": [{"placeholders": ["a"], "values": ["red.png"]}]})"},
  };
  for (const auto& c : cases) {
    Workspace ws({{"word/document.xml", document_xml(c.body)}});
    write_file(ws.dir + "/red.png", testing::png_bytes(4, 4));
    write_file(ws.data_path, R"({"template": )" + c.data + "}");
    EXPECT_EQ(ws.run().status, 0) << c.instruction;  // the default limit is far away
    const auto result = ws.run({"--max-part-size", "512K"});
    EXPECT_EQ(result.status, 101) << c.instruction << result.out;
    EXPECT_TRUE(contains(result.out, "Filling word/document.xml with " + c.instruction))
        << result.out;
    EXPECT_TRUE(contains(result.out, " past the limit of 524288 bytes (--max-part-size)"))
        << result.out;
  }
}

TEST(Limits, ATemplateThatInflatesPastTheLimitStopsWhileLoading) {
  Workspace ws(make_zip({{"[Content_Types].xml", "<Types/>", true},
                         {"word/document.xml",
                          std::string(40'000, ' ') + "<w:document xmlns:w=\"urn:w\"/>", true},
                         {"word/media/big.bin", std::string(40'000, 'x'), false}}),
               R"({"template": {}})");
  for (const std::string action : {"default", "get_variables"}) {
    const auto result =
        testing::run_morvane({"-a", action, "-t", ws.template_path, "-d", ws.data_path, "-o",
                              ws.output_path, "--max-part-size", "64K"});
    EXPECT_EQ(result.status, 101) << action;
    EXPECT_TRUE(contains(result.out, "morvane::parsers Reading ZIP content word/media/big.bin"))
        << result.out;
    EXPECT_TRUE(contains(result.out,
                         "The template's parts would take more than 65536 bytes, the limit "
                         "(--max-part-size)"))
        << result.out;
  }
  EXPECT_EQ(ws.run({"--max-part-size", "80K"}).status, 0);
}

TEST(Limits, TheDocumentAsAWholeIsBoundedToo) {
  // Each part fits; together they do not.
  const std::string half = std::string(30'000, ' ');
  Workspace ws(
      {{"word/document.xml", document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>")},
       {"word/header1.xml",
        "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + half +
            "<w:p/></w:hdr>"}});
  std::string data = R"({"template": {"replace_texts": [{"placeholders": ["a"], "values": [")";
  data.append(40'000, 'x').append(R"("]}]}})");
  write_file(ws.data_path, data);
  const auto result = ws.run({"--max-part-size", "64K"});
  EXPECT_EQ(result.status, 101) << result.out;
  EXPECT_TRUE(contains(result.out, "Filling word/document.xml with replace_texts")) << result.out;
  EXPECT_TRUE(
      contains(result.out, " bytes in all, past the limit of 65536 bytes (--max-part-size)"))
      << result.out;
  EXPECT_EQ(ws.run({"--max-part-size", "100K"}).status, 0);
}

}  // namespace
}  // namespace morvane
