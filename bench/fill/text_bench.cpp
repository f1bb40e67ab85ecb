// Whole-process fills: many placeholders in a mid-sized document, and a few placeholders in a
// 30 MB document beside the floor of loading and saving it (inflate every entry, write the bytes).
// Each iteration runs the built binary; peak_rss_mb is that process's peak resident size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "fill/finish.hpp"
#include "fill/instructions.hpp"
#include "fill/text.hpp"
#include "json/json.hpp"
#include "package/archive_reader.hpp"
#include "package/archive_writer.hpp"
#include "package/check.hpp"
#include "package/data_file.hpp"
#include "package/files.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "support/test_support.hpp"

namespace {

using morvane::testing::make_docx;
using morvane::testing::make_temp_dir;
using morvane::testing::write_file;

// Each iteration runs the binary once and takes its own reported wall time as the iteration time.
// Any nonzero exit status aborts the whole benchmark program rather than recording a time.
void run_case(benchmark::State& state, const std::vector<std::string>& args) {
  long peak = 0;
  for (auto _ : state) {
    const auto run = morvane::testing::run_morvane(args, true);
    if (run.status != 0) std::abort();
    state.SetIterationTime(run.seconds);
    // Only the largest peak over all iterations is kept, so peak_rss_mb reports the worst run,
    // converted from KB to MB.
    peak = std::max(peak, run.peak_rss_kb);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}

// Paragraph p names field_(p % distinct), so `distinct` must be above zero. With 2,000 paragraphs
// and 1,000 distinct names, paragraphs 0 and 1000 both hold field_0, and every name appears
// exactly twice.
std::string paragraphs_with_placeholders(int paragraphs, int distinct) {
  std::string body;
  for (int p = 0; p < paragraphs; ++p) {
    body +=
        "<w:p><w:pPr><w:pStyle w:val=\"BodyText\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>"
        "<w:t xml:space=\"preserve\">Item " +
        std::to_string(p) + ": ${field_" + std::to_string(p % distinct) +
        "} and some ordinary words after it.</w:t></w:r></w:p>";
  }
  return morvane::testing::document_xml(body);
}

// The first name and value get no leading comma. For example, distinct 2 gives placeholders
// ["field_0","field_1"] with values ["value number 0","value number 1"], in the replace_texts
// shape the binary reads.
std::string text_data(int distinct) {
  std::string names, values;
  for (int i = 0; i < distinct; ++i) {
    names += (i ? ",\"field_" : "\"field_") + std::to_string(i) + "\"";
    values += (i ? ",\"value number " : "\"value number ") + std::to_string(i) + "\"";
  }
  return "{\"template\":{\"replace_texts\":[{\"placeholders\":[" + names + "],\"values\":[" +
         values + "]}]}}";
}

// 2,000 paragraphs, 1,000 distinct placeholders each used twice, all filled by one data file.
void BM_FillThousandPlaceholders(benchmark::State& state) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/t.docx",
             make_docx({{"word/document.xml", paragraphs_with_placeholders(2000, 1000)}}));
  write_file(dir + "/d.json", text_data(1000));
  run_case(state, {"-t", dir + "/t.docx", "-d", dir + "/d.json", "-o", dir + "/o.docx"});
}
BENCHMARK(BM_FillThousandPlaceholders)->UseManualTime()->Unit(benchmark::kMillisecond);

// The constructor writes the template and a data file for ten placeholders into a fresh temporary
// directory.
struct LargePackage {
  std::string dir = make_temp_dir();
  std::string template_path = dir + "/large.docx";
  LargePackage() {
    std::string body;
    int p = 0;
    // Paragraphs are added until the body reaches 30 MiB (30 << 20 bytes). Every 20,000th
    // paragraph gets a placeholder field_((p / 20000) % 10): p = 0 gives field_0 and p = 20000
    // gives field_1. The names cycle past p = 200000, so every name the part holds is one of the
    // ten in d.json.
    while (body.size() < (30u << 20)) {
      body += "<w:p w14:paraId=\"" + std::to_string(100000 + p) +
              "\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr><w:r><w:rPr><w:rFonts "
              "w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr>"
              "<w:t xml:space=\"preserve\">Clause " +
              std::to_string(p) +
              (p % 20000 == 0 ? " ${field_" + std::to_string((p / 20000) % 10) + "}" : "") +
              ": the supplier shall deliver the goods by the agreed date.</w:t></w:r></w:p>";
      ++p;
    }
    // This is 5 MiB of pseudo-random bytes from a fixed seed, so every run builds the same entry.
    std::string binary(5u << 20, '\0');
    std::mt19937_64 random(7);
    for (auto& c : binary) c = static_cast<char>(random());
    const std::string docx =
        make_docx({{"word/document.xml", morvane::testing::document_xml(body)}});
    // make_docx deflates; add the binary entry by rebuilding with it.
    auto parts = morvane::testing::read_zip(docx);
    std::vector<morvane::testing::ZipEntrySpec> entries;
    for (auto& [name, content] : parts) entries.push_back({name, content});
    entries.push_back({"word/media/image1.bin", binary});
    // The written archive holds the decoded parts read back from the first archive, plus the
    // binary entry.
    write_file(template_path, morvane::testing::make_zip(entries));
    write_file(dir + "/d.json", text_data(10));
  }
};
// The package is a function-local static, so it is built on the first call and shared by every
// large benchmark. Each benchmark calls this before its timed loop, keeping the build out of the
// measured time.
const LargePackage& large_package() {
  static const LargePackage package;
  return package;
}

// The floor: inflate every entry of the large template and write the bytes to a file.
void run_floor(const std::string& template_path, const std::string& output_path) {
  // The whole template file is read into memory before the archive is decoded from it.
  const morvane::FileBytes bytes = morvane::read_file_bytes(template_path);
  morvane::ArchiveReadResult archive = morvane::read_archive(bytes.view());
  const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The decoded content of each entry is written back to back, in the archive's entry order, with
  // no headers. The output is raw bytes, not an archive.
  for (const auto& entry : archive.parts.entries()) {
    if (write(out, entry.content.data(), entry.content.size()) < 0) std::abort();
  }
  close(out);
}

void BM_LargeFloor(benchmark::State& state) {
  const LargePackage& package = large_package();
  for (auto _ : state) {
    // Only run_floor is timed; the package was already built by the call above.
    const auto start = std::chrono::steady_clock::now();
    run_floor(package.template_path, package.dir + "/floor.bin");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_LargeFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same floor in a fresh process (this program started again with --floor), as the binary runs.
void BM_LargeFloorFreshProcess(benchmark::State& state) {
  const LargePackage& package = large_package();
  long peak = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The child execs this same program with --floor, which main handles before starting the
    // benchmark library. _exit(127) ends the child at once if the exec fails. The measured span
    // includes the fork, the exec and the wait.
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", "docx_bench", "--floor", package.template_path.c_str(),
            (package.dir + "/floor.bin").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the child's resource usage; ru_maxrss is in kilobytes on Linux, hence the
    // division by 1024 below.
    wait4(pid, &status, 0, &usage);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak = std::max(peak, usage.ru_maxrss);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_LargeFloorFreshProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

// Load, fill (with `data`, or nothing when null) and save in this process, to set beside the
// in-process floor; with `checked`, as the program saves, else without the check before saving,
// to show what the check adds.
void large_in_process(benchmark::State& state, const morvane::JsonValue& data) {
  const LargePackage& package = large_package();
  morvane::set_log_level_for_testing(0);
  // The registered argument "checked" is 0 or 1, choosing save_package or save_checked.
  const bool checked = state.range(0) != 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Each iteration loads and builds the package from disk afresh, so reading and inflating are
    // inside the measured time.
    morvane::DocxPackage docx =
        morvane::build_package(morvane::load_template(package.template_path));
    // A default-constructed JsonValue, as passed by BM_LargeLoadAndSaveInProcess, skips the
    // instructions. finish_document still runs in every case.
    if (!data.is_null()) morvane::dispatch_instructions(docx, data["template"]);
    morvane::finish_document(docx);
    if (checked) {
      morvane::save_checked(docx, package.dir + "/in-process.docx");
    } else {
      morvane::save_package(docx, package.dir + "/in-process.docx");
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_LargeFillInProcess(benchmark::State& state) {
  // large_package() builds the directory and d.json before the data file is loaded from it.
  large_in_process(state, morvane::load_data_file(large_package().dir + "/d.json"));
}
BENCHMARK(BM_LargeFillInProcess)
    ->ArgName("checked")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// No instruction reads the document: the check reads all 30 MB of it.
void BM_LargeLoadAndSaveInProcess(benchmark::State& state) { large_in_process(state, {}); }
BENCHMARK(BM_LargeLoadAndSaveInProcess)
    ->ArgName("checked")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LargeLoadAndSave(benchmark::State& state) {
  const LargePackage& package = large_package();
  // Without -d, the binary only loads the template and saves it.
  run_case(state, {"-t", package.template_path, "-o", package.dir + "/o.docx"});
}
BENCHMARK(BM_LargeLoadAndSave)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LargeFillTenPlaceholders(benchmark::State& state) {
  const LargePackage& package = large_package();
  // d.json holds the ten field names that the large part contains.
  run_case(state, {"-t", package.template_path, "-d", package.dir + "/d.json", "-o",
                   package.dir + "/o.docx"});
}
BENCHMARK(BM_LargeFillTenPlaceholders)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Exactly three arguments after --floor select the child's mode: it runs run_floor and returns
  // without initialising the benchmark library. Any other command line runs the benchmarks as
  // usual.
  if (argc == 4 && std::string_view(argv[1]) == "--floor") {
    run_floor(argv[2], argv[3]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
