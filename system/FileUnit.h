// The file library. Declared here: opening untyped and text files with the
// system's locking and I/O-result rules, and reading lines through a
// caller-held buffer. The unit's other roles have headers of their own,
// included at the end: system/FileMoveCopy.h (moving, copying, deleting,
// exclusive creation), system/FileFacts.h (file facts, DOS date and time),
// system/FileNames.h (names, paths and programs), system/FileObjects.h and
// system/DirectoryWalkers.h. System services (FileUnit).
//
// Names are byte strings holding UTF-8; the UTF8 flags change nothing on this
// platform. Paths are never cut: one the kernel cannot take fails.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "system/FileLayer.h"

namespace sys {

// ---------------------------------------------------------------------------
// Opening and reading files

// Binds FileName to F (see AssignFile: an unusable name leaves F unbound, and
// the open that follows gives I/O result 102).
void AssignFileEx(TUntypedFile& F, const std::string& FileName, bool UTF8 = false);
void AssignTextFile(TTextFile& T, const std::string& FileName, bool UTF8 = false);
// Opens the existing bound file with access Mode (0 read, 1 write, 2 both)
// and records of RecSize bytes. Every mode but 0 also takes a non-blocking
// exclusive flock, held until the file is closed: a lock another holder has
// (in any process, or another open of this one) leaves I/O result 107 and F
// closed. The outcome is the pending I/O result.
void ResetFile(TUntypedFile& F, uint8_t Mode, uint32_t RecSize, bool UTF8 = false);
// Creates or truncates the bound file for writing; no lock. The outcome is
// the pending I/O result.
void RewriteFile(TUntypedFile& F, uint32_t RecSize);
// Open a bound text file for reading, appending, or anew for writing; each
// does nothing while an I/O result is pending.
void ResetTextFile(TTextFile& T);
void AppendTextFile(TTextFile& T);
void RewriteTextFile(TTextFile& T);
// Size, position and seek in records; an I/O error raises core::EInOutError.
int64_t FileSizeOf(TUntypedFile& F);
int64_t FilePosOf(TUntypedFile& F);
void SeekFile(TUntypedFile& F, int64_t Position);
// False while BufLen > 0, else the end-of-file state of F.
bool EofEx(TUntypedFile& F, int64_t BufLen);
// Text output and input; any I/O error raises core::EInOutError. ReadText
// reads the rest of the line without its end, ReadTextLine also consumes the
// end; the Short forms deliver at most 255 bytes (ReadTextLineShort skips the
// rest of the line).
void WriteText(TTextFile& T, std::string_view S);
void WriteTextLine(TTextFile& T, std::string_view S);
void ReadText(TTextFile& T, std::string& S);
void ReadTextLine(TTextFile& T, std::string& S);
void ReadTextShort(TTextFile& T, std::string& S);
void ReadTextLineShort(TTextFile& T, std::string& S);
// One line from F through the caller's Buffer (its length is the capacity,
// BufLen the count of valid bytes at its front, 0 at the start). Line gets the
// bytes before the next LF, without the LF and the CRs right before it unless
// KeepLineEnd; a line longer than the buffer arrives in pieces with NoLineEnd
// set, as does a last line without LF. False at the end of the data. I/O
// errors of the read stay pending in the I/O result.
bool ReadLineFromFile(TUntypedFile& F, std::string& Line, std::string& Buffer, int64_t& BufLen,
                      bool KeepLineEnd, bool* NoLineEnd);

}  // namespace sys

// The other roles of the unit.
#include "system/DirectoryWalkers.h"
#include "system/FileFacts.h"
#include "system/FileMoveCopy.h"
#include "system/FileNames.h"
#include "system/FileObjects.h"
