// The XML object model against libxml2: LoadFromString of a 50 MiB document
// and of 10,000 small documents shaped like the metadata cache file, against
// xmlReadMemory building its tree; SaveToString of the large tree against
// xmlDocDumpMemory. QUILL_BENCH_MIB sets another size for the large document.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <random>
#include <string>
#include <vector>

#include "bench/BenchSize.h"
#include "streams/XMLUnit.h"

namespace {

// Records of names, attributes, escaped texts and empty elements.
const std::string& LargeDocument() {
  // The static is filled by the lambda on first use, before a timing loop starts, and both parsers
  // then read the same bytes. The fixed seed gives the same document on each run.
  static const std::string doc = [] {
    const size_t size = quillbench::MiBSize(50);
    std::mt19937 gen(3);
    std::string text = "<?xml version=\"1.0\"?>\n<catalog>\n";
    // The loop tests the size before it adds a record, so the text ends a little over the target.
    // The extra 1024 bytes hold that last record and the closing tag without a reallocation.
    text.reserve(size + 1024);
    for (int i = 0; text.size() < size; ++i) {
      const uint32_t r = gen();
      // One random number feeds the kind, the package number, the version and the size. The
      // entities and character references make the parsers decode text, not just copy it.
      text += "  <item id=\"" + std::to_string(i) + "\" kind=\"" + (r % 2 ? "app" : "lib") +
              "\">\n    <name>Package " + std::to_string(r % 100000) +
              " &amp; friends</name>\n    <version>1." + std::to_string(r % 50) +
              "</version>\n    <size>" + std::to_string(r) +
              "</size>\n    <permission>android.permission.INTERNET&#13;&#10;"
              "android.permission.CAMERA</permission>\n    <icon/>\n  </item>\n";
    }
    text += "</catalog>\n";
    return text;
  }();
  return doc;
}

// Cache files of 10,000 packages (1,000 in the brief run).
const std::vector<std::string>& SmallDocuments() {
  static const std::vector<std::string> docs = [] {
    std::vector<std::string> list;
    const int count = quillbench::Sized(10000, 1000);
    for (int i = 0; i < count; ++i) {
      // A fresh object for each file; root points into doc and is used only while doc lives.
      streams::TXMLObject doc;
      streams::TXMLObject* root = doc.AddChild("root");
      root->AddChild("name", "App " + std::to_string(i) + " & more");
      root->AddChild("package", "com.example.app" + std::to_string(i));
      root->AddChild("version", "2." + std::to_string(i % 17));
      root->AddChild("size", std::to_string(4096 + i * 13));
      root->AddChild("permission", "android.permission.INTERNET\r\nandroid.permission.CAMERA");
      // Every third document (0, 3, 6 and so on) has no icon, so 6,666 of 10,000 carry one.
      if (i % 3 != 0) root->AddChild("icon", "1");
      list.push_back(doc.SaveToString(true, false, 0));
    }
    return list;
  }();
  return docs;
}

void BM_Quill_LoadLarge(benchmark::State& state) {
  const std::string& doc = LargeDocument();
  for (auto _ : state) {
    // The object is built and destroyed inside the loop, so freeing the tree is timed here just as
    // xmlFreeDoc is timed below.
    streams::TXMLObject root;
    root.LoadFromString(doc);
    benchmark::DoNotOptimize(root.ChildCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_LibXml2_ReadMemoryLarge(benchmark::State& state) {
  const std::string& doc = LargeDocument();
  for (auto _ : state) {
    // The length parameter is an int, so the document has to stay below 2 GiB. The file name only
    // labels the document; nothing is read from disk.
    xmlDocPtr tree = xmlReadMemory(doc.data(), int(doc.size()), "large.xml", nullptr, 0);
    benchmark::DoNotOptimize(tree);
    xmlFreeDoc(tree);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_Quill_LoadSmall(benchmark::State& state) {
  const auto& docs = SmallDocuments();
  for (auto _ : state) {
    for (const std::string& doc : docs) {
      streams::TXMLObject root;
      root.LoadFromString(doc);
      benchmark::DoNotOptimize(root.FirstChild());
    }
  }
  // Counting documents rather than bytes makes the rate read as files per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(docs.size()));
}

void BM_LibXml2_ReadMemorySmall(benchmark::State& state) {
  const auto& docs = SmallDocuments();
  for (auto _ : state) {
    for (const std::string& doc : docs) {
      xmlDocPtr tree = xmlReadMemory(doc.data(), int(doc.size()), "cache.xml", nullptr, 0);
      benchmark::DoNotOptimize(tree);
      xmlFreeDoc(tree);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(docs.size()));
}

void BM_Quill_SaveLarge(benchmark::State& state) {
  streams::TXMLObject root;
  // Parsing happens once before the loop, so only the writing is timed.
  root.LoadFromString(LargeDocument());
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = root.SaveToString(false, true, 0);
    // The written text need not be as long as the parsed one, so the rate uses the length that was
    // really produced.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_LibXml2_DumpMemoryLarge(benchmark::State& state) {
  const std::string& doc = LargeDocument();
  xmlDocPtr tree = xmlReadMemory(doc.data(), int(doc.size()), "large.xml", nullptr, 0);
  int bytes = 0;
  for (auto _ : state) {
    // xmlDocDumpMemory allocates a new buffer on each round and stores its address and length;
    // without the xmlFree below, every round would leak a whole document.
    xmlChar* text = nullptr;
    xmlDocDumpMemory(tree, &text, &bytes);
    benchmark::DoNotOptimize(text);
    xmlFree(text);
  }
  xmlFreeDoc(tree);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Each pair is registered together so that the two results stand next to each other in the report.
BENCHMARK(BM_Quill_LoadLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2_ReadMemoryLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quill_LoadSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2_ReadMemorySmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quill_SaveLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2_DumpMemoryLarge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
