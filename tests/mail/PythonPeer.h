// Debian's Python 3 as the peer of the mail cross-checks: a script run on
// records that travel as hexadecimal lines, so any bytes pass both ways.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace mailtest {

// Debian's interpreter: a python3 earlier on the PATH may not see Debian's
// modules.
inline constexpr const char* kPython = "/usr/bin/python3";

#define QUILL_REQUIRE_PYTHON()                                                \
  do {                                                                        \
    if (access(mailtest::kPython, X_OK) != 0)                                 \
      GTEST_SKIP() << "/usr/bin/python3 is missing (Debian package python3)"; \
  } while (false)

inline std::string ToHex(const std::string& Bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(Bytes.size() * 2);
  for (const char c : Bytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

inline std::string FromHex(const std::string& Hex) {
  std::string out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2)
    out += char(std::stoi(Hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs Script with the records (each given to the script as a list of byte
// strings, one hexadecimal line of space-separated fields per record) in
// Dir. The script defines `answer(fields)` returning a list of byte strings;
// the answers come back in order, one list per record. A failed run fails
// the test and gives nothing.
inline std::vector<std::vector<std::string>> AskPython(
    const quilltest::TempDir& Dir, const std::string& Script,
    const std::vector<std::vector<std::string>>& Records) {
  std::string input;
  for (const auto& record : Records) {
    std::string line;
    for (const std::string& field : record) line += (line.empty() ? "" : " ") + ToHex(field) + ".";
    input += line + "\n";
  }
  quilltest::WriteFileBytes(Dir.file("records.txt"), input);
  quilltest::WriteFileBytes(Dir.file("peer.py"), Script + R"(
import sys
out = []
for line in open(sys.argv[1]):
    fields = [bytes.fromhex(f[:-1]) for f in line.split()]
    out.append(' '.join(a.hex() + '.' for a in answer(fields)))
sys.stdout.write('\n'.join(out) + '\n')
)");
  const quilltest::ToolResult run =
      quilltest::RunTool({kPython, Dir.file("peer.py"), Dir.file("records.txt")});
  EXPECT_TRUE(run.Ok()) << run.Err;
  std::vector<std::vector<std::string>> answers;
  if (!run.Ok()) return answers;
  size_t start = 0;
  while (start < run.Out.size()) {
    const size_t end = run.Out.find('\n', start);
    const std::string line = run.Out.substr(start, end - start);
    std::vector<std::string> fields;
    size_t f = 0;
    while (f < line.size()) {
      const size_t dot = line.find('.', f);
      fields.push_back(FromHex(line.substr(f, dot - f)));
      f = dot + 1;
      while (f < line.size() && line[f] == ' ') ++f;
    }
    answers.push_back(std::move(fields));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(answers.size(), Records.size());
  return answers;
}

}  // namespace mailtest
