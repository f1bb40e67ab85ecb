#pragma once
// A batch's records: JSON Lines read one line at a time, so that memory holds a line, not the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace morvane {

// Reads lines from a file descriptor (standard input, a pipe or a file) or from memory.
class RecordReader {
 public:
  // Reads from `fd`, which the caller keeps open and closes. A line longer than `max_line` bytes is
  // passed over as it is read, never held whole (see Line::dropped).
  explicit RecordReader(int fd, std::uint64_t max_line = UINT64_MAX);
  // Reads the lines of `bytes`, which must outlive the reader.
  explicit RecordReader(std::string_view bytes, std::uint64_t max_line = UINT64_MAX);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  struct Line {
    std::uint64_t number;       // 1 for the first line of the input
    std::string_view text;      // without its line feed; valid until the next call
    std::uint64_t dropped = 0;  // for a line longer than the limit: its size (`text` is empty)
  };
  // Returns the next line that holds more than JSON whitespace (blank lines are no records), or
  // nothing at the end of the input or after a read error.
  std::optional<Line> next();
  // Returns the line that next() will return, without taking it; valid until that call returns.
  std::optional<Line> peek();

  // Returns the number of bytes of the input taken so far.
  std::uint64_t bytes_taken() const { return taken_; }
  // Returns the error number of a failed read, or 0.
  int error() const { return error_; }

 private:
  // Reads more of the input into the buffer; returns false at its end (or on an error).
  bool fill();
  std::optional<Line> take_line();

  // Passes over the rest of a line too long to hold, `size` bytes of which are seen; returns its
  // whole size.
  std::uint64_t drop_line(std::uint64_t size);

  int fd_ = -1;  // -1 when reading from memory
  std::string_view memory_;
  std::uint64_t max_line_ = UINT64_MAX;
  std::string buffer_;  // read from fd_: bytes not yet handed out start at `start_`
  std::size_t start_ = 0;
  std::uint64_t line_number_ = 0;
  std::uint64_t taken_ = 0;
  int error_ = 0;
  bool ended_ = false;
  std::optional<Line> peeked_;
  bool has_peeked_ = false;
};

struct RecordParse {
  JsonValue value;
  std::string error;  // empty on success, else the reader's error text
  bool ok() const { return error.empty(); }
};

// Parses one record line: strict UTF-8 ("stream did not contain valid UTF-8"), then one JSON text
// (the JSON reader's error texts, with line 1 for the record's line). A byte order mark before it
// is passed over.
[[nodiscard]] RecordParse parse_record(std::string_view line);

// Returns why records whose first line is `first` are no JSON Lines, or empty if they may be: the
// line ends inside a JSON value (a JSON text written over several lines) or holds an array. The
// reason reads after "line N ".
[[nodiscard]] std::string not_json_lines(std::string_view first);

// Returns whether the regular file open as `fd` holds more than one record line (a line that
// RecordReader does not pass over as blank), reading it from its start with pread; the file offset
// stays as it is.
[[nodiscard]] bool holds_several_records(int fd);

}  // namespace morvane
