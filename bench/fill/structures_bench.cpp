// Whole-process fills of the structure instructions: a table whose one 5-cell template row takes
// 5,000 to 20,000 data rows, a bulleted list paragraph that takes as many items, and 200 checkboxes
// of one part set by 200 placeholders. Each iteration runs the built binary; peak_rss_mb is that
// process's peak resident size, output_mb the size of the filled main document.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fill/checkboxes.hpp"
#include "fill/lists.hpp"
#include "fill/tables.hpp"
#include "support/test_support.hpp"

namespace {

using morvane::testing::document_xml;
using morvane::testing::make_docx;
using morvane::testing::make_temp_dir;
using morvane::testing::read_file;
using morvane::testing::read_zip;
using morvane::testing::write_file;

// Runs the binary with `args`; gives the wall time and the peak RSS in KB.
std::pair<double, long> run_binary(const std::vector<std::string>& args) {
  const auto run = morvane::testing::run_morvane(args, true);
  if (run.status != 0) std::abort();
  return {run.seconds, run.peak_rss_kb};
}

// Writes the template and the data file, then times fills of the template with the data.
void run_fill(benchmark::State& state, const std::string& document, const std::string& data) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/t.docx", make_docx({{"word/document.xml", document}}));
  write_file(dir + "/d.json", data);
  const std::vector<std::string> args = {"-t", dir + "/t.docx", "-d", dir + "/d.json",
                                         "-o", dir + "/o.docx"};
  long peak = 0;
  for (auto _ : state) {
    const auto [seconds, rss] = run_binary(args);
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  const auto parts = read_zip(read_file(dir + "/o.docx"));
  state.counters["output_mb"] =
      static_cast<double>(parts.at("word/document.xml").size()) / (1024.0 * 1024.0);
}

// A JSON string list of `count` texts made by `text(i)`.
template <typename Text>
std::string json_strings(long count, Text text) {
  std::string out = "[";
  for (long i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += '"' + text(i) + '"';
  }
  return out + "]";
}

std::string cell(std::string_view text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"1870\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:spacing "
         "w:after=\"0\"/></w:pPr><w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p></w:tc>";
}

std::string table_document() {
  std::string header = "<w:tr><w:trPr><w:tblHeader/></w:trPr>";
  std::string row = "<w:tr><w:trPr><w:cantSplit/></w:trPr>";
  for (const char* name : {"sku", "name", "store", "quantity", "price"}) {
    header += cell(name);
    row += cell("${" + std::string(name) + "}");
  }
  return document_xml(
      "<w:p><w:r><w:t>Stock list</w:t></w:r></w:p><w:tbl><w:tblPr><w:tblStyle "
      "w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>"
      "<w:gridCol w:w=\"1870\"/><w:gridCol w:w=\"1870\"/><w:gridCol w:w=\"1870\"/><w:gridCol "
      "w:w=\"1870\"/><w:gridCol w:w=\"1870\"/></w:tblGrid>" +
      header + "</w:tr>" + row + "</w:tr></w:tbl><w:p/>");
}

// `every`: one value in this many holds an escaped ampersand, so its row is built by parsing.
std::string table_data(long rows, long every) {
  const auto columns =
      json_strings(rows, [](long i) { return "SKU-" + std::to_string(100000 + i); }) + "," +
      json_strings(rows,
                   [every](long i) {
                     return std::string(every > 0 && i % every == 0 ? "Bolt &amp; nut " : "Bolt ") +
                            std::to_string(i);
                   }) +
      "," + json_strings(rows, [](long i) { return "Warehouse " + std::to_string(i % 7); }) + "," +
      json_strings(rows, [](long i) { return std::to_string(i % 500); }) + "," +
      json_strings(rows, [](long i) { return std::to_string(i % 90) + ".50"; });
  return R"({"template":{"replace_tables":[{"placeholders":[["sku","name","store","quantity","price"]],"values":[[)" +
         columns + "]]}]}}";
}

void BM_TableRows(benchmark::State& state) {
  run_fill(state, table_document(), table_data(state.range(0), 0));
}
BENCHMARK(BM_TableRows)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One value in ten needs the parsed way.
void BM_TableRowsSomeEscaped(benchmark::State& state) {
  run_fill(state, table_document(), table_data(state.range(0), 10));
}
BENCHMARK(BM_TableRowsSomeEscaped)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string list_document() {
  return document_xml(
      "<w:p><w:r><w:t>Shopping list</w:t></w:r></w:p><w:p><w:pPr><w:pStyle "
      "w:val=\"ListBullet\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"
      "</w:pPr><w:r><w:t>${item}</w:t></w:r></w:p><w:p><w:r><w:t>End</w:t></w:r></w:p>");
}

// Items in groups of ten: eight at the top level, then a nested array of two (`items` a multiple
// of ten).
std::string list_data(long items) {
  std::string list = "[";
  for (long i = 0; i < items; ++i) {
    const long place = i % 10;
    if (i > 0) list += ',';
    if (place == 8) list += '[';
    list += "\"Item number " + std::to_string(i) + "\"";
    if (place == 9) list += ']';
  }
  return R"({"template":{"replace_lists":[{"placeholders":["item"],"values":[)" + list + "]]}]}}";
}

void BM_ListItems(benchmark::State& state) {
  run_fill(state, list_document(), list_data(state.range(0)));
}
BENCHMARK(BM_ListItems)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::string checkbox_document(long boxes) {
  std::string body;
  for (long i = 0; i < boxes; ++i) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">Question " + std::to_string(i) +
            ": </w:t></w:r><w:sdt><w:sdtPr><w:alias w:val=\"Answer\"/><w:tag w:val=\"${box_" +
            std::to_string(i) + "}\"/><w:id w:val=\"" + std::to_string(1000 + i) +
            "\"/><w14:checkbox><w14:checked w14:val=\"0\"/><w14:checkedState w14:val=\"2612\" "
            "w14:font=\"MS Gothic\"/><w14:uncheckedState w14:val=\"2610\" w14:font=\"MS "
            "Gothic\"/></w14:checkbox></w:sdtPr><w:sdtContent><w:r><w:rPr><w:rFonts "
            "w:ascii=\"MS Gothic\" w:hAnsi=\"MS Gothic\"/></w:rPr><w:t>\xE2\x98\x90</w:t></w:r>"
            "</w:sdtContent></w:sdt></w:p>";
  }
  return document_xml(body);
}

std::string checkbox_data(long boxes) {
  std::string values = "[";
  for (long i = 0; i < boxes; ++i) {
    values += std::string(i > 0 ? "," : "") + (i % 2 ? "true" : "false");
  }
  return R"({"template":{"replace_checkboxes":[{"placeholders":)" +
         json_strings(boxes, [](long i) { return "box_" + std::to_string(i); }) +
         ",\"values\":" + values + "]}]}}";
}

void BM_Checkboxes(benchmark::State& state) {
  run_fill(state, checkbox_document(state.range(0)), checkbox_data(state.range(0)));
}
BENCHMARK(BM_Checkboxes)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
