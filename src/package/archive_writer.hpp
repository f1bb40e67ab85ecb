#pragma once
// Writing the output archive.

#include <functional>
#include <string>

#include "package/parts.hpp"

namespace morvane {

// What saving does with a file that already stands at the output path.
enum class ExistingOutput : unsigned char {
  // A regular file, or the file a symbolic link names, is replaced whole, keeping its mode; a
  // device or a pipe is written in place.
  follow,
  // Whatever stands there is replaced whole (a symbolic link itself, never the file it names) and
  // nothing is written in place: for paths named from outside input.
  replace,
};

// Writes every part of `package` as an entry of a new archive at `path`, in the parts' order:
// stored, or deflated at the package's compression level (a part the template had deflated,
// unchanged, with the template's own deflate stream; a part deflate cannot make smaller, stored).
// The archive goes to a temporary file beside `path` that replaces `path` only once it is whole
// (and, written over a followed path, on the disk) and once `before_commit`, called when the
// archive is written and before it is flushed, has returned; on any failure (`before_commit` may
// stop the run too) the temporary file is removed, the error lines written and the run stopped.
// STANDARD_STREAM as `path` writes the archive to standard output.
void save_package(const DocxPackage& package, const std::string& path,
                  ExistingOutput existing = ExistingOutput::follow,
                  const std::function<void()>& before_commit = {});

}  // namespace morvane
