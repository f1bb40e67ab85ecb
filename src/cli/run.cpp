#include "cli/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <new>
#include <optional>

#include "base/bytes.hpp"
#include "base/interrupt.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "cli/batch.hpp"
#include "cli/command_line.hpp"
#include "cli/inputs.hpp"
#include "cli/pdf.hpp"
#include "cli/values_files.hpp"
#include "fill/finish.hpp"
#include "fill/instructions.hpp"
#include "fill/listings.hpp"
#include "fill/mistakes.hpp"
#include "fill/shape.hpp"
#include "fill/values.hpp"
#include "json/json.hpp"
#include "package/archive_reader.hpp"
#include "package/archive_writer.hpp"
#include "package/check.hpp"
#include "package/data_file.hpp"
#include "package/files.hpp"
#include "package/main_document.hpp"
#include "package/settings.hpp"
#include "package/template.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane";

// Points SSL_CERT_FILE and SSL_CERT_DIR at the system's certificate bundle and folder, keeping
// values the environment already sets. Nothing in this program reads them; child libraries may.
void probe_certificate_locations() {
  static constexpr const char* FILES[] = {"/etc/ssl/certs/ca-certificates.crt",
                                          "/etc/pki/tls/certs/ca-bundle.crt",
                                          "/etc/ssl/ca-bundle.pem",
                                          "/etc/pki/tls/cacert.pem",
                                          "/etc/ssl/cert.pem",
                                          "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"};
  static constexpr const char* DIRS[] = {"/etc/ssl/certs", "/etc/pki/tls/certs",
                                         "/etc/openssl/certs", "/etc/ssl"};
  const auto probe = [](const char* variable, const auto& candidates) {
    const char* current = std::getenv(variable);
    if (current != nullptr && access(current, F_OK) == 0) return;
    for (const char* candidate : candidates) {
      if (access(candidate, F_OK) == 0) {
        setenv(variable, candidate, 1);
        return;
      }
    }
  };
  probe("SSL_CERT_FILE", FILES);
  probe("SSL_CERT_DIR", DIRS);
}

void print_listing(const std::map<std::string, std::vector<std::string>>& listing) {
  const std::string line = listing_to_json(listing) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Returns the template's package, bounded by --max-part-size; `on_broken` says what a
// content-types part that is not well-formed does.
DocxPackage load_package(const RunOptions& options, BrokenMarkup on_broken) {
  PartMap parts =
      load_template(options.template_path, options.max_part_size, options.compression > 0);
  require_word_document(parts, options.template_path);
  check_content_types(parts, on_broken);
  DocxPackage package = build_package(std::move(parts));
  package.max_part_size = options.max_part_size;
  package.compression = options.compression;
  return package;
}

// Prints a listing of the template, read leniently; every part that is not well-formed is named
// in a warning first. The check reads the package beside the listing.
void list(const RunOptions& options) {
  const DocxPackage package = load_package(options, BrokenMarkup::warn);
  std::future<std::vector<BrokenPart>> broken = std::async(
      std::launch::async, [&package] { return find_broken_parts(package, /*all=*/true); });
  const auto warn = [&broken] {
    for (const BrokenPart& part : broken.get()) {
      if (part.name != CONTENT_TYPES_PART) warn_broken_part(part);  // named while loading
    }
  };
  std::map<std::string, std::vector<std::string>> listing;
  try {
    listing = options.action == "get_variables" ? get_variables(package) : get_styles(package);
  } catch (const FatalStop&) {
    warn();  // a part the listing could not read at all is named before the stop
    throw;
  }
  warn();
  print_listing(listing);
}

// Saves the filled `package` as the PDF `pdf_output` (with `docx_output` beside it, unless empty):
// the document is saved in a temporary folder, converted there (its indexes refreshed first if
// `refresh_indexes`) and moved into place. A failed conversion saves nothing.
void save_as_pdf(const DocxPackage& package, const std::string& pdf_output,
                 const std::string& docx_output, const std::string& soffice,
                 std::chrono::milliseconds time_limit, bool refresh_indexes) {
  const TemporaryFolder work;
  if (work.path().empty()) {
    log_error(LOG_TARGET, "Making PDF " + pdf_output);
    log_error(LOG_TARGET, "Making a temporary folder: " + os_error_text(work.error()));
    stop_after_error_lines();
  }
  const std::string document = work.path() + "/document.docx";
  save_checked(package, document);
  if (info_enabled()) log_info(LOG_TARGET, "Convert to PDF with " + soffice);
  const PdfResult converted =
      convert_to_pdf({document}, work.path(), soffice, time_limit, refresh_indexes).front();
  if (!converted.ok()) {
    log_error(LOG_TARGET, "Making PDF " + pdf_output);
    log_error(LOG_TARGET, converted.error);
    stop_after_error_lines();
  }
  const auto place_pdf = [&] {
    if (info_enabled()) log_info(LOG_TARGET, "Save PDF as " + pdf_output);
    if (const int error = move_into_place(converted.pdf, pdf_output); error != 0) {
      log_error(LOG_TARGET, "Saving file " + pdf_output);
      log_error(LOG_TARGET, os_error_text(error));
      stop_after_error_lines();
    }
  };
  if (docx_output.empty()) return place_pdf();
  // The document was checked when it was first saved; the PDF goes into place just before it.
  if (info_enabled()) log_info(LOG_TARGET, "Save DOCX as " + docx_output);
  save_package(package, docx_output, ExistingOutput::follow, place_pdf);
}

// Stops the run before it reads anything when --image-root names no folder that can be opened.
void check_image_root(const RunOptions& options) {
  if (options.image_root.empty()) return;
  const int fd = ::open(options.image_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  const int error = errno;
  log_error(LOG_TARGET, "Opening folder " + options.image_root);
  log_error(LOG_TARGET, os_error_text(error));
  stop_after_error_lines();
}

// Stops the run, before anything is written, when `output` is one of the run's inputs. The
// template may take the filled document, as it always could: it is read whole before the output
// is made.
void refuse_input_as_output(const RunInputs& inputs, const std::string& output,
                            bool template_allowed) {
  const std::string input = inputs.input_at(output);
  if (input.empty() || (template_allowed && input == "the template")) return;
  log_error(LOG_TARGET, "Saving file " + output);
  log_error(LOG_TARGET, RunInputs::refusal(output, input));
  stop_after_error_lines();
}

// Fills the package: the values files first, then the data files in order, the placeholders left
// removed last when values are given. Mistakes are warnings, or with --strict errors that stop the
// run.
void fill_package(DocxPackage& package, const RunOptions& options) {
  const bool values = !options.values.empty();
  const bool checks = looks_for_mistakes(options.strict);
  Problems problems;
  ValuesLeft left;
  const ValuesFiles files =
      values ? ValuesFiles(options.values, options.image_root) : ValuesFiles();
  if (values) fill_values(package, files.layers(), left, problems);
  std::string labels;
  for (const auto& path : options.data) {
    const JsonValue data = load_data_file(path);
    labels += (labels.empty() ? "" : ", ") + path;
    if (checks) check_data_file(data, path, problems);
    const JsonValue& instruction_set = data["template"];
    if (instruction_set.is_null()) continue;
    if (checks) check_names_found(package, instruction_set, path, options.strict, problems);
    // With --image-root, the pictures a data file names are read from that folder alone.
    const DataSource source =
        options.image_root.empty() ? data_source_of(path) : DataSource{options.image_root, true};
    if (values) {
      apply_instructions(package, instruction_set, source);
    } else {
      dispatch_instructions(package, instruction_set, source);
    }
  }
  if (values) {
    if (left.any || !options.data.empty()) finish_values(package, left, files.labels(), problems);
  } else if (checks) {
    check_nothing_left(package, labels.empty() ? options.template_path : labels, problems);
  }
  report_problems(problems, options.strict);
}

// Prints the values object the template expects, as one line of JSON.
void print_shape(const RunOptions& options) {
  const DocxPackage package = load_package(options, BrokenMarkup::stop);
  const std::string line = template_shape(package) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Runs the action; returns the exit status.
int run_action(const RunOptions& options) {
  check_image_root(options);
  if (!options.batch.empty()) return run_batch(options);
  if (options.action == "get_variables" || options.action == "get_styles") {
    list(options);
    return 0;
  }
  if (options.action == "get_shape") {
    print_shape(options);
    return 0;
  }
  const bool pdf_only = is_pdf_path(options.output);
  const std::string pdf_output = pdf_only ? options.output : pdf_path_beside(options.output);
  const std::string soffice = pdf_only || options.pdf ? require_soffice(pdf_output) : "";
  const RunInputs inputs(options);
  if (!pdf_only) refuse_input_as_output(inputs, options.output, true);
  if (pdf_only || options.pdf) refuse_input_as_output(inputs, pdf_output, false);
  DocxPackage package = load_package(options, BrokenMarkup::stop);
  fill_package(package, options);
  finish_document(package);
  if (options.update_fields) set_update_fields(package);
  match_main_content_type(package, pdf_only ? "document.docx" : options.output);

  if (pdf_only || options.pdf) {
    save_as_pdf(package, pdf_output, pdf_only ? "" : options.output, soffice,
                std::chrono::milliseconds(options.pdf_timeout_ms), options.update_fields);
    return 0;
  }
  if (info_enabled()) log_info(LOG_TARGET, "Save DOCX as " + options.output);
  save_checked(package, options.output);
  return 0;
}

// Returns `status`, once an interruption that is being handled has ended the process: a run whose
// conversion the interruption cut short must end by the signal, not by the failure it caused.
int finished(int status) {
  const DeferredInterrupts settled;
  return status;
}

void report_fatal_stop(const FatalStop& stop) {
  if (!fatal_reports_enabled()) return;
  write_to_standard_error("morvane stopped: " + stop.message + "\n  at " +
                          std::string(stop.where.file_name()) + ":" +
                          std::to_string(stop.where.line()) + "\n");
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = parse_command_line(args);
  switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::help:
    case ParsedCommandLine::Outcome::version:
      std::fwrite(parsed.text.data(), 1, parsed.text.size(), stdout);
      std::fflush(stdout);
      return 0;
    case ParsedCommandLine::Outcome::usage_error:
      std::fwrite(parsed.text.data(), 1, parsed.text.size(), stderr);
      std::fflush(stderr);
      return 2;
    case ParsedCommandLine::Outcome::run:
      break;
  }
  const RunOptions& options = parsed.options;
  // A report or a document on standard output leaves it to that alone.
  const bool document_out = options.action == "default" && options.output == STANDARD_STREAM;
  const LogStream log_stream = options.report == STANDARD_STREAM || document_out
                                   ? LogStream::standard_error
                                   : LogStream::standard_output;
  // NO_COLOR set and not empty turns the colours of the level names off.
  const char* no_color = std::getenv("NO_COLOR");
  const LogColour colour =
      no_color != nullptr && *no_color != '\0' ? LogColour::off : LogColour::on;
  try {
    if (!install_logger(options.verbosity, log_stream, colour)) {
      stop_unexpected_error("a logger is already installed");
    }
    if (info_enabled()) log_info(LOG_TARGET, "morvane version: " + std::string(VERSION));
    probe_certificate_locations();
    install_interrupt_cleanup();
    return finished(run_action(options));
  } catch (const FatalStop& stop) {
    report_fatal_stop(stop);
    return finished(101);
  } catch (const std::bad_alloc&) {
    report_fatal_stop(FatalStop{"out of memory", std::source_location::current()});
    return finished(101);
  } catch (const std::exception& error) {
    report_fatal_stop(FatalStop{error.what(), std::source_location::current()});
    return finished(101);
  }
}

}  // namespace morvane
