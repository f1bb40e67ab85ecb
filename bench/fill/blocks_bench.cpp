// Whole-process fills of replace_blocks: one block holding a heading, two paragraphs with five
// placeholders, a three-row table and a bulleted list, copied once per item for 2,500 to 10,000
// items; then the same block with a nested block of three features per item. Each iteration runs
// the built binary; peak_rss_mb is that process's peak resident size, output_mb the size of the
// filled main document.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace {

using morvane::testing::document_xml;
using morvane::testing::make_docx;
using morvane::testing::make_temp_dir;
using morvane::testing::read_file;
using morvane::testing::read_zip;
using morvane::testing::write_file;

// Writes the template and the data file, then times fills of the template with the data.
void run_fill(benchmark::State& state, const std::string& document, const std::string& data) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/t.docx", make_docx({{"word/document.xml", document}}));
  write_file(dir + "/d.json", data);
  const std::vector<std::string> args = {"-t", dir + "/t.docx", "-d", dir + "/d.json",
                                         "-o", dir + "/o.docx"};
  long peak = 0;
  for (auto _ : state) {
    const auto run = morvane::testing::run_morvane(args, true);
    if (run.status != 0) std::abort();
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peak_rss_kb);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  const auto parts = read_zip(read_file(dir + "/o.docx"));
  state.counters["output_mb"] =
      static_cast<double>(parts.at("word/document.xml").size()) / (1024.0 * 1024.0);
  state.counters["data_mb"] = static_cast<double>(data.size()) / (1024.0 * 1024.0);
}

std::string paragraph(std::string_view text, std::string_view properties = "") {
  return "<w:p><w:pPr>" + std::string(properties) +
         "<w:spacing w:after=\"60\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" "
         "w:hAnsi=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:p>";
}

std::string cell(std::string_view text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"4500\" w:type=\"dxa\"/></w:tcPr>" + paragraph(text) +
         "</w:tc>";
}

std::string row(std::string_view left, std::string_view right) {
  return "<w:tr><w:trPr><w:cantSplit/></w:trPr>" + cell(left) + cell(right) + "</w:tr>";
}

std::string bullet(std::string_view text) {
  return paragraph(text,
                   "<w:pStyle w:val=\"ListBullet\"/><w:numPr><w:ilvl w:val=\"0\"/>"
                   "<w:numId w:val=\"1\"/></w:numPr>");
}

// The block: a heading, two paragraphs with five placeholders, a three-row table, a list; with
// `nested`, the list is a nested block of one bullet per feature.
std::string block_document(bool nested) {
  const std::string list =
      nested ? paragraph("${features}") + bullet("${feature}") + paragraph("${/features}")
             : bullet("Delivery to the door") + bullet("Two-year warranty") +
                   bullet("Returns within 30 days");
  return document_xml(paragraph("Orders") + paragraph("${orders}") +
                      paragraph("${title}", "<w:pStyle w:val=\"Heading2\"/>") +
                      paragraph("Dear ${name}, thank you for order ${order} of ${date}.") +
                      paragraph("The total of ${total} is due within 30 days.") +
                      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"9000\" "
                      "w:type=\"dxa\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"4500\"/><w:gridCol "
                      "w:w=\"4500\"/></w:tblGrid>" +
                      row("Order", "${order}") + row("Customer", "${name}") +
                      row("Total", "${total}") + "</w:tbl>" + list + paragraph("${/orders}") +
                      paragraph("End of orders") + "<w:sectPr/>");
}

std::string block_data(long items, bool nested) {
  std::string list = "[";
  for (long i = 0; i < items; ++i) {
    if (i > 0) list += ',';
    const std::string n = std::to_string(i);
    list += R"({"title":"Order )" + n + R"(","name":"Customer )" + n + R"(","order":"A-)" +
            std::to_string(100000 + i) + R"(","date":"2026-12-)" + std::to_string(10 + i % 20) +
            R"(","total":")" + std::to_string(i % 900) + ".50 EUR\"";
    if (nested) {
      list += R"(,"features":[{"feature":"Feature )" + n + R"(.1"},{"feature":"Feature )" + n +
              R"(.2"},{"feature":"Feature )" + n + R"(.3"}])";
    }
    list += '}';
  }
  return R"({"template":{"replace_blocks":[{"placeholders":["orders"],"values":[)" + list +
         "]]}]}}";
}

void BM_BlockCopies(benchmark::State& state) {
  run_fill(state, block_document(false), block_data(state.range(0), false));
}
BENCHMARK(BM_BlockCopies)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BlockCopiesWithNestedBlock(benchmark::State& state) {
  run_fill(state, block_document(true), block_data(state.range(0), true));
}
BENCHMARK(BM_BlockCopiesWithNestedBlock)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
