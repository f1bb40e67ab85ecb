// The XML layer on any part text: what parses is written back in compact form, and that form
// parses again and writes back to itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/stop.hpp"
#include "fuzz_check.hpp"
#include "xml/check.hpp"
#include "xml/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morvane::fuzzing::expect;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every part is checked as UTF-8 before it reaches the XML layer.
  if (!morvane::is_valid_utf8(text)) return -1;
  if (const std::optional<std::string> error = morvane::xml_parse_error(text)) {
    expect(error->starts_with("Syntax Error in XML: "), "an XML error has its framing", *error);
    try {
      static_cast<void>(morvane::rewrite_xml(text));
    } catch (const morvane::FatalStop&) {
      return 0;
    }
    morvane::fuzzing::property_failed("text that does not parse stops the rewrite", *error);
  }
  std::string once;
  try {
    once = morvane::rewrite_xml(text);
  } catch (const morvane::FatalStop& stop) {
    morvane::fuzzing::property_failed("text that parses is rewritten", stop.message);
  }
  const std::optional<std::string> error = morvane::xml_parse_error(once);
  expect(!error, "the rewritten text parses", once + "\n" + error.value_or(""));
  const std::string twice = morvane::rewrite_xml(once);
  expect(twice == once, "rewriting is idempotent", once + "\n----\n" + twice);
  // A "<!" declaration (other than a comment or CDATA) is dropped, and where a malformed one ends
  // is a guess that two readers make differently; word-processing parts carry none.
  bool declares = false;
  for (std::size_t at = text.find("<!"); at != std::string_view::npos;
       at = text.find("<!", at + 2)) {
    const std::string_view rest = text.substr(at + 2);
    declares = declares || (!rest.starts_with("--") && !rest.starts_with("[CDATA["));
  }
  if (!declares && !morvane::strict_xml_error(text)) {
    const std::optional<std::string> strict = morvane::strict_xml_error(once);
    expect(!strict, "what a strict reader accepts it still accepts once rewritten",
           std::string(text) + "\n----\n" + once + "\n----\n" + strict.value_or(""));
  }

  // The queries the system runs on every kind of part.
  static_cast<void>(morvane::select_to_strings(text, "//w:tbl/w:tr"));
  try {
    static_cast<void>(morvane::get_attribute_values_by_query(text, "//w:style", "w:styleId",
                                                             "w:type", "paragraph"));
  } catch (const morvane::FatalStop&) {
    // a matching style without an id: a missing value stops the run
  }
  const std::string levelled = morvane::replace_attribute_in_tag(text, "//w:ilvl", "w:val", "3");
  expect(!morvane::xml_parse_error(levelled), "setting an attribute keeps the text parsing",
         levelled);
  return 0;
}
