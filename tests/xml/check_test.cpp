#include "xml/check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace morvane {
namespace {

TEST(StrictXmlCheck, FindsWhatReadersReject) {
  for (const std::string_view good :
       {"<a/>", "<?xml version=\"1.0\"?>\r\n<a x='1' y=\"&amp;\">t&lt;<b/><!-- c --></a>",
        "\xEF\xBB\xBF<a><![CDATA[<x>]]></a>", "<w:t xml:space=\"preserve\"> </w:t>"}) {
    EXPECT_EQ(strict_xml_error(good), std::nullopt) << good;
  }
  for (const std::string_view bad :
       {"<a>", "<a></b>", "<a>AT&T</a>", "<a>&nbsp;</a>", "<a>x<</a>", "<a b=\"<\"/>",
        "<a b=\"1\" b=\"2\"/>", "<a b=1/>", "<a/><b/>", "text", "<a>\x01</a>", "<a>]]></a>",
        "<a>&#0;</a>", "<a><!-- x</a>", "<a x=\"1\"y=\"2\"/>"}) {
    EXPECT_NE(strict_xml_error(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace morvane
