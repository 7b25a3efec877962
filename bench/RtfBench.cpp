// RTFToText against unrtf's text mode on a 5 MiB RTF document full of
// "\'hh" and "\uN" escapes (QUILL_BENCH_MIB sets another size; 1 MiB in
// the brief run). unrtf runs as a child on a file, so its time includes
// one process start, which is small beside the conversion.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench/BenchSize.h"
#include "system/SystemPaths.h"
#include "system/SystemProcesses.h"
#include "system/WholeFile.h"
#include "versit/VersitRtf.h"

namespace {

// Times two conversions of one generated RTF text, the first by a call in this process, the second
// by a child process that reads a file. Document() builds the text on its first call, and both
// benchmarks then share it. BM_UnrtfText writes the text to disk before its timed loop and removes
// it afterwards, so neither step is timed.
const std::string& Document() {
  static const std::string doc = [] {
    // The shift belongs to the Sized branch alone: 5 << 20 is 5242880 bytes, while the value of
    // MiBSize is used as bytes already.
    const size_t size = std::getenv("QUILL_BENCH_MIB") ? quillbench::MiBSize(5)
                                                       : quillbench::Sized<size_t>(5, 1) << 20;
    std::string text =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Times;}}"
        "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}"
        "{\\*\\generator Riched20 10.0.19041;}\\viewkind4\\uc1\n";
    // The spare 1024 bytes take the last paragraph, which may run past size, and the closing brace
    // without a new allocation.
    text.reserve(size + 1024);
    for (int i = 0; text.size() < size; ++i) {
      text += "\\pard\\f0\\fs20 Caf\\'e9 cr\\'e8me br\\'fbl\\'e9e, na\\'efve r\\'e9sum\\'e9 " +
              std::to_string(i) +
              " \\u8364? \\u26085?\\u26412? {\\b bold \\'e0 la carte} "
              "\\u-10179?\\u-8704? \\ldblquote quoted\\rdblquote\\endash end\\par\n";
    }
    text += "}";
    return text;
  }();
  return doc;
}

void BM_RTFToText(benchmark::State& state) {
  const std::string& doc = Document();
  size_t out = 0;
  for (auto _ : state) {
    const std::string text = versit::RTFToText(doc);
    out = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
  state.counters["out_bytes"] = double(out);
}
BENCHMARK(BM_RTFToText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnrtfText(benchmark::State& state) {
  if (access("/usr/bin/unrtf", X_OK) != 0) {
    state.SkipWithError("unrtf is missing (Debian package unrtf)");
    return;
  }
  // The process id keeps the files of two simultaneous runs apart.
  const std::string file =
      sys::GetTempDir() + "quill-rtfbench-" + std::to_string(getpid()) + ".rtf";
  sys::SaveStringToFile(Document(), file, false, false, false, false);
  for (auto _ : state) {
    std::string output;
    int32_t code = -1;
    sys::ExecuteProcessOutput("/usr/bin/unrtf --text '" + file + "'", code, 0, output, 600000);
    benchmark::DoNotOptimize(output.data());
  }
  unlink(file.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}
BENCHMARK(BM_UnrtfText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
