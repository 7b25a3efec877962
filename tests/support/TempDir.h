// A temporary directory for one test, removed with everything in it at the end.
#pragma once

#include <string>

namespace quilltest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether anything (a symbolic link included, dangling or not) is at path.
bool PathExists(const std::string& path);

// Whole-file helpers for fixtures (independent of the code under test).
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& data);

}  // namespace quilltest
