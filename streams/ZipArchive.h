// The internal packer's archive formats and their reading: the records of
// ZIP files and of the own "VQRA" format, the recognition of an archive, the
// entry reader (ZIP through its central directory), the coding of entry data
// and the extraction into a folder. Streams (unit DataUnit).
//
// Extraction meets outside data (packages pulled from devices): every entry
// is bounded by its declared size and by the bytes the archive really holds,
// entries whose data overlap are refused, and nothing is written outside the
// destination folder or through a symbolic link in place of an entry.
//
// VQRA encryption is obfuscation, not protection: the CAST-256 key is the
// SHA-1 of the password (no salt, no iteration count), every entry is coded
// from the same starting state, and the plain CRC-32 stands in the clear. It
// is kept as it is so that existing archives and readers stay compatible.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/AnsiStringList.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/TypesUnit.h"
#include "crypto/CipherFramework.h"
#include "streams/ZlibWrapper.h"
#include "system/FileLayer.h"
#include "system/FileObjects.h"

namespace streams {

using core::Exception;

// An archive that cannot be read as it claims (an implausible entry, data
// beyond the archive, overlapping entries, an unsupported size).
QUILL_EXCEPTION(EArchiveError, Exception);

// ---------------------------------------------------------------------------
// Records (little-endian, no padding; also the on-disk layouts)

#pragma pack(push, 1)
using TSign = char[4];

// The start of an own-format archive: "VQRA" and the length of the header.
struct TSignRecord {
  TSign Sign;
  uint32_t HeaderLength;
};

// The description of one entry as the own format stores it.
struct TDataFileInfoRecord {
  int32_t FileTime;   // last change, Unix seconds
  int32_t Size;       // uncompressed size
  uint32_t Flags;     // bit 0: stored without compression
  uint8_t Encrypted;  // the entry data is encrypted
  uint32_t CRC;       // CRC-32 of the uncompressed data
};

// The ZIP64 end of central directory record.
struct TZip64EndRecord {
  uint32_t Signature;
  uint64_t RecordSize;
  uint16_t VersionMadeBy;
  uint16_t VersionNeeded;
  uint32_t Disk;
  uint32_t CentralDirDisk;
  uint64_t EntriesOnDisk;
  uint64_t TotalEntries;
  uint64_t DirectorySize;
  uint64_t DirectoryOffset;
};
#pragma pack(pop)
static_assert(sizeof(TSignRecord) == 8 && sizeof(TDataFileInfoRecord) == 17);
static_assert(sizeof(TZip64EndRecord) == 56);

constexpr uint32_t kZipLocalSignature = 0x04034b50;
constexpr uint32_t kZipCentralSignature = 0x02014b50;
constexpr uint32_t kZipEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZipDescriptorSignature = 0x08074b50;
// Files of this size or more are never added, and entries of it never read.
constexpr int64_t kMaxEntrySize = 0x80000000LL;

// A ZIP central-directory file header: its fixed fields in the format's
// order, then name, extra field and comment.
struct TFileHeader {
  uint32_t Signature = kZipCentralSignature;
  uint16_t VersionMadeBy = 0;
  uint16_t VersionNeeded = 0;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint32_t DosTime = 0;  // time in the low word, date in the high word
  uint32_t CRC = 0;
  uint64_t CompressedSize = 0;    // widened by the ZIP64 field when present
  uint64_t UncompressedSize = 0;  // likewise
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint64_t LocalHeaderOffset = 0;  // likewise
  std::string FileName;
  std::string ExtraField;
  std::string FileComment;
  // Where the entry lies in this file (offsets corrected for a stub).
  int64_t LocalStart = 0;
  int64_t DataStart = 0;
};

// The ZIP archive's central directory, read once by ReadArchiveHeader; the
// entry reader walks it.
struct TZipDirectory {
  std::vector<TFileHeader> Entries;
  size_t Next = 0;
  int64_t DirectoryStart = 0;  // where the directory really begins
};

// The archive header: own format or ZIP, the version and the date (the
// record's 9 bytes), and for ZIP archives with an end record their
// directory.
struct TDataRecord {
  bool OwnFormat = false;
  uint32_t Version = 0;
  int32_t Date = 0;
  std::shared_ptr<TZipDirectory> Directory;
};

// One entry: its name ('/' separators), the bytes of its data in the archive
// and its description; for ZIP entries also the format's flags, method and
// DOS time.
struct TDataFileInfo {
  std::string FileName;
  int32_t StoredLength = 0;
  TDataFileInfoRecord Info{};
  uint16_t ZipFlags = 0;
  uint16_t ZipMethod = 0;
  uint32_t ZipDosTime = 0;
};

// Called once per file handled; Custom comes from the caller unchanged.
using TDataCallbackProc = void (*)(bool Error, const std::string& FName,
                                   const TDataFileInfoRecord& FInfo, int64_t Len, void* Custom);
// May change the destination of an entry before it is written.
using TOnFileName = std::function<void(const std::string& Directory, const TDataFileInfo& FileInfo,
                                       std::string& DestFileName)>;

// ---------------------------------------------------------------------------
// Reading

// Recognises the archive in the open F and leaves F at its first entry:
// "VQRA" (own format); a ZIP file with an end record (read through its
// central directory, which is checked: every entry's local header present,
// its data inside the part before the directory, no two entries' bytes
// overlapping); a ZIP file starting with a local header but without end
// record (read by scanning). Anything else: with ForReading an own-format
// archive of version 0, otherwise a ZIP to be appended behind the bytes.
// Comment, when given, gets the ZIP archive comment. False when the header
// cannot be read or the directory fails its checks. Raises nothing but the
// file layer's I/O errors.
bool ReadArchiveHeader(TDataRecord& Header, sys::TUntypedFile& F, const std::string& ArchiveName,
                       bool ForReading, std::string* Comment = nullptr);
// The next entry's description, F left at its data; false after the last.
// Raises EArchiveError for an implausible entry (an empty name or, in the
// own format, one with a byte below 32; data beyond the archive; a size of
// 2 GiB or more) and core::EInOutError for a short read.
bool ReadEntryHeader(const TDataRecord& Header, sys::TUntypedFile& F, TDataFileInfo& Info);
// The position of Signature at or before StartPos within the last 65557
// bytes of F (searched backward), or -1. Never raises.
int64_t FindSignatureBackward(sys::TUntypedFile& F, int64_t StartPos, uint32_t Signature);
// The position of the end record (the ZIP64 one when present) or -1.
// FirstEntryOffset: where the first entry of the directory lies (the file
// size for an empty archive); Zip64Record: the ZIP64 record, or one filled
// from the end record; CentralDir: a new memory stream of the directory;
// Comment: the archive comment. Offsets are corrected by the distance
// between where the directory lies and where the end record places it.
// F's position is restored. Never raises.
int64_t ReadZipEndRecord(sys::TUntypedFile& F, int64_t& FirstEntryOffset,
                         TZip64EndRecord* Zip64Record = nullptr,
                         std::unique_ptr<core::TMemoryStream>* CentralDir = nullptr,
                         std::string* Comment = nullptr);
// The entries of a central directory of Size bytes at Data; false for a
// record that runs past the end or lacks its signature.
bool ParseCentralDirectory(const char* Data, int64_t Size, std::vector<TFileHeader>& Entries);
// The bytes of Entry as a central-directory record.
std::string CentralDirectoryRecord(const TFileHeader& Entry);
// Info.FileName, ASCII letters lower-cased, matches one of Masks
// (case-sensitive wildcard match); false for no masks.
bool MatchesAnyMask(const TDataFileInfo& Info, const core::TAnsiStringArray& Masks);
// Masks of a ';'-separated text: ASCII lower case, trimmed, empty ones left
// out.
core::TAnsiStringArray SplitMasks(std::string_view Text);

// Encodes Data for an entry (CRC-32, zlib stream for the own format or raw
// deflate for ZIP, then encryption when Password is not empty), or decodes
// it (decryption, decompression bounded by Info.Size, the CRC-32 check). The
// CAST-256 object is made in Cipher on first need. Decoding answers false
// for data that does not decode completely or fails its CRC-32, for more
// output than the entry declares, and for a traditionally encrypted entry
// shorter than its 12-byte header. Raises the compressor's errors.
bool CodeEntryData(bool Encode, const std::string& Password, const TDataRecord& Header,
                   TDataFileInfo& Info, std::string& Data, std::unique_ptr<crypto::TCipher>& Cipher,
                   TZCompressionLevel Level = zcDefault);
// Inflates a deflated ZIP entry from F's position into Dest, reading at most
// 32 KiB at a time and writing each slice's output at once. False when the
// data fails (wrong password, corrupt, short), when the output passes the
// declared size or ends short of it, and when the CRC-32 differs. Never
// raises.
bool ExtractZipEntryData(sys::TUntypedFile& F, sys::TFileObj& Dest, const std::string& Password,
                         TDataFileInfo& Info);
// ExtractZipEntryData into a temporary beside DestFileName (whose folder must
// exist), renamed over it with the entry's time on success; the temporary is
// removed on failure, so an existing file stays as it was. 0 or 3; the
// callback hears of both.
int32_t ExtractZipEntryToFile(sys::TUntypedFile& F, const std::string& DestFileName,
                              const std::string& Password, TDataCallbackProc Callback, void* Custom,
                              TDataFileInfo& Info);

// Extracts the wanted entries of ArchiveName into DestDir. ErrorCode: 0 done;
// 1 an entry is encrypted and no password was given; 2 an own-format or
// stored entry failed its check; 3 the archive or an entry cannot be read
// (unsupported method, size or encryption, implausible or overlapping
// entries, an entry that cannot be written, a name with a NUL byte or a
// destination the kernel cannot take); 4 the archive cannot be opened; 5 an
// entry's destination lies outside DestDir (also through a symbolic link).
// True only with ErrorCode 0 after a complete run. Never raises.
bool ExtractFromArchive(const std::string& ArchiveName, const std::string& DestDir,
                        int32_t& ErrorCode, bool Overwrite, const std::string& KeepMasks,
                        const std::string& IncludeMasks, const std::string& Password, bool UTF8,
                        TDataCallbackProc Callback = nullptr, void* Custom = nullptr,
                        const TOnFileName& OnFileName = nullptr);

// The Unix seconds of a DOS date and time (local time); 0 when invalid.
int32_t DosTimeToUnix(uint32_t DosTime);
// The DOS date and time (local time) of Unix seconds; 0 outside 1980..2107.
uint32_t UnixToDosTime(int32_t UnixTime);

}  // namespace streams
