// main() of a benchmark whose peer is timed by a script on the same input:
// the program takes two arguments of its own before Google Benchmark's,
// CountFlag N (1 to 10,000,000) to set *Count, and FileFlag PATH to write
// the generated input (Text(), made after the count is set) to PATH.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillbench {

template <typename TextFn>
int RunWithGeneratedInput(int argc, char** argv, const char* CountFlag, int* Count,
                          const char* FileFlag, TextFn Text) {
  const char* write_path = nullptr;
  const size_t count_length = std::strlen(CountFlag), file_length = std::strlen(FileFlag);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], CountFlag, count_length) == 0) {
      const long value = std::strtol(argv[i] + count_length, nullptr, 10);
      if (value > 0 && value <= 10000000) *Count = int(value);
    } else if (std::strncmp(argv[i], FileFlag, file_length) == 0) {
      write_path = argv[i] + file_length;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (write_path != nullptr) {
    FILE* file = std::fopen(write_path, "wb");
    const std::string& text = Text();
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
      std::fprintf(stderr, "cannot write %s\n", write_path);
      if (file != nullptr) std::fclose(file);
      return 1;
    }
    std::fclose(file);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quillbench
