// Hostile sizes: inputs built to make the work grow faster than the input, at 1x, 2x and 4x, so
// that the cost per byte (bytes_per_second) shows whether it stays linear.
//
// - a part holding 10 MB of "$" (every "$" starts a possible placeholder), normalised and listed;
// - a part holding 1,000,000 placeholders, each split over two runs, normalised, then listed;
// - a data file nested 100,000 deep, refused at the depth limit;
// - a 1 KB archive claiming a 1 GB entry, refused before anything is sized from the claim;
// - a table whose template row takes 250,000 to 1,000,000 data rows, filled by the built binary:
//   peak_rss_mb against output_mb shows whether memory follows the output;
// - inputs that once cost the square of their size, at sizes up to 8 times and more those that
//   showed it: a table whose rows all hold a group's placeholders but never the whole group, text
//   boxes nested thousands deep, a value holding "$" among thousands of placeholders, a leftover
//   "${a{b}" among thousands to remove, hundreds of list placeholders that a large part lacks, a
//   tag with a hundred thousand attributes for the check before saving;
// - a data file of a few kilobytes whose every instruction multiplies the text, and an archive
//   whose entries claim a thousand times their data, run by the binary: both stop, and
//   peak_rss_mb shows what they took before stopping;
// - what a record may ask for, at 1x, 2x and 8x: thousands of picture placeholders, one picture
//   placeholder in thousands of paragraphs, pictures in thousands of block copies, thousands of
//   block names, an item of tens of thousands of members, list and table names a large part
//   lacks;
// - a picture file of up to 1 GiB with --max-part-size 1M, and a record line of up to 128 MB, run
//   by the binary: peak_rss_mb shows that neither is read whole;
// - the values fill at 1x, 2x and 4x the placeholders, the items of an item row, and the depth of
//   nested blocks and nested list arrays (items_per_second stays level when it is linear).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "fill/blocks.hpp"
#include "fill/images.hpp"
#include "fill/listings.hpp"
#include "fill/lists.hpp"
#include "fill/remove.hpp"
#include "fill/rules.hpp"
#include "fill/tables.hpp"
#include "fill/text.hpp"
#include "fill/values.hpp"
#include "json/json.hpp"
#include "package/archive_reader.hpp"
#include "package/files.hpp"
#include "package/parts.hpp"
#include "package/zip_format.hpp"
#include "support/test_support.hpp"
#include "xml/check.hpp"
#include "xml/placeholders.hpp"

namespace {

using morvane::testing::document_xml;

constexpr std::int64_t MB = 1 << 20;

morvane::DocxPackage package_with_document(std::string document) {
  morvane::PartMap parts;
  for (auto& [name, content] :
       morvane::testing::read_zip(morvane::testing::make_docx({{"word/document.xml", ""}}))) {
    parts.store(name, std::move(content));
  }
  parts.store("word/document.xml", std::move(document));
  morvane::DocxPackage package;
  package.parts = std::move(parts);
  return package;
}

std::string dollars_part(std::int64_t bytes) {
  return document_xml("<w:p><w:r><w:t>" + std::string(static_cast<std::size_t>(bytes), '$') +
                      "</w:t></w:r></w:p>");
}

// A placeholder a word processor split: "$" ends one run, "{name}" starts the next.
std::string split_placeholders_part(std::int64_t count) {
  std::string body = "<w:p>";
  for (std::int64_t i = 0; i < count; ++i) {
    body += "<w:r><w:rPr><w:b/></w:rPr><w:t>$</w:t></w:r><w:r><w:t>{v";
    body += std::to_string(i % 1000);
    body += "}</w:t></w:r>";
  }
  return document_xml(body + "</w:p>");
}

void BM_NormalizeDollars(benchmark::State& state) {
  const std::string part = dollars_part(state.range(0));
  for (auto _ : state) {
    std::string text = part;
    benchmark::DoNotOptimize(morvane::normalize_placeholder_text(std::move(text)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(part.size()));
}
BENCHMARK(BM_NormalizeDollars)
    ->Arg(10 * MB)
    ->Arg(20 * MB)
    ->Arg(40 * MB)
    ->Unit(benchmark::kMillisecond);

void BM_ListDollars(benchmark::State& state) {
  const morvane::DocxPackage package = package_with_document(dollars_part(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(morvane::get_variables(package));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListDollars)->Arg(10 * MB)->Arg(20 * MB)->Arg(40 * MB)->Unit(benchmark::kMillisecond);

void BM_NormalizeSplitPlaceholders(benchmark::State& state) {
  const std::string part = split_placeholders_part(state.range(0));
  for (auto _ : state) {
    std::string text = part;
    benchmark::DoNotOptimize(morvane::normalize_placeholder_text(std::move(text)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(part.size()));
  state.counters["part_mb"] = static_cast<double>(part.size()) / MB;
}
BENCHMARK(BM_NormalizeSplitPlaceholders)
    ->Arg(1'000'000)
    ->Arg(2'000'000)
    ->Arg(4'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_ListPlaceholders(benchmark::State& state) {
  const morvane::DocxPackage package = package_with_document(
      morvane::normalize_placeholder_text(split_placeholders_part(state.range(0))));
  std::size_t names = 0;
  for (auto _ : state) names = morvane::get_variables(package).at("document").size();
  if (names != static_cast<std::size_t>(state.range(0))) state.SkipWithError("names lost");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListPlaceholders)
    ->Arg(1'000'000)
    ->Arg(2'000'000)
    ->Arg(4'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_RefuseDeepDataFile(benchmark::State& state) {
  std::string nested;
  for (std::int64_t level = 0; level < state.range(0); ++level) nested += "{\"a\":[";
  for (auto _ : state) {
    const morvane::JsonParseResult result = morvane::parse_json(nested);
    if (result.error != "Exceeded depth limit") state.SkipWithError(result.error.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(nested.size()));
}
BENCHMARK(BM_RefuseDeepDataFile)->Arg(100'000)->Arg(200'000)->Arg(400'000);

void BM_RefuseGigabyteClaim(benchmark::State& state) {
  std::string archive =
      morvane::testing::make_zip({{"word/document.xml", std::string(500, 'a'), false}});
  // The one central header's sizes, read from the end record's directory offset.
  morvane::ByteReader end(std::string_view(archive).substr(archive.size() - 6));
  const std::size_t central = *end.u32();
  std::string gigabyte;
  morvane::put_u32(gigabyte, 1'000'000'000);
  archive.replace(central + 20, 4, gigabyte);
  archive.replace(central + 24, 4, gigabyte);
  for (auto _ : state) {
    if (morvane::read_archive(archive).ok()) state.SkipWithError("the claim was believed");
  }
  state.counters["archive_bytes"] = static_cast<double>(archive.size());
}
BENCHMARK(BM_RefuseGigabyteClaim);

// ---- Inputs that once cost the square of their size ---------------------------------------------

morvane::JsonValue parsed(const std::string& text) {
  morvane::JsonParseResult result = morvane::parse_json(text);
  if (!result.ok()) std::abort();
  return std::move(result.value);
}

std::string cell_row(const std::vector<std::string>& cells) {
  std::string row = "<w:tr>";
  for (const std::string& cell : cells)
    row += "<w:tc><w:p><w:r><w:t>" + cell + "</w:t></w:r></w:p></w:tc>";
  return row + "</w:tr>";
}

// A table of `rows` rows, each holding ${item} and ${price} of a group that also names ${note}:
// the group's finds pass its size at the second row, and no later row can complete it.
void BM_TableRowsNeverCompletingTheGroup(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  std::string rows;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    rows += cell_row({"${item}", "${price}", std::to_string(i)});
  }
  const std::string part = document_xml("<w:tbl>" + rows + "</w:tbl><w:p/>");
  const std::vector<std::string> group = {"${item}", "${price}", "${note}"};
  const morvane::JsonValue values = parsed(R"([["a"], ["1"], ["x"]])");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        morvane::replace_content_by_query_table(part, "//w:tbl/w:tr", group, values, 0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(part.size()));
  state.counters["part_mb"] = static_cast<double>(part.size()) / MB;
}
BENCHMARK(BM_TableRowsNeverCompletingTheGroup)
    ->Arg(20'000)
    ->Arg(40'000)
    ->Arg(160'000)
    ->Unit(benchmark::kMillisecond);

// A paragraph holding a text box whose paragraph holds the next, `depth` deep, none of them
// holding the placeholder a list instruction looks for.
void BM_NestedTextBoxesForAList(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  std::string open, close;
  for (std::int64_t level = 0; level < state.range(0); ++level) {
    open += "<w:p><w:r><w:t>x</w:t><w:pict><w:txbxContent>";
    close += "</w:txbxContent></w:pict></w:r></w:p>";
  }
  const std::string part = document_xml(open + "<w:p><w:r><w:t>none</w:t></w:r></w:p>" + close);
  const morvane::JsonValue items = parsed(R"(["a", "b"])");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        morvane::replace_content_by_query_list(part, "//w:p", "${fruit}", items, 0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(part.size()));
  state.counters["part_kb"] = static_cast<double>(part.size()) / 1024;
}
BENCHMARK(BM_NestedTextBoxesForAList)
    ->Arg(8'000)
    ->Arg(16'000)
    ->Arg(32'000)
    ->Unit(benchmark::kMillisecond);

// `count` placeholders ${v0} ... in one paragraph each.
std::string numbered_placeholders(std::int64_t count, const std::string& extra = "") {
  std::string body;
  for (std::int64_t i = 0; i < count; ++i) {
    body += "<w:p><w:r><w:t>${v" + std::to_string(i) + "}</w:t></w:r></w:p>";
  }
  return document_xml(body + extra);
}

// One instruction of `count` placeholders named `prefix` + a number, the value of each `value(i)`.
template <typename Value>
morvane::JsonValue one_instruction(std::int64_t count, const std::string& prefix, Value value) {
  std::string names, values;
  for (std::int64_t i = 0; i < count; ++i) {
    names += std::string(i ? "," : "") + '"' + prefix + std::to_string(i) + '"';
    values += std::string(i ? "," : "") + value(i);
  }
  return parsed(R"([{"placeholders": [)" + names + R"(], "values": [)" + values + "]}]");
}

// Times `edit` on a fresh copy of `original` in each iteration; the items are the state's range.
template <typename Edit>
void time_edits(benchmark::State& state, const morvane::DocxPackage& original, Edit edit) {
  for (auto _ : state) {
    state.PauseTiming();
    morvane::DocxPackage package = original;
    state.ResumeTiming();
    edit(package);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One replace_texts instruction filling `count` placeholders, the first value a price in dollars.
void BM_DollarValueAmongPlaceholders(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  const morvane::JsonValue instructions = one_instruction(
      state.range(0), "v",
      [](std::int64_t i) -> std::string { return i == 0 ? "\"$5.00\"" : "\"text\""; });
  time_edits(state, package_with_document(numbered_placeholders(state.range(0))),
             [&](morvane::DocxPackage& package) { morvane::replace_texts(package, instructions); });
}
BENCHMARK(BM_DollarValueAmongPlaceholders)
    ->Arg(16'000)
    ->Arg(32'000)
    ->Arg(128'000)
    ->Unit(benchmark::kMillisecond);

// remove_placeholders on `count` placeholders and one leftover "${a{b}".
void BM_RemoveWithABraceInAName(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  const morvane::DocxPackage original = package_with_document(
      numbered_placeholders(state.range(0), "<w:p><w:r><w:t>${a{b}</w:t></w:r></w:p>"));
  const morvane::VariableMap variables = morvane::get_variables(original);
  time_edits(state, original, [&](morvane::DocxPackage& package) {
    morvane::remove_placeholders(package, variables);
  });
}
BENCHMARK(BM_RemoveWithABraceInAName)
    ->Arg(16'000)
    ->Arg(32'000)
    ->Arg(128'000)
    ->Unit(benchmark::kMillisecond);

// A replace_lists instruction of `count` placeholders, none of them in a part of about 270 KB.
void BM_ListPlaceholdersAPartLacks(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  const morvane::JsonValue instructions = one_instruction(
      state.range(0), "absent", [](std::int64_t) -> std::string { return R"(["a", "b"])"; });
  std::string body;
  while (body.size() < 270'000) {
    body += "<w:p><w:r><w:t>Some text of the document</w:t></w:r></w:p>";
  }
  time_edits(state, package_with_document(document_xml(body)),
             [&](morvane::DocxPackage& package) { morvane::replace_lists(package, instructions); });
}
BENCHMARK(BM_ListPlaceholdersAPartLacks)
    ->Arg(200)
    ->Arg(400)
    ->Arg(1'600)
    ->Unit(benchmark::kMillisecond);

// The check before saving, on one tag with `count` distinct attributes.
void BM_CheckManyAttributes(benchmark::State& state) {
  std::string tag = "<w:document";
  for (std::int64_t i = 0; i < state.range(0); ++i) tag += " a" + std::to_string(i) + "=\"1\"";
  tag += "/>";
  for (auto _ : state) {
    if (morvane::strict_xml_problem(tag)) state.SkipWithError("the tag was refused");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckManyAttributes)
    ->Arg(20'000)
    ->Arg(40'000)
    ->Arg(160'000)
    ->Unit(benchmark::kMillisecond);

// ---- Pictures, blocks and names a record may ask for -------------------------------------------

// A one-pixel GIF, as a record gives a picture made on the fly.
constexpr std::string_view PIXEL =
    R"({"data": "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs="})";

// One replace_images instruction of `count` placeholders ${p0} ..., each in a paragraph of its own.
void BM_ManyPicturePlaceholders(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  const morvane::JsonValue instructions =
      one_instruction(state.range(0), "p", [](std::int64_t) { return std::string(PIXEL); });
  std::string body;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    body += "<w:p><w:r><w:t>${p" + std::to_string(i) + "}</w:t></w:r></w:p>";
  }
  time_edits(state, package_with_document(document_xml(body)), [&](morvane::DocxPackage& package) {
    morvane::replace_images(package, instructions);
  });
}
BENCHMARK(BM_ManyPicturePlaceholders)
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(8'000)
    ->Unit(benchmark::kMillisecond);

// One picture placeholder in each of `count` paragraphs, the section's properties at the end.
void BM_OnePicturePlaceholderInManyParagraphs(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  const morvane::JsonValue instructions =
      one_instruction(1, "logo", [](std::int64_t) { return std::string(PIXEL); });
  std::string body;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    body += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + " ${logo0}</w:t></w:r></w:p>";
  }
  body += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";
  time_edits(state, package_with_document(document_xml(body)), [&](morvane::DocxPackage& package) {
    morvane::replace_images(package, instructions);
  });
}
BENCHMARK(BM_OnePicturePlaceholderInManyParagraphs)
    ->Arg(4'000)
    ->Arg(8'000)
    ->Arg(32'000)
    ->Unit(benchmark::kMillisecond);

// A block copied `count` times, each copy with a picture of its own item.
void BM_PicturesInBlockCopies(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  std::string items;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    items += std::string(i ? "," : "") + R"({"name": "item )" + std::to_string(i) +
             R"(", "photo": )" + std::string(PIXEL) + "}";
  }
  const morvane::JsonValue instructions =
      parsed(R"([{"placeholders": ["items"], "values": [[)" + items + "]]}]");
  const std::string body =
      "<w:p><w:r><w:t>${items}</w:t></w:r></w:p><w:p><w:r><w:t>${name}</w:t></w:r>"
      "<w:r><w:t>${photo}</w:t></w:r></w:p><w:p><w:r><w:t>${/items}</w:t></w:r></w:p>";
  time_edits(state, package_with_document(document_xml(body)), [&](morvane::DocxPackage& package) {
    morvane::replace_blocks(package, instructions);
  });
}
BENCHMARK(BM_PicturesInBlockCopies)
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(8'000)
    ->Unit(benchmark::kMillisecond);

// One replace_blocks instruction of `count` block names, each block in the part once.
void BM_ManyBlockNames(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  const morvane::JsonValue instructions = one_instruction(
      state.range(0), "b", [](std::int64_t i) -> std::string { return i % 2 ? "true" : "false"; });
  std::string body;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::string name = std::string("b").append(std::to_string(i));
    body += "<w:p><w:r><w:t>${" + name + "}</w:t></w:r></w:p><w:p><w:r><w:t>Text of " + name +
            "</w:t></w:r></w:p><w:p><w:r><w:t>${/" + name + "}</w:t></w:r></w:p>";
  }
  time_edits(state, package_with_document(document_xml(body)), [&](morvane::DocxPackage& package) {
    morvane::replace_blocks(package, instructions);
  });
}
BENCHMARK(BM_ManyBlockNames)->Arg(1'000)->Arg(2'000)->Arg(8'000)->Unit(benchmark::kMillisecond);

// One block filled from an object of `count` members, each named by a placeholder of the block.
void BM_BlockObjectOfManyMembers(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  std::string members, content;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::string name = std::string("m").append(std::to_string(i));
    members += std::string(i ? "," : "") + '"' + name + "\": \"value " + std::to_string(i) + '"';
    content += "<w:p><w:r><w:t>${" + name + "}</w:t></w:r></w:p>";
  }
  const morvane::JsonValue instructions =
      parsed(R"([{"placeholders": ["one"], "values": [{)" + members + "}]}]");
  const std::string body = "<w:p><w:r><w:t>${one}</w:t></w:r></w:p>" + content +
                           "<w:p><w:r><w:t>${/one}</w:t></w:r></w:p>";
  time_edits(state, package_with_document(document_xml(body)), [&](morvane::DocxPackage& package) {
    morvane::replace_blocks(package, instructions);
  });
}
BENCHMARK(BM_BlockObjectOfManyMembers)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(80'000)
    ->Unit(benchmark::kMillisecond);

// A replace_lists and a replace_tables instruction of `count` placeholders each, all but one of
// each absent from a part of about 1.4 MB.
void BM_AbsentListAndTableNames(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  const auto names = [&](const std::string& present) {
    std::string text;
    for (std::int64_t i = 0; i + 1 < state.range(0); ++i) {
      text += "\"absent" + std::to_string(i) + "\",";
    }
    return text + '"' + present + '"';
  };
  const auto repeated = [&](const std::string& value) {
    std::string text;
    for (std::int64_t i = 0; i < state.range(0); ++i) text += std::string(i ? "," : "") + value;
    return text;
  };
  const morvane::JsonValue lists = parsed(R"([{"placeholders": [)" + names("fruit") +
                                          R"(], "values": [)" + repeated(R"(["a", "b"])") + "]}]");
  std::string groups;
  for (std::int64_t i = 0; i + 1 < state.range(0); ++i) {
    groups += "[\"absent" + std::to_string(i) + "\"],";
  }
  const morvane::JsonValue tables =
      parsed(R"([{"placeholders": [)" + groups + R"(["item"]], "values": [)" +
             repeated(R"([["x", "y"]])") + "]}]");
  std::string body =
      "<w:p><w:r><w:t>${fruit}</w:t></w:r></w:p><w:tbl>" + cell_row({"${item}"}) + "</w:tbl>";
  while (body.size() < 1'400'000) {
    body += "<w:p><w:r><w:t>Some text of the document</w:t></w:r></w:p>";
  }
  time_edits(state, package_with_document(document_xml(body)), [&](morvane::DocxPackage& package) {
    morvane::replace_lists(package, lists);
    morvane::replace_tables(package, tables);
  });
}
BENCHMARK(BM_AbsentListAndTableNames)
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(8'000)
    ->Unit(benchmark::kMillisecond);

// ---- A table of a million rows, filled by the binary --------------------------------------------

struct TableFill {
  std::string dir;
  std::string data_path;
  std::string template_path;
};

TableFill write_table_fill(std::int64_t rows) {
  TableFill fill;
  fill.dir = morvane::testing::make_temp_dir();
  fill.template_path = fill.dir + "/table.docx";
  fill.data_path = fill.dir + "/rows.json";
  const std::string cell_start =
      "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:rPr><w:sz "
      "w:val=\"20\"/></w:rPr><w:t>";
  const std::string cell_end = "</w:t></w:r></w:p></w:tc>";
  const std::string body = "<w:tbl><w:tr>" + cell_start + "Item" + cell_end + cell_start + "Price" +
                           cell_end + cell_start + "Note" + cell_end + "</w:tr><w:tr>" +
                           cell_start + "${a}" + cell_end + cell_start + "${b}" + cell_end +
                           cell_start + "${c}" + cell_end + "</w:tr></w:tbl><w:p/>";
  morvane::testing::write_file(
      fill.template_path, morvane::testing::make_docx({{"word/document.xml", document_xml(body)}}));
  std::string data =
      R"({"template":{"replace_tables":[{"placeholders":[["a","b","c"]],"values":[[)";
  const auto column = [&](const std::string& prefix, const std::string& suffix) {
    data += '[';
    for (std::int64_t row = 0; row < rows; ++row) {
      if (row > 0) data += ',';
      data += '"' + prefix + std::to_string(row) + suffix + '"';
    }
    data += ']';
  };
  column("item ", "");
  data += ',';
  column("", ".50");
  data += ',';
  column("note for row ", " of the order");
  data += "]]}]}}";
  morvane::testing::write_file(fill.data_path, data);
  return fill;
}

// Runs the binary, output discarded; gives the wall time and its peak RSS in KB, or -1 for the RSS
// when it did not end with `expected_status` (-1: any status). A child's peak counts its parent's
// pages until it execs, so the peak is taken by /usr/bin/time, itself small, which starts the
// binary (0 without it).
std::pair<double, long> run_binary(const std::vector<std::string>& args, int expected_status = 0) {
  static const std::string peak_file = morvane::testing::make_temp_dir() + "/peak";
  const bool timed = ::access("/usr/bin/time", X_OK) == 0;
  std::vector<std::string> command = {MORVANE_BINARY};
  if (timed) command.insert(command.begin(), {"/usr/bin/time", "-f", "%M", "-o", peak_file});
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {0, -1};
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || (expected_status >= 0 && WEXITSTATUS(status) != expected_status)) {
    return {seconds, -1};
  }
  // After a failing status, time writes a line that says so before the figure.
  const std::string peak = timed ? morvane::testing::read_file(peak_file) : "0";
  const std::size_t line = peak.find_last_of('\n', peak.size() >= 2 ? peak.size() - 2 : 0);
  return {seconds, std::atol(peak.c_str() + (line == std::string::npos ? 0 : line + 1))};
}

void BM_FillTableRows(benchmark::State& state) {
  const TableFill fill = write_table_fill(state.range(0));
  const std::string output = fill.dir + "/out.docx";
  long peak = 0;
  for (auto _ : state) {
    const auto [seconds, rss] =
        run_binary({"-t", fill.template_path, "-d", fill.data_path, "-o", output});
    if (rss < 0) {
      state.SkipWithError("the fill failed");
      return;
    }
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  const auto parts = morvane::testing::read_zip(morvane::testing::read_file(output));
  const double document_mb = static_cast<double>(parts.at("word/document.xml").size()) / MB;
  const double data_mb =
      static_cast<double>(morvane::read_file_bytes(fill.data_path).view().size()) / MB;
  state.counters["data_mb"] = data_mb;
  state.counters["output_mb"] = document_mb;
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["rss_per_output"] = static_cast<double>(peak) / 1024.0 / document_mb;
}
BENCHMARK(BM_FillTableRows)
    ->Arg(250'000)
    ->Arg(500'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- Runs that must stop, by the binary ---------------------------------------------------------

// A data file of 16 KB whose instructions each write 4,096 placeholders where one stood: after two
// the document holds 64 MB of them, the third would take 256 GB.
void BM_GrowingDataStops(benchmark::State& state) {
  const std::string dir = morvane::testing::make_temp_dir();
  const std::string template_path = dir + "/one.docx", data_path = dir + "/grow.json";
  morvane::testing::write_file(
      template_path,
      morvane::testing::make_docx(
          {{"word/document.xml", document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>")}}));
  std::string many;
  for (int i = 0; i < 4096; ++i) many += "${a}";
  const std::string instruction = R"({"placeholders": ["a"], "values": [")" + many + "\"]}";
  morvane::testing::write_file(data_path, R"({"template": {"replace_texts": [)" + instruction +
                                              "," + instruction + "," + instruction + "]}}");
  std::vector<std::string> args = {"-t", template_path, "-d", data_path, "-o", dir + "/out.docx"};
  if (state.range(0) > 0) {
    args.push_back("--max-part-size");
    args.push_back(std::to_string(state.range(0)) + "K");
  }
  long peak = 0;
  for (auto _ : state) {
    const auto [seconds, rss] = run_binary(args, 101);
    if (rss < 0) {
      state.SkipWithError("the run did not stop at the limit");
      return;
    }
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}
// 0: the default limit of 1 GiB.
BENCHMARK(BM_GrowingDataStops)
    ->Arg(0)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// An archive of `entries` entries of 300 KB each that inflate to 300 KB and claim 1,000 times that.
void BM_LyingArchiveStops(benchmark::State& state) {
  const std::string dir = morvane::testing::make_temp_dir();
  std::vector<morvane::testing::ZipEntrySpec> entries = {
      {"[Content_Types].xml", "<Types/>", true},
      {"word/document.xml", document_xml("<w:p/>"), true}};
  std::uint32_t seed = 12345;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    std::string noise(300'000, '\0');
    for (char& byte : noise) {
      seed = seed * 1103515245 + 12345;
      byte = static_cast<char>(seed >> 16);
    }
    entries.push_back({"word/media/noise" + std::to_string(i) + ".bin", std::move(noise), true});
  }
  std::string archive = morvane::testing::make_zip(entries);
  // Every central header claims 1,000 times the entry's compressed size.
  morvane::ByteReader end(std::string_view(archive).substr(archive.size() - 6));
  std::size_t central = *end.u32();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    morvane::ByteReader header(std::string_view(archive).substr(central));
    header.skip(20);
    const std::uint32_t compressed = *header.u32();
    header.skip(4);
    const std::size_t name = *header.u16(), extra = *header.u16(), comment = *header.u16();
    if (i >= 2) {
      std::string claim;
      morvane::put_u32(claim, compressed * 1000);
      archive.replace(central + 24, 4, claim);
    }
    central += 46 + name + extra + comment;
  }
  const std::string template_path = dir + "/lying.docx", data_path = dir + "/empty.json";
  morvane::testing::write_file(template_path, archive);
  morvane::testing::write_file(data_path, R"({"template": {}})");
  long peak = 0;
  for (auto _ : state) {
    const auto [seconds, rss] =
        run_binary({"-t", template_path, "-d", data_path, "-o", dir + "/out.docx"}, 101);
    if (rss < 0) {
      state.SkipWithError("the lying archive was not refused");
      return;
    }
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  state.counters["archive_mb"] = static_cast<double>(archive.size()) / MB;
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_LyingArchiveStops)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- The values fill: linear in placeholders, items and nesting depth ---------------------------

// Fills a fresh package of `body` from `values`, through to the removal of what is left.
void fill_from_values(const std::string& body, const morvane::JsonValue& values) {
  morvane::DocxPackage package = package_with_document(document_xml(body));
  morvane::ValuesLeft left;
  morvane::Problems problems;
  morvane::fill_values(package, {{&values, "values", {}}}, left, problems);
  morvane::finish_values(package, left, "values", problems);
  if (!problems.empty()) std::abort();
}

// `count` paragraphs, each with a placeholder of its own, and an object of as many members.
void BM_ValuesPlaceholders(benchmark::State& state) {
  std::string body, values = "{";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::string name = std::string("v").append(std::to_string(i));
    body += "<w:p><w:r><w:t>${" + name + "}</w:t></w:r></w:p>";
    values.append(i > 0 ? ",\"" : "\"").append(name).append("\":\"value ");
    values.append(std::to_string(i)).append("\"");
  }
  const morvane::JsonValue parsed_values = parsed(values + "}");
  for (auto _ : state) fill_from_values(body, parsed_values);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValuesPlaceholders)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond);

// An item row repeated once per item of `count`.
void BM_ValuesItems(benchmark::State& state) {
  const std::string body = "<w:tbl>" + cell_row({"Item", "Price"}) +
                           cell_row({"${items.name}", "${items.price}"}) +
                           cell_row({"Total", "${total}"}) + "</w:tbl><w:p/>";
  std::string values = "{\"total\": \"9\", \"items\": [";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    values.append(i > 0 ? "," : "").append("{\"name\":\"Item ").append(std::to_string(i));
    values.append("\",\"price\":\"").append(std::to_string(i)).append(".50\"}");
  }
  const morvane::JsonValue parsed_values = parsed(values + "]}");
  for (auto _ : state) fill_from_values(body, parsed_values);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValuesItems)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// Blocks nested `depth` deep, each level an object with a member of its own and one looked up in
// the values at the top; and a list paragraph whose array nests as deep.
void BM_ValuesNesting(benchmark::State& state) {
  const std::int64_t depth = state.range(0);
  std::string open, close, values, list;
  for (std::int64_t level = 0; level < depth; ++level) {
    const std::string name = std::string("b").append(std::to_string(level));
    open += "<w:p><w:r><w:t>${" + name +
            "}</w:t></w:r></w:p><w:p><w:r><w:t>${x} ${top}</w:t>"
            "</w:r></w:p>";
    close = "<w:p><w:r><w:t>${/" + name + "}</w:t></w:r></w:p>" + close;
    values += "\"" + name + "\": {\"x\": \"" + std::to_string(level) + "\", ";
    list += "[\"item\", ";
  }
  values = "{\"top\": \"T\", \"tags\": " + list + "\"deepest\"" +
           std::string(static_cast<std::size_t>(depth), ']') + ", " + values + "\"end\": 1" +
           std::string(static_cast<std::size_t>(depth) + 1, '}');
  const std::string body = open + close +
                           "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/>"
                           "</w:numPr></w:pPr><w:r><w:t>${tags}</w:t></w:r></w:p>";
  const morvane::JsonValue parsed_values = parsed(values);
  for (auto _ : state) fill_from_values(body, parsed_values);
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_ValuesNesting)->Arg(24)->Arg(48)->Arg(96)->Unit(benchmark::kMillisecond);

// A picture file of `megabytes` MB (sparse: it takes no disk) named by a data file, with
// --max-part-size 1M: refused, and peak_rss_mb shows whether it was read before.
void BM_LargePictureFileStops(benchmark::State& state) {
  const std::string dir = morvane::testing::make_temp_dir();
  const std::string picture = dir + "/huge.png", template_path = dir + "/one.docx",
                    data_path = dir + "/picture.json";
  const int fd = ::open(picture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string png_start = "\x89PNG\r\n\x1a\n";
  if (fd < 0 || ::write(fd, png_start.data(), png_start.size()) < 0 ||
      ::ftruncate(fd, state.range(0) * MB) != 0) {
    state.SkipWithError("the picture file could not be made");
    return;
  }
  ::close(fd);
  morvane::testing::write_file(
      template_path,
      morvane::testing::make_docx(
          {{"word/document.xml", document_xml("<w:p><w:r><w:t>${logo}</w:t></w:r></w:p>")}}));
  morvane::testing::write_file(
      data_path,
      R"({"template": {"replace_images": [{"placeholders": ["logo"], "values": ["huge.png"]}]}})");
  long peak = 0;
  for (auto _ : state) {
    const auto [seconds, rss] = run_binary(
        {"-t", template_path, "-d", data_path, "-o", dir + "/out.docx", "--max-part-size", "1M"},
        101);
    if (rss < 0) {
      state.SkipWithError("the picture was not refused");
      return;
    }
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_LargePictureFileStops)
    ->Arg(128)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A batch whose one record is a line of `megabytes` MB, with --max-part-size 1M: peak_rss_mb shows
// whether the line was held.
void BM_LongRecordLine(benchmark::State& state) {
  const std::string dir = morvane::testing::make_temp_dir();
  const std::string template_path = dir + "/one.docx", records = dir + "/records.jsonl";
  morvane::testing::write_file(
      template_path,
      morvane::testing::make_docx(
          {{"word/document.xml", document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>")}}));
  std::string line = R"({"id": "long", "note": ")";
  line.append(static_cast<std::size_t>(state.range(0) * MB), 'x');
  line += "\"}\n";
  morvane::testing::write_file(records, line);
  line = std::string();
  long peak = 0;
  for (auto _ : state) {
    const auto [seconds, rss] =
        run_binary({"-t", template_path, "--batch", records, "-o", dir + "/out-{n}.docx",
                    "--max-part-size", "1M", "-j", "2"},
                   -1);
    if (rss < 0) {
      state.SkipWithError("the batch did not end");
      return;
    }
    state.SetIterationTime(seconds);
    peak = std::max(peak, rss);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_LongRecordLine)
    ->Arg(16)
    ->Arg(32)
    ->Arg(128)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
