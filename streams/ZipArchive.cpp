// The internal packer's reading side: archive recognition, the ZIP end
// records and central directory, the entry reader, entry coding and
// extraction.
#include "streams/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/StringTokens.h"
#include "crypto/CipherClasses.h"
#include "streams/ZipEncryption.h"
#include "streams/ZlibStreams.h"
#include "system/DateUtils.h"
#include "system/FileFacts.h"
#include "system/FileMoveCopy.h"
#include "system/FileNames.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "system/WholeFile.h"

namespace streams {

// Reads ZIP archives and the library's own archive format and writes their entries to disk.
// ReadArchiveHeader recognises the format and, for a ZIP file with an end record, loads and checks
// the central directory; ReadEntryHeader then fills one TDataFileInfo per call and leaves the file
// position at that entry's data. ExtractFromArchive drives this loop, decides which entries are
// wanted and sends each through CodeEntryData (whole entry in memory) or ExtractZipEntryData
// (slice by slice). The file position is shared state, so a header must be read before its data.
// Extracted content goes to a temporary file first and is renamed into place once it is complete.
static_assert(std::endian::native == std::endian::little, "the records are little-endian");

namespace {

// 22 bytes of end record plus a comment of up to 65535 bytes, the largest value of its 16-bit
// length field, give 65557.
constexpr int64_t kEndSearchSpan = 65557;  // end record and the longest comment
constexpr int64_t kInflateSlice = 32768;
constexpr int32_t kLocalHeaderSize = 30;
constexpr int32_t kCentralHeaderSize = 46;

// The fields lie at odd offsets within a record, so they are copied out instead of being read
// through a cast pointer. There is no bounds check here: the caller makes sure that the bytes
// exist.
uint16_t Get16(const char* P) {
  uint16_t v;
  std::memcpy(&v, P, 2);
  return v;
}
uint32_t Get32(const char* P) {
  uint32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
uint64_t Get64(const char* P) {
  uint64_t v;
  std::memcpy(&v, P, 8);
  return v;
}
// The fields a local header and a central-directory record share, in the
// same order from the general-purpose flags on (offset 6 of a local header,
// 8 of a central record).
void GetSharedFields(const char* Flags, TFileHeader& H) {
  // The offsets count from the flags. With a local header's flags at 6, the method is at 8, the
  // time at 10, the CRC at 14 and the two sizes at 18 and 22. The 32-bit sizes land in 64-bit
  // fields, which ApplyZip64Extra can later overwrite.
  H.Flags = Get16(Flags);
  H.Method = Get16(Flags + 2);
  H.DosTime = Get32(Flags + 4);
  H.CRC = Get32(Flags + 8);
  H.CompressedSize = Get32(Flags + 12);
  H.UncompressedSize = Get32(Flags + 16);
}
void Put16(std::string& S, uint16_t V) {
  S.append(reinterpret_cast<const char*>(&V), 2);
}
void Put32(std::string& S, uint32_t V) {
  S.append(reinterpret_cast<const char*>(&V), 4);
}
void Put64(std::string& S, uint64_t V) {
  S.append(reinterpret_cast<const char*>(&V), 8);
}

// Count bytes at Pos into Buffer; false when fewer are there.
bool ReadAt(sys::TUntypedFile& F, int64_t Pos, void* Buffer, int64_t Count) {
  // The position stays behind the bytes read. ReadZipEntryByScan relies on this to read the name
  // directly after the fixed header.
  sys::SeekFile(F, Pos);
  int64_t done = 0;
  sys::BlockReadEx64(F, Buffer, Count, done);
  return done == Count;
}

std::string ReadString(sys::TUntypedFile& F, int64_t Count) {
  // Count must not be negative, since the cast would turn it into a huge length. The callers pass
  // 8-bit or 16-bit lengths or a StoredLength checked before.
  std::string s(size_t(Count), '\0');
  if (Count > 0) sys::BlockReadExact64(F, s.data(), Count);
  return s;
}

// What the end records say, with the directory's true place.
struct TEndInfo {
  int64_t RecordPos = -1;  // the ZIP64 record when there is one, else the end record
  int64_t DirStart = 0;    // where the directory lies in this file
  int64_t Delta = 0;       // DirStart minus the offset the record gives
  TZip64EndRecord Zip64{};
  std::string Comment;
};

// Searches the file's tail backwards for an end record whose numbers fit the file, so the last
// plausible one wins. A signature that merely occurs inside a comment or in data fails the checks
// below, and the search goes on towards the start.
bool ReadEndInfo(sys::TUntypedFile& F, TEndInfo& E) {
  const int64_t size = sys::FileSizeOf(F);
  // An end record without a comment already takes 22 bytes.
  if (size <= 21) return false;
  const int64_t span = std::min(size, kEndSearchSpan);
  const int64_t tail_start = size - span;
  std::string tail(size_t(span), '\0');
  if (!ReadAt(F, tail_start, tail.data(), span)) return false;
  for (int64_t i = span - 22; i >= 0; --i) {
    const char* r = tail.data() + i;
    if (Get32(r) != kZipEndSignature) continue;
    const int64_t end_pos = tail_start + i;
    // The plain end record is widened into the ZIP64 form, so that the checks below and the
    // callers handle one form. A real ZIP64 record replaces it if one is found.
    TZip64EndRecord z{kZip64EndSignature,
                      0,
                      0,
                      20,
                      Get16(r + 4),
                      Get16(r + 6),
                      Get16(r + 8),
                      Get16(r + 10),
                      Get32(r + 12),
                      Get32(r + 16)};
    const uint16_t comment_len = Get16(r + 20);
    int64_t record_pos = end_pos;
    // A ZIP64 record may stand before the end record even when nothing
    // needs it (zip writes one for input of unknown size). It normally lies
    // right before its locator; the locator's offset is tried too (it is off
    // by a stub's length).
    if (end_pos >= 20 + 56) {
      char locator[20];
      int64_t candidates[2] = {-1, -1};
      if (ReadAt(F, end_pos - 20, locator, 20) && Get32(locator) == kZip64LocatorSignature) {
        // The locator takes the 20 bytes before the end record and the ZIP64 record the 56 bytes
        // before that. With the end record at 1000 the first candidate is 924.
        candidates[0] = end_pos - 20 - 56;
        candidates[1] = int64_t(Get64(locator + 8));
      }
      for (const int64_t c : candidates) {
        TZip64EndRecord z64;
        // 76 is 56 plus 20: the record must end at or before the start of the locator. A locator
        // offset too large for int64_t has become negative and is dropped here as well.
        if (c < 0 || c > end_pos - 76 || !ReadAt(F, c, &z64, 56)) continue;
        if (z64.Signature != kZip64EndSignature) continue;
        z = z64;
        record_pos = c;
        break;
      }
    }
    // The saturated offset says that the true one is in a ZIP64 record, and none was found, so
    // this candidate cannot be used.
    if (record_pos == end_pos && z.DirectoryOffset == 0xFFFFFFFFu) continue;
    // The directory is taken to end exactly where the record begins. With the record at 1000, a
    // size of 200 and a stated offset of 700, DirStart is 800 and Delta 100: 100 bytes stand in
    // front of the archive. Both comparisons come before their subtraction, so neither result can
    // be negative.
    if (z.DirectorySize > uint64_t(record_pos)) continue;
    const int64_t dir_start = record_pos - int64_t(z.DirectorySize);
    if (z.DirectoryOffset > uint64_t(dir_start)) continue;
    E.RecordPos = record_pos;
    E.DirStart = dir_start;
    E.Delta = dir_start - int64_t(z.DirectoryOffset);
    E.Zip64 = z;
    // The stated comment length may reach past the end of the file; the comment is cut to the
    // bytes that are there.
    E.Comment = tail.substr(size_t(i + 22), std::min<size_t>(comment_len, size_t(span - i - 22)));
    return true;
  }
  return false;
}

// The 64-bit values of the ZIP64 extra field for the fields that hold
// 0xFFFFFFFF, in the format's order.
void ApplyZip64Extra(TFileHeader& H, bool SizesSaturated[3]) {
  // SizesSaturated is in the order uncompressed size, compressed size, local header offset. The
  // extra field is a chain of blocks, each with a 2-byte id, a 2-byte length and its data.
  const std::string& x = H.ExtraField;
  size_t p = 0;
  while (p + 4 <= x.size()) {
    const uint16_t id = Get16(x.data() + p);
    const uint16_t len = Get16(x.data() + p + 2);
    // A block longer than the rest ends the walk, and the saturated values stay as they are.
    if (p + 4 + len > x.size()) break;
    if (id == 0x0001) {
      const char* d = x.data() + p + 4;
      size_t q = 0;
      uint64_t* fields[3] = {&H.UncompressedSize, &H.CompressedSize, &H.LocalHeaderOffset};
      for (int k = 0; k < 3; ++k) {
        // A value is present only for a saturated field, so q moves on only for those. If just the
        // offset is saturated, its value is the first 8 bytes of the block, not the third group of
        // 8.
        if (!SizesSaturated[k]) continue;
        if (q + 8 > len) break;
        *fields[k] = Get64(d + q);
        q += 8;
      }
      return;
    }
    p += 4 + len;
  }
}

// The extra field without its ZIP64 field.
std::string WithoutZip64(const std::string& X) {
  std::string out;
  size_t p = 0;
  while (p + 4 <= X.size()) {
    const uint16_t len = Get16(X.data() + p + 2);
    // A block that claims more than is left is clipped to the end, so its bytes are kept and the
    // loop still finishes.
    const size_t next = std::min(X.size(), p + 4 + len);
    if (Get16(X.data() + p) != 0x0001) out.append(X, p, next - p);
    p = next;
  }
  // Up to 3 bytes too short to form a block header are carried over unchanged.
  if (p < X.size()) out.append(X, p, std::string::npos);
  return out;
}

// ExtractFromArchive recognises folder entries by a final slash, so the names of both formats pass
// through here first.
std::string WithBackslashesAsSlashes(std::string Name) {
  std::replace(Name.begin(), Name.end(), '\\', '/');
  return Name;
}

// Shared by the directory reader and the scan. It raises EArchiveError for an entry that
// TDataFileInfo cannot hold.
void FillFromDirectory(const TFileHeader& H, TDataFileInfo& Info) {
  if (H.FileName.empty()) throw EArchiveError("entry without a name");
  // Must come before the casts below: the lengths are int32_t, and a larger value would turn
  // negative or lose its upper bits.
  if (H.CompressedSize >= uint64_t(kMaxEntrySize) || H.UncompressedSize >= uint64_t(kMaxEntrySize))
    throw EArchiveError("entry of 2 GiB or more: " + H.FileName);
  Info.FileName = WithBackslashesAsSlashes(H.FileName);
  Info.StoredLength = int32_t(H.CompressedSize);
  Info.Info.FileTime = DosTimeToUnix(H.DosTime);
  Info.Info.Size = int32_t(H.UncompressedSize);
  // Bit 0 marks content that is stored uncompressed, ZIP method 0. CodeEntryData and
  // ExtractFromArchive test this bit and not the method.
  Info.Info.Flags = H.Method == 0 ? 1 : 0;
  Info.Info.Encrypted = H.Flags & 1;
  Info.Info.CRC = H.CRC;
  Info.ZipFlags = H.Flags;
  Info.ZipMethod = H.Method;
  Info.ZipDosTime = H.DosTime;
}

// The next local or central signature at or after Pos, or -1; read in
// blocks.
int64_t ScanForward(sys::TUntypedFile& F, int64_t Pos) {
  const int64_t size = sys::FileSizeOf(F);
  // The 3 extra bytes let neighbouring blocks overlap, so a signature that crosses a block border
  // is still seen whole.
  std::string block(65536 + 3, '\0');
  while (Pos + 4 <= size) {
    const int64_t count = std::min<int64_t>(int64_t(block.size()), size - Pos);
    if (!ReadAt(F, Pos, block.data(), count)) return -1;
    for (int64_t i = 0; i + 4 <= count; ++i) {
      const uint32_t v = Get32(block.data() + i);
      if (v == kZipLocalSignature || v == kZipCentralSignature) return Pos + i;
    }
    // A full block of 65539 bytes advances by 65536. In the last block Pos ends at size - 3, which
    // stops the loop.
    Pos += count - 3;
  }
  return -1;
}

// Reads an entry of a ZIP file without a usable end record from its local header alone. On success
// the position is at the data; when no further local header follows, it goes back to where it was
// and the result is false.
bool ReadZipEntryByScan(sys::TUntypedFile& F, TDataFileInfo& Info) {
  const int64_t start = sys::FilePosOf(F);
  const int64_t found = ScanForward(F, start);
  char h[kLocalHeaderSize];
  // A central signature found first means that the entries are over and the directory has begun,
  // so it counts as the end too.
  if (found < 0 || !ReadAt(F, found, h, kLocalHeaderSize) || Get32(h) != kZipLocalSignature) {
    sys::SeekFile(F, start);
    return false;
  }
  TFileHeader d;
  GetSharedFields(h + 6, d);
  d.FileName = ReadString(F, Get16(h + 26));
  const uint16_t extra_len = Get16(h + 28);
  // With flag bit 3 the sizes follow the data instead of standing in the local header, so there is
  // no length by which to find the end of this entry.
  if (d.Flags & 8)
    throw EArchiveError("entry with a data descriptor in an archive without a central directory");
  // The extra field is skipped unread. For a header at 100, a name of 8 bytes and 20 extra bytes,
  // the data starts at 158.
  const int64_t data = found + kLocalHeaderSize + d.FileName.size() + extra_len;
  FillFromDirectory(d, Info);
  if (data + Info.StoredLength > sys::FileSizeOf(F))
    throw EArchiveError("entry data beyond the end of the archive: " + d.FileName);
  sys::SeekFile(F, data);
  return true;
}

bool PlausibleOldName(const std::string& Name) {
  if (Name.empty()) return false;
  return std::none_of(Name.begin(), Name.end(), [](char c) { return uint8_t(c) < 32; });
}

// Reads name, info record (from version 3 on), stored length and leaves the position at the data.
// False means a regular end of the archive; a damaged entry raises EArchiveError.
bool ReadOwnEntry(const TDataRecord& Header, sys::TUntypedFile& F, TDataFileInfo& Info) {
  const int64_t size = sys::FileSizeOf(F);
  const int64_t pos = sys::FilePosOf(F);
  if (pos >= size) return false;
  // From version 2 on the name is a length byte and that many characters. Before that it is a
  // fixed field of 256 bytes whose first byte is the length, so at most 255 characters follow and
  // the buffer is never exceeded.
  if (Header.Version >= 2) {
    uint8_t len = 0;
    sys::BlockReadExact(F, &len, 1);
    Info.FileName = ReadString(F, len);
  } else {
    char name[256];
    sys::BlockReadExact(F, name, 256);
    Info.FileName.assign(name + 1, uint8_t(name[0]));
  }
  // Versions up to 2 carry no info record, so the name is checked more strictly there: a control
  // character suggests that the bytes are no entry at all.
  if (Header.Version <= 2 ? !PlausibleOldName(Info.FileName) : Info.FileName.empty())
    throw EArchiveError("implausible entry name");
  if (Header.Version >= 3) sys::BlockReadExact(F, &Info.Info, sizeof Info.Info);
  sys::BlockReadExact(F, &Info.StoredLength, 4);
  // The stored length is compared with what remains after the position, so no sum can overflow.
  if (Info.StoredLength < 0 || Info.StoredLength > size - sys::FilePosOf(F))
    throw EArchiveError("entry data beyond the end of the archive: " + Info.FileName);
  Info.FileName = WithBackslashesAsSlashes(Info.FileName);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Times and masks

int32_t DosTimeToUnix(uint32_t DosTime) {
  const core::TDateTime dt = sys::DosDateTimeToDateTime(DosTime);
  // A zero date stands for no usable time and stays 0.
  if (dt == 0) return 0;
  // The Unix time is unsigned up to here; values past INT32_MAX are held at that limit instead of
  // becoming negative.
  return int32_t(std::min<uint32_t>(sys::DateTimeToUnixSafe(false, dt), INT32_MAX));
}

uint32_t UnixToDosTime(int32_t UnixTime) {
  return sys::DateTimeToDosDateTime(sys::FileDateToDateTimeSafe(UnixTime));
}

core::TAnsiStringArray SplitMasks(std::string_view Text) {
  core::TAnsiStringArray masks;
  // Only ASCII letters are lowered, so the bytes of multi-byte UTF-8 characters stay intact.
  // MatchesAnyMask lowers the names in the same way, and the two must stay alike for masks to
  // match without regard to case.
  std::string lower(Text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  core::SplitToArray(lower, ';', masks, true);
  return masks;
}

bool MatchesAnyMask(const TDataFileInfo& Info, const core::TAnsiStringArray& Masks) {
  std::string name = Info.FileName;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  // An empty list matches nothing. ExtractFromArchive therefore tests for empty lists itself,
  // where no masks means no restriction.
  return std::any_of(Masks.begin(), Masks.end(),
                     [&](const std::string& m) { return core::MatchesMask(name, m, true); });
}

// ---------------------------------------------------------------------------
// End records and the central directory

int64_t FindSignatureBackward(sys::TUntypedFile& F, int64_t StartPos, uint32_t Signature) {
  try {
    const int64_t size = sys::FileSizeOf(F);
    const int64_t from = std::max<int64_t>(0, size - kEndSearchSpan);
    // StartPos must leave room for the 4 bytes of a signature and lie within the last 65557 bytes
    // of the file; otherwise the answer is -1 without a search.
    if (StartPos < from || StartPos + 4 > size) return -1;
    // The window reaches from the start of that span to 4 bytes past StartPos, so StartPos itself
    // is the first position tried.
    std::string window(size_t(StartPos + 4 - from), '\0');
    if (!ReadAt(F, from, window.data(), int64_t(window.size()))) return -1;
    for (int64_t i = StartPos - from; i >= 0; --i)
      if (Get32(window.data() + i) == Signature) return from + i;
  } catch (...) {
    // Unreadable: not found.
  }
  return -1;
}

// Appends one TFileHeader per record and requires the records to fill Size exactly. After false,
// Entries still holds the records read before the bad one.
bool ParseCentralDirectory(const char* Data, int64_t Size, std::vector<TFileHeader>& Entries) {
  int64_t p = 0;
  while (p < Size) {
    if (Size - p < kCentralHeaderSize) return false;
    const char* r = Data + p;
    if (Get32(r) != kZipCentralSignature) return false;
    TFileHeader h;
    h.VersionMadeBy = Get16(r + 4);
    h.VersionNeeded = Get16(r + 6);
    GetSharedFields(r + 8, h);
    const uint16_t n = Get16(r + 28), m = Get16(r + 30), k = Get16(r + 32);
    h.DiskNumberStart = Get16(r + 34);
    h.InternalAttributes = Get16(r + 36);
    h.ExternalAttributes = Get32(r + 38);
    h.LocalHeaderOffset = Get32(r + 42);
    // The fixed part is known to be present; this second check covers name, extra field and
    // comment before they are copied.
    if (Size - p < kCentralHeaderSize + n + m + k) return false;
    h.FileName.assign(r + 46, n);
    h.ExtraField.assign(r + 46 + n, m);
    h.FileComment.assign(r + 46 + n + m, k);
    // The flags are in the order that ApplyZip64Extra expects, which is not the order of the
    // fields in the record.
    bool saturated[3] = {h.UncompressedSize == 0xFFFFFFFFu, h.CompressedSize == 0xFFFFFFFFu,
                         h.LocalHeaderOffset == 0xFFFFFFFFu};
    if (saturated[0] || saturated[1] || saturated[2]) ApplyZip64Extra(h, saturated);
    Entries.push_back(std::move(h));
    p += kCentralHeaderSize + n + m + k;
  }
  return true;
}

// The counterpart of ParseCentralDirectory: builds one record and moves values that do not fit 32
// bits into a ZIP64 block.
std::string CentralDirectoryRecord(const TFileHeader& Entry) {
  // 0xFFFFFFFF itself counts as too big, because a reader takes that value as the sign to look in
  // the ZIP64 block.
  const bool big[3] = {Entry.UncompressedSize >= 0xFFFFFFFFu, Entry.CompressedSize >= 0xFFFFFFFFu,
                       Entry.LocalHeaderOffset >= 0xFFFFFFFFu};
  // An old ZIP64 block is removed first, otherwise the record could carry two with different
  // values.
  std::string extra = WithoutZip64(Entry.ExtraField);
  std::string z64;
  const uint64_t values[3] = {Entry.UncompressedSize, Entry.CompressedSize,
                              Entry.LocalHeaderOffset};
  // Only the big values are written, in the same order in which ApplyZip64Extra reads them. If
  // just the offset is big, the block is 4 bytes of header and 8 of value, 12 in all.
  for (int k = 0; k < 3; ++k)
    if (big[k]) Put64(z64, values[k]);
  if (!z64.empty()) {
    std::string field;
    Put16(field, 0x0001);
    Put16(field, uint16_t(z64.size()));
    extra = field + z64 + extra;
  }
  std::string r;
  r.reserve(kCentralHeaderSize + Entry.FileName.size() + extra.size());
  Put32(r, kZipCentralSignature);
  Put16(r, Entry.VersionMadeBy);
  // ZIP64 fields need a reader of version 4.5, so the required version is raised to at least 45
  // and never lowered.
  Put16(r, z64.empty() ? Entry.VersionNeeded : std::max<uint16_t>(Entry.VersionNeeded, 45));
  Put16(r, Entry.Flags);
  Put16(r, Entry.Method);
  Put32(r, Entry.DosTime);
  Put32(r, Entry.CRC);
  Put32(r, big[1] ? 0xFFFFFFFFu : uint32_t(Entry.CompressedSize));
  Put32(r, big[0] ? 0xFFFFFFFFu : uint32_t(Entry.UncompressedSize));
  Put16(r, uint16_t(Entry.FileName.size()));
  Put16(r, uint16_t(extra.size()));
  Put16(r, uint16_t(Entry.FileComment.size()));
  Put16(r, Entry.DiskNumberStart);
  Put16(r, Entry.InternalAttributes);
  Put32(r, Entry.ExternalAttributes);
  Put32(r, big[2] ? 0xFFFFFFFFu : uint32_t(Entry.LocalHeaderOffset));
  r += Entry.FileName;
  r += extra;
  r += Entry.FileComment;
  return r;
}

// Returns the position of the end record (of the ZIP64 one if present) or -1, and fills only the
// outputs that are asked for. The file position is put back, so a caller can use this in the
// middle of other work.
int64_t ReadZipEndRecord(sys::TUntypedFile& F, int64_t& FirstEntryOffset,
                         TZip64EndRecord* Zip64Record,
                         std::unique_ptr<core::TMemoryStream>* CentralDir, std::string* Comment) {
  int64_t saved = -1;
  FirstEntryOffset = 0;
  try {
    saved = sys::FilePosOf(F);
    TEndInfo e;
    if (!ReadEndInfo(F, e)) {
      sys::SeekFile(F, saved);
      return -1;
    }
    const std::string dir = [&] {
      std::string d(size_t(e.Zip64.DirectorySize), '\0');
      // A failed read leaves the string empty, which the size test below rejects when entries are
      // expected.
      if (!ReadAt(F, e.DirStart, d.data(), int64_t(d.size()))) d.clear();
      return d;
    }();
    std::vector<TFileHeader> entries;
    if (e.Zip64.TotalEntries == 0) {
      // An archive without entries has no first entry; the file size is given instead.
      FirstEntryOffset = sys::FileSizeOf(F);
    } else {
      if (dir.size() < 4 || Get32(dir.data()) != kZipCentralSignature ||
          !ParseCentralDirectory(dir.data(), int64_t(dir.size()), entries) || entries.empty()) {
        sys::SeekFile(F, saved);
        return -1;
      }
      // This is the first entry in directory order, which need not be the one that lies first in
      // the file.
      FirstEntryOffset = int64_t(entries[0].LocalHeaderOffset) + e.Delta;
    }
    if (Zip64Record != nullptr) {
      *Zip64Record = e.Zip64;
      // The caller gets the directory's place in this file, not the offset written in the record,
      // which is too small by Delta.
      Zip64Record->DirectoryOffset = uint64_t(e.DirStart);
    }
    if (CentralDir != nullptr) {
      *CentralDir = std::make_unique<core::TMemoryStream>();
      // Offsets that are already right allow the directory to be handed out byte for byte.
      if (e.Delta == 0) {
        (*CentralDir)->WriteString(dir);
      } else {
        // A stub was put in front without correcting the offsets: the
        // directory is handed out with offsets into this file.
        for (TFileHeader& h : entries) {
          h.LocalHeaderOffset += uint64_t(e.Delta);
          (*CentralDir)->WriteString(CentralDirectoryRecord(h));
        }
      }
    }
    if (Comment != nullptr) *Comment = e.Comment;
    sys::SeekFile(F, saved);
    return e.RecordPos;
  } catch (...) {
    // Seeking may raise again on a file that has already failed; the inner block keeps that from
    // leaving the function.
    try {
      if (saved >= 0) sys::SeekFile(F, saved);
    } catch (...) {
    }
    if (CentralDir != nullptr) CentralDir->reset();
    if (Comment != nullptr) Comment->clear();
    return -1;
  }
}

namespace {

// The directory of a ZIP file whose end record was found, checked: every
// entry's local header, its data before the directory, no overlaps.
std::shared_ptr<TZipDirectory> ReadDirectory(sys::TUntypedFile& F, const TEndInfo& E) {
  // Returns null at the first entry that does not fit, so a directory is accepted as a whole or
  // not at all. Entries keeps the directory's order, which ReadEntryHeader follows.
  auto d = std::make_shared<TZipDirectory>();
  d->DirectoryStart = E.DirStart;
  std::string dir(size_t(E.Zip64.DirectorySize), '\0');
  if (!ReadAt(F, E.DirStart, dir.data(), int64_t(dir.size()))) return nullptr;
  if (!ParseCentralDirectory(dir.data(), int64_t(dir.size()), d->Entries)) return nullptr;
  std::vector<const TFileHeader*> order;
  order.reserve(d->Entries.size());
  for (TFileHeader& h : d->Entries) {
    // Tested while still unsigned: a huge offset would become negative in the cast below.
    if (h.LocalHeaderOffset > uint64_t(E.DirStart)) return nullptr;
    h.LocalStart = int64_t(h.LocalHeaderOffset) + E.Delta;
    char l[kLocalHeaderSize];
    if (h.LocalStart + kLocalHeaderSize > E.DirStart || !ReadAt(F, h.LocalStart, l, sizeof l) ||
        Get32(l) != kZipLocalSignature)
      return nullptr;
    // The lengths come from the local header, because its name and extra field may differ in
    // length from those of the central record.
    h.DataStart = h.LocalStart + kLocalHeaderSize + Get16(l + 26) + Get16(l + 28);
    // The remaining space is computed first and then compared, so a 64-bit size near the maximum
    // cannot overflow a sum.
    if (h.DataStart > E.DirStart || h.CompressedSize > uint64_t(E.DirStart - h.DataStart))
      return nullptr;
    // The pointers stay valid because Entries no longer grows. Sorting them leaves the entries
    // themselves in place.
    order.push_back(&h);
  }
  std::sort(order.begin(), order.end(), [](const TFileHeader* a, const TFileHeader* b) {
    return a->LocalStart < b->LocalStart;
  });
  // After sorting by position it is enough to compare neighbours. If one entry's data starts at 40
  // and has 100 bytes, the next local header must be at 140 or later; gaps are allowed, as a data
  // descriptor may stand there.
  for (size_t i = 1; i < order.size(); ++i)
    if (order[i]->LocalStart < order[i - 1]->DataStart + int64_t(order[i - 1]->CompressedSize))
      return nullptr;
  return d;
}

}  // namespace

// Fills Header and leaves the position where reading or adding goes on. The own signature is tried
// first, then a ZIP end record, then a ZIP signature at the start; a file with none of them is
// treated according to ForReading.
bool ReadArchiveHeader(TDataRecord& Header, sys::TUntypedFile& F, const std::string& ArchiveName,
                       bool ForReading, std::string* Comment) {
  Header = TDataRecord{};
  Header.OwnFormat = true;
  char sign[4];
  if (!ReadAt(F, 0, sign, 4)) return false;
  if (std::memcmp(sign, "VQRA", 4) == 0) {
    uint32_t header_length = 0;
    int64_t done = 0;
    sys::BlockReadEx64(F, &header_length, 4, done);
    // The 9 bytes are one byte that is skipped, 4 of version and 4 of date. A longer header is
    // read in full, so the position ends at the first entry whatever its length.
    if (done != 4 || header_length < 9 || header_length > 65536) return false;
    std::string h(header_length, '\0');
    sys::BlockReadEx64(F, h.data(), header_length, done);
    if (done != header_length) return false;
    std::memcpy(&Header.Version, h.data() + 1, 4);
    std::memcpy(&Header.Date, h.data() + 5, 4);
    return true;
  }
  TEndInfo e;
  bool found = false;
  try {
    found = ReadEndInfo(F, e);
  } catch (const core::Exception&) {
    // An error while searching counts as no end record, and the signature at the start decides.
    found = false;
  }
  if (found) {
    Header.Directory = ReadDirectory(F, e);
    // An end record with a directory that fails the checks makes the archive unreadable. There is
    // no fallback to scanning here.
    if (Header.Directory == nullptr) return false;
    Header.OwnFormat = false;
    if (Comment != nullptr) *Comment = e.Comment;
    sys::SeekFile(
        F, Header.Directory->Entries.empty() ? e.DirStart : Header.Directory->Entries[0].DataStart);
  } else if (std::memcmp(sign, "PK\3\4", 4) == 0 || std::memcmp(sign, "PK\5\6", 4) == 0) {
    // Header.Directory stays empty, which makes ReadEntryHeader look for local headers from the
    // start of the file.
    Header.OwnFormat = false;
    sys::SeekFile(F, 0);
  } else if (ForReading) {
    // A file without a known signature is read as own format from its first byte. OwnFormat is
    // still true and Version has its default; ReadOwnEntry's name check then decides whether this
    // makes sense.
    sys::SeekFile(F, 0);
    return true;
  } else {
    // When not reading, an unrecognised file is taken as a ZIP archive to be extended, with the
    // position at its end.
    Header.OwnFormat = false;
    sys::SeekFile(F, sys::FileSizeOf(F));
  }
  if (!ArchiveName.empty()) Header.Date = sys::GetFileAgeNative(ArchiveName, true);
  return true;
}

// Info is reset first, so nothing of the previous entry remains. False means that there are no
// more entries.
bool ReadEntryHeader(const TDataRecord& Header, sys::TUntypedFile& F, TDataFileInfo& Info) {
  Info = TDataFileInfo{};
  if (Header.OwnFormat) return ReadOwnEntry(Header, F, Info);
  if (Header.Directory == nullptr) return ReadZipEntryByScan(F, Info);
  TZipDirectory& d = *Header.Directory;
  if (d.Next >= d.Entries.size()) return false;
  // Next lives in the directory that Header shares, so copies of Header advance together. The seek
  // below makes each call independent of how much data the caller has read.
  const TFileHeader& h = d.Entries[d.Next++];
  FillFromDirectory(h, Info);
  sys::SeekFile(F, h.DataStart);
  return true;
}

// ---------------------------------------------------------------------------
// Entry data

namespace {

// The check byte is the top byte of the result. For a DOS time of 0x5A216C80 the shift gives
// 0x6C800000, whose top byte 0x6C is the high byte of the time half.
uint32_t ZipCheckValue(const TDataFileInfo& Info) {
  // With a data descriptor the header's check byte is the high byte of the
  // DOS time, since the CRC was not known when the header was written.
  return (Info.ZipFlags & 8) ? Info.ZipDosTime << 16 : Info.Info.CRC;
}

crypto::TCipher& ArchiveCipher(std::unique_ptr<crypto::TCipher>& Cipher,
                               const std::string& Password) {
  // Created at the first encrypted entry and kept by the caller for the following ones. The key is
  // set only here, so while Cipher exists a different Password has no effect.
  if (Cipher == nullptr) {
    Cipher = crypto::TCipher_Cast256::Class().Create();
    Cipher->InitKey(Password, nullptr);
  }
  return *Cipher;
}

}  // namespace

// Transforms Data in place. Encoding compresses and then encrypts, and sets Encrypted and CRC but
// not Size or StoredLength; decoding goes the other way and checks the result. After false, Data
// may hold an intermediate form.
bool CodeEntryData(bool Encode, const std::string& Password, const TDataRecord& Header,
                   TDataFileInfo& Info, std::string& Data, std::unique_ptr<crypto::TCipher>& Cipher,
                   TZCompressionLevel Level) {
  TDataFileInfoRecord& r = Info.Info;
  if (Encode) {
    r.Encrypted = !Password.empty();
    // The CRC covers the plain content, so it is taken before Data is replaced by its compressed
    // form.
    r.CRC = CRC32OfString(Data);
    // ZIP entries hold bare deflate data; the negative window size of -15 tells zlib to leave out
    // its header and trailer.
    Data = Header.OwnFormat ? CompressString(Data, Level)
                            : CompressStringEx(Data, Level, -15, 8, zsDefault);
    if (r.Encrypted) {
      if (Header.OwnFormat) {
        crypto::TCipher& c = ArchiveCipher(Cipher, Password);
        Data = c.EncodeString(Data);
        c.Done();
      } else {
        Data = ZipEncryptString(Data, Password, r.CRC);
      }
    }
    return true;
  }
  if (r.Size < 0) return false;
  if (r.Encrypted) {
    if (Header.OwnFormat) {
      crypto::TCipher& c = ArchiveCipher(Cipher, Password);
      Data = c.DecodeString(Data);
      c.Done();
    } else {
      // ZIP encryption puts 12 bytes in front of the content, so anything shorter cannot be an
      // encrypted entry.
      if (Data.size() < 12) return false;
      const size_t coded = Data.size();
      Data = ZipDecryptString(Data, Password, ZipCheckValue(Info));
      // An empty result is right only when nothing followed those 12 bytes; with more coded data
      // it means that decryption failed.
      if (Data.empty() && coded > 12) return false;
    }
  }
  const bool old_own = Header.OwnFormat && Header.Version <= 2;
  if ((r.Flags & 1) == 0) {
    // Bounded by the declared size (old own-format entries declare none:
    // the packer's file limit); one byte over it shows as a failure.
    const int64_t limit = old_own ? kMaxEntrySize - 1 : int64_t(r.Size) + 1;
    TZBuffer out;
    int64_t out_size = 0;
    bool ok = false;
    if (Header.OwnFormat) {
      // The two routines report bad data differently, this one by its result and the ZIP one by an
      // exception, which is turned into the same flag.
      ok = DecompressBuffer(Data.data(), int64_t(Data.size()), out, out_size, 0, limit);
    } else {
      try {
        DecompressBufferEx(Data.data(), int64_t(Data.size()), out, out_size, -15, 0, limit);
        ok = true;
      } catch (const EZDecompressionError&) {
        ok = false;
      }
    }
    if (!ok) return false;
    Data.assign(out.get(), size_t(out_size));
  }
  // Own entries up to version 2 declare neither size nor CRC, so there is nothing to compare.
  if (old_own) return true;
  // This comparison also catches a wrong password that got past the earlier steps and stored
  // content of the wrong length.
  return int64_t(Data.size()) == r.Size && CRC32OfString(Data) == r.CRC;
}

// Decodes a deflated entry in slices, so memory use does not grow with the entry. The position
// must be at the entry's data. Dest may hold partial content after false, and the caller has to
// discard it.
bool ExtractZipEntryData(sys::TUntypedFile& F, sys::TFileObj& Dest, const std::string& Password,
                         TDataFileInfo& Info) {
  int64_t remaining = Info.StoredLength;
  // Even an empty deflate stream takes some bytes, so no data is acceptable only for an entry that
  // declares no content.
  if (remaining <= 0) return Info.Info.Size == 0;
  try {
    TZStreamDecompressor inflater(true);
    // The entry's data is bare deflate without a zlib header, so one is supplied before the first
    // slice.
    if (!inflater.FeedZLibHeader()) return false;
    std::unique_ptr<TZIPDecryptor> decryptor;
    if (Info.Info.Encrypted) {
      if (remaining < 12) return false;
      decryptor = std::make_unique<TZIPDecryptor>(Password, ZipCheckValue(Info));
    }
    std::unique_ptr<char[]> slice(new char[kInflateSlice]);
    int64_t produced = 0;
    while (remaining > 0) {
      const int64_t n = std::min(remaining, kInflateSlice);
      int64_t got = 0;
      sys::BlockReadEx64(F, slice.get(), n, got);
      if (got != n) return false;
      remaining -= n;
      // Decrypts the slice in place and gives the number of leading bytes that belong to the
      // encryption header and not to the content.
      const int32_t skip = decryptor ? decryptor->Decrypt(slice.get(), n) : 0;
      if (n == skip && remaining > 0) continue;
      if (!inflater.Decompress(slice.get() + skip, int32_t(n - skip), remaining == 0)) return false;
      produced += inflater.Length();
      // Tested before writing, so Dest never receives more than the declared size, however far the
      // data would expand.
      if (produced > Info.Info.Size) return false;
      Dest.Write(inflater.Output(), inflater.Length());
      // Length must count only what the next slice yields, since it is added to produced and
      // written anew each round.
      inflater.ClearOutput();
    }
    // All three are needed: a stream cut off early can already have the right length, and only the
    // CRC shows altered bytes.
    return inflater.StreamEnded() && produced == Info.Info.Size &&
           inflater.GetCRC() == Info.Info.CRC;
  } catch (...) {
    // Exceptions from Dest.Write end here too and look like bad data to the caller.
    return false;
  }
}

// ---------------------------------------------------------------------------
// Writing extracted entries

namespace {

// A new temporary beside Dest (in its folder, a short name), or "" with
// errno.
std::string NewTempBeside(const std::string& Dest) {
  // Being in the destination's folder keeps the later rename within one file system. The file
  // stays behind empty after its descriptor is closed and is opened again by name.
  std::string name;
  const int fd =
      sys::CreateTempBeside(sys::ExtractFilePathEx(Dest) + ".quill-", ".part", 0666, name);
  if (fd < 0) return "";
  ::close(fd);
  return name;
}

// Sets the time of Temp and renames it over Dest (a link there is replaced);
// removes Temp when that fails.
bool CommitTemp(const std::string& Temp, const std::string& Dest, int32_t FileTime) {
  // The time is set before the rename, so the file never appears under its final name with a wrong
  // time. The result is not checked: a missing time does not fail the entry.
  sys::SetFileAge(Temp, FileTime);
  if (::rename(Temp.c_str(), Dest.c_str()) == 0) return true;
  ::unlink(Temp.c_str());
  return false;
}

bool WriteEntryFile(const std::string& Dest, std::string_view Data, int32_t FileTime) {
  const std::string temp = NewTempBeside(Dest);
  if (temp.empty()) return false;
  try {
    std::unique_ptr<sys::TFileObj> out = sys::TFileObj::Create(temp);
    out->WriteString(Data);
    // Closing belongs inside the block, so an error raised while closing also removes the
    // temporary file.
    out->Close();
  } catch (const core::Exception&) {
    ::unlink(temp.c_str());
    return false;
  }
  return CommitTemp(temp, Dest, FileTime);
}

// The two failures are kept apart because ExtractFromArchive stops at bad data but goes on with
// the next entry after a failed write.
enum TDeflatedResult { drDone, drDataFailed, drWriteFailed };

TDeflatedResult ExtractDeflated(sys::TUntypedFile& F, const std::string& DestFileName,
                                const std::string& Password, TDataFileInfo& Info) {
  const std::string temp = NewTempBeside(DestFileName);
  if (temp.empty()) return drWriteFailed;
  bool ok = false;
  try {
    std::unique_ptr<sys::TFileObj> out = sys::TFileObj::Create(temp);
    ok = ExtractZipEntryData(F, *out, Password, Info);
    out->Close();
  } catch (const core::Exception&) {
    ::unlink(temp.c_str());
    return drWriteFailed;
  }
  // The output is closed by now; an existing destination file has not been touched and keeps its
  // old content.
  if (!ok) {
    ::unlink(temp.c_str());
    return drDataFailed;
  }
  return CommitTemp(temp, DestFileName, Info.Info.FileTime) ? drDone : drWriteFailed;
}

void Report(TDataCallbackProc Callback, bool Error, const std::string& Name,
            const TDataFileInfoRecord& Info, int64_t Len, void* Custom) {
  if (Callback != nullptr) Callback(Error, Name, Info, Len, Custom);
}

std::string RealPathOf(const std::string& Path) {
  // realpath allocates the result, which has to be freed here. It fails for a path that does not
  // exist, which gives an empty string.
  char* real = ::realpath(Path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string s(real);
  std::free(real);
  return s;
}

enum TFolderResult { frInside, frOutside, frFailed };

// Makes Folder (absolute, inside DestDir by its text) when missing, after
// checking that what exists of it really lies inside RealDestDir, and checks
// the made folder again.
TFolderResult MakeFolderInside(const std::string& RealDestDir, const std::string& Folder,
                               std::string& LastChecked) {
  // Entries of one folder usually follow one another; remembering the last folder saves the file
  // system calls for each of them.
  if (Folder == LastChecked) return frInside;
  std::string existing = Folder;
  struct stat st;
  // Climbs to the nearest part that exists. For /out/a/b/ with only /out present, it tries
  // /out/a/b/, then /out/a/, and stops at /out/.
  while (existing.size() > 1 && ::lstat(existing.c_str(), &st) != 0) {
    while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
    existing = sys::ExtractFilePathEx(existing);
  }
  const std::string real_existing = RealPathOf(existing);
  if (real_existing.empty()) return frFailed;
  // Links are resolved by now, so a link inside the destination that leads elsewhere is found
  // before any folder is created through it.
  if (!sys::IsPathInDirectory(RealDestDir, real_existing)) return frOutside;
  if (!sys::ForceDirectories(Folder, true)) return frFailed;
  const std::string real = RealPathOf(Folder);
  if (real.empty()) return frFailed;
  if (!sys::IsPathInDirectory(RealDestDir, real)) return frOutside;
  // Set only after both checks have passed, so a folder that failed is examined again for the next
  // entry.
  LastChecked = Folder;
  return frInside;
}

}  // namespace

// Extracts one deflated ZIP entry whose header ReadEntryHeader has just read, with the position
// still at its data. Returns 0 or 3, with no distinction between bad data and a failed write.
int32_t ExtractZipEntryToFile(sys::TUntypedFile& F, const std::string& DestFileName,
                              const std::string& Password, TDataCallbackProc Callback, void* Custom,
                              TDataFileInfo& Info) {
  const bool ok = ExtractDeflated(F, DestFileName, Password, Info) == drDone;
  Report(Callback, !ok, DestFileName, Info.Info, Info.StoredLength, Custom);
  return ok ? 0 : 3;
}

// True only if no error occurred. ErrorCode is 1 for a missing password, 2 for an entry that
// CodeEntryData rejects, 3 for a bad archive, bad data or a failed write, 4 for an archive that
// cannot be opened and 5 for a destination outside DestDir. It stays 0 with a false result when an
// argument is empty or DestDir cannot be made.
bool ExtractFromArchive(const std::string& ArchiveName, const std::string& DestDir,
                        int32_t& ErrorCode, bool Overwrite, const std::string& KeepMasks,
                        const std::string& IncludeMasks, const std::string& Password, bool UTF8,
                        TDataCallbackProc Callback, void* Custom, const TOnFileName& OnFileName) {
  (void)UTF8;  // names are UTF-8 on this platform
  ErrorCode = 0;
  if (ArchiveName.empty() || DestDir.empty()) return false;
  const core::TAnsiStringArray keep = SplitMasks(KeepMasks);
  const core::TAnsiStringArray include = SplitMasks(IncludeMasks);
  const std::string dest_dir = sys::NormalizePath(DestDir, true, false, false, true, true);
  if (!sys::DirectoryExistsEx(dest_dir, true) && !sys::ForceDirectories(dest_dir, true)) {
    Report(Callback, true, dest_dir, TDataFileInfoRecord{}, 0, Custom);
    return false;
  }
  std::string abs_dir = sys::ExpandFileNameUTF8(dest_dir);
  // The final slash lets entry names be appended directly.
  if (abs_dir.empty() || abs_dir.back() != '/') abs_dir += '/';
  // Resolved only now, because the folder has to exist for it. The text checks use abs_dir and the
  // checks after resolving links use this one.
  const std::string real_dir = RealPathOf(abs_dir);

  sys::TUntypedFile f;
  sys::AssignFileEx(f, ArchiveName, true);
  sys::ResetFile(f, 0, 1, true);
  if (sys::IOResult() != 0) {
    ErrorCode = 4;
    return false;
  }
  std::unique_ptr<crypto::TCipher> cipher;
  // A failed write does not stop the loop; it is remembered here and turned into an error code at
  // the end.
  bool write_failed = false;
  std::string last_folder;
  try {
    TDataRecord header;
    if (!ReadArchiveHeader(header, f, ArchiveName, true)) {
      ErrorCode = 3;
    } else {
      TDataFileInfo info;
      int64_t next = -1;
      while (ErrorCode == 0) {
        // Entries without a directory follow one another.
        if (next >= 0) sys::SeekFile(f, next);
        if (!ReadEntryHeader(header, f, info)) break;
        // Taken before any data is read, while the position is still at its start. Skipped or
        // partly read entries then need no care: data at 500 with 80 bytes stored continues at
        // 580.
        next = sys::FilePosOf(f) + info.StoredLength;
        const TDataFileInfoRecord& r = info.Info;
        // Comes before the masks, so an encrypted entry ends the run without a password even if it
        // would have been skipped.
        if (r.Encrypted && Password.empty()) {
          ErrorCode = 1;
          break;
        }
        // System calls end a path at the first zero byte, so the path used would differ from the
        // one checked.
        if (info.FileName.find('\0') != std::string::npos) {
          ErrorCode = 3;
          break;
        }
        // The name is never empty here, as both entry readers reject such names, so back() is
        // valid.
        const bool folder_entry = info.FileName.back() == '/';
        // Expanding resolves parts such as "..": with /out/ as the folder, the name ../x becomes
        // /x and fails the check below.
        std::string dest = sys::ExpandFileNameUTF8(abs_dir + info.FileName);
        while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
        if (!sys::IsPathInDirectory(abs_dir, dest)) {
          ErrorCode = 5;
          break;
        }
        if (OnFileName) {
          OnFileName(dest_dir, info, dest);
          // The callback may have changed dest, so it is expanded and checked again like the
          // original name.
          dest = sys::ExpandFileNameUTF8(dest);
          if (!sys::IsPathInDirectory(abs_dir, dest)) {
            ErrorCode = 5;
            break;
          }
        }
        if (!sys::IsUsablePath(dest)) {
          ErrorCode = 3;
          break;
        }
        struct stat st;
        // An existing destination is replaced if Overwrite is set or if keep masks are given and
        // the entry matches none of them. lstat looks at a link itself, so a link whose target is
        // missing still counts as existing.
        bool wanted = Overwrite || ::lstat(dest.c_str(), &st) != 0 ||
                      (!keep.empty() && !MatchesAnyMask(info, keep));
        if (wanted && !include.empty()) wanted = MatchesAnyMask(info, include);
        if (!wanted) continue;
        // Only stored (0) and deflated (8) entries can be decoded, and flag bit 6 marks strong
        // encryption. The test follows the masks, so unsupported entries that are not wanted do no
        // harm.
        if (!header.OwnFormat &&
            ((info.ZipMethod != 0 && info.ZipMethod != 8) || (info.ZipFlags & 0x40))) {
          ErrorCode = 3;
          break;
        }
        // A folder entry needs its own path created, a file entry only the folder that contains
        // it.
        const std::string folder = folder_entry ? dest + "/" : sys::ExtractFilePathEx(dest);
        const TFolderResult made = MakeFolderInside(real_dir, folder, last_folder);
        if (made == frOutside) {
          ErrorCode = 5;
          break;
        }
        if (made == frFailed) {
          write_failed = true;
          Report(Callback, true, dest, r, 0, Custom);
          continue;
        }
        if (folder_entry) {
          sys::SetFileAge(dest, r.FileTime);
          Report(Callback, false, dest, r, 0, Custom);
          continue;
        }
        if (!header.OwnFormat && r.Encrypted && info.StoredLength < 12) {
          ErrorCode = 3;
          break;
        }
        // Own-format, stored and empty entries are handled whole in memory; what remains is
        // deflated ZIP data, which is streamed below.
        if (header.OwnFormat || (r.Flags & 1) || info.StoredLength == 0) {
          std::string data = ReadString(f, info.StoredLength);
          // An entry without data is an empty file, unless it declares a
          // content (old own-format entries declare nothing).
          const bool empty =
              info.StoredLength == 0 && (r.Size == 0 || (header.OwnFormat && header.Version <= 2));
          // The cipher is kept outside the loop, so one key setup serves all encrypted own-format
          // entries.
          if (!empty && !CodeEntryData(false, Password, header, info, data, cipher)) {
            ErrorCode = 2;
            Report(Callback, true, dest, r, info.StoredLength, Custom);
            break;
          }
          const bool written = WriteEntryFile(dest, data, r.FileTime);
          write_failed |= !written;
          Report(Callback, !written, dest, r, int64_t(data.size()), Custom);
          continue;
        }
        const TDeflatedResult result = ExtractDeflated(f, dest, Password, info);
        Report(Callback, result != drDone, dest, r, info.StoredLength, Custom);
        // Setting the code ends the loop through its condition, while a failed write lets the
        // remaining entries be tried.
        if (result == drDataFailed) ErrorCode = 3;
        write_failed |= result == drWriteFailed;
      }
    }
  } catch (const std::exception&) {
    // Entries extracted before the exception stay on disk.
    ErrorCode = 3;
  }
  sys::CloseFileAfterError(f);
  // A failed write is reported only if nothing else has set a code.
  if (ErrorCode == 0 && write_failed) ErrorCode = 3;
  return ErrorCode == 0;
}

}  // namespace streams
