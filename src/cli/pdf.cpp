#include "cli/pdf.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/bytes.hpp"
#include "base/interrupt.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"

extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;

// LibreOffice's import filter for Word 2007 and later documents. Naming it keeps a document that
// LibreOffice cannot read as one from being converted as plain text instead.
constexpr const char* DOCX_FILTER = "--infilter=MS Word 2007 XML";
constexpr const char* PDF_FILTER = "pdf:writer_pdf_Export";

// Returns `path` made absolute against the working folder. Every path handed to LibreOffice is
// absolute, so that none can be read as one of its options.
std::string absolute_path(const std::string& path) {
  std::error_code ignored;
  const fs::path absolute = fs::absolute(path, ignored);
  return absolute.empty() ? path : absolute.string();
}

// Returns the file URL of the absolute `path`, every byte but the unreserved ones and "/"
// percent-encoded.
std::string file_url(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += HEX[byte >> 4];
      url += HEX[byte & 0xF];
    }
  }
  return url;
}

// Returns the file name of `path` without its last extension ("a/b.docx" -> "b").
std::string stem_of(const std::string& path) { return fs::path(path).stem().string(); }

// The end of a child process, as its waiting parent saw it.
struct ChildEnd {
  int start_error = 0;     // errno value when it could not be started
  int status = 0;          // waitpid status
  bool timed_out = false;  // ended for running past its time
};

// Waits for the child `pid` until `deadline`; returns whether it ended (reaped into `status`).
bool wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd wait{pidfd, POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    } else {  // no pidfd on this system: look now and then
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

// Runs `argv` with standard input from /dev/null and both output streams into the file `log`,
// without a shell, as the leader of a process group of its own (so that it and everything it
// starts can be ended together), with no signal blocked; waits for it at most `time_limit`, after
// which the whole group is ended.
ChildEnd run_child(const std::vector<std::string>& argv, const std::string& log,
                   std::chrono::milliseconds time_limit) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  ::sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  ChildEnd end;
  pid_t pid = 0;
  std::size_t ticket = 0;
  {
    // An interruption between the start and the registration would leave LibreOffice running.
    const DeferredInterrupts deferred;
    end.start_error =
        ::posix_spawn(&pid, argv.front().c_str(), &actions, &attributes, pointers.data(), environ);
    if (end.start_error == 0) ticket = register_child_group(pid);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (end.start_error != 0) return end;
  if (!wait_until(pid, std::chrono::steady_clock::now() + time_limit, end.status)) {
    end.timed_out = true;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
  }
  forget_temporary_file(ticket);
  return end;
}

// Returns what the run's log says went wrong: its lines that begin with "Error", joined.
std::string logged_errors(const std::string& log) {
  std::ifstream in(log);
  std::string line, errors;
  while (std::getline(in, line)) {
    if (!line.starts_with("Error")) continue;
    if (!errors.empty()) errors += "; ";
    errors += line;
  }
  return errors;
}

// Returns the seconds of `time` as text: "120", or "1.5".
std::string seconds_text(std::chrono::milliseconds time) {
  std::string text = std::to_string(time.count() / 1000);
  if (const auto rest = time.count() % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.ends_with('0')) fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

// Returns why LibreOffice made no PDF of a document, as far as the run tells.
std::string failure_text(const ChildEnd& end, const std::string& log,
                         std::chrono::milliseconds time_limit,
                         std::chrono::milliseconds time_per_document) {
  if (end.start_error != 0)
    return "LibreOffice could not be run: " + os_error_text(end.start_error);
  if (end.timed_out) {
    return "LibreOffice did not finish within " + seconds_text(time_limit) + " s (" +
           seconds_text(time_per_document) + " s a document, --pdf-timeout) and was ended";
  }
  std::string text = "LibreOffice made no PDF of it";
  if (WIFSIGNALED(end.status)) {
    text += " (it was ended by signal " + std::to_string(WTERMSIG(end.status)) + ")";
  } else if (WIFEXITED(end.status) && WEXITSTATUS(end.status) != 0) {
    text += " (it exited with status " + std::to_string(WEXITSTATUS(end.status)) + ")";
  }
  const std::string errors = logged_errors(log);
  return errors.empty() ? text : text + ": " + errors;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Flushes the file at `path` to the disk and gives it `mode`; returns 0 or the errno value.
int flush_file(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  return error;
}

// Copies the bytes of `from` into the open `fd`; returns 0 or the errno value.
int copy_into(const std::string& from, int fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  char buffer[64 * 1024];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(fd, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        const int error = errno;
        ::close(in);
        return error;
      }
      done += put;
    }
  }
  ::close(in);
  return error;
}

// Copies `from` to a temporary file beside `to`, flushed (unless `flush` is false), then renames it
// over `to`.
int copy_into_place(const std::string& from, const std::string& to, mode_t mode,
                    bool flush = true) {
  std::string temporary = to + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  const std::size_t ticket = register_temporary_file(temporary);
  int error = copy_into(from, fd);
  if (error == 0 && (::fchmod(fd, mode) != 0 || (flush && ::fsync(fd) != 0))) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), to.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  forget_temporary_file(ticket);
  return error;
}

// Writes `from` over the existing file `to` in place: for what a rename would replace instead of
// writing to, such as a device or a pipe.
int copy_in_place(const std::string& from, const std::string& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = copy_into(from, fd);
  return ::close(fd) != 0 && error == 0 ? errno : error;
}

// LibreOffice reads Word's update-fields flag but does not act on it, and its converter has no
// option to refresh indexes. A profile can: a Basic macro of the profile's own library, which
// LibreOffice trusts, runs when a document's view is made (after loading, before the export; the
// events of loading itself come before the layout an index needs), and refreshes its indexes and
// fields. The index is refreshed again after the fields, since its own page numbers may move.
// Marking the profile's set-up done keeps LibreOffice from replacing the library with its default
// one on first start.
constexpr std::string_view REFRESH_MACRO =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE script:module PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" "
    "\"module.dtd\">\n"
    "<script:module xmlns:script=\"http://openoffice.org/2000/script\" script:name=\"Refresh\" "
    "script:language=\"StarBasic\">\n"
    "Sub RefreshIndexes(event As Object)\n"
    "  On Error Resume Next\n"
    "  Dim document As Object\n"
    "  document = event.Source\n"
    "  If IsNull(document) Then Exit Sub\n"
    "  If Not document.supportsService(&quot;com.sun.star.text.TextDocument&quot;) Then Exit Sub\n"
    "  Dim round As Integer, i As Integer\n"
    "  For round = 1 To 2\n"
    "    For i = 0 To document.getDocumentIndexes().getCount() - 1\n"
    "      document.getDocumentIndexes().getByIndex(i).update()\n"
    "    Next i\n"
    "    document.getTextFields().refresh()\n"
    "  Next round\n"
    "End Sub\n"
    "</script:module>\n";

constexpr std::string_view LIBRARIES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE library:libraries PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" "
    "\"libraries.dtd\">\n"
    "<library:libraries xmlns:library=\"http://openoffice.org/2000/library\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
    " <library:library library:name=\"Standard\" library:link=\"false\"/>\n"
    "</library:libraries>\n";

std::string library(bool with_module) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE library:library PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" "
             "\"library.dtd\">\n"
             "<library:library xmlns:library=\"http://openoffice.org/2000/library\" "
             "library:name=\"Standard\" library:readonly=\"false\" "
             "library:passwordprotected=\"false\"") +
         (with_module ? ">\n <library:element library:name=\"Refresh\"/>\n</library:library>\n"
                      : "/>\n");
}

constexpr std::string_view REFRESH_SETTINGS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"ooSetupInstCompleted\" "
    "oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Events/ApplicationEvents/Bindings\"><node "
    "oor:name=\"OnViewCreated\" oor:op=\"replace\"><prop oor:name=\"BindingURL\" "
    "oor:op=\"fuse\"><value>vnd.sun.star.script:Standard.Refresh.RefreshIndexes?language=Basic"
    "&amp;location=application</value></prop></node></item>\n"
    "</oor:items>\n";

// Writes the profile that refreshes indexes into the folder `profile`; returns whether it could.
bool write_refresh_profile(const std::string& profile) {
  std::error_code error;
  const fs::path basic = fs::path(profile) / "user" / "basic";
  // One folder at a time, never the run's own: once an interruption has removed that, nothing may
  // make it again.
  for (const fs::path& folder :
       {fs::path(profile), fs::path(profile) / "user", basic, basic / "Standard"}) {
    if (!fs::create_directory(folder, error) && error) return false;
  }
  const std::pair<fs::path, std::string> files[] = {
      {fs::path(profile) / "user" / "registrymodifications.xcu", std::string(REFRESH_SETTINGS)},
      {basic / "script.xlc", std::string(LIBRARIES)},
      {basic / "dialog.xlc", std::string(LIBRARIES)},
      {basic / "Standard" / "script.xlb", library(true)},
      {basic / "Standard" / "dialog.xlb", library(false)},
      {basic / "Standard" / "Refresh.xba", std::string(REFRESH_MACRO)}};
  for (const auto& [path, content] : files) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out.flush()) return false;
  }
  return true;
}

}  // namespace

bool is_pdf_path(std::string_view path) { return ends_with_ignoring_case(path, ".pdf"); }

std::string pdf_path_beside(std::string_view path) {
  if (ends_with_ignoring_case(path, ".docx")) path.remove_suffix(5);
  return std::string(path) + ".pdf";
}

std::optional<std::string> find_soffice() {
  const char* search = std::getenv("PATH");
  const std::string folders = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    // An empty entry is the working folder, as for a shell.
    const std::string_view folder = std::string_view(folders).substr(start, end - start);
    const std::string candidate =
        absolute_path((folder.empty() ? std::string(".") : std::string(folder)) + "/soffice");
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string require_soffice(const std::string& pdf_output) {
  if (std::optional<std::string> soffice = find_soffice()) return *soffice;
  constexpr std::string_view LOG_TARGET = "morvane";
  log_error(LOG_TARGET, "Making PDF " + pdf_output);
  log_error(LOG_TARGET,
            "LibreOffice is not installed (no soffice program on PATH): install the "
            "Debian package " +
                std::string(LIBREOFFICE_PACKAGE));
  stop_after_error_lines();
}

bool is_whole_pdf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[5] = {};
  if (!in.read(head, sizeof head) || std::string_view(head, sizeof head) != "%PDF-") return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff tail_size = std::min<std::streamoff>(size, 1024);
  in.seekg(size - tail_size);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  if (!in.read(tail.data(), tail_size)) return false;
  return tail.find("%%EOF") != std::string::npos;
}

TemporaryFolder::TemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern = absolute_path(pattern) + "/morvane-XXXXXX";
  // An interruption between making the folder and registering it would leave it.
  const DeferredInterrupts deferred;
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = errno;
    return;
  }
  ticket_ = register_temporary_folder(pattern);
  path_ = std::move(pattern);
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  // Not while an interruption removes the folder too: two removals of one folder fail each other.
  const DeferredInterrupts deferred;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  forget_temporary_file(ticket_);
}

std::vector<PdfResult> convert_to_pdf(const std::vector<std::string>& documents,
                                      const std::string& folder, const std::string& soffice,
                                      std::chrono::milliseconds time_per_document,
                                      bool refresh_indexes) {
  std::vector<PdfResult> results(documents.size());
  if (documents.empty()) return results;
  const TemporaryFolder run;
  if (run.path().empty()) {
    for (auto& result : results) {
      result.error = "a temporary folder could not be made: " + os_error_text(run.error());
    }
    return results;
  }
  if (refresh_indexes && !write_refresh_profile(run.path() + "/profile")) {
    for (auto& result : results) result.error = "the LibreOffice profile could not be written";
    return results;
  }
  const std::string out = run.path() + "/out", log = run.path() + "/soffice.log";
  std::vector<std::string> argv = {soffice,
                                   "--headless",
                                   "--norestore",
                                   "--nolockcheck",
                                   "--nologo",
                                   "-env:UserInstallation=" + file_url(run.path() + "/profile"),
                                   DOCX_FILTER,
                                   "--convert-to",
                                   PDF_FILTER,
                                   "--outdir",
                                   out};
  const std::size_t fixed_arguments = argv.size();
  std::set<std::string> stems;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (!stems.insert(stem_of(documents[i])).second) {
      results[i].error = "another document of the same run has its file name";
      continue;
    }
    argv.push_back(absolute_path(documents[i]));
  }
  const auto time_limit =
      time_per_document * static_cast<std::int64_t>(argv.size() - fixed_arguments);
  const ChildEnd end = run_child(argv, log, time_limit);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (!results[i].ok()) continue;
    const std::string made = out + "/" + stem_of(documents[i]) + ".pdf";
    // What a run that was ended left is not trusted, however whole it looks.
    if (end.start_error != 0 || end.timed_out || !is_whole_pdf(made)) {
      results[i].error = failure_text(end, log, time_limit, time_per_document);
      continue;
    }
    const std::string target = folder + "/" + stem_of(documents[i]) + ".pdf";
    if (const int error = move_into_place(made, target); error != 0) {
      results[i].error = "the PDF could not be saved as " + target + ": " + os_error_text(error);
      continue;
    }
    results[i].pdf = target;
  }
  return results;
}

int move_into_place(const std::string& from, const std::string& to) {
  std::string target = to;
  mode_t mode = new_file_mode();
  struct stat info {};
  if (::stat(to.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return copy_in_place(from, to);
    // A normal create would fail on a file we may not write; so does this move.
    if (::access(to.c_str(), W_OK) != 0) return errno;
    mode = info.st_mode & 0777;
    struct stat link {};
    if (::lstat(to.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      if (char* resolved = ::realpath(to.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
      }
    }
  }
  if (const int error = flush_file(from, mode); error != 0) return error;
  if (::rename(from.c_str(), target.c_str()) == 0) return 0;
  if (errno != EXDEV) return errno;
  return copy_into_place(from, target, mode);
}

int replace_with(const std::string& from, const std::string& to) {
  const mode_t mode = new_file_mode();
  struct stat info {};
  const bool replaces = ::lstat(to.c_str(), &info) == 0;
  // A power cut must not leave an empty file where an output was.
  const int error =
      replaces ? flush_file(from, mode) : (::chmod(from.c_str(), mode) != 0 ? errno : 0);
  if (error != 0) return error;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return errno;
  return copy_into_place(from, to, mode, replaces);
}

TogetherResult replace_together(const std::vector<std::pair<std::string, std::string>>& moves,
                                bool keep_existing) {
  struct Staged {
    std::string path;
    std::size_t ticket = 0;
  };
  std::vector<Staged> staged;
  const auto fail = [&](std::size_t index, int error) {
    for (const Staged& file : staged) {
      ::unlink(file.path.c_str());
      forget_temporary_file(file.ticket);
    }
    return TogetherResult{error, index};
  };
  const mode_t mode = new_file_mode();
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const auto& [from, to] = moves[i];
    Staged file{to + ".XXXXXX"};
    int fd = -1;
    {
      // An interruption between making the file and registering it would leave it.
      const DeferredInterrupts deferred;
      fd = ::mkostemp(file.path.data(), O_CLOEXEC);
      if (fd < 0) return fail(i, errno);
      file.ticket = register_temporary_file(file.path);
    }
    staged.push_back(file);
    struct stat info {};
    // A power cut must not leave an empty file where an output was.
    const bool replaces = ::lstat(to.c_str(), &info) == 0;
    // A folder cannot be renamed over: found now, before any file is in place.
    if (replaces && S_ISDIR(info.st_mode)) return fail(i, EISDIR);
    int error = 0;
    if (::rename(from.c_str(), file.path.c_str()) == 0) {
      ::close(fd);
      error = replaces ? flush_file(file.path, mode)
                       : (::chmod(file.path.c_str(), mode) != 0 ? errno : 0);
    } else if (errno == EXDEV) {
      error = copy_into(from, fd);
      if (error == 0 && (::fchmod(fd, mode) != 0 || (replaces && ::fsync(fd) != 0))) error = errno;
      if (::close(fd) != 0 && error == 0) error = errno;
    } else {
      error = errno;
      ::close(fd);
    }
    if (error != 0) return fail(i, error);
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const std::string& to = moves[i].second;
    const int renamed = keep_existing ? ::renameat2(AT_FDCWD, staged[i].path.c_str(), AT_FDCWD,
                                                    to.c_str(), RENAME_NOREPLACE)
                                      : ::rename(staged[i].path.c_str(), to.c_str());
    if (renamed != 0) {
      const int error = errno;
      staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(i));
      return fail(i, error);
    }
    forget_temporary_file(staged[i].ticket);
  }
  return {};
}

}  // namespace morvane
