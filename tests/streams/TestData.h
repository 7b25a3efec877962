// Inputs for the compression tests: compressible text and incompressible
// random bytes of any size, the same on every run.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace streamstest {

// Words and line breaks: compresses about three to one.
inline std::string TextData(size_t Size, uint64_t Seed = 1) {
  static const char* const kWords[] = {
      "device", "folder", "listing", "copy",    "shell", "stream", "buffer", "android",
      "panel",  "file",   "manager", "package", "sync",  "quill",  "host",   "server"};
  std::mt19937_64 gen(Seed);
  std::string text;
  text.reserve(Size + 16);
  while (text.size() < Size) {
    text += kWords[gen() % 16];
    text += gen() % 11 == 0 ? '\n' : ' ';
    if (gen() % 7 == 0) text += std::to_string(gen() % 100000);
  }
  text.resize(Size);
  return text;
}

// Uniform random bytes, zero bytes included.
inline std::string RandomData(size_t Size, uint64_t Seed = 2) {
  std::mt19937_64 gen(Seed);
  std::string data(Size, '\0');
  for (size_t i = 0; i < Size; ++i) data[i] = char(gen());
  return data;
}

}  // namespace streamstest
