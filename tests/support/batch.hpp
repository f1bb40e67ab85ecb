#pragma once
// Helpers of the tests of batches and PDF outputs: a folder to fill records into, the files of a
// folder, and what poppler-utils reads of a PDF.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane::testing {

// Returns the names of the files in folder `dir`.
inline std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A folder with a template, an empty "out" folder for the documents and a temporary folder.
struct BatchFolder {
  std::string dir = make_temp_dir();
  std::string template_path = dir + "/letter.docx";
  std::string out = dir + "/out";
  std::string tmp = make_temp_dir();
  explicit BatchFolder(const std::string& template_bytes) {
    write_file(template_path, template_bytes);
    std::filesystem::create_directory(out);
  }
  // Writes `lines` as the records file; returns its path.
  std::string records(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    write_file(dir + "/records.jsonl", text);
    return dir + "/records.jsonl";
  }
};

// Returns whether LibreOffice or poppler-utils is missing (a test then skips, or fails under CI).
inline bool libreoffice_missing() {
  const bool missing = run_shell("command -v soffice && command -v pdfinfo").status != 0;
  return missing_shared(missing, "LibreOffice or poppler-utils");
}

// Returns the text of page `page` of the PDF at `path`.
inline std::string pdf_page_text(const std::string& path, int page) {
  const std::string n = std::to_string(page);
  return run_shell("pdftotext -layout -f " + n + " -l " + n + " '" + path + "' -").out;
}

// Returns the number of pages of the PDF at `path`, or -1.
inline int pdf_page_count(const std::string& path) {
  const std::string info = run_shell("pdfinfo '" + path + "'").out;
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// A body for fake_soffice that starts a process of its own and waits for it, which never ends.
// It writes the process numbers of both beside itself: "child", then "pid" once both run.
inline const std::string ENDLESS_SOFFICE =
    "d=$(dirname \"$0\")\nsleep 300 &\necho $! > \"$d/child\"\necho $$ > \"$d/pid.new\"\n"
    "mv \"$d/pid.new\" \"$d/pid\"\nwait";

// Returns whether the processes whose numbers ENDLESS_SOFFICE wrote beside `soffice` are gone,
// waiting a while for them.
inline bool soffice_processes_gone(const std::string& soffice) {
  const std::string dir = soffice.substr(0, soffice.rfind('/'));
  for (const std::string file : {"/pid", "/child"}) {
    if (!file_exists(dir + file)) continue;
    const pid_t pid = std::stoi(read_file(dir + file));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::kill(pid, 0) == 0) return false;
  }
  return true;
}

}  // namespace morvane::testing
