// The whole fill on a fuzzed main document against a fixed data file that uses every instruction.
// A template is outside input as much as a data file: the run either stops clearly (FatalStop) or
// keeps a document that parsed parsing, and one that a strict reader accepted accepted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/stop.hpp"
#include "fill/finish.hpp"
#include "fill/instructions.hpp"
#include "fuzz_check.hpp"
#include "json/json.hpp"
#include "package/check.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "xml/check.hpp"
#include "xml/query.hpp"

namespace {

constexpr std::string_view CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

// Plain values, values the XML layer must escape, nested list items, a row group and checkboxes,
// then removal of whatever is left.
constexpr std::string_view DATA = R"({"template": {
  "replace_texts": [{"placeholders": ["name", "date", "x"], "values": ["Ann", "2024 & 2025", "${x}"]}],
  "replace_lists": [{"placeholders": ["item"], "values": [["one", ["two", "a & b"], "three"]]}],
  "replace_tables": [{"placeholders": [["a", "b"], ["c"]],
                      "values": [[["1", "2", "3"], ["x", "y &amp; z", "w"]], [["only"]]]}],
  "replace_checkboxes": [{"placeholders": ["agree", "news"], "values": [true, "0"]}],
  "remove_placeholders": true}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morvane::fuzzing::expect;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  if (!morvane::is_valid_utf8(document)) return -1;
  static const morvane::JsonValue instructions = morvane::parse_json(DATA).value["template"];
  const bool parses = !morvane::xml_parse_error(document);
  const bool strict = parses && !morvane::strict_xml_error(document);

  morvane::PartMap parts;
  parts.store("[Content_Types].xml", std::string(CONTENT_TYPES));
  parts.store("word/document.xml", std::string(document));
  std::string result;
  try {
    morvane::DocxPackage package = morvane::build_package(std::move(parts));
    morvane::dispatch_instructions(package, instructions);
    morvane::finish_document(package);
    morvane::check_parts_well_formed(package);
    result = std::string(*morvane::get_content(package, "word/document.xml"));
  } catch (const morvane::FatalStop& stop) {
    // The instructions build every copy from text that parsed: only a template that does not
    // parse or that a strict reader refuses, or whose markup a value completes, can stop here,
    // after its error lines or with the parser's description.
    expect(stop.message == morvane::EXPLICIT_PANIC ||
               stop.message.starts_with(
                   "An operation that had to succeed failed: Syntax Error in XML: "),
           "a stop says why", stop.message);
    return 0;
  }
  if (parses) {
    const std::optional<std::string> error = morvane::xml_parse_error(result);
    expect(!error, "a template that parses is filled into a part that parses",
           std::string(document) + "\n----\n" + result + "\n----\n" + error.value_or(""));
  }
  if (strict) {
    const std::optional<std::string> error = morvane::strict_xml_error(result);
    // Finishing deletes every "<w:p/>", a root element written so included.
    if (error && error->ends_with(": no root element")) return 0;
    expect(!error, "a template a strict reader accepts is filled into one it accepts",
           std::string(document) + "\n----\n" + result + "\n----\n" + error.value_or(""));
  }
  return 0;
}
