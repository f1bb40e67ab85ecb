#pragma once
// HTML values, as a web form's rich-text editor writes them, read into rich content with Google's
// HTML5 parser (gumbo): the parser browsers' own rules are written down in, so that whatever an
// editor (or a stranger) sends is read as a browser reads it, and nothing of its markup reaches
// the document except what is mapped here.
//
// p, div and the other block elements become paragraphs; br a line break; b/strong, i/em, u/ins,
// s/strike/del, sup, sub, mark, code and span or font with a colour (and a few other CSS
// properties) formatted runs; a links (http, https and mailto, or "#bookmark"); h1-h6 headings;
// ul/ol/li lists, nested; table/tr/td/th simple tables. Scripts, styles, comments, pictures, forms
// and every other element and attribute are left out (the text of unknown elements stays).

#include <cstddef>
#include <string_view>

#include "fill/rich_content.hpp"

namespace morvane {

inline constexpr std::size_t MAX_HTML_SIZE = std::size_t{1} << 20;  // bytes of one value
inline constexpr std::size_t MAX_HTML_TAGS = 20000;                 // start tags of one value
inline constexpr std::size_t MAX_HTML_DEPTH = 256;                  // elements nested

// Returns the HTML fragment `html` read into content. `path` names the value in messages
// ("notes.html: ..."). Fails when the fragment is larger than MAX_HTML_SIZE, holds more than
// MAX_HTML_TAGS start tags, nests elements deeper than MAX_HTML_DEPTH or a table wider than 63
// columns. A link to anything but http, https, mailto or a "#bookmark" is left out, its text kept,
// with a warning.
RichRead read_html(std::string_view html, std::string_view path);

// What a look at the markup alone tells of a fragment, before it is parsed.
struct HtmlShape {
  std::size_t start_tags = 0;
  std::size_t depth = 0;  // how deep its elements can nest, as far as the markup shows
};

// Returns the shape of `html`. The parser's work grows with the number of tags times their
// nesting, so fragments that would nest too deep are refused before they are parsed.
HtmlShape html_shape(std::string_view html);

// Returns the depth of the deepest element of the tree that the parser makes of `html` (for the
// fuzz target, which checks it against html_shape).
std::size_t parsed_html_depth(std::string_view html);

}  // namespace morvane
