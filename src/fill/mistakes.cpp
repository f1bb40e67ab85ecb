/*
 * Looks for likely mistakes in a data file and in the filled package, and reports them.
 * DataFileChecker walks the file's shape instruction by instruction and adds one labelled line per
 * mistake to a Problems, which drops duplicate lines and keeps first-added order.
 * check_names_found compares the names the instructions use with those the parts hold or the
 * values bring in, and check_nothing_left lists placeholders still present after filling.
 * report_problems then logs the lines as errors when strict, or as warnings when warnings are
 * enabled.
 */
#include "fill/mistakes.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/placeholders.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane";

// The keys a "template" object may hold; keys are tested against this list, and error lines print
// it as a hint.
constexpr std::string_view INSTRUCTIONS[] = {
    "replace_texts",  "replace_lists",  "replace_tables",     "replace_checkboxes",
    "replace_blocks", "replace_images", "remove_placeholders"};
constexpr std::string_view INSTRUCTION_MEMBERS[] = {"placeholders", "values", "options"};
constexpr std::string_view OPTIONS[] = {"content_type", "max_replacements"};

template <typename List>
bool listed(const List& list, std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Joins names with ", " for the hint in parentheses, e.g. "placeholders, values, options".
template <typename List>
std::string names_of(const List& list) {
  std::string names;
  for (const std::string_view name : list) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// Describes a value for error lines; strings and numbers show their text so the user sees what was
// written, e.g. the text "abc".
std::string kind_named(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::null:
      return "null";
    case JsonKind::boolean:
      return value.boolean() ? "true" : "false";
    case JsonKind::number:
      return "the number " + std::string(value.text());
    case JsonKind::string:
      return "the text \"" + std::string(value.text()) + "\"";
    case JsonKind::array:
      return "an array";
    case JsonKind::object:
      return "an object";
  }
  return {};
}

// Checks the data file as it is written, adding one line per mistake, each beginning with the
// file's label.
class DataFileChecker {
 public:
  DataFileChecker(std::string_view label, Problems& problems)
      : label_(label), problems_(problems) {}

  // Stops at the first mistake at file or template level, since nothing below can be read; within
  // the template object every key is checked.
  void check(const JsonValue& data) {
    if (!data.is_object()) {
      add("the file holds " + kind_named(data) +
          ", not an object whose \"template\" member holds the instructions");
      return;
    }
    const JsonValue& instructions = data["template"];
    if (instructions.is_null()) {
      add("no \"template\" member, so the file fills nothing (plain values go with --values)");
      return;
    }
    if (!instructions.is_object()) {
      add("template is " + kind_named(instructions) + ", not an object of instructions");
      return;
    }
    for (const auto& [key, value] : instructions.members()) {
      const std::string path = "template." + key;
      if (!listed(INSTRUCTIONS, key)) {
        add(path + " is no instruction (" + names_of(INSTRUCTIONS) + ")");
      } else if (key == "remove_placeholders") {
        if (!value.is_null() && value.kind() != JsonKind::boolean &&
            !(value.kind() == JsonKind::string &&
              (value.text() == "true" || value.text() == "false"))) {
          add(path + " is " + kind_named(value) + ", neither true nor false");
        }
      } else if (!value.is_array()) {
        add(path + " is " + kind_named(value) + ", not an array of instructions");
      } else {
        // Each element is checked as an instruction, with its path indexed, e.g.
        // template.replace_texts[2].
        for (std::size_t i = 0; i < value.size(); ++i) {
          instruction(key, path + "[" + std::to_string(i) + "]", value[i]);
        }
      }
    }
  }

 private:
  void add(const std::string& text) { problems_.add(std::string(label_) + ": " + text); }

  // Unknown members are reported and checking goes on; options are checked before placeholders, so
  // their lines appear even when placeholders is no array.
  void instruction(std::string_view key, const std::string& path, const JsonValue& instruction) {
    if (!instruction.is_object()) {
      add(path + " is " + kind_named(instruction) + ", not an instruction object");
      return;
    }
    for (const auto& [member, value] : instruction.members()) {
      if (!listed(INSTRUCTION_MEMBERS, member)) {
        add(path + "." + member + " is no member of an instruction (" +
            names_of(INSTRUCTION_MEMBERS) + ")");
      }
    }
    options(path, instruction["options"]);
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    if (!placeholders.is_array()) {
      add(path + ".placeholders is " + kind_named(placeholders) + ", not an array of names");
      return;
    }
    // values may be absent; a shorter values array is reported with both counts, e.g. 3
    // placeholders but 2 values.
    if (!values.is_null() && !values.is_array()) {
      add(path + ".values is " + kind_named(values) + ", not an array");
    } else if (values.size() < placeholders.size()) {
      add(path + " has " + std::to_string(placeholders.size()) + " placeholders but " +
          std::to_string(values.size()) + " values; the others read as null");
    }
    // replace_tables takes one group of names per placeholder entry and its values column by
    // column; every other instruction pairs one name with one value by index.
    const bool tables = key == "replace_tables";
    for (std::size_t j = 0; j < placeholders.size(); ++j) {
      const std::string at = path + ".placeholders[" + std::to_string(j) + "]";
      if (!tables) {
        name(at, placeholders[j]);
        value(key, path + ".values[" + std::to_string(j) + "]", values[j]);
        continue;
      }
      const JsonValue& group = placeholders[j];
      if (!group.is_array()) {
        add(at + " is " + kind_named(group) +
            ", not a group of names (an array): tables take one array of names per row block");
        continue;
      }
      for (std::size_t k = 0; k < group.size(); ++k) {
        name(at + "[" + std::to_string(k) + "]", group[k]);
      }
      columns(path + ".values[" + std::to_string(j) + "]", group.size(), values[j]);
    }
  }

  // A missing options object passes; content_type is compared after folding A to Z to lower case,
  // so "Main" is found like "main".
  void options(const std::string& path, const JsonValue& options) {
    if (options.is_null()) return;
    if (!options.is_object()) {
      add(path + ".options is " + kind_named(options) + ", not an object");
      return;
    }
    for (const auto& [option, value] : options.members()) {
      if (!listed(OPTIONS, option)) {
        add(path + ".options." + option + " is no option (" + names_of(OPTIONS) + ")");
      }
    }
    const JsonValue& kind = options["content_type"];
    if (kind.is_null()) return;
    std::string wanted = value_to_text(kind);
    for (char& c : wanted) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!listed(CONTENT_KINDS, wanted)) {
      add(path + ".options.content_type is " + kind_named(kind) + ", none of " +
          names_of(CONTENT_KINDS) + ", so the instruction works on every part");
    }
  }

  // Names may be strings or numbers. A name holding "${", or wrapped whole in braces such as
  // "{total}", is reported as written with its delimiters.
  void name(const std::string& path, const JsonValue& name) {
    if (name.kind() != JsonKind::string && name.kind() != JsonKind::number) {
      add(path + " is " + kind_named(name) + ", not a name");
      return;
    }
    const std::string_view text = name.text();
    if (text.find("${") != std::string_view::npos ||
        (text.starts_with('{') && text.ends_with('}'))) {
      add(path + " \"" + std::string(text) + "\" is written with its braces; write the name alone");
    }
  }

  // Checks a value against what its instruction can use: replace_texts and replace_checkboxes take
  // no array or object, replace_lists takes an array or null; values of the other instructions are
  // not checked here.
  void value(std::string_view key, const std::string& path, const JsonValue& value) {
    if (key == "replace_texts" && (value.is_array() || value.is_object())) {
      add(path + " is " + kind_named(value) + ", which replace_texts writes as null");
    } else if (key == "replace_lists" && !value.is_null() && !value.is_array()) {
      add(path + " is " + kind_named(value) + ", not an array of items");
    } else if (key == "replace_checkboxes" && (value.is_array() || value.is_object())) {
      add(path + " is " + kind_named(value) + ", which neither ticks nor clears; it clears");
    }
  }

  // A table's values are columns: column 0 sets the row count, and only the first column is tested
  // for being an array before the counts are compared.
  void columns(const std::string& path, std::size_t names, const JsonValue& values) {
    if (values.is_null()) return;
    if (!values.is_array()) {
      add(path + " is " + kind_named(values) + ", not an array of columns");
      return;
    }
    if (values.size() > 0 && !values[0].is_array()) {
      add(path + "[0] is " + kind_named(values[0]) +
          ", not a column (an array): tables take their values column by column");
      return;
    }
    if (values.size() < names) {
      add(path + " has " + std::to_string(values.size()) + " columns for " + std::to_string(names) +
          " names; the missing cells read as null");
    }
    const std::size_t rows = values[0].size();
    // Columns past the name count are ignored; with 3 names and columns of 4, 2 and 4 cells, only
    // column 1 is reported.
    for (std::size_t c = 1; c < values.size() && c < names; ++c) {
      if (values[c].is_array() && values[c].size() >= rows) continue;
      add(path + "[" + std::to_string(c) + "] holds " + std::to_string(values[c].size()) +
          " cells, column 0 " + std::to_string(rows) + "; the missing cells read as null");
    }
  }

  std::string_view label_;
  Problems& problems_;
};

// Adds the names of the placeholders that the strings of `value` hold.
void add_names_in_values(const JsonValue& value, std::unordered_set<std::string>& names) {
  // Strings without "${" are skipped before the name search; arrays and objects are searched at
  // any depth through their items and members.
  if (value.kind() == JsonKind::string) {
    if (value.text().find("${") == std::string_view::npos) return;
    for (std::string& name : find_placeholder_names(value.text())) names.insert(std::move(name));
    return;
  }
  for (const JsonValue& item : value.items()) add_names_in_values(item, names);
  for (const auto& [key, member] : value.members()) add_names_in_values(member, names);
}

}  // namespace

// Keeps one copy of each line, in the order first added: seen_ holds the set, lines_ the order.
void Problems::add(std::string line) {
  if (!seen_.insert(line).second) return;
  lines_.push_back(std::move(line));
}

// Checks are worth making when strict, since mistakes then stop the run, or when warnings would be
// shown.
bool looks_for_mistakes(bool strict) { return strict || warn_enabled(); }

// Strict with no problems returns at once; strict with problems logs each line as an error, then
// stops the run.
void report_problems(const Problems& problems, bool strict) {
  if (strict) {
    if (problems.empty()) return;
    for (const std::string& line : problems.lines()) log_error(LOG_TARGET, line);
    stop_after_error_lines();
  }
  if (!warn_enabled()) return;
  for (const std::string& line : problems.lines()) log_warn(LOG_TARGET, line);
}

void check_data_file(const JsonValue& data, std::string_view label, Problems& problems) {
  DataFileChecker(label, problems).check(data);
}

// Each name appears once, paired with the first part found holding it, in content-kind then part
// order; parts without a '$' byte are skipped unread.
std::vector<std::pair<std::string, std::string>> placeholders_left(const DocxPackage& package) {
  std::vector<std::pair<std::string, std::string>> left;
  std::unordered_set<std::string> seen;
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& part : get_content_by_content_type(package, kind)) {
      const auto content = get_content(package, part);
      if (!content || content->find('$') == std::string_view::npos) continue;
      for (std::string& name : find_placeholder_names(as_utf8_text(*content))) {
        if (seen.insert(name).second) left.emplace_back(std::move(name), part);
      }
    }
  }
  return left;
}

void check_names_found(const DocxPackage& package, const JsonValue& instruction_set,
                       std::string_view label, bool strict, Problems& problems) {
  std::unordered_set<std::string> present;
  for (auto& [name, part] : placeholders_left(package)) present.insert(std::move(name));
  // A value may hold a placeholder that a later instruction of the same file fills.
  add_names_in_values(instruction_set, present);
  // Names that are no string or number, or that hold "${", are reported elsewhere; a block name
  // also counts as found when "/name" is present.
  const auto look_for = [&](const std::string& path, const JsonValue& name, bool block) {
    if (name.kind() != JsonKind::string && name.kind() != JsonKind::number) return;
    const std::string text(name.text());
    if (text.find("${") != std::string::npos) return;  // reported as written with its braces
    if (present.contains(text) || (block && present.contains("/" + text))) return;
    problems.add(std::string(label) + ": " + path + ": no part holds ${" + text + "}");
  };
  for (const auto& [key, instructions] : instruction_set.members()) {
    if (!listed(INSTRUCTIONS, key) || key == "remove_placeholders") continue;
    // Without strict, block and image names are not looked for.
    if (!strict && (key == "replace_blocks" || key == "replace_images")) continue;
    for (std::size_t i = 0; i < instructions.size(); ++i) {
      const JsonValue& placeholders = instructions[i]["placeholders"];
      const std::string path = "template." + key + "[" + std::to_string(i) + "].placeholders";
      for (std::size_t j = 0; j < placeholders.size(); ++j) {
        const std::string at = path + "[" + std::to_string(j) + "]";
        if (key != "replace_tables") {
          look_for(at, placeholders[j], key == "replace_blocks");
          continue;
        }
        // Table placeholders are groups, so each name of each group is looked for.
        for (std::size_t k = 0; k < placeholders[j].size(); ++k) {
          look_for(at + "[" + std::to_string(k) + "]", placeholders[j][k], false);
        }
      }
    }
  }
}

// Each line names a leftover placeholder once, with the first part found holding it, after the
// given labels.
void check_nothing_left(const DocxPackage& package, std::string_view labels, Problems& problems) {
  for (const auto& [name, part] : placeholders_left(package)) {
    problems.add(std::string(labels) + ": ${" + name + "} is left in " + part);
  }
}

}  // namespace morvane
