// Hostile sizes: inputs built to make the work grow faster than the input, at 1x, 2x and 4x, so
// that the cost per byte (bytes_per_second) shows whether it stays linear.
//
// - a part holding 10 MB of "$" (every "$" starts a possible placeholder), normalised and listed;
// - a part holding 1,000,000 placeholders, each split over two runs, normalised, then listed;
// - a data file nested 100,000 deep, refused at the depth limit;
// - a 1 KB archive claiming a 1 GB entry, refused before anything is sized from the claim;
// - a table whose template row takes 250,000 to 1,000,000 data rows, filled by the built binary:
//   peak_rss_mb against output_mb shows whether memory follows the output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fill/listings.hpp"
#include "fill/rules.hpp"
#include "fill/tables.hpp"
#include "json/json.hpp"
#include "package/archive_reader.hpp"
#include "package/files.hpp"
#include "package/parts.hpp"
#include "package/zip_format.hpp"
#include "support/test_support.hpp"
#include "xml/placeholders.hpp"

namespace {

using morvane::testing::document_xml;

constexpr std::int64_t MB = 1 << 20;

morvane::DocxPackage package_with_document(std::string document) {
  morvane::PartMap parts;
  for (auto& [name, content] :
       morvane::testing::read_zip(morvane::testing::make_docx({{"word/document.xml", ""}}))) {
    parts.store(name, std::move(content));
  }
  parts.store("word/document.xml", std::move(document));
  morvane::DocxPackage package;
  package.parts = std::move(parts);
  return package;
}

std::string dollars_part(std::int64_t bytes) {
  return document_xml("<w:p><w:r><w:t>" + std::string(static_cast<std::size_t>(bytes), '$') +
                      "</w:t></w:r></w:p>");
}

// A placeholder a word processor split: "$" ends one run, "{name}" starts the next.
std::string split_placeholders_part(std::int64_t count) {
  std::string body = "<w:p>";
  for (std::int64_t i = 0; i < count; ++i) {
    body += "<w:r><w:rPr><w:b/></w:rPr><w:t>$</w:t></w:r><w:r><w:t>{v";
    body += std::to_string(i % 1000);
    body += "}</w:t></w:r>";
  }
  return document_xml(body + "</w:p>");
}

void BM_NormalizeDollars(benchmark::State& state) {
  const std::string part = dollars_part(state.range(0));
  for (auto _ : state) {
    std::string text = part;
    benchmark::DoNotOptimize(morvane::normalize_placeholder_text(std::move(text)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(part.size()));
}
BENCHMARK(BM_NormalizeDollars)
    ->Arg(10 * MB)
    ->Arg(20 * MB)
    ->Arg(40 * MB)
    ->Unit(benchmark::kMillisecond);

void BM_ListDollars(benchmark::State& state) {
  const morvane::DocxPackage package = package_with_document(dollars_part(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(morvane::get_variables(package));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListDollars)->Arg(10 * MB)->Arg(20 * MB)->Arg(40 * MB)->Unit(benchmark::kMillisecond);

void BM_NormalizeSplitPlaceholders(benchmark::State& state) {
  const std::string part = split_placeholders_part(state.range(0));
  for (auto _ : state) {
    std::string text = part;
    benchmark::DoNotOptimize(morvane::normalize_placeholder_text(std::move(text)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(part.size()));
  state.counters["part_mb"] = static_cast<double>(part.size()) / MB;
}
BENCHMARK(BM_NormalizeSplitPlaceholders)
    ->Arg(1'000'000)
    ->Arg(2'000'000)
    ->Arg(4'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_ListPlaceholders(benchmark::State& state) {
  const morvane::DocxPackage package = package_with_document(
      morvane::normalize_placeholder_text(split_placeholders_part(state.range(0))));
  std::size_t names = 0;
  for (auto _ : state) names = morvane::get_variables(package).at("document").size();
  if (names != static_cast<std::size_t>(state.range(0))) state.SkipWithError("names lost");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListPlaceholders)
    ->Arg(1'000'000)
    ->Arg(2'000'000)
    ->Arg(4'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_RefuseDeepDataFile(benchmark::State& state) {
  std::string nested;
  for (std::int64_t level = 0; level < state.range(0); ++level) nested += "{\"a\":[";
  for (auto _ : state) {
    const morvane::JsonParseResult result = morvane::parse_json(nested);
    if (result.error != "Exceeded depth limit") state.SkipWithError(result.error.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(nested.size()));
}
BENCHMARK(BM_RefuseDeepDataFile)->Arg(100'000)->Arg(200'000)->Arg(400'000);

void BM_RefuseGigabyteClaim(benchmark::State& state) {
  std::string archive =
      morvane::testing::make_zip({{"word/document.xml", std::string(500, 'a'), false}});
  // The one central header's sizes, read from the end record's directory offset.
  morvane::ByteReader end(std::string_view(archive).substr(archive.size() - 6));
  const std::size_t central = *end.u32();
  std::string gigabyte;
  morvane::put_u32(gigabyte, 1'000'000'000);
  archive.replace(central + 20, 4, gigabyte);
  archive.replace(central + 24, 4, gigabyte);
  for (auto _ : state) {
    if (morvane::read_archive(archive).ok()) state.SkipWithError("the claim was believed");
  }
  state.counters["archive_bytes"] = static_cast<double>(archive.size());
}
BENCHMARK(BM_RefuseGigabyteClaim);

// ---- A table of a million rows, filled by the binary --------------------------------------------

struct TableFill {
  std::string dir;
  std::string data_path;
  std::string template_path;
};

TableFill write_table_fill(std::int64_t rows) {
  TableFill fill;
  fill.dir = morvane::testing::make_temp_dir();
  fill.template_path = fill.dir + "/table.docx";
  fill.data_path = fill.dir + "/rows.json";
  const std::string cell_start =
      "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:rPr><w:sz "
      "w:val=\"20\"/></w:rPr><w:t>";
  const std::string cell_end = "</w:t></w:r></w:p></w:tc>";
  const std::string body = "<w:tbl><w:tr>" + cell_start + "Item" + cell_end + cell_start + "Price" +
                           cell_end + cell_start + "Note" + cell_end + "</w:tr><w:tr>" +
                           cell_start + "${a}" + cell_end + cell_start + "${b}" + cell_end +
                           cell_start + "${c}" + cell_end + "</w:tr></w:tbl><w:p/>";
  morvane::testing::write_file(
      fill.template_path, morvane::testing::make_docx({{"word/document.xml", document_xml(body)}}));
  std::string data =
      R"({"template":{"replace_tables":[{"placeholders":[["a","b","c"]],"values":[[)";
  const auto column = [&](const std::string& prefix, const std::string& suffix) {
    data += '[';
    for (std::int64_t row = 0; row < rows; ++row) {
      if (row > 0) data += ',';
      data += '"' + prefix + std::to_string(row) + suffix + '"';
    }
    data += ']';
  };
  column("item ", "");
  data += ',';
  column("", ".50");
  data += ',';
  column("note for row ", " of the order");
  data += "]]}]}}";
  morvane::testing::write_file(fill.data_path, data);
  return fill;
}

// Runs the binary, output discarded; gives the wall time and its peak RSS in KB. The child is
// forked from this small process and execs at once, so the peak is the binary's own.
std::pair<double, long> run_binary(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> command = {MORVANE_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {seconds, -1};
  return {seconds, usage.ru_maxrss};
}

void BM_FillTableRows(benchmark::State& state) {
  const TableFill fill = write_table_fill(state.range(0));
  const std::string output = fill.dir + "/out.docx";
  long peak = 0;
  for (auto _ : state) {
    const auto [seconds, rss] =
        run_binary({"-t", fill.template_path, "-d", fill.data_path, "-o", output});
    if (rss < 0) {
      state.SkipWithError("the fill failed");
      return;
    }
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  const auto parts = morvane::testing::read_zip(morvane::testing::read_file(output));
  const double document_mb = static_cast<double>(parts.at("word/document.xml").size()) / MB;
  const double data_mb =
      static_cast<double>(morvane::read_file_bytes(fill.data_path).view().size()) / MB;
  state.counters["data_mb"] = data_mb;
  state.counters["output_mb"] = document_mb;
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["rss_per_output"] = static_cast<double>(peak) / 1024.0 / document_mb;
}
BENCHMARK(BM_FillTableRows)
    ->Arg(250'000)
    ->Arg(500'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
