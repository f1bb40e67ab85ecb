/*
 * Gathers the helpers that fill steps share: reading an instruction's options, tracking whether
 * edited part text keeps well-formed markup, bounding part and document size, resolving data
 * paths, and finding placeholders. walk_structure_instruction ties them together. For each
 * selected content kind and each of its parts, it takes the part text and runs the step once per
 * placeholder index. After each step it checks the result's size and judges the old markup before
 * the first rewrite. It then stores the new text and points the PlaceholderLookup at it, and only
 * after the part is given back are copied notes added.
 */
#include "fill/rules.hpp"

#include <algorithm>

#include "base/edit.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "fill/copy_ids.hpp"
#include "xml/check.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";

// Accepts decimal digits with one optional leading '+'; empty text, a bare "+" or any other
// character gives nothing. The check before each digit rejects overflow: "18446744073709551615"
// parses, "18446744073709551616" does not, since at the last digit 1844674407370955161 exceeds
// (UINT64_MAX - 6) / 10.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Returns whether a value holds text that, put into markup, could break it: the same rule as for
// text values (< > " ' or a character XML forbids), and character references, which the XML layer
// decodes. Such a part goes through the check before saving.
bool holds_risky_text(const JsonValue& value) {
  // Arrays and objects are risky when any item or member is, however deeply nested; numbers,
  // booleans and null never are.
  switch (value.kind()) {
    case JsonKind::string:
      return is_risky_insert(value.text()) || value.text().find("&#") != std::string_view::npos;
    case JsonKind::array:
      for (const JsonValue& item : value.items()) {
        if (holds_risky_text(item)) return true;
      }
      return false;
    case JsonKind::object:
      for (const auto& [key, member] : value.members()) {
        if (holds_risky_text(member)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

void explain_if_broken(const PartText& part) {
  // Returns at once for a part known to be well-formed or when error lines would not be shown;
  // otherwise it parses strictly and logs the problem found.
  if (part.markup() == Markup::well_formed || !error_enabled()) return;
  const std::optional<XmlProblem> problem = strict_xml_problem(part.text());
  if (!problem) return;
  log_error(LOG_TARGET, "Checking " + part.name() + " as XML");
  log_error(LOG_TARGET, describe(*problem));
}

bool selects_content_kind(const JsonValue& instruction, std::string_view kind) {
  const JsonValue& options = instruction["options"];
  // No options or no content_type selects every kind.
  if (options.is_null() || options["content_type"].is_null()) return true;
  std::string wanted = value_to_text(options["content_type"]);
  // Only ASCII letters can lower-case into one of the six kind names, none of which holds a "k"
  // (the one letter outside ASCII that lower-cases into ASCII).
  for (char& c : wanted) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A content_type naming a known kind in any letter case selects only that kind; an unknown name
  // selects every kind, as if absent.
  for (const auto known : CONTENT_KINDS) {
    if (wanted == known) return wanted == kind;
  }
  return true;
}

std::optional<std::uint64_t> read_max_replacements(const JsonValue& instruction) {
  const JsonValue& options = instruction["options"];
  if (options.is_null()) return std::nullopt;
  const JsonValue& max = options["max_replacements"];
  if (max.is_null()) return std::nullopt;
  // The value is read as text, so the number 3 and the string "+3" both give 3; an array or object
  // is shown as compact JSON in the error line.
  if (const auto value = parse_unsigned(value_to_text(max))) return value;
  if (error_enabled()) {
    const std::string shown =
        max.is_array() || max.is_object() ? to_compact_json(max) : value_to_text(max);
    log_error(LOG_TARGET, "Invalid max_replacements " + shown);
  }
  stop_after_error_lines();
}

std::string placeholder_text(const DocxPackage& package, const JsonValue& name) {
  // For example, with delimiters "${" and "}" the name "x" gives "${x}".
  return package.open_delimiter + value_to_text(name) + package.close_delimiter;
}

bool is_risky_insert(std::string_view text) {
  return text.find_first_of("<>\"'") != std::string_view::npos || has_forbidden_character(text);
}

DataSource data_source_of(std::string_view path) {
  // The folder is what precedes the last slash, "/" for a path such as "/v.json", and none for a
  // bare file name: "data/v.json" gives "data".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return {std::string(path.substr(0, slash == 0 ? 1 : slash))};
}

std::string path_from(const DataSource& source, std::string_view path) {
  // Absolute paths and sources without a folder are kept as given; otherwise exactly one slash
  // joins them: "data" and "img/a.png" give "data/img/a.png".
  if (source.folder.empty() || path.starts_with('/')) return std::string(path);
  std::string joined = source.folder;
  if (!joined.ends_with('/')) joined += '/';
  joined += path;
  return joined;
}

namespace {

std::string past_the_limit(std::uint64_t limit) {
  return " bytes, past the limit of " + std::to_string(limit) + " bytes (--max-part-size)";
}

}  // namespace

void SizeBound::stop(std::uint64_t size) const {
  if (error_enabled()) {
    log_error(LOG_TARGET, instruction.empty() ? "Finishing " + std::string(part)
                                              : "Filling " + std::string(part) + " with " +
                                                    std::string(instruction));
    // The part alone past the limit is reported as such; otherwise the whole document, the other
    // parts plus this one, is. substr(6) drops the leading " bytes" so the line reads "... bytes
    // in all, past the limit ...".
    if (size > limit) {
      log_error(LOG_TARGET,
                "The part would grow to " + std::to_string(size) + past_the_limit(limit));
    } else {
      log_error(LOG_TARGET, "The document would take " + std::to_string(others + size) +
                                " bytes in all" + past_the_limit(limit).substr(6));
    }
  }
  stop_after_error_lines();
}

void check_document_size(const DocxPackage& package) {
  const std::uint64_t total = package.parts.content_size();
  if (total <= package.max_part_size) return;
  if (error_enabled()) {
    log_error(LOG_TARGET, "Finishing the document");
    log_error(LOG_TARGET, "The document would take " + std::to_string(total) + " bytes in all" +
                              past_the_limit(package.max_part_size).substr(6));
  }
  stop_after_error_lines();
}

SizeBound size_bound(const DocxPackage& package, std::string_view name,
                     std::string_view instruction) {
  const PartMap::Entry* entry = package.parts.find(name);
  // A part not yet in the package counts as zero bytes, so the other parts make up the whole
  // content size.
  const std::uint64_t own = entry != nullptr ? entry->content.size() : 0;
  return {package.max_part_size, package.parts.content_size() - own, name, instruction};
}

PlaceholderLookup::~PlaceholderLookup() = default;

void PlaceholderLookup::look_in(std::string_view text) {
  // Rebinding drops any index built over the previous text, so the next query searches afresh.
  text_ = text;
  asked_ = false;
  index_.reset();
}

bool PlaceholderLookup::holds(std::string_view placeholder) {
  // The first query after look_in is a plain search; a second one builds an index over the text,
  // which later queries reuse until the text is rebound.
  if (index_) return index_->holds(placeholder);
  if (!asked_) {
    asked_ = true;
    return find_in(text_, placeholder) != std::string_view::npos;
  }
  index_ = std::make_unique<PlaceholderIndex>(text_, open_, close_);
  return index_->holds(placeholder);
}

void judge_text_edit(PartText& part, bool changed, bool risky) {
  // Risky values mark the part unchecked, and so does a change to a part known to be well-formed
  // that holds a comment, CDATA or declaration; otherwise its markup is recorded as kept.
  if (risky || (changed && part.markup() == Markup::well_formed &&
                holds_comment_cdata_or_declaration(part.text()))) {
    part.mark_unchecked();
    return;
  }
  part.mark_markup_kept();
}

namespace {

// The root elements of the parts that instructions edit.
constexpr std::string_view PART_ROOTS[] = {"w:document",  "w:hdr",      "w:ftr",
                                           "w:footnotes", "w:endnotes", "w:comments"};

}  // namespace

bool keeps_its_form(std::string_view text) {
  // True only when the root is one of the edited part roots and the text holds no comment, CDATA
  // or declaration.
  const std::string_view root = first_element_name(text);
  return std::find(std::begin(PART_ROOTS), std::end(PART_ROOTS), root) != std::end(PART_ROOTS) &&
         !holds_comment_cdata_or_declaration(text);
}

namespace {

// Records what is known of the markup of `part`, about to be replaced by a step's new text.
void judge_before_rewrite(PartText& part, bool values_risky, NewMarkup new_markup) {
  // A suspect part stays suspect whatever the step writes.
  if (part.markup() == Markup::suspect) return;
  if (values_risky || new_markup != NewMarkup::none || !keeps_its_form(part.text())) {
    part.mark_unchecked();
    return;
  }
  // Read now, while small: the rewritten part of many copies is then not read again.
  if (part.markup() == Markup::unknown && !strict_xml_problem(part.text())) part.mark_well_formed();
  part.mark_markup_kept();
}

}  // namespace

void walk_structure_instruction(DocxPackage& package, const JsonValue& instruction,
                                std::string_view instruction_name, const StructureStep& step,
                                NewMarkup new_markup) {
  // The step runs once per placeholder index, each time on the text the previous index left.
  const std::size_t count = instruction["placeholders"].size();
  const bool risky = holds_risky_text(instruction["values"]);
  PlaceholderLookup placeholders(package.open_delimiter, package.close_delimiter);
  for (const auto kind : CONTENT_KINDS) {
    if (!selects_content_kind(instruction, kind)) continue;
    for (const auto& name : get_content_by_content_type(package, kind)) {
      auto part = PartText::take(package, name);
      if (!part) continue;
      bool changed = false;
      bool compact = part->compact();
      CopyIds ids(package, name, part->text());
      placeholders.look_in(part->text());
      for (std::size_t i = 0; i < count; ++i) {
        // Zero where the option is absent.
        const std::uint64_t max = read_max_replacements(instruction).value_or(0);
        // Taken anew for each step: pictures a step places add media parts.
        const SizeBound bound = size_bound(package, name, instruction_name);
        std::optional<std::string> result;
        try {
          result = step({name, part->text(), compact, bound, placeholders, &ids}, i, max);
        } catch (const FatalStop&) {
          explain_if_broken(*part);
          throw;
        }
        if (!result) continue;
        // A fresh bound is taken because the step may have added media parts since the bound it
        // was given.
        size_bound(package, name, instruction_name).check(result->size());
        // Only the original text is judged; later text is the step's own output.
        if (!changed) judge_before_rewrite(*part, risky, new_markup);
        part->log_store();
        part->text() = std::move(*result);
        // The lookup is pointed at the new text, since the view of the moved-out text is no longer
        // valid.
        placeholders.look_in(part->text());
        changed = true;
        // Text a step wrote counts as compact for the following steps.
        compact = true;
      }
      if (!changed) part->mark_unchanged();
      if (changed) part->mark_compact(true);
      // Reset before add_copied_notes, which must see the part back in the package.
      part.reset();  // given back, for the notes of its copies to be added
      ids.add_copied_notes();
    }
  }
}

}  // namespace morvane
