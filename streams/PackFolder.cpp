// The internal packer's writing side: entries, end records, folder packing,
// entry removal and the queries.
#include "streams/PackFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/StringTokens.h"
#include "streams/ZipEncryption.h"
#include "streams/ZlibStreams.h"
#include "system/DirectorySearch.h"
#include "system/ErrorLogUnit.h"
#include "system/FileFacts.h"
#include "system/FileMoveCopy.h"
#include "system/FileNames.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "system/WholeFile.h"

namespace streams {

namespace {

// FileCRC32, StreamZipEntryData and CopyRange read in blocks of this size. It must stay within
// int32_t, because StreamZipEntryData passes the block length to the compressor as one.
constexpr int64_t kStreamBuffer = 650535;
const std::string kLogPrefix = "Internal packer: ";

// Appends the bytes as they lie in memory. ZIP fields are little-endian, so this and Put32 rely on
// a little-endian machine.
void Put16(std::string& S, uint16_t V) {
  S.append(reinterpret_cast<const char*>(&V), 2);
}
void Put32(std::string& S, uint32_t V) {
  S.append(reinterpret_cast<const char*>(&V), 4);
}

void Write(sys::TUntypedFile& F, std::string_view Data) {
  if (!Data.empty()) sys::BlockWriteExact64(F, Data.data(), int64_t(Data.size()));
}

void Report(TDataCallbackProc Callback, bool Error, const std::string& Name,
            const TDataFileInfoRecord& Info, int64_t Len, void* Custom) {
  if (Callback != nullptr) Callback(Error, Name, Info, Len, Custom);
}

// Opens Name for reading; false with the I/O result cleared.
bool OpenForReading(sys::TUntypedFile& F, const std::string& Name) {
  sys::AssignFileEx(F, Name, true);
  sys::ResetFile(F, 0, 1, true);
  return sys::IOResult() == 0;
}

// Shifts only A to Z, so 'A' (65) becomes 'a' (97). The bytes of multi-byte UTF-8 characters are
// all above 127 and pass unchanged.
std::string LowerAscii(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return S;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

bool WriteArchiveHeader(const TDataRecord& Header, sys::TUntypedFile& F) {
  std::string h("VQRA", 4);
  // The 9 equals the 1 + 4 + 4 bytes of format, version and date that follow, which makes the
  // whole header 17 bytes long.
  Put32(h, 9);
  h += char(Header.OwnFormat ? 1 : 0);
  Put32(h, Header.Version);
  Put32(h, uint32_t(Header.Date));
  Write(F, h);
  return true;
}

// Writes the local header at the current position and, when CentralDir is given, appends the
// matching directory record. Both come from the same values, so they agree. The header takes 30
// bytes plus the name: for "a.txt" the data starts 35 bytes after the header does. Its length
// depends on the name alone, which lets AddFileToArchive write it again in place.
void WriteZipLocalHeader(sys::TUntypedFile& F, const std::string& Name, uint32_t CompressedSize,
                         core::TMemoryStream* CentralDir, const TDataFileInfoRecord& Info) {
  const int64_t offset = sys::FilePosOf(F);
  TFileHeader h;
  h.VersionMadeBy = 45;
  // An offset that does not fit the 32-bit directory field needs Zip64, which is version 4.5 of
  // the format; plain deflate needs 2.0.
  h.VersionNeeded = offset >= 0xFFFFFFFFLL ? 45 : 20;
  // Bit 11 (0x0800) marks the name as UTF-8 and bit 0 marks the data as encrypted. Method 8 below
  // is deflate.
  h.Flags = uint16_t(0x0800 | (Info.Encrypted ? 1 : 0));
  h.Method = 8;
  h.DosTime = UnixToDosTime(Info.FileTime);
  h.CRC = Info.CRC;
  h.CompressedSize = CompressedSize;
  h.UncompressedSize = uint32_t(Info.Size);
  h.LocalHeaderOffset = uint64_t(offset);
  h.FileName = Name;
  std::string l;
  l.reserve(30 + Name.size());
  Put32(l, kZipLocalSignature);
  Put16(l, h.VersionNeeded);
  Put16(l, h.Flags);
  Put16(l, h.Method);
  Put32(l, h.DosTime);
  Put32(l, h.CRC);
  Put32(l, CompressedSize);
  Put32(l, uint32_t(Info.Size));
  Put16(l, uint16_t(Name.size()));
  // The length of the extra field: there is none, so the data follows the name directly.
  Put16(l, 0);
  l += Name;
  Write(F, l);
  if (CentralDir != nullptr) CentralDir->WriteString(CentralDirectoryRecord(h));
}

// Writes the directory and the end records at the current position, so F must stand right after
// the last entry. NewEntries must equal the number of records added to CentralDir, because the
// totals are built from it and not counted from the stream.
void WriteZipCentralDirectory(sys::TUntypedFile& F, const std::string& Comment,
                              TZip64EndRecord& Zip64Record, bool Append, int32_t NewEntries,
                              core::TMemoryStream* CentralDir) {
  TZip64EndRecord& z = Zip64Record;
  const uint64_t offset = uint64_t(sys::FilePosOf(F));
  if (CentralDir != nullptr && CentralDir->GetSize() > 0)
    sys::BlockWriteExact64(F, CentralDir->Memory(), CentralDir->GetSize());
  // A new archive starts from zero counts. When appending, the counts read from the old archive
  // stay and the new ones are added: 5 old and 2 new entries give 7.
  if (!Append) z = TZip64EndRecord{kZip64EndSignature, 0, 0, 20, 0, 0, 0, 0, 0, 0};
  z.DirectoryOffset = offset;
  z.EntriesOnDisk += uint64_t(std::max(NewEntries, 0));
  z.TotalEntries += uint64_t(std::max(NewEntries, 0));
  z.DirectorySize = uint64_t(sys::FilePosOf(F)) - offset;
  // The size field leaves out the signature and itself: 56 - 12 = 44 bytes.
  z.RecordSize = 44;
  // The record is packed: its fields are read by value, never bound to a
  // reference.
  const auto capped = [](uint64_t Value, uint64_t Cap) { return Value < Cap ? Value : Cap; };
  // A field filled with ones tells readers to look in the Zip64 record. 70000 entries are
  // therefore written as 65535 here, while the Zip64 record keeps 70000.
  const uint16_t on_disk = uint16_t(capped(z.EntriesOnDisk, 0xFFFF));
  const uint16_t total = uint16_t(capped(z.TotalEntries, 0xFFFF));
  const uint32_t size = uint32_t(capped(z.DirectorySize, 0xFFFFFFFFu));
  const uint32_t dir_offset = uint32_t(capped(z.DirectoryOffset, 0xFFFFFFFFu));
  // Exactly 65535 entries also need the Zip64 record, since the short field could not be told from
  // the marker.
  if (z.DirectoryOffset > 0xFFFFFFFEu || on_disk == 0xFFFF || total == 0xFFFF ||
      size == 0xFFFFFFFFu) {
    z.VersionNeeded = 45;
    // Taken before the record is written, because the locator must hold the record's own start.
    // Readers expect the locator directly in front of the ordinary end record, so the order of
    // these three writes is fixed.
    const int64_t record_pos = sys::FilePosOf(F);
    sys::BlockWriteExact64(F, &z, sizeof z);
    std::string locator;
    Put32(locator, kZip64LocatorSignature);
    Put32(locator, z.CentralDirDisk);
    locator.append(reinterpret_cast<const char*>(&record_pos), 8);
    // The total number of disks: the archive is a single file.
    Put32(locator, 1);
    Write(F, locator);
  }
  // The comment's length field has 16 bits, so a longer comment is cut to 65535 bytes.
  const std::string comment = Comment.substr(0, 0xFFFF);
  std::string e;
  Put32(e, kZipEndSignature);
  Put16(e, uint16_t(capped(z.Disk, 0xFFFF)));
  Put16(e, uint16_t(capped(z.CentralDirDisk, 0xFFFF)));
  Put16(e, on_disk);
  Put16(e, total);
  Put32(e, size);
  Put32(e, dir_offset);
  Put16(e, uint16_t(comment.size()));
  e += comment;
  Write(F, e);
}

// Reads the file from its start, wherever it stands, and puts the position back, so a caller can
// go on reading where it was. The running value starts as all ones and is inverted at the end, as
// CRC-32 requires; an empty file gives 0.
uint32_t FileCRC32(sys::TUntypedFile& F) {
  const int64_t saved = sys::FilePosOf(F);
  sys::SeekFile(F, 0);
  std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
  uint32_t crc = 0xFFFFFFFFu;
  for (;;) {
    int64_t done = 0;
    sys::BlockReadEx64(F, buffer.get(), kStreamBuffer, done);
    if (done <= 0) break;
    crc = CRC32Update(crc, buffer.get(), done);
  }
  sys::SeekFile(F, saved);
  return ~crc;
}

// Compresses Source block by block into Dest at its current position, and fills in Info.Encrypted,
// Info.CRC and CompressedSize for the header that the caller writes afterwards. Info.Size must be
// set before the call, because it is checked against the bytes actually read.
bool StreamZipEntryData(sys::TUntypedFile& Source, sys::TUntypedFile& Dest,
                        const std::string& Password, TDataFileInfoRecord& Info,
                        uint32_t& CompressedSize, TZCompressionLevel Level) {
  Info.Encrypted = !Password.empty();
  std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
  std::unique_ptr<TZIPEncryptor> encryptor;
  uint32_t crc = 0xFFFFFFFFu;
  if (Info.Encrypted) {
    // The encryptor needs the CRC before the first byte is written, so an encrypted file is read
    // twice. Without a password the CRC is computed during the single pass below.
    Info.CRC = FileCRC32(Source);
    const uint32_t crc_value = Info.CRC;  // a packed field: passed by value
    encryptor = std::make_unique<TZIPEncryptor>(crc_value, Password);
  }
  TZStreamCompressor compressor(Level);
  CompressedSize = 0;
  // The zlib stream without its 2-byte header and 4-byte trailer: the last 4
  // bytes produced are always held back until more output follows.
  int32_t header_left = 2;
  std::string held;
  int64_t read_total = 0;
  for (bool last = false; !last;) {
    int64_t done = 0;
    sys::BlockReadEx64(Source, buffer.get(), kStreamBuffer, done);
    if (done > 0) {
      read_total += done;
      if (!Info.Encrypted) crc = CRC32Update(crc, buffer.get(), done);
      compressor.Compress(buffer.get(), int32_t(done), false);
    } else {
      compressor.Finish();
      last = true;
    }
    std::string_view out(compressor.Output(), size_t(compressor.Length()));
    // A pass may produce fewer than 2 bytes or none, so the header is dropped in as many steps as
    // it takes.
    const size_t skip = std::min<size_t>(size_t(header_left), out.size());
    header_left -= int32_t(skip);
    held.append(out.substr(skip));
    // The output is viewed in place, so it must be copied to held before it is cleared.
    compressor.ClearOutput();
    // If the first pass yields 1000 bytes, 2 are skipped, 994 are written and 4 stay in held.
    // After the final pass held contains exactly the zlib checksum, which ZIP does not store, and
    // it is dropped.
    if (held.size() > 4) {
      std::string ready = held.substr(0, held.size() - 4);
      held.erase(0, held.size() - 4);
      if (encryptor) ready = encryptor->EncryptString(ready);
      Write(Dest, ready);
      // Counted after encryption, because the header's compressed size covers the bytes as they
      // are stored.
      CompressedSize += uint32_t(ready.size());
    }
  }
  // The header records the size taken before reading. The exception makes AddFileToArchive remove
  // the half-made entry.
  if (read_total != Info.Size) throw EArchiveError("the file changed while it was read");
  if (!Info.Encrypted) Info.CRC = ~crc;
  return true;
}

// ---------------------------------------------------------------------------
// Adding files

bool AddFileToArchive(const TDataRecord& Header, sys::TUntypedFile& F, const std::string& FileName,
                      const std::string& StoredName, std::unique_ptr<crypto::TCipher>& Cipher,
                      bool DeleteAfter, const std::string& Password,
                      core::TMemoryStream* CentralDir, int32_t* Counter, TZCompressionLevel Level,
                      TDataCallbackProc Callback, void* Custom) {
  // Adds one file at F's current position and leaves F behind the new entry. Large ZIP entries are
  // streamed; smaller ones, and all entries of the own format, are coded in memory first. An
  // exception while adding takes the entry back and gives false, so the caller can carry on with
  // the next file.
  sys::TUntypedFile source;
  if (!OpenForReading(source, FileName)) {
    sys::LogError(kLogPrefix + "Can not Open file " + FileName + " for reading");
    Report(Callback, true, StoredName, TDataFileInfoRecord{}, 0, Custom);
    return false;
  }
  TDataFileInfo info;
  int64_t len = 0;
  // These two marks, the end of the archive and the end of the directory so far, are what the
  // handler below returns to.
  const int64_t entry_start = sys::FilePosOf(F);
  const int64_t dir_size = CentralDir != nullptr ? CentralDir->GetSize() : 0;
  bool result = false;
  try {
    const int64_t size = sys::FileSizeOf(source);
    // Checked before the size is narrowed to int32_t below.
    if (size >= kMaxEntrySize) {
      sys::LogError(kLogPrefix + "The file: " + FileName + " is 2 GiB or larger and was not added");
      Report(Callback, true, StoredName, TDataFileInfoRecord{}, size, Custom);
      return false;
    }
    // The own format stores the name's length in one byte, ZIP in two, hence the limits of 255 and
    // 65535 bytes. An empty name is refused in both.
    if (StoredName.empty() || StoredName.size() > (Header.OwnFormat ? 255u : 0xFFFFu)) {
      Report(Callback, true, StoredName, TDataFileInfoRecord{}, size, Custom);
      return false;
    }
    info.FileName = StoredName;
    info.Info.FileTime = sys::GetFileAgeNative(FileName, true);
    info.Info.Size = int32_t(size);
    len = size;
    if (!Header.OwnFormat && size > kZipInMemoryLimit) {
      // The compressed size and the CRC are not known yet, so this header only reserves the space
      // and its 42 is overwritten. No directory record is made, or the entry would be listed
      // twice.
      WriteZipLocalHeader(F, StoredName, 42, nullptr, info.Info);
      uint32_t compressed = 0;
      StreamZipEntryData(source, F, Password, info.Info, compressed, Level);
      const int64_t end = sys::FilePosOf(F);
      sys::SeekFile(F, entry_start);
      // The name is the same, so this header covers the first one exactly and the data behind it
      // stays intact.
      WriteZipLocalHeader(F, StoredName, compressed, CentralDir, info.Info);
      // Back to the end of the data, or the next entry would overwrite this one.
      sys::SeekFile(F, end);
    } else {
      std::string data(size_t(size), '\0');
      int64_t done = 0;
      if (size > 0) sys::BlockReadEx64(source, data.data(), size, done);
      // A short read leaves before anything was written to the archive, so there is nothing to
      // take back.
      if (done < size) {
        sys::LogError(kLogPrefix + "WriteFileData error. The file: " + FileName +
                      " could not be read.");
        return false;
      }
      // Coding comes before the header is written, because the header stores the length that data
      // has afterwards.
      CodeEntryData(true, Password, Header, info, data, Cipher, Level);
      len = int64_t(data.size());
      if (Header.OwnFormat) {
        // An entry of the own format is a length byte, the name, the raw info record, a 4-byte
        // data length and then the data.
        std::string head(1, char(StoredName.size()));
        head += StoredName;
        head.append(reinterpret_cast<const char*>(&info.Info), sizeof info.Info);
        Put32(head, uint32_t(data.size()));
        Write(F, head);
      } else {
        WriteZipLocalHeader(F, StoredName, uint32_t(data.size()), CentralDir, info.Info);
      }
      Write(F, data);
    }
    result = true;
  } catch (const std::exception& e) {
    sys::LogError(kLogPrefix + "Error during archiving of " + FileName + ": " + e.what());
    // Take back what this entry wrote, so the archive stays whole.
    try {
      sys::SeekFile(F, entry_start);
      if (::ftruncate(F.Handle(), entry_start) != 0) sys::IOResultFromErrno();
      sys::IOResult();
      // The directory shrinks together with the file; otherwise it would list an entry that is no
      // longer there. The seek makes the next record follow the last good one.
      if (CentralDir != nullptr) CentralDir->SetSize(dir_size);
      if (CentralDir != nullptr) CentralDir->Seek(dir_size, core::soBeginning);
    } catch (...) {
    }
  }
  sys::CloseFileAfterError(source);
  if (result) {
    // The original is deleted only after its entry was written in full and the file was closed.
    if (DeleteAfter) sys::DeleteFileEx(FileName, true);
    // Counts successes only, which keeps the number in step with the directory records.
    if (Counter != nullptr) ++*Counter;
  }
  Report(Callback, !result, StoredName, info.Info, len, Custom);
  return result;
}

// ---------------------------------------------------------------------------
// Folders

namespace {

// The settings and shared state of one PackFolder run, handed down through the recursion. The
// pointers refer to PackFolder's local objects, which outlive the walk; Counter is the one value
// the walk changes.
struct TPackJob {
  sys::TUntypedFile* F = nullptr;
  TDataRecord* Header = nullptr;
  std::unique_ptr<crypto::TCipher>* Cipher = nullptr;
  core::TMemoryStream* CentralDir = nullptr;
  int32_t Counter = 0;
  core::TAnsiStringArray Excludes;
  bool Recursive = false, IncludeHidden = false, DeleteAfter = false;
  bool HasDateLimit = false, OlderOnly = false;
  // In Unix seconds, compared with modification times, and used only when HasDateLimit is set.
  int64_t DateLimit = 0;
  // Zero or less means no limit.
  int32_t MaxSize = 0;
  dev_t ArchiveDev = 0;
  ino_t ArchiveIno = 0;
  std::string Prefix, NameOverride, Password;
  TZCompressionLevel Level = zcDefault;
  TDataCallbackProc Callback = nullptr;
  void* Custom = nullptr;
};

bool Excluded(const TPackJob& Job, const std::string& Full, const std::string& Rel,
              const std::string& Name) {
  for (const std::string& mask : Job.Excludes) {
    const std::string& text = (mask[0] == '/' || mask[0] == '\\')   ? Full
                              : mask.find('/') != std::string::npos ? Rel
                                                                    : Name;
    if (core::MatchesMask(LowerAscii(text), mask, true)) return true;
  }
  return false;
}

// Walks Base + Rel and adds each file that passes the filters. Both must end with a slash or, for
// Rel, be empty, because names are simply joined to them. Folders get no entry of their own, and
// the name, exclude, size and date filters are applied to files only: a folder is entered even if
// its name matches an exclude mask.
void AddFolderToArchive(TPackJob& Job, const std::string& Base, const std::string& Rel,
                        const std::string& FileMask) {
  sys::TSearchRecord sr;
  for (int32_t r = sys::FindFirstUTF8(Base + Rel + "*", sys::faAnyFile, sr); r == 0;
       r = sys::FindNextUTF8(sr)) {
    const std::string& name = sr.Name;
    if (name == "." || name == "..") continue;
    const bool hidden = (sr.Attr & (sys::faHidden | sys::faSysFile)) != 0;
    // Skipping a hidden folder here also skips everything in it.
    if (hidden && !Job.IncludeHidden) continue;
    if (sr.Attr & sys::faDirectory) {
      if (Job.Recursive) AddFolderToArchive(Job, Base, Rel + name + "/", FileMask);
      continue;
    }
    const std::string full = Base + Rel + name;
    struct stat st;
    // A link is added with what it leads to, unless that is a folder; the
    // archive itself is known by its device and inode.
    if (::stat(full.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      if (st.st_dev == Job.ArchiveDev && st.st_ino == Job.ArchiveIno) continue;
      // The filters below should judge the file that will be read, not the link to it. If stat
      // fails, the values from the search stay.
      sr.Size = st.st_size;
      sr.Time = st.st_mtime;
    }
    if (!FileMask.empty() && !core::MatchesMask(name, FileMask, true)) continue;
    if (!Job.Excludes.empty() && Excluded(Job, full, Rel + name, name)) continue;
    if (Job.MaxSize > 0 && sr.Size > Job.MaxSize) continue;
    // With OlderOnly, files changed after the limit are skipped, otherwise those changed before
    // it. A file exactly at the limit passes both ways.
    if (Job.HasDateLimit && (Job.OlderOnly ? sr.Time > Job.DateLimit : sr.Time < Job.DateLimit))
      continue;
    // Prefix "backup/", Rel "src/" and name "a.c" give "backup/src/a.c". An override replaces only
    // the last part, and does so for every file added.
    const std::string stored =
        Job.Prefix + Rel + (Job.NameOverride.empty() ? name : Job.NameOverride);
    // The result is ignored on purpose of the walk: one file that cannot be added does not stop
    // the others.
    AddFileToArchive(*Job.Header, *Job.F, full, stored, *Job.Cipher, Job.DeleteAfter, Job.Password,
                     Job.CentralDir, &Job.Counter, Job.Level, Job.Callback, Job.Custom);
  }
  sys::FindCloseUTF8(sr);
}

// Compares device and inode, so two paths that reach one file through links count as the same. If
// either does not exist the answer is false, as for an archive still to be created.
bool SameFile(const std::string& A, const std::string& B) {
  struct stat a, b;
  return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

// Opens or creates the archive, finds where new entries go, walks Source and finally writes the
// ZIP directory. True means that the archive was completed, not that every file went in: files
// that could not be added are told through Callback.
bool PackFolder(const std::string& ArchiveName, const std::string& Source, bool Append,
                const std::string& ArchivePrefix, const std::string& ExcludeMasks, bool Recursive,
                int32_t MaxSize, int32_t AgeDays, bool DeleteAfter, const std::string& Password,
                bool NewOwnFormat, TZCompressionLevel Level, bool IncludeHidden,
                TDataCallbackProc Callback, void* Custom, bool UTF8, std::string Comment,
                const std::string& NameOverride) {
  (void)UTF8;  // names are UTF-8 on this platform
  if (ArchiveName.empty() || Source.empty()) return false;
  const std::string folder = sys::ExtractFilePathEx(ArchiveName);
  // Only logged, because opening the archive below decides whether the run can go on.
  if (!folder.empty() && !sys::ForceDirectories(folder, true))
    sys::LogError(kLogPrefix + "Folder " + folder + " not accessible");
  if (Append && !sys::FileExistsEx(ArchiveName, true)) Append = false;
  if (!Append && SameFile(ArchiveName, Source)) {
    // Creating the archive would empty the file it is to pack.
    sys::LogError(kLogPrefix + "Can not open " + ArchiveName + " for writing");
    return false;
  }
  sys::TUntypedFile f;
  sys::AssignFileEx(f, ArchiveName, true);
  if (Append) {
    sys::ResetFile(f, 2, 1, true);
  } else {
    sys::RewriteFile(f, 1);
  }
  if (sys::IOResult() != 0) {
    sys::LogError(kLogPrefix + "Can not open " + ArchiveName + " for writing");
    return false;
  }
  bool result = true;
  TDataRecord header;
  header.OwnFormat = NewOwnFormat;
  std::unique_ptr<crypto::TCipher> cipher;
  std::unique_ptr<core::TMemoryStream> central_dir;
  TZip64EndRecord zip64{};
  std::string old_tail;  // the old directory and end records, for a failed append
  int64_t old_dir = -1;
  try {
    if (Append) {
      // When appending, the format found in the archive replaces NewOwnFormat, since one file
      // cannot mix the two.
      if (!ReadArchiveHeader(header, f, "", false)) {
        sys::CloseFileAfterError(f);
        return false;
      }
      if (header.OwnFormat) {
        // The own format has no directory at its end, so new entries simply follow the last one.
        sys::SeekFile(f, sys::FileSizeOf(f));
      } else {
        int64_t first = 0;
        if (ReadZipEndRecord(f, first, &zip64, &central_dir, &Comment) < 0) {
          // Without an end record there is no directory to extend. Clearing Append makes the later
          // steps start a new one, while writing goes on behind the existing bytes.
          Append = false;
          sys::SeekFile(f, sys::FileSizeOf(f));
        } else {
          old_dir = int64_t(zip64.DirectoryOffset);
          sys::SeekFile(f, old_dir);
          // New entries are written over the old directory, so its bytes up to the end of the file
          // are kept to restore the archive if the walk fails.
          old_tail.resize(size_t(sys::FileSizeOf(f) - old_dir));
          sys::BlockReadExact64(f, old_tail.data(), int64_t(old_tail.size()));
          sys::SeekFile(f, old_dir);
        }
      }
    }
    if (!Append) {
      if (header.OwnFormat) {
        header = TDataRecord{true, 3, int32_t(std::time(nullptr)), nullptr};
        WriteArchiveHeader(header, f);
      } else {
        central_dir = std::make_unique<core::TMemoryStream>();
      }
    }
    if (header.OwnFormat && header.Version != 3) {
      sys::CloseFileAfterError(f);
      return false;
    }
  } catch (const std::exception& e) {
    sys::LogError(kLogPrefix + "Error during archiving of " + ArchiveName + ": " + e.what());
    sys::CloseFileAfterError(f);
    return false;
  }
  // Taken from the open file, so the walk can recognise the archive even when it lies inside the
  // folder being packed.
  struct stat archive_stat {};
  ::fstat(f.Handle(), &archive_stat);
  TPackJob job;
  job.F = &f;
  job.Header = &header;
  job.Cipher = &cipher;
  // Must come after the steps above have settled which directory stream is used. It stays null for
  // the own format.
  job.CentralDir = central_dir.get();
  job.Excludes = SplitMasks(ExcludeMasks);
  job.Recursive = Recursive;
  job.IncludeHidden = IncludeHidden;
  job.DeleteAfter = DeleteAfter;
  job.HasDateLimit = AgeDays != 0;
  job.OlderOnly = AgeDays < 0;
  // AgeDays of 7 sets the limit 604800 seconds back and keeps newer files; -7 sets the same limit
  // and keeps older ones.
  job.DateLimit = int64_t(std::time(nullptr)) - int64_t(std::abs(AgeDays)) * 86400;
  job.MaxSize = MaxSize;
  job.ArchiveDev = archive_stat.st_dev;
  job.ArchiveIno = archive_stat.st_ino;
  job.Prefix = ArchivePrefix;
  job.NameOverride = NameOverride;
  job.Password = Password;
  job.Level = Level;
  job.Callback = Callback;
  job.Custom = Custom;
  try {
    const std::string src = sys::NormalizePath(Source, true, false, false, true, true);
    if (sys::DirectoryExistsEx(src, true)) {
      AddFolderToArchive(job, src, "", "");
    } else {
      AddFolderToArchive(job, sys::ExtractFilePathEx(Source), "", sys::ExtractFileNameEx(Source));
    }
  } catch (const std::exception& e) {
    sys::LogError(kLogPrefix + "Error during archiving of " + Source + ": " + e.what());
    result = false;
  }
  try {
    if (!header.OwnFormat) {
      // A new archive gets its directory even after a failed walk, so that the entries already
      // written can be read.
      if (result || !Append) {
        WriteZipCentralDirectory(f, Comment, zip64, Append, job.Counter, central_dir.get());
      } else {
        // Put the archive back as it was.
        sys::SeekFile(f, old_dir);
        Write(f, old_tail);
      }
    }
    // The file may still hold bytes behind the position. If the old directory began at 1000 with a
    // 200-byte tail and failed entries reached 5000, restoring ends at 1200 and the rest is cut
    // off.
    if (::ftruncate(f.Handle(), sys::FilePosOf(f)) != 0) result = false;
    sys::CloseFile(f);
    if (sys::IOResult() != 0) result = false;
  } catch (const std::exception& e) {
    sys::LogError(kLogPrefix + "Error during archiving of " + ArchiveName + ": " + e.what());
    sys::CloseFileAfterError(f);
    result = false;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Removing entries

namespace {

// The bytes of H's data descriptor at End (0 without one).
int64_t DescriptorLength(sys::TUntypedFile& F, const TFileHeader& H, int64_t End, int64_t Limit) {
  // Bit 3 of the flags says that the CRC and sizes follow the data in a descriptor.
  if ((H.Flags & 8) == 0) return 0;
  const bool wide = H.CompressedSize >= 0xFFFFFFFFu || H.UncompressedSize >= 0xFFFFFFFFu;
  // The descriptor is a 4-byte CRC and two sizes: 4 + 4 + 4 = 12 bytes, or 4 + 8 + 8 = 20 with
  // Zip64 sizes. Its signature is optional, so 4 more bytes are counted only when it is found.
  int64_t len = wide ? 20 : 12;
  uint32_t sig = 0;
  if (End + 4 <= Limit) {
    sys::SeekFile(F, End);
    sys::BlockReadExact(F, &sig, 4);
    if (sig == kZipDescriptorSignature) len += 4;
  }
  // Never reaches past Limit, so a descriptor cannot take in part of the next entry or of the
  // directory.
  return std::min(len, Limit - End);
}

// Positions From itself but writes wherever To stands, so successive calls append to To.
void CopyRange(sys::TUntypedFile& From, sys::TUntypedFile& To, int64_t Pos, int64_t Count) {
  std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
  sys::SeekFile(From, Pos);
  while (Count > 0) {
    const int64_t n = std::min(Count, kStreamBuffer);
    sys::BlockReadExact64(From, buffer.get(), n);
    sys::BlockWriteExact64(To, buffer.get(), n);
    Count -= n;
  }
}

}  // namespace

// Copies the entries that match no mask into a temporary file and renames it to DestArchive. The
// destination changes only in that last step, so it may be the same path as the source. Archives
// of the own format are refused.
bool RemoveFromArchive(const std::string& SourceArchive, const std::string& DestArchive,
                       int32_t& ErrorCode, const std::string& Masks, bool UTF8) {
  (void)UTF8;
  // Stands for every failure below; only the successful end sets it to 0.
  ErrorCode = 3;
  if (SourceArchive.empty() || DestArchive.empty()) return false;
  const core::TAnsiStringArray masks = SplitMasks(Masks);
  sys::TUntypedFile src;
  if (!OpenForReading(src, SourceArchive)) return false;
  std::string temp;
  // Created beside the destination because a rename works only within one file system.
  const int fd = sys::CreateTempBeside(DestArchive, ".tmp", 0666, temp);
  if (fd < 0) return false;
  ::close(fd);
  sys::TUntypedFile dest;
  bool ok = false;
  try {
    TDataRecord header;
    if (ReadArchiveHeader(header, src, "", false) && !header.OwnFormat &&
        header.Directory != nullptr) {
      sys::AssignFileEx(dest, temp, true);
      sys::Reset(dest, 1, sys::fmReadWrite);
      sys::InOutCheck();
      const TZipDirectory& d = *header.Directory;
      // The directory may list entries in another order than they lie in the file, so the starts
      // are sorted to find each entry's neighbour.
      std::vector<int64_t> starts;
      for (const TFileHeader& h : d.Entries) starts.push_back(h.LocalStart);
      std::sort(starts.begin(), starts.end());
      // Keeps whatever precedes the first entry, such as the program part of a self-extracting
      // archive.
      CopyRange(src, dest, 0, starts.empty() ? d.DirectoryStart : starts.front());
      core::TMemoryStream central_dir;
      int32_t count = 0;
      for (const TFileHeader& h : d.Entries) {
        TDataFileInfo info;
        info.FileName = h.FileName;
        // Changes only the name used for matching; the stored name is copied as it is.
        std::replace(info.FileName.begin(), info.FileName.end(), '\\', '/');
        if (!masks.empty() && MatchesAnyMask(info, masks)) continue;
        // With starts 0, 500 and 900 and the directory at 1300, the entry at 500 ends by 900 and
        // the last one by 1300.
        const auto next = std::upper_bound(starts.begin(), starts.end(), h.LocalStart);
        const int64_t limit = next == starts.end() ? d.DirectoryStart : *next;
        const int64_t data_end = h.DataStart + int64_t(h.CompressedSize);
        const int64_t end = data_end + DescriptorLength(src, h, data_end, limit);
        TFileHeader copy = h;
        // Must be read before the copy moves the position. It is the only field changed in the
        // directory record.
        copy.LocalHeaderOffset = uint64_t(sys::FilePosOf(dest));
        // Header, data and descriptor are copied as stored, so nothing is unpacked and no password
        // is needed.
        CopyRange(src, dest, h.LocalStart, end - h.LocalStart);
        central_dir.WriteString(CentralDirectoryRecord(copy));
        ++count;
      }
      TZip64EndRecord zip64{};
      WriteZipCentralDirectory(dest, "", zip64, false, count, &central_dir);
      sys::CloseFile(dest);
      // Write errors must surface before the rename, or an incomplete file could replace the
      // destination.
      sys::InOutCheck();
      sys::CloseFileAfterError(src);
      ok = ::rename(temp.c_str(), DestArchive.c_str()) == 0;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  sys::CloseFileAfterError(dest);
  sys::CloseFileAfterError(src);
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  ErrorCode = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Queries

namespace {

// Calls Visit for every entry of ArchiveName until it answers false; false
// when the archive cannot be opened or its header read. Exceptions end the
// walk quietly.
template <typename TVisit>
bool WalkEntries(const std::string& ArchiveName, TVisit Visit) {
  // Shared by the queries below. True means only that the header was read: after an exception the
  // visitor keeps what it has seen so far.
  sys::TUntypedFile f;
  if (!OpenForReading(f, ArchiveName)) return false;
  try {
    TDataRecord header;
    if (!ReadArchiveHeader(header, f, ArchiveName, true)) return false;
    TDataFileInfo info;
    while (ReadEntryHeader(header, f, info)) {
      if (!Visit(info)) break;
      // Without a directory the entries are found one after another, so the data must be skipped
      // to reach the next header. With a directory no such step is made.
      if (header.Directory == nullptr) sys::SeekFile(f, sys::FilePosOf(f) + info.StoredLength);
    }
  } catch (const std::exception&) {
    // What was read stands.
  }
  return true;
}

}  // namespace

bool ListArchive(const std::string& ArchiveName, core::TAnsiStrings* Lines, bool UTF8) {
  (void)UTF8;
  if (Lines == nullptr) return false;
  return WalkEntries(ArchiveName, [&](const TDataFileInfo& info) {
    // Names ending in a slash are folders and are left out of the list.
    if (info.FileName.back() == '/') return true;
    const TDataFileInfoRecord& r = info.Info;
    // Gives one line per file, such as "a.txt;120;1700000000;300;0;1": name, stored length, time,
    // size, flags and whether it is encrypted.
    Lines->Add(info.FileName + ";" + std::to_string(info.StoredLength) + ";" +
               std::to_string(r.FileTime) + ";" + std::to_string(r.Size) + ";" +
               std::to_string(r.Flags) + ";" + (r.Encrypted ? "1" : "0"));
    return true;
  });
}

// Counts folder entries too, so the number can exceed the lines of ListArchive. An archive that
// cannot be opened gives 0.
int32_t CountArchiveEntries(const std::string& ArchiveName) {
  int32_t count = 0;
  WalkEntries(ArchiveName, [&](const TDataFileInfo&) {
    ++count;
    return true;
  });
  return count;
}

bool IsArchiveEncrypted(const std::string& ArchiveName, bool UTF8) {
  (void)UTF8;
  bool encrypted = false;
  WalkEntries(ArchiveName, [&](const TDataFileInfo& info) {
    // The first entry alone decides, as the walk ends here; an archive without entries counts as
    // not encrypted.
    encrypted = info.Info.Encrypted != 0;
    return false;
  });
  return encrypted;
}

std::string ReadArchiveComment(const std::string& ArchiveName) {
  sys::TUntypedFile f;
  if (!OpenForReading(f, ArchiveName)) return "";
  std::string comment;
  try {
    TDataRecord header;
    // An empty result covers a missing comment, an unreadable archive and the own format alike.
    if (!ReadArchiveHeader(header, f, "", true, &comment) || header.OwnFormat) return "";
  } catch (const std::exception&) {
    return "";
  }
  return comment;
}

// Reads the comment as "key=value" items separated by semicolons. In "Kind=full;Lang=de" the key
// "lang" gives "de"; case is ignored for ASCII letters and the first match wins.
std::string GetArchiveCommentValue(const std::string& ArchiveName, const std::string& Key) {
  const std::string comment = ReadArchiveComment(ArchiveName);
  const std::string key = LowerAscii(Key);
  for (int64_t i = 0;; ++i) {
    const std::string item = core::GetToken(comment, i, ';');
    // GetToken's empty answer is the only end mark, so the search stops at the first empty item.
    if (item.empty()) break;
    if (LowerAscii(core::GetToken(item, 0, '=')) == key) return core::GetToken(item, 1, '=');
  }
  return "";
}

int64_t GetZipDataOffset(const std::string& ArchiveName, bool UTF8) {
  (void)UTF8;
  sys::TUntypedFile f;
  if (!OpenForReading(f, ArchiveName)) return -1;
  int64_t first = -1;
  // A negative result means that no usable end record was found, and the caller gets -1, just as
  // for a file that does not open.
  if (ReadZipEndRecord(f, first) < 0) return -1;
  return first;
}

}  // namespace streams
