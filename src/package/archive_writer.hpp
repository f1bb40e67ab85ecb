#pragma once
// Writing the output archive.

#include <functional>
#include <string>

#include "package/parts.hpp"

namespace morvane {

// Writes every part of `package` as a stored entry of a new archive at `path`, in the parts' order.
// The archive goes to a temporary file beside `path` that replaces `path` only once it is whole
// and on the disk, and once `before_commit` has returned; on any failure (`before_commit` may stop
// the run too) the temporary file is removed, the error lines written and the run stopped.
void save_package(const DocxPackage& package, const std::string& path,
                  const std::function<void()>& before_commit = {});

}  // namespace morvane
