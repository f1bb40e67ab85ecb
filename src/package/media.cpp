/*
 * Reads picture files and keeps the books of the media a fill adds to a package. store_image names
 * each image by the CRC-32 of its bytes and reuses a part that already holds the same bytes, then
 * checks that the content types cover its extension. image_relationship finds or appends an image
 * relationship in the part's relationships part, using relationships_of as a cache of ids and
 * image targets for each relationships part. The path helpers convert between part names and
 * relationship targets. note_replaced collects relationships whose pictures got another image, and
 * drop_replaced_images later removes those a part no longer names, then every image that no
 * relationship targets any more.
 */
#include "package/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "package/files.hpp"
#include "package/zip_format.hpp"
#include "xml/query.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

// Every media part name that store_image builds starts with this folder.
constexpr std::string_view MEDIA_FOLDER = "word/media/";
constexpr std::string_view RELATIONSHIPS_CONTENT_TYPE =
    "application/vnd.openxmlformats-package.relationships+xml";
// The text of a relationships part made from nothing; append_to_root puts the new relationship
// inside its self-closing root.
constexpr std::string_view NEW_RELATIONSHIPS_PART =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

// Only A to Z are folded, so bytes outside ASCII pass through and UTF-8 text stays UTF-8; it is
// used for comparing extensions and content types.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The folder keeps its trailing slash: "word/media/a.png" gives "word/media/"; a name without a
// slash is at the package root and gives the empty folder.
std::string_view folder_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

// Empty segments are kept, and the loop runs while start <= size, so a trailing slash yields a
// final empty segment: "word/" gives {"word", ""} and "" gives {""}; the result is never empty.
std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

// Returns the part that the relationships part `rels` describes: "word/document.xml" for
// "word/_rels/document.xml.rels", "" (the package) for "_rels/.rels"; empty if it is none.
std::string source_of_relationships(std::string_view rels) {
  constexpr std::string_view FOLDER = "_rels/", SUFFIX = ".rels";
  // With "word/_rels/document.xml.rels", slash is 10 and start 11; the six characters before start
  // are "_rels/", so the result is "word/" + "document.xml".
  const std::size_t slash = rels.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  // Checking start against the folder's length keeps the substr below from starting before the
  // beginning of the name.
  if (!rels.ends_with(SUFFIX) || start < FOLDER.size() ||
      rels.substr(start - FOLDER.size(), FOLDER.size()) != FOLDER) {
    return {};
  }
  return std::string(rels.substr(0, start - FOLDER.size())) +
         std::string(rels.substr(start, rels.size() - start - SUFFIX.size()));
}

// Returns whether `text` names the relationship `id` in an attribute value.
bool names_id(std::string_view text, std::string_view id) {
  // The id must stand whole between matching quotes, so "rId1" matches "rId1" in quotes but not
  // "rId10"; any quoted text equal to the id counts.
  for (const char quote : {'"', '\''}) {
    const std::string quoted = quote + std::string(id) + quote;
    if (text.find(quoted) != std::string_view::npos) return true;
  }
  return false;
}

// Returns whether an internal relationship of any relationships part of `package` targets
// `media`.
bool is_named_by_a_relationship(const DocxPackage& package, std::string_view media) {
  // Only the file name is searched for, as a quick filter: a relationships part whose text lacks
  // it is not parsed.
  const std::string_view file = media.substr(media.rfind('/') + 1);
  bool named = false;
  package.parts.for_each([&](const PartMap::Entry& entry) {
    // Once a match is found, the remaining parts are skipped here, since for_each cannot be
    // stopped.
    if (named || !entry.name.ends_with(".rels") || entry.content.find(file) == std::string::npos) {
      return;
    }
    const std::string source = source_of_relationships(entry.name);
    const auto rows = select_attribute_values(
        as_utf8_text(entry.content), "/Relationships/Relationship", {"Target", "TargetMode"});
    for (const auto& row : rows.value_or(std::vector<std::vector<std::string>>{})) {
      // Column 1 is TargetMode; external targets name no part, so only internal ones are resolved
      // against the relationships part's source.
      if (row[1] != "External" && resolve_target(source, row[0]) == media) named = true;
    }
  });
  return named;
}

}  // namespace

FileReadResult read_picture_file(const std::string& path, std::uint64_t limit,
                                 const std::string* root) {
  // With a root, open_beneath does the opening; otherwise the path is opened directly, and
  // O_NONBLOCK keeps the open of a pipe from waiting for a writer.
  int fd = -1;
  if (root != nullptr) {
    OpenedFile opened = open_beneath(*root, path);
    if (!opened.ok()) return {{}, std::move(opened.error)};
    fd = opened.fd;
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {{}, os_error_text(errno)};
  }
  FileReadResult result;
  struct stat info {};
  // fstat on the descriptor checks the very file that was opened, not whatever the path names by
  // now.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {{}, "not a regular file"};
  }
  // The size is taken once; if the file changes afterwards, read_up_to stops at its end and the
  // buffer is trimmed below.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The head first: a file that is no picture, or too large a one, is never read whole.
  result.bytes.resize(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, IMAGE_SIGNATURE_SIZE)));
  std::size_t done = 0;
  // Reads from done up to end, retrying reads cut short by a signal; done counts the bytes read
  // over both calls, so the second call continues after the head.
  const auto read_up_to = [&](std::size_t end) {
    while (done < end) {
      const ssize_t count = ::read(fd, result.bytes.data() + done, end - done);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        result.error = os_error_text(errno);
        return;
      }
      if (count == 0) break;  // the file shrank meanwhile: what is there is the file
      done += static_cast<std::size_t>(count);
    }
  };
  read_up_to(result.bytes.size());
  // The signature is checked before the size, so a file that is both too large and no picture is
  // refused as no picture.
  if (result.error.empty() && !begins_as_image(std::string_view(result.bytes).substr(0, done))) {
    result.error = "not a PNG, JPEG or GIF image";
  } else if (result.error.empty() && size > limit) {
    result.error = "the file takes " + std::to_string(size) + " bytes, past the limit of " +
                   std::to_string(limit) + " bytes (--max-part-size)";
  } else if (result.error.empty() && done == result.bytes.size()) {
    // Growing the buffer keeps the head already read, and reading resumes at done.
    result.bytes.resize(static_cast<std::size_t>(size));
    read_up_to(result.bytes.size());
  }
  ::close(fd);
  // Trims the buffer to the bytes actually read, for a file that shrank; on any error no partial
  // content is returned.
  result.bytes.resize(done);
  if (!result.error.empty()) result.bytes.clear();
  return result;
}

// "word/document.xml" gives "word/" + "_rels/" + "document.xml" + ".rels"; a part at the root such
// as "a.xml" gives "_rels/a.xml.rels".
std::string relationships_part_of(std::string_view part) {
  const std::string_view folder = folder_of(part);
  return std::string(folder) + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
}

std::string relative_target(std::string_view source, std::string_view target) {
  // From "word/glossary/document.xml" to "word/media/a.png": from is {"word", "glossary", ""} and
  // to is {"word", "media", "a.png"}; one segment is shared, one "../" climbs out of "glossary",
  // and "media/a.png" follows, giving "../media/a.png".
  const std::vector<std::string_view> from = segments_of(folder_of(source));
  const std::vector<std::string_view> to = segments_of(target);
  // `from` ends with the empty segment after the folder's "/".
  std::size_t common = 0;
  // common + 1 < to.size() keeps the target's last segment, its file name, out of the shared
  // prefix.
  while (common + 1 < from.size() && common + 1 < to.size() && from[common] == to[common]) {
    ++common;
  }
  std::string relative;
  for (std::size_t i = common; i + 1 < from.size(); ++i) relative += "../";
  for (std::size_t i = common; i < to.size(); ++i) {
    relative += to[i];
    if (i + 1 < to.size()) relative += '/';
  }
  return relative;
}

std::string resolve_target(std::string_view source, std::string_view target) {
  std::vector<std::string_view> path;
  // A target starting with "/" starts from the package root with an empty path; any other starts
  // in the source's folder.
  if (!target.starts_with('/')) {
    path = segments_of(folder_of(source));
    path.pop_back();  // the empty segment after the folder's "/"
  }
  for (const std::string_view segment : segments_of(target)) {
    // Empty segments, from a leading or doubled slash, and "." segments are dropped.
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." with nothing left to climb leaves the package, and the empty name reports it.
      if (path.empty()) return {};
      path.pop_back();
      continue;
    }
    path.push_back(segment);
  }
  std::string name;
  for (const std::string_view segment : path) {
    if (!name.empty()) name += '/';
    name += segment;
  }
  return name;
}

MediaBook::MediaBook(DocxPackage& package) : package_(package) {}

// crc holds eight hex digits and the terminating NUL that snprintf writes.
std::string MediaBook::store_image(std::string bytes, ImageFormat format) {
  const std::string_view extension = image_extension(format);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32_of(bytes));
  std::string name;
  // Attempt 1 tries "word/media/image-<crc>.<ext>", attempt 2 "...-2.<ext>", and so on: the loop
  // returns at once when a name already holds these very bytes, and leaves it at the first free
  // name, so other bytes with the same CRC get the next suffix.
  for (int attempt = 1;; ++attempt) {
    name = MEDIA_FOLDER;
    name += "image-";
    name += crc;
    if (attempt > 1) {
      name += '-';
      name += std::to_string(attempt);
    }
    name += '.';
    name += extension;
    const PartMap::Entry* entry = package_.parts.find(name);
    if (entry == nullptr) break;
    if (entry->content == bytes) return name;
  }
  // Reached only with a free name, so nothing already stored is overwritten.
  add_content(package_, name, std::move(bytes));
  // The part name is passed so that an Override can be written for it when the template maps this
  // extension to another type.
  ensure_default_content_type(extension, image_content_type(format), name);
  return name;
}

// A format's content type comes from a Default for its extension (extensions are compared without
// regard to case). Where the template maps the extension to another type, the part gets an
// Override of its own.
void MediaBook::ensure_default_content_type(std::string_view extension,
                                            std::string_view content_type, std::string_view part) {
  // Once an extension is known to be covered, the content types are not read again; an extension
  // that needed an Override is not recorded, so each later part with it gets its own Override.
  if (extensions_covered_.contains(extension)) return;
  auto types = PartText::take(package_, CONTENT_TYPES_PART);
  if (!types) return;  // a package without content types: nothing a reader could use
  const auto defaults =
      select_attribute_values(types->text(), "/Types/Default", {"Extension", "ContentType"});
  std::string entry;
  const std::string wanted = lower_ascii(extension);
  bool found = false;
  for (const auto& row : defaults.value_or(std::vector<std::vector<std::string>>{})) {
    // Both the extension and the content type are compared without regard to ASCII case, so "PNG"
    // with "image/PNG" covers "png" with "image/png".
    if (lower_ascii(row[0]) != wanted) continue;
    found = true;
    if (lower_ascii(row[1]) == lower_ascii(content_type)) {
      extensions_covered_.emplace(extension);
      types->mark_unchanged();
      return;
    }
  }
  // The extension is mapped elsewhere, so a Default for it cannot be added; only this part gets
  // the type.
  if (found) {
    entry = "<Override PartName=\"/" + std::string(part) + "\" ContentType=\"" +
            std::string(content_type) + "\"/>";
  } else {
    entry = "<Default Extension=\"" + std::string(extension) + "\" ContentType=\"" +
            std::string(content_type) + "\"/>";
    extensions_covered_.emplace(extension);
  }
  // The new element goes at the end of the Types root.
  types->text() = append_to_root(types->text(), entry);
  types->store();
}

MediaBook::Relationships& MediaBook::relationships_of(std::string_view part) {
  // Results are cached by relationships part name; a part without relationships gets an empty
  // record that stays cached until image_relationship or drop_replaced_images changes it.
  const std::string rels_name = relationships_part_of(part);
  if (const auto found = relationships_.find(rels_name); found != relationships_.end()) {
    return found->second;
  }
  // The reference returned stays valid while other entries are added, as std::map does not move
  // its elements.
  Relationships& known = relationships_[rels_name];
  const auto text = get_content(package_, rels_name);
  if (!text) return known;
  const auto rows = select_attribute_values(as_utf8_text(*text), "/Relationships/Relationship",
                                            {"Id", "Type", "Target", "TargetMode"});
  for (const auto& row : rows.value_or(std::vector<std::vector<std::string>>{})) {
    // Every id is collected, so new ids avoid all of them; only internal image relationships go
    // into image_ids, keyed by the part name their target resolves to.
    known.ids.insert(row[0]);
    if (row[1] != IMAGE_RELATIONSHIP_TYPE || row[3] == "External") continue;
    // emplace keeps the first id when two relationships target the same image.
    known.image_ids.emplace(resolve_target(part, row[2]), row[0]);
  }
  return known;
}

std::string MediaBook::image_relationship(std::string_view part, std::string_view media) {
  Relationships& known = relationships_of(part);
  if (const auto found = known.image_ids.find(media); found != known.image_ids.end()) {
    return found->second;
  }
  std::string id;
  // Counting starts at the number of ids plus one and steps until a free id: with {rId1, rId2,
  // rId5}, n starts at 4 and "rId4" is free, so rId4 is used.
  for (std::size_t n = known.ids.size() + 1; known.ids.contains(id = "rId" + std::to_string(n));) {
    ++n;
  }
  const std::string relationship = "<Relationship Id=\"" + id + "\" Type=\"" +
                                   std::string(IMAGE_RELATIONSHIP_TYPE) + "\" Target=\"" +
                                   relative_target(part, media) + "\"/>";
  const std::string rels_name = relationships_part_of(part);
  // An existing relationships part gets the relationship appended; otherwise one is created from
  // the skeleton, with a content type for the "rels" extension.
  if (auto rels = PartText::take(package_, rels_name)) {
    rels->text() = append_to_root(rels->text(), relationship);
    rels->store();
  } else {
    add_content(package_, rels_name, append_to_root(NEW_RELATIONSHIPS_PART, relationship));
    ensure_default_content_type("rels", RELATIONSHIPS_CONTENT_TYPE, rels_name);
  }
  // The cache is updated, so a later call for the same part and media returns this id without
  // reading the part again.
  known.ids.insert(id);
  known.image_ids.emplace(std::string(media), id);
  return id;
}

void MediaBook::note_replaced(std::string_view part, std::string_view id) {
  // A std::set, so the same part and id noted twice are handled once.
  replaced_.emplace(std::string(part), std::string(id));
}

void MediaBook::drop_replaced_images() {
  // Taking the notes out empties replaced_, so each note is handled only once.
  for (const auto& [part, id] : std::exchange(replaced_, {})) {
    // The query below quotes the id in single quotes, so an id containing one is left alone.
    if (id.find('\'') != std::string::npos) continue;
    const auto text = get_content(package_, part);
    // A part that is gone, or that still names the id somewhere (another picture may show it),
    // keeps the relationship.
    if (!text || names_id(*text, id)) continue;
    const std::string rels_name = relationships_part_of(part);
    const auto rels = get_content(package_, rels_name);
    if (!rels) continue;
    const std::string query = "/Relationships/Relationship[@Id='" + id + "']";
    const auto rows = select_attribute_values(as_utf8_text(*rels), query, {"Target", "TargetMode"});
    if (!rows || rows->empty()) continue;
    const std::string media =
        (*rows)[0][1] == "External" ? "" : resolve_target(part, (*rows)[0][0]);
    std::optional<std::string> kept = remove_nodes(as_utf8_text(*rels), query);
    if (!kept) continue;
    add_content(package_, rels_name, std::move(*kept));
    relationships_.erase(rels_name);  // read again when next needed
    // The relationship is already gone from the stored relationships part, so it no longer counts;
    // the image stays if it is absent or any other internal relationship still targets it.
    if (media.empty() || !package_.parts.find(media) ||
        is_named_by_a_relationship(package_, media)) {
      continue;
    }
    remove_content(package_, media);
    // The Override query quotes the name in single quotes, so a name containing one keeps its
    // Override.
    if (media.find('\'') != std::string::npos) continue;
    if (const auto types = get_content(package_, CONTENT_TYPES_PART)) {
      std::optional<std::string> without =
          remove_nodes(as_utf8_text(*types), "/Types/Override[@PartName='/" + media + "']");
      if (without) add_content(package_, CONTENT_TYPES_PART, std::move(*without));
    }
  }
}

}  // namespace morvane
