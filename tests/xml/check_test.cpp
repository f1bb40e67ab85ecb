#include "xml/check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace morvane {
namespace {

TEST(StrictXmlCheck, FindsWhatReadersReject) {
  for (const std::string_view good :
       {"<a/>", "<?xml version=\"1.0\"?>\r\n<a x='1' y=\"&amp;\">t&lt;<b/><!-- c --></a>",
        "\xEF\xBB\xBF<a><![CDATA[<x>]]></a>",
        "<w:t xmlns:w=\"urn:w\" xml:space=\"preserve\"> </w:t>"}) {
    EXPECT_EQ(strict_xml_error(good), std::nullopt) << good;
  }
  for (const std::string_view bad :
       {"<a>", "<a></b>", "<a>AT&T</a>", "<a>&nbsp;</a>", "<a>x<</a>", "<a b=\"<\"/>",
        "<a b=\"1\" b=\"2\"/>", "<a b=1/>", "<a/><b/>", "text", "<a>\x01</a>", "<a>]]></a>",
        "<a>&#0;</a>", "<a><!-- x</a>", "<a x=\"1\"y=\"2\"/>", "<a><?x</a>"}) {
    EXPECT_NE(strict_xml_error(bad), std::nullopt) << bad;
  }
}

TEST(StrictXmlCheck, SaysWhatIsWrongWithItsLineAndColumn) {
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"<a>\n  <b></c></a>", "line 2, column 6: end tag c does not match b"},
      {"<a>\r\n<b x=\"1\" x=\"2\"/></a>", "line 2, column 10: a repeated attribute x"},
      {"<a>\xC3\xA9\xC3\xA9&nbsp;</a>",
       "line 1, column 6: an undefined entity or invalid character reference"},
      // Fault: a value holding "--" written into a comment made a part strict readers refuse,
      // and the check let it through.
      {"<a><!-- a--b --></a>", "line 1, column 10: \"--\" in a comment"},
      {"<a><!-- a ---></a>", "line 1, column 11: a comment ending with \"-\""},
      {"<a>", "line 1, column 4: element a is not closed"},
      // Fault: a value holding "<?>" made a processing instruction without a target, which the
      // check let through and readers refuse.
      {"<a>x<?>y?></a>", "line 1, column 7: a processing instruction without a target"},
      {"<a><?x-y?z?></a>", "line 1, column 9: a malformed processing instruction"},
      {"<a><?XmL version=\"1.0\"?></a>", "line 1, column 4: a declaration inside an element"},
  };
  for (const auto& c : cases) EXPECT_EQ(strict_xml_error(c.text), c.error) << c.text;
  EXPECT_EQ(strict_xml_error("<a><!-- a - b --></a>"), std::nullopt);
  for (const std::string_view good : {"<a><?x?></a>", "<a><?x-y data?></a>", "<?pi?><a/><?xml-s?>",
                                      "<a><?xml-stylesheet href=\"s\"?></a>"}) {
    EXPECT_EQ(strict_xml_error(good), std::nullopt) << good;
  }
}

// Fault: a value holding an element of an undeclared prefix (<zz:x/>) passed the check, and the
// document opened nowhere.
TEST(StrictXmlCheck, BindsEveryPrefixToADeclarationInScope) {
  for (const std::string_view good :
       {"<w:a xmlns:w=\"urn:w\"><w:b w:c=\"1\"/></w:a>",
        "<w:a w:c=\"1\" xmlns:w=\"urn:w\"/>",  // declared later in its own tag
        "<a><b:c xmlns:b=\"urn:b\"><b:d/></b:c><b:c xmlns:b=\"urn:b2\"/></a>",
        "<a xmlns=\"urn:a\" xml:lang=\"en\"><b xmlns=\"\"/></a>"}) {
    EXPECT_EQ(strict_xml_error(good), std::nullopt) << good;
  }
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"<w:a xmlns:w=\"urn:w\"><zz:x/></w:a>",
       "line 1, column 23: the prefix zz of zz:x is not declared"},
      {"<a><b:c xmlns:b=\"urn:b\"/><b:d/></a>",
       "line 1, column 27: the prefix b of b:d is not declared"},  // out of scope
      {"<a zz:v=\"1\"/>", "line 1, column 4: the prefix zz of zz:v is not declared"},
      {"<a xmlns:b=\"\"/>", "line 1, column 4: the prefix b is declared without a namespace"},
      {"<a:b:c xmlns:a=\"urn:a\"/>", "line 1, column 2: a name with a misplaced colon a:b:c"},
  };
  for (const auto& c : cases) EXPECT_EQ(strict_xml_error(c.text), c.error) << c.text;
}

// Fault: a well-formed custom XML part written in UTF-16 was refused, so a good template could not
// be filled; one holding bytes that are not UTF-8 was saved as it was.
TEST(StrictXmlCheck, ReadsAPartInItsOwnEncoding) {
  const auto utf16 = [](std::string_view ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
      out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>t</a>";
  EXPECT_EQ(strict_part_problem(utf16(declared, false)), std::nullopt);
  EXPECT_EQ(strict_part_problem(utf16(declared, true)), std::nullopt);
  EXPECT_EQ(strict_part_problem(utf16(declared, false).substr(2)), std::nullopt);  // no mark
  EXPECT_EQ(strict_part_problem("<?xml version='1.0' encoding='us-ascii'?><a/>"), std::nullopt);
  const struct {
    std::string bytes;
    std::string_view error;
  } cases[] = {
      {utf16("<a></b>", false), "line 1, column 4: end tag b does not match a"},
      {utf16("<a/>", false) + std::string("\x00\xD8", 2),
       "line 1, column 5: bytes that are not UTF-16 at byte 10"},
      {"<a>\xC3</a>", "line 1, column 4: bytes that are not UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
       "line 1, column 1: a declaration of UTF-16 in a part that is not written in it"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
       "line 1, column 47: a byte outside ASCII in the encoding ISO-8859-1, which a package may "
       "not "
       "use (only UTF-8 and UTF-16)"},
  };
  for (const auto& c : cases) {
    const std::optional<XmlProblem> problem = strict_part_problem(c.bytes);
    ASSERT_TRUE(problem.has_value()) << c.error;
    EXPECT_EQ(describe(*problem), c.error);
  }
  // Bytes known to be UTF-8 are not read again for it.
  EXPECT_EQ(strict_part_problem("<a/>", true), std::nullopt);
}

TEST(StrictXmlCheck, FindsARepeatedAttributeAmongThousands) {
  // A tag of many attributes is checked in time that grows with their number, not its square.
  std::string tag = "<a";
  for (int i = 0; i < 20000; ++i) tag += " n" + std::to_string(i) + "=\"1\"";
  EXPECT_EQ(strict_xml_error(tag + "/>"), std::nullopt);
  const std::optional<std::string> error = strict_xml_error(tag + " n19999=\"2\"/>");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("a repeated attribute n19999"), std::string::npos) << *error;
}

TEST(StrictXmlCheck, TagsAfterOneOfManyAttributesCostTheirOwn) {
  // Fault: the set of a tag's attribute names was cleared for every later tag, and clearing it
  // walked every bucket it had grown to, so each tag after one of 160,000 attributes cost as much.
  std::string text = "<a";
  for (int i = 0; i < 160000; ++i) text += " n" + std::to_string(i) + "=\"1\"";
  text += ">";
  std::string many = "<b";
  for (int i = 0; i < 16; ++i) many += " m" + std::to_string(i) + "=\"1\"";
  for (int i = 0; i < 20000; ++i) text += many + "/>";
  EXPECT_EQ(strict_xml_error(text + "</a>"), std::nullopt);
  const std::optional<std::string> error = strict_xml_error(text + many + " m15=\"2\"/></a>");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("a repeated attribute m15"), std::string::npos) << *error;
}

}  // namespace
}  // namespace morvane
