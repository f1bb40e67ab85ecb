#pragma once
// Fixtures that tests of several instructions share: packages built from parts, the checkbox
// markup of a word processor, random values, and both ways of making table and list copies.

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/stop.hpp"
#include "json/json.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "support/test_support.hpp"
#include "xml/copies.hpp"

namespace morvane::testing {

// Returns the package that loading a .docx made of `parts` (see make_docx) gives.
inline DocxPackage package_of(const std::map<std::string, std::string>& parts) {
  PartMap map;
  for (const auto& [name, content] : read_zip(make_docx(parts))) map.store(name, content);
  return build_package(std::move(map));
}

// Returns the package built from `parts` as they are, without making an archive of them.
inline DocxPackage package_from(std::vector<std::pair<std::string, std::string>> parts) {
  PartMap map;
  for (auto& [name, content] : parts) map.store(name, std::move(content));
  return build_package(std::move(map));
}

// The start of a content-types part, and the main document's content type.
inline const std::string TYPES_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
inline const std::string MAIN_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

// Returns the content of part `name`, or "<missing>".
inline std::string part(const DocxPackage& package, std::string_view name) {
  const PartMap::Entry* entry = package.parts.find(name);
  return entry ? entry->content : "<missing>";
}

inline constexpr std::string_view TICKED = "\xE2\x98\x92";   // U+2612
inline constexpr std::string_view CLEARED = "\xE2\x98\x90";  // U+2610

// A checkbox content control tagged `tag`, in state `checked` ("1" or "0"), showing `box`.
inline std::string control(std::string_view tag, std::string_view checked, std::string_view box) {
  return "<w:sdt><w:sdtPr><w:alias w:val=\"Agree\"/><w:tag w:val=\"" + std::string(tag) +
         "\"/><w14:checkbox><w14:checked w14:val=\"" + std::string(checked) +
         "\"/><w14:checkedState w14:val=\"2612\"/></w14:checkbox></w:sdtPr><w:sdtContent><w:r>"
         "<w:rPr><w:rFonts w:ascii=\"MS Gothic\"/></w:rPr><w:t>" +
         std::string(box) + "</w:t></w:r></w:sdtContent></w:sdt>";
}

// A legacy checkbox form field whose status text is `status`, in default state `state`.
inline std::string field(std::string_view status, std::string_view state) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:name w:val=\"Check1\"/>"
         "<w:statusText w:type=\"text\" w:val=\"" +
         std::string(status) + "\"/><w:checkBox><w:sizeAuto/><w:default w:val=\"" +
         std::string(state) +
         "\"/><w:checked w:val=\"0\"/></w:checkBox></w:ffData></w:fldChar></w:r>";
}

// The text a call gives ("(nothing)" for none), or the message of the stop it made.
template <typename Action>
std::string outcome(Action action) {
  try {
    return action().value_or("(nothing)");
  } catch (const FatalStop& stop) {
    return "(stop) " + stop.message;
  }
}

// Returns what `call` gives with verbatim copies, and with every copy built from its parsed text.
template <typename Call>
std::pair<std::string, std::string> both_ways(Call call) {
  return {outcome([&] { return call(CopyMode::verbatim_where_plain); }),
          outcome([&] { return call(CopyMode::always_parsed); })};
}

// Texts built from plain words, placeholder pieces, the characters XML escapes, references and
// control characters; often plain, so that verbatim and parsed copies alternate.
inline JsonValue random_value(std::mt19937& random) {
  static const std::vector<std::string_view> plain = {"a", "Zo\xC3\xAB", " ", "-", "1.5", "?", "A"};
  static const std::vector<std::string_view> risky = {
      "$",      "{",      "}",      "${b}", "${",     "b}",     "${item}", "&amp;", "&#38;",
      "&lt;",   "&quot;", "&apos;", "&",    "\"",     "'",      ">",       "<",     "&#x2019;",
      "&nbsp;", "\t",     "]]>",    "--",   "</w:t>", "<w:b/>", "&#xD800;"};
  const unsigned kind = random() % 20;
  if (kind == 0) return JsonValue::make_number("2.50");
  if (kind == 1) return JsonValue::make_boolean(random() % 2 == 0);
  if (kind == 2) return JsonValue();
  if (kind == 3) return JsonValue::make_object({});
  const bool only_plain = random() % 3 != 0;
  std::string text;
  for (unsigned n = random() % 4; n > 0; --n) {
    const auto& pieces = only_plain || random() % 2 == 0 ? plain : risky;
    text += pieces[random() % pieces.size()];
  }
  return JsonValue::make_string(text);
}

}  // namespace morvane::testing
