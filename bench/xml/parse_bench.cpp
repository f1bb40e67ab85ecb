// The XML layer on a large main document: parse + write back against pugixml's own load and save,
// and the placeholder normalisation of a text without placeholders against a bare memchr scan.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "fill/rules.hpp"
#include "xml/placeholders.hpp"
#include "xml/query.hpp"

namespace {

// A document.xml as a word processor writes it: paragraphs of runs with revision ids, run
// properties, proofing marks and bookmarks, a table every few paragraphs, some entities, non-ASCII
// text and prices in dollars, but no placeholder.
std::string realistic_document(std::size_t size) {
  // Splitting on whitespace with >> keeps entities such as "&amp;" and prices such as "$5" as
  // whole tokens, so each run's text stays well-formed XML.
  std::istringstream in(
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Sed do eiusmod tempor incididunt "
      "ut labore et dolore magna aliqua. Caf\xC3\xA9 na\xC3\xAFve l\xE2\x80\x99\xC3\xA9t\xC3\xA9 "
      "$1,250.00 &amp; &quot;quoted&quot; costs $5 per unit");
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document "
      "xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
      "mc:Ignorable=\"w14 wp14\"><w:body>";
  // This counter is shared by every sentence call, so successive runs keep walking the word list
  // instead of restarting it. The modulo wraps it, for example back to word 0 after the last word.
  std::size_t next_word = 0;
  const auto sentence = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += words[next_word++ % words.size()];
      out += ' ';
    }
    return out;
  };
  // Each run repeats the same font, size and language properties and adds bold only when asked.
  // The words end with a trailing space, which xml:space="preserve" keeps.
  const auto run = [&](bool bold, int count) {
    std::string out =
        "<w:r w:rsidRPr=\"00C41F2B\"><w:rPr><w:rFonts w:ascii=\"Calibri\" "
        "w:hAnsi=\"Calibri\" w:cs=\"Arial\"/>";
    if (bold) out += "<w:b/><w:bCs/>";
    out +=
        "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"en-GB\"/></w:rPr>"
        "<w:t xml:space=\"preserve\">" +
        sentence(count) + "</w:t></w:r>";
    return out;
  };
  // The index makes each bookmark id and _Toc name unique within the document.
  const auto paragraph = [&](int index) {
    std::string out =
        "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\" w:rsidP=\"00D4E5F6\">"
        "<w:pPr><w:pStyle w:val=\"BodyText\"/><w:spacing w:after=\"120\" "
        "w:line=\"276\" w:lineRule=\"auto\"/><w:jc w:val=\"both\"/></w:pPr>";
    out += run(false, 12);
    out +=
        "<w:proofErr w:type=\"spellStart\"/>" + run(true, 2) + "<w:proofErr w:type=\"spellEnd\"/>";
    out += "<w:bookmarkStart w:id=\"" + std::to_string(index) + "\" w:name=\"_Toc" +
           std::to_string(index) + "\"/>" + run(false, 20) + "<w:bookmarkEnd w:id=\"" +
           std::to_string(index) + "\"/>";
    out += "<w:r><w:tab/></w:r>" + run(false, 8) + "</w:p>";
    return out;
  };
  // Size is checked only before each append, so the text ends up over the requested size by up to
  // one paragraph or table plus the closing markup. Every twentieth index (19, 39, …) becomes a
  // 4-by-3 table whose first row is bold, so bookmark ids skip those indices.
  for (int index = 0; text.size() < size; ++index) {
    if (index % 20 != 19) {
      text += paragraph(index);
      continue;
    }
    text +=
        "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" "
        "w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3005\"/><w:gridCol "
        "w:w=\"3005\"/><w:gridCol w:w=\"3006\"/></w:tblGrid>";
    for (int row = 0; row < 4; ++row) {
      text += "<w:tr w:rsidR=\"00A1B2C3\">";
      for (int cell = 0; cell < 3; ++cell) {
        text += "<w:tc><w:tcPr><w:tcW w:w=\"3005\" w:type=\"dxa\"/></w:tcPr><w:p>" +
                run(row == 0, 3) + "</w:p></w:tc>";
      }
      text += "</w:tr>";
    }
    text += "</w:tbl>";
  }
  text += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
  return text;
}

// Caches one generated document per requested size in a function-local static map, so the large
// text is built once and shared by all four benchmarks. The returned reference stays valid because
// std::map never moves its nodes when another size is inserted.
const std::string& document_of_size(std::size_t size) {
  static std::map<std::size_t, std::string> documents;
  auto found = documents.find(size);
  if (found == documents.end()) found = documents.emplace(size, realistic_document(size)).first;
  return found->second;
}

// Throughput is counted on the input size per iteration, so it compares directly with the pugixml
// baseline below.
void BM_RewriteXml(benchmark::State& state) {
  morvane::set_log_level_for_testing(0);
  const std::string& text = document_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(morvane::rewrite_xml(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Collects every chunk pugixml writes into one string. The benchmark reserves the input size
// first, so appending rarely reallocates.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// pugixml alone, with the same parse options and a raw save into a string.
void BM_PugixmlLoadSave(benchmark::State& state) {
  const std::string& text = document_of_size(static_cast<std::size_t>(state.range(0)));
  // parse_ws_pcdata keeps whitespace-only text nodes, and parse_fragment accepts the buffer
  // without requiring a single root.
  constexpr unsigned OPTIONS = pugi::parse_fragment | pugi::parse_ws_pcdata | pugi::parse_escapes |
                               pugi::parse_comments | pugi::parse_pi | pugi::parse_cdata;
  for (auto _ : state) {
    // The document and writer are rebuilt inside the loop, so each iteration times allocation,
    // parse and save together.
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size(), OPTIONS, pugi::encoding_utf8);
    StringWriter writer;
    writer.out.reserve(text.size());
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    benchmark::DoNotOptimize(writer.out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_NormalizeWithoutPlaceholders(benchmark::State& state) {
  // The benchmark takes its own copy because the loop moves from it. The cached document stays
  // untouched, and the size is read before the first move.
  std::string text = document_of_size(static_cast<std::size_t>(state.range(0)));
  const std::size_t size = text.size();
  for (auto _ : state) {
    // Nothing changes, so the text comes back moved and the loop copies nothing.
    text = morvane::normalize_placeholder_text(std::move(text));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// This baseline does the cheapest scan for '$'. Each hit resumes one byte past itself, end - p is
// the bytes still unscanned, and the loop ends when memchr returns null.
void BM_MemchrDollar(benchmark::State& state) {
  const std::string& text = document_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t dollars = 0;
    const char* const end = text.data() + text.size();
    for (const char* p = text.data();
         (p = static_cast<const char*>(std::memchr(p, '$', static_cast<std::size_t>(end - p))));
         ++p) {
      ++dollars;
    }
    benchmark::DoNotOptimize(dollars);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// 30 << 20 is 31,457,280 bytes (30 MiB), which fits in int before widening to int64.
constexpr std::int64_t SIZE = 30 << 20;

// All four benchmarks run on the same cached size, so their byte rates line up.
BENCHMARK(BM_RewriteXml)->Arg(SIZE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlLoadSave)->Arg(SIZE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeWithoutPlaceholders)->Arg(SIZE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrDollar)->Arg(SIZE)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
