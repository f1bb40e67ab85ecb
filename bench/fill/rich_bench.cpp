// Whole-process fills with rich values beside the same content as plain text: a 200-row table
// whose cells hold links and formatted runs, and a 50 KB HTML fragment (paragraphs, headings,
// nested lists, links, small tables), each given as instructions and as values (the table's rows
// then repeated from an array of 200 items). Arg 1 is the rich fill, 0 the plain one; the goal is
// the rich one within three times the plain one. Each iteration runs the built binary; peak_rss_mb
// is that process's peak resident size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using morvane::testing::document_xml;
using morvane::testing::make_docx;
using morvane::testing::make_temp_dir;
using morvane::testing::write_file;

// `data` is a data file, or with `values` a values file.
void run_fill(benchmark::State& state, const std::string& document, const std::string& data,
              bool values = false) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/t.docx", make_docx({{"word/document.xml", document}}));
  write_file(dir + "/d.json", data);
  const std::vector<std::string> args = {
      "-t", dir + "/t.docx", values ? "--values" : "-d", dir + "/d.json", "-o", dir + "/o.docx"};
  long peak = 0;
  for (auto _ : state) {
    const auto run = morvane::testing::run_morvane(args, true);
    if (run.status != 0) std::abort();
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peak_rss_kb);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["data_kb"] = static_cast<double>(data.size()) / 1024.0;
}

std::string cell(std::string_view text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"4500\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:rPr><w:rFonts "
         "w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:sz w:val=\"20\"/></w:rPr><w:t>" +
         std::string(text) + "</w:t></w:r></w:p></w:tc>";
}

// 200 rows, each a cell with a link (${link_N}) and one with two formatted runs (${runs_N}).
void BM_TableOfLinksAndRuns(benchmark::State& state) {
  const bool rich = state.range(0) == 1;
  std::string rows, names, values;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    rows += "<w:tr>" + cell("${link_" + n + "}") + cell("${runs_" + n + "}") + "</w:tr>";
    if (i > 0) names += ',';
    names += "\"link_" + n + "\",\"runs_" + n + "\"";
    values += i ? "," : "";
    if (rich) {
      values += "{\"text\": \"Item " + n + " terms\", \"link\": \"https://example.com/items/" + n +
                "\"},{\"runs\": [{\"text\": \"Total \", \"bold\": true}, {\"text\": \"" + n +
                ".00 EUR\", \"italic\": true, \"color\": \"C00000\"}]}";
    } else {
      values += "\"Item " + n + " terms\",\"Total " + n + ".00 EUR\"";
    }
  }
  run_fill(state,
           document_xml("<w:tbl><w:tblPr><w:tblW w:w=\"9000\" w:type=\"dxa\"/></w:tblPr>" + rows +
                        "</w:tbl><w:sectPr/>"),
           "{\"template\":{\"replace_texts\":[{\"placeholders\":[" + names + "],\"values\":[" +
               values + "]}]}}");
}
BENCHMARK(BM_TableOfLinksAndRuns)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same table from values: one template row, repeated for 200 items.
void BM_ValuesTableOfLinksAndRuns(benchmark::State& state) {
  const bool rich = state.range(0) == 1;
  std::string items;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    items += i ? "," : "";
    if (rich) {
      items += "{\"link\": {\"text\": \"Item " + n +
               " terms\", \"link\": \"https://example.com/items/" + n +
               "\"}, \"total\": {\"runs\": [{\"text\": \"Total \", \"bold\": true}, {\"text\": \"" +
               n + ".00 EUR\", \"italic\": true, \"color\": \"C00000\"}]}}";
    } else {
      items += "{\"link\": \"Item " + n + " terms\", \"total\": \"Total " + n + ".00 EUR\"}";
    }
  }
  run_fill(
      state,
      document_xml("<w:tbl><w:tblPr><w:tblW w:w=\"9000\" w:type=\"dxa\"/></w:tblPr><w:tr>" +
                   cell("${items.link}") + cell("${items.total}") + "</w:tr></w:tbl><w:sectPr/>"),
      "{\"items\": [" + items + "]}", true);
}
BENCHMARK(BM_ValuesTableOfLinksAndRuns)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// About 50 KB of HTML as an editor writes it, and the same text without its markup; Arg 2 and 3
// give them as values.
void BM_HtmlFragment(benchmark::State& state) {
  const bool rich = state.range(0) % 2 == 1;
  const bool values = state.range(0) >= 2;
  std::string html, text;
  for (int i = 0; html.size() < 50 * 1024; ++i) {
    const std::string n = std::to_string(i);
    const std::string words = "Section " + n + " explains the terms of the offer in plain words";
    html += "<h2>Part " + n + "</h2><p>" + words + ", with <b>bold</b>, <i>italic</i> and a <a " +
            "href='https://example.com/" + n + "'>link</a>.</p><ul><li>first point</li><li>" +
            "second point<ul><li>detail</li></ul></li></ul><table><tr><td>Item</td><td>" + n +
            ".00</td></tr></table>";
    text += "Part " + n + " " + words + ", with bold, italic and a link. first point second " +
            "point detail Item " + n + ".00 ";
  }
  const std::string value = rich ? "{\"html\": \"" + html + "\"}" : "\"" + text + "\"";
  const std::string document = document_xml("<w:p><w:r><w:t>${notes}</w:t></w:r></w:p><w:sectPr/>");
  if (values) {
    run_fill(state, document, "{\"notes\": " + value + "}", true);
    return;
  }
  run_fill(state, document,
           "{\"template\":{\"replace_texts\":[{\"placeholders\":[\"notes\"],\"values\":[" + value +
               "]}]}}");
}
BENCHMARK(BM_HtmlFragment)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
