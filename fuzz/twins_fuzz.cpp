// Each fast path against its plain twin on the same input: the fast search against
// std::string_view::find, the one-pass text replacement against the passes one after the other,
// verbatim table and list copies against copies built from their parsed text, the archive writer
// against the reader (what is saved reads back as it was), and the block names of an instruction
// filled on one tree against each name filled on the text the one before gave. The first byte
// chooses the twin (from 0xF0 on, the blocks); the rest is split into fields at each "\x01".

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/edit.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "fill/blocks.hpp"
#include "fill/lists.hpp"
#include "fill/tables.hpp"
#include "fill/text.hpp"
#include "fuzz_check.hpp"
#include "json/json.hpp"
#include "package/archive_reader.hpp"
#include "package/archive_writer.hpp"
#include "package/files.hpp"
#include "xml/copies.hpp"

namespace {

using morvane::JsonValue;
using morvane::fuzzing::expect;

std::vector<std::string_view> fields_of(std::string_view bytes) {
  std::vector<std::string_view> fields;
  for (std::size_t at; (at = bytes.find('\x01')) != std::string_view::npos;) {
    fields.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + 1);
  }
  fields.push_back(bytes);
  return fields;
}

std::string_view field(const std::vector<std::string_view>& fields, std::size_t i) {
  return i < fields.size() ? fields[i] : std::string_view();
}

void search_twins(std::string_view bytes) {
  if (bytes.size() < 2) return;
  const std::size_t needle_size = 1 + static_cast<unsigned char>(bytes[0]) % 12;
  const std::string_view rest = bytes.substr(1);
  const std::string_view needle = rest.substr(0, needle_size);
  const std::string_view text = rest.substr(std::min(needle_size, rest.size()));
  for (std::size_t from = 0; from <= text.size() + 1; from += 1 + text.size() / 7) {
    expect(morvane::find_in(text, needle, from) == text.find(needle, from),
           "the fast search finds what find finds", std::string(needle));
  }
}

void text_pass_twins(std::string_view bytes) {
  const std::vector<std::string_view> fields = fields_of(bytes);
  const std::string text(field(fields, 0));
  std::vector<std::array<std::string, 3>> passes;
  std::vector<std::optional<std::uint64_t>> limits;
  for (std::size_t i = 1; i + 1 < fields.size() && passes.size() < 8; i += 2) {
    const std::string name(fields[i]);
    passes.push_back({name, "${" + name + "}", std::string(fields[i + 1])});
    const std::size_t pick = fields[i].empty() ? 0 : static_cast<unsigned char>(fields[i][0]) % 4;
    limits.push_back(pick == 0 ? std::nullopt : std::optional<std::uint64_t>(pick - 1));
  }
  // Each pass may multiply the text by its value's length over its placeholder's, so eight passes
  // can ask for gigabytes (what --max-part-size bounds, and the limit's tests cover). Inputs whose
  // passes could make more than a few megabytes are left out.
  double most = static_cast<double>(text.size()) + 1;
  for (const auto& pass : passes) {
    most *=
        std::max(1.0, static_cast<double>(pass[2].size()) / static_cast<double>(pass[1].size()));
  }
  if (most > 4e6) return;
  expect(
      morvane::apply_text_passes_for_testing(text, passes, limits, morvane::TextPath::one_pass) ==
          morvane::apply_text_passes_for_testing(text, passes, limits,
                                                 morvane::TextPath::every_pass),
      "the one-pass replacement gives what the passes give", text);
}

template <typename Call>
std::string outcome(Call call) {
  try {
    return call().value_or("(nothing)");
  } catch (const morvane::FatalStop& stop) {
    return "(stop) " + stop.message;
  }
}

// Fields: the rows (or paragraph) markup, then values.
void copy_twins(std::string_view bytes, bool table) {
  const std::vector<std::string_view> fields = fields_of(bytes);
  const std::string body(field(fields, 0));
  JsonValue::Array column_a, column_b, items;
  for (std::size_t i = 1; i < fields.size() && i < 40; ++i) {
    JsonValue value = JsonValue::make_string(std::string(fields[i]));
    (i % 2 == 0 ? column_b : column_a).push_back(value);
    items.push_back(i % 5 == 0 ? JsonValue::make_array({value, value}) : value);
  }
  const auto both = [&](auto call) {
    const std::string verbatim =
        outcome([&] { return call(morvane::CopyMode::verbatim_where_plain); });
    const std::string parsed = outcome([&] { return call(morvane::CopyMode::always_parsed); });
    expect(verbatim == parsed, "verbatim copies give the text of parsed copies",
           body + "\n----\n" + verbatim + "\n----\n" + parsed);
  };
  if (table) {
    const std::string part = "<w:tbl>" + body + "</w:tbl>";
    JsonValue::Array columns = {JsonValue::make_array(column_a), JsonValue::make_array(column_b)};
    const JsonValue values = JsonValue::make_array(std::move(columns));
    both([&](morvane::CopyMode mode) {
      return morvane::replace_content_by_query_table(part, "//w:tbl/w:tr", {"${a}", "${b}"}, values,
                                                     0, mode);
    });
  } else {
    const std::string part = "<w:body>" + body + "</w:body>";
    const JsonValue list = JsonValue::make_array(std::move(items));
    both([&](morvane::CopyMode mode) {
      return morvane::replace_content_by_query_list(part, "//w:p", "${a}", list, 0, mode);
    });
  }
}

// Fields: name, content, name, content...
void archive_twins(std::string_view bytes) {
  static const std::string path = [] {
    const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/morvane-twins-" + std::to_string(::getpid()) + ".docx";
  }();
  const std::vector<std::string_view> fields = fields_of(bytes);
  morvane::DocxPackage package;
  std::set<std::string> parts;  // the names in ASCII lower case: a package's names ignore case
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    // Names as the reader gives them back: UTF-8, "/" as the only separator, one per part.
    const std::string_view name = fields[i];
    std::string part(name);
    for (char& c : part) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name.empty() || !morvane::is_valid_utf8(name) ||
        name.find('\\') != std::string_view::npos || !parts.insert(part).second) {
      continue;
    }
    package.parts.store(name, std::string(fields[i + 1]));
  }
  morvane::save_package(package, path);
  const morvane::FileBytes saved = morvane::read_file_bytes(path);
  const morvane::ArchiveReadResult read = morvane::read_archive(saved.view());
  expect(read.ok(), "a saved archive reads", read.error);
  const auto& written = package.parts.entries();
  const auto& back = read.parts.entries();
  expect(written.size() == back.size(), "every part reads back");
  for (std::size_t i = 0; i < written.size(); ++i) {
    expect(back[i].name == written[i].name, "a name reads back as saved", written[i].name);
    expect(back[i].content == written[i].content, "a part reads back as saved", written[i].name);
  }
}

// Fields: the body markup, then names and values (JSON; one that does not parse is its text).
void block_twins(std::string_view bytes) {
  const std::vector<std::string_view> fields = fields_of(bytes);
  const std::string part = "<w:body>" + std::string(field(fields, 0)) + "</w:body>";
  std::vector<std::string> names;
  std::vector<JsonValue> values;
  for (std::size_t i = 1; i + 1 < fields.size() && names.size() < 8; i += 2) {
    names.emplace_back(fields[i]);
    morvane::JsonParseResult parsed = morvane::parse_json(fields[i + 1]);
    values.push_back(parsed.ok() ? std::move(parsed.value)
                                 : JsonValue::make_string(std::string(fields[i + 1])));
  }
  std::vector<morvane::BlockRequest> requests;
  for (std::size_t i = 0; i < names.size(); ++i) {
    requests.push_back({"word/document.xml", names[i], values[i], i % 3 == 2 ? 1u : 0u, {}});
  }
  const auto fill = [&](bool plainly) {
    std::vector<morvane::BlockOutcome> outcomes;
    std::string text = outcome([&] {
      return morvane::replace_content_by_query_blocks(part, requests, outcomes, plainly);
    });
    if (text.starts_with("(stop)")) return text;  // what the names found goes with the run
    for (const auto& found : outcomes) text += found.found ? "+" : "-";
    return text;
  };
  const std::string one_tree = fill(false), one_at_a_time = fill(true);
  expect(one_tree == one_at_a_time, "names filled on one tree give what one at a time gives",
         part + "\n----\n" + one_tree + "\n----\n" + one_at_a_time);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  morvane::set_log_level_for_testing(0);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] >= 0xF0) {
    block_twins(bytes);
    return 0;
  }
  switch (data[0] % 5) {
    case 0:
      search_twins(bytes);
      break;
    case 1:
      text_pass_twins(bytes);
      break;
    case 2:
      copy_twins(bytes, /*table=*/true);
      break;
    case 3:
      copy_twins(bytes, /*table=*/false);
      break;
    case 4:
      archive_twins(bytes);
      break;
  }
  return 0;
}
