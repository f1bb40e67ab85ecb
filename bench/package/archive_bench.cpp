// Loading and saving a large package, against the bare floor of inflating its entries and writing
// their bytes to a file. The peak_rss_mb counter is the process's peak while the case runs; run
// one case per process (--benchmark_filter) for a clean figure.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "package/archive_reader.hpp"
#include "package/archive_writer.hpp"
#include "package/files.hpp"
#include "package/parts.hpp"
#include "package/zip_format.hpp"
#include "support/test_support.hpp"

namespace {

using morvane::ByteReader;

// Size of the random binary entry: 5 << 20 is 5,242,880 bytes, a multiple of 8, so random_bytes
// fills all of it.
constexpr std::size_t BINARY_SIZE = 5 << 20;

// WordprocessingML body text as a word processor writes it: paragraphs of a few runs with their
// properties, varied words, now and then a placeholder.
std::string document_of_size(std::size_t size) {
  static const char* const WORDS[] = {
      "the",       "contract", "between", "parties", "shall",    "remain",   "in",       "force",
      "until",     "notice",   "is",      "given",   "by",       "either",   "party",    "payment",
      "invoice",   "delivery", "of",      "goods",   "services", "customer", "supplier", "terms",
      "agreement", "date",     "amount",  "total",   "section",  "clause",   "annex",    "schedule",
      "liability", "warranty", "and",     "or"};
  // A fixed seed gives the same document on every run, so each size always yields the same bytes
  // and compression ratio.
  std::mt19937 generator(42);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(generator() % n); };
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w:body>";
  const std::string tail = "</w:body></w:document>";
  int paragraph = 0;
  // The loop stops once the target is reached or passed, so the result exceeds `size` by up to one
  // paragraph plus the closing tail.
  while (xml.size() < size) {
    xml += "<w:p w14:paraId=\"" + std::to_string(100000 + paragraph++) +
           "\"><w:pPr><w:pStyle w:val=\"BodyText\"/><w:spacing w:after=\"120\"/></w:pPr>";
    const std::size_t runs = 1 + pick(4);
    for (std::size_t r = 0; r < runs; ++r) {
      xml += "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/>";
      if (pick(4) == 0) xml += "<w:b/>";
      if (pick(6) == 0) xml += "<w:i/>";
      xml += "<w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">";
      const std::size_t words = 3 + pick(12);
      for (std::size_t w = 0; w < words; ++w) {
        // About one word in forty becomes a `${field_N}` placeholder with N in 0..49; otherwise a
        // word from WORDS, followed by a comma about one time in nine.
        if (pick(40) == 0) {
          xml += "${field_" + std::to_string(pick(50)) + "} ";
        } else {
          xml += WORDS[pick(std::size(WORDS))];
          xml += pick(9) == 0 ? ", " : " ";
        }
      }
      xml += "</w:t></w:r>";
    }
    xml += "</w:p>";
  }
  return xml + tail;
}

// Fills eight bytes per generator call from a fixed seed; any trailing bytes past the last full
// multiple of 8 stay zero.
std::string random_bytes(std::size_t size) {
  std::mt19937_64 generator(7);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = generator();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

constexpr std::string_view CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";
constexpr std::string_view PACKAGE_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";
constexpr std::string_view DOCUMENT_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId5\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
    "Target=\"media/image1.png\"/></Relationships>";

// A built template file on disk, with the uncompressed total used for the bytes-per-second figure.
struct Package {
  std::string path;
  // For Arg(30) this is the three small XML entries plus about 30 MB of document and 5,242,880
  // bytes of binary.
  std::uint64_t content_size = 0;  // of all entries, uncompressed
};

// Returns the package with a document of `document_mb` MB and a 5 MB binary entry, written once
// per size.
const Package& package_of(int document_mb) {
  // Cached across benchmark cases and runs: the first call for a size builds and writes the file,
  // later calls only look it up. Map nodes never move, so the returned reference stays valid.
  static std::map<int, Package> packages;
  Package& package = packages[document_mb];
  // An empty path marks an entry that operator[] has just default-inserted and that is not yet
  // built.
  if (package.path.empty()) {
    const std::vector<morvane::testing::ZipEntrySpec> entries = {
        {"[Content_Types].xml", std::string(CONTENT_TYPES)},
        {"_rels/.rels", std::string(PACKAGE_RELS)},
        {"word/_rels/document.xml.rels", std::string(DOCUMENT_RELS)},
        {"word/document.xml", document_of_size(static_cast<std::size_t>(document_mb) << 20)},
        {"word/media/image1.png", random_bytes(BINARY_SIZE)},
    };
    for (const auto& entry : entries) package.content_size += entry.content.size();
    package.path =
        morvane::testing::make_temp_dir() + "/package-" + std::to_string(document_mb) + ".docx";
    const std::string archive = morvane::testing::make_zip(entries);
    std::FILE* file = std::fopen(package.path.c_str(), "wb");
    // A file that cannot be created or fully written ends the process, since no case could measure
    // anything meaningful without it.
    if (file == nullptr || std::fwrite(archive.data(), 1, archive.size(), file) != archive.size()) {
      std::abort();
    }
    std::fclose(file);
  }
  return package;
}

const std::string& output_path() {
  // One temporary directory, made on first use; both cases write and overwrite the same output
  // file.
  static const std::string path = morvane::testing::make_temp_dir() + "/output.docx";
  return path;
}

// Starts a new peak-memory measurement (Linux keeps one high-water mark per process; writing 5 to
// clear_refs resets it), so that building the fixture does not count.
void reset_peak_rss() {
  const int file = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  // If clear_refs cannot be opened, the peak is left as it was and also covers the fixture.
  if (file < 0) return;
  if (::write(file, "5", 1) != 1) {
    // Not resettable here: the counter then includes the fixture.
  }
  ::close(file);
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in kilobytes, so 307,200 KB gives 300.0 MB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_LoadTemplateAndSavePackage(benchmark::State& state) {
  // Silences logging so that log output is not part of the timed work.
  morvane::set_log_level_for_testing(0);
  const Package& package_file = package_of(static_cast<int>(state.range(0)));
  const std::string& path = package_file.path;
  const std::uint64_t content_size = package_file.content_size;
  // Reset after package_of, so the first case to build a fixture does not count its generation in
  // the peak.
  reset_peak_rss();
  // Each iteration builds a fresh DocxPackage, so the parts from one load are freed before the
  // next begins.
  for (auto _ : state) {
    morvane::DocxPackage package;
    package.parts = morvane::load_template(path);
    morvane::save_package(package, output_path());
  }
  // Throughput counts the uncompressed content of all entries, the same measure the floor case
  // reports, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content_size));
  // Sizes are in MiB (1 << 20 bytes), taken after the loop from the template and from the last
  // output written.
  state.counters["template_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  state.counters["output_mb"] =
      static_cast<double>(std::filesystem::file_size(output_path())) / (1 << 20);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// The floor: what any program must do to turn the template into an uncompressed copy of its
// entries. Map the file, inflate each entry into new memory, write the bytes out, free them. No
// CRC-32, no headers, no map of parts.
void BM_InflateAndWriteFloor(benchmark::State& state) {
  const Package& package_file = package_of(static_cast<int>(state.range(0)));
  const std::string& path = package_file.path;
  const std::uint64_t content_size = package_file.content_size;
  // Allocated once and reused for every entry and iteration, so its setup cost stays out of the
  // timed loop.
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  reset_peak_rss();
  for (auto _ : state) {
    const morvane::FileBytes file = morvane::read_file_bytes(path);
    const std::string_view bytes = file.view();
    // Reads the end-of-central-directory record as if it ends the file, with no archive comment;
    // offset 10 of that record holds the total entry count.
    ByteReader end(bytes.substr(bytes.size() - morvane::zip::END_OF_CENTRAL_DIRECTORY_SIZE + 10));
    const std::uint16_t count = *end.u16();
    // Skips the central directory's size; the u32 that follows is its offset from the start of the
    // file.
    end.skip(4);
    ByteReader central(bytes.substr(*end.u32()));
    const int out = ::open(output_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::uint16_t i = 0; i < count; ++i) {
      // Walks each central directory record by ZIP field offsets: the method at 10, then past
      // time, date and CRC-32 to the compressed and uncompressed sizes, the three
      // name/extra/comment lengths, and past disk and attribute fields to the local header offset
      // at 42.
      central.skip(10);
      const std::uint16_t method = *central.u16();
      central.skip(8);
      const std::uint32_t compressed = *central.u32();
      const std::uint32_t size = *central.u32();
      const std::uint16_t name_size = *central.u16(), extra_size = *central.u16(),
                          comment_size = *central.u16();
      central.skip(8);
      const std::uint32_t offset = *central.u32();
      central.skip(name_size + extra_size + comment_size);
      // The local header's name and extra lengths, at offsets 26 and 28, can differ from the
      // central copy, so the data start (30 bytes past the header plus both lengths) is read from
      // the local header.
      ByteReader local(bytes.substr(offset + 26));
      const std::size_t data = offset + 30 + *local.u16() + *local.u16();
      // A new buffer per entry, sized to the uncompressed length, matches the floor's rule of
      // inflating each entry into new memory and freeing it.
      std::unique_ptr<char[]> content(new char[size]);
      // Any method other than deflate is copied as stored bytes; the inflate result is not
      // checked.
      if (method == morvane::zip::METHOD_DEFLATED) {
        libdeflate_deflate_decompress(decompressor, bytes.data() + data, compressed, content.get(),
                                      size, nullptr);
      } else {
        std::memcpy(content.get(), bytes.data() + data, size);
      }
      std::size_t written = 0;
      // Loops over partial writes; a failed or zero-byte write ends the loop for this entry.
      while (written < size) {
        const ssize_t n = ::write(out, content.get() + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
      }
      // Keeps the compiler from dropping the inflate or copy as unused work.
      benchmark::DoNotOptimize(content.get());
    }
    ::close(out);
  }
  libdeflate_free_decompressor(decompressor);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content_size));
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// Both cases run on the same 30 MB document package, reported in milliseconds per iteration.
BENCHMARK(BM_LoadTemplateAndSavePackage)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateAndWriteFloor)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
