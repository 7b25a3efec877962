// HTMLToText of a 20 MiB generated mail body (nested tables and divs,
// paragraphs, links, entities) against libxml2 alone: htmlReadMemory with the
// same options and an iterative walk that appends the text nodes. A second
// body declares its charset in a meta element, which adds a conversion pass.
// QUILL_BENCH_MIB sets another size.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <random>
#include <string>

#include "bench/BenchSize.h"
#include "mail/MimeHTML.h"

namespace {

// Builds the body from whole sections until it reaches the wanted size, so the result runs over by
// less than one section plus the closing tags. The fixed seed gives the same body on each run.
std::string MakeBody(bool DeclareCharset) {
  const size_t size = quillbench::MiBSize(20);
  std::mt19937 gen(7);
  std::string html = "<html><head><title>Newsletter</title>";
  if (DeclareCharset)
    html += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
  html += "<style>td { padding: 2px }</style></head><body>\n";
  // The last section starts below size and is far shorter than 4096 bytes, so the spare room holds
  // it and the closing tags without another reallocation.
  html.reserve(size + 4096);
  for (int i = 0; html.size() < size; ++i) {
    // One random number feeds all the varying parts of a section. With r = 1234 the text shows
    // 234, the link ends in 1234, the price is 70.99 and the stock is 12.
    const uint32_t r = gen();
    html += "<div class=\"section\"><table><tr><td><div><p>Item " + std::to_string(i) +
            " &amp; more: caf&eacute; na&iuml;ve &#8364;" + std::to_string(r % 1000) +
            "&nbsp;each</p>\n<p>Read <a href=\"https://example.invalid/item/" + std::to_string(r) +
            "\">the <b>full</b> story</a> or reply.<br>Thanks,\n  the team" +
            "</p></div></td><td><table><tr><td>Price</td><td>" + std::to_string(r % 97) +
            ".99</td></tr><tr><td>Stock</td><td>" + std::to_string(r % 13) +
            "</td></tr></table></td></tr></table></div>\n";
  }
  html += "</body></html>\n";
  return html;
}

// Built on first use and then kept. The callers fetch it before their timed loop, so making it is
// not measured.
const std::string& Body() {
  static const std::string body = MakeBody(false);
  return body;
}

const std::string& DeclaredBody() {
  static const std::string body = MakeBody(true);
  return body;
}

void RunHTMLToText(benchmark::State& state, const std::string& Html) {
  for (auto _ : state) {
    const std::string text = mail::HTMLToText(Html, "");
    benchmark::DoNotOptimize(text.data());
  }
  // Counts the HTML read, not the text produced, so the rate is comparable with the libxml2 walk,
  // which counts the same way.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Html.size()));
}

void BM_Quill_HTMLToText(benchmark::State& state) {
  RunHTMLToText(state, Body());
}

void BM_Quill_HTMLToTextDeclaredCharset(benchmark::State& state) {
  RunHTMLToText(state, DeclaredBody());
}

void BM_LibXml2_ReadAndWalk(benchmark::State& state) {
  const std::string& html = Body();
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(html.data(), int(html.size()), "baseurl", "UTF-8", 0x861);
    std::string text;
    // A failed parse gives a null document; the walk is then skipped and the text stays empty.
    xmlNodePtr node = doc ? doc->children : nullptr;
    while (node) {
      if (node->type == XML_TEXT_NODE && node->content)
        text += reinterpret_cast<const char*>(node->content);
      // Goes down before going sideways, so text comes out in document order. For a paragraph
      // holding "a", a bold "c" and then "d", the walk appends a, c and d.
      if (node->children) {
        node = node->children;
        continue;
      }
      // Climbs until some ancestor has a next sibling. The top-level nodes have the document as
      // their parent, so reaching it means that the whole tree has been visited.
      while (node && !node->next) {
        node = node->parent;
        if (node == reinterpret_cast<xmlNodePtr>(doc)) node = nullptr;
      }
      if (node) node = node->next;
    }
    benchmark::DoNotOptimize(text.data());
    // The text is a copy of its own, so the tree can go now. Freeing it inside the loop makes it
    // part of the measured time.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(html.size()));
}

void Configure(benchmark::internal::Benchmark* B) {
  // The statistic is computed over the repetitions of a run and appears as a row of its own.
  B->Unit(benchmark::kMillisecond)->ComputeStatistics("min", quillbench::Fastest);
}

}  // namespace

BENCHMARK(BM_Quill_HTMLToText)->Apply(Configure);
BENCHMARK(BM_Quill_HTMLToTextDeclaredCharset)->Apply(Configure);
BENCHMARK(BM_LibXml2_ReadAndWalk)->Apply(Configure);

BENCHMARK_MAIN();
