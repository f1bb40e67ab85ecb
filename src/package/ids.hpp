#pragma once
// The ids a fill gives out that the whole document may hold only once: drawing object ids
// (wp:docPr) and content control ids over every part, note ids within their notes part. Each kind
// is read from the parts the first time one is asked for, then counted on, so a fill that gives
// out none never reads a part for them.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

struct DocxPackage;

// What one part holds of the ids given out over the whole document.
struct PartIds {
  std::uint64_t highest_drawing = 0;   // of its wp:docPr ids; 0 for none
  std::vector<std::int64_t> controls;  // its content control ids
};

// Returns the ids that the part text `text` holds.
PartIds read_part_ids(std::string_view text);

// The ids of the parts of a package that many packages stand over (a batch's shared template),
// read once for all of them, when first needed. The package must outlive it and stay unchanged.
class SharedPartIds {
 public:
  explicit SharedPartIds(const DocxPackage& base) : base_(base) {}
  SharedPartIds(const SharedPartIds&) = delete;
  SharedPartIds& operator=(const SharedPartIds&) = delete;
  // Returns the ids of the base's part `name`, or nullptr if it has no such part. Safe to call
  // from many threads at once.
  const PartIds* find(std::string_view name) const;

 private:
  const DocxPackage& base_;
  mutable std::once_flag read_;
  mutable std::unordered_map<std::string, PartIds> parts_;
};

// The ids a package has given out, and what its parts hold of them.
struct IdBook {
  bool read = false;  // the parts' drawing and control ids have been read
  std::uint64_t next_drawing = 1;
  std::set<std::int64_t> controls;  // control ids in use
  std::int64_t next_control = 1;
  std::map<std::string, std::int64_t, std::less<>> next_note;  // by notes part
  // The ids of the parts of the package this one stands over, when it shares them with others.
  const SharedPartIds* shared = nullptr;
};

// A part lent out for editing (PartText): the package holds nothing of it while it is out, so the
// caller that has it tells its text.
struct LentPart {
  std::string_view name, text;
};

// Returns a drawing object id that no part of `package` (nor `lent`) holds, nor any given out
// before.
std::uint64_t next_drawing_id(DocxPackage& package, const LentPart& lent = {});

// Returns a content control id that no part of `package` (nor `lent`) holds, nor any given out
// before.
std::int64_t next_control_id(DocxPackage& package, const LentPart& lent = {});

// Returns a note id that the notes part `notes_part` (its text as it stands) does not hold, nor
// any given out for it before.
std::int64_t next_note_id(DocxPackage& package, std::string_view notes_part);

}  // namespace morvane
