// Whole-file load and save (replacing, appending, deleting when empty, or
// safely through a temporary file and a rename), block file I/O in chunks of
// at most 128 KiB that counts or raises, and a short wait for exclusive access
// to a file. System services; nearly every part that keeps something in a
// file goes through it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "system/FileLayer.h"

namespace sys {

// ---------------------------------------------------------------------------
// Whole files

// Result := the whole content of FileName (read-only, no lock): one read of
// the known size, or 1024-byte chunks until the end for files that report
// size 0 (/proc). A missing, unreadable or shrinking file gives an empty or
// shorter result; *Incomplete (when given) tells whether less than the whole
// file came. StripBOM drops a leading UTF-8 byte-order mark. DeleteAfterLoad
// deletes the file, but only after a complete load, so a failed read never
// loses the data. Only a failing close raises (core::EInOutError).
void LoadFileToString(std::string& Result, const std::string& FileName, bool DeleteAfterLoad,
                      bool UTF8, bool StripBOM, bool* Incomplete);
// The same, returning the content.
std::string LoadFileToString(const std::string& FileName, bool DeleteAfterLoad = false,
                             bool UTF8 = false, bool StripBOM = false, bool* Incomplete = nullptr);

// Writes Data to FileName; false for an empty FileName or any failure.
// - DeleteIfEmpty with empty Data: deletes the file (false when there was
//   none).
// - Otherwise without Safe, or with Append: WriteStringToFile.
// - Safe without Append: Data goes to a new temporary file beside FileName
//   (FileName + Unix seconds + a random number + ".tmpmvx", created
//   exclusively), which gets the old file's permission bits (a new file gets
//   0666 minus the umask) and, where this process may, its owner and group,
//   is flushed to the disk (fsync) and then renamed over FileName (over the
//   file a symbolic link leads to, so the link stays). Readers see the old or
//   the new content, never a mix; on any failure the old file is untouched
//   and no temporary remains.
// A file that does not exist yet is created with CreateMode minus the umask
// (0600 for files that hold secrets); an existing file keeps its mode.
// A failing close raises core::EInOutError.
bool SaveStringToFile(std::string_view Data, const std::string& FileName, bool DeleteIfEmpty,
                      bool Append, bool UTF8, bool Safe, mode_t CreateMode = 0666);
// SaveStringToFile(Data, FileName, false, false, true, false).
bool SaveStringToFileUTF8(std::string_view Data, const std::string& FileName);
// The plain writer: OpenFileForWrite, then all of Data. True when every byte
// was written. A missing file is created with CreateMode minus the umask. A
// failing close raises core::EInOutError.
bool WriteStringToFile(std::string_view Data, const std::string& FileName, bool Append, bool UTF8,
                       mode_t CreateMode = 0666);
// Opens FileName for writing into F (record size 1). Append: the existing file
// is opened with an exclusive non-blocking lock (held until F is closed) and
// positioned at its end; when it exists but cannot be had (another holder's
// lock, no access) the result is false and the file is not touched; only a
// missing file is created (exclusively, and then locked the same way). Not
// Append: the file is created or truncated. A missing directory is created
// (ForceDirectories) and the open tried once more. True when F is open.
bool OpenFileForWrite(TUntypedFile& F, const std::string& FileName, bool Append, bool UTF8);

// ---------------------------------------------------------------------------
// Block file I/O (files opened with record size 1). Chunks of at most 131072
// bytes; an I/O error of a chunk raises core::EInOutError with its code;
// the loop ends when all is done or a chunk moved nothing. Counts of 0 or
// less do nothing.

void BlockReadChunked(TUntypedFile& F, void* Buffer, int32_t Count, uint32_t& Done);
void BlockReadChunked64(TUntypedFile& F, void* Buffer, int64_t Count, int64_t& Done);
void BlockReadEx(TUntypedFile& F, void* Buffer, int32_t Count, int32_t& Done);
void BlockReadEx64(TUntypedFile& F, void* Buffer, int64_t Count, int64_t& Done);
// Fewer than Count bytes raise core::EInOutError 100 "Read past end of file"
// (after the bytes there were have been read).
void BlockReadStrict(TUntypedFile& F, void* Buffer, int32_t Count);
void BlockReadStrict64(TUntypedFile& F, void* Buffer, int64_t Count);
void BlockReadExact(TUntypedFile& F, void* Buffer, int32_t Count);
void BlockReadExact64(TUntypedFile& F, void* Buffer, int64_t Count);

void BlockWriteChunked(TUntypedFile& F, const void* Buffer, int32_t Count, uint32_t& Done);
void BlockWriteChunked64(TUntypedFile& F, const void* Buffer, int64_t Count, int64_t& Done);
// Also returns Done.
int32_t BlockWriteEx(TUntypedFile& F, const void* Buffer, int32_t Count, int32_t& Done);
void BlockWriteEx64(TUntypedFile& F, const void* Buffer, int64_t Count, int64_t& Done);
// Fewer than Count bytes raise core::EInOutError 101 "Disk Full".
void BlockWriteStrict(TUntypedFile& F, const void* Buffer, int32_t Count);
void BlockWriteStrict64(TUntypedFile& F, const void* Buffer, int64_t Count);
void BlockWriteExact(TUntypedFile& F, const void* Buffer, int32_t Count);
void BlockWriteExact64(TUntypedFile& F, const void* Buffer, int64_t Count);

// ---------------------------------------------------------------------------
// Exclusive access

// True when FileName can be opened for reading and writing and its exclusive
// advisory lock (flock) taken without waiting; the file is closed again.
bool CanOpenExclusive(const std::string& FileName);
// Tries CanOpenExclusive every 16 ms until it succeeds (true) or TimeoutMs
// (0 or less: 20000) passed (false). False at once for an empty name or a
// missing file.
bool WaitForFileAccess(const std::string& FileName, int32_t TimeoutMs);

}  // namespace sys
