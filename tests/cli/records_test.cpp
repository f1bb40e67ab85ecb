/*
 * Tests the reading of records, one JSON value per line. RecordReader reads from a string or from
 * a file descriptor, with an optional byte limit per line. next() gives each non-blank line with
 * its line number, counting blank lines too; peek() shows that line without taking it.
 * bytes_taken() counts every byte consumed, and error() holds the errno of a failed read.
 * parse_record, not_json_lines and holds_several_records parse one line, judge input by its first
 * line, and look for a second record line in a file.
 */
#include "cli/records.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvane {
namespace {

using Lines = std::vector<std::pair<std::uint64_t, std::string>>;

// Drains the reader, keeping each line's number and a copy of its text.
Lines all_lines(RecordReader& reader) {
  Lines lines;
  while (const auto line = reader.next()) lines.emplace_back(line->number, std::string(line->text));
  return lines;
}

// Blank lines, made only of spaces, tabs or "\r", are skipped but still counted, so "\n\nx" gives
// x number 3. A last line without a newline is still a record. A "\r" before "\n" stays in the
// text, as in "{}\r".
TEST(RecordReader, GivesEachRecordLineWithItsNumber) {
  const struct {
    std::string input;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n\n \t\r\n", {}},
      {"{\"a\":1}\n{\"b\":2}\n", {{1, "{\"a\":1}"}, {2, "{\"b\":2}"}}},
      {"{\"a\":1}\n{\"b\":2}", {{1, "{\"a\":1}"}, {2, "{\"b\":2}"}}},
      {"{}\r\n\r\n{}\r\n", {{1, "{}\r"}, {3, "{}\r"}}},
      {"\n\nx\n \n", {{3, "x"}}},
      {"only", {{1, "only"}}},
  };
  for (const auto& c : cases) {
    RecordReader reader{std::string_view(c.input)};
    EXPECT_EQ(all_lines(reader), c.lines) << c.input;
    EXPECT_EQ(reader.bytes_taken(), c.input.size()) << c.input;
    EXPECT_EQ(reader.error(), 0);
  }
}

// Lines longer than one read, and lines split between reads, come out whole through a pipe.
TEST(RecordReader, ReadsLongAndSplitLinesFromAPipe) {
  // A 300 KiB line is longer than one read. The lines are: 1 "first", 2 the long line, 3 blank, 4
  // to 20003 the records, 20004 "last" with no newline. That makes 20003 lines kept.
  const std::string long_line(300 * 1024, 'x');
  std::string input = "first\n" + long_line + "\n\n";
  for (int i = 0; i < 20000; ++i) input += "{\"n\":" + std::to_string(i) + "}\n";
  input += "last";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Closing the write end gives the reader end of input, so next() runs out once all bytes have
  // arrived.
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // Uneven pieces, so that lines break across reads at every kind of place.
      const ssize_t done = ::write(fds[1], rest.data(), std::min<std::size_t>(rest.size(), 7777));
      if (done <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(done));
    }
    ::close(fds[1]);
  });
  RecordReader reader(fds[0]);
  const Lines lines = all_lines(reader);
  writer.join();
  ::close(fds[0]);
  ASSERT_EQ(lines.size(), 20003u);
  EXPECT_EQ(lines[0], (std::pair<std::uint64_t, std::string>{1, "first"}));
  EXPECT_EQ(lines[1].second, long_line);
  EXPECT_EQ(lines[2], (std::pair<std::uint64_t, std::string>{4, "{\"n\":0}"}));
  EXPECT_EQ(lines[20001], (std::pair<std::uint64_t, std::string>{20003, "{\"n\":19999}"}));
  EXPECT_EQ(lines[20002], (std::pair<std::uint64_t, std::string>{20004, "last"}));
  EXPECT_EQ(reader.bytes_taken(), input.size());
}

// Fault: a record line had no size bound, so one line of 100 MB took 200 MB of each job.
TEST(RecordReader, PassesOverALineLongerThanTheLimit) {
  struct Line {
    std::uint64_t number, dropped;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  const std::string long_line(300 * 1024, 'x');
  const std::string input = "first\n" + long_line + "\n{\"a\":1}\n" + long_line;
  // With a 64 KiB limit, a longer line still comes back with its number, but with empty text and
  // `dropped` set to its length. This holds for the last line too, which has no newline.
  // bytes_taken() still counts the skipped bytes.
  const std::vector<Line> expected = {
      {1, 0, "first"}, {2, long_line.size(), ""}, {3, 0, "{\"a\":1}"}, {4, long_line.size(), ""}};
  const auto read = [](RecordReader& reader) {
    std::vector<Line> lines;
    while (const auto line = reader.next()) {
      lines.push_back({line->number, line->dropped, std::string(line->text)});
    }
    return lines;
  };
  RecordReader in_memory(input, 64 * 1024);
  EXPECT_EQ(read(in_memory), expected);
  EXPECT_EQ(in_memory.bytes_taken(), input.size());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t done = ::write(fds[1], rest.data(), std::min<std::size_t>(rest.size(), 5000));
      if (done <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(done));
    }
    ::close(fds[1]);
  });
  RecordReader from_pipe(fds[0], 64 * 1024);
  const std::vector<Line> lines = read(from_pipe);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(from_pipe.bytes_taken(), input.size());
  // A line of exactly the limit is a record.
  RecordReader at_limit(std::string_view("12345\n123456\n"), 5);
  // With a limit of 5, "12345" is kept and "123456" is dropped with 6 bytes.
  EXPECT_EQ(read(at_limit), (std::vector<Line>{{1, 0, "12345"}, {2, 6, ""}}));
}

TEST(RecordReader, StopsAtAReadError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // The descriptor was closed just above, so the first read fails.
  RecordReader reader(fds[0]);  // a file descriptor closed again
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.error(), EBADF);
}

TEST(ParseRecord, GivesTheValueOrTheReadersErrorText) {
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {R"({"id": "a", "template": {}})", ""},
      {"[1, 2]\r", ""},
      {"not json", "Unexpected character: o at (1:2)"},
      {"{\"id\": ", "Unexpected end of JSON"},
      {"{} {}", "Unexpected character: { at (1:4)"},
      {"{\"id\": \"\xff\"}", "stream did not contain valid UTF-8"},
      {R"({"id": "\ud800"})", "Failed to parse UTF-8 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_record(c.line).error, c.error) << c.line;
  EXPECT_EQ(parse_record(R"({"id": "a"})").value["id"].text(), "a");
  // A byte order mark before the record, as some editors save the first line, is no part of it.
  EXPECT_EQ(parse_record("\xEF\xBB\xBF{\"id\": \"a\"}").value["id"].text(), "a");
}

TEST(RecordReader, ShowsTheNextLineWithoutTakingIt) {
  RecordReader reader{std::string_view("\n{\"a\":1}\n{\"b\":2}\n")};
  const auto peeked = reader.peek();
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->number, 2u);
  EXPECT_EQ(std::string(reader.peek()->text), "{\"a\":1}");
  EXPECT_EQ(all_lines(reader), (Lines{{2, "{\"a\":1}"}, {3, "{\"b\":2}"}}));
  EXPECT_FALSE(reader.peek());
  EXPECT_FALSE(reader.next());
}

TEST(RecordReader, TakesALineOfAByteOrderMarkAloneForBlank) {
  RecordReader reader{std::string_view("\xEF\xBB\xBF\n{}\n")};
  EXPECT_EQ(all_lines(reader), (Lines{{2, "{}"}}));
}

// An empty reason means the input is read as records. A first line that is complete but not valid
// JSON stays a record and fails on its own. A first line that ends inside an open value, or holds
// an array, is refused with the reason given.
TEST(NotJsonLines, TellsAJsonTextFromRecordsByItsFirstLine) {
  const struct {
    std::string first;
    std::string why;
  } cases[] = {
      {R"({"id": 1, "template": {}})", ""},
      {"not json", ""},  // that record fails alone
      {"{} {}", ""},
      {"{", "ends inside a JSON value: each record is one JSON object on a line of its own"},
      {R"({"id": 1,)",
       "ends inside a JSON value: each record is one JSON object on a line of its own"},
      {"[", "ends inside a JSON value: each record is one JSON object on a line of its own"},
      {R"([{"id": 1}, {"id": 2}])",
       "holds a JSON array: each record is one JSON object on a line of its own"},
  };
  for (const auto& c : cases) EXPECT_EQ(not_json_lines(c.first), c.why) << c.first;
}

// Blank lines, a leading mark, and a line of a mark plus whitespace do not count. "\xEF\xBB" is
// not the whole mark, so that line counts as a second record. Long runs of spaces and newlines
// before a record do not hide it.
TEST(HoldsSeveralRecords, CountsTheRecordLinesOfAFileToTwo) {
  const struct {
    std::string content;
    bool several;
  } cases[] = {
      {"", false},
      {"{}", false},
      {"\n\n{}\n \t\r\n\n", false},
      {"\xEF\xBB\xBF{}\n", false},
      {"{}\n\xEF\xBB\xBF \r\n", false},  // a line of a mark alone is blank, as for the reader
      {"{}\n\xEF\xBB", true},
      {"{}\n{}", true},
      {"\n{}\n\n  x\n", true},
      {std::string(100000, ' ') + "{}\n" + std::string(100000, '\n') + "{}", true},
  };
  for (const auto& c : cases) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(c.content.data(), 1, c.content.size(), file);
    std::fflush(file);
    // The offset of 3 does not change the answers: from there, "{}\n{}" would show only one
    // record, yet the expected answer is true. The file is read from its start.
    std::fseek(file, 3, SEEK_SET);  // the file offset does not matter and stays
    EXPECT_EQ(holds_several_records(fileno(file)), c.several) << c.content.substr(0, 20);
    EXPECT_EQ(std::ftell(file), 3);
    std::fclose(file);
  }
}

}  // namespace
}  // namespace morvane
