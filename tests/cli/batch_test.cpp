/*
 * Tests SharedTemplate, which is built from a template and the shared data files and then fills
 * one batch record at a time. The reference is single_run, which builds a package from the
 * template file again, applies each data file's "template" instructions in order, can remove
 * leftover placeholders, finishes and checks the document, and saves it. A record filled over the
 * shared template must save to the same bytes as that run. Records are also filled twice, and
 * again after a stopped record, to show that filling leaves the shared state as it was. Last,
 * default_jobs is checked to lie between 1 and MAX_JOBS.
 */
#include "cli/batch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "fill/finish.hpp"
#include "fill/instructions.hpp"
#include "package/archive_reader.hpp"
#include "package/archive_writer.hpp"
#include "package/check.hpp"
#include "package/template.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"

namespace morvane {
namespace {

using testing::control;
using testing::document_xml;
using testing::json;
using testing::make_docx;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

// Returns the bytes `package` saves as.
std::string saved(const DocxPackage& package) {
  // The comparison is on saved bytes: the package is written to a file and read back.
  const std::string path = make_temp_dir() + "/saved.docx";
  save_package(package, path);
  return read_file(path);
}

// Returns the bytes of a single run on `template_path` with the data files `data`, in order, and
// a last removal when `remove_last`.
std::string single_run(const std::string& template_path, const std::vector<JsonValue>& data,
                       bool remove_last) {
  DocxPackage package = build_package(load_template(template_path));
  for (const auto& file : data) {
    // A data file whose "template" member is null adds no instructions, as with {"id": 1} or a
    // top-level array.
    if (!file["template"].is_null()) dispatch_instructions(package, file["template"]);
  }
  // The removal runs after every data file has been applied, so the record's own replacements come
  // first.
  if (remove_last) remove_leftover_placeholders(package);
  finish_document(package);
  check_parts_well_formed(package);
  return saved(package);
}

// The document holds one placeholder for each kind of replacement: text, a table cell, a numbered
// list paragraph and a checkbox control. It also holds an empty paragraph and ${left}, which no
// case fills, so it stays unless a removal runs.
const std::string DOCUMENT = document_xml(
    "<w:p><w:r><w:t>${company}</w:t></w:r></w:p>\r\n<w:p><w:r><w:t>Dear ${name},</w:t></w:r>"
    "</w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>${item}</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
    "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/></w:numPr></w:pPr><w:r><w:t>${fruit}</w:t>"
    "</w:r></w:p><w:p>" +
    control("${agree}", "0", testing::CLEARED) +
    "</w:p><w:p/><w:p><w:r><w:t>${left}</w:t></w:r></w:p>");
// The header is a separate part that uses the same placeholders, so a replacement limited to
// headers only changes this part.
const std::string HEADER =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<w:hdr "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\r\n"
    "<w:p><w:r><w:t>${company} for ${name}</w:t></w:r></w:p></w:hdr>";

// A record filled over the shared template gives the bytes of a single run with the shared data
// and the record as data files; the shared template stays as it was from record to record.
TEST(SharedTemplate, FillsARecordAsASingleRunWould) {
  set_log_level_for_testing(0);
  const std::string dir = make_temp_dir();
  const std::string template_path = dir + "/t.docx";
  write_file(template_path,
             make_docx({{"word/document.xml", DOCUMENT}, {"word/header1.xml", HEADER}}));
  // Each case is a shared data file and then a record. They cover one text each, tables and lists
  // shared with a checkbox and quoted text in the record, data with no instructions, a shared
  // array with a headers-only record that asks for removal, and a value with a newline next to an
  // empty list.
  const struct {
    std::string shared, record;
  } cases[] = {
      {R"({"template": {"replace_texts": [{"placeholders": ["company"], "values": ["ACME"]}]}})",
       R"({"template": {"replace_texts": [{"placeholders": ["name"], "values": ["Ann"]}]}})"},
      {R"({"template": {"replace_tables": [{"placeholders": [["item"]], "values": [[["a", "b"]]]}],
          "replace_lists": [{"placeholders": ["fruit"], "values": [["Fig", ["Red"]]]}]}})",
       R"({"template": {"replace_checkboxes": [{"placeholders": ["agree"], "values": [true]}],
          "replace_texts": [{"placeholders": ["name"], "values": ["Bo \"B\" & 'C'"]}]}})"},
      {R"({"template": {}})", R"({"id": 1})"},
      {R"([1, 2])", R"({"template": {"replace_texts": [{"placeholders": ["name"],
          "values": ["Bo"], "options": {"content_type": "headers"}}], "remove_placeholders": 1}})"},
      {R"({"template": {"replace_texts": [{"placeholders": ["company"], "values": ["X\nY"]}]}})",
       R"({"template": {"replace_lists": [{"placeholders": ["fruit"], "values": [[]]}]}})"},
  };
  for (const auto& c : cases) {
    const std::string shared_path = dir + "/shared.json";
    write_file(shared_path, c.shared);
    // The shared template is built again for each case because its shared data file changes.
    const SharedTemplate shared(template_path, {shared_path});
    // The reference applies the shared data and then the record, with no extra removal; any
    // removal comes from the record itself.
    const std::string expected = single_run(template_path, {json(c.shared), json(c.record)}, false);
    EXPECT_EQ(saved(shared.fill(json(c.record))), expected) << c.record;
    // Filling the same record a second time must give the same bytes, so the first fill changed
    // nothing shared.
    EXPECT_EQ(saved(shared.fill(json(c.record))), expected) << "again: " << c.record;
  }
}

TEST(SharedTemplate, RunsASharedRemovalAfterTheRecord) {
  set_log_level_for_testing(0);
  const std::string dir = make_temp_dir();
  const std::string template_path = dir + "/t.docx";
  write_file(template_path, make_docx({{"word/document.xml", DOCUMENT}}));
  // This is the shared file without its removal. The reference gets the removal through
  // remove_last, so the shared removal must act like one removal run once at the end, after the
  // record.
  const std::string shared_texts =
      R"({"template": {"replace_texts": [{"placeholders": ["company"], "values": ["ACME"]}]}})";
  write_file(dir + "/shared.json",
             R"({"template": {"replace_texts": [{"placeholders": ["company"], "values": ["ACME"]}],
                 "remove_placeholders": true}})");
  const SharedTemplate shared(template_path, {dir + "/shared.json"});
  const std::string record =
      R"({"template": {"replace_texts": [{"placeholders": ["name"], "values": ["Ann"]}]}})";
  const std::string filled = saved(shared.fill(json(record)));
  EXPECT_EQ(filled, single_run(template_path, {json(shared_texts), json(record)}, true));
  // The record's name is still filled, so the removal did not run before the record's
  // replacements.
  EXPECT_NE(testing::read_zip(filled)["word/document.xml"].find("Dear Ann,"), std::string::npos);
}

// A record that stops, filling or in the check before saving, leaves the shared template as it
// was: the next record is filled as if the failed one had never been.
TEST(SharedTemplate, AStoppedRecordChangesNothingShared) {
  set_log_level_for_testing(0);
  const std::string dir = make_temp_dir();
  const std::string template_path = dir + "/t.docx";
  write_file(template_path, make_docx({{"word/document.xml", DOCUMENT}}));
  // No shared data files, only the template.
  const SharedTemplate shared(template_path, {});
  const JsonValue good =
      json(R"({"template": {"replace_texts": [{"placeholders": ["name"], "values": ["Ann"]}]}})");
  const std::string before = saved(shared.fill(good));
  // The first record replaces the name and then fails on an option in the same record; the second
  // carries markup-like text as a value. Each is expected to stop while filling or in
  // save_checked.
  const std::vector<std::string> stopping = {
      R"({"template": {"replace_texts": [{"placeholders": ["name"], "values": ["Bo"]},
          {"placeholders": ["company"], "values": ["x"], "options": {"max_replacements": -1}}]}})",
      R"({"template": {"replace_texts": [{"placeholders": ["name"], "values": ["<w:p>"]}]}})",
  };
  for (const auto& record : stopping) {
    EXPECT_TRUE(testing::stop_message([&] {
      save_checked(shared.fill(json(record)), make_temp_dir() + "/stopped.docx");
    })) << record;
    // After each stopped record the good record still saves to the first bytes, so nothing from
    // the stopped record stayed in the shared template.
    EXPECT_EQ(saved(shared.fill(good)), before) << record;
  }
}

TEST(DefaultJobs, IsAtLeastOne) {
  // Whatever the machine, the default number of jobs lies between 1 and MAX_JOBS.
  EXPECT_GE(default_jobs(), 1u);
  EXPECT_LE(default_jobs(), MAX_JOBS);
}

}  // namespace
}  // namespace morvane
