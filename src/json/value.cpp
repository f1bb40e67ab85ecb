/*
 * Implements the 16-byte JsonValue: a kind byte, a size byte and a 14-byte payload holding either
 * a short text or one owning heap pointer. Copying deep-copies heap parts, release frees them and
 * resets to null, and take moves raw bytes and nulls the source, so no two values share a block.
 * Readers answer a mismatched kind with the shared null or a static empty list.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"

namespace morvane {

// kind_ and inline_size_ fill bytes 0 and 1, so the heap pointer at payload offset 6 sits at byte
// 8, aligned by alignas(8), and an 8-byte pointer fills the last eight payload bytes.
static_assert(sizeof(JsonValue) == 16, "a data file can hold millions of values");

namespace {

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
  const std::size_t size = text.size();
  // With an 8-byte size_t, a 20-byte text takes a 28-byte block, which release later frees with
  // delete[].
  char* block = new char[sizeof size + size];
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, text.data(), size);
  return block;
}

std::string_view block_text(const char* block) {
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return {block + sizeof size, size};
}

const JsonValue::Array& empty_array() {
  static const JsonValue::Array empty;
  return empty;
}

const JsonValue::Object& empty_object() {
  static const JsonValue::Object empty;
  return empty;
}

}  // namespace

JsonValue::JsonValue(JsonKind kind, std::string_view text) : kind_(kind) {
  // Texts of 0 to 14 bytes stay inline with their length in inline_size_, which therefore never
  // equals ON_HEAP; a text of 15 bytes already goes to a block.
  if (text.size() <= INLINE_CAPACITY) {
    inline_size_ = static_cast<unsigned char>(text.size());
    if (!text.empty()) std::memcpy(payload_, text.data(), text.size());
    return;
  }
  inline_size_ = ON_HEAP;
  store_pointer(payload_ + HEAP_POINTER_OFFSET, new_text_block(text));
}

JsonValue::JsonValue(const JsonValue& other)
    : kind_(other.kind_), inline_size_(other.inline_size_) {
  // The byte copy also duplicates any heap pointer; the switch overwrites it with a fresh deep
  // copy so the two values never share a block.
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

JsonValue::JsonValue(JsonValue&& other) noexcept { take(other); }

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // The copy is built before release, so a throwing allocation leaves this value unchanged.
    JsonValue copy(other);
    release();
    take(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  // Without this check, release would free the content that take then copies back.
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

JsonValue::~JsonValue() { release(); }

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
  // Resetting to null keeps a later release or the destructor from freeing the same block twice.
  kind_ = JsonKind::null;
  inline_size_ = 0;
}

// Moves `other`'s content into this value, which holds nothing, and leaves `other` null.
void JsonValue::take(JsonValue& other) {
  kind_ = other.kind_;
  inline_size_ = other.inline_size_;
  std::memcpy(payload_, other.payload_, INLINE_CAPACITY);
  other.kind_ = JsonKind::null;
  other.inline_size_ = 0;
}

JsonValue JsonValue::make_boolean(bool value) {
  JsonValue result;
  result.kind_ = JsonKind::boolean;
  result.payload_[0] = value ? 1 : 0;
  return result;
}

JsonValue JsonValue::make_number(std::string literal) {
  return JsonValue(JsonKind::number, literal);
}

JsonValue JsonValue::make_string(std::string text) { return JsonValue(JsonKind::string, text); }

JsonValue JsonValue::make_array(Array items) {
  JsonValue result;
  // inline_size_ stays 0: for arrays and objects, only kind_ marks the payload as a pointer.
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

bool JsonValue::boolean() const { return kind_ == JsonKind::boolean && payload_[0] != 0; }

std::string_view JsonValue::text() const {
  if (kind_ != JsonKind::string && kind_ != JsonKind::number) return {};
  // An inline text is viewed inside payload_ itself, so its view ends when the value is moved or
  // destroyed.
  if (inline_size_ != ON_HEAP) return {payload_, inline_size_};
  return block_text(load_pointer<const char>(payload_ + HEAP_POINTER_OFFSET));
}

const JsonValue& JsonValue::operator[](std::string_view key) const {
  // A linear scan in file order returns the first match; a non-object scans the empty list and
  // falls through to null.
  for (const auto& member : members()) {
    if (member.first == key) return member.second;
  }
  return json_null();
}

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

}  // namespace morvane
