// The batch's record reader on any bytes, as a records file: every line it gives is whole, numbered
// in order and free of line feeds; reading through a file descriptor gives what reading from
// memory gives; a limit on the line size passes over exactly the longer lines, with their sizes;
// every record either parses or gets one of the reader's error texts; every output name built from
// it stays a plain name inside the output folder; and every picture path a record names is read
// from inside the records' folder or refused with the one text that tells nothing about outside.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/output_names.hpp"
#include "cli/records.hpp"
#include "fuzz_check.hpp"
#include "json/json.hpp"
#include "package/media.hpp"

namespace {

using morvane::fuzzing::expect;
using Lines = std::vector<std::pair<std::uint64_t, std::string>>;

bool is_known_error(std::string_view error) {
  return error == "stream did not contain valid UTF-8" || error == "Unexpected end of JSON" ||
         error == "Exceeded depth limit" || error == "Failed to parse UTF-8 bytes" ||
         error.starts_with("Unexpected character: ");
}

Lines read_all(morvane::RecordReader& reader) {
  Lines lines;
  while (const auto line = reader.next()) lines.emplace_back(line->number, std::string(line->text));
  return lines;
}

// Reads `bytes` through a file descriptor: an in-memory file holding them.
Lines read_through_fd(std::string_view bytes) {
  const int fd = ::memfd_create("records", MFD_CLOEXEC);
  if (fd < 0) return {};
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t done = ::write(fd, rest.data(), rest.size());
    expect(done > 0, "the in-memory file takes the bytes");
    rest.remove_prefix(static_cast<std::size_t>(done));
  }
  ::lseek(fd, 0, SEEK_SET);
  morvane::RecordReader reader(fd);
  Lines lines = read_all(reader);
  expect(reader.error() == 0, "reading a whole file fails nowhere");
  expect(reader.bytes_taken() == bytes.size(), "every byte is taken");
  ::close(fd);
  return lines;
}

// A name from `pattern` (folder "out/", a member, the number) is the folder, one plain piece and
// the rest of the pattern.
void check_name(const morvane::OutputName& name, const morvane::JsonValue& record) {
  if (!name.ok()) {
    expect(name.path.empty(), "a refused name has no path");
    return;
  }
  expect(name.path.starts_with("out/") && name.path.ends_with(".docx"), "the pattern's frame",
         name.path);
  const std::string_view middle = std::string_view(name.path).substr(4, name.path.size() - 4 - 5);
  const std::size_t dash = middle.rfind('-');
  expect(dash != std::string_view::npos, "the number follows its dash", name.path);
  const std::string_view piece = middle.substr(0, dash);
  expect(morvane::name_piece_fault(piece).empty(), "the member's piece is a plain name", name.path);
  expect(piece == morvane::value_to_text(record["id"]), "the piece is the member's text",
         name.path);
}

// The records' folder of the picture checks, made once: pictures inside it (reached directly, by
// "..", and by a symbolic link that stays inside), and links that lead out to a picture beside it.
struct PictureFolder {
  std::string root;
  std::string outside_text = "GIF89a outside";
  std::vector<std::string> inside_texts = {"GIF89a inside a", "GIF89a inside b"};

  PictureFolder() {
    char pattern[] = "/tmp/morvane-records-fuzz-XXXXXX";
    const std::string base = ::mkdtemp(pattern);
    root = base + "/records";
    std::filesystem::create_directories(root + "/sub");
    write(root + "/a.png", inside_texts[0]);
    write(root + "/sub/b.png", inside_texts[1]);
    write(root + "/notes.txt", "no picture");
    write(base + "/secret.png", outside_text);
    std::filesystem::create_symlink("sub/b.png", root + "/in.png");
    std::filesystem::create_symlink("../secret.png", root + "/out.png");
    std::filesystem::create_symlink("..", root + "/up");
    std::filesystem::create_symlink(base + "/secret.png", root + "/abs.png");
    std::filesystem::create_symlink(base, root + "/base");
  }
  static void write(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
};

bool is_system_error(std::string_view error) {
  return error.ends_with(")") && error.find(" (os error ") != std::string_view::npos;
}

// Reads the picture a record names beneath the folder and checks what comes back.
void check_picture(const PictureFolder& folder, const std::string& path) {
  const morvane::FileReadResult read = morvane::read_picture_file(path, 1 << 20, &folder.root);
  const std::string refused = "the path leads outside " + folder.root;
  if (read.ok()) {
    bool inside = false;
    for (const std::string& text : folder.inside_texts) inside = inside || read.bytes == text;
    expect(inside, "a picture read is one inside the folder", path);
    return;
  }
  expect(read.error == refused || read.error == "not a regular file" ||
             read.error == "not a PNG, JPEG or GIF image" || is_system_error(read.error),
         "a picture refused has a known error text", path + ": " + read.error);
  if (read.error == refused) {
    // What lies outside makes no difference: a name that is not there is refused alike.
    std::string missing = path;
    for (std::size_t at; (at = missing.find("secret")) != std::string::npos;) {
      missing.replace(at, 6, "absent");
    }
    expect(morvane::read_picture_file(missing, 1 << 20, &folder.root).error == refused,
           "a path refused is refused whatever lies outside", path);
  }
}

// Every path a record's replace_images values name: a string, or an object's "path".
void check_pictures(const morvane::JsonValue& record) {
  static const PictureFolder folder;
  for (const morvane::JsonValue& instruction : record["template"]["replace_images"].items()) {
    for (const morvane::JsonValue& value : instruction["values"].items()) {
      const morvane::JsonValue& path =
          value.kind() == morvane::JsonKind::string ? value : value["path"];
      if (path.kind() == morvane::JsonKind::string && path.text().find('\0') == std::string::npos) {
        check_picture(folder, std::string(path.text()));
      }
    }
  }
}

// Reads `bytes` with a limit on the line size: the lines that pass it come without their text but
// with their size, the others as they come without one.
void check_limited(std::string_view bytes, const Lines& lines, std::uint64_t limit) {
  morvane::RecordReader reader(bytes, limit);
  std::size_t next = 0;
  while (const auto line = reader.next()) {
    if (line->dropped > 0) {
      expect(line->text.empty() && line->dropped > limit, "a line passed over is past the limit");
      while (next < lines.size() && lines[next].first < line->number) ++next;
      if (next < lines.size() && lines[next].first == line->number) ++next;
      continue;
    }
    expect(next < lines.size() && lines[next].first == line->number &&
               lines[next].second == line->text,
           "a line within the limit comes as without one");
    expect(line->text.size() <= limit, "a line given is within the limit");
    ++next;
  }
  for (; next < lines.size(); ++next) {
    expect(lines[next].second.size() > limit, "only lines past the limit are passed over");
  }
  expect(reader.bytes_taken() == bytes.size(), "every byte is taken, within a limit too");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const morvane::OutputPattern PATTERN =
      morvane::parse_output_pattern("out/{id}-{n}.docx").pattern;

  morvane::RecordReader reader(bytes);
  const Lines lines = read_all(reader);
  expect(reader.bytes_taken() == size, "every byte is taken");
  std::uint64_t last = 0;
  for (const auto& [number, text] : lines) {
    expect(number > last, "line numbers rise");
    last = number;
    expect(text.find('\n') == std::string::npos, "a line holds no line feed");
    expect(text.find_first_not_of(" \t\r") != std::string::npos, "a blank line is no record");
    const morvane::RecordParse parsed = morvane::parse_record(text);
    if (!parsed.ok()) {
      expect(is_known_error(parsed.error), "a bad record has a known error text", parsed.error);
      continue;
    }
    check_name(morvane::output_name(PATTERN, number, parsed.value), parsed.value);
    check_pictures(parsed.value);
  }
  expect(read_through_fd(bytes) == lines, "a file descriptor gives the lines memory gives");
  check_limited(bytes, lines, size > 0 ? 1 + data[0] % 64 : 1);

  // Looking at each line before taking it changes nothing.
  morvane::RecordReader peeking(bytes);
  Lines peeked;
  for (;;) {
    const auto ahead = peeking.peek();
    const std::string seen = ahead ? std::string(ahead->text) : std::string();
    const auto line = peeking.next();
    expect(ahead.has_value() == line.has_value(), "a peek sees whether a line follows");
    if (!line) break;
    expect(std::string(line->text) == seen && line->number == ahead->number,
           "a peek sees the line that follows");
    peeked.emplace_back(line->number, std::string(line->text));
  }
  expect(peeked == lines, "peeking reads the same lines");
  // A file counts its records as the reader does.
  const int fd = ::memfd_create("several", MFD_CLOEXEC);
  if (fd >= 0) {
    expect(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
           "the in-memory file takes the bytes");
    expect(morvane::holds_several_records(fd) == (lines.size() > 1),
           "a file holds several records when the reader gives several lines");
    ::close(fd);
  }
  if (!lines.empty()) {
    const std::string why = morvane::not_json_lines(lines.front().second);
    expect(why.empty() || why.ends_with("each record is one JSON object on a line of its own"),
           "a reason why records are no JSON Lines", why);
  }
  return 0;
}
