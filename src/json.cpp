/*
 * Reads JSON text into JsonValue trees and writes them back out. JsonValue is a 16-byte tagged
 * value: short strings and number literals sit inline in its payload, while longer text, arrays
 * and objects live on the heap behind a pointer stored in that payload. The copy, move and release
 * methods keep each heap block owned by exactly one value. parse_json runs JsonParser, which
 * builds containers bottom-up on explicit stacks. value_to_text and to_compact_json write values
 * back out, rebuilding numbers from their literal digits rather than through a double.
 */
#include "json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// Every value must stay this size, so a change to the payload layout that grows JsonValue fails to
// compile here.
static_assert(sizeof(JsonValue) == 16, "a data file can hold millions of values");

namespace {

// open_container checks this before it pushes a frame, so at most 512 containers can be open at
// once; the 513th nested bracket fails with DEPTH_EXCEEDED.
constexpr std::size_t DEPTH_LIMIT = 512;
constexpr std::string_view END_OF_JSON = "Unexpected end of JSON";
constexpr std::string_view DEPTH_EXCEEDED = "Exceeded depth limit";
// Reported for a lone low surrogate, or a high surrogate not followed by a valid low one (see
// read_unicode_escape).
constexpr std::string_view BAD_UNICODE_ESCAPE = "Failed to parse UTF-8 bytes";

// A value's heap pointer is kept in its byte payload, so it is copied in and out rather than
// read through a cast.
template <typename T>
T* load_pointer(const char* at) {
  T* pointer = nullptr;
  std::memcpy(&pointer, at, sizeof pointer);
  return pointer;
}

void store_pointer(char* at, const void* pointer) { std::memcpy(at, &pointer, sizeof pointer); }

// A long text is one allocation: its size, then its bytes.
char* new_text_block(std::string_view text) {
  // The block holds sizeof(std::size_t) bytes of length, then the text, with no terminator.
  // release frees it with delete[].
  const std::size_t size = text.size();
  char* block = new char[sizeof size + size];
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, text.data(), size);
  return block;
}

// Reads back the length that new_text_block wrote. The view stays valid only as long as the block
// lives.
std::string_view block_text(const char* block) {
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return {block + sizeof size, size};
}

// items() and members() return these for values of other kinds, so a loop over a scalar's items
// runs zero times instead of touching a null pointer.
const JsonValue::Array& empty_array() {
  static const JsonValue::Array empty;
  return empty;
}

const JsonValue::Object& empty_object() {
  static const JsonValue::Object empty;
  return empty;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns the number of bytes of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  // Continuation bytes (0x80–0xBF) also count as 1 here, so a stray one is shown alone. Example:
  // lead 0xE2 gives 3.
  if (byte < 0xC0) return 1;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  return 4;
}

// Encodes one code point of up to 0x10FFFF. Example: U+20AC goes through the three-byte branch as
// E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

// Reads a document without recursion: open arrays and objects are frames on an explicit stack,
// and the finished values and member names of all open frames wait in two shared lists until
// their container closes. The closed container gets an exactly sized vector, so no capacity is
// wasted on the millions of small arrays a table can hold.
class JsonParser {
 public:
  // Only views `text`. Strings and keys are copied into the values the parser builds, so the
  // result does not depend on `text` once parse returns.
  explicit JsonParser(std::string_view text) : text_(text) {}

  // Each turn either completes a scalar or empty container, or opens a frame whose first element
  // comes next. The inner loop then consumes commas and closing brackets; when no frame is left,
  // values_ holds exactly the top-level value.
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
          // Trailing non-whitespace after the top-level value fails. Example: "1 2" reports the
          // '2' at (1:3).
          if (!at_end()) return failure(unexpected_character());
          return JsonParseResult{std::move(values_.back()), {}};
        }
        if (at_end()) return failure(std::string(END_OF_JSON));
        const bool in_object = frames_.back().object;
        const char c = text_[pos_];
        if (c == ',') {
          ++pos_;
          skip_whitespace();
          // After a comma inside an object, a member name must come next. "{\"a\":1,}" therefore
          // fails on the '}', and "[1,]" fails in begin_value, because ']' starts no value.
          if (in_object && !read_member_name()) return failure();
          break;
        }
        // A mismatched closer such as "[1}" fails here.
        if (c != (in_object ? '}' : ']')) return failure(unexpected_character());
        ++pos_;
        close_container();
      }
    }
  }

 private:
  enum class Step { completed, opened, failed };

  // first_value and first_key record the sizes of values_ and keys_ when the container opened;
  // every entry beyond them belongs to this container.
  struct Frame {
    bool object;
    std::size_t first_value;
    std::size_t first_key;
  };

  bool at_end() const { return pos_ >= text_.size(); }

  void skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  }

  // Records the error and returns the failed result. The plain failure() overload is for paths
  // where a fail call has already set error_.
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
    // The position is worked out only when a failure happens, by rescanning from the start.
    // Columns skip UTF-8 continuation bytes, so "é" advances the column once.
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
    // substr clamps at the end of the text, so a character cut short by the end of the document is
    // shown with the bytes that remain.
    return "Unexpected character: " + std::string(text_.substr(pos_, utf8_length(text_[pos_]))) +
           " at (" + std::to_string(line) + ":" + std::to_string(column) + ")";
  }

  // Dispatches on the first byte of a value. Only '-' or a digit starts a number, so ".5" and "+1"
  // fail as unexpected characters.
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
    // The depth check comes before the push, so frames_ never grows past DEPTH_LIMIT.
    if (frames_.size() == DEPTH_LIMIT) return failed(fail(std::string(DEPTH_EXCEEDED)));
    frames_.push_back(Frame{object, values_.size(), keys_.size()});
    ++pos_;
    skip_whitespace();
    // An empty container closes at once and counts as a completed value, so the caller goes on to
    // look for a comma or closer.
    if (!at_end() && text_[pos_] == (object ? '}' : ']')) {
      ++pos_;
      close_container();
      return Step::completed;
    }
    // An object's first member name is read here, so that when parse returns to begin_value, the
    // value for that name comes next.
    if (object && !read_member_name()) return Step::failed;
    return Step::opened;
  }

  // Pops the frame and moves its tail of values_ (and, for an object, keys_) into a vector
  // reserved to the exact count. In an object each name is pushed just before its value, so both
  // tails are equally long and pair up in order. Duplicate names are kept as separate members.
  void close_container() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    const auto first_value = values_.begin() + static_cast<std::ptrdiff_t>(frame.first_value);
    if (!frame.object) {
      JsonValue::Array items;
      items.reserve(values_.size() - frame.first_value);
      // Items are moved, not copied, so nested heap blocks just change owner before the erase
      // drops the emptied shells.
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
    // Copies the name into a std::string, because the view may point into scratch_, which the
    // member's own string value would overwrite.
    keys_.emplace_back(name);
    skip_whitespace();
    if (at_end()) return fail_at_end();
    if (text_[pos_] != ':') return fail_unexpected();
    ++pos_;
    skip_whitespace();
    return true;
  }

  // Compares byte by byte. Example: "tru" at the end of the text fails with END_OF_JSON, and
  // "trux" fails on the 'x'.
  Step read_literal(std::string_view literal, JsonValue value) {
    for (const char expected : literal) {
      if (at_end()) return failed(fail_at_end());
      if (text_[pos_] != expected) return failed(fail_unexpected());
      ++pos_;
    }
    values_.push_back(std::move(value));
    return Step::completed;
  }

  // Requires at least one digit, so "1." and "1e" fail.
  bool read_digits() {
    if (at_end()) return fail_at_end();
    if (!is_digit(text_[pos_])) return fail_unexpected();
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return true;
  }

  Step read_number() {
    // Validates the JSON number grammar and keeps the literal as written, for example "-0.5e+3",
    // without converting it. "01" is read as "0", and the '1' then fails in the caller.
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
    // Fast path: a string without escapes is returned as a view into the document. Bytes below
    // 0x20 fail; bytes of 0x80 and above pass as they are.
    ++pos_;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      // At the first backslash, the prefix read so far goes into scratch_ and the slow loop takes
      // over.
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
      // Copies runs of plain bytes in one append rather than byte by byte.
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

  // Accepts hex digits in either case. Example: "00e9" gives 0xE9 (233).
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
    // A low surrogate may only follow a high one, so one standing alone fails.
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
  // Finished values of all open frames, innermost last. close_container folds each frame's tail
  // into a single value.
  std::vector<JsonValue> values_;
  // Member names of open objects, parallel to their values in values_.
  std::vector<std::string> keys_;
  std::string scratch_;  // the text of a string with escapes, reused from string to string
};

// Text of up to INLINE_CAPACITY bytes is copied into the payload and its length kept in
// inline_size_. Longer text goes to a heap block, marked by ON_HEAP, with the pointer at
// HEAP_POINTER_OFFSET.
JsonValue::JsonValue(JsonKind kind, std::string_view text) : kind_(kind) {
  if (text.size() <= INLINE_CAPACITY) {
    inline_size_ = static_cast<unsigned char>(text.size());
    if (!text.empty()) std::memcpy(payload_, text.data(), text.size());
    return;
  }
  inline_size_ = ON_HEAP;
  store_pointer(payload_ + HEAP_POINTER_OFFSET, new_text_block(text));
}

// The raw payload copy carries inline text as is. For heap kinds, the copied pointer is then
// replaced by a fresh deep copy, so no two values share a block. Copying an array copies every
// item recursively.
JsonValue::JsonValue(const JsonValue& other)
    : kind_(other.kind_), inline_size_(other.inline_size_) {
  std::memcpy(payload_, other.payload_, INLINE_CAPACITY);
  char* const pointer = payload_ + HEAP_POINTER_OFFSET;
  switch (kind_) {
    case JsonKind::array:
      store_pointer(pointer, new Array(other.items()));
      break;
    case JsonKind::object:
      store_pointer(pointer, new Object(other.members()));
      break;
    case JsonKind::number:
    case JsonKind::string:
      if (inline_size_ == ON_HEAP) store_pointer(pointer, new_text_block(other.text()));
      break;
    case JsonKind::null:
    case JsonKind::boolean:
      break;
  }
}

// take leaves `other` null, so its destructor frees nothing that this value now owns.
JsonValue::JsonValue(JsonValue&& other) noexcept { take(other); }

// The copy is made before release, so assigning a value nested inside this one still reads it
// before it is freed.
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    JsonValue copy(other);
    release();
    take(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

JsonValue::~JsonValue() { release(); }

// Frees the heap block for the current kind, then resets to null, so a later release or the
// destructor does nothing.
void JsonValue::release() {
  const char* const pointer = payload_ + HEAP_POINTER_OFFSET;
  switch (kind_) {
    case JsonKind::array:
      delete load_pointer<Array>(pointer);
      break;
    case JsonKind::object:
      delete load_pointer<Object>(pointer);
      break;
    case JsonKind::number:
    case JsonKind::string:
      if (inline_size_ == ON_HEAP) delete[] load_pointer<char>(pointer);
      break;
    case JsonKind::null:
    case JsonKind::boolean:
      break;
  }
  kind_ = JsonKind::null;
  inline_size_ = 0;
}

// Moves `other`'s content into this value, which holds nothing, and leaves `other` null.
void JsonValue::take(JsonValue& other) {
  kind_ = other.kind_;
  inline_size_ = other.inline_size_;
  // The stored pointer comes across with the payload bytes. Clearing other's kind is what hands
  // over ownership, since release ignores a null value's payload.
  std::memcpy(payload_, other.payload_, INLINE_CAPACITY);
  other.kind_ = JsonKind::null;
  other.inline_size_ = 0;
}

// payload_[0] holds the flag that boolean() reads.
JsonValue JsonValue::make_boolean(bool value) {
  JsonValue result;
  result.kind_ = JsonKind::boolean;
  result.payload_[0] = value ? 1 : 0;
  return result;
}

// The literal is not checked here. number_to_text writes a literal that is not a JSON number back
// unchanged.
JsonValue JsonValue::make_number(std::string literal) {
  return JsonValue(JsonKind::number, literal);
}

JsonValue JsonValue::make_string(std::string text) { return JsonValue(JsonKind::string, text); }

JsonValue JsonValue::make_array(Array items) {
  JsonValue result;
  store_pointer(result.payload_ + HEAP_POINTER_OFFSET, new Array(std::move(items)));
  result.kind_ = JsonKind::array;
  return result;
}

JsonValue JsonValue::make_object(Object members) {
  JsonValue result;
  store_pointer(result.payload_ + HEAP_POINTER_OFFSET, new Object(std::move(members)));
  result.kind_ = JsonKind::object;
  return result;
}

JsonKind JsonValue::kind() const { return kind_; }

// Any value that is not a boolean reads as false.
bool JsonValue::boolean() const { return kind_ == JsonKind::boolean && payload_[0] != 0; }

// Empty for kinds without text. For inline text, the view points into this value's own payload, so
// it must not outlive the value.
std::string_view JsonValue::text() const {
  if (kind_ != JsonKind::string && kind_ != JsonKind::number) return {};
  if (inline_size_ != ON_HEAP) return {payload_, inline_size_};
  return block_text(load_pointer<const char>(payload_ + HEAP_POINTER_OFFSET));
}

// Linear search that returns the first member of a repeated name. A missing name, or a value that
// is not an object, gives the shared null.
const JsonValue& JsonValue::operator[](std::string_view key) const {
  for (const auto& member : members()) {
    if (member.first == key) return member.second;
  }
  return json_null();
}

// An index out of range, or a value that is not an array, gives the shared null instead of
// failing.
const JsonValue& JsonValue::operator[](std::size_t index) const {
  const Array& elements = items();
  return index < elements.size() ? elements[index] : json_null();
}

std::size_t JsonValue::size() const {
  if (kind_ == JsonKind::array) return items().size();
  if (kind_ == JsonKind::object) return members().size();
  return 0;
}

const JsonValue::Array& JsonValue::items() const {
  if (kind_ != JsonKind::array) return empty_array();
  return *load_pointer<const Array>(payload_ + HEAP_POINTER_OFFSET);
}

const JsonValue::Object& JsonValue::members() const {
  if (kind_ != JsonKind::object) return empty_object();
  return *load_pointer<const Object>(payload_ + HEAP_POINTER_OFFSET);
}

const JsonValue& json_null() {
  static const JsonValue null_value;
  return null_value;
}

// The parser's stacks live only for this call.
JsonParseResult parse_json(std::string_view text) { return JsonParser(text).parse(); }

namespace {

// Exponents of up to this many digits are worked out in 64 bits; longer ones as decimal text.
constexpr std::size_t MAX_NATIVE_EXPONENT_DIGITS = 15;
// Plain digits are written up to this many places; beyond it, exponent notation.
constexpr std::int64_t MAX_PLAIN_DIGITS = 20;
// Example: 1e-17 is written as "0.00000000000000001" (17 places), but 1e-18 as "1e-18".
constexpr std::int64_t MAX_PLAIN_DECIMALS = 17;

// Returns the decimal `digits` (no leading zero) plus `change`, for a number of more digits than
// `change` has, so the result stays positive.
std::string add_to_digits(std::string digits, std::int64_t change) {
  // Works one decimal digit of `change` at a time from the right, carrying or borrowing through
  // `rest`. Example: "100" + (-3) → "097" → "97"; "99" + 5 leaves a carry of 1 that is prepended,
  // giving "104".
  const bool subtract = change < 0;
  std::uint64_t rest = subtract ? 0 - static_cast<std::uint64_t>(change)
                                : static_cast<std::uint64_t>(change);
  for (std::size_t i = digits.size(); i-- > 0 && rest != 0;) {
    const int step = static_cast<int>(rest % 10);
    rest /= 10;
    int digit = digits[i] - '0' + (subtract ? -step : step);
    if (digit < 0 || digit > 9) {
      digit += subtract ? 10 : -10;
      ++rest;
    }
    digits[i] = static_cast<char>('0' + digit);
  }
  if (rest != 0) digits.insert(0, std::to_string(rest));
  // Strips leading zeros but always keeps at least one digit.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return digits;
}

// Writes a number from the digits and exponent its literal holds, never through a double, so
// that "2.50" stays "2.50" and long integers keep every digit.
std::string number_to_text(std::string_view literal) {
  std::size_t pos = 0;
  const auto digits_from = [&](std::size_t start) {
    while (pos < literal.size() && is_digit(literal[pos])) ++pos;
    return literal.substr(start, pos - start);
  };
  const bool negative = !literal.empty() && literal[0] == '-';
  if (negative) ++pos;
  const std::string_view whole = digits_from(pos);
  std::string_view fraction;
  if (pos < literal.size() && literal[pos] == '.') fraction = digits_from(++pos);
  std::string_view exponent_digits;
  bool negative_exponent = false;
  if (pos < literal.size() && (literal[pos] == 'e' || literal[pos] == 'E')) {
    ++pos;
    negative_exponent = pos < literal.size() && literal[pos] == '-';
    if (pos < literal.size() && (literal[pos] == '-' || literal[pos] == '+')) ++pos;
    exponent_digits = digits_from(pos);
  }
  // Anything that is not a full JSON number, such as "1x", comes back unchanged.
  if (whole.empty() || pos != literal.size()) return std::string(literal);  // not a JSON number

  // The value is digits × 10^(exponent − fraction size). Example: "2.50" gives digits "250" and
  // exponent −2, written as "2.50".
  std::string digits = std::string(whole) + std::string(fraction);
  digits.erase(0, digits.find_first_not_of('0'));
  // A literal of all zeros, such as "0.000", becomes "0", or "-0" when negative.
  if (digits.empty()) return negative ? "-0" : "0";
  const auto count = static_cast<std::int64_t>(digits.size());
  std::string out = negative ? "-" : "";
  // Writes the leading digit, then any others after a point, then 'e'. Example: "12345" becomes
  // "1.2345e".
  const auto append_mantissa = [&] {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
  };

  // Leading zeros in the exponent are dropped, so its digit count measures its real size.
  exponent_digits.remove_prefix(std::min(exponent_digits.find_first_not_of('0'),
                                         exponent_digits.size()));
  if (exponent_digits.size() > MAX_NATIVE_EXPONENT_DIGITS) {
    // Far beyond any plain form: the exponent is moved by the mantissa's digits as decimal text,
    // so that every such literal keeps its own value (and writes back to itself).
    const std::int64_t shift = count - 1 - static_cast<std::int64_t>(fraction.size());
    append_mantissa();
    if (negative_exponent) out += '-';
    out += add_to_digits(std::string(exponent_digits), negative_exponent ? -shift : shift);
    return out;
  }
  std::int64_t exponent = 0;
  // At most 15 digits, so this cannot overflow 64 bits.
  for (const char c : exponent_digits) exponent = exponent * 10 + (c - '0');
  if (negative_exponent) exponent = -exponent;
  exponent -= static_cast<std::int64_t>(fraction.size());
  // Example: "1.5e3" gives digits "15" and exponent 2, written as "1500". 1e20 would need 21
  // digits, so it falls through to "1e20".
  if (exponent >= 0 && count + exponent <= MAX_PLAIN_DIGITS) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent), '0');
  } else if (exponent < 0 && -exponent <= MAX_PLAIN_DECIMALS) {
    const auto decimals = static_cast<std::size_t>(-exponent);
    if (digits.size() > decimals) {
      out.append(digits, 0, digits.size() - decimals);
      out += '.';
      out.append(digits, digits.size() - decimals);
    } else {
      // Example: "5e-3" becomes "0.005".
      out += "0.";
      out.append(decimals - digits.size(), '0');
      out += digits;
    }
  } else {
    // Example: "123e-20" has exponent −20, past 17 places, so it is written as "1.23e" followed by
    // −20 + 3 − 1, giving "1.23e-18".
    append_mantissa();
    out += std::to_string(exponent + count - 1);
  }
  return out;
}

// Writes with no whitespace, keeping member order and duplicate names. Numbers go through
// number_to_text, so "1E2" comes out as "100".
void append_compact(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::string:
      append_json_string(out, value.text());
      return;
    case JsonKind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) out += ',';
        first = false;
        append_compact(out, item);
      }
      out += ']';
      return;
    }
    case JsonKind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.members()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_compact(out, member);
      }
      out += '}';
      return;
    }
    case JsonKind::null:
    case JsonKind::boolean:
    case JsonKind::number:
      out += value_to_text(value);
      return;
  }
}

}  // namespace

// Strings come back raw, not quoted or escaped. Null, arrays and objects all give "null";
// append_compact handles containers itself and never passes them here.
std::string value_to_text(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::string:
      return std::string(value.text());
    case JsonKind::number:
      return number_to_text(value.text());
    case JsonKind::boolean:
      return value.boolean() ? "true" : "false";
    case JsonKind::null:
    case JsonKind::array:
    case JsonKind::object:
      break;
  }
  return "null";
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += HEX_DIGITS[byte >> 4];
        out += HEX_DIGITS[byte & 0xF];
        break;
    }
  }
  // Writes the run left after the last escaped byte.
  out.append(text, run, text.size() - run);
  out += '"';
}

// Builds the whole text in one string by walking the value recursively.
std::string to_compact_json(const JsonValue& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace morvane
