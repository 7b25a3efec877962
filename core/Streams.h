// The platform stream layer: the abstract stream, memory, handle and file
// streams. Core types, strings and collections; the streams of the streams
// folder and the Base64 stream routines build on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/Object.h"

namespace core {

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Open modes of TFileStream: one access mode or fmCreate, combined with one
// share mode. Share modes are advisory flock locks (docs/CONVENTIONS.md).
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,  // create or truncate, open for reading and writing
};

// Abstract byte stream. Read and Write move up to Count bytes and return how
// many moved (0 at the end or on failure); Seek returns the new position, or
// -1 when the stream cannot seek there.
class TStream : public TObject {
 public:
  QUILL_CLASS_NAME(TStream)

  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  // The size from seeking to the end and back.
  virtual int64_t GetSize();
  // Sets the size; streams that cannot change size raise EStreamError.
  virtual void SetSize(int64_t NewSize);

  // Reads exactly Count bytes or raises EReadError.
  void ReadBuffer(void* Buffer, int64_t Count);
  // Writes exactly Count bytes or raises EWriteError.
  void WriteBuffer(const void* Buffer, int64_t Count);
  void WriteString(std::string_view Data) { WriteBuffer(Data.data(), int64_t(Data.size())); }
  // Copies Count bytes from Source's position (Count 0: all of Source from its
  // start); returns the count copied. Raises EReadError/EWriteError.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over memory it owns. Capacity may be set ahead so that writes up
// to it do not reallocate.
class TMemoryStream : public TStream {
 public:
  QUILL_CLASS_NAME(TMemoryStream)

  TMemoryStream() = default;
  ~TMemoryStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return size_; }
  // Grows or cuts the content (new bytes are zero); the position is kept
  // unless it lies past the new end.
  void SetSize(int64_t NewSize) override;

  // The content's memory (valid until the next size or capacity change).
  char* Memory() { return data_; }
  const char* Memory() const { return data_; }
  int64_t GetCapacity() const { return capacity_; }
  // Raises EStreamError when the memory cannot be had.
  void SetCapacity(int64_t NewCapacity);
  void Clear();
  // The whole content as a byte string.
  std::string DataString() const { return std::string(data_, size_t(size_)); }

  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

 private:
  void Grow(int64_t needed);

  char* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

// A stream over an operating-system descriptor it does not own.
class THandleStream : public TStream {
 public:
  QUILL_CLASS_NAME(THandleStream)

  explicit THandleStream(int Handle) : handle_(Handle) {}

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Truncates or extends the file; raises EStreamError on failure.
  void SetSize(int64_t NewSize) override;
  int GetHandle() const { return handle_; }

 protected:
  int handle_;

 private:
  // The descriptor last looked at by Write, and whether a write to it may
  // raise SIGPIPE (regular files cannot: they skip the signal guard).
  int checked_handle_ = -1;
  bool may_raise_sig_pipe_ = true;
};

// A stream over a file it opens and closes. Raises EFCreateError (fmCreate)
// or EFOpenError when the file cannot be opened or its share lock cannot be had.
class TFileStream : public THandleStream {
 public:
  QUILL_CLASS_NAME(TFileStream)

  TFileStream(const std::string& FileName, uint32_t Mode, uint32_t Rights = 0666);
  ~TFileStream() override;

  const std::string& GetFileName() const { return file_name_; }

 protected:
  // Takes over Handle, an open descriptor of FileName, which the stream
  // closes (descendants that get their descriptor from elsewhere).
  TFileStream(int Handle, std::string FileName);

 private:
  std::string file_name_;
};

}  // namespace core
