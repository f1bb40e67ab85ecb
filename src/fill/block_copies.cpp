#include "fill/block_copies.hpp"

#include <memory>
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

// The paragraph left where a marker paragraph ended a section, or nothing.
std::string section_kept_by(pugi::xml_node marker) {
  const pugi::xml_node properties = marker.child("w:pPr");
  if (!is_block_level(marker) || !properties.child("w:sectPr")) return {};
  return "<w:p>" + node_to_string(properties) + "</w:p>";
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
    block.open = node_to_string(span.open);
    block.close = node_to_string(span.close);
  }
  if (span.keeps_paragraph) block.empty_paragraph = empty_paragraph_like(span.close);
  if (span.kind == BlockKind::paragraphs) {
    block.open_section = section_kept_by(span.open);
    block.close_section = section_kept_by(span.close);
  }
  block.keys = span.keys;
  // A repeat's own nodes are its content; a block's content stands between its markers. The close
  // is found before nested blocks go: the last node of a repeat never is one of theirs.
  const pugi::xml_node first = repeat ? span.open : span.open.next_sibling();
  const pugi::xml_node stop = repeat ? span.close.next_sibling() : span.close;
  write_content(block.content, span.inner, first, stop, span.parent);
  if (repeat) mark_level(block.content);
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
    node_to_string(node, after ? block.close : block.open);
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
  for (pugi::xml_node node = first; node && node != stop; node = node.next_sibling()) {
    node_to_string(node, content.text, &raw_);
    content.holds_paragraph = content.holds_paragraph || is_block_level(node, writers_);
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
      sink_.append(block.open);
      content(block.content, scope);
      sink_.append(block.close);
      return block.kind == BlockKind::paragraphs;
    }
    path_.push_back({&block.name, NONE});
    sink_.append(block.open_section);
    bool wrote = !block.open_section.empty() || !block.close_section.empty();
    switch (block_use(*value)) {
      case BlockUse::drop:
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
    sink_.append(block.close_section);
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

  bool content(const ContentTemplate& content, const Scope* scope) {
    using Kind = ContentTemplate::Segment::Kind;
    const std::string_view text = content.text;
    bool wrote = content.holds_paragraph;
    for (const ContentTemplate::Segment& segment : content.segments) {
      switch (segment.kind) {
        case Kind::text:
          sink_.append(text.substr(segment.begin, segment.size));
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
