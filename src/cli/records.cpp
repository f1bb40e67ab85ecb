#include "cli/records.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/bytes.hpp"
#include "json/json.hpp"

namespace morvane {
namespace {

// Input is read in pieces of this size; a longer line grows the buffer to hold it.
constexpr std::size_t READ_SIZE = 64 * 1024;

// The reader's error for a text that ends inside a value.
constexpr std::string_view END_OF_JSON = "Unexpected end of JSON";

bool is_blank(std::string_view line) {
  if (line.starts_with(UTF8_BYTE_ORDER_MARK)) line.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

RecordReader::RecordReader(int fd, std::uint64_t max_line) : fd_(fd), max_line_(max_line) {}

RecordReader::RecordReader(std::string_view bytes, std::uint64_t max_line)
    : memory_(bytes), max_line_(max_line) {}

bool RecordReader::fill() {
  if (ended_) return false;
  if (fd_ < 0) {
    ended_ = true;
    return false;
  }
  if (start_ > 0) {  // keep only what is not handed out yet
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t kept = buffer_.size();
  resize_for_overwrite(buffer_, kept + READ_SIZE);
  for (;;) {
    const ssize_t count = ::read(fd_, buffer_.data() + kept, READ_SIZE);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) error_ = errno;
    buffer_.resize(kept + static_cast<std::size_t>(count > 0 ? count : 0));
    if (count <= 0) ended_ = true;
    return count > 0;
  }
}

std::uint64_t RecordReader::drop_line(std::uint64_t size) {
  std::uint64_t dropped = 0;
  for (;;) {
    std::string_view rest = fd_ < 0 ? memory_ : std::string_view(buffer_).substr(start_);
    const std::size_t end = rest.find('\n');
    const std::size_t taken = end == std::string_view::npos ? rest.size() : end + 1;
    if (fd_ < 0) {
      memory_.remove_prefix(taken);
    } else {
      start_ += taken;
    }
    taken_ += taken;
    dropped += taken;
    if (end != std::string_view::npos) return dropped - 1;
    if (!fill()) return std::max(dropped, size);
  }
}

std::optional<RecordReader::Line> RecordReader::next() {
  if (has_peeked_) {
    has_peeked_ = false;
    return std::exchange(peeked_, std::nullopt);
  }
  return take_line();
}

std::optional<RecordReader::Line> RecordReader::peek() {
  if (!has_peeked_) {
    peeked_ = take_line();
    has_peeked_ = true;
  }
  return peeked_;
}

std::optional<RecordReader::Line> RecordReader::take_line() {
  for (;;) {
    std::string_view rest = fd_ < 0 ? memory_ : std::string_view(buffer_).substr(start_);
    std::size_t end = rest.find('\n');
    // Without a line feed in what is buffered, read more, unless the input has ended: then the
    // rest is the last line. A line that grows past the limit is passed over.
    while (end == std::string_view::npos && rest.size() <= max_line_ && fill()) {
      rest = std::string_view(buffer_).substr(start_);
      end = rest.find('\n', rest.size() > READ_SIZE ? rest.size() - READ_SIZE : 0);
    }
    if (fd_ >= 0) rest = std::string_view(buffer_).substr(start_);  // a last fill moves the bytes
    const std::size_t line_size = end == std::string_view::npos ? rest.size() : end;
    if (line_size > max_line_ && !(end == std::string_view::npos && error_ != 0)) {
      ++line_number_;
      return Line{line_number_, {}, drop_line(line_size)};
    }
    // The end of the input, or a last line cut short by a read error, which is no record.
    if (rest.empty() || (end == std::string_view::npos && error_ != 0)) return std::nullopt;
    const std::size_t taken = end == std::string_view::npos ? rest.size() : end + 1;
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
    if (fd_ < 0) {
      memory_.remove_prefix(taken);
    } else {
      start_ += taken;
    }
    taken_ += taken;
    ++line_number_;
    if (!is_blank(line)) return Line{line_number_, line};
  }
}

std::string not_json_lines(std::string_view first) {
  const RecordParse parsed = parse_record(first);
  if (parsed.error == END_OF_JSON) {
    return "ends inside a JSON value: each record is one JSON object on a line of its own";
  }
  if (parsed.ok() && parsed.value.is_array()) {
    return "holds a JSON array: each record is one JSON object on a line of its own";
  }
  return {};
}

bool holds_several_records(int fd) {
  char chunk[64 * 1024];
  std::uint64_t records = 0;
  std::string head;   // the first bytes of the line, as many as a byte order mark has
  bool blank = true;  // the bytes after them are blank so far
  const auto end_line = [&] {
    if (!blank || !is_blank(head)) ++records;
    head.clear();
    blank = true;
  };
  for (off_t offset = 0;;) {
    const ssize_t count = ::pread(fd, chunk, sizeof chunk, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    for (const char c : std::string_view(chunk, static_cast<std::size_t>(count))) {
      if (c == '\n') {
        end_line();
        if (records > 1) return true;
      } else if (head.size() < UTF8_BYTE_ORDER_MARK.size()) {
        head += c;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        blank = false;
      }
    }
    offset += count;
  }
  end_line();  // a last line without its line feed
  return records > 1;
}

RecordParse parse_record(std::string_view line) {
  if (line.starts_with(UTF8_BYTE_ORDER_MARK)) line.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
  if (!is_valid_utf8(line)) return {{}, "stream did not contain valid UTF-8"};
  JsonParseResult parsed = parse_json(line);
  if (!parsed.ok()) return {{}, std::move(parsed.error)};
  return {std::move(parsed.value), {}};
}

}  // namespace morvane
