#include "fill/shape.hpp"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "fill/block_copies.hpp"
#include "fill/block_markers.hpp"
#include "fill/repeats.hpp"
#include "json/json.hpp"
#include "xml/copies.hpp"
#include "xml/parse.hpp"

namespace morvane {
namespace {

// What a member of the values takes.
struct Shape {
  enum class Kind { text, flag, picture, text_list, object, items } kind = Kind::object;
  // Members of an object, or of the one item of `items`, in the order they were first used.
  std::vector<std::pair<std::string, std::unique_ptr<Shape>>> members;

  Shape* member(std::string_view name) {
    for (auto& [key, shape] : members) {
      if (key == name) return shape.get();
    }
    return nullptr;
  }

  Shape* add(std::string_view name, Kind kind) {
    members.emplace_back(std::string(name), std::make_unique<Shape>());
    members.back().second->kind = kind;
    return members.back().second.get();
  }

  bool holds_members() const { return kind == Kind::object || kind == Kind::items; }
};

void write(const Shape& shape, std::string& out) {
  switch (shape.kind) {
    case Shape::Kind::text:
      out += "\"\"";
      return;
    case Shape::Kind::flag:
      out += "false";
      return;
    case Shape::Kind::picture:
      out += "{\"path\":\"\"}";
      return;
    case Shape::Kind::text_list:
      out += "[\"\"]";
      return;
    case Shape::Kind::object:
    case Shape::Kind::items:
      break;
  }
  if (shape.kind == Shape::Kind::items) out += '[';
  out += '{';
  for (std::size_t i = 0; i < shape.members.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, shape.members[i].first);
    out += ':';
    write(*shape.members[i].second, out);
  }
  out += '}';
  if (shape.kind == Shape::Kind::items) out += ']';
}

// Returns whether a content holds a placeholder or a block, at any depth.
bool holds_anything(const ContentTemplate& content) {
  for (const ContentTemplate::Segment& segment : content.segments) {
    if (segment.kind == ContentTemplate::Segment::Kind::placeholder) return true;
    if (segment.kind != ContentTemplate::Segment::Kind::block) continue;
    const BlockTemplate& block = content.blocks[segment.index];
    if (block.kind != BlockKind::repeat || holds_anything(block.content)) return true;
  }
  return false;
}

bool is_list_paragraph(const ContentTemplate& content) {
  const std::string_view text = content.text;
  if (!text.starts_with("<w:p")) return false;
  const std::size_t properties_end = text.find("</w:pPr>");
  return properties_end != std::string_view::npos &&
         text.substr(0, properties_end).find("<w:numPr") != std::string_view::npos;
}

// Builds the shape from the templates of the parts, keeping the items the walk is inside.
class ShapeBuilder {
 public:
  ShapeBuilder() { levels_.push_back({&root_, {}}); }

  void part(const BlockTemplate& whole) { content(whole.content, false); }

  std::string json() const {
    std::string out;
    write(root_, out);
    return out;
  }

 private:
  struct Level {
    Shape* shape;  // an object, or the item of an array
    std::string alias;
  };

  // Returns the shape that holds `name` (set to the path from it), found in the item that its
  // start names or knows it, innermost first, else the innermost item.
  Shape* holder_of(std::string_view& name) {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      const std::string& alias = level->alias;
      if (!alias.empty() && name.size() > alias.size() && name.starts_with(alias) &&
          name[alias.size()] == '.') {
        name.remove_prefix(alias.size() + 1);
        return level->shape;
      }
    }
    const std::string_view start = name.substr(0, name.find('.'));
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      if (level->shape->member(start) != nullptr) return level->shape;
    }
    return levels_.back().shape;
  }

  // Returns the shape of `name`, made with `kind` where the values do not have it yet.
  Shape* place(std::string_view name, Shape::Kind kind) {
    Shape* holder = holder_of(name);
    for (std::size_t dot; (dot = name.find('.')) != std::string_view::npos;) {
      const std::string_view start = name.substr(0, dot);
      Shape* next = holder->member(start);
      if (next == nullptr) next = holder->add(start, Shape::Kind::object);
      if (!next->holds_members()) next->kind = Shape::Kind::object;
      holder = next;
      name.remove_prefix(dot + 1);
    }
    if (Shape* known = holder->member(name)) {
      // What repeats or fills is more than text: a later use as such wins.
      if (known->kind == Shape::Kind::text && kind != Shape::Kind::text) known->kind = kind;
      return known;
    }
    return holder->add(name, kind);
  }

  void content(const ContentTemplate& content, bool list) {
    using Kind = ContentTemplate::Segment::Kind;
    for (const ContentTemplate::Segment& segment : content.segments) {
      if (segment.kind == Kind::placeholder) {
        placeholder(content.names[segment.index], content.places[segment.index], list);
      } else if (segment.kind == Kind::block) {
        block(content.blocks[segment.index]);
      }
    }
  }

  void placeholder(std::string_view name, PlaceholderPlace where, bool list) {
    Shape::Kind kind = Shape::Kind::text;
    if (where == PlaceholderPlace::checkbox_marker) kind = Shape::Kind::flag;
    if (where == PlaceholderPlace::picture_description) kind = Shape::Kind::picture;
    // Inside a block the items are what repeats, and a list paragraph there mostly shows one.
    if (list && levels_.size() == 1 && where == PlaceholderPlace::run_text &&
        name.find('.') == std::string_view::npos) {
      kind = Shape::Kind::text_list;
    }
    place(name, kind);
  }

  void block(const BlockTemplate& block) {
    if (block.kind == BlockKind::repeat) return repeat(block);
    if (!holds_anything(block.content)) {
      place(block.name, Shape::Kind::flag);
      return;
    }
    Shape* shape = place(block.name, Shape::Kind::items);
    if (!shape->holds_members()) shape->kind = Shape::Kind::items;
    inside(shape, block.name, block.content, false);
  }

  // Table rows of dotted names are items of the name's start; other repeats are shown as what
  // they hold.
  void repeat(const BlockTemplate& repeat) {
    const bool rows = repeat.content.text.starts_with("<w:tr");
    const std::string& first = repeat.keys.empty() ? std::string() : repeat.keys.front();
    const bool dotted_start = repeat.keys.size() > 1 && repeat.keys[1].size() > first.size() &&
                              repeat.keys[1].starts_with(first + ".");
    if (!rows || !dotted_start) {
      content(repeat.content, is_list_paragraph(repeat.content));
      return;
    }
    Shape* shape = place(first, Shape::Kind::items);
    if (shape->kind != Shape::Kind::items) shape->kind = Shape::Kind::items;
    inside(shape, first, repeat.content, false);
  }

  void inside(Shape* shape, const std::string& alias, const ContentTemplate& body, bool list) {
    levels_.push_back({shape, alias});
    content(body, list);
    levels_.pop_back();
  }

  Shape root_;
  std::vector<Level> levels_;
};

// The kinds of parts in the order a reader meets them.
constexpr std::string_view READING_ORDER[] = {"document",  "headers",  "footers",
                                              "footnotes", "endnotes", "comments"};

}  // namespace

std::string template_shape(const DocxPackage& package) {
  ShapeBuilder builder;
  const BlockDelimiters delimiters{package.open_delimiter, package.close_delimiter};
  for (const std::string_view kind : READING_ORDER) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      const auto content = get_content(package, name);
      if (!content || content->find(delimiters.open) == std::string_view::npos) continue;
      pugi::xml_document document;
      parse_document(document, as_utf8_text(*content));
      FoundBlocks found = find_all_blocks(document, delimiters, name);
      add_repeats(document, found, delimiters);
      RawTexts raw;
      BlockTemplateMaker maker(found, delimiters, raw);
      builder.part(maker.make_whole(document));
    }
  }
  return builder.json();
}

}  // namespace morvane
