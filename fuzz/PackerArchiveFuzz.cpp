// The internal packer's readers on outside archives: the input is extracted
// whole into a private folder, without and with a password, then listed and
// counted. Checked: nothing appears beside the destination, no link is
// made, and no extracted file is longer than its entry declares.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/AnsiStringList.h"
#include "streams/DataUnit.h"

namespace {

const std::string& Root() {
  static const std::string root = [] {
    char name[] = "/tmp/quill-packer-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) abort();
    return std::string(name);
  }();
  return root;
}

void RemoveTree(const std::string& Path) {
  struct stat st;
  if (lstat(Path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(Path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") RemoveTree(Path + "/" + name);
      }
      closedir(d);
    }
    rmdir(Path.c_str());
  } else {
    unlink(Path.c_str());
  }
}

// Names in Dir; aborts on a symbolic link anywhere below it.
size_t CountAndCheck(const std::string& Dir) {
  size_t count = 0;
  DIR* d = opendir(Dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    ++count;
    struct stat st;
    const std::string path = Dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) abort();
    if (S_ISDIR(st.st_mode)) CountAndCheck(path);
  }
  closedir(d);
  return count;
}

void Written(bool Error, const std::string& FName, const streams::TDataFileInfoRecord& FInfo,
             int64_t, void*) {
  if (Error) return;
  struct stat st;
  if (lstat(FName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Old own-format entries declare nothing (an all-zero record).
  const bool declared = FInfo.Size != 0 || FInfo.CRC != 0 || FInfo.FileTime != 0;
  if (declared && st.st_size > FInfo.Size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string archive = Root() + "/input";
  FILE* f = fopen(archive.c_str(), "wb");
  if (f == nullptr) abort();
  if (Size > 0) fwrite(Data, 1, Size, f);
  fclose(f);
  const std::string out = Root() + "/out";
  for (const char* password : {"", "pw"}) {
    RemoveTree(out);
    mkdir(out.c_str(), 0700);
    int32_t code = -1;
    const bool ok = streams::ExtractFromArchive(archive, out + "/dest", code, true, "", "",
                                                password, true, &Written, nullptr);
    if (ok != (code == 0) || code < 0 || code > 5) abort();
    // Only the destination itself may be in out.
    DIR* d = opendir(out.c_str());
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != "dest") abort();
    }
    closedir(d);
    CountAndCheck(out);
    if (CountAndCheck(Root()) != 2) abort();
  }
  core::TAnsiStringList lines;
  streams::ListArchive(archive, &lines, true);
  const int32_t count = streams::CountArchiveEntries(archive);
  if (count < lines.GetCount()) abort();
  return 0;
}
