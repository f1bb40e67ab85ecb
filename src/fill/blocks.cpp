#include "fill/blocks.hpp"

#include <deque>
#include <vector>

#include "base/edit.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "fill/block_copies.hpp"
#include "fill/copy_ids.hpp"
#include "fill/rules.hpp"
#include "fill/tables.hpp"
#include "xml/parse.hpp"
#include "xml/spaces.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";
constexpr std::string_view XML_TARGET = "morvane::xml";

// Returns whether the part's text can hold a marker of the block: either marker as it stands, or a
// name with characters that the text holds escaped, which the tree alone can tell.
bool may_hold_block(std::string_view text, const BlockRequest& request) {
  const std::string_view name = request.name;
  if (name.find_first_of("&<>\"'") != std::string_view::npos) return true;
  const BlockDelimiters& d = request.delimiters;
  const std::string open = d.open + std::string(name) + d.close;
  const std::string close = d.open + "/" + std::string(name) + d.close;
  return find_in(text, open) != std::string_view::npos ||
         find_in(text, close) != std::string_view::npos;
}

// Returns whether `value` is an image object or holds one, in its arrays or its members.
bool holds_image_anywhere(const JsonValue& value) {
  if (is_image_value(value)) return true;
  for (const JsonValue& item : value.items()) {
    if (holds_image_anywhere(item)) return true;
  }
  for (const auto& [key, member] : value.members()) {
    if (holds_image_anywhere(member)) return true;
  }
  return false;
}

// Places the pictures the copies asked for where each left its placeholder.
void place_pictures(std::string& text, const std::vector<BlockFiller::Picture>& pictures,
                    const BlockRequest& request) {
  pugi::xml_document document;
  parse_document(document, text);
  ImageTree tree(*request.images, std::string(request.part), text);
  tree.set_bound(&request.bound, text.size());
  for (const BlockFiller::Picture& picture : pictures) {
    const ImageRequest image = request.images->read(*picture.value, picture.placeholder);
    tree.place(document, {}, picture.token, image, 1);
  }
  text = write_document(document, RawTexts(), text.size());
}

}  // namespace

std::optional<std::string> replace_content_by_query_block(std::string_view text,
                                                          const BlockRequest& request,
                                                          BlockOutcome& outcome) {
  if (debug_enabled()) {
    log_debug(XML_TARGET, "(replace_content_by_query_block) contains: " + request.delimiters.open +
                              std::string(request.name) + request.delimiters.close);
  }
  if (!may_hold_block(text, request)) return std::nullopt;
  pugi::xml_document document;
  parse_document(document, text);
  const FoundBlocks found = find_blocks(document, request.delimiters, request.part, request.name,
                                        request.max_replacements);
  if (found.outermost.empty()) return std::nullopt;
  outcome.found = true;
  RawTexts raw;
  BlockTemplateMaker maker(found, request.delimiters, raw);
  std::deque<BlockTemplate> templates;  // the writers below point into it
  for (const std::size_t index : found.outermost) templates.push_back(maker.make(index));
  // Every value is checked, and every copy measured, before anything is written.
  BlockFiller filler(request.part);
  filler.place_pictures(request.images != nullptr);
  filler.fresh_ids(request.ids);
  std::vector<std::size_t> sizes;
  for (const BlockTemplate& block : templates) {
    sizes.push_back(filler.measure(block, request.value));
    raw.added += sizes.back();
    // The blocks' own nodes go, so this counts high by their size: never more than the limit.
    request.bound.check(std::uint64_t{text.size()} + raw.added);
  }
  outcome.risky = outcome.risky || filler.risky();
  for (std::size_t k = 0; k < found.outermost.size(); ++k) {
    const BlockSpan& span = found.spans[found.outermost[k]];
    const BlockTemplate& block = templates[k];
    if (sizes[k] > 0) {
      insert_raw_writer(raw, span.open, [&filler, &block, &request](std::string& out) {
        filler.write(out, block, request.value);
      });
    }
    for (pugi::xml_node node = span.open; node;) {
      const pugi::xml_node next = node.next_sibling();
      remove_child(span.parent, node);
      if (node == span.close) break;
      node = next;
    }
    // Rows that a block took out of a table may have been all it had.
    if (std::string_view(span.parent.name()) == "w:tbl") remove_table_if_rowless(span.parent);
  }
  std::string result = write_document(document, raw, text.size());
  preserve_spaces_at(result, filler.written_at());
  if (!filler.pictures().empty()) place_pictures(result, filler.pictures(), request);
  return result;
}

void replace_blocks(DocxPackage& package, const JsonValue& instructions, const DataSource& source) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    // Made before the walk lends out any part, so that it sees every drawing id.
    std::optional<ImagePlacer> images;
    if (holds_image_anywhere(values)) images.emplace(package, source);
    std::vector<bool> found(placeholders.size(), false);
    for (const auto kind : CONTENT_KINDS) {
      if (!selects_content_kind(instruction, kind)) continue;
      for (const auto& name : get_content_by_content_type(package, kind)) {
        auto part = PartText::take(package, name);
        if (!part) continue;
        BlockOutcome outcome;
        bool changed = false;
        CopyIds ids(package, name, part->text());
        for (std::size_t i = 0; i < placeholders.size(); ++i) {
          const std::string block_name = value_to_text(placeholders[i]);
          const BlockRequest request{name,
                                     block_name,
                                     values[i],
                                     read_max_replacements(instruction).value_or(0),
                                     {package.open_delimiter, package.close_delimiter},
                                     images ? &*images : nullptr,
                                     size_bound(package, name, "replace_blocks"),
                                     &ids};
          BlockOutcome placeholder_outcome;
          std::optional<std::string> result;
          try {
            result = replace_content_by_query_block(part->text(), request, placeholder_outcome);
          } catch (const FatalStop&) {
            explain_if_broken(*part);
            throw;
          }
          found[i] = found[i] || placeholder_outcome.found;
          outcome.risky = outcome.risky || placeholder_outcome.risky;
          if (!result) continue;
          request.bound.check(result->size());
          part->log_store();
          part->text() = std::move(*result);
          changed = true;
        }
        if (!changed) part->mark_unchanged();
        if (outcome.risky) part->mark_unchecked();
        part.reset();  // given back, for the notes of its copies to be added
        ids.add_copied_notes();
      }
    }
    if (images) images->media().drop_replaced_images();
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
      if (!found[i] && warn_enabled()) {
        log_warn(LOG_TARGET, "Block not found: " + value_to_text(placeholders[i]));
      }
    }
  }
}

}  // namespace morvane
