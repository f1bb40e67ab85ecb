/*
 * Ticks or clears the checkboxes in a part's XML: content controls are matched by their w:tag
 * value and legacy form fields by their w:statusText value, each passed to a CheckboxStates
 * callback that returns the wanted state or nothing. replace_content_by_query_checkbox builds that
 * callback for one placeholder, runs both setters on a tree and writes the tree out. The tree is
 * reused from a CheckboxTree when the text is byte for byte what the previous call returned. Each
 * marker that matches is blanked.
 */
#include "fill/checkboxes.hpp"

#include "base/log.hpp"
#include "fill/rules.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::xml";

// show_box parses one of these as a small document and puts its root element in place of a w:t.
constexpr std::string_view TICKED_BOX = "<w:t>\xE2\x98\x92</w:t>";   // U+2612
constexpr std::string_view CLEARED_BOX = "<w:t>\xE2\x98\x90</w:t>";  // U+2610

void log_query_error(const NodeSelection& selection) {
  if (error_enabled()) log_error(LOG_TARGET, *selection.error);
}

// Shows the box symbol in the control's first w:t of a run of its content. A checkbox standing on
// a line of its own holds a paragraph rather than runs; a real checkbox (one with w14:checkbox)
// shows it in the first w:t at any depth of its content then.
void show_box(pugi::xml_node control, pugi::xml_node properties, bool ticks) {
  // Only the direct w:r/w:t children of w:sdtContent are tried first; deeper text is searched only
  // when there are none and the properties hold w14:checkbox.
  NodeSelection texts = select_nodes(control, "w:sdtContent/w:r/w:t");
  if (!texts.ok()) log_query_error(texts);
  if (texts.nodes.empty() && !select_nodes(properties, "w14:checkbox").nodes.empty()) {
    texts = select_nodes(control, "w:sdtContent//w:t");
  }
  // With no text to replace, the shown symbol stays as it is, though the caller still sets
  // w14:checked.
  if (texts.nodes.empty()) return;
  pugi::xml_document box;
  parse_document(box, ticks ? TICKED_BOX : CLEARED_BOX);
  const pugi::xml_node first = texts.nodes.front();
  // The new w:t is inserted after the old one before the old one is removed, so it keeps the old
  // one's position.
  insert_after(first, root_element(box));
  remove_child(required_parent(first), first);
}

// Sets the content controls whose tag `state_of` gives a state; returns whether one was.
bool set_content_controls(pugi::xml_document& document, const CheckboxStates& state_of,
                          std::uint64_t max_replacements) {
  const NodeSelection tags = select_nodes(document, "//w:sdt/w:sdtPr/w:tag");
  if (!tags.ok()) {
    log_query_error(tags);
    return false;
  }
  bool matched = false;
  // The counter grows only on a match, so non-matching tags use none of the limit: with
  // max_replacements 2, the loop stops once two tags have matched.
  std::uint64_t counter = 1;
  for (const pugi::xml_node tag : tags.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    const std::optional<bool> wanted = state_of(attribute_value(tag, "w:val").value_or(""));
    if (!wanted) continue;
    const bool ticks = *wanted;
    matched = true;
    // The tag value is blanked, so later lookups for this placeholder no longer find it.
    set_attribute(tag, "w:val", "");
    const pugi::xml_node properties = required_parent(tag);
    const NodeSelection state = select_nodes(properties, "w14:checkbox/w14:checked");
    if (!state.ok()) log_query_error(state);
    // When w14:checked is absent, only the shown symbol changes.
    if (!state.nodes.empty()) set_attribute(state.nodes.front(), "w14:val", ticks ? "1" : "0");
    show_box(required_parent(properties), properties, ticks);
    ++counter;
  }
  return matched;
}

// Sets the legacy checkbox form fields whose status text `state_of` gives a state; returns whether
// one was.
bool set_form_fields(pugi::xml_document& document, const CheckboxStates& state_of,
                     std::uint64_t max_replacements) {
  const NodeSelection markers = select_nodes(document, "//w:fldChar/w:ffData/w:statusText");
  if (!markers.ok()) {
    log_query_error(markers);
    return false;
  }
  bool matched = false;
  std::uint64_t counter = 1;
  for (const pugi::xml_node marker : markers.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    const std::optional<bool> wanted = state_of(attribute_value(marker, "w:val").value_or(""));
    if (!wanted) continue;
    const bool ticks = *wanted;
    matched = true;
    set_attribute(marker, "w:val", "");
    const NodeSelection state = select_nodes(required_parent(marker), "w:checkBox/w:default");
    if (!state.ok()) log_query_error(state);
    if (!state.nodes.empty()) set_attribute(state.nodes.front(), "w:val", ticks ? "1" : "0");
    ++counter;
  }
  return matched;
}

}  // namespace

std::string replace_content_by_query_checkbox(std::string_view text, std::string_view placeholder,
                                              const JsonValue& value,
                                              std::uint64_t max_replacements,
                                              CheckboxTree* remembered) {
  if (debug_enabled()) {
    log_debug(LOG_TARGET,
              "(replace_content_by_query_checkbox) contains: " + std::string(placeholder));
  }
  CheckboxTree fresh;
  CheckboxTree& tree = remembered != nullptr ? *remembered : fresh;
  // The tree is reused only if it is marked valid and holds exactly this text. The flag is cleared
  // before any work, so a call that throws leaves nothing to be reused.
  const bool reuse = tree.valid && tree.text == text;
  tree.valid = false;
  if (!reuse) {
    tree.document.reset();
    parse_document(tree.document, text);
  }
  const std::string value_as_text = value_to_text(value);
  // Any other value text clears the box, for example "false", "0" or "yes".
  const bool ticks = value_as_text == "true" || value_as_text == "1";
  const CheckboxStates state_of = [&](std::string_view marker) {
    return marker == placeholder ? std::optional<bool>(ticks) : std::nullopt;
  };
  bool changed = set_content_controls(tree.document, state_of, max_replacements);
  // set_form_fields stands before the ||, so it runs even when a content control has already
  // matched.
  changed = set_form_fields(tree.document, state_of, max_replacements) || changed;
  std::string out;
  // A reused tree that nothing changed gives back the input unchanged, which skips serialisation.
  // A freshly parsed tree is always written out.
  if (reuse && !changed) {
    out.assign(text);
  } else {
    out.reserve(text.size() + 64);
    node_to_string(tree.document, out);
  }
  if (remembered != nullptr) {
    // The returned text is stored, so the next call can compare against it and reuse this tree.
    tree.text = out;
    tree.valid = true;
  }
  return out;
}

bool set_checkboxes(pugi::xml_document& document, const CheckboxStates& state_of) {
  const bool controls = set_content_controls(document, state_of, 0);
  // As above, both setters run, because the call comes before ||.
  return set_form_fields(document, state_of, 0) || controls;
}

void replace_checkboxes(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    // One CheckboxTree is shared by all of this instruction's placeholders and parts. Each call
    // compares texts, so a different part simply forces a fresh parse.
    CheckboxTree remembered;
    walk_structure_instruction(
        package, instruction, "replace_checkboxes",
        [&](const PartStep& part, std::size_t i, std::uint64_t max) {
          return std::optional<std::string>(replace_content_by_query_checkbox(
              part.text, placeholder_text(package, placeholders[i]), values[i], max, &remembered));
        });
  }
}

}  // namespace morvane
