// The internal packer's writing side and its queries: adding one file to a
// ZIP or own-format archive, the ZIP local headers and end records, packing
// a file or a folder tree into a new or existing archive, copying a ZIP
// archive without some entries, and listing, counting and comment queries.
// Streams (unit DataUnit).
//
// Failures are written to the error log with texts that begin "Internal
// packer: ". An archive that is being written is complete only after its
// central directory (ZIP) or its last entry (own format); a failed append
// puts the old directory back, so the archive stays as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/AnsiStringList.h"
#include "core/Streams.h"
#include "streams/ZipArchive.h"

namespace streams {

// ZIP entries above this size are streamed rather than held in memory.
constexpr int64_t kZipInMemoryLimit = 50000000;

// Adds the file FileName to the open archive F as StoredName: own format
// (name, info record, StoredLength, data) or ZIP (local header, raw deflate,
// its directory record appended to CentralDir). Files of 2 GiB or more, and
// own-format names longer than 255 bytes, are not added (the callback hears
// of them). A failure while writing takes back what this entry wrote. On
// success DeleteAfter deletes the file and Counter grows by 1. Never raises.
bool AddFileToArchive(const TDataRecord& Header, sys::TUntypedFile& F, const std::string& FileName,
                      const std::string& StoredName, std::unique_ptr<crypto::TCipher>& Cipher,
                      bool DeleteAfter, const std::string& Password,
                      core::TMemoryStream* CentralDir, int32_t* Counter, TZCompressionLevel Level,
                      TDataCallbackProc Callback, void* Custom);
// Writes the own format's signature record ("VQRA", 9) and Header's 9 bytes;
// true. Raises the file layer's I/O errors.
bool WriteArchiveHeader(const TDataRecord& Header, sys::TUntypedFile& F);
// Writes a local header for Name at F's position (method 8, flags 0x0800 and
// bit 0 when encrypted, no extra field) and appends the entry's
// central-directory record to CentralDir when given. Raises I/O errors.
void WriteZipLocalHeader(sys::TUntypedFile& F, const std::string& Name, uint32_t CompressedSize,
                         core::TMemoryStream* CentralDir, const TDataFileInfoRecord& Info);
// Writes CentralDir at F's position, the ZIP64 end record and locator when
// the counts, size or offset need them, the end record and Comment.
// Zip64Record holds the counts before (with Append) and after. Raises I/O
// errors.
void WriteZipCentralDirectory(sys::TUntypedFile& F, const std::string& Comment,
                              TZip64EndRecord& Zip64Record, bool Append, int32_t NewEntries,
                              core::TMemoryStream* CentralDir);
// Compresses the rest of Source into Dest as raw deflate (encrypted when
// Password is not empty, the CRC-32 then taken first); fills Info's CRC and
// CompressedSize. Raises I/O errors and EArchiveError when Source does not
// hold Info.Size bytes.
bool StreamZipEntryData(sys::TUntypedFile& Source, sys::TUntypedFile& Dest,
                        const std::string& Password, TDataFileInfoRecord& Info,
                        uint32_t& CompressedSize, TZCompressionLevel Level);
// The CRC-32 of the whole of F; its position is restored.
uint32_t FileCRC32(sys::TUntypedFile& F);

// Packs the file or files (Source: a folder, or a folder part and a name
// mask) into ArchiveName, new or (Append) existing. Folders are walked
// recursively when asked, without following links to folders; the archive
// itself (by device and inode) is never packed. True when the walk ran
// through (files that could not be added show through the callback).
bool PackFolder(const std::string& ArchiveName, const std::string& Source, bool Append,
                const std::string& ArchivePrefix, const std::string& ExcludeMasks, bool Recursive,
                int32_t MaxSize, int32_t AgeDays, bool DeleteAfter, const std::string& Password,
                bool NewOwnFormat, TZCompressionLevel Level, bool IncludeHidden,
                TDataCallbackProc Callback, void* Custom, bool UTF8, std::string Comment = "",
                const std::string& NameOverride = "");

// Copies the ZIP archive SourceArchive to DestArchive without the entries
// that match Masks: every kept entry's bytes verbatim, a new directory of
// their records. DestArchive is replaced only at the end (Source = Dest
// works). ErrorCode 3 and false on any failure (an own-format source, an
// empty name included). Never raises.
bool RemoveFromArchive(const std::string& SourceArchive, const std::string& DestArchive,
                       int32_t& ErrorCode, const std::string& Masks, bool UTF8);
// Adds one line per file entry: name;StoredLength;FileTime;Size;Flags;
// Encrypted. False when Lines is null or the archive cannot be opened.
bool ListArchive(const std::string& ArchiveName, core::TAnsiStrings* Lines, bool UTF8);
// The number of entries (0 when unreadable; those read before a failure).
int32_t CountArchiveEntries(const std::string& ArchiveName);
// Whether the first entry is encrypted; false on any failure.
bool IsArchiveEncrypted(const std::string& ArchiveName, bool UTF8);
// The ZIP archive comment; "" for other files.
std::string ReadArchiveComment(const std::string& ArchiveName);
// The value of Key (ASCII case ignored) in a comment of "name=value" items
// separated by ';'; "" when missing.
std::string GetArchiveCommentValue(const std::string& ArchiveName, const std::string& Key);
// Where the first ZIP entry lies, or -1 without an end record.
int64_t GetZipDataOffset(const std::string& ArchiveName, bool UTF8);

}  // namespace streams
