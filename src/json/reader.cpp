#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "json/json.hpp"

namespace morvane {
namespace {

constexpr std::size_t DEPTH_LIMIT = 512;
constexpr std::string_view END_OF_JSON = "Unexpected end of JSON";
constexpr std::string_view DEPTH_EXCEEDED = "Exceeded depth limit";
constexpr std::string_view BAD_UNICODE_ESCAPE = "Failed to parse UTF-8 bytes";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns the number of bytes of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte < 0xC0) return 1;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  return 4;
}

}  // namespace

// Reads a document without recursion: open arrays and objects are frames on an explicit stack,
// and the finished values and member names of all open frames wait in two shared lists until
// their container closes. The closed container gets an exactly sized vector, so no capacity is
// wasted on the millions of small arrays a table can hold.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  JsonParseResult parse() {
    skip_whitespace();
    for (;;) {
      const Step step = begin_value();
      if (step == Step::failed) return failure();
      if (step == Step::opened) continue;
      // A value is complete: close containers until one expects a further element.
      for (;;) {
        skip_whitespace();
        if (frames_.empty()) {
          if (!at_end()) return failure(unexpected_character());
          return JsonParseResult{std::move(values_.back()), {}};
        }
        if (at_end()) return failure(std::string(END_OF_JSON));
        const bool in_object = frames_.back().object;
        const char c = text_[pos_];
        if (c == ',') {
          ++pos_;
          skip_whitespace();
          if (in_object && !read_member_name()) return failure();
          break;
        }
        if (c != (in_object ? '}' : ']')) return failure(unexpected_character());
        ++pos_;
        close_container();
      }
    }
  }

 private:
  enum class Step { completed, opened, failed };

  struct Frame {
    bool object;
    std::size_t first_value;
    std::size_t first_key;
  };

  bool at_end() const { return pos_ >= text_.size(); }

  void skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  }

  JsonParseResult failure(std::string error) {
    error_ = std::move(error);
    return failure();
  }

  // Returns the failure that a `fail` call has recorded.
  JsonParseResult failure() { return JsonParseResult{JsonValue(), std::move(error_)}; }

  bool fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  bool fail_unexpected() { return fail(unexpected_character()); }

  bool fail_at_end() { return fail(std::string(END_OF_JSON)); }

  // Lets a step pass on the failure that a `fail` call has just recorded.
  static Step failed(bool /*false*/) { return Step::failed; }

  // Describes the character at the current position, its column counted in characters.
  std::string unexpected_character() const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < pos_; ++i) {
      const auto byte = static_cast<unsigned char>(text_[i]);
      if (byte == '\n') {
        ++line;
        column = 1;
      } else if ((byte & 0xC0) != 0x80) {
        ++column;
      }
    }
    return "Unexpected character: " + std::string(text_.substr(pos_, utf8_length(text_[pos_]))) +
           " at (" + std::to_string(line) + ":" + std::to_string(column) + ")";
  }

  Step begin_value() {
    if (at_end()) return failed(fail_at_end());
    switch (text_[pos_]) {
      case '[':
        return open_container(false);
      case '{':
        return open_container(true);
      case '"': {
        std::string_view text;
        if (!read_string(text)) return Step::failed;
        values_.push_back(JsonValue(JsonKind::string, text));
        return Step::completed;
      }
      case 't':
        return read_literal("true", JsonValue::make_boolean(true));
      case 'f':
        return read_literal("false", JsonValue::make_boolean(false));
      case 'n':
        return read_literal("null", JsonValue());
      default:
        if (text_[pos_] == '-' || is_digit(text_[pos_])) return read_number();
        return failed(fail_unexpected());
    }
  }

  Step open_container(bool object) {
    if (frames_.size() == DEPTH_LIMIT) return failed(fail(std::string(DEPTH_EXCEEDED)));
    frames_.push_back(Frame{object, values_.size(), keys_.size()});
    ++pos_;
    skip_whitespace();
    if (!at_end() && text_[pos_] == (object ? '}' : ']')) {
      ++pos_;
      close_container();
      return Step::completed;
    }
    if (object && !read_member_name()) return Step::failed;
    return Step::opened;
  }

  void close_container() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    const auto first_value = values_.begin() + static_cast<std::ptrdiff_t>(frame.first_value);
    if (!frame.object) {
      JsonValue::Array items;
      items.reserve(values_.size() - frame.first_value);
      for (auto it = first_value; it != values_.end(); ++it) items.push_back(std::move(*it));
      values_.erase(first_value, values_.end());
      values_.push_back(JsonValue::make_array(std::move(items)));
      return;
    }
    const auto first_key = keys_.begin() + static_cast<std::ptrdiff_t>(frame.first_key);
    JsonValue::Object members;
    members.reserve(keys_.size() - frame.first_key);
    auto value = first_value;
    for (auto key = first_key; key != keys_.end(); ++key, ++value) {
      members.emplace_back(std::move(*key), std::move(*value));
    }
    keys_.erase(first_key, keys_.end());
    values_.erase(first_value, values_.end());
    values_.push_back(JsonValue::make_object(std::move(members)));
  }

  // Reads `"name"`, the colon and the whitespace around it.
  bool read_member_name() {
    if (at_end()) return fail_at_end();
    if (text_[pos_] != '"') return fail_unexpected();
    std::string_view name;
    if (!read_string(name)) return false;
    keys_.emplace_back(name);
    skip_whitespace();
    if (at_end()) return fail_at_end();
    if (text_[pos_] != ':') return fail_unexpected();
    ++pos_;
    skip_whitespace();
    return true;
  }

  Step read_literal(std::string_view literal, JsonValue value) {
    for (const char expected : literal) {
      if (at_end()) return failed(fail_at_end());
      if (text_[pos_] != expected) return failed(fail_unexpected());
      ++pos_;
    }
    values_.push_back(std::move(value));
    return Step::completed;
  }

  bool read_digits() {
    if (at_end()) return fail_at_end();
    if (!is_digit(text_[pos_])) return fail_unexpected();
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return true;
  }

  Step read_number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (!at_end() && text_[pos_] == '0') {
      ++pos_;  // a leading zero stands alone: a digit after it is left for the caller to reject
    } else if (!read_digits()) {
      return Step::failed;
    }
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      if (!read_digits()) return Step::failed;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!read_digits()) return Step::failed;
    }
    values_.push_back(JsonValue(JsonKind::number, text_.substr(start, pos_ - start)));
    return Step::completed;
  }

  // Reads a string starting at its opening quote. `out` views the document itself when the string
  // has no escapes, else `scratch_`, and stays valid until the next call.
  bool read_string(std::string_view& out) {
    ++pos_;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (byte == '\\') break;
      if (byte < 0x20) return fail_unexpected();
      ++pos_;
    }
    scratch_.assign(text_.substr(start, pos_ - start));
    for (;;) {
      if (at_end()) return fail_at_end();
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        out = scratch_;
        ++pos_;
        return true;
      }
      if (byte < 0x20) return fail_unexpected();
      if (byte == '\\') {
        ++pos_;
        if (!read_escape()) return false;
        continue;
      }
      const std::size_t run = pos_;
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20) {
        ++pos_;
      }
      scratch_.append(text_.substr(run, pos_ - run));
    }
  }

  // Reads the escape after a backslash into `scratch_`.
  bool read_escape() {
    if (at_end()) return fail_at_end();
    const char c = text_[pos_];
    char replacement = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        replacement = c;
        break;
      case 'b':
        replacement = '\b';
        break;
      case 'f':
        replacement = '\f';
        break;
      case 'n':
        replacement = '\n';
        break;
      case 'r':
        replacement = '\r';
        break;
      case 't':
        replacement = '\t';
        break;
      case 'u':
        ++pos_;
        return read_unicode_escape();
      default:
        return fail_unexpected();
    }
    scratch_ += replacement;
    ++pos_;
    return true;
  }

  bool read_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_at_end();
      const char c = text_[pos_];
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail_unexpected();
      }
      value = value * 16 + digit;
      ++pos_;
    }
    return true;
  }

  // Reads the four hex digits after "\u", and the low half that must follow a high surrogate.
  bool read_unicode_escape() {
    std::uint32_t code_point = 0;
    if (!read_hex4(code_point)) return false;
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return fail(std::string(BAD_UNICODE_ESCAPE));
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (at_end()) return fail_at_end();
      if (text_.substr(pos_, 2) != "\\u") return fail(std::string(BAD_UNICODE_ESCAPE));
      pos_ += 2;
      std::uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(std::string(BAD_UNICODE_ESCAPE));
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(scratch_, code_point);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
  std::vector<Frame> frames_;
  std::vector<JsonValue> values_;
  std::vector<std::string> keys_;
  std::string scratch_;  // the text of a string with escapes, reused from string to string
};

JsonParseResult parse_json(std::string_view text) { return JsonParser(text).parse(); }

}  // namespace morvane
