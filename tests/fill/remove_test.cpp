#include "fill/remove.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "fill/listings.hpp"
#include "package/check.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::package_of;
using testing::part;

TEST(Variables, ListEveryOccurrenceByKindAndRemoveAll) {
  set_log_level_for_testing(0);
  DocxPackage package = package_of({{"word/document.xml", "${name}${date}${name}"},
                                    {"word/footer1.xml", "${page}${name}"},
                                    {"word/styles.xml", "${style}"}});
  const VariableMap variables = get_variables(package);
  EXPECT_EQ(listing_to_json(variables),
            R"({"comments":[],"document":["name","date","name"],"endnotes":[],)"
            R"("footers":["page","name"],"footnotes":[],"headers":[]})");
  remove_placeholders(package, variables);
  EXPECT_EQ(part(package, "word/document.xml"), "");
  EXPECT_EQ(part(package, "word/footer1.xml"), "");
  EXPECT_EQ(part(package, "word/styles.xml"), "${style}");
}

TEST(Variables, RemovalLogsEveryNameAndPartFromTheOneAlgorithm) {
  // The debug log shows each listed name against each part in the order the names were listed;
  // the removal behind it is the same one pass per part as without the log.
  const std::map<std::string, std::string> parts = {
      {"word/document.xml", testing::document_xml("<w:p><w:r><w:t>${a}${b}${a}</w:t></w:r></w:p>")},
      {"word/header1.xml", "<w:hdr><w:p><w:r><w:t>${b}</w:t></w:r></w:p></w:hdr>"}};
  std::string removed[2];
  std::vector<std::string> lines;
  for (const unsigned verbosity : {0u, 3u}) {
    DocxPackage package = package_of(parts);
    const VariableMap variables = get_variables(package);
    set_log_level_for_testing(verbosity);
    ::testing::internal::CaptureStdout();
    remove_placeholders(package, variables);
    const std::string out = ::testing::internal::GetCapturedStdout();
    set_log_level_for_testing(0);
    removed[verbosity == 3] =
        part(package, "word/document.xml") + part(package, "word/header1.xml");
    if (verbosity == 3) lines = testing::log_lines(out);
  }
  EXPECT_EQ(removed[0], removed[1]);
  EXPECT_EQ(removed[0].find("${"), std::string::npos);
  std::vector<std::string> removals;
  for (const auto& line : lines) {
    if (line.find("Remove placeholder: ") != std::string::npos) removals.push_back(line);
  }
  // Names in listing order (document: a, b, a; headers: b), each against the main document and
  // the header.
  const std::vector<std::string> expected = {"DEBUG morvane::docx Remove placeholder: document : a",
                                             "DEBUG morvane::docx Remove placeholder: headers : a",
                                             "DEBUG morvane::docx Remove placeholder: document : b",
                                             "DEBUG morvane::docx Remove placeholder: headers : b",
                                             "DEBUG morvane::docx Remove placeholder: document : a",
                                             "DEBUG morvane::docx Remove placeholder: headers : a",
                                             "DEBUG morvane::docx Remove placeholder: document : b",
                                             "DEBUG morvane::docx Remove placeholder: headers : b"};
  EXPECT_EQ(removals, expected);
  const std::size_t stores = static_cast<std::size_t>(std::count(
      lines.begin(), lines.end(), "DEBUG morvane::structures Add content: word/header1.xml"));
  EXPECT_EQ(stores, 4u);
}

TEST(Variables, RemovalKeepsTheMarkupInsideAPlaceholderLeftSplit) {
  // Fault: a placeholder split across a hyperlink stays split at loading (joining it would
  // unbalance the markup), and removing it deleted the tags inside it too, which saved an
  // unreadable part (found by fuzzing the fill).
  const std::string body =
      "<w:p><w:hyperlink><w:r><w:t>see ${li</w:t></w:r></w:hyperlink><w:r><w:t>nk} here</w:t>"
      "</w:r></w:p>";
  // Both pieces changed, and each now begins or ends with a space that readers keep only with
  // xml:space="preserve".
  const std::string kept =
      "<w:p><w:hyperlink><w:r><w:t xml:space=\"preserve\">see </w:t></w:r></w:hyperlink><w:r>"
      "<w:t xml:space=\"preserve\"> here</w:t></w:r></w:p>";
  for (const unsigned verbosity : {0u, 3u}) {  // with the log, each name is removed on its own
    set_log_level_for_testing(verbosity);
    ::testing::internal::CaptureStdout();
    DocxPackage package = package_of({{"word/document.xml", testing::document_xml(body)}});
    remove_placeholders(package, get_variables(package));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(part(package, "word/document.xml"), testing::document_xml(kept)) << verbosity;
    EXPECT_NO_THROW(check_parts_well_formed(package)) << verbosity;
  }
  set_log_level_for_testing(0);
}

TEST(Variables, RemovalThatReachesIntoATagIsCheckedBeforeSaving) {
  // A placeholder that starts in an attribute value and ends in text cannot be deleted without
  // breaking the tag: the part is checked, and the run stops instead of saving it.
  set_log_level_for_testing(0);
  DocxPackage package = package_of(
      {{"word/document.xml", testing::document_xml("<w:p><w:tag w:val=\"${a\"/><w:r><w:t>"
                                                   "b}</w:t></w:r></w:p>")}});
  const VariableMap variables = get_variables(package);
  ASSERT_EQ(variables.at("document").size(), 1u);
  remove_placeholders(package, variables);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(check_parts_well_formed(package), FatalStop);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Checking word/document.xml"),
            std::string::npos);
}

}  // namespace
}  // namespace morvane
