#include "xml/scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "xml/check.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

constexpr std::string_view GETA = "\xE3\x80\x93";  // U+3013

TEST(CharacterReferences, OneRuleForReadingCheckingAndWriting) {
  // Fault: the parser's repair and the strict check read references by two rules, so "&#1;" was
  // decoded by one and refused by the other. Now a reference that the check accepts is the one
  // the parser decodes; every other one is U+3013 to the parser and an error to the check.
  const struct {
    std::string_view reference;
    ReferenceKind kind;
    std::string_view decoded;  // what a round trip writes, for allowed references
  } cases[] = {
      {"&#65;", ReferenceKind::allowed, "A"},
      {"&#x41;", ReferenceKind::allowed, "A"},
      {"&#9;", ReferenceKind::allowed, "\t"},
      {"&#xD;", ReferenceKind::allowed, "\r"},
      {"&#x10FFFF;", ReferenceKind::allowed, "\U0010FFFF"},
      {"&#xFFFD;", ReferenceKind::allowed, "\uFFFD"},
      {"&#1;", ReferenceKind::forbidden, {}},
      {"&#x1F;", ReferenceKind::forbidden, {}},
      {"&#xFFFE;", ReferenceKind::forbidden, {}},
      {"&#xFFFF;", ReferenceKind::forbidden, {}},
      {"&#xD800;", ReferenceKind::forbidden, {}},
      {"&#x110000;", ReferenceKind::forbidden, {}},
      {"&#0;", ReferenceKind::forbidden, {}},
      {"&#X41;", ReferenceKind::forbidden, {}},
      {"&#;", ReferenceKind::forbidden, {}},
      {"&#12 x;", ReferenceKind::forbidden, {}},
  };
  for (const auto& c : cases) {
    const std::string text = "<a>" + std::string(c.reference) + "</a>";
    EXPECT_EQ(scan_character_reference(text, 3).kind, c.kind) << c.reference;
    const bool allowed = c.kind == ReferenceKind::allowed;
    EXPECT_EQ(reference_length(c.reference) == c.reference.size(), allowed) << c.reference;
    EXPECT_EQ(strict_xml_error(text).has_value(), !allowed) << c.reference;
    const std::string written = allowed ? std::string(c.decoded) : std::string(GETA);
    EXPECT_EQ(rewrite_xml(text), "<a>" + written + "</a>") << c.reference;
  }
  // Without a ";" before the end of its text a reference is literal text to every reader.
  EXPECT_EQ(scan_character_reference("&#12<", 0).kind, ReferenceKind::none);
  EXPECT_EQ(reference_length("&#12"), 0u);
  EXPECT_EQ(reference_length("&amp;x"), 5u);
  EXPECT_EQ(reference_length("&nbsp;"), 0u);
}

TEST(MarkupEnd, FindsTheEndOfEachConstruct) {
  const struct {
    std::string_view text;
    MarkupKind kind;
    std::size_t end;
  } cases[] = {
      {"<w:t a=\"x>y\">z", MarkupKind::tag, 13},
      {"</w:t>z", MarkupKind::tag, 6},
      {"<!-- a > b -->z", MarkupKind::comment, 14},
      {"<![CDATA[a>]]>z", MarkupKind::cdata, 14},
      {"<?pi a>b?>z", MarkupKind::instruction, 10},
      {"<!DOCTYPE x [<!ENTITY e \">\">]>z", MarkupKind::declaration, 30},
      {"<w:t a='", MarkupKind::tag, std::string_view::npos},
      {"<!-- open", MarkupKind::comment, std::string_view::npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markup_kind(c.text, 0), c.kind) << c.text;
    EXPECT_EQ(markup_end(c.text, 0), c.end) << c.text;
  }
  EXPECT_TRUE(holds_declaration("<a/><!DOCTYPE a>"));
  EXPECT_FALSE(holds_declaration("<a><!-- x --><![CDATA[y]]></a>"));
}

TEST(Names, OneRuleForEveryScanner) {
  EXPECT_EQ(read_name("w:p a", 0), "w:p");
  EXPECT_EQ(read_name("_x.1-2>", 0), "_x.1-2");
  EXPECT_EQ(read_name("\xC3\xA9t\xC3\xA9 ", 0), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(read_name("1abc", 0), "");
  EXPECT_EQ(read_name("-a", 0), "");
  EXPECT_FALSE(strict_xml_error("<\xC3\xA9t\xC3\xA9 \xC3\xA0=\"1\"/>"));
  EXPECT_EQ(rewrite_xml("<\xC3\xA9t\xC3\xA9/>"), "<\xC3\xA9t\xC3\xA9/>");
}

}  // namespace
}  // namespace morvane
