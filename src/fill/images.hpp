#pragma once
// The replace_images instruction: a placeholder in the text becomes an inline picture, and a
// picture whose alternative text is a placeholder gets a new image in its frame. Table cells (and
// other instructions' copies) whose value is an image object place pictures the same way.

#include <cstdint>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fill/image_sizes.hpp"
#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/media.hpp"
#include "package/parts.hpp"

namespace morvane {

void replace_images(DocxPackage& package, const JsonValue& instructions,
                    const DataSource& source = {});

// Returns whether `value` is an image object: an object holding "path" or "data".
bool is_image_value(const JsonValue& value);

// Returns whether `value` is an image object or holds one in its arrays, at any depth.
bool holds_image_value(const JsonValue& value);

// An image read from its source, stored in the package when first placed.
struct LoadedImage {
  ImageHeader header;
  std::string bytes;  // the file's bytes until they are stored
  std::string media;  // the media part, once stored
  std::string name;   // the file name the picture is known by
};

// One value made ready to place: its image, the size it asks for and its description.
struct ImageRequest {
  LoadedImage* image = nullptr;
  std::optional<std::int64_t> width, height;  // EMU
  std::optional<std::string> description;
  std::string source;  // what the error lines name: the path read, or "base64 data"
};

// The pictures of one instruction: each source read once, each distinct image stored once, each
// relationship given once per part, and drawing ids that no other drawing has. Make it before any
// part is lent out (PartText), and keep it while the instruction runs.
class ImagePlacer {
 public:
  ImagePlacer(DocxPackage& package, DataSource source);

  // Returns `value` (a path, or an image object) read and checked for `placeholder` (its text, as
  // the error lines show it). Stops the run after error lines naming the placeholder and the source
  // when the value is no image object, the file cannot be read, the bytes are no PNG, JPEG or GIF
  // image, the base64 is invalid, a width or height does not parse, is not positive or is larger
  // than a page, or the description holds a character that XML does not allow. The image lives as
  // long as the placer. A relative path is read from the folder of `from`, if given, else of the
  // placer's source.
  ImageRequest read(const JsonValue& value, std::string_view placeholder,
                    const DataSource* from = nullptr);

  MediaBook& media() { return media_; }
  const SectionAreas& areas() const { return areas_; }
  // The package's placeholder delimiters.
  const std::string& open_delimiter() const { return open_; }
  const std::string& close_delimiter() const { return close_; }

 private:
  DataSource source_;
  std::string open_, close_;
  std::uint64_t max_size_;  // the largest image: the package's max_part_size
  MediaBook media_;
  SectionAreas areas_;
  std::map<std::string, LoadedImage, std::less<>> images_;  // by source
};

// The pictures placed in one tree: a part's whole tree, or nodes about to be inserted into it.
// Lives no longer than the tree.
class ImageTree {
 public:
  // `part` names the part whose tree it is, and `text` is the part's text as it stands while the
  // part is lent out (for the drawing ids it holds); the view must outlive the tree.
  ImageTree(ImagePlacer& placer, std::string part, std::string_view text);

  // Places `request` at the occurrences of `placeholder` (its text) under `root`, in document
  // order: each run text that holds it is cut there around an inline picture (the run keeps its
  // formatting); each picture whose alternative text (description or title) is exactly the
  // placeholder keeps its frame and gets the image, fitted inside the frame's box unless the
  // request gives a size. `anchor` is a node of the part's tree where the nodes under `root` stand
  // (it tells their section); an empty handle when `root` is in the part's tree itself. Places at
  // most `limit` pictures (nothing for no limit); returns how many it placed. Stops the run when
  // the size that follows from the rules is larger than a page.
  std::size_t place(pugi::xml_node root, pugi::xml_node anchor, std::string_view placeholder,
                    const ImageRequest& request, std::optional<std::uint64_t> limit = {});

  // One placeholder of place_each: its text, its picture and how many at most (nothing for no
  // limit).
  struct Placement {
    std::string_view placeholder;
    const ImageRequest* request = nullptr;
    std::optional<std::uint64_t> limit;
  };
  // Places each of `placements` in turn, exactly as place() called for each in that order would,
  // after one walk of the tree that finds where each placeholder may stand: the cost is that of
  // the tree and the pictures placed, however many placeholders it lacks. Returns how many
  // pictures each placed. With `plainly`, walks the whole tree for each, as a test compares.
  std::vector<std::size_t> place_each(pugi::xml_node root, pugi::xml_node anchor,
                                      const std::vector<Placement>& placements,
                                      bool plainly = false);

  ImagePlacer& placer() { return placer_; }

  // Stops the run, before pictures are put in, when the tree's text (`base` bytes, without the
  // pictures) and the pictures placed so far would pass `bound`. The bound must outlive the tree;
  // a later call moves the base.
  void set_bound(const SizeBound* bound, std::uint64_t base) {
    bound_ = bound;
    base_ = base;
  }
  // Returns about how many bytes the pictures placed in text add to the tree's text.
  std::uint64_t added() const { return added_; }

 private:
  struct Picture;
  struct Places;
  Extent text_area(pugi::xml_node at);
  void read_body_areas(pugi::xml_node body);
  std::string relationship(LoadedImage& image);
  pugi::xml_node drawing(const std::string& relationship, const LoadedImage& image);
  void ensure_namespaces(pugi::xml_node at);
  void place_in_text(pugi::xml_node text, pugi::xml_node at, const Picture& picture,
                     std::size_t count, std::vector<pugi::xml_node>& replaced_by);
  bool fill_frame(pugi::xml_node properties, const Picture& picture);
  std::size_t place_at(Places& places, std::size_t index, pugi::xml_node root,
                       pugi::xml_node anchor, const Placement& placement);

  ImagePlacer& placer_;
  std::string part_;
  std::string_view text_;
  // The section text area of each child of w:body, read for the whole body at once.
  std::unordered_map<pugi::xml_node_struct*, Extent> areas_;
  bool body_read_ = false;
  std::map<std::pair<std::string, const LoadedImage*>, pugi::xml_document> drawings_;
  bool namespaces_checked_ = false;
  const SizeBound* bound_ = nullptr;
  std::uint64_t base_ = 0;
  std::uint64_t added_ = 0;
};

// For instructions that build text: returns `text` (a whole part's text, or a fragment of one) with
// the image of `value` placed at the occurrences of `placeholder` (its text) as ImageTree::place
// does, written back in compact form; `text` unchanged when nothing was placed. `part` names the
// part the text belongs to. Stops the run on bad input, as ImagePlacer::read does.
std::string place_image_in_text(std::string_view text, ImagePlacer& placer, std::string_view part,
                                std::string_view placeholder, const JsonValue& value);

}  // namespace morvane
