/*
 * Turns written lengths into EMU, gives pictures their size and finds the text area of the section
 * a picture stands in. parse_length reads "4cm"-style text; natural_size, fit_inside and
 * picture_size combine an image's pixels, any requested sides and the room available.
 * section_text_area reads page size and margins in twips from one w:sectPr. text_area_at finds
 * that element from a node of a parsed body. read_section_areas instead scans the raw main
 * document text for section properties, parses each alone, and ties header and footer parts to
 * them through the document's relationships.
 */
#include "fill/image_sizes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "package/media.hpp"
#include "xml/parse.hpp"
#include "xml/query.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

// The message that parse_length returns both for a missing unit and for an unreadable number.
constexpr std::string_view UNITS_HELP =
    "does not parse: write a number and a unit (cm, mm, in, pt, px or emu), such as \"4cm\"";

struct Unit {
  std::string_view name;
  double emu;
};
// EMU per unit, found by suffix in this order: px is 914400 / 96 = 9525 EMU, so "4cm" gives 4 *
// 360000 = 1440000 EMU.
constexpr Unit UNITS[] = {{"cm", 360000}, {"mm", 36000},         {"in", 914400},
                          {"pt", 12700},  {"px", 914400 / 96.0}, {"emu", 1}};

// The letter page with 1 inch margins, in twips: what a reader assumes where a section says
// nothing.
constexpr std::int64_t LETTER_WIDTH = 12240, LETTER_HEIGHT = 15840, INCH_MARGIN = 1440;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Lowers only `a`, so `b` must already be lower case, as every unit name here is.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Reads an unsigned decimal number ("12", "1.5", ".5", "2."); nothing if `text` is anything else.
std::optional<double> read_decimal(std::string_view text) {
  double value = 0, scale = 1;
  bool point = false, digits = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (point) {
      scale /= 10;
      value += (c - '0') * scale;
    } else {
      value = value * 10 + (c - '0');
    }
  }
  if (!digits) return std::nullopt;
  return value;
}

// Capping at 1e18 before rounding keeps llround inside the int64 range; anything rounding below 1
// becomes 1, so 0.3 gives 1.
std::int64_t at_least_one(double emu) {
  return std::max<std::int64_t>(1, std::llround(std::min(emu, 1e18)));
}

// Reads a twips measure of section properties: a number of twips, or a number and a unit.
std::optional<std::int64_t> read_twips(pugi::xml_node element, const char* name) {
  const pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) return std::nullopt;
  std::string_view text = trim(attribute.value());
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  std::optional<double> twips = read_decimal(text);
  if (!twips) {
    const LengthResult length = parse_length(text);
    if (!length.ok()) return std::nullopt;
    twips = static_cast<double>(length.emu) / EMU_PER_TWIP;
  }
  // The cast drops any fraction, and the cap keeps huge numbers inside int64.
  const auto value = static_cast<std::int64_t>(std::min(*twips, 1e9));
  return negative ? -value : value;
}

}  // namespace

// The unit is matched first and cut off, then an optional sign, then the number. For example, "
// 2.5 In " gives 2.5 * 914400 = 2286000 EMU. A "-" is always refused as not positive; a "+" is
// allowed.
LengthResult parse_length(std::string_view text) {
  text = trim(text);
  const Unit* unit = nullptr;
  for (const Unit& candidate : UNITS) {
    if (text.size() >= candidate.name.size() &&
        equals_ignoring_case(text.substr(text.size() - candidate.name.size()), candidate.name)) {
      unit = &candidate;
      text = trim(text.substr(0, text.size() - candidate.name.size()));
      break;
    }
  }
  if (unit == nullptr) return {0, std::string(UNITS_HELP)};
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  const std::optional<double> number = read_decimal(text);
  if (!number) return {0, std::string(UNITS_HELP)};
  const double emu = *number * unit->emu;
  // Lengths that round below 1 EMU, such as "0emu", count as not positive.
  if (negative || std::llround(std::min(emu, 1e18)) < 1) return {0, "is not positive"};
  if (emu > static_cast<double>(MAX_PICTURE_EMU)) {
    return {0, "is larger than a page can hold (22in)"};
  }
  return {std::llround(emu), {}};
}

// Example: 960 pixels at 96 dpi give 960 * 9525 = 9144000 EMU, which is 10 inches.
Extent natural_size(const ImageHeader& header) {
  // A resolution below 1 dpi is taken for none: it would make a pixel larger than an inch.
  const bool has_dpi = header.dpi_x >= 1 && header.dpi_y >= 1 && std::isfinite(header.dpi_x) &&
                       std::isfinite(header.dpi_y);
  const double dpi_x = has_dpi ? header.dpi_x : DEFAULT_DPI;
  const double dpi_y = has_dpi ? header.dpi_y : DEFAULT_DPI;
  return {at_least_one(header.width * (EMU_PER_INCH / dpi_x)),
          at_least_one(header.height * (EMU_PER_INCH / dpi_y))};
}

// Scales by the smaller of the two ratios. For example, shape 2000x1000 in box 1000x1000 gives
// scale 0.5 and so 1000x500. The min with the box stops rounding from pushing a side past it.
Extent fit_inside(Extent shape, Extent box) {
  if (box.cx <= 0 || box.cy <= 0 || shape.cx <= 0 || shape.cy <= 0) return shape;
  const double scale = std::min(static_cast<double>(box.cx) / static_cast<double>(shape.cx),
                                static_cast<double>(box.cy) / static_cast<double>(shape.cy));
  return {std::min(box.cx, at_least_one(static_cast<double>(shape.cx) * scale)),
          std::min(box.cy, at_least_one(static_cast<double>(shape.cy) * scale))};
}

// The aspect ratio divides by natural.cx, which natural_size keeps at 1 or more. For example,
// natural 200x100 with width 1000 gives height 500.
std::optional<Extent> picture_size(Extent natural, std::optional<std::int64_t> width,
                                   std::optional<std::int64_t> height, Extent room,
                                   bool fill_room) {
  const double aspect = static_cast<double>(natural.cy) / static_cast<double>(natural.cx);
  Extent size;
  if (width && height) {
    size = {*width, *height};
  } else if (width) {
    size = {*width, at_least_one(static_cast<double>(*width) * aspect)};
  } else if (height) {
    size = {at_least_one(static_cast<double>(*height) / aspect), *height};
  } else if (fill_room || natural.cx > room.cx || natural.cy > room.cy) {
    size = fit_inside(natural, room);
  } else {
    size = natural;
  }
  if (size.cx > MAX_PICTURE_EMU || size.cy > MAX_PICTURE_EMU) return std::nullopt;
  return size;
}

// A null node makes every read give nothing, so the letter page results: (12240 - 2880) * 635 =
// 5943600 EMU wide (6.5in) by 8229600 EMU tall (9in).
Extent section_text_area(pugi::xml_node section) {
  const pugi::xml_node page = section.child("w:pgSz");
  const pugi::xml_node margins = section.child("w:pgMar");
  const std::int64_t width = read_twips(page, "w:w").value_or(LETTER_WIDTH);
  const std::int64_t height = read_twips(page, "w:h").value_or(LETTER_HEIGHT);
  const std::int64_t left = read_twips(margins, "w:left").value_or(INCH_MARGIN);
  const std::int64_t right = read_twips(margins, "w:right").value_or(INCH_MARGIN);
  // Top and bottom margins may be negative: the text then runs under the header or footer.
  const std::int64_t top = std::abs(read_twips(margins, "w:top").value_or(INCH_MARGIN));
  const std::int64_t bottom = std::abs(read_twips(margins, "w:bottom").value_or(INCH_MARGIN));
  // The gutter is taken from the width only.
  const std::int64_t gutter = read_twips(margins, "w:gutter").value_or(0);
  // A page whose margins leave nothing still gets an inch of room, as readers keep some.
  return {std::max<std::int64_t>(width - left - right - gutter, INCH_MARGIN) * EMU_PER_TWIP,
          std::max<std::int64_t>(height - top - bottom, INCH_MARGIN) * EMU_PER_TWIP};
}

// Climbs to the body child that holds the node, then takes the first section properties at or
// after it: either body-level w:sectPr or those inside a paragraph's w:pPr. With none found, the
// letter defaults apply.
std::optional<Extent> text_area_at(pugi::xml_node node) {
  pugi::xml_node top = node;
  while (top.parent() && std::strcmp(top.parent().name(), "w:body") != 0) top = top.parent();
  if (!top.parent()) return std::nullopt;
  for (pugi::xml_node next = top; next; next = next.next_sibling()) {
    if (std::strcmp(next.name(), "w:sectPr") == 0) return section_text_area(next);
    if (std::strcmp(next.name(), "w:p") != 0) continue;
    if (const pugi::xml_node section = next.child("w:pPr").child("w:sectPr")) {
      return section_text_area(section);
    }
  }
  return section_text_area(pugi::xml_node());
}

// Parts that no section refers to get the area of the last section read.
Extent SectionAreas::for_part(std::string_view part) const {
  const auto found = by_part.find(part);
  return found == by_part.end() ? last : found->second;
}

namespace {

// Returns the section properties of a main document's text, in order, each as its own text; a
// change record's earlier properties (w:sectPrChange) stay inside the properties they belong to.
std::vector<std::string_view> section_texts(std::string_view text) {
  constexpr std::string_view OPEN = "<w:sectPr", CLOSE = "</w:sectPr>";
  constexpr std::string_view CHANGE_OPEN = "<w:sectPrChange", CHANGE_CLOSE = "</w:sectPrChange>";
  std::vector<std::string_view> sections;
  for (std::size_t at = text.find(OPEN); at != std::string_view::npos; at = text.find(OPEN, at)) {
    const std::size_t after = at + OPEN.size();
    if (after >= text.size() || (text[after] != '>' && text[after] != ' ' && text[after] != '/')) {
      at = after;  // w:sectPrChange, or another name that begins the same way
      continue;
    }
    const std::size_t tag_end = text.find('>', after);
    if (tag_end == std::string_view::npos) break;
    std::size_t end = tag_end + 1;
    if (text[tag_end - 1] != '/') {
      std::size_t close = text.find(CLOSE, tag_end);
      const std::size_t change = text.find(CHANGE_OPEN, tag_end);
      // For example, in
      // `<w:sectPr><w:sectPrChange><w:sectPr>…</w:sectPr></w:sectPrChange></w:sectPr>` the end tag
      // belonging to the outer element is the first one after </w:sectPrChange>.
      if (change != std::string_view::npos && change < close) {
        // The first end tag closes the earlier properties inside the change record.
        const std::size_t change_end = text.find(CHANGE_CLOSE, change);
        close = change_end == std::string_view::npos ? change_end : text.find(CLOSE, change_end);
      }
      if (close == std::string_view::npos) break;
      end = close + CLOSE.size();
    }
    sections.push_back(text.substr(at, end - at));
    at = end;
  }
  return sections;
}

}  // namespace

// `last` starts at the letter default, and each section that loads overwrites it. It therefore
// ends as the final loadable section, normally the body's own.
SectionAreas read_section_areas(const DocxPackage& package) {
  SectionAreas areas;
  areas.last = section_text_area(pugi::xml_node());
  const auto document = get_content(package, MAIN_DOCUMENT_PART);
  if (!document) return areas;
  const std::vector<std::string_view> sections = section_texts(*document);
  if (sections.empty()) return areas;
  std::map<std::string, std::string, std::less<>> targets;  // relationship id -> part
  const std::string rels_name = relationships_part_of(MAIN_DOCUMENT_PART);
  if (const auto rels = get_content(package, rels_name)) {
    const auto rows = select_attribute_values(as_utf8_text(*rels), "/Relationships/Relationship",
                                              {"Id", "Target"});
    for (const auto& row : rows.value_or(std::vector<std::vector<std::string>>{})) {
      // For a repeated Id, emplace keeps the first row's target.
      targets.emplace(row[0], resolve_target(MAIN_DOCUMENT_PART, row[1]));
    }
  }
  for (const std::string_view text : sections) {
    pugi::xml_document section;
    if (load_document(section, text)) continue;  // not readable alone: left to the default
    const pugi::xml_node properties = root_element(section);
    const Extent area = section_text_area(properties);
    areas.last = area;
    for (const pugi::xml_node reference : properties.children()) {
      const std::string_view name = reference.name();
      if (name != "w:headerReference" && name != "w:footerReference") continue;
      const auto target = targets.find(std::string_view(reference.attribute("r:id").value()));
      // emplace keeps the first section's area when later sections refer to the same part.
      if (target != targets.end()) areas.by_part.emplace(target->second, area);
    }
  }
  return areas;
}

}  // namespace morvane
