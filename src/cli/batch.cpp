#include "cli/batch.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "cli/batch_pdf.hpp"
#include "cli/batch_report.hpp"
#include "cli/inputs.hpp"
#include "cli/output_names.hpp"
#include "cli/records.hpp"
#include "fill/finish.hpp"
#include "fill/instructions.hpp"
#include "json/json.hpp"
#include "package/archive_reader.hpp"
#include "package/archive_writer.hpp"
#include "package/check.hpp"
#include "package/data_file.hpp"
#include "package/main_document.hpp"
#include "package/settings.hpp"
#include "package/template.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane";

// Records taken but not yet reported, per job: enough that a slow record rarely holds the others
// up, few enough that memory stays bounded by the number of jobs.
constexpr std::uint64_t WINDOW_PER_JOB = 16;

// ---- Outputs on the disk ------------------------------------------------------------------------

// Returns whether anything stands at `path` (a symbolic link counts itself, wherever it leads).
bool something_at(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The file systems a batch saved outputs on. A single run waits for the disk on every output; a
// batch waits once, at the end, for each file system, before it reports success.
class SavedFileSystems {
 public:
  SavedFileSystems() = default;
  SavedFileSystems(const SavedFileSystems&) = delete;
  SavedFileSystems& operator=(const SavedFileSystems&) = delete;
  ~SavedFileSystems() {
    for (const auto& system : systems_) ::close(system.fd);
  }

  // Notes the file system of the output just saved at `path`.
  void note(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    const std::lock_guard lock(lock_);
    for (const auto& system : systems_) {
      if (system.device == info.st_dev) return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) systems_.push_back({info.st_dev, fd, path});
  }

  // Waits until the disks hold every output; logs an error for each file system that fails and
  // returns whether none did.
  bool sync() {
    bool all = true;
    for (const auto& system : systems_) {
      if (::syncfs(system.fd) == 0) continue;
      const int error = errno;
      log_error(LOG_TARGET, "Saving file " + system.first_output);
      log_error(LOG_TARGET, os_error_text(error));
      all = false;
    }
    return all;
  }

 private:
  struct System {
    dev_t device;
    int fd;                    // an output on it, open
    std::string first_output;  // named when the wait fails
  };
  std::mutex lock_;
  std::vector<System> systems_;
};

// ---- Records in, outcomes out -------------------------------------------------------------------

// A record taken from the input: its value and output name, or why it fails already.
struct Task {
  std::uint64_t sequence = 0;  // its place among the records taken, from 0
  RecordOutcome outcome;       // number and output name, or the error
  JsonValue record;
};

// The records file or standard input, opened for the whole batch.
class RecordsInput {
 public:
  explicit RecordsInput(const std::string& path) {
    if (path == "-") {
      fd_ = STDIN_FILENO;
    } else {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        const int error = errno;
        log_error(LOG_TARGET, "Opening file " + path);
        log_error(LOG_TARGET, os_error_text(error));
        stop_after_error_lines();
      }
      owned_ = true;
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<std::uint64_t>(info.st_size);
      regular_ = owned_;
    }
  }
  RecordsInput(const RecordsInput&) = delete;
  RecordsInput& operator=(const RecordsInput&) = delete;
  ~RecordsInput() {
    if (owned_) ::close(fd_);
  }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // 0 when unknown
  bool regular() const { return regular_; }     // a regular file opened from its start

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool regular_ = false;
  std::uint64_t size_ = 0;
};

// Stops the run before the first record when the folder that every output goes to is none this
// process can write in, which would fail each record alone.
void check_output_folder(const OutputPattern& pattern) {
  const std::optional<std::string> folder = pattern.fixed_folder();
  if (!folder) return;
  struct stat info {};
  int error = 0;
  if (::stat(folder->c_str(), &info) != 0) {
    error = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
  } else if (::access(folder->c_str(), W_OK | X_OK) != 0) {
    error = errno;
  }
  if (error == 0) return;
  log_error(LOG_TARGET, "Checking the output folder " + *folder);
  log_error(LOG_TARGET, os_error_text(error));
  stop_after_error_lines();
}

// Stops the run before the first record when the records cannot be meant as a batch: more than
// one record (or standard input, which may hold more) for a pattern that gives them all one
// name, or a first line that shows a JSON text rather than JSON Lines.
void check_records(const RunOptions& options, const OutputPattern& pattern,
                   const RecordsInput& input, RecordReader& reader) {
  if (!pattern.names_records() && (!input.regular() || holds_several_records(input.fd()))) {
    log_error(LOG_TARGET, "Naming the outputs from " + options.output);
    log_error(LOG_TARGET,
              "the pattern holds no {n} or {member}, so every record would be saved under one "
              "name");
    stop_after_error_lines();
  }
  const std::optional<RecordReader::Line> first = reader.peek();
  if (!first) return;
  const std::string why = not_json_lines(first->text);
  if (why.empty()) return;
  log_error(LOG_TARGET, "Parsing file " + options.batch + " as JSON Lines");
  log_error(LOG_TARGET, "not JSON Lines: line " + std::to_string(first->number) + " " + why);
  stop_after_error_lines();
}

// Returns where the paths that records name are read from: --image-root, else the records file's
// folder (the working folder for standard input). They must stay inside it.
DataSource records_source(const RunOptions& options) {
  DataSource source;
  if (!options.image_root.empty()) {
    source.folder = options.image_root;
  } else if (options.batch != "-") {
    source = data_source_of(options.batch);
  }
  source.confined = true;
  return source;
}

// The batch itself. Each job loops: take the next record (reading, parsing and naming it under the
// input lock, so that names are claimed in input order), fill it without a lock, then hand in its
// outcome under the state lock; an outcome is reported once every record before it is. A job
// takes no record while the oldest unreported one lies a whole window back, so memory never
// depends on the number of records. A job waiting for input holds only the input lock: outcomes
// of the others are reported meanwhile, which a pipe stage fed slowly needs.
// For PDF outputs a job holds its filled documents in a chunk (see PdfChunk) and hands their
// outcomes in once the chunk is converted: when it is full, at the end of the input, or when the
// window is full, since the record the window waits for may be one that the job holds.
class BatchRun {
 public:
  BatchRun(const SharedTemplate& shared, const RunOptions& options, const OutputPattern& pattern,
           unsigned jobs, RecordReader& reader, ReportWriter& report, ProgressLine& progress,
           SavedFileSystems& saved, const std::optional<PdfPlan>& pdf, const RunInputs& inputs)
      : shared_(shared),
        options_(options),
        pattern_(pattern),
        claims_(pattern),
        reader_(reader),
        report_(report),
        progress_(progress),
        records_source_(records_source(options)),
        records_label_(options.batch == "-" ? "standard input" : options.batch),
        saved_(saved),
        pdf_(pdf),
        inputs_(inputs),
        slots_((WINDOW_PER_JOB + (pdf ? PDF_CHUNK : 0)) * jobs) {}

  // Runs one job until the records run out. Never throws.
  void work() noexcept {
    try {
      std::optional<PdfChunk> chunk;
      if (pdf_) chunk.emplace(*pdf_);
      for (;;) {
        const Room room = reserve(chunk && !chunk->empty());
        if (room == Room::convert_first) {
          convert(*chunk);
          continue;
        }
        if (room == Room::none) break;
        std::optional<Task> task = take();
        if (!task) break;
        const bool held = fill(*task, chunk ? &*chunk : nullptr);
        task->record = JsonValue();
        if (held) {
          if (chunk->full()) convert(*chunk);
          continue;
        }
        const std::lock_guard<std::mutex> hold(state_lock_);
        place(task->sequence, std::move(task->outcome));
        report_ready();
      }
      if (chunk) convert(*chunk);
    } catch (...) {  // only running out of memory outside a record's fill can bring this here
      const std::lock_guard<std::mutex> hold(state_lock_);
      broken_ = true;
      window_.notify_all();
    }
  }

  std::uint64_t filled() const { return filled_; }
  std::uint64_t failed() const { return failed_; }
  std::uint64_t skipped() const { return skipped_; }
  bool broken() const { return broken_; }

 private:
  enum class Room : unsigned char { taken, none, convert_first };

  // Waits for room in the window and takes a place in it. Returns none once the input has ended,
  // and convert_first, taking nothing, when the window is full and the job `holds_documents`.
  Room reserve(bool holds_documents) {
    std::unique_lock<std::mutex> hold(state_lock_);
    const auto room = [&] { return reserved_ < reported_ + slots_.size(); };
    window_.wait(hold, [&] { return room() || ended_ || broken_ || holds_documents; });
    if (ended_ || broken_) return Room::none;
    if (!room()) return Room::convert_first;
    ++reserved_;
    return Room::taken;
  }

  // Takes the next record, in the place reserved for it; nothing at the end of the input.
  std::optional<Task> take() {
    const std::lock_guard<std::mutex> hold(input_lock_);
    const auto line = reader_.next();
    bytes_taken_.store(reader_.bytes_taken(), std::memory_order_relaxed);
    if (!line) {
      const std::lock_guard<std::mutex> state(state_lock_);
      --reserved_;
      ended_ = true;
      window_.notify_all();
      return std::nullopt;
    }
    Task task;
    task.sequence = taken_++;
    task.outcome.number = line->number;
    const RecordLogScope scope(line->number);
    if (line->dropped > 0) {
      log_error(LOG_TARGET, "Reading record");
      log_error(LOG_TARGET,
                "The record takes " + std::to_string(line->dropped) + " bytes, past the limit of " +
                    std::to_string(options_.max_part_size) + " bytes (--max-part-size)");
      task.outcome.error = scope.error_text();
      return task;
    }
    RecordParse parsed = parse_record(line->text);
    if (!parsed.ok()) {
      log_error(LOG_TARGET, "Parsing record as JSON");
      log_error(LOG_TARGET, parsed.error);
      task.outcome.error = scope.error_text();
      return task;
    }
    task.record = std::move(parsed.value);
    OutputName name = output_name(pattern_, line->number, task.record);
    if (name.ok() && !claims_.claim(name.path)) {
      name.error = name.path + " is the output of an earlier record";
    } else if (name.ok() && pdf_ && !pdf_->pdf_only) {
      // The PDF beside the document must not be another record's output either.
      const std::string pdf = pdf_->pdf_of(name.path);
      if (!claims_.claim(pdf)) name.error = pdf + " is the output of an earlier record";
    }
    for (const bool beside : {false, true}) {
      if (!name.ok() || (beside && (!pdf_ || pdf_->pdf_only))) continue;
      const std::string path = beside ? pdf_->pdf_of(name.path) : name.path;
      if (const std::string input = inputs_.input_at(path); !input.empty()) {
        name.error = RunInputs::refusal(path, input);
      }
    }
    if (!name.ok()) {
      log_error(LOG_TARGET, "Naming the output from " + options_.output);
      log_error(LOG_TARGET, name.error);
      task.outcome.error = scope.error_text();
      return task;
    }
    task.outcome.output = std::move(name.path);
    return task;
  }

  // Fills the task's record unless it failed already; a fatal stop becomes the record's error.
  // For PDF outputs, the filled document goes to `chunk`, which then holds the record: returns
  // whether it does.
  bool fill(Task& task, PdfChunk* chunk) const {
    RecordOutcome& outcome = task.outcome;
    if (!outcome.error.empty()) return false;
    const RecordLogScope scope(outcome.number);
    const auto fail = [&](const std::string& message, const std::source_location& where) {
      if (scope.error_text().empty()) log_error(LOG_TARGET, message);
      outcome.error = scope.error_text();
      if (fatal_reports_enabled()) {
        write_to_standard_error("morvane stopped on record " + std::to_string(outcome.number) +
                                ": " + message + "\n  at " + where.file_name() + ":" +
                                std::to_string(where.line()) + "\n");
      }
    };
    try {
      // With --skip-existing, a file that stands at an output's name stays as it is.
      bool keep_document = false, keep_pdf = false;
      if (options_.skip_existing) {
        keep_document = (!pdf_ || !pdf_->pdf_only) && something_at(outcome.output);
        keep_pdf = pdf_ && something_at(pdf_->pdf_of(outcome.output));
        if ((keep_document || (pdf_ && pdf_->pdf_only)) && (keep_pdf || !pdf_)) {
          if (info_enabled()) log_info(LOG_TARGET, "Skip existing output " + outcome.output);
          outcome.skipped = true;
          return false;
        }
      }
      DocxPackage package = shared_.fill(task.record, records_source_,
                                         records_label_ + ":" + std::to_string(outcome.number));
      match_main_content_type(package, pdf_ && pdf_->pdf_only ? "document.docx" : outcome.output);
      if (chunk != nullptr) {
        chunk->add(package, task.sequence, std::move(outcome), keep_document, keep_pdf);
        return true;
      }
      if (info_enabled()) log_info(LOG_TARGET, "Save DOCX as " + outcome.output);
      save_checked(package, outcome.output, ExistingOutput::replace);
      saved_.note(outcome.output);
    } catch (const FatalStop& stop) {
      fail(stop.message, stop.where);
    } catch (const std::bad_alloc&) {
      fail("out of memory", std::source_location::current());
    } catch (const std::exception& error) {
      fail(error.what(), std::source_location::current());
    }
    return false;
  }

  // Converts the documents of `chunk` and hands in their outcomes.
  void convert(PdfChunk& chunk) {
    std::vector<HeldRecord> records = chunk.convert();
    for (const auto& record : records) {
      if (record.outcome.error.empty()) saved_.note(pdf_->pdf_of(record.outcome.output));
    }
    const std::lock_guard<std::mutex> hold(state_lock_);
    for (auto& record : records) place(record.sequence, std::move(record.outcome));
    report_ready();
  }

  // Takes in the outcome of the record taken `sequence`-th.
  void place(std::uint64_t sequence, RecordOutcome outcome) {
    slots_[sequence % slots_.size()] = std::move(outcome);
  }

  // Reports every outcome that is next in input order.
  void report_ready() {
    for (;;) {
      std::optional<RecordOutcome>& next = slots_[reported_ % slots_.size()];
      if (!next) break;
      report_.add(*next);
      if (!next->error.empty()) {
        ++failed_;
      } else if (next->skipped) {
        ++skipped_;
      } else {
        ++filled_;
      }
      next.reset();
      ++reported_;
    }
    report_.flush();
    progress_.update(reported_, bytes_taken_.load(std::memory_order_relaxed));
    window_.notify_all();
  }

  const SharedTemplate& shared_;
  const RunOptions& options_;
  const OutputPattern& pattern_;
  NameClaims claims_;
  RecordReader& reader_;
  ReportWriter& report_;
  ProgressLine& progress_;
  const DataSource records_source_;  // where paths in records are read from, and stay inside
  const std::string records_label_;  // how mistakes name the records file
  SavedFileSystems& saved_;
  const std::optional<PdfPlan>& pdf_;  // set for PDF outputs
  const RunInputs& inputs_;            // what no output may be

  std::mutex input_lock_;  // guards the reader, the claims and `taken_`
  std::uint64_t taken_ = 0;
  std::atomic<std::uint64_t> bytes_taken_{0};  // for the progress line

  std::mutex state_lock_;  // guards the rest, the report and the progress line
  std::condition_variable window_;
  std::vector<std::optional<RecordOutcome>> slots_;  // outcomes waiting for their turn
  std::uint64_t reserved_ = 0, reported_ = 0;
  std::uint64_t filled_ = 0, failed_ = 0, skipped_ = 0;
  bool ended_ = false;
  bool broken_ = false;
};

// Runs `run.work()` on `jobs` threads, the calling one included.
void run_jobs(BatchRun& run, unsigned jobs) {
  std::vector<std::thread> threads;
  threads.reserve(jobs - 1);
  for (unsigned i = 1; i < jobs; ++i) {
    try {
      threads.emplace_back([&run] { run.work(); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: the jobs started do the work
    }
  }
  run.work();
  for (auto& thread : threads) thread.join();
}

// Loads the template, its content types checked before anything is found through them.
DocxPackage load_checked_template(const std::string& path, std::uint64_t max_part_size,
                                  int compression) {
  PartMap parts = load_template(path, max_part_size, compression > 0);
  require_word_document(parts, path);
  check_content_types(parts, BrokenMarkup::stop);
  DocxPackage package = build_package(std::move(parts));
  package.max_part_size = max_part_size;
  package.compression = compression;
  return package;
}

}  // namespace

namespace {

RunOptions shared_options(const std::string& template_path,
                          const std::vector<std::string>& data_paths, std::uint64_t max_part_size,
                          int compression, bool update_fields) {
  RunOptions options;
  options.template_path = template_path;
  options.data = data_paths;
  options.max_part_size = max_part_size;
  options.compression = compression;
  options.update_fields = update_fields;
  return options;
}

}  // namespace

SharedTemplate::SharedTemplate(const std::string& template_path,
                               const std::vector<std::string>& data_paths,
                               std::uint64_t max_part_size, int compression, bool update_fields)
    : SharedTemplate(
          shared_options(template_path, data_paths, max_part_size, compression, update_fields)) {}

SharedTemplate::SharedTemplate(const RunOptions& options)
    : base_(
          load_checked_template(options.template_path, options.max_part_size, options.compression)),
      values_(!options.values.empty() || options.values_records),
      values_records_(options.values_records),
      values_files_(options.values),
      strict_(options.strict) {
  const bool checks = looks_for_mistakes(strict_);
  Problems problems;
  for (const auto& path : options.data) {
    JsonValue data = load_data_file(path);
    if (checks) check_data_file(data, path, problems);
    const JsonValue& instruction_set = data["template"];
    if (instruction_set.is_null()) continue;
    if (checks) check_names_found(base_, instruction_set, path, strict_, problems);
    if (values_) {
      // Applied to each record after its values.
      data_files_.push_back({std::move(data), data_source_of(path)});
      continue;
    }
    apply_instructions(base_, instruction_set, data_source_of(path));
    remove_placeholders_ = remove_placeholders_ || asks_to_remove_placeholders(instruction_set);
  }
  report_problems(problems, strict_);
  if (options.update_fields) set_update_fields(base_);
  // Values fill the template as it is: its parts' templates are made once, for every record.
  if (values_) {
    values_templates_ = std::make_unique<ValuesTemplates>(base_);
    // Checked once here, the parts that records fill are lent to each of them as well-formed, so
    // that a fill which keeps them so leaves nothing to check again before saving.
    settle_shared_parts(base_);
  }
  base_.parts.record_checksums();
  kinds_ = index_content_kinds(base_);
  finished_ = package_over(base_);
  finish_document(finished_);
  settle_shared_parts(finished_);
}

DocxPackage SharedTemplate::fill(const JsonValue& record, const DataSource& source,
                                 const std::string& label) const {
  DocxPackage package = package_over(base_);
  Problems problems;
  const bool checks = looks_for_mistakes(strict_);
  if (values_) {
    fill_with_values(package, record, source, label, problems);
  } else {
    if (checks) check_data_file(record, label, problems);
    // The record's own "remove_placeholders" runs at the end of its instructions; one that only
    // the shared data asks for runs there too, so that it cannot wipe what the record fills.
    const JsonValue& instruction_set = record["template"];
    if (!instruction_set.is_null()) {
      if (checks) check_names_found(package, instruction_set, label, strict_, problems);
      dispatch_instructions(package, instruction_set, source);
    }
    if (remove_placeholders_ && !asks_to_remove_placeholders(instruction_set)) {
      remove_leftover_placeholders(package);
    }
    if (checks) check_nothing_left(package, label, problems);
  }
  report_problems(problems, strict_);
  // What the record left alone is saved as the shared template has it finished.
  package.parts.rebase(finished_.parts);
  finish_own_parts(package);
  return package;
}

void SharedTemplate::fill_with_values(DocxPackage& package, const JsonValue& record,
                                      const DataSource& source, const std::string& label,
                                      Problems& problems) const {
  std::vector<ValuesLayer> layers = values_files_.layers();
  std::string labels = values_files_.labels();
  if (values_records_) {
    if (!record.is_object()) {
      log_error(LOG_TARGET, "Reading values from " + label);
      log_error(LOG_TARGET, "The values are one JSON object; this record holds none");
      stop_after_error_lines();
    }
    layers.push_back({&record, label, source});
    labels += (labels.empty() ? "" : ", ") + label;
  }
  ValuesLeft left;
  fill_values(package, layers, left, problems, values_templates_.get());
  for (const DataFile& file : data_files_) {
    apply_instructions(package, file.data["template"], file.source);
  }
  if (!values_records_) {
    if (looks_for_mistakes(strict_)) check_data_file(record, label, problems);
    const JsonValue& instruction_set = record["template"];
    if (!instruction_set.is_null()) {
      if (looks_for_mistakes(strict_))
        check_names_found(package, instruction_set, label, strict_, problems);
      apply_instructions(package, instruction_set, source);
    }
  }
  if (left.any || !data_files_.empty() || !values_records_) {
    finish_values(package, left, labels, problems);
  }
}

DocxPackage SharedTemplate::package_over(const DocxPackage& base) const {
  DocxPackage package;
  package.parts = PartMap::over(base.parts);
  package.open_delimiter = base.open_delimiter;
  package.close_delimiter = base.close_delimiter;
  package.kinds = &kinds_;
  package.max_part_size = base.max_part_size;
  // Ids go on from those the shared data gave out, as in one run with the data files in turn.
  package.ids = base.ids;
  package.ids.shared = &ids_;
  package.compression = base.compression;
  return package;
}

unsigned default_jobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return std::min(static_cast<unsigned>(CPU_COUNT(&set)), MAX_JOBS);
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_JOBS);
}

int run_batch(const RunOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  const RunInputs inputs(options);
  if (!options.report.empty() && options.report != "-") {
    if (const std::string input = inputs.input_at(options.report); !input.empty()) {
      log_error(LOG_TARGET, "Saving file " + options.report);
      log_error(LOG_TARGET, RunInputs::refusal(options.report, input));
      stop_after_error_lines();
    }
  }
  const OutputPatternParse pattern = parse_output_pattern(options.output);
  if (!pattern.ok()) stop_unexpected_error(pattern.error);  // the command line checked it
  const unsigned jobs = options.jobs != 0 ? options.jobs : default_jobs();
  std::optional<PdfPlan> pdf;
  if (is_pdf_path(options.output) || options.pdf) {
    pdf.emplace();
    pdf->pdf_only = is_pdf_path(options.output);
    pdf->soffice = require_soffice(pdf->pdf_of(options.output));
    pdf->time_per_document = std::chrono::milliseconds(options.pdf_timeout_ms);
    pdf->keep_existing = options.skip_existing;
    pdf->refresh_indexes = options.update_fields;
  }
  check_output_folder(pattern.pattern);
  const SharedTemplate shared(options);
  const RecordsInput input(options.batch);
  RecordReader reader(input.fd(), options.max_part_size);
  check_records(options, pattern.pattern, input, reader);
  ReportWriter report(options.report);
  if (info_enabled()) {
    log_info(LOG_TARGET, "Fill the records of " + options.batch + " with " + std::to_string(jobs) +
                             (jobs == 1 ? " job" : " jobs"));
  }
  ProgressLine progress(::isatty(STDERR_FILENO) == 1, input.size());
  SavedFileSystems saved;
  BatchRun run(shared, options, pattern.pattern, jobs, reader, report, progress, saved, pdf,
               inputs);
  run_jobs(run, jobs);
  progress.clear();

  bool whole = saved.sync() && !run.broken();
  report.flush();
  if (reader.error() != 0) {
    log_error(LOG_TARGET, "Reading file " + options.batch);
    log_error(LOG_TARGET, os_error_text(reader.error()));
    whole = false;
  }
  if (report.error() != 0) {
    log_error(LOG_TARGET, "Saving file " + options.report);
    log_error(LOG_TARGET, os_error_text(report.error()));
    whole = false;
  }
  if (run.broken()) log_error(LOG_TARGET, "out of memory");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string summary = batch_summary(run.filled(), run.failed(), run.skipped(), seconds);
  const bool all_filled = whole && run.failed() == 0;
  if (all_filled) {
    if (info_enabled()) log_info(LOG_TARGET, summary);
  } else {
    log_error(LOG_TARGET, summary);
  }
  return all_filled ? 0 : 101;
}

}  // namespace morvane
