// The built quillsetup.wfx as a file: its dynamic exports and the libraries it
// needs, read with the binutils tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Runs a shell command and returns its standard output; fails the test when
// the command fails.
std::string CommandOutput(const std::string& Command) {
  std::string out;
  FILE* pipe = popen(Command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << Command;
    return out;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << Command;
  return out;
}

std::string Quoted(const std::string& Path) {
  return "'" + Path + "'";
}

TEST(SetupPluginBinary, ExportsExactlyTheSevenAnsiFunctions) {
  // "ADDRESS TYPE NAME" for every symbol the library defines in its dynamic table.
  std::istringstream lines(CommandOutput("nm -D --defined-only " + Quoted(QUILLSETUP_PATH)));
  std::set<std::string> functions, others;
  std::string address, type, name;
  while (lines >> address >> type >> name) {
    (type == "T" ? functions : others).insert(name);
  }
  const std::set<std::string> expected = {"FsInit",       "FsFindFirst",      "FsFindNext",
                                          "FsFindClose",  "FsGetDefRootName", "FsRenMovFile",
                                          "FsExecuteFile"};
  EXPECT_EQ(functions, expected);
  EXPECT_TRUE(others.empty()) << "no data or other symbols are exported, found "
                              << (others.empty() ? "" : *others.begin());
}

TEST(SetupPluginBinary, NeedsNothingBeyondTheCLibrary) {
  std::istringstream lines(CommandOutput("readelf -d " + Quoted(QUILLSETUP_PATH)));
  const std::string sanitize = QUILL_SANITIZE_MODE;
  std::string line;
  int needed = 0;
  while (std::getline(lines, line)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    const size_t open = line.find('['), close = line.find(']');
    ASSERT_NE(open, std::string::npos) << line;
    const std::string library = line.substr(open + 1, close - open - 1);
    ++needed;
    if (library == "libc.so.6") continue;
    // A sanitizer build links the sanitizer's run-time into every target.
    const bool sanitizer_runtime =
        (sanitize == "address" &&
         (library.rfind("libasan.so", 0) == 0 || library.rfind("libubsan.so", 0) == 0)) ||
        (sanitize == "thread" && library.rfind("libtsan.so", 0) == 0);
    EXPECT_TRUE(sanitizer_runtime) << "quillsetup needs " << library;
  }
  if (sanitize.empty()) {
    EXPECT_LE(needed, 1);
  }
}

}  // namespace
