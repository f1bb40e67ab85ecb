/*
 * Tests replace_content_by_query_checkbox, which finds checkbox content controls and legacy form
 * fields whose tag or status text equals a placeholder, sets their checked state from a JSON value
 * and blanks the marker. The fixture helpers control and field build the two kinds of markup, and
 * TICKED and CLEARED are the box symbols a control shows. The tests cover which values tick, exact
 * marker matching, the per-kind replacement limit, blanking, controls missing parts, and reusing a
 * remembered CheckboxTree across chained calls, which must give the same text as parsing afresh
 * each time.
 */
#include "fill/checkboxes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"

namespace morvane {
namespace {

using testing::CLEARED;
using testing::control;
using testing::field;
using testing::json;
using testing::stop_message;
using testing::TICKED;

// Defaults: a limit of 0 replaces every match, as the limit test shows. With a null remembered
// tree, each call parses the part anew.
std::string fill_checkbox(std::string_view part, std::string_view value,
                          std::uint64_t max_replacements = 0,
                          std::string_view placeholder = "${agree}",
                          CheckboxTree* remembered = nullptr) {
  // The value text is parsed as JSON first, so "true" reaches the call as a boolean while
  // "\"true\"" reaches it as a string.
  return replace_content_by_query_checkbox(part, placeholder, json(value), max_replacements,
                                           remembered);
}

// Only boolean true, the number 1 and the strings "true" and "1" tick the box. Every other value
// clears it, including 1.0, "TRUE", "yes", null, arrays and objects.
TEST(ReplaceCheckboxes, TicksForTrueAndOneOnly) {
  const struct {
    std::string_view value;
    bool ticks;
  } cases[] = {
      {"true", true},     {R"("true")", true},  {"1", true},
      {R"("1")", true},   {"false", false},     {"0", false},
      {"null", false},    {"1.0", false},       {R"("false")", false},
      {R"("0")", false},  {R"("TRUE")", false}, {R"("yes")", false},
      {R"("on")", false}, {"[1]", false},       {R"({"a": true})", false},
  };
  for (const auto& c : cases) {
    // Each value is tried from both states, so a clearing value must also untick a box that was
    // ticked.
    for (const bool from_ticked : {false, true}) {
      const std::string_view before = from_ticked ? "1" : "0";
      // One paragraph holds a control and a form field for the same marker. Both must take the new
      // state, and both must lose their marker.
      const std::string part = "<w:p>" +
                               control("${agree}", before, from_ticked ? TICKED : CLEARED) +
                               field("${agree}", before) + "</w:p>";
      // For example, "1.0" does not tick, so both the control and the field end as "0", and the
      // control shows CLEARED.
      const std::string_view after = c.ticks ? "1" : "0";
      EXPECT_EQ(
          fill_checkbox(part, c.value),
          "<w:p>" + control("", after, c.ticks ? TICKED : CLEARED) + field("", after) + "</w:p>")
          << c.value;
    }
  }
}

// The marker must equal the tag exactly. "agree" without braces, "${ agree }" with spaces and
// "${agree}x" with a suffix all miss, so the part comes back unchanged.
TEST(ReplaceCheckboxes, MatchesWholeMarkersOnly) {
  const std::string part = "<w:p>" + control("agree", "0", CLEARED) +
                           control("${ agree }", "0", CLEARED) +
                           control("${agree}x", "0", CLEARED) + field("agree", "0") + "</w:p>";
  EXPECT_EQ(fill_checkbox(part, "true"), part);
  // Without any checkbox the part still comes back, in compact form.
  EXPECT_EQ(fill_checkbox("<w:p></w:p>", "true"), "<w:p/>");
}

// With a limit of 1, the first control and the first field both change, so two boxes are replaced
// in all. The limit is counted separately for controls and for fields.
TEST(ReplaceCheckboxes, MaxReplacementsCountsEachKindApart) {
  const std::string part = "<w:p>" + control("${agree}", "0", CLEARED) +
                           control("${agree}", "0", CLEARED) + field("${agree}", "0") +
                           field("${agree}", "0") + "</w:p>";
  EXPECT_EQ(fill_checkbox(part, "true", 1), "<w:p>" + control("", "1", TICKED) +
                                                control("${agree}", "0", CLEARED) + field("", "1") +
                                                field("${agree}", "0") + "</w:p>");
  EXPECT_EQ(fill_checkbox(part, "true", 0), "<w:p>" + control("", "1", TICKED) +
                                                control("", "1", TICKED) + field("", "1") +
                                                field("", "1") + "</w:p>");
}

// The first fill blanks the tag, so the second call finds no "${agree}" and the box stays ticked
// despite "false".
TEST(ReplaceCheckboxes, UsedMarkerIsBlanked) {
  const std::string part = "<w:p>" + control("${agree}", "0", CLEARED) + "</w:p>";
  const std::string once = fill_checkbox(part, "true");
  EXPECT_EQ(fill_checkbox(once, "false"), once);
}

// Each case is filled with "true". In the plain text control, the ticked symbol replaces the text
// of the first w:t and drops its xml:space attribute. The run properties and the second run stay
// as they were.
TEST(ReplaceCheckboxes, ControlsAndFieldsMissingParts) {
  const std::string ticked = std::string(TICKED);
  const struct {
    std::string_view name;
    std::string part, expected;
  } cases[] = {
      {"plain text control: the box replaces its first text, no state",
       "<w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr>"
       "<w:b/></w:rPr><w:t xml:space=\"preserve\">yes </w:t></w:r><w:r><w:t>no</w:t></w:r>"
       "</w:sdtContent></w:sdt>",
       "<w:sdt><w:sdtPr><w:tag w:val=\"\"/><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:b/>"
       "</w:rPr><w:t>" +
           ticked + "</w:t></w:r><w:r><w:t>no</w:t></w:r></w:sdtContent></w:sdt>"},
      {"state without w14:val gets it",
       "<w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/><w14:checkbox><w14:checked/></w14:checkbox>"
       "</w:sdtPr></w:sdt>",
       "<w:sdt><w:sdtPr><w:tag w:val=\"\"/><w14:checkbox><w14:checked w14:val=\"1\"/>"
       "</w14:checkbox></w:sdtPr></w:sdt>"},
      // A checkbox standing on its own line holds a paragraph; it shows the box there.
      {"checkbox whose content is a paragraph",
       "<w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/><w14:checkbox><w14:checked w14:val=\"0\"/>"
       "</w14:checkbox></w:sdtPr><w:sdtContent><w:p><w:r><w:rPr><w:rFonts w:ascii=\"MS Gothic\"/>"
       "</w:rPr><w:t>" +
           std::string(CLEARED) +
           "</w:t></w:r><w:r><w:t>x</w:t></w:r></w:p>"
           "</w:sdtContent></w:sdt>",
       "<w:sdt><w:sdtPr><w:tag w:val=\"\"/><w14:checkbox><w14:checked w14:val=\"1\"/>"
       "</w14:checkbox></w:sdtPr><w:sdtContent><w:p><w:r><w:rPr><w:rFonts w:ascii=\"MS Gothic\"/>"
       "</w:rPr><w:t>" +
           ticked + "</w:t></w:r><w:r><w:t>x</w:t></w:r></w:p></w:sdtContent></w:sdt>"},
      {"other control whose content is a paragraph keeps its text",
       "<w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>x</w:t>"
       "</w:r></w:p></w:sdtContent></w:sdt>",
       "<w:sdt><w:sdtPr><w:tag w:val=\"\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>x</w:t></w:r>"
       "</w:p></w:sdtContent></w:sdt>"},
      {"text form field: only its status text",
       "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:statusText w:type=\"text\" "
       "w:val=\"${agree}\"/><w:textInput><w:default w:val=\"x\"/></w:textInput></w:ffData>"
       "</w:fldChar></w:r>",
       "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:statusText w:type=\"text\" "
       "w:val=\"\"/><w:textInput><w:default w:val=\"x\"/></w:textInput></w:ffData></w:fldChar>"
       "</w:r>"},
      {"checkbox field without a default value gets one",
       "<w:fldChar><w:ffData><w:statusText w:val=\"${agree}\"/><w:checkBox><w:default/>"
       "</w:checkBox></w:ffData></w:fldChar>",
       "<w:fldChar><w:ffData><w:statusText w:val=\"\"/><w:checkBox><w:default w:val=\"1\"/>"
       "</w:checkBox></w:ffData></w:fldChar>"},
  };
  // The case name is printed on failure, so a mismatch shows which markup shape failed.
  for (const auto& c : cases) EXPECT_EQ(fill_checkbox(c.part, "true"), c.expected) << c.name;
}

// The part mixes repeated markers, escaped ampersands, a CRLF after the declaration and an empty
// paragraph. These are what a re-serialised tree must reproduce byte for byte.
TEST(ReplaceCheckboxes, ReusedTreeGivesTheTextOfAFreshParse) {
  std::string part = "<?xml version=\"1.0\"?>\r\n<w:body><w:p>";
  // i % 3 and i % 2 give controls c0 c1 c2 c0 c1 c2 and fields f0 f1 f0 f1 f0 f1. With a limit of
  // 1, the second ${c0} step reaches the control at i = 3.
  for (int i = 0; i < 6; ++i) {
    part += control("${c" + std::to_string(i % 3) + "}", "0", CLEARED) +
            field("${f" + std::to_string(i % 2) + "}", "1") + "<w:r><w:t>&#38;</w:t></w:r>";
  }
  part += "</w:p><w:p></w:p></w:body>";
  // The steps include a placeholder that matches nothing, a value that clears, and repeat hits on
  // ${c0}. The remembered tree must stay in step even when a call changes nothing.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"${c0}", "true"}, {"${missing}", "true"}, {"${f1}", "0"},    {"${c0}", "1"},
      {"${c2}", "1"},    {"${f0}", "true"},      {"${c1}", "false"}};
  // Each call goes on from the text the one before returned, as the handler's walk does.
  CheckboxTree remembered;
  std::string chained = part;
  for (const auto& [placeholder, value] : steps) {
    // The fresh result comes from parsing the same input without the tree. It is the reference
    // that the remembered path must match.
    const std::string fresh = fill_checkbox(chained, value, 1, placeholder);
    chained = fill_checkbox(chained, value, 1, placeholder, &remembered);
    EXPECT_EQ(chained, fresh) << placeholder;
  }
  // Another text is parsed anew, and a text that stops the run leaves nothing remembered.
  EXPECT_EQ(fill_checkbox(part, "true", 0, "${c1}", &remembered),
            fill_checkbox(part, "true", 0, "${c1}"));
  // "</w:p>" ends markup that never opened. The call is expected to stop the run with a message
  // rather than return text.
  EXPECT_TRUE(stop_message(
      [&] { static_cast<void>(fill_checkbox("<w:p></w:r>", "true", 0, "${c1}", &remembered)); }));
  // The tree had already seen chained before the stopped call. Once the stopped call is over, the
  // tree must still give the fresh result.
  EXPECT_EQ(fill_checkbox(chained, "true", 0, "${c1}", &remembered),
            fill_checkbox(chained, "true", 0, "${c1}"));
}

}  // namespace
}  // namespace morvane
