#pragma once
// Batch filling: one document per record of a JSON Lines file, on several threads.

#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/values_files.hpp"
#include "fill/mistakes.hpp"
#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/ids.hpp"
#include "package/parts.hpp"

namespace morvane {

// The template as every record of a batch starts from it, read once. `base` is the template with
// the shared data files applied (all but "remove_placeholders"); `finished` stands over it with
// its parts finished, checked and summed: what a record saves of every part it leaves alone. With
// values (shared --values files, or records that are plain values), `base` is the template alone:
// each record's values come first, then the shared data files.
class SharedTemplate {
 public:
  // Reads the template and applies the data files, in order; sets the update-fields flag if
  // `update_fields`. Stops the run (FatalStop) as a single run does when one cannot be read, or
  // when an instruction or the finished parts fail. The documents are saved at the deflate level
  // `compression` (0: stored).
  SharedTemplate(const std::string& template_path, const std::vector<std::string>& data_paths,
                 std::uint64_t max_part_size = DEFAULT_MAX_PART_SIZE, int compression = 0,
                 bool update_fields = false);
  // Reads what the options share: the template, --data and --values. Mistakes in the shared data
  // files are warnings, or with --strict stop the run.
  explicit SharedTemplate(const RunOptions& options);
  SharedTemplate(const SharedTemplate&) = delete;
  SharedTemplate& operator=(const SharedTemplate&) = delete;

  // Returns the document of `record` (a value in the form of a data file whose paths are read from
  // the folder of `source`; with plain records, an object of values), filled and finished, ready
  // for save_checked: the same parts as a single run of the template with the shared files and the
  // record as one more file (a data file, or the last values file). The package stands over this
  // template, which must outlive it; it holds its own copy of the parts the record changed only.
  // `label` names the record in mistakes ("records.jsonl:12"). Stops (FatalStop) where that single
  // run would before saving.
  [[nodiscard]] DocxPackage fill(const JsonValue& record, const DataSource& source = {},
                                 const std::string& label = "record") const;

 private:
  // Returns an empty package standing over `base`.
  DocxPackage package_over(const DocxPackage& base) const;
  void fill_with_values(DocxPackage& package, const JsonValue& record, const DataSource& source,
                        const std::string& label, Problems& problems) const;

  DocxPackage base_;
  SharedPartIds ids_{base_};  // the drawing and control ids of base_'s parts, read once
  ContentKindIndex kinds_;
  DocxPackage finished_;
  bool remove_placeholders_ = false;
  // With values: the shared values files, the data files applied after them to every record, and
  // whether records are plain values.
  bool values_ = false;
  bool values_records_ = false;
  ValuesFiles values_files_;
  std::unique_ptr<ValuesTemplates> values_templates_;
  struct DataFile {
    JsonValue data;
    DataSource source;
  };
  std::vector<DataFile> data_files_;
  bool strict_ = false;
};

// Fills one document per record of `options.batch`, with `options.jobs` threads (the number of
// cores when 0). The template is read and the shared data files (`options.data`) applied once;
// each record's instructions then work on its own copy of the parts they change. Writes the
// report, the log and the progress line as the options ask. Returns 0 when every record was
// filled (or skipped), 101 when any failed or the records or the report could not be read or
// written whole. Stops the run (FatalStop) when the template or a shared data file cannot be read,
// or the records or the report cannot be opened.
int run_batch(const RunOptions& options);

// Returns the number of jobs a batch runs without --jobs: the processors this process may use.
unsigned default_jobs();

}  // namespace morvane
