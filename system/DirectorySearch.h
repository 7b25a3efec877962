// The platform's directory search (a wildcard pattern listed entry by entry)
// and the one mapping from a file's status to its attribute bits, which the
// search and the file library's status queries share. System services
// (FileUnit and the directory walkers build on it).
//
// The search never follows symbolic links: a link is reported as itself
// (faSymLink, its own size and time, never faDirectory), so a walk over the
// hits can never leave the tree it walks. Status queries by name
// (FileInfoOf with FollowLinks) describe what the name leads to and add
// faSymLink when the name itself is a link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sys {

// Attribute bits of a search hit or status query.
enum : int32_t {
  faReadOnly = 0x01,   // the owner may not write
  faHidden = 0x02,     // the name begins with "." (but is not "." or "..")
  faSysFile = 0x04,    // a device, FIFO or socket
  faVolumeId = 0x08,   // never set on this platform
  faDirectory = 0x10,  // a directory
  faArchive = 0x20,    // never set on this platform
  faSymLink = 0x400,   // a symbolic link
  faAnyFile = 0x1FF,   // the mask that asks for every kind of entry (511)
};

// The attribute bits of an entry called Name (only its last component
// counts for faHidden) with status St; IsLink adds faSymLink.
int32_t FileAttrFromStat(std::string_view Name, const struct stat& St, bool IsLink);

struct TSearchState;

// One hit of a directory search.
struct TSearchRecord {
  // Unix seconds of the last modification, 64-bit (no 2038 limit).
  int64_t Time = 0;
  int64_t Size = 0;
  int32_t Attr = 0;
  // The entry's name, without the directory.
  std::string Name;
  // The running search (shared by copies of the record).
  std::shared_ptr<TSearchState> FindHandle;
};

// Starts a search for Pattern: a directory part up to the last "/" (none: the
// current directory) and a mask of the names to find, where "*" stands for
// any run of bytes and "?" for one byte, compared case-sensitively (every
// other byte, "[" included, stands for itself). A mask without wildcards
// looks only at that one name. Hits with faDirectory, faHidden or faSysFile
// are reported only when Attr asks for those bits (faAnyFile: every entry).
// "." and ".." are hits like any other. Returns 0 with Rec filled for the first hit; 18 when
// nothing matches; the errno of a directory that cannot be listed. The
// search stays open in Rec until FindClose.
int32_t FindFirst(std::string_view Pattern, int32_t Attr, TSearchRecord& Rec);
// The next hit into Rec: 0, or 18 when there is none left.
int32_t FindNext(TSearchRecord& Rec);
// Ends the search of Rec (safe to call more than once).
void FindClose(TSearchRecord& Rec);

// The UTF-8 kind of the search: FindFirst with Rec cleared first; names are
// UTF-8 already, so it finds the same.
int32_t FindFirstUTF8(std::string_view Pattern, int32_t Attr, TSearchRecord& Rec);
int32_t FindNextUTF8(TSearchRecord& Rec);
void FindCloseUTF8(TSearchRecord& Rec);

// True when Name matches Mask ("*" and "?" as in FindFirst).
bool MatchesSearchMask(std::string_view Name, std::string_view Mask);

// Fills Rec (Name: the last component of Name) from a status query of Name:
// with FollowLinks the entry a link leads to (faSymLink added when Name is a
// link; a dangling link is described as the link), without it the entry
// itself. False when Name does not exist or cannot be asked (errno set).
bool FileInfoOf(std::string_view Name, bool FollowLinks, TSearchRecord& Rec);

}  // namespace sys
