#include "support/test_support.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "json/json.hpp"
#include "package/archive_reader.hpp"
#include "package/zip_format.hpp"

namespace morvane::testing {

// Writes raw deflate data with no zlib header or trailer, since a zip entry of the deflated method
// holds the bare stream; level 6 is used.
std::string deflate_bytes(std::string_view in) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  // The buffer starts at libdeflate's worst-case bound and is cut down to the real length once the
  // compressed size is known.
  std::string out(libdeflate_deflate_compress_bound(compressor, in.size()), '\0');
  const size_t n =
      libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  out.resize(n);
  return out;
}

namespace {

// Gives the override content type of a known Word part, or an empty string for any other name;
// such parts fall back on the "xml" default that make_docx declares. rfind(prefix, 0) == 0 is a
// prefix test, so "word/header2.xml" matches.
std::string content_type_of(const std::string& name) {
  const std::string base = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  if (name == "word/document.xml") return base + "document.main+xml";
  if (name.rfind("word/header", 0) == 0) return base + "header+xml";
  if (name.rfind("word/footer", 0) == 0) return base + "footer+xml";
  if (name == "word/footnotes.xml") return base + "footnotes+xml";
  if (name == "word/endnotes.xml") return base + "endnotes+xml";
  if (name == "word/comments.xml") return base + "comments+xml";
  if (name == "word/styles.xml") return base + "styles+xml";
  if (name == "word/numbering.xml") return base + "numbering+xml";
  return "";
}

// Gives the type of the relationship from the main document to a known part, or empty.
// word/document.xml has none because _rels/.rels already points at it.
std::string relationship_type_of(const std::string& name) {
  const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  if (name.rfind("word/header", 0) == 0) return base + "header";
  if (name.rfind("word/footer", 0) == 0) return base + "footer";
  if (name == "word/footnotes.xml") return base + "footnotes";
  if (name == "word/endnotes.xml") return base + "endnotes";
  if (name == "word/comments.xml") return base + "comments";
  if (name == "word/styles.xml") return base + "styles";
  if (name == "word/numbering.xml") return base + "numbering";
  return "";
}

}  // namespace

// Writes each entry's local header and data, collects the matching central headers, then appends
// the central directory and the end record. Sizes and offsets are written in 32 bits and counts
// and name lengths in 16, with no Zip64 records and no extra fields or comments.
std::string make_zip(const std::vector<ZipEntrySpec>& entries) {
  std::string archive, central;
  for (const auto& entry : entries) {
    const std::uint32_t crc = crc32_of(entry.content);
    // The CRC and the uncompressed size always come from the original content, while the stored
    // size is that of the bytes actually written.
    const std::string data = entry.deflate ? deflate_bytes(entry.content) : entry.content;
    // Recorded before the header is written, so the central entry can point back at where its
    // local header starts.
    const auto offset = static_cast<std::uint32_t>(archive.size());
    put_u32(archive, zip::LOCAL_HEADER_SIGNATURE);
    put_u16(archive, 20);
    put_u16(archive, 0);
    put_u16(archive, entry.deflate ? zip::METHOD_DEFLATED : zip::METHOD_STORED);
    // A fixed modification time and date, so that the archive's bytes depend on the entries alone.
    put_u16(archive, 0);
    put_u16(archive, 0x21);
    put_u32(archive, crc);
    put_u32(archive, static_cast<std::uint32_t>(data.size()));
    put_u32(archive, static_cast<std::uint32_t>(entry.content.size()));
    put_u16(archive, static_cast<std::uint16_t>(entry.name.size()));
    put_u16(archive, 0);
    archive += entry.name;
    archive += data;
    put_u32(central, zip::CENTRAL_HEADER_SIGNATURE);
    put_u16(central, 20);
    put_u16(central, 20);
    put_u16(central, 0);
    put_u16(central, entry.deflate ? zip::METHOD_DEFLATED : zip::METHOD_STORED);
    put_u16(central, 0);
    put_u16(central, 0x21);
    put_u32(central, crc);
    put_u32(central, static_cast<std::uint32_t>(data.size()));
    put_u32(central, static_cast<std::uint32_t>(entry.content.size()));
    put_u16(central, static_cast<std::uint16_t>(entry.name.size()));
    put_u16(central, 0);
    put_u16(central, 0);
    put_u16(central, 0);
    put_u16(central, 0);
    put_u32(central, 0);
    put_u32(central, offset);
    central += entry.name;
  }
  // The central directory begins right after the last entry's data, and the end record stores that
  // position.
  const auto central_offset = static_cast<std::uint32_t>(archive.size());
  archive += central;
  put_u32(archive, zip::END_OF_CENTRAL_DIRECTORY_SIGNATURE);
  put_u16(archive, 0);
  put_u16(archive, 0);
  put_u16(archive, static_cast<std::uint16_t>(entries.size()));
  put_u16(archive, static_cast<std::uint16_t>(entries.size()));
  put_u32(archive, static_cast<std::uint32_t>(central.size()));
  put_u32(archive, central_offset);
  put_u16(archive, 0);
  return archive;
}

std::string document_xml(std::string_view body) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
             "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w:body>") +
         std::string(body) + "</w:body></w:document>";
}

// Builds a minimal package around `parts`: content types with overrides for the known parts, the
// root relationship to word/document.xml, and document relationships for every part that
// relationship_type_of knows, then zips these three ahead of `parts` themselves. `parts` must hold
// word/document.xml for the root relationship to resolve.
std::string make_docx(const std::map<std::string, std::string>& parts) {
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  std::string document_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // Ids follow the map's sorted name order and skip parts without a relationship: with comments,
  // document and footer1, comments gets rId1 and footer1 rId2.
  int id = 1;
  for (const auto& [name, content] : parts) {
    const std::string type = content_type_of(name);
    if (!type.empty())
      types += "<Override PartName=\"/" + name + "\" ContentType=\"" + type + "\"/>";
    const std::string relationship = relationship_type_of(name);
    if (!relationship.empty()) {
      // substr(5) drops "word/", since the targets are relative to the word folder; every name
      // that gets a relationship type begins with it.
      document_rels += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" +
                       relationship + "\" Target=\"" + name.substr(5) + "\"/>";
    }
  }
  types += "</Types>";
  document_rels += "</Relationships>";
  std::vector<ZipEntrySpec> entries = {
      {"[Content_Types].xml", types},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/_rels/document.xml.rels", document_rels},
  };
  for (const auto& [name, content] : parts) entries.push_back({name, content});
  return make_zip(entries);
}

// Throws runtime_error on an archive the reader rejects; a name that appears twice keeps the later
// content.
std::map<std::string, std::string> read_zip(std::string_view bytes) {
  ArchiveReadResult result = read_archive(bytes);
  if (!result.ok()) throw std::runtime_error("test archive unreadable: " + result.error);
  std::map<std::string, std::string> parts;
  for (const auto& entry : result.parts.entries()) parts[entry.name] = entry.content;
  return parts;
}

// operator[] gives an empty string when the archive has no main document part.
std::string document_of(const std::string& path) {
  return read_zip(read_file(path))["word/document.xml"];
}

// The root folder is made once per process by mkdtemp, which replaces XXXXXX with a unique suffix;
// every call then makes the next numbered subfolder, "1", "2" and so on, so no two calls in one
// process share a folder.
std::string make_temp_dir() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return std::filesystem::path(pattern);
  }();
  static int counter = 0;
  const auto dir = root / std::to_string(++counter);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Truncates any existing file; the check after the write covers both a failed open and a failed
// write.
void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Reads the whole file as bytes; a file that cannot be opened throws rather than reading as empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// Returns this process's environment with `changes` ("NAME=value") replacing or adding variables.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> merged;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry = *variable;
    // The name keeps its "=", so a change "PATH=x" replaces PATH but not PATHX; changes are
    // appended after the kept variables.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || change.starts_with(name);
    if (!replaced) merged.emplace_back(entry);
  }
  merged.insert(merged.end(), changes.begin(), changes.end());
  return merged;
}

// Starts the binary with stdin from `input_path` (or /dev/null) and stdout and stderr sent to
// files in a new temporary folder, waits for it, and returns its status, both outputs, the elapsed
// seconds and, when measured, the peak resident size.
RunResult run_morvane_in(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, bool measure_peak,
                         const std::string& input_path,
                         const std::function<void(pid_t)>& while_running = {}) {
  const std::string dir = make_temp_dir();
  const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 0, input_path.empty() ? "/dev/null" : input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // A child's peak RSS counts its parent's pages until it execs, so the peak of a run started from
  // a large process is taken by /usr/bin/time, itself small, which starts the binary.
  const std::string peak_path = dir + "/peak";
  std::vector<std::string> command = {MORVANE_BINARY};
  if (measure_peak && file_exists("/usr/bin/time")) {
    // GNU time's %M writes the maximum resident set size in kilobytes to the peak file, which is
    // read once the run ends; without /usr/bin/time the peak is left unset.
    command.insert(command.begin(), {"/usr/bin/time", "-f", "%M", "-o", peak_path});
  }
  command.insert(command.end(), args.begin(), args.end());
  // Taken from the final command, so it is /usr/bin/time when that wraps the run. posix_spawn does
  // not search PATH, so this must be a path.
  std::string binary = command.front();
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment_with(environment);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The file actions are released before the failure check, so they are freed on both outcomes.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + binary);
  // Runs in the parent after the start and before the wait, so the reported seconds include any
  // time it spends.
  if (while_running) while_running(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (file_exists(peak_path)) result.peak_rss_kb = std::atol(read_file(peak_path).c_str());
  // A child killed by a signal is reported as 128 plus the signal number, as shells do: SIGTERM,
  // 15, gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace

RunResult run_morvane(const std::vector<std::string>& args, bool measure_peak,
                      const std::string& input_path) {
  return run_morvane_in(args, {}, measure_peak, input_path);
}

RunResult run_morvane_with(const std::vector<std::string>& environment,
                           const std::vector<std::string>& args, const std::string& input_path) {
  return run_morvane_in(args, environment, false, input_path);
}

// Polls every 5 ms for the `ready` file, then sends `signal_number`; after 60 seconds without the
// file the signal is sent anyway, so the run cannot hang here.
RunResult run_morvane_until(const std::vector<std::string>& environment,
                            const std::vector<std::string>& args, const std::string& ready,
                            int signal_number) {
  return run_morvane_in(args, environment, false, {}, [&](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!file_exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, signal_number);
  });
}

// The command runs in a subshell under sh, with stdin from /dev/null and stderr merged into
// stdout; a shell that did not exit normally gives status -1.
RunResult run_shell(const std::string& command) {
  const std::string dir = make_temp_dir();
  const std::string wrapped = "( " + command + " ) > '" + dir + "/out' 2>&1 < /dev/null";
  const int status = std::system(wrapped.c_str());
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(dir + "/out");
  return result;
}

// A body for fake_soffice: for each remaining argument it writes a small PDF-like file to "$out",
// named after the argument without its extension. printf's "%%" stands for one "%".
const std::string FAKE_SOFFICE_WRITES_PDFS =
    "mkdir -p \"$out\"\nfor d in \"$@\"; do n=$(basename \"$d\"); "
    "printf '%%PDF-1.7\\nfrom %s\\n%%%%EOF\\n' \"$d\" > \"$out/${n%.*}.pdf\"; done";

// The script first records every argument, one per line, in an args file beside it, then reads
// --outdir into $out, skips --convert-to with its value and other dash options, and stops at the
// first other argument, so `body` sees $out and the files to convert in "$@".
std::string fake_soffice(const std::string& body) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/soffice";
  write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir +
                       "/args'\nout=''\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n"
                       "    --outdir) out=\"$2\"; shift 2;;\n    --convert-to) shift 2;;\n"
                       "    -*) shift;;\n    *) break;;\n  esac\ndone\n" +
                       body + "\n");
  // Owner may read, write and execute; group and others may read and execute, so the script can be
  // started directly.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
  return path;
}

// Converts all `paths` to text in one soffice run and returns those with no text file afterwards,
// each with the run's output. Without soffice the single message in the list keeps callers from
// passing on an empty list.
std::vector<std::string> unread_by_libreoffice(const std::vector<std::string>& paths) {
  if (run_shell("command -v soffice").status != 0) return {"soffice is not installed"};
  const std::string dir = make_temp_dir();
  // A profile of its own, so that runs beside other tests never wait for each other's lock.
  std::string command = "soffice -env:UserInstallation=file://" + dir +
                        "/profile --headless --convert-to 'txt:Text (encoded):UTF8' --outdir '" +
                        dir + "/out'";
  for (const auto& path : paths) command += " '" + path + "'";
  const RunResult converted = run_shell(command);
  std::vector<std::string> unread;
  for (const auto& path : paths) {
    const std::filesystem::path name = std::filesystem::path(path).filename();
    const std::string text = dir + "/out/" + name.stem().string() + ".txt";
    if (!file_exists(text)) unread.push_back(path + " (" + converted.out + ")");
  }
  return unread;
}

std::string source_dir() { return MORVANE_SOURCE_DIR; }

// Every byte that is not a letter or digit becomes '_', so "a-b.docx" gives "a_b_docx"; the cast
// keeps isalnum defined for bytes above 127.
std::string test_name_of(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// An empty result means the tool is absent, which callers pass to missing_shared.
std::string docx_check_tool() {
  const std::string tool = source_dir() + "/../shared/tools/docx-check";
  return file_exists(tool) ? tool : std::string();
}

namespace {

// Returns how docx-check is started: with Debian's interpreter, which has python-docx (make deps
// installs python3-docx), where it imports it. The script's own line takes the first python3 on
// PATH, and where that one lacks python-docx the script tries the others, which costs seconds a
// call behind a version manager's shims.
const std::string& docx_check_interpreter() {
  // Probed once per process; the trailing space lets the prefix go straight before the quoted tool
  // path, and an empty prefix leaves the script's own interpreter line in charge.
  static const std::string interpreter =
      run_shell("/usr/bin/python3 -c 'import docx'").status == 0 ? "/usr/bin/python3 " : "";
  return interpreter;
}

// Returns the folder where the answers of docx-check and the validator are kept by file content.
const std::string& judged_folder() {
  static const std::string folder = [] {
    // Created on first use, so the cache files can be written without checking for the folder.
    const std::string path = source_dir() + "/build-validator/judged";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// Returns a name for `content`: its FNV-1a hash and its size.
std::string content_key(std::string_view content) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : content) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // The size is appended so that contents of different lengths never share a key, even where their
  // hashes collide.
  return std::to_string(hash) + "-" + std::to_string(content.size());
}

// Keeps `answer` at `kept`, whole or not at all (tests run side by side).
void keep_answer(const std::string& kept, const std::string& answer) {
  // The temporary name carries the process id, so processes writing the same answer never share a
  // temporary, and the rename puts the finished file in place in one step.
  const std::string temporary = kept + "." + std::to_string(::getpid());
  write_file(temporary, answer);
  std::filesystem::rename(temporary, kept);
}

}  // namespace

// docx-check's answer on a file rests on the file's bytes, the options and the tool alone. A pass
// is kept by those in build-validator/judged/, beside the validator's answers: the run under the
// sanitizers writes the same outputs again and need not start Python and LibreOffice again for
// them. A failure is never kept, so a slow or broken run of the tool is always run again.
RunResult docx_check(const std::string& path, const std::vector<std::string>& options) {
  // The command always carries --word, followed by the options as they are, without quoting.
  std::string command = docx_check_interpreter() + "'";
  command += docx_check_tool() + "' '" + path + "' --word";
  for (const auto& option : options) command += " " + option;
  // Computed once; any change to the tool's bytes changes every key, so old answers are no longer
  // found.
  static const std::string tool_key =
      docx_check_tool().empty() ? std::string() : content_key(read_file(docx_check_tool()));
  std::string asked = tool_key;
  for (const auto& option : options) asked += " " + option;
  const std::string kept = judged_folder() + "/" + content_key(read_file(path)) + "-check-" +
                           content_key(asked) + ".txt";
  RunResult result;
  // A kept answer always stands for a pass, so status 0 is returned without running the tool.
  if (file_exists(kept)) {
    result.status = 0;
    result.out = read_file(kept);
    return result;
  }
  const std::string dir = make_temp_dir();
  command += " > '" + dir + "/out' 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(dir + "/out");
  if (result.status == 0) keep_answer(kept, result.out);
  return result;
}

// A non-empty MORVANE_OOXML_VALIDATOR decides alone: if it names no file the result is empty, with
// no search of the build folder.
std::string ooxml_validator_tool() {
  if (const char* named = std::getenv("MORVANE_OOXML_VALIDATOR"); named != nullptr && *named) {
    return file_exists(named) ? named : std::string();
  }
  // The package installs the program of this platform only, as a package of its own.
  const std::filesystem::path scope = source_dir() + "/build-validator/node_modules/@xarsh";
  std::error_code error;
  // The error_code form means a missing folder gives no entries instead of throwing; the first
  // executable program found wins.
  for (const auto& entry : std::filesystem::directory_iterator(scope, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("ooxml-validator-")) continue;
    const std::filesystem::path program = entry.path() / "ooxml-validator";
    if (::access(program.c_str(), X_OK) == 0) return program.string();
  }
  return {};
}

// Returns the validator's errors as sorted, distinct "path id: description" lines; the sort is
// what lets expect_word_opens use binary_search on the template's list. The report is cached by
// file content and extension.
std::vector<std::string> ooxml_validator_errors(const std::string& path) {
  const std::string kept = judged_folder() + "/" + content_key(read_file(path)) + "-" +
                           std::filesystem::path(path).extension().string() + ".json";
  std::string report;
  if (file_exists(kept)) {
    report = read_file(kept);
  } else {
    // A single program, not the .NET runtime; without culture data it needs no ICU either.
    const RunResult run = run_shell("DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1 timeout 300 '" +
                                    ooxml_validator_tool() + "' '" + path + "' 2>/dev/null");
    report = run.out;
    if (run.status != 0) throw std::runtime_error("the validator failed: " + report);
    // Only a run with status 0 whose output is about to be parsed is kept; a failed run throws
    // before this.
    keep_answer(kept, report);
  }
  const JsonParseResult parsed = parse_json(report);
  if (!parsed.ok()) throw std::runtime_error("the validator said no JSON: " + report);
  std::set<std::string> errors;
  for (const JsonValue& error : parsed.value["errors"].items()) {
    errors.insert(value_to_text(error["path"]) + " " + value_to_text(error["id"]) + ": " +
                  value_to_text(error["description"]));
  }
  return {errors.begin(), errors.end()};
}

// Writes the package that make_docx builds from `parts` as the template; the data file is not
// written here.
Workspace::Workspace(const std::map<std::string, std::string>& parts) {
  write_file(template_path, make_docx(parts));
}

// Writes `archive` as the template byte for byte, so tests can hand over archives that make_docx
// would not make, together with the data.
Workspace::Workspace(std::string_view archive, std::string_view data) {
  write_file(template_path, archive);
  write_file(data_path, data);
}

// Writes a further data file under `name` in the workspace folder and returns its path for the
// caller's own flags.
std::string Workspace::data(const std::string& name, std::string_view json) const {
  const std::string path = dir + "/" + name;
  write_file(path, json);
  return path;
}

RunResult Workspace::run(const std::vector<std::string>& flags) const {
  std::vector<std::string> args = flags;
  // The caller's flags come first, then the template, data and output paths of this workspace.
  args.insert(args.end(), {"-t", template_path, "-d", data_path, "-o", output_path});
  return run_morvane(args);
}

// Throws if the run wrote no output file, and read_zip throws if the output is not a readable
// archive.
std::map<std::string, std::string> Workspace::output() const {
  return read_zip(read_file(output_path));
}

std::string Workspace::document() const { return output()["word/document.xml"]; }

// Splits `out` as lines_of does, dropping a last line without "\n", and turns a logger line into
// "level message" with its timestamp and colour codes removed. After the 24-character cut,
// "\x1b[32minfo\x1b[0m] filled" leaves "info" between the first 'm' and the reset, and the message
// after the reset's 6 characters.
std::vector<std::string> log_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = out.substr(start, end - start);
    // Lines that do not start with "[" or are too short to hold the prefix are kept as they are.
    if (line.starts_with("[") && line.size() > 25) {
      line = line.substr(24);  // "[YYYY-mm-dd][HH:MM:SS] [" is 24 characters
      const auto colour = line.find('m');
      const auto reset = line.find("\x1b[0m] ");
      if (colour != std::string::npos && reset != std::string::npos) {
        line = line.substr(colour + 1, reset - colour - 1) + " " + line.substr(reset + 6);
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// Counts occurrences that do not overlap, since each search resumes after the last match: "aa"
// occurs twice in "aaaa", not three times.
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

}  // namespace morvane::testing
