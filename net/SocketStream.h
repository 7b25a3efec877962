// A stream over a connected socket: reads wait for data and receive, writes
// send every byte, and the position is the count of bytes read. The socket's
// SendStream and SendFile copy whole streams through it. Sockets and network
// clients (part of SocketsUnit).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/Streams.h"
#include "net/ClientSocket.h"

namespace net {

class TSocketStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(TSocketStream)

  // A stream over Socket, which the caller opened; the stream frees it on
  // destruction only when OwnsSocket.
  TSocketStream(TCustomWinSocket* Socket, bool OwnsSocket);
  ~TSocketStream() override;

  // Waits up to ReadTimeOut for data and receives at most Count bytes: the
  // count, 0 on time-out, when the peer closed and on failure. A read that
  // gives nothing closes the socket when CloseOnEmptyRead. A Count of 0 or
  // less reads nothing, returns 0 and leaves the socket open. Never raises.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Sends all Count bytes: Count, or 0 on failure (never raises).
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Seek(0, soCurrent) answers BytesRead; anything else raises ESocketError
  // "TSocketStream does not suppport Seek()" (so the size cannot be asked).
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;

  // Pass-through operations on the socket.
  int Connect(std::string_view Host, std::string_view Address, uint16_t Port,
              bool Reserved = false) {
    return Socket->Connect(Host, Address, Port, Reserved);
  }
  int ConnectHostPort(std::string_view Text, uint16_t DefaultPort) {
    return Socket->ConnectHostPort(Text, DefaultPort);
  }
  bool Connected() const { return Socket->Connected(); }
  bool WaitForData(int TimeoutMs) { return Socket->WaitForData(TimeoutMs); }
  void Close() { Socket->Close(); }

  TCustomWinSocket* GetSocket() const { return Socket; }
  int64_t GetBytesRead() const { return BytesRead; }
  int64_t GetBytesWritten() const { return BytesWritten; }
  bool GetOwnsSocket() const { return OwnsSocket; }
  int32_t GetReadTimeOut() const { return ReadTimeOut; }
  void SetReadTimeOut(int32_t Ms) { ReadTimeOut = Ms; }
  bool GetCloseOnEmptyRead() const { return CloseOnEmptyRead; }
  void SetCloseOnEmptyRead(bool Value) { CloseOnEmptyRead = Value; }
  // True once a Write of a positive count failed.
  bool WriteFailed() const { return write_failed_; }

 private:
  int64_t BytesRead = 0;
  int64_t BytesWritten = 0;
  bool OwnsSocket;
  int32_t ReadTimeOut = 60000;
  TCustomWinSocket* Socket;
  bool CloseOnEmptyRead = true;
  bool write_failed_ = false;
};

}  // namespace net
