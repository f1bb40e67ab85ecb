/*
 * Tests the query helpers that work on part text. get_attribute_values_by_query selects nodes by
 * XPath, keeps those whose filter attribute equals a value, and returns another attribute's values
 * in document order. replace_attribute_in_tag sets or appends an attribute on every element the
 * XPath selects. insert_into_root places a fragment among the root's children. The log level is
 * shared state, so each test that changes it sets it back to 0.
 */
#include "xml/query.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "support/test_helpers.hpp"

namespace morvane {
namespace {

using Strings = std::vector<std::string>;
using testing::stop_message;

// ---- Attribute queries and rewriting ------------------------------------------------------------

TEST(AttributeValuesByQuery, FiltersAndKeepsDocumentOrder) {
  // Each expected content type is built as this prefix plus a suffix, so the filter compares whole
  // strings.
  const std::string main = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  const auto override_of = [&](std::string_view part, std::string_view type) {
    return "<Override PartName=\"" + std::string(part) + "\" ContentType=\"" + main +
           std::string(type) + "\"/>";
  };
  // x.xml's type ends in a space, so it does not equal the filter value and is left out. y.xml has
  // no ContentType at all and is skipped without stopping the run.
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
      override_of("/word/header2.xml", "header+xml") +
      override_of("/word/document.xml", "document.main+xml") +
      override_of("/word/header1.xml", "header+xml") + override_of("/word/x.xml", "header+xml ") +
      "<Override PartName=\"/word/y.xml\"/></Types>";
  // header2 comes before header1 because results follow document order and are not sorted.
  EXPECT_EQ(get_attribute_values_by_query(types, "//Override", "PartName", "ContentType",
                                          main + "header+xml"),
            (Strings{"/word/header2.xml", "/word/header1.xml"}));
  // No matching node gives nullopt, not an empty list.
  EXPECT_EQ(get_attribute_values_by_query(types, "//Override", "PartName", "ContentType",
                                          main + "footer+xml"),
            std::nullopt);
  // A malformed XPath gives nullopt as well.
  EXPECT_EQ(get_attribute_values_by_query(types, "//Override[", "PartName", "ContentType",
                                          main + "header+xml"),
            std::nullopt);

  // The last style has "w:styleid" and an unprefixed "styleId" but no "w:styleId": names match
  // exactly. Its type is paragraph, which is why the paragraph query below stops.
  const std::string styles =
      "<w:styles><w:style w:type=\"paragraph\" w:styleId=\"Normal\"/>"
      "<w:style w:type=\"table\" w:styleId=\"Grid\"/><w:style w:type=\"paragraph\" "
      "w:styleId=\"Title\"/><w:style w:type=\"paragraph\" w:styleid=\"x\" styleId=\"y\"/>"
      "</w:styles>";
  // Only Grid has type "table", so the paragraph styles are never asked for w:styleId.
  EXPECT_EQ(get_attribute_values_by_query(styles, "//w:style", "w:styleId", "w:type", "table"),
            Strings{"Grid"});
  // A matching node without the value attribute stops the run.
  EXPECT_EQ(stop_message([&] {
              get_attribute_values_by_query(styles, "//w:style", "w:styleId", "w:type",
                                            "paragraph");
            }),
            "A value that had to be present was missing");
}

TEST(ReplaceAttribute, SetsInPlaceOrAppends) {
  // The cases set the value in place, append it after the existing attributes, and change every
  // selected element, nested ones included. They leave "x:" and "w14:" names alone and escape the
  // value. Without a match, or with a bad XPath, the text still comes back in compact form.
  const struct {
    std::string_view text, tag, attribute, value, out;
  } cases[] = {
      {"<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\" w:x=\"y\"/><w:numId w:val=\"1\"/></w:numPr>"
       "</w:pPr></w:p>",
       "//w:ilvl", "w:val", "2",
       "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"2\" w:x=\"y\"/><w:numId w:val=\"1\"/></w:numPr>"
       "</w:pPr></w:p>"},
      {"<w:ilvl w:x=\"y\"/>", "//w:ilvl", "w:val", "1", "<w:ilvl w:x=\"y\" w:val=\"1\"/>"},
      {"<w:p><w:r></w:r><w:t a='1'>x</w:t></w:p>", "//w:ilvl", "w:val", "1",
       "<w:p><w:r/><w:t a=\"1\">x</w:t></w:p>"},
      {"<w:p><w:ilvl/><w:x><w:ilvl w:val=\"0\"/></w:x></w:p>", "//w:ilvl", "w:val", "-1",
       "<w:p><w:ilvl w:val=\"-1\"/><w:x><w:ilvl w:val=\"-1\"/></w:x></w:p>"},
      {"<x:ilvl x:val=\"0\" val=\"0\" w14:val=\"0\"/>", "//w:ilvl", "w:val", "3",
       "<x:ilvl x:val=\"0\" val=\"0\" w14:val=\"0\"/>"},
      {"<w:ilvl val=\"0\" w14:val=\"0\"/>", "//w:ilvl", "w:val", "3",
       "<w:ilvl val=\"0\" w14:val=\"0\" w:val=\"3\"/>"},
      {"<w:tag w:alias=\"x\" w:val=\"a\"/>", "//w:tag", "w:val", "",
       "<w:tag w:alias=\"x\" w:val=\"\"/>"},
      {"<w:tag w:val=\"a\"/>", "//w:tag", "w:val", "a\"<&'\n",
       "<w:tag w:val=\"a&quot;&lt;&amp;&apos;\n\"/>"},
      {"<w:tag></w:tag>", "//w:[", "w:val", "1", "<w:tag/>"},
  };
  // Level 0 silences the debug line that each call would otherwise print.
  set_log_level_for_testing(0);
  for (const auto& c : cases) {
    EXPECT_EQ(replace_attribute_in_tag(c.text, c.tag, c.attribute, c.value), c.out) << c.text;
  }
}

TEST(ReplaceAttribute, LogsAtDebugLevel) {
  // Level 3 lets replace_attribute_in_tag print its debug line to the captured stdout.
  set_log_level_for_testing(3);
  ::testing::internal::CaptureStdout();
  replace_attribute_in_tag("<w:ilvl/>", "//w:ilvl", "w:val", "1");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The level is set back before the checks so that later tests run quietly.
  set_log_level_for_testing(0);
  EXPECT_NE(out.find("morvane::xml (replace_attribute_in_tag) tag: //w:ilvl attribute: w:val "
                     "value: 1\n"),
            std::string::npos)
      << out;
}

// Children go where the format's order of elements wants them: before the first that follows them,
// before anything a later version adds (another prefix), or last.
TEST(InsertIntoRoot, PutsChildrenBeforeTheirFollowers) {
  // For numbering, a fragment goes before the first w:num. In the first case the two w:abstractNum
  // elements therefore land between the existing w:abstractNum and w:num.
  const std::vector<std::string_view> followers = {"w:num", "w:numIdMacAtCleanup"};
  const struct {
    std::string_view text, fragment, prefix, out;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\r\n<w:numbering><w:abstractNum/><w:num/></w:numbering>",
       "<w:abstractNum a=\"2\"/><w:abstractNum a=\"3\"/>", "",
       "<?xml version=\"1.0\"?>\r\n<w:numbering><w:abstractNum/><w:abstractNum a=\"2\"/>"
       "<w:abstractNum a=\"3\"/><w:num/></w:numbering>"},
      {"<w:numbering><w:abstractNum/></w:numbering>", "<w:x/>", "",
       "<w:numbering><w:abstractNum/><w:x/></w:numbering>"},
      {"<w:numbering/>", "<w:x/>", "", "<w:numbering><w:x/></w:numbering>"},
      {"<w:settings><w:zoom/><w:compat/><w14:docId/></w:settings>", "<w:x/>", "w",
       "<w:settings><w:zoom/><w:x/><w:compat/><w14:docId/></w:settings>"},
      {"<w:settings><w:zoom/><w14:docId/></w:settings>", "<w:x/>", "w",
       "<w:settings><w:zoom/><w:x/><w14:docId/></w:settings>"},
      {"<w:settings><!-- c --><w:zoom/></w:settings>", "<w:x/>", "w",
       "<w:settings><!-- c --><w:zoom/><w:x/></w:settings>"},
  };
  for (const auto& c : cases) {
    // With prefix "w" the only follower is w:compat. In the fifth case there is no w:compat, so
    // the fragment goes before w14:docId, the first child with another prefix. In the sixth case
    // it goes last, after the comment and w:zoom.
    const std::vector<std::string_view> before =
        c.prefix.empty() ? followers : std::vector<std::string_view>{"w:compat"};
    EXPECT_EQ(insert_into_root(c.text, c.fragment, before, c.prefix), c.out) << c.text;
  }
  // A text with no root element stops the run.
  EXPECT_EQ(stop_message([] { insert_into_root("text only", "<w:x/>", {}); }),
            "A value that had to be present was missing");
}

}  // namespace
}  // namespace morvane
