/*
 * Lists a directory against a wildcard mask, one hit per call, and maps file status to attribute
 * bits. FindFirst splits the pattern, opens the directory if the mask has wildcards and stores the
 * state in the record. It and FindNext then both go through Next, which matches names against the
 * mask and passes them to Examine for the status and attribute checks. Copies of a record share
 * that state, so they advance one listing, and the directory closes when the last copy lets go.
 */
#include "system/DirectorySearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/FileLayer.h"

namespace sys {

struct TSearchState {
  DIR* Dir = nullptr;
  std::string Mask;
  int32_t Attr = 0;
  // A mask without wildcards: the one name, looked at once.
  bool Single = false;
  bool SingleDone = false;
  std::string DirPath;  // as given, ending in "/" or empty

  ~TSearchState() {
    if (Dir != nullptr) closedir(Dir);
  }
};

namespace {

// Trailing slashes go first, so "a/b//" gives "b"; "/" alone gives an empty name.
std::string_view LastComponent(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

void FillFromStat(TSearchRecord& rec, std::string_view name, const struct stat& st, bool is_link) {
  rec.Time = int64_t(st.st_mtim.tv_sec);
  rec.Size = int64_t(st.st_size);
  rec.Attr = FileAttrFromStat(name, st, is_link);
}

// Only these four bits can exclude an entry; read-only files and links pass whatever was asked.
// With asked = 0x10, a hidden directory (0x12) leaves 0x02 and is rejected, while a plain one
// (0x10) leaves 0.
bool Wanted(int32_t attr, int32_t asked) {
  return (attr & ~asked & (faHidden | faSysFile | faVolumeId | faDirectory)) == 0;
}

// Looks at entry Name of the search's directory; true (Rec filled) when it is
// a hit.
bool Examine(TSearchState& state, std::string_view name, TSearchRecord& rec) {
  struct stat st {};
  if (state.Dir != nullptr) {
    const std::string n(name);
    // Asked relative to the open directory, so the bare name is enough. An entry deleted since it
    // was read fails here and is passed over.
    if (fstatat(dirfd(state.Dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  } else {
    const std::string path = state.DirPath + std::string(name);
    if (!IsUsablePath(path) || lstat(path.c_str(), &st) != 0) return false;
  }
  const bool is_link = S_ISLNK(st.st_mode);
  const int32_t attr = FileAttrFromStat(name, st, is_link);
  if (!Wanted(attr, state.Attr)) return false;
  rec.Name.assign(name);
  FillFromStat(rec, name, st, is_link);
  return true;
}

int32_t Next(TSearchRecord& rec) {
  TSearchState* state = rec.FindHandle.get();
  if (state == nullptr) return 18;
  if (state->Single) {
    if (state->SingleDone) return 18;
    // Set before the look, so the following FindNext ends with 18 instead of reporting the same
    // name again.
    state->SingleDone = true;
    return Examine(*state, state->Mask, rec) ? 0 : 18;
  }
  if (state->Dir == nullptr) return 18;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(state->Dir);
    if (entry == nullptr) return 18;
    const std::string_view name(entry->d_name);
    if (!MatchesSearchMask(name, state->Mask)) continue;
    if (Examine(*state, name, rec)) return 0;
  }
}

}  // namespace

int32_t FileAttrFromStat(std::string_view Name, const struct stat& St, bool IsLink) {
  int32_t attr = 0;
  const std::string_view last = LastComponent(Name);
  if (S_ISDIR(St.st_mode) && !IsLink) attr |= faDirectory;
  // The length test keeps "." out, the comparison keeps ".." out; "..." still counts as hidden.
  if (last.size() >= 2 && last[0] == '.' && last != "..") attr |= faHidden;
  if ((St.st_mode & S_IWUSR) == 0 && !IsLink) attr |= faReadOnly;
  if (S_ISCHR(St.st_mode) || S_ISBLK(St.st_mode) || S_ISFIFO(St.st_mode) || S_ISSOCK(St.st_mode))
    attr |= faSysFile;
  if (IsLink) attr |= faSymLink;
  return attr;
}

bool MatchesSearchMask(std::string_view Name, std::string_view Mask) {
  // Iterative wildcard match with one back-tracking point per star.
  size_t n = 0, m = 0, star = std::string_view::npos, mark = 0;
  while (n < Name.size()) {
    if (m < Mask.size() && (Mask[m] == '?' || Mask[m] == Name[n])) {
      ++n;
      ++m;
    } else if (m < Mask.size() && Mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let the star swallow one more byte and retry the rest of the mask.
      // For "abab" against "*ab", the first "ab" uses up the mask at n = 2, so matching restarts
      // at 1, then at 2, where it succeeds.
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  return m == Mask.size();
}

int32_t FindFirst(std::string_view Pattern, int32_t Attr, TSearchRecord& Rec) {
  FindClose(Rec);
  auto state = std::make_shared<TSearchState>();
  const size_t slash = Pattern.rfind('/');
  state->DirPath = slash == std::string_view::npos ? "" : std::string(Pattern.substr(0, slash + 1));
  state->Mask = std::string(slash == std::string_view::npos ? Pattern : Pattern.substr(slash + 1));
  state->Attr = Attr;
  // A pattern ending in "/" names nothing to find, so no directory is opened.
  if (state->Mask.empty()) return 18;
  if (!IsUsablePath(Pattern)) return ENAMETOOLONG;
  state->Single = state->Mask.find_first_of("*?") == std::string::npos;
  if (!state->Single) {
    const std::string dir = state->DirPath.empty() ? "." : state->DirPath;
    state->Dir = opendir(dir.c_str());
    if (state->Dir == nullptr) return errno != 0 ? errno : 2;
  }
  // Stored before the first look, so even a search without hits holds its directory open until
  // FindClose. The earlier returns leave the handle empty, and FindNext then gives 18.
  Rec.FindHandle = std::move(state);
  const int32_t rc = Next(Rec);
  return rc;
}

int32_t FindNext(TSearchRecord& Rec) {
  return Next(Rec);
}

void FindClose(TSearchRecord& Rec) {
  Rec.FindHandle.reset();
}

int32_t FindFirstUTF8(std::string_view Pattern, int32_t Attr, TSearchRecord& Rec) {
  // Pattern must not point into Rec.Name, which is replaced here before Pattern is read.
  Rec = TSearchRecord();
  return FindFirst(Pattern, Attr, Rec);
}

int32_t FindNextUTF8(TSearchRecord& Rec) {
  return FindNext(Rec);
}

void FindCloseUTF8(TSearchRecord& Rec) {
  FindClose(Rec);
}

bool FileInfoOf(std::string_view Name, bool FollowLinks, TSearchRecord& Rec) {
  if (Name.empty() || !IsUsablePath(Name)) {
    errno = Name.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  const std::string path(Name);
  struct stat lst {};
  if (lstat(path.c_str(), &lst) != 0) return false;
  const bool is_link = S_ISLNK(lst.st_mode);
  Rec.Name.assign(LastComponent(Name));
  if (is_link && FollowLinks) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
      // Passing false takes the directory and read-only bits from the target, while the hidden bit
      // still comes from the link's own name. If stat fails, the link's status below is used.
      FillFromStat(Rec, Name, st, false);
      Rec.Attr |= faSymLink;
      return true;
    }
  }
  FillFromStat(Rec, Name, lst, is_link);
  return true;
}

}  // namespace sys
