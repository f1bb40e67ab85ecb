/*
 * Routes a data file's instructions to their handlers. apply_instructions walks the instruction
 * set's members in file order, calls the handler whose key matches and passes over keys it does
 * not know; dispatch_instructions follows that with placeholder removal when the set asks for it.
 */
#include "fill/instructions.hpp"

#include "fill/blocks.hpp"
#include "fill/checkboxes.hpp"
#include "fill/images.hpp"
#include "fill/listings.hpp"
#include "fill/lists.hpp"
#include "fill/remove.hpp"
#include "fill/tables.hpp"
#include "fill/text.hpp"

namespace morvane {

void dispatch_instructions(DocxPackage& package, const JsonValue& instruction_set,
                           const DataSource& source) {
  apply_instructions(package, instruction_set, source);
  // This runs after every other instruction, whatever position its key holds in the file, so it
  // removes only what they left.
  if (asks_to_remove_placeholders(instruction_set)) remove_leftover_placeholders(package);
}

void apply_instructions(DocxPackage& package, const JsonValue& instruction_set,
                        const DataSource& source) {
  // Keys not matched below, remove_placeholders among them, are skipped here.
  for (const auto& [key, value] : instruction_set.members()) {
    if (key == "replace_texts") {
      replace_texts(package, value);
    } else if (key == "replace_lists") {
      replace_lists(package, value);
    } else if (key == "replace_tables") {
      replace_tables(package, value, source);
    } else if (key == "replace_checkboxes") {
      replace_checkboxes(package, value);
    } else if (key == "replace_blocks") {
      replace_blocks(package, value, source);
    } else if (key == "replace_images") {
      replace_images(package, value, source);
    }
  }
}

bool asks_to_remove_placeholders(const JsonValue& instruction_set) {
  const JsonValue& remove = instruction_set["remove_placeholders"];
  return !remove.is_null() && value_to_text(remove) == "true";
}

void remove_leftover_placeholders(DocxPackage& package) {
  remove_placeholders(package, get_variables(package));
}

}  // namespace morvane
