/*
 * Collects the numbering definitions a fill needs and writes them into the numbering part at the
 * end. On the first call, instance runs read_ids, which finds the numbering part and sets the next
 * abstract and instance ids above those the part holds; definitions are then buffered as markup in
 * abstracts_ and instances_. Identical levels markup maps to one abstract definition, and
 * instances without a restart are shared per definition. flush inserts both buffers in the order
 * the part needs, creating the part if the document has none, and clears them, so a later flush
 * writes only newer definitions.
 */
#include "package/numbering.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "package/document_parts.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

constexpr std::string_view NUMBERING_PART = "word/numbering.xml";
constexpr std::string_view NUMBERING_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";
constexpr std::string_view EMPTY_NUMBERING =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>";

// Returns one past the highest id that `attribute` of the elements `xpath` selects holds.
std::uint64_t next_id(std::string_view text, std::string_view xpath, std::string_view attribute,
                      std::uint64_t lowest) {
  // Values that are not whole decimal numbers, or that reach UINT32_MAX, are skipped:
  // abstractNumId values "0", "3" and "x" give 4; with no elements, lowest is returned.
  std::uint64_t next = lowest;
  const auto rows = select_attribute_values(text, xpath, {attribute});
  for (const auto& row : rows.value_or(std::vector<std::vector<std::string>>{})) {
    std::uint64_t id = 0;
    const char* end = row[0].data() + row[0].size();
    // from_chars must consume the whole value, so "12a" is skipped; the bound also keeps id + 1
    // from overflowing.
    if (std::from_chars(row[0].data(), end, id).ptr != end || id >= UINT32_MAX) continue;
    next = std::max(next, id + 1);
  }
  return next;
}

}  // namespace

void NumberingBook::read_ids() {
  // Set first, so that a document without a numbering part is not searched again on the next call.
  read_ = true;
  part_ = document_part_of_type(package_, NUMBERING_RELATIONSHIP_TYPE);
  // Without a part, or its content, the counters keep their starting values 0 and 1.
  if (!part_) return;
  const auto content = get_content(package_, *part_);
  if (!content) return;
  const std::string_view text = as_utf8_text(*content);
  next_abstract_ = next_id(text, "/w:numbering/w:abstractNum", "w:abstractNumId", 0);
  next_instance_ = next_id(text, "/w:numbering/w:num", "w:numId", 1);
}

std::uint64_t NumberingBook::instance(std::string_view levels,
                                      std::optional<std::pair<unsigned, std::uint32_t>> restart) {
  if (!read_) read_ids();
  // Definitions are matched by their exact levels markup, so only identical strings share a
  // definition.
  auto found = abstracts_by_levels_.find(levels);
  if (found == abstracts_by_levels_.end()) {
    found = abstracts_by_levels_.emplace(std::string(levels), next_abstract_++).first;
    abstracts_ += "<w:abstractNum w:abstractNumId=\"" + std::to_string(found->second) +
                  "\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
    abstracts_ += levels;
    abstracts_ += "</w:abstractNum>";
  }
  const std::uint64_t abstract = found->second;
  // A restart always makes a new instance, which is never recorded for sharing, so its override
  // does not reach the calls without one.
  if (!restart) {
    if (const auto shared = shared_instances_.find(abstract); shared != shared_instances_.end()) {
      return shared->second;
    }
  }
  const std::uint64_t id = next_instance_++;
  instances_ += "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" +
                std::to_string(abstract) + "\"/>";
  if (restart) {
    instances_ += "<w:lvlOverride w:ilvl=\"" + std::to_string(restart->first) +
                  "\"><w:startOverride w:val=\"" + std::to_string(restart->second) +
                  "\"/></w:lvlOverride>";
  } else {
    shared_instances_.emplace(abstract, id);
  }
  instances_ += "</w:num>";
  return id;
}

void NumberingBook::flush() {
  if (abstracts_.empty() && instances_.empty()) return;
  // The part is created only when there is something to write, so a fill that adds no lists leaves
  // the package as it was.
  if (!part_) {
    part_ = add_document_part(package_, NUMBERING_PART, std::string(EMPTY_NUMBERING),
                              NUMBERING_CONTENT_TYPE, NUMBERING_RELATIONSHIP_TYPE);
  }
  if (auto numbering = PartText::take(package_, *part_)) {
    // Abstract definitions come before every instance, and the instances before the one element
    // that may follow them.
    numbering->text() =
        insert_into_root(numbering->text(), abstracts_, {"w:num", "w:numIdMacAtCleanup"});
    numbering->text() = insert_into_root(numbering->text(), instances_, {"w:numIdMacAtCleanup"});
    numbering->store();
  }
  // Only the buffers are cleared; the id maps stay, so later calls reuse definitions already
  // written instead of adding them again.
  abstracts_.clear();
  instances_.clear();
}

}  // namespace morvane
