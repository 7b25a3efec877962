// The library's own streams: a memory stream that moves to a temporary file
// past a size, memory streams with their own growth, a buffered facade, a
// read-only concatenation, a window on another stream, a forwarding wrapper,
// a digest sink, and streams over a text file and a bare descriptor.
// Streams, compression, archives and XML (StreamClasses).
//
// Classes that wrap a stream take it with an owns-stream flag and free it on
// destruction only when the flag is set. Counts are 32-bit signed (a count
// below 0 moves nothing), positions 64-bit. No locking: each stream is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Streams.h"
#include "crypto/HashFramework.h"
#include "streams/StreamTools.h"

namespace sys {
class TTextFile;
}

namespace streams {

// A memory stream that grows by doubling its capacity (from 2048 bytes), so
// that a stream built by many small writes grows in logarithmically many
// steps.
class TSmartMemoryStream : public core::TMemoryStream {
 public:
  QUILL_CLASS_NAME(TSmartMemoryStream)

  // When the write would pass the capacity, the capacity becomes 2048 (from
  // 0) or twice its value first; the memory stream's own growth covers the
  // rest.
  int32_t Write(const void* Buffer, int32_t Count) override;
};

// A memory stream whose capacity callers set ahead (SetCapacity), so that
// writes up to it do not reallocate; it grows past it like any memory stream.
class TCapacityMemoryStream : public core::TMemoryStream {
 public:
  QUILL_CLASS_NAME(TCapacityMemoryStream)
};

// A stream held in memory until a write would bring its size to the
// threshold, then moved into a temporary file (written through a 65536-byte
// buffer) until it is destroyed, which deletes the file. The test uses the
// size: writes over existing bytes count as if they appended.
//
// The file is made only at the move, exclusively and with mode 0600: a name
// of the sys::GetUniqueTempFileName form in sys::GetTempDir (a new one while
// a name exists), or the name given to the constructor, which must not
// exist yet.
class TVirtualFileStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(TVirtualFileStream)

  // The threshold the library uses wherever it makes one.
  static constexpr int64_t DefaultThreshold = TStreamTools::VirtualFileThreshold;

  explicit TVirtualFileStream(int64_t Threshold);
  // FileName (empty: a unique temporary name at the move) becomes the file.
  TVirtualFileStream(const std::string& FileName, int64_t Threshold);
  ~TVirtualFileStream() override;

  // Forwarded to the memory or the file.
  int32_t Read(void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;
  int64_t GetSize() override;
  // Moves to the file first when the size plus Count reaches the threshold,
  // keeping the position; then writes and returns the inner stream's count.
  // When the file cannot be made (core::EFCreateError: a given name exists,
  // or no temporary file can be created) or does not take the content
  // (core::EWriteError), the write raises and the stream stays in memory,
  // unchanged.
  int32_t Write(const void* Buffer, int32_t Count) override;

  // True until the move.
  bool IsInMemory() const { return in_memory_; }
  // The file's name: the constructor's, or the temporary name made at the
  // move ("" until then).
  const std::string& FileName() const { return file_name_; }
  int64_t Threshold() const { return threshold_; }

 private:
  void MoveToFile();

  std::string file_name_;
  int64_t threshold_;
  std::unique_ptr<core::TStream> inner_;
  bool in_memory_ = true;
};

// A stream facade over a TBufferedWriter with the default 65536-byte buffer:
// reads are buffered by the reader part, writes by the write buffer. Seek
// flushes pending writes first (so reading the position or seeking makes
// them reach the stream); reading does not, so bytes written since the last
// seek become readable only after one.
class TBufferedStream final : public core::TStream {
 public:
  QUILL_CLASS_NAME(TBufferedStream)

  // Raises core::Exception for a null Stream (see TStreamReader).
  TBufferedStream(core::TStream* Stream, bool OwnsStream);
  // Frees the writer, which flushes and then frees Stream when owned.
  ~TBufferedStream() override;

  // The writer's Read; a one-byte read of a buffered byte takes the inline
  // path (the same result).
  int32_t Read(void* Buffer, int32_t Count) override {
    if (Count == 1 && writer_->TryTakeByte(*static_cast<uint8_t*>(Buffer))) return 1;
    return writer_->Read(Buffer, Count);
  }
  // The writer's Write: the count, or -1 when a flush the write needed failed.
  int32_t Write(const void* Buffer, int32_t Count) override {
    return writer_->Write(Buffer, Count);
  }
  // The writer's Seek: -1 when the flush before it failed.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override {
    return writer_->Seek(Offset, Origin);
  }
  // Writes pending bytes now; false when the stream did not take them all.
  bool Flush() { return writer_->Flush(); }

  TBufferedWriter& Writer() { return *writer_; }

 private:
  std::unique_ptr<TBufferedWriter> writer_;
};

// A read-only concatenation of two streams, both expected at their start.
// Their sizes are taken at creation. A read never spans both streams.
class TDoubleStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(TDoubleStream)

  TDoubleStream(core::TStream* First, core::TStream* Second, bool OwnsStreams);
  ~TDoubleStream() override;

  // From the first stream while the position is below its size (at most
  // what is left of it), else from the second.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Raises core::EStreamError "Write not allowed in TDoubleStream".
  int32_t Write(const void* Buffer, int32_t Count) override;
  // The target: Offset (soBeginning), position + Offset (soCurrent), both
  // sizes + Offset (soEnd). Sets both streams' positions to match; -1 (and
  // nothing changed) for a target below 0.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

 private:
  core::TStream* first_;
  core::TStream* second_;
  bool owns_streams_;
  int64_t first_size_;
  int64_t second_size_;
  int64_t position_ = 0;
};

// A window on the bytes StartPos to EndPos (inclusive) of a parent stream,
// or a plain forwarder. Window positions run from 0 (StartPos) to the
// window's length; the parent is never read or written outside the window.
class TStreamInStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(TStreamInStream)

  // The window StartPos to EndPos; a StartPos of -1 makes a plain forwarder.
  // The parent is not moved.
  TStreamInStream(core::TStream* Stream, int64_t StartPos, int64_t EndPos, bool OwnsStream);
  // A window of Length bytes from the parent's current position.
  TStreamInStream(core::TStream* Stream, int64_t Length, bool OwnsStream);
  ~TStreamInStream() override;

  // With a window: a parent standing before the window is moved to its
  // start, and Count is cut to the bytes left in the window.
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // With a window the target (window start + Offset from soBeginning, the
  // parent's position + Offset from soCurrent, the window's end + 1 + Offset
  // from soEnd) is clamped to the window and the parent sought there;
  // returns the window position (0 to the window's length), or -1 when the
  // parent cannot seek.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

  bool HasWindow() const { return start_ >= 0; }
  // The window's length in bytes (0 without a window).
  int64_t WindowLength() const { return start_ < 0 ? 0 : end_ - start_ + 1; }

 private:
  // The parent moved into the window; the bytes left in it from there.
  int64_t PrepareWindow();

  core::TStream* parent_;
  bool owns_parent_;
  int64_t start_;
  int64_t end_;  // the last position inside the window
};

// Forwards Read, Write and Seek to a stream. Destruction frees the holder
// (Stream itself when none was given) and, when OwnsStream, the stream too
// (unless it is the holder): a wrapper made without a holder always frees
// its stream.
class TStreamWrapper : public core::TStream {
 public:
  QUILL_CLASS_NAME(TStreamWrapper)

  TStreamWrapper(core::TStream* Stream, core::TObject* Holder, bool OwnsStream);
  ~TStreamWrapper() override;

  int32_t Read(void* Buffer, int32_t Count) override { return stream_->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override {
    return stream_->Write(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override {
    return stream_->Seek(Offset, Origin);
  }

 private:
  core::TStream* stream_;
  core::TObject* holder_;
  bool owns_stream_;
};

// A write-only sink that digests what is written to it with one hash of the
// given class.
class THashStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(THashStream)

  // Creates the hash object and initialises it.
  explicit THashStream(const crypto::THashClass& HashClass);
  ~THashStream() override;

  // 0: the stream cannot be read.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Digests Count bytes and returns Count; 0 (nothing digested) once the
  // digest has been taken.
  int32_t Write(const void* Buffer, int32_t Count) override;
  // -1: the stream cannot seek.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

  // The digest as lower-case hexadecimal; the first call finishes the hash,
  // later calls give the same text.
  std::string GetDigest();
  bool Finished() const { return finished_; }

 private:
  std::unique_ptr<crypto::THash> hash_;
  bool finished_ = false;
};

// A write-only stream into an open output text file: each Write goes to the
// file's write (handed on at once when the file is a terminal).
class TTextStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(TTextStream)

  // F must stay alive while the stream does; CloseOnFree closes it at the
  // stream's destruction.
  TTextStream(sys::TTextFile& F, bool CloseOnFree);
  ~TTextStream() override;

  // Raises core::Exception "Not supported".
  int32_t Read(void* Buffer, int32_t Count) override;
  // Writes the bytes to F and returns Count; an I/O error of the file
  // raises core::EInOutError.
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Raises core::Exception "Not supported".
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

 private:
  sys::TTextFile& file_;
  bool close_on_free_;
  bool terminal_;
};

// A stream over an operating-system descriptor.
class TFileHandleStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(TFileHandleStream)

  // Closes Handle on destruction when OwnsHandle.
  TFileHandleStream(int Handle, bool OwnsHandle);
  ~TFileHandleStream() override;

  // One EINTR-safe read: its count, 0 at the end, -1 on an error.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Writes all bytes: Count, or -1 on an error.
  int32_t Write(const void* Buffer, int32_t Count) override;
  // lseek(); -1 when the descriptor cannot seek there.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

  int Handle() const { return handle_; }

 private:
  int handle_;
  bool owns_handle_;
};

}  // namespace streams
