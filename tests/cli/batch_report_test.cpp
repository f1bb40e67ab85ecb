/*
 * Checks the two texts a batch writes: report_line gives one JSON object per record outcome, and
 * batch_summary gives the closing totals with a rate.
 */
#include "cli/batch_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

TEST(ReportLine, TellsTheOutputOrTheError) {
  // An outcome is given as record number, output path, error text and skipped flag. A non-empty
  // error replaces the output in the line, skipped adds "skipped": true, quotes, backslashes and
  // newlines are escaped, and non-ASCII text passes through as it is.
  const struct {
    RecordOutcome outcome;
    std::string line;
  } cases[] = {
      {{3, "out/a.docx", "", false}, "{\"record\": 3, \"output\": \"out/a.docx\"}\n"},
      {{4, "out/b.docx", "", true},
       "{\"record\": 4, \"output\": \"out/b.docx\", \"skipped\": true}\n"},
      {{5, "out/c.docx", "Invalid max_replacements x", false},
       "{\"record\": 5, \"error\": \"Invalid max_replacements x\"}\n"},
      {{6, "", "quote \" backslash \\ line\nend", false},
       "{\"record\": 6, \"error\": \"quote \\\" backslash \\\\ line\\nend\"}\n"},
      {{7, "Zoë.docx", "", false}, "{\"record\": 7, \"output\": \"Zoë.docx\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_line(c.outcome), c.line);
}

TEST(BatchSummary, CountsAndRates) {
  // The rate counts filled documents only: 3 in 0.5 s gives 6, not 8 with the skipped one. With
  // zero seconds the rate is printed as 0.
  EXPECT_EQ(batch_summary(9998, 2, 0, 1.0),
            "Batch done: 9998 filled, 2 failed, 0 skipped, 1.00 s, 9998 documents a second");
  EXPECT_EQ(batch_summary(3, 0, 1, 0.5),
            "Batch done: 3 filled, 0 failed, 1 skipped, 0.50 s, 6 documents a second");
  EXPECT_EQ(batch_summary(0, 0, 0, 0),
            "Batch done: 0 filled, 0 failed, 0 skipped, 0.00 s, 0 documents a second");
}

}  // namespace
}  // namespace morvane
