/*
 * Puts the file layer's calls under two ways of reporting errors. The functions that open files
 * leave their outcome as the pending I/O result, which the caller must collect; size, position,
 * seek, end-of-file and text calls run InOutCheck at once and raise. ReadLineFromFile keeps its
 * state in the caller's buffer between calls and leaves read errors pending.
 */
#include "system/FileUnit.h"

#include <sys/file.h>

#include <algorithm>
#include <cstring>

#include "system/SafeCalls.h"

namespace sys {

// ---------------------------------------------------------------------------
// Opening and reading files

void AssignFileEx(TUntypedFile& F, const std::string& FileName, bool) {
  AssignFile(F, FileName);
}

void AssignTextFile(TTextFile& T, const std::string& FileName, bool) {
  AssignFile(T, FileName);
}

void ResetFile(TUntypedFile& F, uint8_t Mode, uint32_t RecSize, bool) {
  Reset(F, RecSize, Mode);
  if (Mode == 0) return;
  const uint16_t code = IOResult();
  if (code != 0) {
    // IOResult() cleared the code by reading it, so it is put back for the caller; no lock is
    // tried on a file that did not open.
    SetIOResult(code);
    return;
  }
  if (SafeFlock(F.Handle(), LOCK_EX | LOCK_NB) != 0) {
    // Taken before the close, which may change errno.
    IOResultFromErrno();
    CloseFileAfterError(F);
  }
}

void RewriteFile(TUntypedFile& F, uint32_t RecSize) {
  Rewrite(F, RecSize);
}

void ResetTextFile(TTextFile& T) {
  Reset(T);
}

void AppendTextFile(TTextFile& T) {
  Append(T);
}

void RewriteTextFile(TTextFile& T) {
  Rewrite(T);
}

int64_t FileSizeOf(TUntypedFile& F) {
  const int64_t size = FileSize(F);
  InOutCheck();
  return size;
}

int64_t FilePosOf(TUntypedFile& F) {
  const int64_t pos = FilePos(F);
  InOutCheck();
  return pos;
}

void SeekFile(TUntypedFile& F, int64_t Position) {
  Seek(F, Position);
  InOutCheck();
}

bool EofEx(TUntypedFile& F, int64_t BufLen) {
  if (BufLen > 0) return false;
  const bool at_end = Eof(F);
  InOutCheck();
  return at_end;
}

void WriteText(TTextFile& T, std::string_view S) {
  Write(T, S);
  InOutCheck();
}

void WriteTextLine(TTextFile& T, std::string_view S) {
  WriteLn(T, S);
  InOutCheck();
}

void ReadText(TTextFile& T, std::string& S) {
  Read(T, S);
  InOutCheck();
}

void ReadTextLine(TTextFile& T, std::string& S) {
  ReadLn(T, S);
  InOutCheck();
}

void ReadTextShort(TTextFile& T, std::string& S) {
  Read(T, S, 255);
  InOutCheck();
}

void ReadTextLineShort(TTextFile& T, std::string& S) {
  ReadLn(T, S, 255);
  InOutCheck();
}

bool ReadLineFromFile(TUntypedFile& F, std::string& Line, std::string& Buffer, int64_t& BufLen,
                      bool KeepLineEnd, bool* NoLineEnd) {
  // The caller keeps its unread bytes at the front of Buffer.
  int64_t len = std::clamp<int64_t>(BufLen, 0, int64_t(Buffer.size()));
  // The line cutter counts positions from 1, with 0 for an empty buffer.
  int64_t pos = len > 0 ? 1 : 0;
  const bool got =
      detail::CutBufferedLine(F, Buffer, pos, len, Line, KeepLineEnd, NoLineEnd, false);
  // With pos 4 and len 10, seven bytes are unread; they move to the front, where the next call
  // expects them.
  BufLen = pos > 0 ? len - pos + 1 : 0;
  if (pos > 1) std::memmove(Buffer.data(), Buffer.data() + pos - 1, size_t(BufLen));
  return got;
}

}  // namespace sys
