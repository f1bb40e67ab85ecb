// --compress end to end: deflated outputs that readers open, holding the parts that stored outputs
// hold, byte for byte; the template's deflate streams kept for the parts the fill left alone; the
// same bytes from one run to the next, in single runs and batches.

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "package/zip_format.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::docx_check;
using testing::make_temp_dir;
using testing::read_file;
using testing::read_zip;
using testing::run_morvane;
using testing::source_dir;
using testing::write_file;

// An entry as the archive holds it: its method and its bytes before inflating.
struct RawEntry {
  // Compression method from the central directory header, compared below with zip::METHOD_STORED
  // or zip::METHOD_DEFLATED.
  std::uint16_t method = 0;
  // The entry's bytes as written, so a deflated entry holds a raw deflate stream that can be
  // compared with what deflated_at returns.
  std::string data;
};

// Returns the entries of `archive` by name, as stored (read through the central directory).
std::map<std::string, RawEntry> raw_entries(std::string_view archive) {
  // Reads the end-of-central-directory record from the archive's last bytes, so the archive must
  // end with it and carry no trailing comment; 10 bytes in sits the total entry count, then 4
  // bytes of directory size, then the directory's offset.
  ByteReader end(archive.substr(archive.size() - zip::END_OF_CENTRAL_DIRECTORY_SIZE + 10));
  const std::uint16_t count = *end.u16();
  end.skip(4);
  ByteReader central(archive.substr(*end.u32()));
  std::map<std::string, RawEntry> entries;
  for (std::uint16_t i = 0; i < count; ++i) {
    // Central header fields in ZIP order: signature, two versions and flags put the method at byte
    // 10, then time, date and CRC put the compressed size at byte 20.
    central.skip(10);
    const std::uint16_t method = *central.u16();
    central.skip(8);
    const std::uint32_t compressed = *central.u32();
    central.skip(4);
    const std::uint16_t name_size = *central.u16(), extra = *central.u16(),
                        comment = *central.u16();
    // Skips the disk number and the attributes to reach the local header's offset at byte 42.
    central.skip(8);
    const std::uint32_t offset = *central.u32();
    const std::string name(*central.take(name_size));
    central.skip(extra + comment);
    // The local header's name and extra lengths sit at its byte 26 and may differ from the central
    // ones, so the data start is offset + LOCAL_HEADER_SIZE + local name length + local extra
    // length.
    ByteReader local(archive.substr(offset + 26));
    const std::size_t data = offset + zip::LOCAL_HEADER_SIZE + *local.u16() + *local.u16();
    // A repeated name keeps the last entry read.
    entries[name] = {method, std::string(archive.substr(data, compressed))};
  }
  return entries;
}

// Raw deflate of content at the given libdeflate level: the buffer is sized to the compressor's
// worst-case bound, then cut to the length actually written.
std::string deflated_at(std::string_view content, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(compressor, content.size()), '\0');
  out.resize(libdeflate_deflate_compress(compressor, content.data(), content.size(), out.data(),
                                         out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// Returns whether docx-check is missing (the test then stops there).
bool docx_check_missing() { return testing::docx_check_tool().empty(); }

// Three runs of the same fill: read_zip inflates each entry, so equal maps mean the compressed
// output holds the stored output's parts byte for byte, while raw_entries shows how each part was
// written.
TEST(Compress, OutputsHoldTheStoredOutputsPartsAndOpenInWord) {
  const std::string dir = make_temp_dir();
  const std::string letter = source_dir() + "/examples/letter.docx";
  const std::string data = source_dir() + "/examples/letter.json";
  const std::string stored = dir + "/stored.docx", compressed = dir + "/compressed.docx",
                    again = dir + "/again.docx";
  ASSERT_EQ(run_morvane({"-t", letter, "-d", data, "-o", stored}).status, 0);
  ASSERT_EQ(run_morvane({"-t", letter, "-d", data, "-o", compressed, "--compress"}).status, 0);
  ASSERT_EQ(run_morvane({"-t", letter, "-d", data, "-o", again, "--compress"}).status, 0);
  EXPECT_EQ(read_zip(read_file(compressed)), read_zip(read_file(stored)));
  EXPECT_EQ(read_file(again), read_file(compressed)) << "the same bytes from run to run";
  EXPECT_LT(read_file(compressed).size(), read_file(stored).size());
  const auto entries = raw_entries(read_file(compressed));
  EXPECT_EQ(entries.at("word/document.xml").method, zip::METHOD_DEFLATED);
  // Without --compress, every entry of the output must be stored, not only the document.
  for (const auto& [name, entry] : raw_entries(read_file(stored))) {
    EXPECT_EQ(entry.method, zip::METHOD_STORED) << name << ": storing stays the default";
  }
  // The skip comes after the archive checks, so those still run where the reader tool is absent.
  if (docx_check_missing()) GTEST_SKIP() << "docx-check not available";
  const auto checked = docx_check(compressed, {"--word"});
  EXPECT_EQ(checked.status, 0) << checked.out;
}

TEST(Compress, APartTheFillLeftAloneKeepsTheTemplatesDeflateStream) {
  std::string styles =
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
      "main\">";
  // Two hundred near-identical styles give deflate enough repetition that levels 1 and 6 produce
  // different streams.
  for (int i = 0; i < 200; ++i) {
    styles += "<w:style w:type=\"paragraph\" w:styleId=\"Style" + std::to_string(i) +
              "\"><w:name w:val=\"Style " + std::to_string(i) + "\"/></w:style>";
  }
  styles += "</w:styles>";
  testing::Workspace ws(
      {{"word/document.xml", document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>")},
       {"word/styles.xml", styles}});
  write_file(ws.data_path,
             R"({"template":{"replace_texts":[{"placeholders":["a"],"values":["filled"]}]}})");
  // The template's streams are deflated at level 6, the output's new ones at level 1: the two
  // tell a copied stream from one deflated again.
  ASSERT_NE(deflated_at(styles, 1), deflated_at(styles, 6));
  // --compress=1 sets the level for the streams the output deflates anew.
  const auto result = ws.run({"--compress=1"});
  ASSERT_EQ(result.status, 0) << result.out;
  const auto template_entries = raw_entries(read_file(ws.template_path));
  const auto output_entries = raw_entries(read_file(ws.output_path));
  // styles.xml holds no placeholder, so its raw stream must be the template's level-6 bytes, not a
  // level-1 stream deflated again.
  EXPECT_EQ(output_entries.at("word/styles.xml").data, template_entries.at("word/styles.xml").data);
  const std::string document = ws.document();
  EXPECT_NE(document.find(">filled<"), std::string::npos);
  // The fill changed document.xml, so its stream must equal libdeflate's level-1 deflate of the
  // filled XML, bit for bit.
  EXPECT_EQ(output_entries.at("word/document.xml").data, deflated_at(document, 1));
}

TEST(Compress, ABatchWritesTheSamePartsAsWithoutIt) {
  testing::Workspace ws(
      {{"word/document.xml",
        document_xml("<w:p><w:r><w:t xml:space=\"preserve\">Dear ${name},</w:t></w:r></w:p>")}});
  // Record a gives its value as a plain field and record b through replace_texts; both must fill
  // ${name}.
  const std::string records = ws.data("records.jsonl", R"({"id": "a", "name": "Ann"}
{"id": "b", "template": {"replace_texts": [{"placeholders": ["name"], "values": ["Bo"]}]}}
)");
  // Each run gets its own folder, since both write {id}.docx for the same ids.
  for (const std::string folder : {"stored", "compressed"}) {
    std::filesystem::create_directory(ws.dir + "/" + folder);
  }
  // Both runs share these arguments, -j 2 included, and differ only in the output folder and
  // --compress.
  std::vector<std::string> args = {"-t", ws.template_path, "--batch", records, "-j", "2"};
  std::vector<std::string> stored = args, compressed = args;
  stored.insert(stored.end(), {"-o", ws.dir + "/stored/{id}.docx"});
  compressed.insert(compressed.end(), {"-o", ws.dir + "/compressed/{id}.docx", "--compress"});
  ASSERT_EQ(run_morvane(stored).status, 0);
  ASSERT_EQ(run_morvane(compressed).status, 0);
  for (const std::string id : {"a", "b"}) {
    const std::string path = ws.dir + "/compressed/" + id + ".docx";
    // For each id, the inflated parts of the two outputs must match.
    EXPECT_EQ(read_zip(read_file(path)), read_zip(read_file(ws.dir + "/stored/" + id + ".docx")))
        << id;
    EXPECT_EQ(raw_entries(read_file(path)).at("word/document.xml").method, zip::METHOD_DEFLATED);
  }
  if (docx_check_missing()) GTEST_SKIP() << "docx-check not available";
  // Only record b's output, the one filled through replace_texts, goes through the reader check.
  const auto checked = docx_check(ws.dir + "/compressed/b.docx", {"--word"});
  EXPECT_EQ(checked.status, 0) << checked.out;
}

}  // namespace
}  // namespace morvane
