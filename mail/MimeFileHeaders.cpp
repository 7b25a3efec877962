#include "mail/MimeFileHeaders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "mail/MimeText.h"
#include "system/ErrorLogUnit.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/WholeFile.h"

namespace mail {

namespace {

constexpr size_t kMaxBlockBytes = 65535;
constexpr size_t kMaxBlockLines = 2048;
constexpr size_t kCopyBlock = 65535;

// Whether Line (with its LF) ends a header block.
bool IsEndOfBlockLine(std::string_view Line) {
  return Line == "\n" || Line == ".\n" || Line == "\r\n" || Line == ".\r\n";
}

// Where the header block ends in the first bytes of a file: its length and
// how it ended, or Length npos while more bytes are needed.
struct TBlockScan {
  size_t Scanned = 0;    // bytes walked
  size_t LineStart = 0;  // where the line being walked begins
  size_t Lines = 0;      // complete lines walked
  size_t Length = std::string::npos;
  THeaderBlockEnd End = hbeEndOfFile;

  void Walk(std::string_view Data) {
    for (; Scanned < Data.size() && Length == std::string::npos; ++Scanned) {
      if (Data[Scanned] != '\n') continue;
      const size_t line_end = Scanned + 1;
      if (line_end > kMaxBlockBytes) {
        Finish(kMaxBlockBytes, hbeLimit);
      } else if (++Lines > kMaxBlockLines) {
        Finish(LineStart, hbeLimit);
      } else if (Lines > 1 && IsEndOfBlockLine(Data.substr(LineStart, line_end - LineStart))) {
        Finish(line_end, hbeEmptyLine);
      }
      LineStart = line_end;
    }
  }
  // All of the file has been walked.
  void AtEndOfData(size_t Size) {
    if (Length != std::string::npos) return;
    if (Size > kMaxBlockBytes)
      Finish(kMaxBlockBytes, hbeLimit);
    else if (LineStart < Size && Lines + 1 > kMaxBlockLines)
      Finish(LineStart, hbeLimit);
    else
      Finish(Size, hbeEndOfFile);
  }
  void Finish(size_t Len, THeaderBlockEnd How) {
    Length = Len;
    End = How;
  }
};

// A header name a line can be written with: not empty when trimmed, no CR
// or LF (which would end the line early).
bool IsUsableHeaderName(std::string_view Name) {
  return !detail::TrimView(Name).empty() && Name.find_first_of("\r\n") == std::string_view::npos;
}

// Value trimmed of blanks, TABs, CRs and LFs, with each line break inside it
// that no blank or TAB follows (so that does not fold the line) written as
// one blank.
std::string HeaderLineValue(std::string_view Value) {
  const std::string_view v = detail::TrimBlanksView(Value);
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\r' && v[i] != '\n') {
      out += v[i];
      continue;
    }
    const size_t len = v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n' ? 2 : 1;
    const size_t next = i + len;
    if (next < v.size() && (v[next] == ' ' || v[next] == '\t'))
      out.append(v.substr(i, len));
    else
      out += ' ';
    i = next - 1;
  }
  return out;
}

// Inserts Line after the last header line of Block (after the last LF
// before its final byte); a block without one gets Line at its end, on a
// line of its own.
void InsertAfterLastHeader(std::string& Block, const std::string& Line) {
  const size_t lf = Block.size() >= 2 ? Block.rfind('\n', Block.size() - 2) : std::string::npos;
  if (lf != std::string::npos) {
    Block.insert(lf + 1, Line);
    return;
  }
  if (!Block.empty() && Block.back() != '\n') Block += "\r\n";
  Block += Line;
}

// Replaces (or with Remove deletes) the first header Name of Block with its
// continuation lines; adds the line when absent and AddIfMissing.
void ChangeHeaderInBlock(std::string& Block, std::string_view Name, const std::string& Value,
                         bool AddIfMissing, bool Remove) {
  const std::string line = std::string(Name) + Value + "\r\n";
  const std::string key(detail::TrimView(Name));
  size_t start = std::string::npos;
  if (detail::StartsTextAscii(key, Block)) {
    start = 0;
  } else {
    const size_t lf = detail::FindTextAscii("\n" + key, Block);
    if (lf != std::string::npos) start = lf + 1;
  }
  if (start == std::string::npos) {
    if (AddIfMissing) InsertAfterLastHeader(Block, line);
    return;
  }
  size_t end = start;
  for (;;) {
    const size_t lf = Block.find('\n', end);
    if (lf == std::string::npos) {
      end = Block.size();
      break;
    }
    end = lf + 1;
    if (end >= Block.size() || !detail::IsContinuation(std::string_view(Block).substr(end))) break;
  }
  Block.erase(start, end - start);
  if (!Remove) Block.insert(start, line);
}

// The names, colon included, of the header lines of Block that match Mask.
std::vector<std::string> MatchingHeaderNames(std::string_view Block, std::string_view Mask) {
  std::vector<std::string> names;
  while (!Block.empty()) {
    const size_t lf = Block.find('\n');
    std::string_view line = Block.substr(0, lf);
    Block.remove_prefix(lf == std::string_view::npos ? Block.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || detail::IsContinuation(line)) continue;
    std::string name(line.substr(0, line.find(':')));
    name += ':';
    if (core::MatchesMask(name, Mask, true)) names.push_back(std::move(name));
  }
  return names;
}

std::string OutputFileName(const std::string& FileName, const std::string& DestFileName) {
  return DestFileName.empty() ? FileName + sys::ExtractFileExtEx(FileName) : DestFileName;
}

// The file a symbolic link Name leads to; Name itself otherwise.
std::string FileBehindLink(const std::string& Name) {
  struct stat link {};
  if (!sys::IsUsablePath(Name) || lstat(Name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
    return Name;
  char* real = realpath(Name.c_str(), nullptr);
  if (real == nullptr) return Name;
  std::string target(real);
  free(real);
  return target;
}

// Copies Source from its position to its end into the descriptor Out.
bool CopyRestOfFile(sys::TUntypedFile& Source, int Out) {
  std::string buffer(kCopyBlock, '\0');
  try {
    for (;;) {
      int64_t got = 0;
      sys::BlockReadEx64(Source, buffer.data(), int64_t(buffer.size()), got);
      if (got <= 0) return true;
      if (sys::SafeWrite(Out, buffer.data(), size_t(got)) != got) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

// Writes NewHeader and the rest of the open Source (from SkipBytes) into a
// temporary beside Dest and renames it over Dest.
bool WriteReplacement(sys::TUntypedFile& Source, int64_t SkipBytes, const std::string& DestFileName,
                      std::string_view NewHeader) {
  const std::string dest = FileBehindLink(DestFileName);
  struct stat old {};
  const bool existed = sys::IsUsablePath(dest) && stat(dest.c_str(), &old) == 0;
  std::string temp;
  // A new file gets 0666 less the umask from its creation; an existing one
  // keeps its bits (set below), and the temporary stays private until then.
  const int fd = sys::CreateTempBeside(dest, ".tmphdr", existed ? 0600 : 0666, temp);
  if (fd < 0) return false;
  sys::Seek(Source, SkipBytes);
  bool ok = sys::IOResult() == 0;
  if (ok && !NewHeader.empty())
    ok = sys::SafeWrite(fd, NewHeader.data(), NewHeader.size()) == int64_t(NewHeader.size());
  if (ok) ok = CopyRestOfFile(Source, fd);
  if (ok && existed) {
    // The owner and group stay where this process may keep them.
    [[maybe_unused]] const int owner_kept = fchown(fd, old.st_uid, old.st_gid);
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  if (ok) ok = fsync(fd) == 0;
  if (sys::SafeClose(fd) != 0) ok = false;
  if (ok) ok = std::rename(temp.c_str(), dest.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// The header block of FileName for an edit of the header HeaderName: false
// for a name no line can be written with, an unreadable file and a block cut
// by a limit (an edit would land in the data).
bool ReadEditableBlock(const std::string& FileName, std::string_view HeaderName,
                       std::string& Block) {
  THeaderBlockEnd end;
  return IsUsableHeaderName(HeaderName) && ReadFileHeaderBlock(FileName, Block, end) &&
         end != hbeLimit;
}

void LogEditFailure(std::string_view Format, const std::string& FileName,
                    const std::string& Output) {
  sys::LogError(core::SafeFormat(Format, {FileName, Output}));
}

}  // namespace

bool ReadFileHeaderBlock(const std::string& FileName, std::string& Block) {
  THeaderBlockEnd end;
  return ReadFileHeaderBlock(FileName, Block, end);
}

bool ReadFileHeaderBlock(const std::string& FileName, std::string& Block, THeaderBlockEnd& End) {
  Block.clear();
  End = hbeEndOfFile;
  sys::ClearIOResult();
  sys::TUntypedFile f;
  sys::AssignFileEx(f, FileName);
  sys::ResetFile(f, 0, 1);
  if (sys::IOResult() != 0) return false;
  TBlockScan scan;
  bool ok = true;
  try {
    char chunk[512];
    for (;;) {
      int64_t got = 0;
      sys::BlockReadEx64(f, chunk, sizeof chunk, got);
      Block.append(chunk, size_t(got));
      scan.Walk(Block);
      if (scan.Length != std::string::npos) break;
      if (got < int64_t(sizeof chunk) || Block.size() > kMaxBlockBytes) {
        scan.AtEndOfData(Block.size());
        break;
      }
    }
  } catch (const std::exception&) {
    ok = false;
  }
  sys::CloseFile(f);
  sys::IOResult();
  if (!ok) {
    Block.clear();
    return false;
  }
  Block.resize(scan.Length);
  End = scan.End;
  return true;
}

bool ReplaceFileHeaderBlock(const std::string& FileName, const std::string& DestFileName,
                            int64_t SkipBytes, std::string_view NewHeader) {
  if (SkipBytes < 0 || DestFileName.empty()) return false;
  sys::ClearIOResult();
  sys::TUntypedFile source;
  sys::AssignFileEx(source, FileName);
  sys::ResetFile(source, 0, 1);
  if (sys::IOResult() != 0) return false;
  const bool ok = WriteReplacement(source, SkipBytes, DestFileName, NewHeader);
  sys::CloseFile(source);
  sys::IOResult();
  return ok;
}

std::string AddFileHeader(const std::string& FileName, std::string_view HeaderName,
                          std::string_view Value, const std::string& DestFileName, bool AtTop) {
  const std::string output = OutputFileName(FileName, DestFileName);
  std::string block;
  bool ok = ReadEditableBlock(FileName, HeaderName, block);
  if (ok) {
    const size_t old_length = block.size();
    const std::string line = std::string(HeaderName) + HeaderLineValue(Value) + "\r\n";
    if (AtTop)
      block.insert(0, line);
    else
      InsertAfterLastHeader(block, line);
    ok = ReplaceFileHeaderBlock(FileName, output, int64_t(old_length), block);
  }
  if (ok) return output;
  LogEditFailure("Mime Class: Could not add file header (%s->%s)", FileName, output);
  return std::string();
}

std::string ChangeFileHeader(const std::string& FileName, std::string_view HeaderName,
                             std::string_view Value, bool AddIfMissing,
                             const std::string& DestFileName, bool Remove, bool UseMask) {
  const std::string output = OutputFileName(FileName, DestFileName);
  std::string block;
  bool ok = ReadEditableBlock(FileName, HeaderName, block);
  if (ok) {
    const size_t old_length = block.size();
    const std::string value = HeaderLineValue(Value);
    if (UseMask) {
      for (const std::string& name : MatchingHeaderNames(block, detail::TrimView(HeaderName)))
        ChangeHeaderInBlock(block, name, value, AddIfMissing, Remove);
    } else {
      ChangeHeaderInBlock(block, HeaderName, value, AddIfMissing, Remove);
    }
    ok = ReplaceFileHeaderBlock(FileName, output, int64_t(old_length), block);
  }
  if (ok) return output;
  LogEditFailure("Mime Class: Could not change file header (%s->%s)", FileName, output);
  return std::string();
}

std::string RemoveFileHeader(const std::string& FileName, std::string_view HeaderName,
                             const std::string& DestFileName, bool UseMask) {
  return ChangeFileHeader(FileName, HeaderName, std::string_view(), false, DestFileName, true,
                          UseMask);
}

}  // namespace mail
