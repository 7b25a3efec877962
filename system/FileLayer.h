// The platform's file variables: untyped files (records of a fixed size, read
// and written in blocks) and buffered text files, which report failures
// through the calling thread's pending I/O result (system/SafeCalls.h) with
// the platform's codes and texts (core::EInOutError). System services; the
// file library, the whole-file load and save and every later file user build
// on it.
//
// The rules of the platform's I/O checking:
// - Every operation below that can fail sets the pending I/O result instead
//   of raising, and does nothing at all while a result is pending (so a
//   failed open makes the reads and writes after it no-ops until the caller
//   reads IOResult()). CloseFile is the exception: it always releases the
//   descriptor (see there).
// - Code that runs with I/O checking on calls InOutCheck() after each
//   operation: a pending result is cleared and raised as EInOutError.
// - Codes: 2 file not found, 3 path not found (and names too long), 4 too
//   many open files, 5 access denied, 6 invalid handle, 100 read past end of
//   file, 101 disk full (and write errors), 102 file not assigned, 103 file not
//   open, 104 not open for input, 105 not open for output, 107 locked by
//   another holder; other errno values pass as they are (IOResultFromErrno).
// - A name is bound only when the file system could ever open it: at most
//   MaxPathLength bytes and no zero byte. It is never cut; an unbound variable
//   fails its open with 102.
// - Every descriptor is opened with O_CLOEXEC. A variable closes its file when
//   it is destroyed (errors are then ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

// The longest path the kernel accepts: PATH_MAX (4096) including the final
// zero byte.
constexpr size_t MaxPathLength = 4095;

// True when Name can be handed to the C library unchanged: not longer than
// MaxPathLength and free of zero bytes (which would cut it short).
bool IsUsablePath(std::string_view Name);

// The mode of a file variable. A variable that was never bound has mode 0.
enum : uint32_t {
  fmClosed = 0xD7B0,
  fmInput = 0xD7B1,
  fmOutput = 0xD7B2,
  fmInOut = 0xD7B3,
};

// The access of Reset for untyped files (the platform's FileMode values).
enum : uint8_t {
  fmReadOnly = 0,
  fmWriteOnly = 1,
  fmReadWrite = 2,
};

// The pending I/O result for an errno value: 2→2; 4, 5, 28, 32→101; 9→6;
// 11→107; 12, 14→217; 13, 17, 21, 30, 39→5; 22→218; 23, 24→4; 36→3; any other
// value the errno itself. 0 stays 0.
uint16_t IOResultCodeOfErrno(int Errno);
// Sets the pending I/O result from the current errno (IOResultCodeOfErrno);
// errno is left as it was.
void IOResultFromErrno();
// Raises core::EInOutError with the pending I/O result (which is cleared) when
// one is pending; nothing otherwise. What the platform runs after every file
// operation when I/O checking is on.
void InOutCheck();

// ---------------------------------------------------------------------------
// Untyped files

// An untyped file variable: a descriptor, a mode, a record size (128 until an
// open sets it) and a bound name. Not copyable; closes its file when
// destroyed.
class TUntypedFile {
 public:
  TUntypedFile() = default;
  ~TUntypedFile();
  TUntypedFile(const TUntypedFile&) = delete;
  TUntypedFile& operator=(const TUntypedFile&) = delete;

  int Handle() const { return handle_; }
  uint32_t Mode() const { return mode_; }
  uint32_t RecSize() const { return rec_size_; }
  const std::string& Name() const { return name_; }
  // True in the modes fmInput, fmOutput and fmInOut.
  bool IsOpen() const { return mode_ == fmInput || mode_ == fmOutput || mode_ == fmInOut; }

 private:
  friend struct FileLayerAccess;

  int handle_ = -1;
  uint32_t mode_ = 0;
  uint32_t rec_size_ = 128;
  std::string name_;
};

// Binds Name to F (an open F is closed first). A name that IsUsablePath
// rejects leaves F unbound, so that the next open fails with 102.
void AssignFile(TUntypedFile& F, std::string_view Name);
// Opens the existing bound file with records of RecSize bytes (0 counts as 1)
// for reading (fmReadOnly: mode fmInput), writing (fmWriteOnly: fmOutput) or
// both (fmReadWrite: fmInOut), at position 0; an open F is closed first. No
// lock is taken. Failures: 102 unbound, the errno's code otherwise.
void Reset(TUntypedFile& F, uint32_t RecSize, uint8_t OpenMode);
// Creates the bound file, or empties an existing one, for reading and writing
// (mode fmInOut) with records of RecSize bytes; new files get 0666 minus the
// umask. No lock is taken.
void Rewrite(TUntypedFile& F, uint32_t RecSize);
// As Rewrite, but only creates a file that does not exist yet (O_EXCL, which
// also refuses a symbolic link in its place): an existing entry gives 5.
void RewriteExclusive(TUntypedFile& F, uint32_t RecSize);
// Closes F: always releases the descriptor and sets the mode to fmClosed. A
// close failure sets the pending result unless one is pending already. A
// bound variable that is not open gives 103; an unbound one 102.
void CloseFile(TUntypedFile& F);
// Releases F's descriptor without touching the pending result (the cleanup
// after a failed step).
void CloseFileAfterError(TUntypedFile& F);

// Reads up to Count records into Buffer (looping over short reads); Result
// gets the count of whole records read (fewer only at the end of the file).
// Not open for reading: 104 (open for writing only) or 103.
void BlockRead(TUntypedFile& F, void* Buffer, int64_t Count, int64_t& Result);
// Writes Count records from Buffer; Result gets the records written (all, or
// 0 on a failure, which sets the errno's code: 101 for a full disk).
// Not open for writing: 105 (open for reading only) or 103.
void BlockWrite(TUntypedFile& F, const void* Buffer, int64_t Count, int64_t& Result);
// The size in whole records; -1 with 103 when F is not open.
int64_t FileSize(TUntypedFile& F);
// The position in records; -1 with 103 when F is not open.
int64_t FilePos(TUntypedFile& F);
// Moves to record Position (0-based; beyond the end is allowed).
void Seek(TUntypedFile& F, int64_t Position);
// True when the position is at or beyond the end.
bool Eof(TUntypedFile& F);

// ---------------------------------------------------------------------------
// Text files

// A buffered text file variable. Input: lines end at LF, CR LF or a lone CR.
// Output: WriteLn ends a line with LF. Not copyable; closes (and flushes) its
// file when destroyed.
class TTextFile {
 public:
  TTextFile() = default;
  ~TTextFile();
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  int Handle() const { return handle_; }
  uint32_t Mode() const { return mode_; }
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return mode_ == fmInput || mode_ == fmOutput; }

 private:
  friend struct FileLayerAccess;

  int handle_ = -1;
  uint32_t mode_ = 0;
  std::string name_;
  std::string buffer_;  // input: bytes read ahead; output: bytes not yet written
  size_t buffer_pos_ = 0;
  bool at_end_ = false;  // input: the file delivered 0 bytes
};

// Binds Name (see AssignFile of untyped files).
void AssignFile(TTextFile& T, std::string_view Name);
// Opens the bound file for reading (mode fmInput).
void Reset(TTextFile& T);
// Creates or empties the bound file for writing (mode fmOutput; new files get
// 0666 minus the umask).
void Rewrite(TTextFile& T);
// Opens the existing bound file for writing at its end (mode fmOutput); a
// missing file gives 2.
void Append(TTextFile& T);
// Writes what is buffered, then closes as CloseFile of untyped files does.
void CloseFile(TTextFile& T);
// Writes the buffered output now (output files; nothing for input files).
void Flush(TTextFile& T);

// Appends S to the output (105 unless open for writing).
void Write(TTextFile& T, std::string_view S);
// Appends S and LF.
void WriteLn(TTextFile& T, std::string_view S);
// S := the rest of the current line, at most MaxLen bytes (0: no limit); the
// line end is not consumed (104 unless open for reading).
void Read(TTextFile& T, std::string& S, size_t MaxLen = 0);
// As Read, then skips the rest of the line and its end.
void ReadLn(TTextFile& T, std::string& S, size_t MaxLen = 0);
// True when no byte is left to read (104 unless open for reading).
bool Eof(TTextFile& T);

// Opens the bound text file for reading and skips a leading UTF-8 byte-order
// mark (EF BB BF); any other start, and an empty file, is read from its first
// byte. An open failure is left as the pending I/O result for the caller's
// next check, and nothing more is done.
void ResetSkipBOM(TTextFile& F);

}  // namespace sys
