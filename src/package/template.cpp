/*
 * Checks that a template's parts look like a Word document and builds the in-memory package from
 * them. holds_word_document accepts a part under word/ or a Word main content type named in the
 * content types part. require_word_document stops the run with two error lines when neither is
 * present. build_package moves the parts into a package, puts the main document in place and then
 * joins split placeholders in each part of the six content kinds.
 */
#include "package/template.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/main_document.hpp"
#include "xml/placeholders.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::parsers";

// The content types of Word's main document parts, in lower case.
constexpr std::string_view WORD_MAIN_CONTENT_TYPES[] = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroenabled.main+xml",
    "application/vnd.ms-word.template.macroenabledtemplate.main+xml"};

}  // namespace

bool holds_word_document(const PartMap& parts) {
  bool word_part = false;
  // Every part is visited, the base's included. The flag stays set once a word/ name is seen, but
  // the walk does not stop early.
  parts.for_each([&](const PartMap::Entry& entry) {
    word_part = word_part || entry.name.starts_with("word/");
  });
  if (word_part) return true;
  const PartMap::Entry* types = parts.find(CONTENT_TYPES_PART);
  if (types == nullptr) return false;
  // Content types are compared without regard to case.
  std::string lower = types->content;
  // Only ASCII letters are lowered. The whole content types text is searched, not just Override
  // entries, so a matching type anywhere in it counts.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view type : WORD_MAIN_CONTENT_TYPES) {
    // A plain substring match: a template whose content types name the macro-enabled template type
    // in mixed case still matches its lower-case entry here.
    if (lower.find(type) != std::string::npos) return true;
  }
  return false;
}

void require_word_document(const PartMap& parts, const std::string& path) {
  if (holds_word_document(parts)) return;
  log_error(LOG_TARGET, "Opening " + path + " as a Word document");
  log_error(LOG_TARGET,
            "not a Word document: no part under word/ and no Word main document content type");
  stop_after_error_lines();
}

DocxPackage build_package(PartMap parts) {
  DocxPackage package;
  package.parts = std::move(parts);
  ensure_main_document(package);
  normalize_placeholders(package);
  return package;
}

void normalize_placeholders(DocxPackage& package) {
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      auto part = PartText::take(package, name);
      if (!part) continue;
      std::string& text = part->text();
      // The buffer and size are taken before normalising. If the same buffer comes back at the
      // same size, the text is treated as untouched, and mark_unchanged keeps the part's CRC-32
      // and stored deflate stream.
      const char* const before = text.data();
      const std::size_t size_before = text.size();
      text = normalize_placeholder_text(std::move(text));
      if (text.data() == before && text.size() == size_before) {
        part->mark_unchanged();
      } else if (holds_declaration(text)) {
        // A declaration's body is read with rules of its own, so markup that normalisation deleted
        // inside it can end it early.
        part->mark_unchecked();
      }
      // The text goes back and a log line is written even when normalising changed nothing, so
      // each part of a content kind logs once.
      part->store();
    }
  }
}

}  // namespace morvane
