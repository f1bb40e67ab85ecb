// The whole fill on a fuzzed data file, or object of values, or both (a "values" member beside
// "template": values first), against a fixed template holding text, a split placeholder,
// a table row, a nested table, a list paragraph, both kinds of checkbox and blocks (paragraphs
// with a nested row block, a phrase split over runs, a block filling a cell, one in a text box and
// one in the header). The run either stops clearly (FatalStop) or leaves every part of the six
// kinds readable, by the editing parser and by a strict reader alike, and breaks none of the rules
// Word holds a document to (ids given once, marks in pairs, cells and controls that keep a
// paragraph) that the template keeps.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "../tests/support/word_rules.hpp"
#include "base/bytes.hpp"
#include "base/stop.hpp"
#include "fill/finish.hpp"
#include "fill/instructions.hpp"
#include "fill/mistakes.hpp"
#include "fill/rich_content.hpp"
#include "fill/values.hpp"
#include "fuzz_check.hpp"
#include "json/json.hpp"
#include "package/check.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "xml/check.hpp"
#include "xml/query.hpp"
#include "xml/scan.hpp"

namespace {

using morvane::JsonValue;

constexpr std::string_view WORD_NAMESPACES =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

constexpr std::string_view CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/header1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
    "</Types>";

constexpr std::string_view BODY =
    // Text, with a placeholder that a word processor split over two runs.
    "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Dear $</w:t></w:r><w:r><w:t>{name}, on ${date}</w:t></w:r>"
    "</w:p>"
    // A placeholder split across a hyperlink: its markup is not balanced, so it stays split.
    "<w:p><w:hyperlink r:id=\"rId9\"><w:r><w:t>see ${li</w:t></w:r></w:hyperlink>"
    "<w:r><w:t>nk} here</w:t></w:r></w:p>"
    // A list paragraph.
    "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
    "<w:r><w:t>${item}</w:t></w:r></w:p>"
    // A table: a header row, a template row, and a cell ending with a nested table.
    "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/></w:tblPr>"
    "<w:tr><w:tc><w:p><w:r><w:t>Item</w:t></w:r></w:p></w:tc>"
    "<w:tc><w:p><w:r><w:t>Price</w:t></w:r></w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:p><w:r><w:t>${a}</w:t></w:r></w:p></w:tc>"
    "<w:tc><w:p><w:r><w:t xml:space=\"preserve\">${b} EUR</w:t></w:r></w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>${c}</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
    "</w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>"
    // A checkbox content control and a legacy checkbox form field.
    "<w:p><w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/><w14:checkbox><w14:checked w14:val=\"0\"/>"
    "</w14:checkbox></w:sdtPr><w:sdtContent><w:r><w:t>\xE2\x98\x90</w:t></w:r></w:sdtContent>"
    "</w:sdt><w:r><w:t xml:space=\"preserve\"> I agree</w:t></w:r></w:p>"
    "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:name w:val=\"Check1\"/>"
    "<w:statusText w:val=\"${news}\"/><w:checkBox><w:sizeAuto/><w:default "
    "w:val=\"1\"/></w:checkBox>"
    "</w:ffData></w:fldChar></w:r><w:r><w:instrText xml:space=\"preserve\"> FORMCHECKBOX "
    "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
    // Blocks: paragraphs holding a table whose rows between two marker rows form a nested block,
    // and a list paragraph; a phrase whose markers sit in runs of their own formatting; a block
    // that fills a cell; a block in a text box.
    "<w:p><w:r><w:t>${sec}</w:t></w:r></w:p><w:p><w:r><w:t>Section ${t} for ${name}</w:t></w:r>"
    "</w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>Head ${t}</w:t></w:r></w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:p><w:r><w:t>${rows}</w:t></w:r></w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:p><w:r><w:t>${a} of ${t}</w:t></w:r></w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:p><w:r><w:t>${/rows}</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
    "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
    "<w:r><w:t>${item}</w:t></w:r></w:p><w:p><w:r><w:t>${/sec}</w:t></w:r></w:p>"
    "<w:p><w:r><w:t xml:space=\"preserve\">Pay ${late}</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
    "<w:t xml:space=\"preserve\">plus ${fee} </w:t></w:r><w:hyperlink r:id=\"rId9\"><w:r>"
    "<w:t>fees${/late}</w:t></w:r></w:hyperlink><w:r><w:t xml:space=\"preserve\"> now</w:t>"
    "</w:r></w:p>"
    "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>${cell}</w:t></w:r></w:p><w:p><w:r><w:t>${b}</w:t></w:r>"
    "</w:p><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>${/cell}</w:t></w:r></w:p>"
    "</w:tc></w:tr></w:tbl>"
    "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>${box}</w:t></w:r>"
    "</w:p><w:p><w:r><w:t>In a box: ${name}</w:t></w:r></w:p><w:p><w:r><w:t>${/box}</w:t>"
    "</w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>"
    // A placeholder in an attribute, and text with references.
    "<w:p><w:r><w:t xml:space=\"preserve\">Total: ${total} &amp; &#8364; &lt;net&gt;</w:t></w:r>"
    "</w:p>"
    // A picture placeholder in text, and a dummy picture whose description is a placeholder.
    "<w:p><w:r><w:t xml:space=\"preserve\">Logo ${logo} here</w:t></w:r><w:r><w:drawing>"
    "<wp:inline><wp:extent cx=\"914400\" cy=\"457200\"/><wp:docPr id=\"3\" name=\"Dummy\" "
    "descr=\"${photo}\"/><a:graphic><a:graphicData><pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" "
    "name=\"d.png\"/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId7\"/><a:srcRect "
    "l=\"10000\"/></pic:blipFill><pic:spPr><a:xfrm><a:ext cx=\"914400\" cy=\"457200\"/>"
    "</a:xfrm></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>"
    "</w:p><w:p/><w:sectPr/>";

constexpr std::string_view HEADER =
    "<w:p><w:pPr><w:pStyle w:val=\"${style}\"/></w:pPr><w:r><w:t>${name}</w:t></w:r></w:p>"
    "<w:p><w:r><w:t xml:space=\"preserve\">${draft}Draft ${/draft}${sec}x${/sec}</w:t></w:r>"
    "</w:p>"
    "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>${item}</w:t></w:r>"
    "</w:p>";

std::string xml_part(std::string_view root, std::string_view content) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<" + std::string(root) +
         " " + std::string(WORD_NAMESPACES) + ">" + std::string(content) + "</" +
         std::string(root) + ">";
}

morvane::PartMap template_parts() {
  morvane::PartMap parts;
  parts.store("[Content_Types].xml", std::string(CONTENT_TYPES));
  parts.store("_rels/.rels",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
              "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  parts.store("word/document.xml",
              xml_part("w:document", "<w:body>" + std::string(BODY) + "</w:body>"));
  parts.store("word/header1.xml", xml_part("w:hdr", HEADER));
  return parts;
}

// Text an instruction value can put in: every leaf's text.
struct Extent {
  double leaves = 0;
  double longest = 0;
  double objects = 0;  // the items a block can be copied for
};

void measure(const JsonValue& value, Extent& extent) {
  if (value.is_object()) extent.objects += 1;
  if (value.is_array() || value.is_object()) {
    for (const JsonValue& item : value.items()) measure(item, extent);
    for (const auto& [key, member] : value.members()) measure(member, extent);
    return;
  }
  extent.leaves += 1;
  extent.longest =
      std::max(extent.longest, static_cast<double>(morvane::value_to_text(value).size()));
}

// Blocks of the template nest at most this deep. Values can bring markers of their own, each pair
// one level more.
constexpr double TEMPLATE_BLOCK_DEPTH = 2;

// Returns a bound on how many times larger the parts can grow under `instruction_set`. A data file
// may ask for exponential output on purpose (a value holding its own placeholder twice, replaced
// again by each later instruction); such files are not faults of the program and are skipped.
// `markers` counts the "${" of the data file: the most block markers its values can bring.
double growth_bound(const JsonValue& instruction_set, double markers) {
  const double block_depth = TEMPLATE_BLOCK_DEPTH + markers / 2;
  double growth = 1;
  for (const auto& [key, instructions] : instruction_set.members()) {
    const bool text = key == "replace_texts", blocks = key == "replace_blocks";
    if (!text && !blocks && key != "replace_lists" && key != "replace_tables") continue;
    for (const JsonValue& instruction : instructions.items()) {
      const JsonValue& values = instruction["values"];
      for (std::size_t i = 0; i < instruction["placeholders"].size(); ++i) {
        Extent extent;
        measure(values[i], extent);
        // A placeholder takes at least 3 bytes; every copy is at most the template grown by that.
        const double widening = std::max(1.0, extent.longest / 3);
        // A block's copies: at most one per item at each level of nesting (an enclosing item's
        // list can be copied again inside each inner copy).
        const double copies =
            blocks ? std::pow(extent.objects + 1, block_depth) : std::max(1.0, extent.leaves);
        growth *= text ? widening : copies * widening;
        if (growth > 1e12) return growth;
      }
    }
  }
  return growth;
}

constexpr double MAX_OUTPUT_BYTES = 32.0 * 1024 * 1024;

bool is_plain_text(std::string_view text) {
  if (text.find_first_of("&<>\"'") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || (byte == 0xEF && text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() &&
                        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)) {
      return false;
    }
  }
  return true;
}

bool is_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 19) return false;
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Returns whether a data file can only fill: every text in it plain (none of & < > " ', no
// character XML forbids) and every max_replacements an unsigned integer. Such a file never stops.
bool holds_only_plain_values(const JsonValue& value) {
  switch (value.kind()) {
    case morvane::JsonKind::string:
      return is_plain_text(value.text());
    case morvane::JsonKind::array:
      for (const JsonValue& item : value.items()) {
        if (!holds_only_plain_values(item)) return false;
      }
      return true;
    case morvane::JsonKind::object:
      for (const auto& [key, member] : value.members()) {
        if (key == "max_replacements" && !member.is_null() &&
            !is_unsigned(morvane::value_to_text(member))) {
          return false;
        }
        if (!holds_only_plain_values(member)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Returns whether `value` holds an image object (an object with "path" or "data"), which stops the
// run by design when it holds no image.
bool holds_image_object(const JsonValue& value) {
  if (value.is_object() && (!value["path"].is_null() || !value["data"].is_null())) return true;
  for (const JsonValue& item : value.items()) {
    if (holds_image_object(item)) return true;
  }
  for (const auto& member : value.members()) {
    if (holds_image_object(member.second)) return true;
  }
  return false;
}

// Returns whether `message` is one a fill may stop with: after its error lines, or because a
// value made a copy that does not parse.
bool is_expected_stop(std::string_view message) {
  return message == morvane::EXPLICIT_PANIC ||
         message.starts_with("An operation that had to succeed failed: Syntax Error in XML: ");
}

// Returns whether `value` holds a link, formatted runs or HTML, which stop the run by design when
// they cannot be meant (a link to no address, a colour that is none) or when content with
// paragraphs does not stand alone in its paragraph.
bool holds_rich_object(const JsonValue& value) {
  if (morvane::rich_kind(value) != morvane::RichKind::none) return true;
  for (const JsonValue& item : value.items()) {
    if (holds_rich_object(item)) return true;
  }
  for (const auto& member : value.members()) {
    if (holds_rich_object(member.second)) return true;
  }
  return false;
}

// Returns whether a picture value may name a file: a string among the values of replace_images,
// or a "path" member anywhere. Files are read by the image reader's own fuzz target; here a path
// could name any file of the machine, such as a library larger than the memory limit.
bool names_a_file(const JsonValue& instruction_set) {
  const auto has_path = [](const auto& self, const JsonValue& value) -> bool {
    if (value.is_object() && !value["path"].is_null()) return true;
    for (const JsonValue& item : value.items()) {
      if (self(self, item)) return true;
    }
    for (const auto& member : value.members()) {
      if (self(self, member.second)) return true;
    }
    return false;
  };
  for (const JsonValue& instruction : instruction_set["replace_images"].items()) {
    for (const JsonValue& value : instruction["values"].items()) {
      if (value.kind() == morvane::JsonKind::string) return true;
    }
  }
  return has_path(has_path, instruction_set);
}

// Returns a bound on how many times larger the parts can grow under `values`: every element that
// repeats (a block, a row, a paragraph) can be copied once per item at each level the template and
// the values' own arrays nest, every copy widened by the longest text.
double values_growth_bound(const JsonValue& values) {
  Extent extent;
  measure(values, extent);
  const double widening = std::max(1.0, extent.longest / 3);
  // Blocks nest two deep, and a repeated row or paragraph can stand inside the innermost.
  return std::pow(extent.leaves + extent.objects + 1, TEMPLATE_BLOCK_DEPTH + 1) * widening;
}

// Returns whether a string of `value` holds a character XML forbids, which a value may not.
bool holds_forbidden_text(const JsonValue& value) {
  if (value.kind() == morvane::JsonKind::string) {
    return morvane::has_forbidden_character(value.text());
  }
  for (const JsonValue& item : value.items()) {
    if (holds_forbidden_text(item)) return true;
  }
  for (const auto& member : value.members()) {
    if (holds_forbidden_text(member.second)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morvane::fuzzing::expect;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // As load_data_file reads it: UTF-8 first, then JSON.
  if (!morvane::is_valid_utf8(text)) return -1;
  const morvane::JsonParseResult parsed = morvane::parse_json(text);
  if (!parsed.ok()) return -1;
  const JsonValue& instruction_set = parsed.value["template"];
  // An object without "template" is values; one with both has its values in "values".
  const JsonValue* values = nullptr;
  if (parsed.value["values"].is_object()) {
    values = &parsed.value["values"];
  } else if (parsed.value.is_object() && instruction_set.is_null()) {
    values = &parsed.value;
  }
  static const morvane::PartMap parts = template_parts();
  // The template's own faults (a cell that ends with a table) may stand in copies; no other may.
  static const std::set<std::string> template_findings = [] {
    const std::vector<std::string> found =
        morvane::testing::word_rule_findings(morvane::build_package(template_parts()));
    return std::set<std::string>(found.begin(), found.end());
  }();
  double markers = 0;
  for (std::size_t at = text.find("${"); at != std::string_view::npos;
       at = text.find("${", at + 1)) {
    ++markers;
  }
  const double values_growth = values != nullptr ? values_growth_bound(*values) : 1;
  if (growth_bound(instruction_set, markers) * values_growth * 8192 > MAX_OUTPUT_BYTES) return -1;
  if (names_a_file(instruction_set)) return -1;
  if (values != nullptr && names_a_file(*values)) return -1;

  morvane::DocxPackage package = morvane::build_package(parts);
  // As a batch lends them: the template's parts known well-formed, so that a fill which says it
  // kept them so is taken at its word before saving, and the reader below judges that word.
  std::vector<std::string> well_formed;
  for (const auto& entry : package.parts.entries()) {
    if (!morvane::strict_xml_error(entry.content)) well_formed.push_back(entry.name);
  }
  for (const std::string& name : well_formed) {
    package.parts.set_markup(name, morvane::Markup::well_formed);
  }
  try {
    morvane::ValuesLeft left;
    morvane::Problems problems;
    if (values != nullptr) morvane::fill_values(package, {{values, "values", {}}}, left, problems);
    if (!instruction_set.is_null()) {
      if (values != nullptr) {
        morvane::apply_instructions(package, instruction_set);
      } else {
        morvane::dispatch_instructions(package, instruction_set);
      }
    }
    if (values != nullptr) morvane::finish_values(package, left, "values", problems);
    morvane::finish_document(package);
    morvane::check_parts_well_formed(package);
  } catch (const morvane::FatalStop& stop) {
    // A clear stop: nothing would be saved. Plain data has nothing to stop for, but for blocks and
    // pictures, whose values stop by design when they say neither to keep nor to drop nor how to
    // fill, or hold no image.
    const bool stops_by_design = !instruction_set["replace_blocks"].is_null() ||
                                 !instruction_set["replace_images"].is_null() ||
                                 holds_image_object(instruction_set) ||
                                 holds_rich_object(parsed.value);
    expect(!holds_only_plain_values(parsed.value) || stops_by_design,
           "data holding only plain values never stops", stop.message);
    // Values are written as text whatever they hold: only a character XML forbids, a picture or
    // rich content stops them.
    expect(values == nullptr || !instruction_set.is_null() || holds_forbidden_text(*values) ||
               holds_image_object(*values) || holds_rich_object(*values),
           "values without pictures or forbidden characters never stop", stop.message);
    expect(is_expected_stop(stop.message), "a stop says why", stop.message);
    return 0;
  }
  for (const auto kind : morvane::CONTENT_KINDS) {
    for (const auto& name : morvane::get_content_by_content_type(package, kind)) {
      const auto content = morvane::get_content(package, name);
      expect(content.has_value(), "a listed part is there", name);
      expect(morvane::is_valid_utf8(*content), "a part stays UTF-8", name);
      const std::optional<std::string> error = morvane::xml_parse_error(*content);
      expect(!error, "a saved part parses",
             name + "\n" + std::string(*content) + "\n" + error.value_or(""));
      const std::optional<std::string> strict = morvane::strict_xml_error(*content);
      expect(!strict, "a strict reader accepts a saved part",
             name + "\n" + std::string(*content) + "\n" + strict.value_or(""));
    }
  }
  for (const std::string& finding : morvane::testing::word_rule_findings(package)) {
    if (template_findings.contains(finding)) continue;
    std::string parts_text;
    for (const auto& entry : package.parts.entries()) {
      if (entry.name.starts_with("word/")) parts_text += entry.name + "\n" + entry.content + "\n";
    }
    morvane::fuzzing::property_failed("a fill keeps the rules Word holds a document to",
                                      finding + "\n" + parts_text);
  }
  return 0;
}
