// File objects: TFileObj, a file opened for buffered reading or for writing,
// and TFastFileReader, a line reader over an untyped file. System services
// (FileUnit's object side; the file variables are system/FileLayer.h).
//
// Neither object may be used from two threads at once. Whoever creates one
// frees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/Object.h"
#include "system/FileLayer.h"

namespace sys {

// A file read through a buffer (128 KiB unless SetBufferSize says otherwise)
// or written straight through. Failures raise core::Exception with "I/O
// error %d" (opening), "File isn't opened!", "Not enough data in file!",
// "File is read only!", "End of file!" and "TFileObj.CopyFrom: Error loading
// data!"; errors of the file layer (close, size, position, writes) raise
// core::EInOutError with their code (101 "Disk Full" for a short write).
//
// Reads and writes may be mixed: a write goes to the logical position (the
// read buffer is dropped first) and the size is asked anew afterwards.
class TFileObj : public core::TObject {
 public:
  QUILL_CLASS_NAME(TFileObj)

  // Creates or truncates FileName, open for writing (and reading). Raises
  // "I/O error %d" with the I/O result when it cannot.
  static std::unique_ptr<TFileObj> Create(const std::string& FileName);
  // Opens the existing FileName read-only, without a lock. Raises "I/O error
  // %d" (2 for a missing file).
  static std::unique_ptr<TFileObj> Open(const std::string& FileName);

  // Closes the file when open (a close error is ignored here) and frees the
  // buffer.
  ~TFileObj() override;

  // Binds FileName and sets the buffer size to 0x20000; the first step of
  // both constructors.
  virtual void Init(const std::string& FileName);

  // Reads and clears the pending I/O result; raises "I/O error %d" with it
  // when it is not 0.
  void CheckIOResult();
  // Closes the file (an I/O error raises core::EInOutError). Reads and writes
  // raise "File isn't opened!" afterwards.
  void Close();
  // Raises "File isn't opened!" unless the file is open.
  void CheckOpened();

  // Copies up to Count bytes from the current position; Done gets the count
  // delivered (fewer only at the end of the file).
  void Read(void* Data, int64_t Count, int64_t& Done);
  // Read, raising "Not enough data in file!" when fewer than Count came.
  // Returns the count.
  int64_t ReadExact(void* Data, int64_t Count);
  // The byte at the current position, then one step on. "End of file!" at
  // the end.
  uint8_t ReadByte();
  char ReadChar() { return char(ReadByte()); }
  // The byte at the current position; raises "End of file!" at the end.
  uint8_t PeekByte();
  // The next line: it ends at CR or CR LF (an LF alone stays part of it) or
  // at the end of the file; the line end is not part of Line.
  void ReadLine(std::string& Line);
  std::string ReadLine();

  // Writes Count bytes at the current position. Raises "File is read only!"
  // for a file from Open, "File isn't opened!" after Close, EInOutError 101
  // on a short write.
  void Write(const void* Data, int64_t Count);
  // Write of S's bytes (nothing for an empty S).
  void WriteString(std::string_view S);
  // WriteString of S, then CR LF.
  void WriteLine(std::string_view S);
  // Copies Count bytes from Source's current position to this file's
  // current position, in blocks of at least 64 KiB (or Source's buffer size
  // when larger). Nothing for a Count of 0 or less. Stops early at Source's
  // end; raises "TFileObj.CopyFrom: Error loading data!" when a read brings
  // nothing.
  void CopyFrom(TFileObj& Source, int64_t Count);

  // The logical position.
  int64_t Position();
  // The file's size, asked once and kept until the next write (an empty file
  // is asked each time).
  int64_t Size();
  int64_t Remaining() { return Size() - Position(); }
  bool Eof() { return Position() >= Size(); }
  // Moves to Pos; inside the buffered range without touching the file.
  void SetPosition(int64_t Pos);
  void Seek(int64_t Pos) { SetPosition(Pos); }
  void MoveBack(int64_t Count) { SetPosition(Position() - Count); }
  // Drops the buffer, leaving the file at the logical position.
  void Invalidate();
  // Sets the buffer size (0: the current one, 0x20000 when none is set); a
  // buffer of another size is replaced.
  void SetBufferSize(int64_t Size);
  // Drops and releases the buffer.
  void FreeBuffer();

  bool Opened() const { return opened_; }
  bool Writable() const { return writable_; }
  int64_t BufferSize() const { return buffer_size_; }

 protected:
  TFileObj() = default;
  // The constructors' steps, for descendants with factories of their own.
  void DoCreate(const std::string& FileName);
  void DoOpen(const std::string& FileName);

  // P and Avail: the buffered bytes from the current position, refilled
  // when used up; Avail 0 at the end of the file.
  void GetBufferedData(const uint8_t*& P, int64_t& Avail);
  void FillBuffer();

  TUntypedFile F;

 private:
  bool opened_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t buffer_size_ = 0;
  int64_t allocated_size_ = 0;
  bool buffer_valid_ = false;
  int64_t buffer_file_pos_ = 0;  // file position of the buffer's first byte
  int64_t buffer_len_ = 0;       // valid bytes in the buffer
  int64_t buffer_pos_ = 0;       // read position in the buffer
  bool writable_ = false;
  int64_t cached_size_ = 0;  // 0: unknown
};

// Reads a file line by line through a buffer of a fixed capacity.
class TFastFileReader : public core::TObject {
 public:
  QUILL_CLASS_NAME(TFastFileReader)

  // No file yet. Raises core::EArgumentOutOfRangeException for a Capacity
  // below 1.
  explicit TFastFileReader(int64_t Capacity);
  // Closes the file when open (a close error is ignored here).
  ~TFastFileReader() override;

  // Closes a file still open, then opens FileName read-only without a lock.
  // False when it cannot be opened (no I/O result is left pending).
  bool Open(const std::string& FileName);
  // The next line, without its LF and the CRs right before it unless
  // KeepLineEnd. A line longer than the capacity, and a last line without
  // LF, arrive in pieces with *NoLineEnd (when given) set. False at the end
  // of the file. A read error raises core::EInOutError.
  bool ReadLine(std::string& Line, bool KeepLineEnd = false, bool* NoLineEnd = nullptr);
  // False while buffered bytes are left, else the file's end-of-file state
  // (an I/O error raises core::EInOutError).
  bool Eof();

 private:
  std::string Buffer;
  int64_t Capacity;
  int64_t BufPos = 0;  // 1-based first unread byte; 0: nothing buffered
  int64_t BufLen = 0;  // last valid byte
  TUntypedFile F;
  bool Opened = false;
};

namespace detail {
// The line step of the buffered line readers (TFastFileReader and
// ReadLineFromFile): Buffer (its size is the capacity) holds unread bytes at
// the 1-based positions Pos .. Len (Pos 0: none). When they hold no LF, they
// move to the front and F fills the rest of the buffer (RaiseOnError: an I/O
// error raises core::EInOutError, Pos and Len staying consistent; otherwise
// it stays pending). Line gets the bytes up to the next LF, without the LF
// and the CRs right before it unless KeepLineEnd; with no LF in a full
// buffer, or at the end of the data, all the bytes come with *NoLineEnd set.
// False when no byte is left.
bool CutBufferedLine(TUntypedFile& F, std::string& Buffer, int64_t& Pos, int64_t& Len,
                     std::string& Line, bool KeepLineEnd, bool* NoLineEnd, bool RaiseOnError);
}  // namespace detail

}  // namespace sys
