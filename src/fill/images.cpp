#include "fill/images.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/copies.hpp"
#include "xml/parse.hpp"
#include "xml/placeholders.hpp"
#include "xml/scan.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";

constexpr const char* WORDPROCESSING_DRAWING_NAMESPACE =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr const char* RELATIONSHIPS_NAMESPACE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// An inline picture as a word processor writes one. The sizes, ids, names and relationship are
// set on each copy; only the graphic's own prefixes are declared here, the others on the part's
// root element.
constexpr std::string_view INLINE_DRAWING =
    "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
    "<wp:extent cx=\"1\" cy=\"1\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>"
    "<wp:docPr id=\"1\" name=\"Picture\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" noChangeAspect=\"1\"/>"
    "</wp:cNvGraphicFramePr><a:graphic "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
    "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr>"
    "<pic:cNvPr id=\"0\" name=\"\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip "
    "r:embed=\"\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
    "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"1\" cy=\"1\"/></a:xfrm><a:prstGeom prst=\"rect\">"
    "<a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline>"
    "</w:drawing>";

// The root elements of the parts of the six kinds, where namespaces are declared.
constexpr std::string_view PART_ROOTS[] = {"w:document",  "w:hdr",      "w:ftr",
                                           "w:footnotes", "w:endnotes", "w:comments"};

[[noreturn]] void stop_placing(std::string_view placeholder, std::string_view source,
                               std::string_view reason) {
  if (error_enabled()) {
    log_error(LOG_TARGET,
              "Placing image " + std::string(placeholder) + " from " + std::string(source));
    log_error(LOG_TARGET, reason);
  }
  stop_after_error_lines();
}

bool is_name(pugi::xml_node node, std::string_view name) { return node.name() == name; }

std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Returns a value as the error lines show it: compact JSON, cut after 60 bytes.
std::string shown_value(const JsonValue& value) {
  std::string shown = to_compact_json(value);
  if (shown.size() > 60) {
    std::size_t cut = 60;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return shown;
}

std::optional<std::int64_t> read_length(const JsonValue& value, std::string_view what,
                                        std::string_view placeholder, std::string_view source) {
  if (value.is_null()) return std::nullopt;
  const std::string text = value_to_text(value);
  const LengthResult length = parse_length(text);
  if (!length.ok()) {
    stop_placing(placeholder, source, std::string(what) + " \"" + text + "\" " + length.error);
  }
  return length.emu;
}

std::string emu_text(std::int64_t emu) { return std::to_string(emu); }

void set_size(pugi::xml_node element, Extent size) {
  set_attribute(element, "cx", emu_text(size.cx));
  set_attribute(element, "cy", emu_text(size.cy));
}

std::optional<std::int64_t> positive_attribute(pugi::xml_node element, const char* name) {
  const pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) return std::nullopt;
  const long long value = attribute.as_llong(0);
  return value > 0 ? std::optional<std::int64_t>(value) : std::nullopt;
}

// Returns the text of a run text element: its text and CDATA children joined.
std::string text_of(pugi::xml_node text) {
  std::string joined;
  for (const pugi::xml_node child : text.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      joined += child.value();
    }
  }
  return joined;
}

std::size_t occurrences(std::string_view text, std::string_view placeholder) {
  std::size_t count = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, at + placeholder.size())) {
    ++count;
  }
  return count;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Puts a run text element holding `text` before `before`, with the attributes of `model`; white
// space at either end is kept by xml:space="preserve".
pugi::xml_node insert_text_piece(pugi::xml_node before, pugi::xml_node model,
                                 std::string_view text) {
  pugi::xml_node piece = before.parent().insert_child_before(model.name(), before);
  for (const pugi::xml_attribute attribute : model.attributes()) {
    piece.append_attribute(attribute.name()) = attribute.value();
  }
  piece.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
  if (is_space(text.front()) || is_space(text.back())) {
    set_attribute(piece, "xml:space", "preserve");
  }
  return piece;
}

// Returns the alternative text attribute of `element` that is exactly `placeholder`, if any.
pugi::xml_attribute matching_alternative_text(pugi::xml_node element,
                                              std::string_view placeholder) {
  for (const char* name : {"descr", "title"}) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (attribute && attribute.value() == placeholder) return attribute;
  }
  return {};
}

pugi::xml_node descendant(pugi::xml_node node, std::string_view name) {
  return node.find_node([name](pugi::xml_node candidate) { return is_name(candidate, name); });
}

// Returns whether `properties` (a wp:docPr) belongs to a picture whose alternative text is the
// placeholder: its own, or that of the picture's non-visual properties.
bool is_placeholder_picture(pugi::xml_node properties, std::string_view placeholder) {
  if (matching_alternative_text(properties, placeholder)) return true;
  const pugi::xml_node picture = descendant(properties.parent(), "pic:cNvPr");
  return picture && matching_alternative_text(picture, placeholder);
}

// Takes the alternative text `placeholder` out of `element`, or puts in the new description.
void replace_alternative_text(pugi::xml_node element, std::string_view placeholder,
                              const std::optional<std::string>& description) {
  for (const char* name : {"descr", "title"}) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (attribute && attribute.value() == placeholder) element.remove_attribute(attribute);
  }
  if (description) set_attribute(element, "descr", *description);
}

// Returns whether the subtree of `node` names a relationship (r:embed, r:link, r:id).
bool names_relationship(pugi::xml_node node) {
  return node.find_node([](pugi::xml_node candidate) {
    for (const pugi::xml_attribute attribute : candidate.attributes()) {
      if (std::strncmp(attribute.name(), "r:", 2) == 0) return true;
    }
    return false;
  }) || node.find_attribute([](pugi::xml_attribute attribute) {
    return std::strncmp(attribute.name(), "r:", 2) == 0;
  });
}

// Points the blip at the new image. Extensions that name images of their own (an SVG version, an
// artistic effect's layer) would show the old picture, so they go.
void replace_blip(pugi::xml_node blip, std::string_view relationship) {
  set_attribute(blip, "r:embed", relationship);
  blip.remove_attribute("r:link");
  pugi::xml_node extensions = blip.child("a:extLst");
  if (!extensions) return;
  std::vector<pugi::xml_node> stale;
  for (const pugi::xml_node extension : extensions.children("a:ext")) {
    if (names_relationship(extension)) stale.push_back(extension);
  }
  for (const pugi::xml_node extension : stale) extensions.remove_child(extension);
  if (!extensions.first_child()) blip.remove_child(extensions);
}

// Returns the part of the image that the frame's crop keeps, as a share of each side.
std::pair<double, double> kept_by_crop(pugi::xml_node frame) {
  const pugi::xml_node crop = descendant(frame, "a:srcRect");
  if (!crop) return {1, 1};
  const auto share = [&](const char* a, const char* b) {
    const double kept =
        1 - (crop.attribute(a).as_double(0) + crop.attribute(b).as_double(0)) / 100000;
    return kept > 0.001 ? kept : 1;
  };
  return {share("l", "r"), share("t", "b")};
}

// Returns the run texts (w:t) and drawing properties (wp:docPr) under `root`, in document order.
// Nodes that a tree edit took out are parked under an element whose name holds a space, which no
// parsed element can have: they are passed over.
std::vector<pugi::xml_node> texts_and_pictures(pugi::xml_node root) {
  std::vector<pugi::xml_node> found;
  pugi::xml_node node = root.first_child();
  while (node) {
    const bool element = node.type() == pugi::node_element;
    if (element && (is_name(node, "w:t") || is_name(node, "wp:docPr"))) found.push_back(node);
    if (element && node.first_child() && std::strchr(node.name(), ' ') == nullptr) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) break;
    node = node.next_sibling();
  }
  return found;
}

}  // namespace

bool is_image_value(const JsonValue& value) {
  return value.is_object() && (!value["path"].is_null() || !value["data"].is_null());
}

bool holds_image_value(const JsonValue& value) {
  if (is_image_value(value)) return true;
  for (const JsonValue& item : value.items()) {
    if (holds_image_value(item)) return true;
  }
  return false;
}

// ---- Reading values -----------------------------------------------------------------------------

ImagePlacer::ImagePlacer(DocxPackage& package, DataSource source)
    : source_(std::move(source)),
      open_(package.open_delimiter),
      close_(package.close_delimiter),
      max_size_(package.max_part_size),
      media_(package),
      areas_(read_section_areas(package)) {}

ImageRequest ImagePlacer::read(const JsonValue& value, std::string_view placeholder,
                               const DataSource* from) {
  const bool is_path = value.kind() == JsonKind::string;
  if (!is_path && !is_image_value(value)) {
    stop_placing(placeholder, shown_value(value),
                 "a picture is a path, or an object with \"path\" or \"data\"");
  }
  const JsonValue& path = is_path ? value : value["path"];
  const JsonValue& data = is_path ? json_null() : value["data"];
  const DataSource& source = from ? *from : source_;
  ImageRequest request;
  request.source = path.is_null() ? "base64 data" : path_from(source, value_to_text(path));
  if (!path.is_null() && !data.is_null()) {
    stop_placing(placeholder, request.source, "an image has either \"path\" or \"data\"");
  }
  // A file read for a confined source is checked again: a trusted source may have read it first.
  std::string key = (path.is_null()    ? "data:"
                     : source.confined ? "confined:"
                                       : "file:") +
                    (path.is_null() ? value_to_text(data) : request.source);
  auto found = images_.find(key);
  if (found == images_.end()) {
    LoadedImage image;
    if (!path.is_null()) {
      const std::string root = source.folder.empty() ? "." : source.folder;
      FileReadResult file = source.confined
                                ? read_picture_file(value_to_text(path), max_size_, &root)
                                : read_picture_file(request.source, max_size_);
      if (!file.ok()) stop_placing(placeholder, request.source, file.error);
      image.bytes = std::move(file.bytes);
      image.name = base_name(request.source);
    } else {
      Base64Result decoded = decode_base64(key.substr(5));
      if (!decoded.ok()) {
        stop_placing(placeholder, request.source,
                     "invalid base64 at character " + std::to_string(*decoded.bad_at + 1));
      }
      if (decoded.bytes.size() > max_size_) {
        stop_placing(placeholder, request.source,
                     "the image takes " + std::to_string(decoded.bytes.size()) +
                         " bytes, past the limit of " + std::to_string(max_size_) +
                         " bytes (--max-part-size)");
      }
      image.bytes = std::move(decoded.bytes);
    }
    const ImageHeaderResult header = read_image_header(image.bytes);
    if (!header.ok()) stop_placing(placeholder, request.source, header.error);
    image.header = header.header;
    if (image.name.empty() || has_forbidden_character(image.name)) {
      image.name = "image." + std::string(image_extension(image.header.format));
    }
    found = images_.emplace(std::move(key), std::move(image)).first;
  }
  request.image = &found->second;
  if (!is_path) {
    request.width = read_length(value["width"], "width", placeholder, request.source);
    request.height = read_length(value["height"], "height", placeholder, request.source);
    if (!value["description"].is_null()) {
      request.description = value_to_text(value["description"]);
      if (has_forbidden_character(*request.description)) {
        stop_placing(placeholder, request.source,
                     "the description holds a character that XML does not allow");
      }
    }
  }
  return request;
}

// ---- Placing in a tree --------------------------------------------------------------------------

struct ImageTree::Picture {
  const ImageRequest& request;
  std::string_view placeholder;
  std::string relationship;
  pugi::xml_node drawing;          // the inline picture to copy, once needed
  std::uint64_t drawing_size = 0;  // the bytes it writes, measured once
};

ImageTree::ImageTree(ImagePlacer& placer, std::string part, std::string_view text)
    : placer_(placer), part_(std::move(part)), text_(text) {}

Extent ImageTree::text_area(pugi::xml_node at) {
  if (part_ != MAIN_DOCUMENT_PART) return placer_.areas().for_part(part_);
  pugi::xml_node top = at;
  while (top.parent() && !is_name(top.parent(), "w:body")) top = top.parent();
  if (!top.parent()) return placer_.areas().last;
  if (!body_read_) read_body_areas(top.parent());
  if (const auto found = areas_.find(top.internal_object()); found != areas_.end()) {
    return found->second;
  }
  // A node put into the body since it was read: its section as the body now stands.
  const Extent area = text_area_at(top).value_or(placer_.areas().last);
  areas_.emplace(top.internal_object(), area);
  return area;
}

// A child of the body belongs to the section whose properties come first at or after it: the
// body's own w:sectPr, or those of a paragraph. Read from the end, each child's section is known
// when it is met.
void ImageTree::read_body_areas(pugi::xml_node body) {
  body_read_ = true;
  Extent area = section_text_area(pugi::xml_node());
  for (pugi::xml_node child = body.last_child(); child; child = child.previous_sibling()) {
    if (is_name(child, "w:sectPr")) {
      area = section_text_area(child);
    } else if (is_name(child, "w:p")) {
      if (const pugi::xml_node section = child.child("w:pPr").child("w:sectPr")) {
        area = section_text_area(section);
      }
    }
    areas_.emplace(child.internal_object(), area);
  }
}

// Copies of one inline picture differ only in size and ids, set on each copy: its markup is parsed
// once per relationship and image.
pugi::xml_node ImageTree::drawing(const std::string& relationship, const LoadedImage& image) {
  pugi::xml_document& parsed = drawings_[{relationship, &image}];
  if (!parsed.first_child()) {
    parse_document(parsed, INLINE_DRAWING);
    set_attribute(descendant(parsed, "a:blip"), "r:embed", relationship);
    set_attribute(descendant(parsed, "pic:cNvPr"), "name", image.name);
  }
  return parsed.first_child();
}

std::string ImageTree::relationship(LoadedImage& image) {
  if (image.media.empty()) {
    image.media = placer_.media().store_image(std::move(image.bytes), image.header.format);
    image.bytes = std::string();
  }
  return placer_.media().image_relationship(part_, image.media);
}

// The drawing's prefixes are declared on the part's root element, where a word processor puts
// them. A tree without such a root (a fragment held alone) gets them on each drawing instead.
void ImageTree::ensure_namespaces(pugi::xml_node at) {
  if (namespaces_checked_) return;
  pugi::xml_node root = root_element(at);
  bool part_root = false;
  for (const std::string_view name : PART_ROOTS) part_root = part_root || is_name(root, name);
  if (!part_root) return;
  namespaces_checked_ = true;
  for (const auto& [name, uri] : {std::pair{"xmlns:wp", WORDPROCESSING_DRAWING_NAMESPACE},
                                  std::pair{"xmlns:r", RELATIONSHIPS_NAMESPACE}}) {
    if (!root.attribute(name)) root.append_attribute(name) = uri;
  }
}

void ImageTree::place_in_text(pugi::xml_node text, pugi::xml_node at, const Picture& placement,
                              std::size_t count, std::vector<pugi::xml_node>& replaced_by) {
  const std::string joined = text_of(text);
  const std::string_view view(joined);
  pugi::xml_node run = text.parent();
  const Extent natural = natural_size(placement.request.image->header);
  const auto size =
      picture_size(natural, placement.request.width, placement.request.height, text_area(at));
  if (!size) {
    stop_placing(placement.placeholder, placement.request.source,
                 "the size that follows from the image's aspect ratio is larger than a page can "
                 "hold (22in)");
  }
  // Each picture writes its drawing, the description and ids of a few digits in place of the
  // placeholder.
  const std::uint64_t per_picture =
      placement.drawing_size +
      (placement.request.description ? placement.request.description->size() : 0) + 64;
  if (bound_ != nullptr) bound_->check(base_ + added_ + count * per_picture);
  added_ += count * per_picture;
  std::size_t from = 0;
  for (std::size_t done = 0; done < count; ++done) {
    const std::size_t at = view.find(placement.placeholder, from);
    if (at > from)
      replaced_by.push_back(insert_text_piece(text, text, view.substr(from, at - from)));
    pugi::xml_node drawing = run.insert_copy_before(placement.drawing, text);
    const std::uint64_t id = placer_.media().next_drawing_id({part_, text_});
    set_size(drawing.first_element_by_path("wp:inline/wp:extent"), *size);
    set_size(drawing.first_element_by_path(
                 "wp:inline/a:graphic/a:graphicData/pic:pic/pic:spPr/a:xfrm/a:ext"),
             *size);
    const pugi::xml_node properties = drawing.first_element_by_path("wp:inline/wp:docPr");
    set_attribute(properties, "id", std::to_string(id));
    set_attribute(properties, "name", "Picture " + std::to_string(id));
    if (placement.request.description) {
      set_attribute(properties, "descr", *placement.request.description);
    }
    replaced_by.push_back(properties);
    if (!namespaces_checked_) {
      set_attribute(drawing, "xmlns:wp", WORDPROCESSING_DRAWING_NAMESPACE);
      set_attribute(drawing, "xmlns:r", RELATIONSHIPS_NAMESPACE);
    }
    from = at + placement.placeholder.size();
  }
  if (from < view.size()) replaced_by.push_back(insert_text_piece(text, text, view.substr(from)));
  remove_child(run, text);
}

bool ImageTree::fill_frame(pugi::xml_node properties, const Picture& placement) {
  pugi::xml_node frame = properties.parent();
  const pugi::xml_node blip = descendant(frame, "a:blip");
  if (!blip) return false;  // a shape or a chart, not a picture
  const ImageRequest& request = placement.request;
  const Extent natural = natural_size(request.image->header);
  const auto [kept_x, kept_y] = kept_by_crop(frame);
  const Extent shown = {std::max<std::int64_t>(1, std::llround(natural.cx * kept_x)),
                        std::max<std::int64_t>(1, std::llround(natural.cy * kept_y))};
  pugi::xml_node extent = frame.child("wp:extent");
  const Extent box = {positive_attribute(extent, "cx").value_or(shown.cx),
                      positive_attribute(extent, "cy").value_or(shown.cy)};
  const auto size = picture_size(shown, request.width, request.height, box, true);
  if (!size) {
    stop_placing(placement.placeholder, request.source,
                 "the size that follows from the image's aspect ratio is larger than a page can "
                 "hold (22in)");
  }
  // The relationships the blip names (its image, a linked file, the images of its extensions) may
  // be left unused by the new image.
  const auto note_relationships = [&](pugi::xml_node node) {
    for (const pugi::xml_attribute attribute : node.attributes()) {
      if (std::strncmp(attribute.name(), "r:", 2) == 0 &&
          attribute.value() != placement.relationship) {
        placer_.media().note_replaced(part_, attribute.value());
      }
    }
    return false;
  };
  note_relationships(blip);
  blip.find_node(note_relationships);
  replace_blip(blip, placement.relationship);
  if (!extent) extent = frame.prepend_child("wp:extent");
  set_size(extent, *size);
  if (pugi::xml_node transform = descendant(frame, "pic:spPr").child("a:xfrm")) {
    pugi::xml_node ext = transform.child("a:ext");
    if (!ext) ext = transform.append_child("a:ext");
    set_size(ext, *size);
  }
  set_attribute(properties, "id", std::to_string(placer_.media().next_drawing_id({part_, text_})));
  replace_alternative_text(properties, placement.placeholder, request.description);
  if (const pugi::xml_node picture = descendant(frame, "pic:cNvPr")) {
    replace_alternative_text(picture, placement.placeholder, request.description);
  }
  return true;
}

// Where the placeholders of place_each may stand. `nodes` holds the run texts and drawing
// properties of the tree in document order, each as the list of nodes that stand in its place now:
// a run text that pictures cut stands for its pieces and the pictures between them. `of` holds,
// for each placement, the places that may hold its placeholder, ascending.
struct ImageTree::Places {
  std::vector<std::vector<pugi::xml_node>> nodes;
  std::vector<std::vector<std::size_t>> of;
  // Placements by placeholder, for those that the index finds (see is_placeholder_token).
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_placeholder;
  bool plainly = false;

  void add(std::size_t placement, std::size_t place) {
    std::vector<std::size_t>& places = of[placement];
    if (places.empty() || places.back() != place) places.push_back(place);
  }

  // Notes that a picture placed for placement `placed` at `place` has the alternative text `text`:
  // the later placements of that placeholder look there too, as a new walk would.
  void note_alternative_text(std::size_t placed, std::size_t place, std::string_view text) {
    if (plainly) return;
    const auto found = by_placeholder.find(text);
    if (found == by_placeholder.end()) return;
    for (const std::size_t later : found->second) {
      if (later <= placed) continue;
      std::vector<std::size_t>& places = of[later];
      const auto at = std::lower_bound(places.begin(), places.end(), place);
      if (at == places.end() || *at != place) places.insert(at, place);
    }
  }
};

std::size_t ImageTree::place(pugi::xml_node root, pugi::xml_node anchor,
                             std::string_view placeholder, const ImageRequest& request,
                             std::optional<std::uint64_t> limit) {
  return place_each(root, anchor, {{placeholder, &request, limit}}).front();
}

std::vector<std::size_t> ImageTree::place_each(pugi::xml_node root, pugi::xml_node anchor,
                                               const std::vector<Placement>& placements,
                                               bool plainly) {
  const std::vector<pugi::xml_node> found = texts_and_pictures(root);
  Places places;
  places.plainly = plainly;
  places.nodes.reserve(found.size());
  for (const pugi::xml_node node : found) places.nodes.push_back({node});
  places.of.resize(placements.size());
  std::vector<std::size_t> everywhere;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const std::string_view placeholder = placements[i].placeholder;
    if (!plainly &&
        is_placeholder_token(placeholder, placer_.open_delimiter(), placer_.close_delimiter())) {
      places.by_placeholder[placeholder].push_back(i);
    } else {
      everywhere.push_back(i);
    }
  }
  const auto note = [&](std::size_t place, std::string_view text) {
    const auto wanted = places.by_placeholder.find(text);
    if (wanted == places.by_placeholder.end()) return;
    for (const std::size_t i : wanted->second) places.add(i, place);
  };
  for (std::size_t place = 0; place < found.size() && !places.by_placeholder.empty(); ++place) {
    const pugi::xml_node node = found[place];
    if (is_name(node, "w:t")) {
      for_each_placeholder_token(text_of(node), placer_.open_delimiter(), placer_.close_delimiter(),
                                 [&](std::string_view token) { note(place, token); });
      continue;
    }
    for (const pugi::xml_node element : {node, descendant(node.parent(), "pic:cNvPr")}) {
      for (const char* name : {"descr", "title"}) {
        if (const pugi::xml_attribute attribute = element.attribute(name)) {
          note(place, attribute.value());
        }
      }
    }
  }
  for (const std::size_t i : everywhere) {
    places.of[i].resize(found.size());
    for (std::size_t place = 0; place < found.size(); ++place) places.of[i][place] = place;
  }
  std::vector<std::size_t> placed;
  placed.reserve(placements.size());
  for (std::size_t i = 0; i < placements.size(); ++i) {
    placed.push_back(place_at(places, i, root, anchor, placements[i]));
  }
  return placed;
}

std::size_t ImageTree::place_at(Places& places, std::size_t index, pugi::xml_node root,
                                pugi::xml_node anchor, const Placement& placement) {
  const ImageRequest& request = *placement.request;
  const std::string_view placeholder = placement.placeholder;
  std::uint64_t left = placement.limit.value_or(UINT64_MAX);
  Picture picture{request, placeholder, {}, {}, 0};
  std::size_t placed = 0;
  for (const std::size_t place : places.of[index]) {
    std::vector<pugi::xml_node>& here = places.nodes[place];
    for (std::size_t k = 0; k < here.size() && left > 0; ++k) {
      const pugi::xml_node node = here[k];
      const bool text = is_name(node, "w:t");
      std::size_t count = 0;
      if (text) {
        if (!is_name(node.parent(), "w:r")) continue;
        count = std::min<std::uint64_t>(occurrences(text_of(node), placeholder), left);
      } else {
        count = is_placeholder_picture(node, placeholder) ? 1 : 0;
      }
      if (count == 0) continue;
      if (picture.relationship.empty()) {
        picture.relationship = relationship(*request.image);
        ensure_namespaces(anchor ? anchor : root);
      }
      if (text) {
        if (!picture.drawing) {
          picture.drawing = drawing(picture.relationship, *request.image);
          picture.drawing_size = node_to_string(picture.drawing).size();
        }
        std::vector<pugi::xml_node> pieces;
        place_in_text(node, anchor ? anchor : node, picture, count, pieces);
        here.erase(here.begin() + static_cast<std::ptrdiff_t>(k));
        here.insert(here.begin() + static_cast<std::ptrdiff_t>(k), pieces.begin(), pieces.end());
        k += pieces.size();
        --k;  // the loop steps past the last of them
      } else if (!fill_frame(node, picture)) {
        continue;
      }
      if (request.description) places.note_alternative_text(index, place, *request.description);
      placed += count;
      left -= count;
    }
    if (left == 0) break;
  }
  return placed;
}

// ---- The instruction ----------------------------------------------------------------------------

std::string place_image_in_text(std::string_view text, ImagePlacer& placer, std::string_view part,
                                std::string_view placeholder, const JsonValue& value) {
  const ImageRequest request = placer.read(value, placeholder);
  pugi::xml_document document;
  parse_document(document, text);
  ImageTree tree(placer, std::string(part), text);
  if (tree.place(document, {}, placeholder, request) == 0) return std::string(text);
  return write_document(document, RawTexts(), text.size());
}

namespace {

// Returns whether the part's text may hold one of the placeholders, reading it once. A placeholder
// with characters that markup escapes may be written escaped, so it is always looked for in the
// tree.
bool may_hold_any(std::string_view text, const std::vector<std::string>& placeholders,
                  const ImagePlacer& placer) {
  std::optional<PlaceholderIndex> index;
  for (const std::string& placeholder : placeholders) {
    if (!is_plain(placeholder)) return true;
    if (!index) index.emplace(text, placer.open_delimiter(), placer.close_delimiter());
    if (index->holds(placeholder)) return true;
  }
  return false;
}

// Fills one part with the instruction's images; adds what each placeholder placed to `placed`.
void fill_part(PartText& part, ImagePlacer& placer, const JsonValue& instruction,
               const std::vector<std::string>& placeholders,
               const std::vector<std::optional<ImageRequest>>& requests,
               std::vector<std::size_t>& placed, const SizeBound& bound) {
  std::vector<std::optional<std::uint64_t>> limits;
  for (std::size_t i = 0; i < placeholders.size(); ++i) {
    limits.push_back(read_max_replacements(instruction));
  }
  if (!may_hold_any(part.text(), placeholders, placer)) {
    part.mark_unchanged();
    return;
  }
  pugi::xml_document document;
  parse_document(document, part.text());
  ImageTree tree(placer, part.name(), part.text());
  tree.set_bound(&bound, part.text().size());
  std::vector<ImageTree::Placement> placements;
  std::vector<std::size_t> asked;  // the placeholder of each placement
  for (std::size_t i = 0; i < placeholders.size(); ++i) {
    if (!requests[i]) continue;
    placements.push_back({placeholders[i], &*requests[i], limits[i]});
    asked.push_back(i);
  }
  const std::vector<std::size_t> counts = tree.place_each(document, {}, placements);
  std::size_t total = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    placed[asked[k]] += counts[k];
    total += counts[k];
  }
  if (total == 0) {
    part.mark_unchanged();
    return;
  }
  part.text() = write_document(document, RawTexts(), part.text().size());
  bound.check(part.text().size());
}

}  // namespace

void replace_images(DocxPackage& package, const JsonValue& instructions, const DataSource& source) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& names = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    if (names.size() == 0) continue;
    ImagePlacer placer(package, source);
    std::vector<std::string> placeholders;
    std::vector<std::optional<ImageRequest>> requests;
    for (std::size_t i = 0; i < names.size(); ++i) {
      placeholders.push_back(placeholder_text(package, names[i]));
      if (values[i].is_null()) {
        requests.emplace_back();
        continue;
      }
      requests.push_back(placer.read(values[i], placeholders.back()));
      if (debug_enabled()) {
        log_debug(LOG_TARGET, "Replace image placeholder: " + value_to_text(names[i]) + " : " +
                                  requests.back()->source);
      }
    }
    std::vector<std::size_t> placed(placeholders.size(), 0);
    for (const auto kind : CONTENT_KINDS) {
      if (!selects_content_kind(instruction, kind)) continue;
      for (const auto& name : get_content_by_content_type(package, kind)) {
        auto part = PartText::take(package, name);
        if (!part) continue;
        fill_part(*part, placer, instruction, placeholders, requests, placed,
                  size_bound(package, name, "replace_images"));
        part->store();
      }
    }
    placer.media().drop_replaced_images();
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
      if (requests[i] && placed[i] == 0 && warn_enabled()) {
        log_warn(LOG_TARGET, "Image placeholder not found: " + placeholders[i]);
      }
    }
  }
}

}  // namespace morvane
