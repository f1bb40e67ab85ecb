#include "fill/text.hpp"

#include <string_view>
#include <unordered_map>

#include "base/edit.hpp"
#include "base/log.hpp"
#include "fill/rules.hpp"
#include "xml/scan.hpp"
#include "xml/spaces.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";

bool has_braces_or_dollar(std::string_view text) {
  return text.find_first_of("${}") != std::string_view::npos;
}

}  // namespace

// A value's "&" that begins no reference would make the part unreadable: it is written "&amp;",
// which is what the structure instructions give for the same value. References stay as written.
std::string escape_bare_ampersands(std::string text) {
  if (text.find('&') == std::string::npos) return text;
  std::string result;
  result.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      result += text[i];
      continue;
    }
    const std::size_t length = reference_length(std::string_view(text).substr(i));
    if (length == 0) {
      result += "&amp;";
      continue;
    }
    result.append(text, i, length);
    i += length - 1;
  }
  return result;
}

namespace {

// The whole instruction in one pass over the text: every placeholder occurrence is a token
// "${name}" and is replaced by the first pass for that name that still has replacements left.
// This gives exactly what the passes give one after the other, provided that no pass can create or
// destroy a token: names and values hold no "$", "{" or "}", and every "${" in the text starts a
// token (so no "${" waits for a "}" that a replacement could bring). Returns false, changing
// nothing, when that does not hold.
bool replace_tokens_in_one_pass(std::string& text, const std::vector<TextPass>& passes,
                                TextEdit& edit, std::vector<std::size_t>& positions) {
  for (const auto& pass : passes) {
    if (has_braces_or_dollar(pass.name) || has_braces_or_dollar(pass.value)) return false;
  }
  std::unordered_map<std::string_view, std::vector<std::size_t>> passes_by_name;
  for (std::size_t i = 0; i < passes.size(); ++i) passes_by_name[passes[i].name].push_back(i);
  std::vector<std::uint64_t> used(passes.size(), 0);
  std::vector<Splice> splices;
  const std::string_view view(text);
  for (std::size_t open = view.find("${"); open != std::string_view::npos;) {
    const std::size_t close = view.find_first_of("${}", open + 2);
    if (close == std::string_view::npos) break;  // no "}" follows: no token can ever form here
    if (view[close] != '}') return false;
    const std::string_view name = view.substr(open + 2, close - open - 2);
    if (const auto found = passes_by_name.find(name); found != passes_by_name.end()) {
      for (const std::size_t index : found->second) {
        if (passes[index].limit && used[index] >= *passes[index].limit) continue;
        ++used[index];
        splices.push_back({open, close + 1 - open, passes[index].value});
        edit.risky = edit.risky || is_risky_insert(passes[index].value) || is_risky_insert(name);
        break;
      }
    }
    open = view.find("${", close + 1);
  }
  track_splices(positions, splices);
  apply_splices(text, splices);
  edit.changed = !splices.empty();
  return true;
}

}  // namespace

// Applies the passes one after the other (in one pass over the text where that gives the same
// result); returns whether anything was replaced, and sets `risky` when a replacement brought
// characters that could break the markup.
TextEdit apply_text_passes(std::string& text, const std::vector<TextPass>& passes,
                           bool one_pass_allowed) {
  TextEdit edit;
  std::vector<std::size_t> positions;  // where replacements stand in the text
  if (!one_pass_allowed || !replace_tokens_in_one_pass(text, passes, edit, positions)) {
    for (const auto& pass : passes) {
      const std::vector<Splice> splices =
          find_occurrences(text, pass.search, pass.value, pass.limit);
      if (splices.empty()) continue;
      track_splices(positions, splices);
      apply_splices(text, splices);
      edit.changed = true;
      edit.risky = edit.risky || is_risky_insert(pass.value) || is_risky_insert(pass.search) ||
                   pass.search.find('&') != std::string::npos;
    }
  }
  if (edit.changed) preserve_spaces_at(text, positions);
  return edit;
}

// Exposed for the test that compares the one-pass path with the plain one.
std::string apply_text_passes_for_testing(std::string text,
                                          const std::vector<std::array<std::string, 3>>& passes,
                                          const std::vector<std::optional<std::uint64_t>>& limits,
                                          bool one_pass_allowed) {
  std::vector<TextPass> list;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    list.push_back({passes[i][0], passes[i][1], passes[i][2], limits[i]});
  }
  apply_text_passes(text, list, one_pass_allowed);
  return text;
}

void replace_texts(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    for (const auto kind : CONTENT_KINDS) {
      if (!selects_content_kind(instruction, kind)) continue;
      for (const auto& name : get_content_by_content_type(package, kind)) {
        auto part = PartText::take(package, name);
        if (!part) continue;
        std::vector<TextPass> passes;
        passes.reserve(placeholders.size());
        for (std::size_t i = 0; i < placeholders.size(); ++i) {
          TextPass pass;
          pass.limit = read_max_replacements(instruction);
          pass.name = value_to_text(placeholders[i]);
          pass.search = placeholder_text(package, placeholders[i]);
          pass.value = value_to_text(values[i]);
          if (debug_enabled()) {
            log_debug(LOG_TARGET, "Replace text placeholder: " + std::string(kind) + " : " +
                                      pass.name + " : " + pass.value);
          }
          pass.value = escape_bare_ampersands(std::move(pass.value));
          passes.push_back(std::move(pass));
        }
        const TextEdit edit = apply_text_passes(part->text(), passes);
        if (!edit.changed) part->mark_unchanged();
        if (edit.risky) part->mark_unchecked();
        part->store();
      }
    }
  }
}

}  // namespace morvane
