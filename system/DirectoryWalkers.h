// Directory walkers: TDirectoryBrowser lists a directory (and with Recursive
// its subdirectories) and calls a virtual step for every entry; descendants
// pace a walk, delete subdirectories, collect subdirectory names or sum file
// sizes. System services (FileUnit's object side).
//
// Walks never follow symbolic links: the search reports a link as itself
// (never as a directory, system/DirectorySearch.h), so a link to a directory
// is handed to OnFile and never entered, and link loops cannot recurse.
#pragma once

#include <cstdint>
#include <string>

#include "core/AnsiStringList.h"
#include "core/Object.h"
#include "system/DirectorySearch.h"
#include "system/SleepInfo.h"

namespace sys {

// The walker. One object serves one walk at a time and may be reused; not
// for two threads at once.
class TDirectoryBrowser : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDirectoryBrowser)

  // Mask "*".
  TDirectoryBrowser() = default;

  // The mask of the names reported ("*" and "?" wildcards). It applies at
  // every level: a directory that does not match is neither reported nor
  // entered.
  const std::string& Mask() const { return mask_; }
  void SetMask(std::string Value) { mask_ = std::move(Value); }

  // Nothing for an empty Dir. Otherwise Dir gets a trailing "/" when it has
  // none; when BeforeBrowse agrees, BrowseDirectory(Dir), then AfterBrowse.
  // Exceptions of the steps pass out after the search has been closed.
  void Browse(const std::string& Dir, bool Recursive);

  // The subdirectories of Dir (with Recursive at every depth), each ending in
  // "/", in the order found: a directory before its own subdirectories.
  static core::TAnsiStringArray GetSubDirectories(const std::string& Dir, bool Recursive);
  // The sum of the sizes of every file in the tree of Dir (links count with
  // their own size); 0 for an empty Dir.
  static int64_t GetDirectorySize(const std::string& Dir);

 protected:
  // Lists Dir (ending in "/"): each entry but "." and ".." goes to OnFile, or,
  // for a directory (Path with a trailing "/"), to OnDirectory and then, with
  // Recursive and when EnterDirectory agrees, into BrowseDirectory and
  // LeaveDirectory. A step that answers false calls OnAbort and ends the
  // listing of this directory only; the walk goes on in its parent.
  void BrowseDirectory(const std::string& Dir, bool Recursive);

  // The steps; the defaults answer true and do nothing.
  virtual bool BeforeBrowse(const std::string& Dir, bool Recursive);
  virtual bool OnFile(const std::string& Path, const TSearchRecord& Rec);
  virtual bool OnDirectory(const std::string& Path, const TSearchRecord& Rec);
  virtual bool EnterDirectory(const std::string& Path, const TSearchRecord& Rec);
  virtual void LeaveDirectory(const std::string& Path, const TSearchRecord& Rec);
  virtual void AfterBrowse();
  virtual void OnAbort();

 private:
  std::string mask_ = "*";
};

// A walk that pauses as its pacing record says (SleepInfo.Tick for every
// file and directory). SleepInfo is not owned; nullptr never pauses.
class TSlowDirectoryBrowser : public TDirectoryBrowser {
 public:
  QUILL_CLASS_NAME(TSlowDirectoryBrowser)
  explicit TSlowDirectoryBrowser(TSleepInfo* SleepInfo) : SleepInfo(SleepInfo) {}

 protected:
  bool OnFile(const std::string& Path, const TSearchRecord& Rec) override;
  bool OnDirectory(const std::string& Path, const TSearchRecord& Rec) override;

 private:
  TSleepInfo* SleepInfo;
};

// Deletes every subdirectory it meets with all its content (DeleteDirRec);
// the files directly in the walked directory stay.
class TDeleteDirectories : public TDirectoryBrowser {
 public:
  QUILL_CLASS_NAME(TDeleteDirectories)

 protected:
  bool OnDirectory(const std::string& Path, const TSearchRecord& Rec) override;
};

// Collects the paths of the subdirectories met.
class TGetSubDirectories : public TDirectoryBrowser {
 public:
  QUILL_CLASS_NAME(TGetSubDirectories)

  core::TAnsiStringArray Directories;

 protected:
  bool OnDirectory(const std::string& Path, const TSearchRecord& Rec) override;
};

// Sums the sizes of the files met.
class TDirectorySizeCounter : public TDirectoryBrowser {
 public:
  QUILL_CLASS_NAME(TDirectorySizeCounter)

  int64_t TotalSize = 0;

 protected:
  bool OnFile(const std::string& Path, const TSearchRecord& Rec) override;
};

}  // namespace sys
