// Whole-process fills with pictures: a table whose template row places a photo (a 50 KB PNG) in
// each of 2,000 to 8,000 data rows, with a 2 MB logo in the header. Each iteration runs the built
// binary. peak_rss_mb is that process's peak resident size; inputs_mb the template and the images,
// output_mb the output file; peak_ratio the peak over inputs plus output (the budget is 2).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/images.hpp"
#include "support/test_support.hpp"

namespace {

using morvane::testing::document_xml;
using morvane::testing::make_docx;
using morvane::testing::make_temp_dir;
using morvane::testing::png_bytes;
using morvane::testing::read_file;
using morvane::testing::read_zip;
using morvane::testing::write_file;

// Cell of fixed width 3000 twips with the text in one run, so each placeholder stays whole.
std::string cell(std::string_view text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p></w:tc>";
}

// One template row of three placeholders; the section's header reference points at rId1, where the
// header with ${logo} is placed.
std::string catalogue_document() {
  return document_xml(
      "<w:p><w:r><w:t>Catalogue</w:t></w:r></w:p><w:tbl><w:tblPr><w:tblStyle "
      "w:val=\"TableGrid\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol "
      "w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr>" +
      cell("${sku}") + cell("${name}") + cell("${photo}") +
      "</w:tr></w:tbl><w:p/><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/>"
      "</w:sectPr>");
}

// Builds three column arrays; every photo entry names the same photo.png, while the logo is filled
// through replace_images in the header.
std::string catalogue_data(long rows) {
  std::string skus = "[", names = "[", photos = "[";
  for (long i = 0; i < rows; ++i) {
    const std::string comma = i > 0 ? "," : "";
    skus += comma + "\"SKU-" + std::to_string(100000 + i) + "\"";
    names += comma + "\"Oak chair " + std::to_string(i) + "\"";
    photos += comma + R"({"path": "photo.png", "width": "3cm", "description": "Photo"})";
  }
  return R"({"template":{"replace_images":[{"placeholders":["logo"],"values":["logo.png"]}],)"
         R"("replace_tables":[{"placeholders":[["sku","name","photo"]],"values":[[)" +
         skus + "]," + names + "]," + photos + "]]]}]}}";
}

void BM_TablePhotosAndHeaderLogo(benchmark::State& state) {
  const std::string dir = make_temp_dir();
  // The photo is written once to disk and shared by every row.
  const std::string photo = png_bytes(130, 130, {3780, 0, 0, 0, true});  // about 50 KB
  const std::string logo = png_bytes(820, 820, {11811, 0, 0, 0, true});  // about 2 MB
  write_file(dir + "/photo.png", photo);
  write_file(dir + "/logo.png", logo);
  const std::string header =
      "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/"
      "wordprocessingml/2006/main\"><w:p><w:r><w:t>${logo}</w:t></w:r>"
      "</w:p></w:hdr>";
  const std::string archive =
      make_docx({{"word/document.xml", catalogue_document()}, {"word/header1.xml", header}});
  write_file(dir + "/t.docx", archive);
  // The row count comes from state.range(0), so 2,000 rows produce 2,000 photo entries.
  write_file(dir + "/d.json", catalogue_data(state.range(0)));
  const std::vector<std::string> args = {"-t", dir + "/t.docx", "-d", dir + "/d.json",
                                         "-o", dir + "/o.docx"};
  long peak = 0;
  for (auto _ : state) {
    const auto run = morvane::testing::run_morvane(args, true);
    if (run.status != 0) std::abort();
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peak_rss_kb);
  }
  const std::string output = read_file(dir + "/o.docx");
  long media = 0;
  // Counts zip entries under word/media/; the comparison with 2 shows that thousands of rows
  // sharing photo.png add no extra copies.
  for (const auto& [name, content] : read_zip(output)) media += name.starts_with("word/media/");
  if (media != 2) std::abort();  // each image once
  const double mb = 1024.0 * 1024.0;
  // Inputs are the template archive plus both image files; the JSON data file is not counted.
  const double inputs = static_cast<double>(archive.size() + photo.size() + logo.size());
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["inputs_mb"] = inputs / mb;
  state.counters["output_mb"] = static_cast<double>(output.size()) / mb;
  // The peak is converted from kB to bytes and divided by input plus output bytes; for example a
  // 60 MB peak over 2.1 MB of inputs and a 3 MB output gives about 11.8.
  state.counters["peak_ratio"] =
      static_cast<double>(peak) * 1024.0 / (inputs + static_cast<double>(output.size()));
}
// 2,000 rows, then 8,000.
BENCHMARK(BM_TablePhotosAndHeaderLogo)
    ->Arg(2000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
