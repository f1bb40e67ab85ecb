// PDF output: 100 filled invoices (the example letter, each for another customer) converted in one
// LibreOffice run, against the same 100 converted one LibreOffice run each, as a user converting
// each document by itself would; and the whole batch run that fills the 100 invoices from records
// and converts them (one LibreOffice run per job and chunk), with one job and two. Each case runs
// once; docs_per_s is its rate and soffice_peak_mb the largest resident size that a LibreOffice
// process reached so far in this process. Without LibreOffice (soffice on PATH) every case is
// skipped.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/pdf.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int DOCUMENTS = 100;

// Returns the paths of `count` invoices filled from the example letter, one customer each.
const std::vector<std::string>& invoices() {
  static const std::vector<std::string> paths = [] {
    const std::string examples = morvane::testing::source_dir() + "/examples";
    const std::string dir = morvane::testing::make_temp_dir();
    std::vector<std::string> made;
    for (int n = 1; n <= DOCUMENTS; ++n) {
      const std::string data = dir + "/customer-" + std::to_string(n) + ".json";
      morvane::testing::write_file(
          data,
          R"({"template":{"replace_texts":[{"placeholders":["customer_name","invoice_number"],)"
          R"("values":["Customer )" +
              std::to_string(n) + R"(","2026-)" + std::to_string(1000 + n) + R"("]}]}})");
      made.push_back(dir + "/invoice-" + std::to_string(n) + ".docx");
      const auto run =
          morvane::testing::run_morvane({"-t", examples + "/letter.docx", "-d",
                                         examples + "/letter.json", "-d", data, "-o", made.back()});
      if (run.status != 0) std::abort();
    }
    return made;
  }();
  return paths;
}

double soffice_peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Converts the invoices in groups of `per_run` documents, one LibreOffice run per group.
void convert_in_groups(benchmark::State& state, std::size_t per_run) {
  const auto soffice = morvane::find_soffice();
  if (!soffice) {
    state.SkipWithError("LibreOffice is not installed");
    return;
  }
  const std::vector<std::string>& documents = invoices();
  for (auto _ : state) {
    const morvane::TemporaryFolder folder;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < documents.size(); at += per_run) {
      const std::vector<std::string> group(
          documents.begin() + static_cast<std::ptrdiff_t>(at),
          documents.begin() +
              static_cast<std::ptrdiff_t>(std::min(at + per_run, documents.size())));
      for (const auto& result : morvane::convert_to_pdf(group, folder.path(), *soffice)) {
        if (!result.ok()) std::abort();
      }
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["docs_per_s"] =
      benchmark::Counter(DOCUMENTS, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["soffice_peak_mb"] = soffice_peak_mb();
}

// The shared data (the example letter's, but the customer's name and the invoice number) and one
// record a customer; returns the arguments of a batch that writes the invoices as PDFs.
std::vector<std::string> batch_arguments() {
  const std::string examples = morvane::testing::source_dir() + "/examples";
  const std::string dir = morvane::testing::make_temp_dir();
  std::string shared = morvane::testing::read_file(examples + "/letter.json");
  const auto replace = [&](const std::string& from, const std::string& to) {
    shared.replace(shared.find(from), from.size(), to);
  };
  replace(R"("customer_name",)", R"("customer_name_shared",)");
  replace(R"("invoice_number",)", R"("invoice_number_shared",)");
  replace(R"("images/logo.png")", "\"" + examples + "/images/logo.png\"");
  replace(R"("images/signature.png")", "\"" + examples + "/images/signature.png\"");
  morvane::testing::write_file(dir + "/shared.json", shared);
  std::string records;
  for (int n = 1; n <= DOCUMENTS; ++n) {
    records +=
        R"({"template":{"replace_texts":[{"placeholders":["customer_name","invoice_number"],)"
        R"("values":["Customer )" +
        std::to_string(n) + R"(","2026-)" + std::to_string(1000 + n) + "\"]}]}}\n";
  }
  morvane::testing::write_file(dir + "/records.jsonl", records);
  std::filesystem::create_directory(dir + "/out");
  return {"-t",      examples + "/letter.docx", "-d", dir + "/shared.json",
          "--batch", dir + "/records.jsonl",    "-o", dir + "/out/invoice-{n}.pdf"};
}

// The whole batch: filling the records and converting them, with `state.range(0)` jobs.
void BM_PdfBatch(benchmark::State& state) {
  if (!morvane::find_soffice()) {
    state.SkipWithError("LibreOffice is not installed");
    return;
  }
  std::vector<std::string> args = batch_arguments();
  args.insert(args.end(), {"-j", std::to_string(state.range(0))});
  for (auto _ : state) {
    const auto run = morvane::testing::run_morvane(args, /*measure_peak=*/true);
    if (run.status != 0) std::abort();
    state.SetIterationTime(run.seconds);
    // The largest resident size of morvane or of a LibreOffice run it waited for.
    state.counters["peak_mb"] = static_cast<double>(run.peak_rss_kb) / 1024.0;
  }
  state.counters["docs_per_s"] =
      benchmark::Counter(DOCUMENTS, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["soffice_peak_mb"] = soffice_peak_mb();
}

void BM_PdfOneRunForAll(benchmark::State& state) { convert_in_groups(state, DOCUMENTS); }
void BM_PdfOneRunEach(benchmark::State& state) { convert_in_groups(state, 1); }

BENCHMARK(BM_PdfOneRunForAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PdfOneRunEach)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PdfBatch)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
