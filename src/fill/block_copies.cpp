#include "fill/block_copies.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "fill/images.hpp"
#include "fill/rules.hpp"
#include "fill/text.hpp"
#include "xml/scan.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

// Returns `text` with the five escapes of the compact form read back.
std::string unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> ESCAPES[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool escaped = false;
    for (const auto& [escape, character] : ESCAPES) {
      if (text.substr(i).starts_with(escape)) {
        out += character;
        i += escape.size() - 1;
        escaped = true;
        break;
      }
    }
    if (!escaped) out += text[i];
  }
  return out;
}

// The paragraph left where a block takes its parent's last paragraph with it: the closing marker's
// paragraph properties, without its runs. Never written "<w:p/>", which finishing removes.
std::string empty_paragraph_like(pugi::xml_node paragraph) {
  const pugi::xml_node properties = paragraph.child("w:pPr");
  return "<w:p>" + (properties ? node_to_string(properties) : std::string("<w:pPr/>")) + "</w:p>";
}

// Marks that bound a range: a bookmark's, a comment's, a permission's or a move's.
bool is_range_mark(pugi::xml_node node) {
  const std::string_view name = node.type() == pugi::node_element ? node.name() : "";
  return name == "w:bookmarkStart" || name == "w:bookmarkEnd" || name == "w:permStart" ||
         name == "w:permEnd" ||
         (name.starts_with("w:") && (name.ends_with("RangeStart") || name.ends_with("RangeEnd")));
}

// Returns whether a marker paragraph or row holds anything that a reader sees, or that refers to
// something, besides its marker text (every w:t of a marker is the marker's: it stands alone), and
// appends its range marks to `marks`.
bool holds_more_than_its_marker(pugi::xml_node node, std::string& marks) {
  constexpr std::string_view NOTHING[] = {
      "w:pPr",        "w:rPr",          "w:trPr",
      "w:tcPr",       "w:tblPrEx",      "w:sdtPr",
      "w:sdtEndPr",   "w:proofErr",     "w:lastRenderedPageBreak",
      "w:t",          "w:tab",          "w:ptab",
      "w:softHyphen", "w:noBreakHyphen"};
  constexpr std::string_view HOLDERS[] = {
      "w:r",          "w:p",   "w:tc",  "w:hyperlink", "w:smartTag", "w:customXml", "w:sdt",
      "w:sdtContent", "w:ins", "w:del", "w:moveFrom",  "w:moveTo",   "w:dir",       "w:bdo"};
  bool more = false;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (is_range_mark(child)) {
      marks += node_to_string(child);
    } else if (std::find(std::begin(HOLDERS), std::end(HOLDERS), name) != std::end(HOLDERS)) {
      more = holds_more_than_its_marker(child, marks) || more;
    } else if (std::find(std::begin(NOTHING), std::end(NOTHING), name) == std::end(NOTHING)) {
      more = true;
    }
  }
  return more;
}

// Returns `marker` written without its marker text: every w:t of its runs taken out.
std::string without_marker_text(pugi::xml_node marker) {
  pugi::xml_document copy;
  const pugi::xml_node node = copy.append_copy(marker);
  std::vector<pugi::xml_node> texts;
  const auto collect = [&texts](const auto& self, pugi::xml_node parent) -> void {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      if (std::string_view(child.name()) == "w:t" && std::string_view(parent.name()) == "w:r") {
        texts.push_back(child);
      } else {
        self(self, child);
      }
    }
  };
  collect(collect, node);
  for (const pugi::xml_node text : texts) text.parent().remove_child(text);
  return node_to_string(node);
}

// What the marker paragraph or row `marker` leaves where it stood (see BlockTemplate::open_left);
// sets `paragraph` when that holds a paragraph.
MarkedText left_by_marker(pugi::xml_node marker, BlockKind kind, bool& paragraph) {
  MarkedText left;
  if (kind == BlockKind::phrase) return left;  // a phrase's marker runs hold their text alone
  std::string marks;
  const pugi::xml_node properties = marker.child("w:pPr");
  if (holds_more_than_its_marker(marker, marks)) {
    left.text = without_marker_text(marker);
    paragraph = paragraph || kind == BlockKind::paragraphs;
  } else if (kind == BlockKind::paragraphs && is_block_level(marker) &&
             properties.child("w:sectPr")) {
    left.text = "<w:p>" + node_to_string(properties) + marks + "</w:p>";
    paragraph = true;
  } else {
    left.text = marks;
  }
  left.marks = find_id_marks(left.text);
  return left;
}

// The family and id of a range mark or comment reference (`tag`, compact), such as "bookmark 3";
// whether it starts a range, ends one or refers to a comment.
struct RangeKey {
  std::string key;
  enum class Role : unsigned char { start, end, reference, section, other } role = Role::other;
};

RangeKey range_key(std::string_view tag) {
  const std::size_t name_end = tag.find_first_of(" />", 1);
  std::string_view name = tag.substr(1, name_end - 1);
  const std::size_t id_at = tag.find(" w:id=\"");
  const std::string_view id = id_at == std::string_view::npos
                                  ? std::string_view()
                                  : tag.substr(id_at + 7, tag.find('"', id_at + 7) - (id_at + 7));
  RangeKey key;
  if (name == "w:sectPr") {
    key.role = RangeKey::Role::section;
  } else if (name == "w:commentReference") {
    key.role = RangeKey::Role::reference;
    name = "w:comment";
  } else if (name == "w:bookmarkStart" || name == "w:permStart" || name.ends_with("RangeStart")) {
    key.role = RangeKey::Role::start;
    name.remove_suffix(name == "w:bookmarkStart" || name == "w:permStart" ? 5 : 10);
  } else if (name == "w:bookmarkEnd" || name == "w:permEnd" || name.ends_with("RangeEnd")) {
    key.role = RangeKey::Role::end;
    name.remove_suffix(name == "w:bookmarkEnd" || name == "w:permEnd" ? 3 : 8);
  }
  key.key = std::string(name) + " " + std::string(id);
  return key;
}

// Returns what dropping `content` leaves (see BlockTemplate::dropped_left): its range marks whose
// partners stand outside it, and each reference to a comment whose range does (in part), in a run
// (and for paragraphs in a paragraph; none can stand between rows).
MarkedText left_by_dropping(const ContentTemplate& content, BlockKind kind) {
  MarkedText left;
  std::vector<std::pair<std::string_view, RangeKey>> singles;
  std::map<std::string, int> balance;
  std::set<std::string> ranged;
  for (const ContentTemplate::Segment& segment : content.segments) {
    if (segment.kind != ContentTemplate::Segment::Kind::mark ||
        segment.mark != IdMark::Kind::single) {
      continue;
    }
    const std::string_view tag = std::string_view(content.text).substr(segment.begin, segment.size);
    RangeKey key = range_key(tag);
    if (key.role == RangeKey::Role::start) ++balance[key.key];
    if (key.role == RangeKey::Role::end) --balance[key.key];
    if (key.role != RangeKey::Role::reference) ranged.insert(key.key);
    singles.emplace_back(tag, std::move(key));
  }
  for (const auto& [tag, key] : singles) {
    if (key.role == RangeKey::Role::reference) {
      // A comment whose range lies whole in the content goes with it, reference and all.
      if ((ranged.contains(key.key) && balance[key.key] == 0) || kind == BlockKind::rows) continue;
      const std::string run = "<w:r>" + std::string(tag) + "</w:r>";
      left.text += kind == BlockKind::paragraphs ? "<w:p>" + run + "</w:p>" : run;
    } else if (key.role == RangeKey::Role::section ||
               (key.role != RangeKey::Role::other && balance[key.key] != 0)) {
      left.text += tag;
    }
  }
  left.marks = find_id_marks(left.text);
  return left;
}

// Takes the nodes from `open` to `close`, siblings under `parent`, out of the tree.
void take_out(pugi::xml_node parent, pugi::xml_node open, pugi::xml_node close) {
  for (pugi::xml_node node = open; node;) {
    const pugi::xml_node next = node.next_sibling();
    remove_child(parent, node);
    if (node == close) return;
    node = next;
  }
}

// Returns where the placeholder at `at` of a compact text stands. The text escapes "<" and ">" in
// text and attribute values, so the last "<" before it opens the tag it stands in, or the element
// whose text it is in.
PlaceholderPlace place_of_placeholder(std::string_view text, std::size_t at) {
  const std::size_t open = text.rfind('<', at);
  if (open == std::string_view::npos) return PlaceholderPlace::other;
  const std::size_t close = text.find('>', open);
  const std::string_view element = read_name(text, open + 1);
  if (close > at) {
    const std::size_t equals = text.rfind('=', at);
    if (close == std::string_view::npos || equals == std::string_view::npos || equals < open) {
      return PlaceholderPlace::other;
    }
    std::size_t name_end = equals;
    while (name_end > open && is_xml_space(text[name_end - 1])) --name_end;
    std::size_t name_begin = name_end;
    while (name_begin > open && is_name_char(text[name_begin - 1])) --name_begin;
    const std::string_view attribute = text.substr(name_begin, name_end - name_begin);
    if (attribute == "w:val" && (element == "w:tag" || element == "w:statusText")) {
      return PlaceholderPlace::checkbox_marker;
    }
    if ((attribute == "descr" || attribute == "title") &&
        (element == "wp:docPr" || element == "pic:cNvPr")) {
      return PlaceholderPlace::picture_description;
    }
    return PlaceholderPlace::attribute;
  }
  return element == "w:t" && text[open + 1] != '/' ? PlaceholderPlace::run_text
                                                   : PlaceholderPlace::other;
}

// Cuts the digits of a repeated list paragraph's level (its first w:ilvl, in its properties) out
// of the text segment that holds them, so that each copy can be written at a level of its own.
void mark_level(ContentTemplate& content) {
  using Kind = ContentTemplate::Segment::Kind;
  constexpr std::string_view LEVEL = "<w:ilvl w:val=\"";
  const std::string_view text = content.text;
  if (!text.starts_with("<w:p")) return;
  const std::size_t properties_end = text.find("</w:pPr>");
  const std::size_t at = text.find(LEVEL);
  if (at == std::string_view::npos || properties_end == std::string_view::npos ||
      at > properties_end) {
    return;
  }
  const std::size_t digits = at + LEVEL.size();
  const std::size_t end = text.find('"', digits);
  int level = 0;
  for (std::size_t i = digits; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9' || level > 100) return;
    level = level * 10 + (text[i] - '0');
  }
  if (end == digits) return;
  for (std::size_t k = 0; k < content.segments.size(); ++k) {
    const ContentTemplate::Segment segment = content.segments[k];
    if (segment.kind != Kind::text || digits < segment.begin ||
        end > segment.begin + segment.size) {
      continue;
    }
    const ContentTemplate::Segment pieces[] = {
        {Kind::text, segment.begin, digits - segment.begin},
        {Kind::level, digits, end - digits},
        {Kind::text, end, segment.begin + segment.size - end}};
    content.segments.erase(content.segments.begin() + static_cast<std::ptrdiff_t>(k));
    content.segments.insert(content.segments.begin() + static_cast<std::ptrdiff_t>(k),
                            std::begin(pieces), std::end(pieces));
    content.level = level;
    return;
  }
}

}  // namespace

BlockTemplate BlockTemplateMaker::make(std::size_t index) {
  const BlockSpan& span = found_.spans[index];
  BlockTemplate block;
  block.name = span.name;
  block.kind = span.kind;
  const bool repeat = span.kind == BlockKind::repeat;
  if (!repeat) {
    block.open.text = node_to_string(span.open);
    block.open.marks = find_id_marks(block.open.text);
    block.close.text = node_to_string(span.close);
    block.close.marks = find_id_marks(block.close.text);
    block.open_left = left_by_marker(span.open, span.kind, block.left_paragraph);
    block.close_left = left_by_marker(span.close, span.kind, block.left_paragraph);
  }
  if (span.keeps_paragraph) block.empty_paragraph = empty_paragraph_like(span.close);
  block.keys = span.keys;
  // A repeat's own nodes are its content; a block's content stands between its markers. The close
  // is found before nested blocks go: the last node of a repeat never is one of theirs.
  const pugi::xml_node first = repeat ? span.open : span.open.next_sibling();
  const pugi::xml_node stop = repeat ? span.close.next_sibling() : span.close;
  write_content(block.content, span.inner, first, stop, span.parent);
  if (repeat) mark_level(block.content);
  // A repeat leaves what a block of its own kind leaves.
  BlockKind dropped_as = span.kind;
  if (repeat) {
    dropped_as = block.content.text.starts_with("<w:tr") ? BlockKind::rows : BlockKind::paragraphs;
  }
  block.dropped_left = left_by_dropping(block.content, dropped_as);
  return block;
}

BlockTemplate BlockTemplateMaker::make_whole(pugi::xml_document& document) {
  BlockTemplate block;
  block.kind = BlockKind::repeat;
  const pugi::xml_node root = document.document_element();
  bool after = false;
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    if (node == root) {
      after = true;
      continue;
    }
    node_to_string(node, after ? block.close.text : block.open.text);
  }
  // Removed nodes are parked after the root: the content ends with the root itself.
  if (root) write_content(block.content, found_.outermost, root, {}, document, root);
  return block;
}

void BlockTemplateMaker::write_content(ContentTemplate& content,
                                       const std::vector<std::size_t>& inner, pugi::xml_node first,
                                       pugi::xml_node stop, pugi::xml_node parent,
                                       pugi::xml_node last) {
  content.blocks.reserve(inner.size());
  for (const std::size_t nested : inner) content.blocks.push_back(make(nested));
  // Each nested block goes out of the tree; a raw text node records where it stood. The first
  // node of the content may be one of them: what follows it is then the first.
  for (std::size_t k = 0; k < inner.size(); ++k) {
    const BlockSpan& nested = found_.spans[inner[k]];
    insert_raw_writer(raw_, nested.open, [this, k](std::string& out) {
      cuts_->push_back({out.size(), k});
    });
    if (nested.open == first) first = first.previous_sibling();
    take_out(nested.parent, nested.open, nested.close);
  }
  std::vector<Cut> cuts;
  cuts_ = &cuts;
  // The body's own section properties, where a template holds them before its end, stand once:
  // a copy after the first, like a dropped block, leaves them where they are.
  std::vector<IdMark> sections;
  const bool in_body = std::string_view(parent.name()) == "w:body";
  for (pugi::xml_node node = first; node && node != stop; node = node.next_sibling()) {
    const std::size_t at = content.text.size();
    node_to_string(node, content.text, &raw_);
    content.holds_paragraph = content.holds_paragraph || is_block_level(node, writers_);
    if (in_body && std::string_view(node.name()) == "w:sectPr") {
      sections.push_back({IdMark::Kind::single, at, content.text.size() - at});
    }
    if (node == last) break;
  }
  cuts_ = nullptr;
  // Text and attribute values are written escaped, so "<!--" and "<?" begin nothing else.
  content.holds_verbatim_markup = content.text.find("<!--") != std::string::npos ||
                                  content.text.find("<?") != std::string::npos;
  std::size_t done = 0;
  for (const Cut& cut : cuts) {
    cut_text(content, done, cut.at);
    const bool same_parent = found_.spans[inner[cut.block]].parent == parent;
    content.segments.push_back(
        {ContentTemplate::Segment::Kind::block, cut.at, 0, cut.block, same_parent});
    done = cut.at;
  }
  cut_text(content, done, content.text.size());
  cut_marks(content, sections);
}

// Cuts the text segments of `content` where its id marks and `sections` (the body's own section
// properties, as single marks) stand. A mark that a placeholder overlaps (a bookmark named by a
// placeholder) is left in its text, repeated as it stands.
void BlockTemplateMaker::cut_marks(ContentTemplate& content, const std::vector<IdMark>& sections) {
  using Kind = ContentTemplate::Segment::Kind;
  std::vector<IdMark> marks = find_id_marks(content.text);
  if (!sections.empty()) {
    // Marks inside the section properties go with them.
    std::erase_if(marks, [&](const IdMark& mark) {
      return std::any_of(sections.begin(), sections.end(), [&](const IdMark& section) {
        return mark.begin >= section.begin && mark.begin < section.begin + section.size;
      });
    });
    marks.insert(marks.end(), sections.begin(), sections.end());
    std::sort(marks.begin(), marks.end(),
              [](const IdMark& a, const IdMark& b) { return a.begin < b.begin; });
  }
  if (marks.empty()) return;
  std::vector<ContentTemplate::Segment> segments;
  segments.reserve(content.segments.size() + 2 * marks.size());
  std::size_t m = 0;
  for (const ContentTemplate::Segment& segment : content.segments) {
    const std::size_t end = segment.begin + segment.size;
    if (segment.kind != Kind::text) {
      while (m < marks.size() && marks[m].begin < end) ++m;
      segments.push_back(segment);
      continue;
    }
    std::size_t from = segment.begin;
    for (; m < marks.size() && marks[m].begin < end; ++m) {
      const IdMark& mark = marks[m];
      if (mark.begin < from || mark.begin + mark.size > end) continue;
      if (mark.begin > from) segments.push_back({Kind::text, from, mark.begin - from});
      segments.push_back({Kind::mark, mark.begin, mark.size, 0, false, mark.kind});
      from = mark.begin + mark.size;
    }
    if (end > from) segments.push_back({Kind::text, from, end - from});
  }
  content.segments = std::move(segments);
}

// Adds the stretch [begin, end) of the content's text as text and placeholder segments. A
// placeholder is "${" + name + "}" with no markup inside: the loading joined every split one.
void BlockTemplateMaker::cut_text(ContentTemplate& content, std::size_t begin,
                                  std::size_t end) const {
  using Kind = ContentTemplate::Segment::Kind;
  const std::string_view text = std::string_view(content.text).substr(0, end);
  const std::string_view open = delimiters_.open, close = delimiters_.close;
  std::size_t at = text.find(open, begin);
  while (at != std::string_view::npos) {
    const std::size_t name_at = at + open.size();
    const std::size_t close_at = text.find(close, name_at);
    if (close_at == std::string_view::npos) break;
    const std::string_view name = text.substr(name_at, close_at - name_at);
    if (const std::size_t again = name.find(open); again != std::string_view::npos) {
      at = name_at + again;
      continue;
    }
    if (name.find_first_of("<>") != std::string_view::npos) {
      at = text.find(open, at + 1);
      continue;
    }
    if (at > begin) content.segments.push_back({Kind::text, begin, at - begin});
    const std::size_t after = close_at + close.size();
    content.segments.push_back({Kind::placeholder, at, after - at, content.names.size()});
    content.names.push_back(unescape(name));
    content.places.push_back(place_of_placeholder(text, at));
    begin = after;
    at = text.find(open, begin);
  }
  if (end > begin) content.segments.push_back({Kind::text, begin, end - begin});
}

namespace {

// An item of many members is looked up through an index of them, made at its first lookup.
constexpr std::size_t INDEXED_MEMBERS = 16;

// The items that fill a copy, innermost first.
struct Scope {
  const JsonValue* item;
  const Scope* outer;
  // The item's members by name, the first of a name that repeats; made once needed.
  mutable std::unique_ptr<std::unordered_map<std::string_view, const JsonValue*>> index = {};
};

const JsonValue* find_member(const Scope& scope, std::string_view name) {
  const JsonValue::Object& members = scope.item->members();
  if (members.size() <= INDEXED_MEMBERS) {
    for (const auto& [key, value] : members) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  if (!scope.index) {
    scope.index = std::make_unique<std::unordered_map<std::string_view, const JsonValue*>>();
    scope.index->reserve(members.size());
    for (const auto& [key, value] : members) scope.index->emplace(key, &value);
  }
  const auto found = scope.index->find(name);
  return found == scope.index->end() ? nullptr : found->second;
}

// Returns the value that the innermost item naming `name` gives it, or nullptr.
const JsonValue* look_up(const Scope* scope, std::string_view name) {
  for (; scope != nullptr; scope = scope->outer) {
    if (const JsonValue* value = find_member(*scope, name)) return value;
  }
  return nullptr;
}

enum class BlockUse { drop, keep, fill_once, fill_each, invalid };

BlockUse block_use(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::null:
      return BlockUse::drop;
    case JsonKind::boolean:
      return value.boolean() ? BlockUse::keep : BlockUse::drop;
    case JsonKind::array:
      return value.size() == 0 ? BlockUse::drop : BlockUse::fill_each;
    case JsonKind::object:
      return BlockUse::fill_once;
    case JsonKind::number:
    case JsonKind::string:
      break;
  }
  const std::string text = value_to_text(value);
  if (text == "true" || text == "1") return BlockUse::keep;
  if (text == "0" || (value.kind() == JsonKind::string && (text.empty() || text == "false"))) {
    return BlockUse::drop;
  }
  return BlockUse::invalid;
}

// Returns the value as compact JSON, cut short (at a character boundary) if long.
std::string shown(const JsonValue& value) {
  constexpr std::size_t LIMIT = 60;
  std::string json = to_compact_json(value);
  if (json.size() <= LIMIT) return json;
  std::size_t cut = LIMIT;
  while (cut > 0 && (static_cast<unsigned char>(json[cut]) & 0xC0) == 0x80) --cut;
  return json.substr(0, cut) + "...";
}

// A text value: what replace_texts writes for it. Pictures (objects), nested lists (arrays) and
// switches (booleans) are no text: their placeholders stay for the instructions that place them.
bool writes_as_text(const JsonValue& value) {
  return value.kind() == JsonKind::string || value.kind() == JsonKind::number ||
         value.kind() == JsonKind::null;
}

struct SizeSink {
  static constexpr bool MEASURES = true;
  std::size_t size = 0;
  void append(std::string_view text) { size += text.size(); }
};

// Appends a mark: measured as the most a later copy may write, written as it stands or afresh
// through `fresh`.
template <typename Sink>
void append_mark(Sink& sink, IdMark::Kind kind, std::string_view original, FreshIds* fresh) {
  if constexpr (Sink::MEASURES) {
    sink.size += fresh_mark_size(kind, original.size());
  } else if (fresh != nullptr) {
    fresh->write(sink.out, kind, original);
  } else {
    sink.append(original);
  }
}

struct TextSink {
  static constexpr bool MEASURES = false;
  std::string& out;
  void append(std::string_view text) { out.append(text); }
};

}  // namespace

template <typename Sink>
class BlockRenderer {
 public:
  BlockRenderer(BlockFiller& filler, Sink& sink) : filler_(filler), sink_(sink) {}

  // Writes the block as `value` says; returns whether that left a paragraph or table at the
  // block's place.
  bool block(const BlockTemplate& block, const JsonValue* value, const Scope* scope) {
    if (value == nullptr) {  // nothing names it: it stays as it is, for a later instruction
      marked(block.open);
      content(block.content, scope);
      marked(block.close);
      return block.kind == BlockKind::paragraphs;
    }
    path_.push_back({&block.name, NONE});
    marked(block.open_left);
    bool wrote = block.left_paragraph;
    switch (block_use(*value)) {
      case BlockUse::drop:
        marked(block.dropped_left);
        break;
      case BlockUse::keep:
        wrote = content(block.content, scope) || wrote;
        break;
      case BlockUse::fill_once: {
        const Scope inner{value, scope};
        wrote = content(block.content, &inner) || wrote;
        break;
      }
      case BlockUse::fill_each:
        wrote = copies(block.content, *value, scope) || wrote;
        break;
      case BlockUse::invalid:
        fault(
            "The value is none of true, false, 1, 0, \"true\", \"false\", \"1\", \"0\", \"\", "
            "null, an object or an array of objects: " +
            shown(*value));
    }
    path_.pop_back();
    marked(block.close_left);
    if (!wrote && !block.empty_paragraph.empty()) {
      sink_.append(block.empty_paragraph);
      wrote = true;
    }
    return wrote;
  }

 private:
  bool copies(const ContentTemplate& content, const JsonValue& items, const Scope* scope) {
    bool wrote = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const JsonValue& item = items[i];
      if (!item.is_object())
        fault("Item " + std::to_string(i) + " is not an object: " + shown(item));
      path_.back().item = i;
      const Scope inner{&item, scope};
      wrote = this->content(content, &inner) || wrote;
    }
    return wrote;
  }

  // Returns the ids that writing `key` once more takes: none the first time (the template's own
  // markup goes), fresh ones after.
  FreshIds* ids_for(const void* key) {
    if constexpr (Sink::MEASURES) return nullptr;
    return filler_.written_.insert(key).second ? nullptr : filler_.ids_;
  }

  void marked(const MarkedText& markup) {
    FreshIds* const fresh = ids_for(&markup);
    const std::string_view text = markup.text;
    std::size_t done = 0;
    for (const IdMark& mark : markup.marks) {
      sink_.append(text.substr(done, mark.begin - done));
      append_mark(sink_, mark.kind, text.substr(mark.begin, mark.size), fresh);
      done = mark.begin + mark.size;
    }
    sink_.append(text.substr(done));
  }

  bool content(const ContentTemplate& content, const Scope* scope) {
    using Kind = ContentTemplate::Segment::Kind;
    const std::string_view text = content.text;
    FreshIds* const fresh = ids_for(&content);
    bool wrote = content.holds_paragraph;
    for (const ContentTemplate::Segment& segment : content.segments) {
      switch (segment.kind) {
        case Kind::text:
          sink_.append(text.substr(segment.begin, segment.size));
          break;
        case Kind::mark:
          append_mark(sink_, segment.mark, text.substr(segment.begin, segment.size), fresh);
          break;
        case Kind::placeholder:
          placeholder(content, segment, scope);
          break;
        case Kind::block: {
          const BlockTemplate& inner = content.blocks[segment.index];
          const bool left = block(inner, look_up(scope, inner.name), scope);
          wrote = wrote || (segment.same_parent && left);
          break;
        }
        case Kind::level:  // only the values fill repeats list paragraphs
          break;
      }
    }
    return wrote;
  }

  // Writes a placeholder's value as replace_texts writes it; one that no item gives as text stays.
  // Pictures will be placed here: an object member is where a copy's picture goes.
  void placeholder(const ContentTemplate& content, const ContentTemplate::Segment& segment,
                   const Scope* scope) {
    const JsonValue* value = look_up(scope, content.names[segment.index]);
    if (value != nullptr && filler_.pictures_wanted_ && is_image_value(*value)) {
      picture(content, segment, *value);
      return;
    }
    if (value == nullptr || !writes_as_text(*value)) {
      sink_.append(std::string_view(content.text).substr(segment.begin, segment.size));
      return;
    }
    std::string scratch;
    std::string_view text = value_text(*value, scratch);
    if (text.find('&') != std::string_view::npos) {
      scratch = escape_bare_ampersands(std::string(text));
      text = scratch;
    }
    if constexpr (Sink::MEASURES) {
      filler_.risky_ = filler_.risky_ || content.holds_verbatim_markup || is_risky_insert(text);
      sink_.append(text);
    } else {
      filler_.written_at_.push_back(sink_.out.size());
      sink_.append(text);
      filler_.written_at_.push_back(sink_.out.size());
    }
  }

  // Leaves a placeholder of its own where a picture goes: "${photo#3}" for the fourth picture.
  void picture(const ContentTemplate& content, const ContentTemplate::Segment& segment,
               const JsonValue& value) {
    const std::string_view placeholder =
        std::string_view(content.text).substr(segment.begin, segment.size);
    std::string token(placeholder.substr(0, placeholder.size() - 1));
    token += '#';
    if constexpr (Sink::MEASURES) {
      token.append(std::to_string(filler_.pictures_measured_++)).append("}");
    } else {
      token.append(std::to_string(filler_.pictures_.size())).append("}");
      filler_.pictures_.push_back({token, std::string(placeholder), &value});
    }
    sink_.append(token);
  }

  // The block (and item) being filled, outermost first: offers[1].features.
  std::string path() const {
    std::string text;
    for (const Step& step : path_) {
      if (!text.empty()) text += '.';
      text += *step.name;
      if (step.item == NONE) continue;
      text += '[';
      text += std::to_string(step.item);
      text += ']';
    }
    return text;
  }

  [[noreturn]] void fault(const std::string& text) {
    path_.back().item = NONE;
    stop_on_block_fault(filler_.part_, path(), text);
  }

  struct Step {
    const std::string* name;
    std::size_t item;
  };

  BlockFiller& filler_;
  Sink& sink_;
  std::vector<Step> path_;
};

std::size_t BlockFiller::measure(const BlockTemplate& block, const JsonValue& value) {
  SizeSink sink;
  leaves_paragraph_ = BlockRenderer<SizeSink>(*this, sink).block(block, &value, nullptr);
  return sink.size;
}

void BlockFiller::write(std::string& out, const BlockTemplate& block, const JsonValue& value) {
  TextSink sink{out};
  BlockRenderer<TextSink>(*this, sink).block(block, &value, nullptr);
}

}  // namespace morvane
