// HTML values on any fragment: reading either refuses it with one of its own messages or gives
// content; that content, placed at a placeholder alone in a table cell of a document whose styles
// and numbering it uses, leaves the document and the parts it adds well-formed for a strict reader,
// its hyperlinks pointing at web or mail addresses of the part's relationships, and the text a
// reader sees is the text of the content.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/stop.hpp"
#include "fill/html.hpp"
#include "fill/rich.hpp"
#include "fuzz_check.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "xml/check.hpp"
#include "xml/parse.hpp"
#include "xml/query.hpp"
#include "xml/tree.hpp"

namespace {

using morvane::fuzzing::expect;

// Reads the bytes as an HTML fragment with read_html, lets a refusal pass only under one of four
// message prefixes, and otherwise builds a package from two stored parts whose body holds the
// placeholder as the only text of an italic, centred paragraph in one table cell. A RichPlacer
// tied to that package puts the content into the document text, which is stored back before
// finish() is called, so the checks that follow see the package as the placer leaves it. Four
// parts are then checked for UTF-8 and strict well-formedness, the visible text is compared with
// the content tree's text, and each external relationship target's scheme is checked.
constexpr std::string_view HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
// Declared on w:document so that the w: and r: prefixes of the body, and of any content placed
// into it, resolve.
constexpr std::string_view W =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

constexpr std::string_view CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";

// Stops at the first prefix that matches; an empty list gives false.
bool starts_with_one_of(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// Returns the text a reader sees in `part`: its run texts, with a line for each break.
std::string seen_text(std::string_view part) {
  pugi::xml_document document;
  morvane::parse_document(document, part);
  std::string text;
  // The path takes only direct children of runs, in document order; any other child of a run adds
  // nothing to the text.
  for (const pugi::xml_node node : morvane::select_nodes(document, "//w:r/*").nodes) {
    const std::string_view name = node.name();
    if (name == "w:t") text += node.text().get();
    if (name == "w:br") text += '\n';
    if (name == "w:tab") text += '\t';
  }
  return text;
}

// Depth first: within a block, the text of its rows' cells comes before its paragraph's runs, and
// nothing is put between pieces. A block with one row of cells "a" and "b" and a run "c" gives
// "abc".
std::string content_text(const std::vector<morvane::RichBlock>& blocks) {
  std::string text;
  for (const morvane::RichBlock& block : blocks) {
    for (const morvane::RichRow& row : block.rows) {
      for (const morvane::RichCell& cell : row.cells) text += content_text(cell.blocks);
    }
    for (const morvane::RichRun& run : block.paragraph.runs) text += run.text;
  }
  return text;
}

void check_well_formed(const morvane::DocxPackage& package, std::string_view name) {
  const morvane::PartMap::Entry* entry = package.parts.find(name);
  // An absent part is skipped, so numbering and relationships are checked only when the package
  // holds them.
  if (entry == nullptr) return;
  expect(morvane::is_valid_utf8(entry->content), "a part holds UTF-8", name);
  expect(!morvane::strict_xml_problem(entry->content), "a part is well-formed",
         std::string(name) + "\n" + entry->content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  // A value reaches the reader as a JSON string: UTF-8.
  if (!morvane::is_valid_utf8(html)) return 0;
  // "html" is the label the refusal messages start with, as the prefixes below show.
  const morvane::RichRead read = morvane::read_html(html, "html");
  if (!read.ok()) {
    // Any refusal outside these four prefixes aborts with the message as detail.
    expect(starts_with_one_of(read.error, {"html: larger than", "html: more than",
                                           "html: elements nested", "html: a table wider"}),
           "a fragment is refused with a message of its own", read.error);
    return 0;
  }
  morvane::PartMap parts;
  parts.store("[Content_Types].xml", std::string(CONTENT_TYPES));
  parts.store("word/document.xml",
              std::string(HEAD) + "<w:document " + std::string(W) +
                  "><w:body><w:tbl><w:tr><w:tc><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r>"
                  "<w:rPr><w:i/></w:rPr><w:t>${x}</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
                  "<w:sectPr/></w:body></w:document>");
  morvane::DocxPackage package = morvane::build_package(std::move(parts));
  morvane::RichPlacer placer(package);
  // The part was stored just above, so the value is there.
  std::string document(morvane::get_content(package, "word/document.xml").value());
  try {
    // One placement: the placeholder, the read content and an empty third field; an empty result
    // leaves the document text as it was.
    const auto placed = morvane::place_rich_in_text(document, placer, "word/document.xml",
                                                    {{"${x}", &read.content, {}}});
    if (placed) document = *placed;
  } catch (const morvane::FatalStop&) {
    morvane::fuzzing::property_failed("a fragment that was read is placed");
  }
  // Stored before finish() so that the placer's closing step works on the document that holds the
  // placed content.
  morvane::add_content(package, "word/document.xml", document);
  placer.finish();
  for (const std::string_view name : {"word/document.xml", "word/_rels/document.xml.rels",
                                      "word/numbering.xml", "[Content_Types].xml"}) {
    check_well_formed(package, name);
  }
  std::string expected = content_text(read.content.blocks);
  expect(seen_text(document) == expected, "the document shows the content's text",
         seen_text(document) + "\n---\n" + expected);
  const auto rels = morvane::get_content(package, "word/_rels/document.xml.rels");
  if (rels) {
    for (const auto& row :
         morvane::select_attribute_values(*rels, "//Relationship", {"Target", "TargetMode"})
             .value_or(std::vector<std::vector<std::string>>{})) {
      std::string scheme = row[0].substr(0, row[0].find(':'));
      for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      // Only targets marked External must lead to the web or to mail; any other target passes
      // whatever its scheme.
      expect(row[1] != "External" || scheme == "http" || scheme == "https" || scheme == "mailto",
             "a link leads to the web or to mail", row[0]);
    }
  }
  return 0;
}
