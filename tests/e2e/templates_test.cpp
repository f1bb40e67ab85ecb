// Templates that are no Word document: an OpenDocument file or a plain ZIP archive stops every
// action with one error, and nothing is written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/batch.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::file_exists;
using testing::log_lines;
using testing::make_temp_dir;
using testing::make_zip;
using testing::run_morvane;
using testing::write_file;

// A ZIP holding OpenDocument parts but no word/ part, saved under a .docx name. Four runs (fill,
// get_variables, get_styles and batch) must each exit 101, log the same two errors and write
// nothing.
TEST(Templates, AnArchiveWithoutAWordPartIsNoWordDocument) {
  const std::string dir = make_temp_dir();
  const std::string odt = dir + "/letter.docx";  // named .docx, made by another program
  write_file(odt, make_zip({{"mimetype", "application/vnd.oasis.opendocument.text", false},
                            {"content.xml", "<office:document-content/>"},
                            {"META-INF/manifest.xml", "<manifest:manifest/>"}}));
  // One empty record gives the batch run an input, so it reaches the template check.
  write_file(dir + "/records.jsonl", "{}\n");
  std::filesystem::create_directory(dir + "/out");
  const std::vector<std::vector<std::string>> runs = {
      {"-o", dir + "/out/filled.docx"},
      {"-a", "get_variables"},
      {"-a", "get_styles"},
      {"--batch", dir + "/records.jsonl", "-o", dir + "/out/{n}.docx"},
  };
  for (const auto& run : runs) {
    // Every run starts with the same template flag, and run[1] names the run in failure messages.
    std::vector<std::string> args = {"-t", odt};
    args.insert(args.end(), run.begin(), run.end());
    const auto result = run_morvane(args);
    EXPECT_EQ(result.status, 101) << run[1];
    EXPECT_EQ(log_lines(result.out),
              (std::vector<std::string>{
                  "ERROR morvane::parsers Opening " + odt + " as a Word document",
                  "ERROR morvane::parsers not a Word document: no part under word/ and no Word "
                  "main document content type"}))
        << run[1];
    // Neither the fill nor the batch may leave a file under out/.
    EXPECT_TRUE(testing::files_in(dir + "/out").empty()) << run[1];
  }
}

}  // namespace
}  // namespace morvane
