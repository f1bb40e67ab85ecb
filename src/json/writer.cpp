#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace morvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exponents of up to this many digits are worked out in 64 bits; longer ones as decimal text.
constexpr std::size_t MAX_NATIVE_EXPONENT_DIGITS = 15;
// Plain digits are written up to this many places; beyond it, exponent notation.
constexpr std::int64_t MAX_PLAIN_DIGITS = 20;
constexpr std::int64_t MAX_PLAIN_DECIMALS = 17;

// Returns the decimal `digits` (no leading zero) plus `change`, for a number of more digits than
// `change` has, so the result stays positive.
std::string add_to_digits(std::string digits, std::int64_t change) {
  const bool subtract = change < 0;
  std::uint64_t rest =
      subtract ? 0 - static_cast<std::uint64_t>(change) : static_cast<std::uint64_t>(change);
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
  if (whole.empty() || pos != literal.size()) return std::string(literal);  // not a JSON number

  std::string digits = std::string(whole) + std::string(fraction);
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty()) return negative ? "-0" : "0";
  const auto count = static_cast<std::int64_t>(digits.size());
  std::string out = negative ? "-" : "";
  const auto append_mantissa = [&] {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
  };

  exponent_digits.remove_prefix(
      std::min(exponent_digits.find_first_not_of('0'), exponent_digits.size()));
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
  for (const char c : exponent_digits) exponent = exponent * 10 + (c - '0');
  if (negative_exponent) exponent = -exponent;
  exponent -= static_cast<std::int64_t>(fraction.size());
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
      out += "0.";
      out.append(decimals - digits.size(), '0');
      out += digits;
    }
  } else {
    append_mantissa();
    out += std::to_string(exponent + count - 1);
  }
  return out;
}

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
  out.append(text, run, text.size() - run);
  out += '"';
}

std::string to_compact_json(const JsonValue& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace morvane
