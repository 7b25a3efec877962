#include "net/SocketStream.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/TypesUnit.h"
#include "streams/StreamTools.h"

namespace net {

namespace {

// Passes reads and seeks on to a source stream and counts the bytes read,
// so that a copy knows how much of the source went out whatever the stream
// can tell about its own position.
class TCountingSource : public core::TStream {
 public:
  explicit TCountingSource(core::TStream& Source) : source_(Source) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const int32_t got = source_.Read(Buffer, Count);
    last_ = std::max(0, got);
    count_ += last_;
    return got;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override {
    return source_.Seek(Offset, Origin);
  }
  int64_t Count() const { return count_; }
  // The bytes of the last read.
  int32_t Last() const { return last_; }

 private:
  core::TStream& source_;
  int64_t count_ = 0;
  int32_t last_ = 0;
};

}  // namespace

TSocketStream::TSocketStream(TCustomWinSocket* ASocket, bool AOwnsSocket)
    : OwnsSocket(AOwnsSocket), Socket(ASocket) {}

TSocketStream::~TSocketStream() {
  if (OwnsSocket) core::DisposeAndNil(Socket);
}

int32_t TSocketStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int32_t n = 0;
  if (Socket->WaitForData(ReadTimeOut)) n = std::max<int32_t>(0, Socket->ReceiveBuf(Buffer, Count));
  if (n == 0 && CloseOnEmptyRead) Socket->Close();
  BytesRead += n;
  return n;
}

int32_t TSocketStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int32_t result = Socket->SendAll(Buffer, Count, 0, 0) ? Count : 0;
  if (result == 0) write_failed_ = true;
  BytesWritten += result;
  return result;
}

int64_t TSocketStream::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  if (Offset == 0 && Origin == core::soCurrent) return BytesRead;
  throw ESocketError("TSocketStream does not suppport Seek()");
}

bool TCustomWinSocket::SendStream(core::TStream* Stream, int64_t StartPos, int64_t Size,
                                  int64_t* Sent, bool Compress) {
  if (Sent != nullptr) *Sent = 0;
  if (Stream == nullptr) return false;
  if (StartPos > 0) Stream->SetPosition(StartPos);
  TCountingSource source(*Stream);
  TSocketStream target(this, false);
  streams::TStreamTools::CopyStream(&source, &target, -1, Size, Compress);
  // The copy ends early only at a write that took nothing, right after the
  // read whose bytes it was to send; without a size it otherwise runs to the
  // source's end.
  const bool failed = target.WriteFailed();
  if (Sent != nullptr) *Sent += source.Count() - (failed ? source.Last() : 0);
  if (failed) return false;
  return Size <= 0 || source.Count() == Size;
}

bool TCustomWinSocket::SendFile(const std::string& FileName, int64_t StartPos, int64_t Size,
                                int64_t* Sent, bool Compress, bool ConvertName) {
  (void)ConvertName;
  if (Sent != nullptr) *Sent = 0;
  try {
    core::TFileStream file(FileName, core::fmOpenRead | core::fmShareDenyNone);
    return SendStream(&file, StartPos, Size, Sent, Compress);
  } catch (...) {
    if (Sent != nullptr) *Sent = 0;
    return false;
  }
}

}  // namespace net
