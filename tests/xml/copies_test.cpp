#include "xml/copies.hpp"

#include <gtest/gtest.h>

#include <string>

#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

TEST(RawWriter, WritesInPlaceOfItsNodeWhenTheTreeIsWritten) {
  pugi::xml_document document;
  parse_document(document, "<w:body><w:p/><w:sectPr/></w:body>");
  const pugi::xml_node section = document.first_child().child("w:sectPr");
  RawTexts raw;
  int calls = 0;
  ASSERT_TRUE(insert_raw_writer(raw, section, [&calls](std::string& out) {
    ++calls;
    out += "<w:p><w:r><w:t>copy</w:t></w:r></w:p>";
  }));
  EXPECT_EQ(calls, 0);  // nothing is written before the tree is
  EXPECT_EQ(write_document(document, raw, 0),
            "<w:body><w:p/><w:p><w:r><w:t>copy</w:t></w:r></w:p><w:sectPr/></w:body>");
  EXPECT_EQ(calls, 1);
  // A node without parent takes no writer.
  EXPECT_FALSE(insert_raw_writer(raw, document, [](std::string&) {}));
}

}  // namespace
}  // namespace morvane
