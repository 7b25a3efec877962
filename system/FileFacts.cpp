/*
 * Answers questions about a named file through status queries, reads the version out of a PE file,
 * and converts DOS date values. The size, attribute and age functions are thin layers over Stat or
 * FileInfoOf, differing mainly in their failure value (-1 or 0) and in saturation to 32 bits.
 * PEVersion walks headers, sections and resource levels through TPEReader, which refuses reads
 * beyond the file. The DOS conversions come in pairs, a raising one and a guarded one that gives
 * 0.
 */
#include "system/FileFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "core/StringFormat.h"
#include "system/DateUtils.h"
#include "system/FileUnitPrivate.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"

namespace sys {

using detail::Stat;
using detail::WithoutTrailingSlashes;

namespace {

// A plain cast would wrap: 2147483648 would become a negative age, while here it becomes
// 2147483647.
int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// File facts

int64_t GetFileSize(const std::string& FileName, bool) {
  TSearchRecord rec;
  return FileInfoOf(FileName, true, rec) ? rec.Size : -1;
}

int64_t GetFileSizeNative(const std::string& FileName, bool UTF8) {
  return GetFileSize(FileName, UTF8);
}

std::string GetFileSizeText(const std::string& FileName) {
  return core::ByteSizeToStr(GetFileSize(FileName, true));
}

int32_t GetFileAttr(const std::string& FileName, bool) {
  TSearchRecord rec;
  return FileInfoOf(WithoutTrailingSlashes(FileName), true, rec) ? rec.Attr : -1;
}

int32_t GetFileAttrNative(const std::string& FileName, bool UTF8) {
  return GetFileAttr(FileName, UTF8);
}

int64_t FileAgeEx64(const std::string& FileName) {
  struct stat st {};
  if (!Stat(FileName, st) || S_ISDIR(st.st_mode)) return -1;
  return int64_t(st.st_mtim.tv_sec);
}

int32_t FileAgeEx(const std::string& FileName) {
  return Clamp32(FileAgeEx64(FileName));
}

core::TDateTime GetFileDateTime(const std::string& FileName) {
  return FileDateToDateTimeSafe(FileAgeEx64(FileName));
}

int32_t GetFileAge(const std::string& FileName, bool UTF8) {
  if (!UTF8) return FileAgeEx(FileName);
  TSearchRecord rec;
  return FileInfoOf(FileName, true, rec) ? Clamp32(rec.Time) : 0;
}

int32_t GetFileAgeNative(const std::string& FileName, bool UTF8) {
  return GetFileAge(FileName, UTF8);
}

int32_t GetFileAgeUTF8(const std::string& FileName) {
  return GetFileAge(FileName, true);
}

int32_t SearchRecTime(const TSearchRecord& Rec) {
  return Clamp32(Rec.Time);
}

bool SetFileAge(const std::string& FileName, int64_t Age, bool) {
  if (!IsUsablePath(FileName)) return false;
  // Whole seconds only. Flags 0 makes utimensat follow a symbolic link, so the target's times
  // change.
  const timespec times[2] = {{time_t(Age), 0}, {time_t(Age), 0}};
  return utimensat(AT_FDCWD, FileName.c_str(), times, 0) == 0;
}

int32_t GetDirectoryAge(const std::string& Path) {
  struct stat st {};
  if (!Stat(Path, st) || !S_ISDIR(st.st_mode)) return -1;
  return Clamp32(int64_t(st.st_mtim.tv_sec));
}

int32_t GetDirectoryAgeNormalized(const std::string& Dir) {
  const int32_t age = GetDirectoryAge(NormalizePath(Dir, false, false, false, true, true));
  return age == -1 ? 0 : age;
}

core::TDateTime GetDirectoryDate(const std::string& Dir) {
  return FileDateToDateTimeSafe(GetDirectoryAgeNormalized(Dir));
}

std::string GetFileOwnerName(const std::string& FileName) {
  struct stat st {};
  if (!Stat(FileName, st)) return "";
  std::vector<char> buffer(2048);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It doubles from 2048 up to 65536; if that is still
    // too small, the result is empty.
    if (rc == ERANGE && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return "";
    return found->pw_name;
  }
}

namespace {

// Bounds-checked little-endian reads from a file.
class TPEReader {
 public:
  explicit TPEReader(int fd) : fd_(fd) {
    struct stat st {};
    // A failed fstat leaves size 0, so every non-empty read is refused.
    size_ = fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
  }
  // Count bytes at Offset; false when they are not all within the file.
  bool Read(int64_t offset, void* buf, size_t count) const {
    // Subtracting from size_ avoids the overflow that offset + count could have. With size 100 and
    // offset 90, a count of 20 exceeds the remaining 10 and fails.
    if (offset < 0 || offset > size_ || int64_t(count) > size_ - offset) return false;
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd_, static_cast<char*>(buf) + done, count - done, offset + done);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended early, for instance because it was shortened after its size was
      // taken.
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  static uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
  static uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }

 private:
  int fd_;
  int64_t size_ = 0;
};

std::string PEVersion(int fd) {
  const TPEReader file(fd);
  uint8_t dos[64];
  if (!file.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return "";
  const uint32_t header = TPEReader::U32(dos + 60);
  // A PE header starting below 64 would overlap the DOS header just read.
  if (header < 64) return "";
  uint8_t pe[24];
  if (!file.Read(header, pe, sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0) return "";
  const uint16_t sections = TPEReader::U16(pe + 6);
  const uint16_t optional_size = TPEReader::U16(pe + 20);
  // The section table follows the 4-byte signature, the 20-byte file header and the optional
  // header: 128 + 24 + 240 puts it at 392.
  int64_t pos = int64_t(header) + 24 + optional_size;
  uint32_t virtual_address = 0, raw_pointer = 0;
  bool found = false;
  for (uint16_t i = 0; i < sections && !found; ++i, pos += 40) {
    uint8_t sec[40];
    if (!file.Read(pos, sec, sizeof sec)) return "";
    if (memcmp(sec, ".rsrc\0", 6) == 0) {
      virtual_address = TPEReader::U32(sec + 12);
      raw_pointer = TPEReader::U32(sec + 20);
      found = true;
    }
  }
  if (!found) return "";

  // The type level: the named entries come first, then the id entries.
  uint8_t dir[16];
  if (!file.Read(raw_pointer, dir, sizeof dir)) return "";
  const uint16_t named = TPEReader::U16(dir + 12);
  const uint16_t ids = TPEReader::U16(dir + 14);
  uint32_t offset = 0;
  found = false;
  for (uint32_t i = 0; i < ids && !found; ++i) {
    uint8_t entry[8];
    // Id entries lie behind the named ones, 8 bytes each after the 16-byte directory header. With
    // two named entries the first id entry is at 32.
    if (!file.Read(int64_t(raw_pointer) + 16 + (int64_t(named) + i) * 8, entry, sizeof entry))
      return "";
    // Type id 16 is the version resource.
    if (TPEReader::U32(entry) == 16) {
      offset = TPEReader::U32(entry + 4);
      found = true;
    }
  }
  if (!found) return "";
  // Name and language levels: the first entry of each; a fourth level (or a
  // directory pointing at itself) is not a version resource.
  for (int level = 1; (offset & 0x80000000u) != 0; ++level) {
    if (level >= 3) return "";
    offset &= 0x7FFFFFFFu;
    uint8_t sub[24];
    if (!file.Read(int64_t(raw_pointer) + offset, sub, sizeof sub)) return "";
    if (TPEReader::U16(sub + 12) + TPEReader::U16(sub + 14) == 0) return "";
    // Bytes 16 to 23 are the first entry, and its offset field starts at 20.
    offset = TPEReader::U32(sub + 20);
  }
  uint8_t data[4];
  if (!file.Read(int64_t(raw_pointer) + offset, data, sizeof data)) return "";
  // The data entry holds a virtual address, converted to a file position through the section's two
  // bases; 48 more bytes lead to the file version. Address 0x5060 with section 0x5000 at raw
  // 0x1200 gives 0x1290. A negative result is refused by Read.
  const int64_t fixed =
      int64_t(TPEReader::U32(data)) + int64_t(raw_pointer) - int64_t(virtual_address) + 48;
  uint8_t words[8];
  if (!file.Read(fixed, words, sizeof words)) return "";
  const uint16_t w0 = TPEReader::U16(words), w1 = TPEReader::U16(words + 2);
  const uint16_t w2 = TPEReader::U16(words + 4), w3 = TPEReader::U16(words + 6);
  return std::to_string(w1) + "." + std::to_string(w0) + "." + std::to_string(w3) + "." +
         std::to_string(w2);
}

}  // namespace

std::string GetPEFileVersion(const std::string& FileName) {
  if (!IsUsablePath(FileName)) return "";
  const int fd = SafeOpen(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string result;
  try {
    result = PEVersion(fd);
  } catch (...) {
    // Catching here lets the descriptor be closed even when building the text throws.
    result.clear();
  }
  SafeClose(fd);
  return result;
}

// ---------------------------------------------------------------------------
// DOS date and time

uint32_t PackDosDateTime(core::TDateTime DT) {
  const TDateTimeParts p = DecodeDateTime(DT);
  // For 2024-03-15 10:30:45 the date half is 0x586F and the time half 0x53D6. Seconds are stored
  // halved, so 45 comes back as 44.
  const uint32_t date = (uint32_t(p.Year - 1980) << 9) | (uint32_t(p.Month) << 5) | uint32_t(p.Day);
  const uint32_t time =
      (uint32_t(p.Hour) << 11) | (uint32_t(p.Minute) << 5) | uint32_t(p.Second / 2);
  return (date << 16) | (time & 0xFFFF);
}

uint32_t DateTimeToDosDateTime(core::TDateTime DT) {
  try {
    const TDateTimeParts p = DecodeDateTime(DT);
    // The year field has seven bits, 0 to 127, hence 1980 to 2107. An earlier year would wrap in
    // the unsigned subtraction of PackDosDateTime.
    if (p.Year < 1980 || p.Year > 2107) return 0;
    return PackDosDateTime(DT);
  } catch (...) {
    return 0;
  }
}

core::TDateTime UnpackDosDateTime(uint32_t Value) {
  const int32_t year = int32_t(Value >> 25) + 1980;
  const int32_t month = int32_t((Value >> 21) & 15);
  const int32_t day = int32_t((Value >> 16) & 31);
  const int32_t hour = int32_t((Value >> 11) & 31);
  const int32_t minute = int32_t((Value >> 5) & 63);
  const int32_t second = int32_t(Value & 31) * 2;
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

core::TDateTime DosDateTimeToDateTime(uint32_t Value) {
  try {
    // Value 0 unpacks to month 0 and day 0, no valid date, so it ends in the handler.
    return UnpackDosDateTime(Value);
  } catch (...) {
    return 0;
  }
}

}  // namespace sys
