#pragma once
// Rich values: a link, formatted runs or HTML, read into one model of paragraphs, runs, links,
// lists and tables before they become WordprocessingML at a placeholder.
//
//   {"text": "our terms", "link": "https://example.com/terms"}   a link ("anchor": a bookmark)
//   {"runs": [{"text": "Total", "bold": true}, " due"]}           formatted runs
//   {"html": "<p>Dear <b>Ada</b>,</p>"}                           HTML (see html.hpp)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace morvane {

enum class RichKind : unsigned char { none, link, runs, html };

// Returns which rich value `value` is: an object with a "link" or "anchor" member is a link, one
// with "runs" formatted runs, one with "html" HTML; anything else is none.
RichKind rich_kind(const JsonValue& value);

// Returns which rich value `value` is when it holds nothing but what that kind reads: a link's
// text, target and run properties, "runs" alone, "html" alone. Among values, where objects also
// hold members and fill blocks, only such an object is a rich value; anything else is none.
RichKind exact_rich_kind(const JsonValue& value);

enum class VerticalPosition : unsigned char { unset, baseline, superscript, subscript };

// What a run sets; whatever it leaves unset is the placeholder's.
struct RunFormat {
  std::optional<bool> bold, italic, strike;
  std::optional<std::string> underline;  // an underline style such as "single"; "none" for none
  std::optional<std::string> color;      // six hexadecimal digits, or "auto"
  std::optional<std::string> highlight;  // a highlight colour such as "yellow"; "none" for none
  std::optional<std::string> font;
  std::optional<unsigned> size;  // half-points
  VerticalPosition position = VerticalPosition::unset;

  bool operator==(const RunFormat&) const = default;
};

// Where a link leads.
struct RichLink {
  std::string target;     // an http, https or mailto URL, or a bookmark's name
  bool internal = false;  // `target` names a bookmark of the document
};

inline constexpr std::size_t NO_LINK = static_cast<std::size_t>(-1);

struct RichRun {
  std::string text;  // "\n" stands for a line break, "\t" for a tab
  RunFormat format;
  std::size_t link = NO_LINK;  // index into RichContent::links
};

// A list of the content: how its items are numbered.
struct RichList {
  std::string format = "bullet";  // a numbering format: "bullet", "decimal", "lowerLetter"...
  std::uint32_t start = 1;
  unsigned level = 0;  // 0 to 8: how deep the list stands in other lists
};

enum class ParagraphRole : unsigned char {
  body,       // a paragraph in the placeholder's paragraph formatting
  heading,    // a heading of `level` 1 to 6
  list_item,  // the numbered (or bulleted) paragraph of an item of list `list`
  list_more,  // a further paragraph of an item of list `list`: indented, not numbered
};

struct RichParagraph {
  std::vector<RichRun> runs;
  ParagraphRole role = ParagraphRole::body;
  unsigned level = 0;    // a heading's level
  std::size_t list = 0;  // index into RichContent::lists, for list paragraphs
};

struct RichBlock;

struct RichCell {
  std::vector<RichBlock> blocks;
  unsigned columns = 1;  // grid columns it spans
  bool header = false;
};

struct RichRow {
  std::vector<RichCell> cells;
};

// A paragraph, or a table when it has rows.
struct RichBlock {
  RichParagraph paragraph;
  std::vector<RichRow> rows;
  bool is_table() const { return !rows.empty(); }
};

struct RichContent {
  std::vector<RichBlock> blocks;
  std::vector<RichLink> links;
  std::vector<RichList> lists;

  // Returns whether the content is at most one paragraph in the placeholder's paragraph
  // formatting, which may stand inside a sentence.
  bool is_inline() const;
};

// What reading a rich value gave.
struct RichRead {
  RichContent content;
  std::string error;                  // empty on success, else "member: what is wrong"
  std::vector<std::string> warnings;  // what was left out, "member: what"
  bool ok() const { return error.empty(); }
};

// Returns `value` (a link or formatted runs; see rich_kind) read into content. `path` names the
// value in error lines ("terms" gives "terms.link: ..."); empty for a value that stands alone
// ("link: ..."). Fails on what cannot be meant: a link other than http, https or mailto, a colour
// that is no colour, a property of the wrong type, a character XML does not allow.
RichRead read_rich_value(const JsonValue& value, std::string_view path);

// Returns the member path `path` + "." + `member` (just `member` when `path` is empty).
std::string member_path(std::string_view path, std::string_view member);

// Returns `url` as a link's target, or why it is none: an http, https or mailto URL (the scheme in
// any case) of at most MAX_LINK_SIZE bytes, spaces, quotes, angle brackets and bytes outside
// ASCII percent-encoded, without control characters.
struct LinkTarget {
  std::string target;
  std::string error;
  bool ok() const { return error.empty(); }
};
LinkTarget read_link_target(std::string_view url);

inline constexpr std::size_t MAX_LINK_SIZE = 8192;

// Appends `text` to `run`'s text with line feeds (and "\r\n", "\r") as "\n".
void append_run_text(RichRun& run, std::string_view text);

}  // namespace morvane
