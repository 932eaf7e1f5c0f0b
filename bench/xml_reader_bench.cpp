// Speed of the project-file parser on documents held in memory: a large
// ordinary project, a deeply nested document (built and freed without
// recursion), and the refusal of an entity-amplification document.
#include <benchmark/benchmark.h>

#include <string>

#include "config/XmlReader.h"

namespace {

// The entry number goes into both the directory and the file name, so no two entries share a path:
// i = 7 gives src/module_7/source_file_7.mql.
std::string Project(int files) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project>\n"
                    "  <m4Info><application>m4</application><options>-P</options></m4Info>\n"
                    "  <isqlInfo><commandLine>sqlite3 -bail db.sqlite \".read "
                    "'#FILE_NAME#'\"</commandLine></isqlInfo>\n"
                    "  <includes><include>include</include></includes>\n  <sourceFiles>\n";
  for (int i = 0; i < files; ++i)
    xml += "    <file compile=\"true\" script=\"0\">src/module_" + std::to_string(i) +
           "/source_file_" + std::to_string(i) + ".mql</file>\n";
  return xml + "  </sourceFiles>\n</project>\n";
}

// Each level costs seven bytes, three to open and four to close, so depth 500000 gives 3,500,004
// bytes with the four of the innermost text.
std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i)
    xml += "<x>";
  xml += "deep";
  for (int i = 0; i < depth; ++i)
    xml += "</x>";
  return xml;
}

// Each entity from l1 on refers ten times to the one before it, so l10 stands for 10^10 copies of
// "lol", 30 GB, from a text of under 1 KB.
std::string Amplification() {
  std::string xml = "<!DOCTYPE r [\n<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i <= 10; ++i) {
    xml += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
      xml += "&l" + std::to_string(i - 1) + ";";
    xml += "\">\n";
  }
  return xml + "]>\n<r>&l10;</r>";
}

// The text is built before the loop and stays out of the timing; the document lives inside it, so
// freeing the tree is timed with the parse.
void BM_ParseProject(benchmark::State& state) {
  const std::string xml = Project(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TXmlDocument doc;
    doc.LoadFromText(xml);
    benchmark::DoNotOptimize(doc.DocumentElement().Children().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseProject)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ParseDeeplyNested(benchmark::State& state) {
  const std::string xml = Nested(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TXmlDocument doc;
    doc.LoadFromText(xml);
    // Reading the root's name gives the optimiser a used result, without walking the tree.
    benchmark::DoNotOptimize(doc.DocumentElement().Name());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseDeeplyNested)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_RefuseAmplification(benchmark::State& state) {
  const std::string xml = Amplification();
  for (auto _ : state) {
    TXmlDocument doc;
    try {
      doc.LoadFromText(xml);
      // Acceptance is reported as an error, so that an expansion cannot pass for a timed refusal.
      state.SkipWithError("the document was accepted");
    } catch (const EDOMParseError&) {
    }
  }
}
BENCHMARK(BM_RefuseAmplification)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
