#include "fill/values.hpp"

#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "fill/block_copies.hpp"
#include "fill/block_markers.hpp"
#include "fill/blocks.hpp"
#include "fill/checkboxes.hpp"
#include "fill/copy_ids.hpp"
#include "fill/images.hpp"
#include "fill/instructions.hpp"
#include "fill/remove.hpp"
#include "fill/repeats.hpp"
#include "fill/rich.hpp"
#include "fill/rules.hpp"
#include "fill/tables.hpp"
#include "xml/check.hpp"
#include "xml/parse.hpp"
#include "xml/placeholders.hpp"
#include "xml/query.hpp"
#include "xml/scan.hpp"
#include "xml/spaces.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";

// Word knows list levels 0 to 8; items nested deeper stay at the deepest.
constexpr int DEEPEST_LIST_LEVEL = 8;

// ---- Finding values -----------------------------------------------------------------------------

// Looks members up; an object with many members is looked up through an index made once.
constexpr std::size_t FEW_MEMBERS = 16;

void index_members(const JsonValue& object, MemberIndex& index) {
  index.reserve(object.members().size());
  for (const auto& [key, value] : object.members()) index.emplace(key, &value);  // the first wins
}

class MemberFinder {
 public:
  // Uses `index`, made beforehand, for the members of `object`.
  void preset(const JsonValue& object, const MemberIndex& index) {
    presets_.emplace_back(&object, &index);
  }

  const JsonValue* find(const JsonValue& object, std::string_view name) {
    const JsonValue::Object& members = object.members();
    if (members.size() <= FEW_MEMBERS) {
      for (const auto& [key, value] : members) {
        if (key == name) return &value;
      }
      return nullptr;
    }
    const MemberIndex* index = nullptr;
    for (const auto& [preset_object, preset_index] : presets_) {
      if (preset_object == &object) index = preset_index;
    }
    if (index == nullptr) {
      MemberIndex& own = indexes_[&object];
      if (own.empty()) index_members(object, own);
      index = &own;
    }
    const auto found = index->find(name);
    return found == index->end() ? nullptr : found->second;
  }

 private:
  std::vector<std::pair<const JsonValue*, const MemberIndex*>> presets_;
  std::unordered_map<const JsonValue*, MemberIndex> indexes_;
};

// An item's place in its array, and in the arrays around it (innermost first).
struct IndexLink {
  std::size_t index;
  const IndexLink* outer;
};

// Where names are looked up: a layer of values, or an item of a block or of a repeated element.
struct Scope {
  const JsonValue* item;
  const Scope* outer;
  std::string_view alias;      // the name the item goes by (its block's, or its repeat's key)
  const Scope* found_in;       // where that name was found; null for a layer
  std::string_view path_rest;  // the name's path from there
  const IndexLink* indexes;    // the item's place in its arrays
  std::size_t layer;           // for a layer: its index
};

// A value found for a name: the scope it was found in, and its path from there.
struct Found {
  const JsonValue* value = nullptr;  // null when the name or a member on its path is missing
  const Scope* scope = nullptr;      // null when no scope knows the name's start
  std::string_view rest;
};

std::string joined(std::string left, std::string_view right) {
  if (left.empty()) return std::string(right);
  if (!right.empty()) left.append(".").append(right);
  return left;
}

// Returns the member path of a scope's item: "offers[1].features[0]"; empty for a layer.
std::string path_of(const Scope* scope) {
  if (scope == nullptr || scope->found_in == nullptr) return {};
  std::string path = joined(path_of(scope->found_in), scope->path_rest);
  std::vector<std::size_t> indexes;
  for (const IndexLink* link = scope->indexes; link != nullptr; link = link->outer) {
    indexes.push_back(link->index);
  }
  for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) {
    path += '[';
    path += std::to_string(*index);
    path += ']';
  }
  return path;
}

std::size_t layer_of(const Scope* scope) {
  while (scope->found_in != nullptr) scope = scope->found_in;
  return scope->layer;
}

// Returns whether `value` is an image object or holds one, in its arrays or members.
bool holds_picture(const JsonValue& value) {
  if (is_image_value(value)) return true;
  for (const JsonValue& item : value.items()) {
    if (holds_picture(item)) return true;
  }
  for (const auto& [key, member] : value.members()) {
    if (holds_picture(member)) return true;
  }
  return false;
}

// Returns whether `value` is a rich value (a link, formatted runs or HTML) or holds one.
bool holds_rich(const JsonValue& value) {
  if (exact_rich_kind(value) != RichKind::none) return true;
  for (const JsonValue& item : value.items()) {
    if (holds_rich(item)) return true;
  }
  for (const auto& [key, member] : value.members()) {
    if (holds_rich(member)) return true;
  }
  return false;
}

}  // namespace

ValuesFacts::ValuesFacts(const JsonValue& values)
    : pictures_(holds_picture(values)), rich_(holds_rich(values)) {
  if (values.members().size() > FEW_MEMBERS) index_members(values, index_.emplace());
}

namespace {

// Adds the names of the members of `value`, at any depth, whose value is an array.
void add_array_names(const JsonValue& value, std::unordered_set<std::string_view>& names) {
  for (const JsonValue& item : value.items()) add_array_names(item, names);
  for (const auto& [key, member] : value.members()) {
    if (member.is_array()) names.insert(key);
    add_array_names(member, names);
  }
}

// What a value is, for what it can become where it stands.
enum class ValueKind { null, text, boolean, picture, rich, object, array };

ValueKind kind_of(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::null:
      return ValueKind::null;
    case JsonKind::boolean:
      return ValueKind::boolean;
    case JsonKind::number:
    case JsonKind::string:
      return ValueKind::text;
    case JsonKind::array:
      return ValueKind::array;
    case JsonKind::object:
      break;
  }
  if (is_image_value(value)) return ValueKind::picture;
  return exact_rich_kind(value) == RichKind::none ? ValueKind::object : ValueKind::rich;
}

std::string described(const JsonValue& value) {
  switch (kind_of(value)) {
    case ValueKind::null:
      return "null";
    case ValueKind::boolean:
      return value.boolean() ? "true" : "false";
    case ValueKind::text:
      return value.kind() == JsonKind::number ? "a number" : "text";
    case ValueKind::picture:
      return "a picture";
    case ValueKind::rich:
      switch (exact_rich_kind(value)) {
        case RichKind::link:
          return "a link";
        case RichKind::runs:
          return "formatted runs";
        default:
          return "HTML";
      }
    case ValueKind::object:
      return "an object";
    case ValueKind::array:
      return "an array";
  }
  return {};
}

std::string quoted(std::string_view text) {
  std::string shown = "\"";
  shown.append(text).append("\"");
  return shown;
}

std::string where_described(PlaceholderPlace place) {
  switch (place) {
    case PlaceholderPlace::run_text:
      return "in text";
    case PlaceholderPlace::checkbox_marker:
      return "as a checkbox's marker, which takes true or false";
    case PlaceholderPlace::picture_description:
      return "as a picture's alternative text, which takes {\"path\": ...} or {\"data\": ...}";
    case PlaceholderPlace::attribute:
      return "in an attribute";
    case PlaceholderPlace::other:
      break;
  }
  return "there";
}

// What a block does with its value.
enum class BlockUse { drop, keep, fill_once, fill_each, mistake };

BlockUse block_use(const JsonValue& value) {
  switch (kind_of(value)) {
    case ValueKind::null:
      return BlockUse::drop;
    case ValueKind::boolean:
      return value.boolean() ? BlockUse::keep : BlockUse::drop;
    case ValueKind::object:
    case ValueKind::rich:  // an object all the same
      return BlockUse::fill_once;
    case ValueKind::array:
      for (const JsonValue& item : value.items()) {
        if (!item.is_object()) return BlockUse::mistake;
      }
      return value.size() == 0 ? BlockUse::drop : BlockUse::fill_each;
    case ValueKind::picture:
      return BlockUse::mistake;
    case ValueKind::text:
      break;
  }
  const std::string_view text = value.text();
  if (text == "true" || text == "1") return BlockUse::keep;
  if (text == "0" || (value.kind() == JsonKind::string && (text.empty() || text == "false"))) {
    return BlockUse::drop;
  }
  return BlockUse::mistake;
}

// Returns the code point of the character that XML does not allow at `text[at]`, as "U+0001".
std::string code_point_at(std::string_view text, std::size_t at) {
  unsigned code = static_cast<unsigned char>(text[at]);
  if (code >= 0x80 && at + 2 < text.size()) {
    code = ((code & 0x0F) << 12) | ((static_cast<unsigned char>(text[at + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(text[at + 2]) & 0x3F);
  }
  char shown[16];
  std::snprintf(shown, sizeof shown, "U+%04X", code);
  return shown;
}

// ---- Writing a part -----------------------------------------------------------------------------

// The text a value becomes in a run: "</w:t>" ends the text element, a break or tab follows in the
// same run, and a new text element goes on.
constexpr std::string_view LINE_BREAK = "</w:t><w:br/><w:t>";
constexpr std::string_view TAB = "</w:t><w:tab/><w:t>";
// How text_value writes a value's "${".
constexpr std::string_view ESCAPED_PLACEHOLDER_START = "&#36;{";

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

// How the token of a rich value starts: a value's tab is never a tab character in a run's text, so
// no value's text can pass for one.
constexpr std::string_view RICH_TOKEN = "${\t";

// The rich values of a fill: each read once, however many placeholders it fills.
class RichValues {
 public:
  // Like a text value's, a "${" in a rich value's text is no placeholder for the data files after.
  explicit RichValues(DocxPackage& package) : placer_(package, true) {}

  // Returns `value` read, or stops the run after error lines naming `label` and the member path
  // that the error line of the reading starts with (`path`).
  const RichContent& content(const JsonValue& value, std::string_view part,
                             const std::string& label, const std::string& path) {
    const auto found = read_.find(&value);
    if (found != read_.end()) return found->second;
    RichRead read = read_rich_value(value, path);
    if (!read.ok()) {
      if (error_enabled()) {
        log_error(LOG_TARGET, "Filling values in " + std::string(part));
        log_error(LOG_TARGET, label + ": " + read.error);
      }
      stop_after_error_lines();
    }
    if (warn_enabled()) {
      for (const std::string& warning : read.warnings) log_warn(LOG_TARGET, label + ": " + warning);
    }
    return read_.emplace(&value, std::move(read.content)).first->second;
  }

  RichPlacer& placer() { return placer_; }

 private:
  RichPlacer placer_;
  std::unordered_map<const JsonValue*, RichContent> read_;
};

// What the fill of a part shares: the values, where problems go, and what the copies asked for.
struct PartFill {
  const std::vector<ValuesLayer>& layers;
  std::string_view part;
  ImagePlacer* placer;  // null when no value is a picture
  RichValues* rich;     // null when no value is rich
  FreshIds* ids;        // the ids of content written more than once
  ValuesLeft& left;
  Problems& problems;
  MemberFinder& members;
  const SizeBound& bound;
};

// Writes one part's whole template, with the values put in, into one text.
class ValueWriter {
 public:
  ValueWriter(PartFill& fill, std::string& out) : fill_(fill), out_(out) {}

  void write(const BlockTemplate& whole, const Scope* scope) {
    append(whole.open.text);
    content(whole.content, scope, 0);
    append(whole.close.text);
  }

  struct Picture {
    std::string token;
    std::string placeholder;  // as error lines name it
    const JsonValue* value;
    const DataSource* source;
  };
  const std::vector<Picture>& pictures() const { return pictures_; }
  struct Rich {
    std::string token;
    std::string placeholder;  // as error lines name it
    const JsonValue* value;
    std::string label, path;  // where the value came from: its layer and member path
  };
  const std::vector<Rich>& rich() const { return rich_; }
  const std::unordered_map<std::string, bool>& checkboxes() const { return checkboxes_; }
  const std::vector<std::size_t>& written_at() const { return written_at_; }
  bool risky() const { return risky_; }
  bool rows_emptied() const { return rows_emptied_; }

 private:
  void append(std::string_view text) {
    fill_.bound.check(std::uint64_t{out_.size()} + text.size());
    out_.append(text);
  }

  // Returns the ids that writing `key` once more takes: none the first time (the template's own
  // markup goes), fresh ones after.
  FreshIds* ids_for(const void* key) { return written_.insert(key).second ? nullptr : fill_.ids; }

  // Appends an id mark: as it stands, or afresh through `fresh`.
  void mark(IdMark::Kind kind, std::string_view original, FreshIds* fresh) {
    if (fresh == nullptr) return append(original);
    fresh->write(out_, kind, original);
    fill_.bound.check(out_.size());
  }

  void marked(const MarkedText& markup) {
    FreshIds* const fresh = ids_for(&markup);
    const std::string_view text = markup.text;
    std::size_t done = 0;
    for (const IdMark& id : markup.marks) {
      append(text.substr(done, id.begin - done));
      mark(id.kind, text.substr(id.begin, id.size), fresh);
      done = id.begin + id.size;
    }
    append(text.substr(done));
  }

  Found look_up(std::string_view name, const Scope* scope) {
    for (; scope != nullptr; scope = scope->outer) {
      const std::string_view alias = scope->alias;
      if (!alias.empty() && name.starts_with(alias)) {
        if (name.size() == alias.size()) return {scope->item, scope, {}};
        if (name[alias.size()] == '.') {
          const std::string_view rest = name.substr(alias.size() + 1);
          return {resolve(*scope->item, rest), scope, rest};
        }
      }
      if (!scope->item->is_object()) continue;
      const std::size_t dot = name.find('.');
      const JsonValue* member = fill_.members.find(*scope->item, name.substr(0, dot));
      if (member == nullptr) continue;
      if (dot != std::string_view::npos) member = resolve(*member, name.substr(dot + 1));
      return {member, scope, name};
    }
    return {};
  }

  const JsonValue* resolve(const JsonValue& value, std::string_view path) {
    const JsonValue* at = &value;
    for (std::size_t begin = 0;;) {
      const std::size_t dot = path.find('.', begin);
      if (!at->is_object()) return nullptr;
      at = fill_.members.find(*at, path.substr(begin, dot - begin));
      if (at == nullptr || dot == std::string_view::npos) return at;
      begin = dot + 1;
    }
  }

  std::string path(const Found& found) const { return joined(path_of(found.scope), found.rest); }

  std::string label(const Found& found) const { return fill_.layers[layer_of(found.scope)].label; }

  std::string all_labels() const {
    std::string labels;
    for (const ValuesLayer& layer : fill_.layers) {
      if (!labels.empty()) labels += ", ";
      labels += layer.label;
    }
    return labels;
  }

  void mistake(const Found& found, const std::string& what) {
    fill_.problems.add(label(found) + ": " + path(found) + " is " + what + " (" +
                       std::string(fill_.part) + ")");
  }

  void missing(std::string_view name, std::string_view placeholder, const Found& found,
               const Scope* scope) {
    fill_.left.any = true;
    if (quiet_ > 0) return;
    std::string line;
    if (found.scope != nullptr) {
      line = label(found) + ": no value for " + path(found);
    } else {
      line = all_labels() + ": no value for " + std::string(name);
      for (const Scope* item = scope; item != nullptr; item = item->outer) {
        if (item->found_in == nullptr) continue;
        line += " in " + path_of(item);
        break;
      }
    }
    fill_.left.missing.emplace_back(std::string(placeholder),
                                    line + " (" + std::string(fill_.part) + ")");
  }

  // Returns whether the content wrote a paragraph or table at its place.
  bool content(const ContentTemplate& content, const Scope* scope, int level) {
    using Kind = ContentTemplate::Segment::Kind;
    const std::string_view text = content.text;
    FreshIds* const fresh = ids_for(&content);
    bool wrote = content.holds_paragraph;
    for (const ContentTemplate::Segment& segment : content.segments) {
      switch (segment.kind) {
        case Kind::text:
          append(text.substr(segment.begin, segment.size));
          break;
        case Kind::mark:
          mark(segment.mark, text.substr(segment.begin, segment.size), fresh);
          break;
        case Kind::placeholder:
          placeholder(content, segment, scope);
          break;
        case Kind::block: {
          const bool left = block(content.blocks[segment.index], scope);
          wrote = wrote || (segment.same_parent && left);
          break;
        }
        case Kind::level:
          append(std::to_string(std::clamp(level, 0, DEEPEST_LIST_LEVEL)));
          break;
      }
    }
    return wrote;
  }

  void placeholder(const ContentTemplate& content, const ContentTemplate::Segment& segment,
                   const Scope* scope) {
    const std::string_view name = content.names[segment.index];
    const PlaceholderPlace place = content.places[segment.index];
    const std::string_view placeholder =
        std::string_view(content.text).substr(segment.begin, segment.size);
    const Found found = look_up(name, scope);
    if (found.value == nullptr) {
      missing(name, placeholder, found, scope);
      append(placeholder);
      return;
    }
    const JsonValue& value = *found.value;
    const bool in_text = place == PlaceholderPlace::run_text;
    switch (kind_of(value)) {
      case ValueKind::null:
        return;
      case ValueKind::text:
        if (place == PlaceholderPlace::checkbox_marker ||
            place == PlaceholderPlace::picture_description) {
          break;
        }
        text_value(value.text(), place, found, content.holds_verbatim_markup);
        return;
      case ValueKind::boolean:
        if (place != PlaceholderPlace::checkbox_marker) break;
        checkboxes_.emplace(token(), value.boolean());
        return;
      case ValueKind::picture:
        if (fill_.placer == nullptr ||
            (!in_text && place != PlaceholderPlace::picture_description)) {
          break;
        }
        pictures_.push_back({token(), std::string(placeholder), &value,
                             &fill_.layers[layer_of(found.scope)].source});
        return;
      case ValueKind::rich:
        if (fill_.rich == nullptr || !in_text) break;
        rich_.push_back(
            {token(RICH_TOKEN), std::string(placeholder), &value, label(found), path(found)});
        return;
      case ValueKind::object:
      case ValueKind::array:
        break;
    }
    const std::string what = described(value);
    if (kind_of(value) == ValueKind::array) {
      mistake(found, what + ", which repeats a list paragraph, a table row or a paragraph that " +
                         "holds its placeholder; none can repeat " + where_described(place));
    } else if (kind_of(value) == ValueKind::object) {
      std::string line = what + ", which fills a block ${" + std::string(name) + "}...${/" +
                         std::string(name) + "}; it cannot stand " + where_described(place);
      if (in_text && rich_kind(value) != RichKind::none) {
        line += " (a link, formatted runs or HTML holds no other members)";
      }
      mistake(found, line);
    } else {
      mistake(found, what + ", which cannot stand " + where_described(place));
    }
  }

  // Leaves a token where a picture or a checkbox state goes, for the pass after the writing.
  std::string token(std::string_view start = "${#") {
    std::string text = std::string(start) + std::to_string(tokens_++) + "}";
    append(text);
    return text;
  }

  // Writes a text value: escaped, with its line breaks and tabs as the place allows.
  void text_value(std::string_view text, PlaceholderPlace place, const Found& found,
                  bool verbatim_markup) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (forbidden_character_at(text, i) == 0) continue;
      if (error_enabled()) {
        log_error(LOG_TARGET, "Filling values in " + std::string(fill_.part));
        log_error(LOG_TARGET, label(found) + ": " + path(found) +
                                  " holds a character that XML does not allow (" +
                                  code_point_at(text, i) + ")");
      }
      stop_after_error_lines();
    }
    risky_ = risky_ || verbatim_markup;
    const bool in_run = place == PlaceholderPlace::run_text;
    if (in_run) written_at_.push_back(out_.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::string_view with;
      switch (text[i]) {
        case '&':
          with = "&amp;";
          break;
        case '<':
          with = "&lt;";
          break;
        case '>':
          with = "&gt;";
          break;
        case '"':
          with = "&quot;";
          break;
        case '\'':
          with = "&apos;";
          break;
        case '\r':
          if (i + 1 < text.size() && text[i + 1] == '\n') {
            append(text.substr(done, i - done));
            done = i + 1;
            continue;
          }
          with = in_run ? LINE_BREAK : "&#13;";
          break;
        case '\n':
          with = in_run ? LINE_BREAK : "&#10;";
          break;
        case '\t':
          with = in_run ? TAB : "&#9;";
          break;
        case '$':
          // A value is text: a "${" in it is no placeholder for what fills the part after it.
          if (i + 1 >= text.size() || text[i + 1] != '{') continue;
          with = "&#36;";
          break;
        default:
          continue;
      }
      append(text.substr(done, i - done));
      if (with == LINE_BREAK || with == TAB) {
        written_at_.push_back(out_.size());
        append(with);
        written_at_.push_back(out_.size());
      } else {
        append(with);
      }
      done = i + 1;
    }
    append(text.substr(done));
    if (in_run) written_at_.push_back(out_.size());
  }

  // Writes a block as its value says; returns whether that left a paragraph or table at its place.
  bool block(const BlockTemplate& block, const Scope* scope) {
    if (block.kind == BlockKind::repeat) return repeat(block, scope);
    const Found found = look_up(block.name, scope);
    if (found.value == nullptr) {  // left for a later data file, or dropped at the end
      missing(block.name, "${/" + block.name + "}", found, scope);
      marked(block.open);
      ++quiet_;  // what stands in it is missing only if a later data file keeps it
      content(block.content, scope, 0);
      --quiet_;
      marked(block.close);
      return block.kind == BlockKind::paragraphs;
    }
    const JsonValue& value = *found.value;
    marked(block.open_left);
    bool wrote = block.left_paragraph;
    bool filled = false;
    switch (block_use(value)) {
      case BlockUse::drop:
        marked(block.dropped_left);
        break;
      case BlockUse::keep:
        wrote = content(block.content, scope, 0) || wrote;
        filled = true;
        break;
      case BlockUse::fill_once: {
        const Scope inner{&value, scope, block.name, found.scope, found.rest, nullptr, 0};
        wrote = content(block.content, &inner, 0) || wrote;
        filled = true;
        break;
      }
      case BlockUse::fill_each:
        for (std::size_t i = 0; i < value.size(); ++i) {
          const IndexLink link{i, nullptr};
          const Scope inner{&value[i], scope, block.name, found.scope, found.rest, &link, 0};
          wrote = content(block.content, &inner, 0) || wrote;
        }
        filled = true;
        break;
      case BlockUse::mistake:
        mistake(found,
                (value.kind() == JsonKind::string ? quoted(value.text()) : described(value)) +
                    ", which neither keeps, drops nor fills the block ${" + block.name + "}...${/" +
                    block.name + "}");
        break;
    }
    marked(block.close_left);
    if (!filled && block.kind == BlockKind::rows) rows_emptied_ = true;
    if (!wrote && !block.empty_paragraph.empty()) {
      append(block.empty_paragraph);
      wrote = true;
    }
    return wrote;
  }

  // Writes a repeated paragraph or rows: once per item of the first key that names an array, else
  // once.
  bool repeat(const BlockTemplate& repeat, const Scope* scope) {
    for (const std::string& key : repeat.keys) {
      const Found found = look_up(key, scope);
      if (found.value == nullptr || !found.value->is_array()) continue;
      std::size_t copies = 0;
      bool wrote = items(repeat, key, found, *found.value, scope, nullptr, 0, copies);
      if (copies == 0) {
        marked(repeat.dropped_left);
        if (repeat.content.text.starts_with("<w:tr")) rows_emptied_ = true;
        if (!repeat.empty_paragraph.empty()) {
          append(repeat.empty_paragraph);
          wrote = true;
        }
      }
      return wrote;
    }
    return content(repeat.content, scope, repeat.content.level);
  }

  bool items(const BlockTemplate& repeat, std::string_view key, const Found& found,
             const JsonValue& array, const Scope* scope, const IndexLink* outer, int depth,
             std::size_t& copies) {
    bool wrote = false;
    for (std::size_t i = 0; i < array.size(); ++i) {
      const IndexLink link{i, outer};
      const JsonValue& item = array[i];
      if (item.is_array()) {
        wrote = items(repeat, key, found, item, scope, &link, depth + 1, copies) || wrote;
        continue;
      }
      const Scope inner{&item, scope, key, found.scope, found.rest, &link, 0};
      wrote = content(repeat.content, &inner, repeat.content.level + depth) || wrote;
      ++copies;
    }
    return wrote;
  }

  PartFill& fill_;
  std::string& out_;
  std::size_t tokens_ = 0;
  int quiet_ = 0;
  std::vector<Picture> pictures_;
  std::vector<Rich> rich_;
  std::unordered_map<std::string, bool> checkboxes_;
  std::vector<std::size_t> written_at_;
  bool risky_ = false;
  bool rows_emptied_ = false;
  std::unordered_set<const void*> written_;  // the content and markers written once already
};

// Returns a stand-in for a value's escaped "${" ("&#36;{") that `text` does not hold. A tree would
// write the escaped "${" back as "${", and a block or placeholder search on it would take a value's
// text for a marker; the stand-in goes through the tree instead and is put back after.
std::string escape_stand_in(std::string_view text) {
  std::string stand_in;
  for (std::size_t n = 0; stand_in.empty() || text.find(stand_in) != std::string::npos; ++n) {
    stand_in = "$~" + std::to_string(n) + "~{";
  }
  return stand_in;
}

// Puts in what the writing left tokens for: checkbox states, pictures and rich values; and takes
// out the tables that copies left without rows.
void finish_tokens(std::string& text, const ValueWriter& writer, PartFill& fill) {
  // A value's "${" is written "&#36;{", so that what fills the part after the values sees no
  // placeholder in it; the tree would write it back as "${". It goes through the tree as a stand-in
  // that the text does not hold, and is put back after.
  std::string stand_in;
  const std::size_t escaped = count_of(text, ESCAPED_PLACEHOLDER_START);
  if (escaped > 0) {
    stand_in = escape_stand_in(text);
    replace_all(text, ESCAPED_PLACEHOLDER_START, stand_in);
  }
  pugi::xml_document document;
  parse_document(document, text);
  if (!writer.checkboxes().empty()) {
    set_checkboxes(document, [&](std::string_view marker) -> std::optional<bool> {
      const auto found = writer.checkboxes().find(std::string(marker));
      if (found == writer.checkboxes().end()) return std::nullopt;
      return found->second;
    });
  }
  if (!writer.pictures().empty()) {
    ImageTree tree(*fill.placer, std::string(fill.part), text);
    tree.set_bound(&fill.bound, text.size());
    for (const ValueWriter::Picture& picture : writer.pictures()) {
      const ImageRequest image =
          fill.placer->read(*picture.value, picture.placeholder, picture.source);
      tree.place(document, {}, picture.token, image, 1);
    }
  }
  if (writer.rows_emptied()) {
    const NodeSelection tables = select_nodes(document, "//w:tbl");
    for (const pugi::xml_node table : tables.nodes) remove_table_if_rowless(table);
  }
  // Rich content goes in last, as markup beside the tree that the steps above do not look into.
  std::optional<RichTree> rich;
  if (!writer.rich().empty()) {
    rich.emplace(fill.rich->placer(), document, std::string(fill.part), RICH_TOKEN);
    for (const ValueWriter::Rich& value : writer.rich()) {
      const RichContent& content =
          fill.rich->content(*value.value, fill.part, value.label, value.path);
      const std::pair<std::string, std::string> not_alone{
          "Filling values in " + std::string(fill.part),
          value.label + ": " + value.path + " holds paragraphs, headings, lists or tables, " +
              "which need their placeholder " + value.placeholder + " alone in a paragraph"};
      rich->place(value.token, content, 1, &not_alone);
    }
    fill.bound.check(std::uint64_t{text.size()} + rich->raw().added);
  }
  text = write_document(document, rich ? rich->raw() : RawTexts(), text.size());
  // Content put in from elsewhere (a rich value, a picture's description) that happens to hold the
  // stand-in leaves "${" as "${" rather than change that content.
  if (escaped > 0 && count_of(text, stand_in) == escaped) {
    replace_all(text, stand_in, ESCAPED_PLACEHOLDER_START);
  }
}

void fill_part(PartText& part, const BlockTemplate& whole, bool keeps_form, PartFill& fill,
               const Scope* scope) {
  std::string out;
  out.reserve(part.text().size() + part.text().size() / 8);
  ValueWriter writer(fill, out);
  writer.write(whole, scope);
  preserve_spaces_at(out, writer.written_at());
  if (!writer.pictures().empty() || !writer.checkboxes().empty() || !writer.rich().empty() ||
      writer.rows_emptied()) {
    finish_tokens(out, writer, fill);
  }
  fill.bound.check(out.size());
  part.text() = std::move(out);
  // Rich content comes from outside markup (HTML): its part is checked again before saving.
  if (writer.risky() || !writer.rich().empty()) {
    part.mark_unchecked();
  } else if (keeps_form) {
    part.mark_markup_kept();
  }
}

// Drops every block of the names `blocks` from every part.
void drop_blocks(DocxPackage& package, const std::vector<std::string>& blocks) {
  const JsonValue dropped = JsonValue::make_boolean(false);
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      auto part = PartText::take(package, name);
      if (!part) continue;
      // A value's text that spells a marker stays text (see escape_stand_in).
      std::string stand_in;
      if (part->text().find(ESCAPED_PLACEHOLDER_START) != std::string::npos) {
        stand_in = escape_stand_in(part->text());
        replace_all(part->text(), ESCAPED_PLACEHOLDER_START, stand_in);
      }
      bool changed = false;
      for (const std::string& block : blocks) {
        BlockOutcome outcome;
        const BlockRequest request{name,
                                   block,
                                   dropped,
                                   0,
                                   {package.open_delimiter, package.close_delimiter},
                                   nullptr,
                                   size_bound(package, name, "values")};
        std::optional<std::string> result =
            replace_content_by_query_block(part->text(), request, outcome);
        if (!result) continue;
        part->text() = std::move(*result);
        changed = true;
      }
      if (!stand_in.empty()) replace_all(part->text(), stand_in, ESCAPED_PLACEHOLDER_START);
      if (!changed) part->mark_unchanged();
      part->store();
    }
  }
}

}  // namespace

struct ValuesTemplates::Part {
  std::string name;
  BlockTemplate whole;
  bool keeps_form = false;  // see keeps_its_form
};

ValuesTemplates::ValuesTemplates(const DocxPackage& package,
                                 const std::unordered_set<std::string_view>* array_names) {
  const BlockDelimiters delimiters{package.open_delimiter, package.close_delimiter};
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      const auto content = get_content(package, name);
      if (!content || content->find('$') == std::string_view::npos) continue;
      const std::string_view text = as_utf8_text(*content);
      for (const std::string& found : find_placeholder_names(text)) {
        split_ = split_ || found.find('<') != std::string::npos;
      }
      if (text.find(delimiters.open) == std::string_view::npos) continue;
      pugi::xml_document document;
      try {
        parse_document(document, text);
      } catch (const FatalStop&) {
        if (error_enabled()) {
          if (const std::optional<XmlProblem> problem = strict_xml_problem(text)) {
            log_error(LOG_TARGET, "Checking " + name + " as XML");
            log_error(LOG_TARGET, describe(*problem));
          }
        }
        throw;
      }
      FoundBlocks found = find_all_blocks(document, delimiters, name);
      add_repeats(document, found, delimiters, array_names);
      RawTexts raw;
      BlockTemplateMaker maker(found, delimiters, raw);
      parts_.push_back(
          std::make_unique<Part>(Part{name, maker.make_whole(document), keeps_its_form(text)}));
    }
  }
}

ValuesTemplates::~ValuesTemplates() = default;

const BlockTemplate* ValuesTemplates::find(std::string_view part) const {
  for (const auto& made : parts_) {
    if (made->name == part) return &made->whole;
  }
  return nullptr;
}

bool ValuesTemplates::keeps_form(std::string_view part) const {
  for (const auto& made : parts_) {
    if (made->name == part) return made->keeps_form;
  }
  return false;
}

void fill_values(DocxPackage& package, const std::vector<ValuesLayer>& layers, ValuesLeft& left,
                 Problems& problems, const ValuesTemplates* templates) {
  std::vector<Scope> scopes;
  scopes.reserve(layers.size());
  bool pictures = false;
  bool rich_values = false;
  std::unordered_set<std::string_view> array_names;
  MemberFinder members;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const ValuesLayer& layer = layers[i];
    scopes.push_back({layer.values, i > 0 ? &scopes[i - 1] : nullptr, {}, nullptr, {}, nullptr, i});
    if (layer.facts != nullptr) {
      pictures = pictures || layer.facts->pictures();
      rich_values = rich_values || layer.facts->rich();
      if (const MemberIndex* index = layer.facts->index()) members.preset(*layer.values, *index);
    } else {
      pictures = pictures || holds_picture(*layer.values);
      rich_values = rich_values || holds_rich(*layer.values);
    }
    if (templates == nullptr) add_array_names(*layer.values, array_names);
  }
  // Made for this fill alone, only the repeats that these values can meet are made.
  std::optional<ValuesTemplates> own;
  if (templates == nullptr) templates = &own.emplace(package, &array_names);
  left.any = left.any || templates->holds_split_placeholders();
  const Scope* innermost = scopes.empty() ? nullptr : &scopes.back();
  // Made before any part is lent out, so that it sees every drawing id.
  std::optional<ImagePlacer> placer;
  if (pictures) placer.emplace(package, DataSource{});
  std::optional<RichValues> rich;
  if (rich_values) rich.emplace(package);
  std::list<CopyIds> copy_ids;  // each part's, kept for the notes its copies ask for
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      const BlockTemplate* whole = templates->find(name);
      if (whole == nullptr) continue;
      auto part = PartText::take(package, name);
      if (!part) continue;
      const SizeBound bound = size_bound(package, name, "values");
      CopyIds& ids = copy_ids.emplace_back(package, name, part->text());
      PartFill fill{
          layers,  name, placer ? &*placer : nullptr, rich ? &*rich : nullptr, &ids, left, problems,
          members, bound};
      try {
        fill_part(*part, *whole, templates->keeps_form(name), fill, innermost);
      } catch (const FatalStop&) {
        explain_if_broken(*part);
        throw;
      }
      part->store();
    }
  }
  // Once every part is written from its template: a notes part filled after a part whose copies
  // asked for notes would lose them.
  for (CopyIds& ids : copy_ids) ids.add_copied_notes();
  // The links' relationships and the lists' numbering, once every part is back.
  if (rich) rich->placer().finish();
}

void finish_values(DocxPackage& package, const ValuesLeft& left, std::string_view labels,
                   Problems& problems) {
  auto placeholders = placeholders_left(package);
  if (placeholders.empty()) return;
  std::unordered_map<std::string_view, std::vector<const std::string*>> noted;
  for (const auto& [placeholder, line] : left.missing) noted[placeholder].push_back(&line);
  const auto report = [&](const std::string& name, const std::string& part) {
    const std::string placeholder = package.open_delimiter + name + package.close_delimiter;
    const auto lines = noted.find(placeholder);
    if (lines != noted.end()) {
      for (const std::string* line : lines->second) problems.add(*line);
    } else {
      const std::string shown = name.starts_with('/') ? name.substr(1) : name;
      problems.add(std::string(labels) + ": no value for " + shown + " (" + part + ")");
    }
  };
  // Blocks that nothing named write nothing: each is dropped as false drops it, and what stood in
  // them is not missing.
  std::vector<std::string> blocks;
  for (const auto& [name, part] : placeholders) {
    if (!name.starts_with('/')) continue;
    blocks.push_back(name.substr(1));
    report(name, part);
  }
  if (!blocks.empty()) {
    drop_blocks(package, blocks);
    placeholders = placeholders_left(package);
  }
  for (const auto& [name, part] : placeholders) report(name, part);
  remove_leftover_placeholders(package);
}

}  // namespace morvane
