// The batch's record reader on any bytes, as a records file: every line it gives is whole, numbered
// in order and free of line feeds; reading through a file descriptor gives what reading from
// memory gives; every record either parses or gets one of the reader's error texts; and every
// output name built from it stays a plain name inside the output folder.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/output_names.hpp"
#include "cli/records.hpp"
#include "fuzz_check.hpp"
#include "json/json.hpp"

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
  }
  expect(read_through_fd(bytes) == lines, "a file descriptor gives the lines memory gives");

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
