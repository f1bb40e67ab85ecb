#pragma once
// The sizes of pictures: lengths with units, the rules that give a picture its size, and the text
// area of the section a picture stands in. Sizes are in EMU (914400 per inch), as DrawingML
// writes them.

#include <cstdint>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "package/image_header.hpp"
#include "package/parts.hpp"

namespace morvane {

inline constexpr std::int64_t EMU_PER_INCH = 914400;
inline constexpr std::int64_t EMU_PER_TWIP = 635;
// The largest page a word processor makes is 22 inches square: no picture side may be longer.
inline constexpr std::int64_t MAX_PICTURE_EMU = 22 * EMU_PER_INCH;
// The resolution of an image that gives none (and of the "px" unit).
inline constexpr double DEFAULT_DPI = 96;

struct Extent {
  std::int64_t cx = 0, cy = 0;  // width and height in EMU
  bool operator==(const Extent&) const = default;
};

struct LengthResult {
  std::int64_t emu = 0;
  std::string error;  // empty on success, else the reason, to follow the value in a message
  bool ok() const { return error.empty(); }
};

// Returns the length that `text` gives: a positive decimal number and a unit (cm, mm, in, pt, px at
// 96 per inch, or emu), white space allowed around and between them, the unit in any case. Errors:
// "does not parse: ..." (with the units that are understood), "is not positive", "is larger than a
// page can hold (22in)".
LengthResult parse_length(std::string_view text);

// Returns the natural size of an image: its pixels at its resolution, 96 dpi where it gives none,
// at least 1 EMU each way.
Extent natural_size(const ImageHeader& header);

// Returns the largest size with the aspect ratio of `shape` that fits inside `box`, at least 1 EMU
// each way. A `box` without area gives `shape`.
Extent fit_inside(Extent shape, Extent box);

// The size rules. Both `width` and `height` given: as given; one given: the other follows the
// aspect ratio of `natural`; none: `natural`, shrunk where needed to fit inside `room`, keeping its
// aspect ratio (or, with `fill_room`, scaled to fit `room` exactly on one side). Gives nothing when
// a side that follows comes out longer than MAX_PICTURE_EMU.
std::optional<Extent> picture_size(Extent natural, std::optional<std::int64_t> width,
                                   std::optional<std::int64_t> height, Extent room,
                                   bool fill_room = false);

// Returns the text area of the section properties `section` (a w:sectPr element): the page size
// less its margins and gutter, each taken from the letter page with 1 inch margins where missing.
Extent section_text_area(pugi::xml_node section);

// Returns the text area of the section that holds `node`, a node of a main document's tree (the
// first section properties after it in the body); nothing if the node is not in a body.
std::optional<Extent> text_area_at(pugi::xml_node node);

// The text areas that pictures in parts other than the body get: a header or footer takes the one
// of the first section that refers to it, any other part the one of the last section.
struct SectionAreas {
  std::map<std::string, Extent, std::less<>> by_part;
  Extent last;
  // Returns the area for pictures in `part`.
  Extent for_part(std::string_view part) const;
};

// Returns the section areas of the package's main document, read from its section properties and
// relationships without parsing the whole document.
SectionAreas read_section_areas(const DocxPackage& package);

}  // namespace morvane
