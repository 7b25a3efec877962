/*
 * Walks a directory tree and reports each entry to virtual hooks, which the subclasses use to
 * collect paths, add up sizes, delete directories or pace the walk. Browse normalizes the path and
 * brackets the walk with BeforeBrowse and AfterBrowse; BrowseDirectory lists one level and calls
 * itself for subdirectories. Symbolic links arrive without faDirectory, so they go to OnFile and
 * are never descended into.
 */
#include "system/DirectoryWalkers.h"

#include "system/FileUnit.h"

namespace sys {

namespace {

// Closes a search however its listing ends.
struct TSearchCloser {
  TSearchRecord& Rec;
  // Must be declared after the record it refers to, so that it is destroyed first.
  ~TSearchCloser() { FindCloseUTF8(Rec); }
};

}  // namespace

void TDirectoryBrowser::Browse(const std::string& Dir, bool Recursive) {
  if (Dir.empty()) return;
  std::string dir = Dir;
  if (dir.back() != '/') dir += '/';
  // A refusal here skips AfterBrowse as well.
  if (!BeforeBrowse(dir, Recursive)) return;
  BrowseDirectory(dir, Recursive);
  AfterBrowse();
}

void TDirectoryBrowser::BrowseDirectory(const std::string& Dir, bool Recursive) {
  TSearchRecord rec;
  TSearchCloser closer{rec};
  // Each level runs its own search, so a deep tree keeps one directory open per level. The mask
  // applies to subdirectories too: one that doesn't match is neither reported nor entered.
  for (int32_t r = FindFirstUTF8(Dir + mask_, faAnyFile, rec); r == 0; r = FindNextUTF8(rec)) {
    std::string path = Dir + rec.Name;
    if ((rec.Attr & faDirectory) == 0) {
      if (!OnFile(path, rec)) {
        OnAbort();
        return;
      }
      continue;
    }
    // Both are ordinary hits of the search; entering them would recurse without end or climb out
    // of the tree.
    if (rec.Name == "." || rec.Name == "..") continue;
    path += '/';
    if (!OnDirectory(path, rec)) {
      OnAbort();
      return;
    }
    if (Recursive && EnterDirectory(path, rec)) {
      BrowseDirectory(path, Recursive);
      LeaveDirectory(path, rec);
    }
  }
}

bool TDirectoryBrowser::BeforeBrowse(const std::string&, bool) { return true; }
bool TDirectoryBrowser::OnFile(const std::string&, const TSearchRecord&) { return true; }
bool TDirectoryBrowser::OnDirectory(const std::string&, const TSearchRecord&) { return true; }
bool TDirectoryBrowser::EnterDirectory(const std::string&, const TSearchRecord&) { return true; }
void TDirectoryBrowser::LeaveDirectory(const std::string&, const TSearchRecord&) {}
void TDirectoryBrowser::AfterBrowse() {}
void TDirectoryBrowser::OnAbort() {}

core::TAnsiStringArray TDirectoryBrowser::GetSubDirectories(const std::string& Dir,
                                                             bool Recursive) {
  TGetSubDirectories walker;
  walker.Browse(Dir, Recursive);
  // A member is not moved implicitly on return; without std::move the array would be copied.
  return std::move(walker.Directories);
}

int64_t TDirectoryBrowser::GetDirectorySize(const std::string& Dir) {
  TDirectorySizeCounter counter;
  counter.Browse(Dir, true);
  return counter.TotalSize;
}

bool TSlowDirectoryBrowser::OnFile(const std::string&, const TSearchRecord&) {
  if (SleepInfo != nullptr) SleepInfo->Tick();
  return true;
}

bool TSlowDirectoryBrowser::OnDirectory(const std::string&, const TSearchRecord&) {
  if (SleepInfo != nullptr) SleepInfo->Tick();
  return true;
}

bool TDeleteDirectories::OnDirectory(const std::string& Path, const TSearchRecord&) {
  // If Path is gone afterwards, a recursive descent into it merely gets a nonzero FindFirstUTF8
  // result and lists nothing.
  DeleteDirRec(Path, "", true, true, false, false, nullptr);
  return true;
}

bool TGetSubDirectories::OnDirectory(const std::string& Path, const TSearchRecord&) {
  // Runs before the descent, so a parent precedes its children; paths end in "/".
  Directories.push_back(Path);
  return true;
}

bool TDirectorySizeCounter::OnFile(const std::string&, const TSearchRecord& Rec) {
  // Adds file lengths only: directories contribute nothing themselves, and a link counts with its
  // own size.
  TotalSize += Rec.Size;
  return true;
}

}  // namespace sys
