#pragma once
// The pictures a fill adds to a package: each distinct image stored once under "word/media/", a
// content type for each image format, one image relationship per part and image, and drawing
// object ids that no part uses yet (from the package's IdBook).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "package/ids.hpp"
#include "package/image_header.hpp"
#include "package/parts.hpp"

namespace morvane {

inline constexpr std::string_view IMAGE_RELATIONSHIP_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// The whole content of a file, or why it could not be read.
struct FileReadResult {
  std::string bytes;
  std::string error;  // empty on success: the system's error text, or "not a regular file"
  bool ok() const { return error.empty(); }
};

// Returns the content of the picture file at `path`: read from the folder `root` and never
// leaving it when `root` is given (see open_beneath), as it stands otherwise. Its first bytes are
// read first: a file that does not begin as a PNG, JPEG or GIF image ("not a PNG, JPEG or GIF
// image"), or that takes more than `limit` bytes ("the file takes N bytes, past the limit of L
// bytes (--max-part-size)"), is refused before the rest is read. Devices, pipes and folders are
// refused ("not a regular file"): their content is no file's, and reading one may never end.
FileReadResult read_picture_file(const std::string& path, std::uint64_t limit,
                                 const std::string* root = nullptr);

// Returns the name of the relationships part of `part`: "word/_rels/header1.xml.rels" for
// "word/header1.xml".
std::string relationships_part_of(std::string_view part);

// Returns the relationship target that names part `target` from part `source`: relative to the
// folder of `source` ("media/a.png" from "word/document.xml"; "../media/a.png" from
// "word/glossary/document.xml").
std::string relative_target(std::string_view source, std::string_view target);

// Returns the part name that relationship target `target` of part `source` names (the inverse of
// relative_target; "/" at the start names a part from the package root); empty if it climbs out
// of the package.
std::string resolve_target(std::string_view source, std::string_view target);

// The bookkeeping of one instruction's pictures.
class MediaBook {
 public:
  explicit MediaBook(DocxPackage& package);

  // Stores `bytes` (an image of `format`) as a media part, unless the part that these bytes would
  // be stored under already holds them, and makes sure that the content types cover it. Returns the
  // media part's name, "word/media/image-" + CRC-32 in hex (+ "-2"... where a name is taken by
  // other bytes) + "." + extension. Logs "Add content: " for each part it changes.
  std::string store_image(std::string bytes, ImageFormat format);

  // Returns the id of an image relationship from `part` to the media part `media`: one that the
  // relationships part of `part` already holds, else a new one, the relationships part created if
  // there is none. Logs "Add content: " for each part it changes.
  std::string image_relationship(std::string_view part, std::string_view media);

  // Returns a drawing object id that no part (nor `lent`) holds, nor any given out before.
  std::uint64_t next_drawing_id(const LentPart& lent) {
    return morvane::next_drawing_id(package_, lent);
  }

  // Records that a picture of `part` no longer shows the image of its relationship `id`: its frame
  // got another image.
  void note_replaced(std::string_view part, std::string_view id);

  // Takes out the relationships noted by note_replaced that their part no longer names anywhere,
  // and each image they pointed at that no relationship of the package names any more (with its
  // Override in the content types, if it has one). Call it when no part is lent out (PartText).
  // Logs "Add content: " and "Remove content: " for each part it changes.
  void drop_replaced_images();

 private:
  struct Relationships {
    std::set<std::string, std::less<>> ids;
    std::map<std::string, std::string, std::less<>> image_ids;  // media part -> relationship id
  };
  Relationships& relationships_of(std::string_view part);
  void ensure_default_content_type(std::string_view extension, std::string_view content_type,
                                   std::string_view part);

  DocxPackage& package_;
  std::map<std::string, Relationships, std::less<>> relationships_;  // by relationships part
  std::set<std::string, std::less<>> extensions_covered_;
  std::set<std::pair<std::string, std::string>> replaced_;  // (part, relationship id)
};

}  // namespace morvane
