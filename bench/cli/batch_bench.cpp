// Batch filling, whole process: 10,000 one-page invoices (21 text placeholders, one in the header,
// a 15-row item table, a 5-item list; the customer's name and the invoice number vary) with two
// jobs and with one, beside the floor of writing the same 10,000 files' bytes with no filling, and
// one invoice as a single run. The same invoices filled from values (the company's values file
// and plain records, the item row named ${items.item}) beside them: the values form should cost no
// more than the instruction form. Each iteration of a whole-process case runs the built binary;
// peak_rss_mb is that process's peak resident size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using morvane::testing::make_temp_dir;
using morvane::testing::write_file;

// Number of invoice records written to each records file, and the document count per iteration
// behind the documents_per_second rate.
constexpr int INVOICES = 10000;

// Puts the text in a single run with xml:space="preserve", so a ${...} placeholder is never split
// across runs and the spaces around it are kept; the text is inserted as given.
std::string paragraph(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// Table cell of fixed width 2000 twips holding the text in one run, so each placeholder again sits
// whole in one run.
std::string cell(const std::string& text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>" + text +
         "</w:t></w:r></w:p></w:tc>";
}

// Builds 20 text placeholders in the body; with the header's ${invoice_number} that makes 21. With
// `values` the item row uses ${items.*} names for the values form, otherwise bare names that match
// the replace_tables placeholders in company_data.
std::string invoice_document(bool values = false) {
  std::string body = paragraph("${company_name}") +
                     paragraph("${company_street}, ${company_city}") +
                     paragraph("Phone ${company_phone}, ${company_email}, VAT ${company_vat}") +
                     paragraph("Bill to: ${customer_name}") + paragraph("${customer_street}") +
                     paragraph("${customer_city}") +
                     paragraph("Due ${due_date}, order ${order_ref}, dated ${invoice_date}");
  // Four 2000-wide grid columns, a header row of fixed labels, then a single template row; the 15
  // item rows of the output come only from the data.
  body += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid>";
  for (int i = 0; i < 4; ++i) body += "<w:gridCol w:w=\"2000\"/>";
  body += "</w:tblGrid><w:tr>" + cell("Item") + cell("Qty") + cell("Price") + cell("Amount") +
          "</w:tr><w:tr>";
  // Only this row carries table placeholders, so it is the one the fill repeats.
  body += values ? cell("${items.item}") + cell("${items.qty}") + cell("${items.price}") +
                       cell("${items.amount}")
                 : cell("${item}") + cell("${qty}") + cell("${price}") + cell("${amount}");
  body += "</w:tr></w:tbl>";
  // The list paragraph holds ${included} alone in a ListBullet paragraph with numbering id 1, so
  // the five list values each become a bullet.
  body += paragraph("Subtotal ${subtotal}, tax ${tax_rate} ${tax}, total ${total}") +
          paragraph("Included:") +
          "<w:p><w:pPr><w:pStyle w:val=\"ListBullet\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
          "w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>${included}</w:t></w:r></w:p>" +
          paragraph("Pay within ${payment_days} days to ${bank}, IBAN ${iban}.") +
          paragraph("${closing_note}");
  return morvane::testing::document_xml(body);
}

// Header part written out in full, with declaration and namespace; it holds ${invoice_number}, the
// only placeholder outside the main document and one of the two that vary per record.
std::string invoice_header() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:hdr "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
         paragraph("Invoice ${invoice_number}") + "</w:hdr>";
}

// The names of the 19 texts every invoice shares.
const std::vector<std::string>& shared_text_names() {
  // customer_name and invoice_number are left out because each record supplies them; company_data
  // and company_values both walk this one list.
  static const std::vector<std::string> names = {"company_name",
                                                 "company_street",
                                                 "company_city",
                                                 "company_phone",
                                                 "company_email",
                                                 "company_vat",
                                                 "customer_street",
                                                 "customer_city",
                                                 "invoice_date",
                                                 "due_date",
                                                 "order_ref",
                                                 "subtotal",
                                                 "tax_rate",
                                                 "tax",
                                                 "total",
                                                 "payment_days",
                                                 "bank",
                                                 "iban",
                                                 "closing_note"};
  return names;
}

// The 19 texts every invoice shares, the item table and the list.
std::string company_data() {
  // Placeholders and values are built in the same loop so that position i of each array names and
  // fills the same placeholder.
  const std::vector<std::string>& names = shared_text_names();
  std::string placeholders, values;
  for (const auto& name : names) {
    // A comma goes before every element but the first; for example the value of company_vat
    // becomes "company_vat value".
    placeholders += (placeholders.empty() ? "\"" : ",\"") + name + "\"";
    values += (values.empty() ? "\"" : ",\"") + name + " value\"";
  }
  // Item columns are built side by side, one array per column, so row 3 reads "Item 3", "3",
  // "3.50", "9.00" (amount is i times 3).
  std::string items, quantities, prices, amounts;
  for (int i = 1; i <= 15; ++i) {
    const std::string sep = i == 1 ? "" : ",";
    items += sep + "\"Item " + std::to_string(i) + "\"";
    quantities += sep + "\"" + std::to_string(i) + "\"";
    prices += sep + "\"" + std::to_string(i) + ".50\"";
    amounts += sep + "\"" + std::to_string(i * 3) + ".00\"";
  }
  // replace_tables takes one header row of names and a values entry that is a list of column
  // arrays, hence the triple brackets around the four columns.
  return R"({"template": {"replace_texts": [{"placeholders": [)" + placeholders +
         R"(], "values": [)" + values +
         R"(]}], "replace_tables": [{"placeholders": [["item", "qty", "price", "amount"]],
           "values": [[[)" +
         items + "], [" + quantities + "], [" + prices + "], [" + amounts +
         R"(]]]}], "replace_lists": [{"placeholders": ["included"],
           "values": [["Delivery", "Setup", "Training", "Support", "Warranty"]]}]}})";
}

// The same as one object of values.
std::string company_values() {
  // The same 19 texts as keys of one object, then items as 15 row objects whose keys match
  // ${items.item}, ${items.qty}, ${items.price} and ${items.amount}.
  const std::vector<std::string>& names = shared_text_names();
  std::string values = "{";
  for (const auto& name : names) {
    // Every entry ends in ", " because "items" and "included" always follow, so the object stays
    // valid JSON.
    values.append("\"").append(name).append("\": \"").append(name).append(" value\", ");
  }
  values += "\"items\": [";
  for (int i = 1; i <= 15; ++i) {
    const std::string n = std::to_string(i);
    values.append(i == 1 ? "{" : ", {").append("\"item\": \"Item ").append(n);
    values.append("\", \"qty\": \"").append(n).append("\", \"price\": \"").append(n);
    values.append(".50\", \"amount\": \"").append(std::to_string(i * 3)).append(".00\"}");
  }
  return values + R"(], "included": ["Delivery", "Setup", "Training", "Support", "Warranty"]})";
}

// For i = 7 the id and number are both "INV-100007"; the id fills the {id} in the output pattern,
// so each invoice gets its own file name.
std::string invoice_values_record(int i) {
  const std::string number = "INV-" + std::to_string(100000 + i);
  return R"({"id": ")" + number + R"(", "customer_name": "Customer number )" + std::to_string(i) +
         R"(", "invoice_number": ")" + number + R"("})";
}

// Same customer name and number as invoice_values_record, given as a replace_texts instruction;
// the raw string contains line breaks that the constructor removes.
std::string invoice_record(int i) {
  const std::string number = "INV-" + std::to_string(100000 + i);
  return R"({"id": ")" + number +
         R"(", "template": {"replace_texts": [{"placeholders": ["customer_name", "invoice_number"],
         "values": ["Customer number )" +
         std::to_string(i) + R"(", ")" + number + R"("]}]}})";
}

// Members are initialized in declaration order, so dir is made before the paths built from it;
// every file lives in that one temporary directory.
struct Invoices {
  std::string dir = make_temp_dir();
  std::string template_path = dir + "/invoice.docx";
  std::string company_path = dir + "/company.json";
  std::string records_path = dir + "/customers.jsonl";
  std::string single_path = dir + "/one.json";
  // The values form.
  std::string values_template_path = dir + "/invoice-values.docx";
  std::string company_values_path = dir + "/company.values.json";
  std::string values_records_path = dir + "/customers.values.jsonl";
  std::string single_values_path = dir + "/one.values.json";
  // Writes both templates, both company files, both records files and the two single-record files
  // before any benchmark runs.
  Invoices() {
    write_file(template_path,
               morvane::testing::make_docx({{"word/document.xml", invoice_document()},
                                            {"word/header1.xml", invoice_header()}}));
    write_file(values_template_path,
               morvane::testing::make_docx({{"word/document.xml", invoice_document(true)},
                                            {"word/header1.xml", invoice_header()}}));
    write_file(company_path, company_data());
    write_file(company_values_path, company_values());
    std::string records, values_records;
    for (int i = 1; i <= INVOICES; ++i) {
      std::string line = invoice_record(i);
      // Line breaks in a record become spaces so each record stays on one line of the records
      // file.
      for (char& c : line) c = c == '\n' ? ' ' : c;
      records += line + "\n";
      values_records += invoice_values_record(i) + "\n";
    }
    write_file(records_path, records);
    write_file(values_records_path, values_records);
    // Record 1 alone, given as a second data file after the company's in BM_SingleInvoice.
    write_file(single_path, invoice_record(1));
    write_file(single_values_path, invoice_values_record(1));
  }
};

// Function-local static, so the 10,000-record files are written once on first use and shared by
// every benchmark; that setup falls outside all manual timings.
const Invoices& invoices() {
  static const Invoices made;
  return made;
}

// state.range(0) is the job count passed to -j.
void BM_BatchInvoices(benchmark::State& state) {
  const Invoices& data = invoices();
  long peak = 0;
  for (auto _ : state) {
    // A fresh output directory each iteration, removed afterwards, so no run writes over an
    // earlier run's files.
    const std::string out = make_temp_dir();
    // The final true asks for the child's peak resident size to be measured in run.peak_rss_kb.
    const auto run = morvane::testing::run_morvane(
        {"-t", data.template_path, "-d", data.company_path, "--batch", data.records_path, "-o",
         out + "/invoice-{id}.docx", "-j", std::to_string(state.range(0))},
        true);
    // A failed run aborts, so a broken batch never reports a time.
    if (run.status != 0) std::abort();
    // Manual time: only the child process's own time counts, not making or removing the output
    // directory.
    state.SetIterationTime(run.seconds);
    // The reported peak is the largest over all iterations, not an average.
    peak = std::max(peak, run.peak_rss_kb);
    std::filesystem::remove_all(out);
  }
  // Kilobytes to megabytes: 81,920 kB reports as 80.
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  // The rate counter multiplies 10,000 by the iteration count and divides by the total time; five
  // 2-second iterations give 50,000 / 10 = 5,000 documents per second.
  state.counters["documents_per_second"] =
      benchmark::Counter(INVOICES, benchmark::Counter::kIsIterationInvariantRate);
}
// Two jobs, then one, each a fixed 5 iterations.
BENCHMARK(BM_BatchInvoices)
    ->ArgName("jobs")
    ->Arg(2)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The same batch from values: the company's values under plain records.
void BM_BatchInvoicesFromValues(benchmark::State& state) {
  // Same measurement as BM_BatchInvoices, with the values template, --values and --batch-values in
  // place of -d and --batch.
  const Invoices& data = invoices();
  long peak = 0;
  for (auto _ : state) {
    const std::string out = make_temp_dir();
    const auto run = morvane::testing::run_morvane(
        {"-t", data.values_template_path, "--values", data.company_values_path, "--batch-values",
         data.values_records_path, "-o", out + "/invoice-{id}.docx", "-j",
         std::to_string(state.range(0))},
        true);
    if (run.status != 0) std::abort();
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peak_rss_kb);
    std::filesystem::remove_all(out);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["documents_per_second"] =
      benchmark::Counter(INVOICES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BatchInvoicesFromValues)
    ->ArgName("jobs")
    ->Arg(2)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The floor: the same 10,000 files' bytes (those of the batch's outputs) written with no filling,
// each created, written and closed (`atomic` 0), or written unnamed and linked in whole as the
// batch writes them (`atomic` 1).
void BM_FloorWriteFiles(benchmark::State& state) {
  // One untimed batch with default jobs produces the exact output files whose bytes the timed loop
  // then writes.
  const Invoices& data = invoices();
  const std::string made = make_temp_dir();
  const auto run =
      morvane::testing::run_morvane({"-t", data.template_path, "-d", data.company_path, "--batch",
                                     data.records_path, "-o", made + "/invoice-{id}.docx"});
  if (run.status != 0) std::abort();
  std::vector<std::pair<std::string, std::string>> files;
  // File names and contents are all read into memory first, so the timed loop does only
  // file-system work.
  for (const auto& entry : std::filesystem::directory_iterator(made)) {
    files.emplace_back(entry.path().filename().string(),
                       morvane::testing::read_file(entry.path().string()));
  }
  std::filesystem::remove_all(made);
  // Arg 1 selects unnamed-then-linked writes, arg 0 plain create-and-truncate.
  const bool atomic = state.range(0) == 1;
  for (auto _ : state) {
    const std::string out = make_temp_dir();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [name, bytes] : files) {
      const std::string path = out + "/" + name;
      // O_TMPFILE makes an unnamed file inside `out`; it is Linux-specific, and the file only
      // appears once linked below.
      const int fd = atomic ? ::open(out.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                            : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      // A failed open or a short write aborts, so only complete writes are timed.
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
      }
      if (atomic) {
        // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the unnamed file its final name in
        // one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          std::abort();
        }
      }
      ::close(fd);
    }
    // Timing covers only the write loop; directory creation and removal stay outside it.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::filesystem::remove_all(out);
  }
}
// Plain writes, then the unnamed-and-linked form, 5 iterations each.
BENCHMARK(BM_FloorWriteFiles)
    ->ArgName("atomic")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// One invoice as a single run: the path every one-document caller takes.
void BM_SingleInvoice(benchmark::State& state) {
  // Two -d files, the company's then record 1; the output path is the same each iteration, so each
  // run writes over the last one's file.
  const Invoices& data = invoices();
  const std::string out = make_temp_dir() + "/invoice.docx";
  long peak = 0;
  for (auto _ : state) {
    const auto run = morvane::testing::run_morvane(
        {"-t", data.template_path, "-d", data.company_path, "-d", data.single_path, "-o", out},
        true);
    if (run.status != 0) std::abort();
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peak_rss_kb);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}
// 200 iterations, since a single run is short.
BENCHMARK(BM_SingleInvoice)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// One invoice from two values files, the company's and the customer's.
void BM_SingleInvoiceFromValues(benchmark::State& state) {
  // Values analogue of BM_SingleInvoice: two --values files, company then customer, into one
  // reused output path.
  const Invoices& data = invoices();
  const std::string out = make_temp_dir() + "/invoice.docx";
  long peak = 0;
  for (auto _ : state) {
    const auto run = morvane::testing::run_morvane(
        {"-t", data.values_template_path, "--values", data.company_values_path, "--values",
         data.single_values_path, "-o", out},
        true);
    if (run.status != 0) std::abort();
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peak_rss_kb);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_SingleInvoiceFromValues)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Provides main, which runs every benchmark registered above.
BENCHMARK_MAIN();
