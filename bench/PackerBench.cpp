// The internal packer beside Info-ZIP on one generated tree (text and
// random files, 256 MiB; QUILL_BENCH_MIB for another size): extracting the
// tree's archive made by "zip -r -6" against "unzip -q", packing the tree
// against "zip -q -r -6", and extracting with traditional encryption against
// "unzip -P". Compare the "_min" rows of
//   bench_PackerBench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchSize.h"
#include "streams/DataUnit.h"

namespace {

// Keeps the shell from splitting or expanding a path. Text must not contain a single quote, which
// holds for the paths built below.
std::string Quote(const std::string& Text) {
  return "'" + Text + "'";
}

void Run(const std::string& Command) {
  if (std::system(Command.c_str()) != 0) {
    std::fprintf(stderr, "PackerBench: failed: %s\n", Command.c_str());
    std::exit(1);
  }
}

void WriteFile(const std::string& Path, const std::string& Data) {
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  std::fwrite(Data.data(), 1, Data.size(), f);
  std::fclose(f);
}

// The tree and its two archives, made once and removed at exit.
struct TBenchTree {
  std::string root, tree, zip, zip_pw;
  TBenchTree() {
    char name[] = "/tmp/quill-packer-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) std::exit(1);
    root = name;
    tree = root + "/tree";
    zip = root + "/tree.zip";
    zip_pw = root + "/tree-pw.zip";
    const size_t total = quillbench::MiBSize(256);
    const size_t sizes[] = {4096, 65536, 524288, 2097152};
    uint32_t x = 12345;
    size_t made = 0;
    // Sizes and kinds go together: even files (4 KiB and 512 KiB) are text, odd ones (64 KiB and 2
    // MiB) random. Only whole files are written, so 256 MiB becomes 400 files with 269,107,200
    // bytes.
    for (int i = 0; made < total; ++i) {
      const std::string dir = tree + "/d" + std::to_string(i % 16);
      // Both calls are repeated for every file; once the folders exist they fail without effect.
      mkdir(tree.c_str(), 0755);
      mkdir(dir.c_str(), 0755);
      std::string data(sizes[i % 4], '\0');
      if (i % 2 == 0) {
        static const char* words[] = {"archive ", "entry ", "folder ", "device ", "icon\n"};
        // Each word starts a slot of 8 bytes, and what a shorter word leaves of its slot stays
        // zero. The replacement is as long as what it replaces, so the file keeps its size.
        for (size_t p = 0; p < data.size(); p += 8) {
          x = x * 1103515245u + 12345u;
          // The upper bits are used because the low bits of such a generator repeat after a few
          // steps.
          std::string w = words[(x >> 16) % 5];
          data.replace(p, std::min(w.size(), data.size() - p), w.substr(0, data.size() - p));
        }
      } else {
        for (char& c : data) {
          // A xorshift step, going on from the state the text files left in x. With the fixed
          // start value the tree is the same in every run.
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          c = char(x);
        }
      }
      WriteFile(dir + "/f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt"), data);
      made += data.size();
    }
    // Changing into the tree first makes the entry names relative. The archive lies beside the
    // tree, so it does not pack itself.
    Run("cd " + Quote(tree) + " && zip -q -r -6 " + Quote(zip) + " .");
    Run("cd " + Quote(tree) + " && zip -q -r -6 -P pw " + Quote(zip_pw) + " .");
  }
  ~TBenchTree() { std::system(("rm -rf " + Quote(root)).c_str()); }
};

// The first call builds everything. The benchmarks make it while naming their target, before the
// timing starts.
const TBenchTree& Tree() {
  static const TBenchTree tree;
  return tree;
}

// Each iteration starts from an empty folder (removed outside the timing).
template <typename TWork>
void Timed(benchmark::State& State, const std::string& Scratch, TWork Work) {
  for (auto _ : State) {
    State.PauseTiming();
    // An old target would change the work: unzip asks before it overwrites, and zip updates an
    // existing archive instead of making a new one.
    std::system(("rm -rf " + Quote(Scratch)).c_str());
    State.ResumeTiming();
    Work();
  }
  // Both sides are rated by the requested size, not by the bytes on disk.
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(quillbench::MiBSize(256)));
  std::system(("rm -rf " + Quote(Scratch)).c_str());
}

void Extract(const std::string& Archive, const std::string& Dest, const std::string& Password) {
  int32_t code = -1;
  // Success needs both a true result and a code of 0; otherwise the run ends, so a failed
  // extraction never gives a time.
  if (!streams::ExtractFromArchive(Archive, Dest, code, true, "", "", Password, true) || code != 0)
    std::exit(1);
}

void BM_ExtractOurs(benchmark::State& State) {
  const std::string dest = Tree().root + "/ours";
  Timed(State, dest, [&] { Extract(Tree().zip, dest, ""); });
}
void BM_ExtractUnzip(benchmark::State& State) {
  const std::string dest = Tree().root + "/unzip";
  Timed(State, dest, [&] { Run("unzip -q " + Quote(Tree().zip) + " -d " + Quote(dest)); });
}
void BM_ExtractEncryptedOurs(benchmark::State& State) {
  const std::string dest = Tree().root + "/ours-pw";
  Timed(State, dest, [&] { Extract(Tree().zip_pw, dest, "pw"); });
}
void BM_ExtractEncryptedUnzip(benchmark::State& State) {
  const std::string dest = Tree().root + "/unzip-pw";
  Timed(State, dest, [&] { Run("unzip -q -P pw " + Quote(Tree().zip_pw) + " -d " + Quote(dest)); });
}
void BM_PackOurs(benchmark::State& State) {
  const std::string out = Tree().root + "/ours.zip";
  Timed(State, out, [&] {
    if (!streams::PackFolder(out, Tree().tree, false, "", "", true, 0, 0, false, "", false,
                             streams::zcDefault, false, nullptr, nullptr, true))
      std::exit(1);
  });
}
void BM_PackZip(benchmark::State& State) {
  const std::string out = Tree().root + "/zip.zip";
  Timed(State, out,
        [&] { Run("cd " + Quote(Tree().tree) + " && zip -q -r -6 " + Quote(out) + " ."); });
}

// Real time is needed because the command-line tools run in child processes, whose CPU time is not
// part of this process's own. The added statistic gives the "_min" row over the repetitions.
#define PACKER_BENCH(Name)            \
  BENCHMARK(Name)                     \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->ComputeStatistics("min", quillbench::Fastest)

PACKER_BENCH(BM_ExtractOurs);
PACKER_BENCH(BM_ExtractUnzip);
PACKER_BENCH(BM_ExtractEncryptedOurs);
PACKER_BENCH(BM_ExtractEncryptedUnzip);
PACKER_BENCH(BM_PackOurs);
PACKER_BENCH(BM_PackZip);

}  // namespace

BENCHMARK_MAIN();
