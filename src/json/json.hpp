#pragma once
// The JSON value of a data file, its parser and the compact writer.
//
// Reading works like a null handle: a missing key, a wrong type or an index past the end gives the
// shared null value, which chains safely (`data["rows"][3]["name"]`).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace morvane {

enum class JsonKind : unsigned char { null, boolean, number, string, array, object };

class alignas(8) JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;  // members in file order; a repeated key keeps both

  JsonValue() = default;  // null
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  static JsonValue make_boolean(bool value);
  // `literal` is the number exactly as the JSON text writes it (for example "-2.50e3").
  static JsonValue make_number(std::string literal);
  static JsonValue make_string(std::string text);
  static JsonValue make_array(Array items);
  static JsonValue make_object(Object members);

  JsonKind kind() const;
  bool is_null() const { return kind() == JsonKind::null; }
  bool is_array() const { return kind() == JsonKind::array; }
  bool is_object() const { return kind() == JsonKind::object; }

  // Returns the boolean, or false for any other kind.
  bool boolean() const;
  // Returns the string's text, or the number's literal as written; empty for other kinds.
  // The view lives as long as the value, unchanged and unmoved.
  std::string_view text() const;

  // Returns the member named `key` (the first, if repeated), or null if this is no object or
  // has no such member.
  const JsonValue& operator[](std::string_view key) const;
  // Returns the array element at `index`, or null if this is no array or the index is past the end.
  const JsonValue& operator[](std::size_t index) const;
  // Returns the number of elements of an array or members of an object; 0 for other kinds.
  std::size_t size() const;
  // Returns the elements of an array, or an empty list for other kinds.
  const Array& items() const;
  // Returns the members of an object in file order, or an empty list for other kinds.
  const Object& members() const;

 private:
  friend class JsonParser;  // builds texts straight from the document, without a std::string

  JsonValue(JsonKind kind, std::string_view text);  // a string or a number literal
  void release();
  void take(JsonValue& other);

  // A data file can hold millions of values, so a value is 16 bytes: texts of up to
  // INLINE_CAPACITY bytes (most cells and literals) sit inline; longer texts, arrays and objects
  // live on the heap behind one pointer stored at HEAP_POINTER_OFFSET of `payload_`.
  static constexpr std::size_t INLINE_CAPACITY = 14;
  static constexpr std::size_t HEAP_POINTER_OFFSET = 6;
  static constexpr unsigned char ON_HEAP = 0xff;  // `inline_size_` of a text kept on the heap

  JsonKind kind_ = JsonKind::null;
  unsigned char inline_size_ = 0;
  char payload_[INLINE_CAPACITY] = {};
};

// Returns the shared null value that lookups give for what is missing.
const JsonValue& json_null();

struct JsonParseResult {
  JsonValue value;
  std::string error;  // empty on success, else one of the reader's error texts
  bool ok() const { return error.empty(); }
};

// Parses one JSON document from `text` (UTF-8). Object members keep their file order, numbers their
// literal. Errors: "Unexpected character: C at (LINE:COLUMN)", "Unexpected end of JSON",
// "Exceeded depth limit" (more than 512 nested arrays and objects), "Failed to parse UTF-8 bytes".
[[nodiscard]] JsonParseResult parse_json(std::string_view text);

// Returns the text of a value as the instructions insert it: a string unchanged, "true"/"false",
// a number in plain decimal form from its literal, "null" for null, arrays and objects.
std::string value_to_text(const JsonValue& value);

// Appends `text` as a JSON string (quotes included) with the listing escapes: \" \\ \b \t \n \f \r,
// \u00XX for other control characters, everything else unchanged.
void append_json_string(std::string& out, std::string_view text);

// Returns the value written as compact JSON (no spaces), numbers as value_to_text writes them.
std::string to_compact_json(const JsonValue& value);

}  // namespace morvane
