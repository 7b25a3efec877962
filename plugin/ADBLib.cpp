/*
 * Talks to the local ADB server over one socket at a time: requests leave through WriteRequest,
 * and answers come back through ReadResponse, the stream readers, or the sync parsers fed by
 * SocketReader. One-shot commands go through ExecuteCommand, which opens a fresh connection with
 * the device chosen. File work needs Connect(true) and then StartSync, after which stats, pulls
 * and pushes share that connection. LastError and TransferFault keep why a step failed, and
 * UseStat2 remembers whether STA2 is still worth asking. A pull or push broken off midway closes
 * the connection, so its leftover bytes are not taken for the next reply.
 */
#include "plugin/ADBLib.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "net/SocketAddressText.h"
#include "plugin/LocalReplace.h"
#include "plugin/SharedSettings.h"
#include "system/DateUtils.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"
#include "system/SystemProcesses.h"

namespace plugin {

namespace {

// The one hook of the process, shared by all clients. As a function-local static it is built on
// first use, so code that runs during static initialisation can already log.
std::atomic<TADBDebugLog>& HookSlot() {
  static std::atomic<TADBDebugLog> hook{nullptr};
  return hook;
}

// "PREFIX (N): TEXT", or with LogText in place of the text.
void LogBytes(std::string_view Prefix, size_t Length, std::string_view Text,
              const TLogText& LogText = {}) {
  // Tested before the line is built, so that without a hook no large output is copied just to be
  // dropped.
  if (LogHook() == nullptr) return;
  // For "host:devices" this gives "ADB Write (12): host:devices". Length stays the true byte count
  // even when LogText hides the text.
  ADBLog(std::string(Prefix) + " (" + std::to_string(Length) +
         "): " + std::string(LogText ? std::string_view(*LogText) : Text));
}

// How long ReadUntilClosed waits at a time, and at most between two cancel
// checks while data streams in.
constexpr int32_t CancelCheckMs = 1000;
// The piece of one receive of a stream.
constexpr int32_t StreamPiece = 4096;
// The most one receive of a pull takes.
constexpr int32_t PullBuffer = 512 * 1024;

// Exact reads of a pull's stream out of one buffer that each receive fills
// with what has arrived, so that one system call carries many packets. A
// sync server sends nothing after a pull's "DONE" or "FAIL" until it is asked
// again, so nothing beyond the pull is read.
class TPullStream {
 public:
  TPullStream(net::TCustomWinSocket& Socket, int32_t TimeoutMs)
      : socket_(Socket), timeout_(TimeoutMs), buffer_(size_t(PullBuffer), '\0') {}

  // Copies from the buffer and refills it only when it is drained. If a receive brought 100 bytes,
  // a read of 8 leaves 92; a read of 150 then takes those 92, receives again and takes 58 more. On
  // false, part of Out may already be overwritten.
  bool Read(char* Out, int32_t Count) {
    while (Count > 0) {
      if (begin_ == end_) {
        int32_t got = 0;
        if (!socket_.Connected() ||
            !net::TCustomWinSocket::ReceiveAll(buffer_.data(), PullBuffer, socket_, timeout_,
                                               &got) ||
            got <= 0)
          return false;
        begin_ = 0;
        end_ = size_t(got);
      }
      const size_t take = std::min(size_t(Count), end_ - begin_);
      std::memcpy(Out, buffer_.data() + begin_, take);
      begin_ += take;
      Out += take;
      Count -= int32_t(take);
    }
    return true;
  }
  // The returned reader holds a pointer to this object, so the stream must outlive it and stay
  // where it is.
  TExactReader Reader() {
    return [this](char* Buffer, int32_t Count) { return Read(Buffer, Count); };
  }

 private:
  net::TCustomWinSocket& socket_;
  const int32_t timeout_;
  std::string buffer_;
  // The unread bytes are those from begin_ up to, not including, end_; when the two are equal the
  // buffer is empty.
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

TADBDebugLog LogHook() {
  return HookSlot().load();
}

void SetLogHook(TADBDebugLog Hook) {
  HookSlot().store(Hook);
}

void ADBLog(std::string_view Text) {
  // The hook is loaded once into a local, so a SetLogHook(nullptr) from another thread between the
  // test and the call cannot lead to a call through null.
  if (TADBDebugLog hook = LogHook()) hook(0, Text);
}

// The socket object exists from here on, without a connection, and is never replaced. That is why
// the other methods use Socket without a null test and why CloseConnection may reach it from
// another thread.
TADBClass::TADBClass() : Socket(std::make_unique<net::TCustomWinSocket>(-1)) {}

TADBClass::~TADBClass() = default;

// ---------------------------------------------------------------------------
// Connection

bool TADBClass::Connect(bool WithTransport) {
  if (Socket->Connected()) Disconnect();
  // Stored before the attempt, so that ReconnectWith can repeat the same kind of connection even
  // after this one failed.
  SelectDevice = WithTransport;
  ADBLog("Connecting to ADB server...");
  const uint16_t port = CurrentSettings()->ServerPort;
  bool connected = Socket->Connect("", "127.0.0.1", port) == 0;
  if (!connected) {
    // Waited for, so that the server is up before the second attempt. The tool's own result is
    // ignored: only the second connect decides.
    RunADBTool("devices", true);
    connected = Socket->Connect("", "127.0.0.1", port) == 0;
  }
  ADBLog(connected ? "Connected" : "Could not connect");
  if (!connected || !WithTransport) return connected;
  // With the serial "emulator-5554" the request is "host:transport:emulator-5554". Once it is
  // accepted, what follows on this connection goes to that device.
  const std::string request =
      serial_.empty() ? std::string("host:transport-any") : "host:transport:" + serial_;
  if (WriteRequest(request) && ReadResponse(nullptr)) return true;
  Disconnect();
  return false;
}

bool TADBClass::Disconnect() {
  Socket->Close();
  // Sync mode belongs to the connection. If it stayed set, the next StartSync would return false
  // without sending anything.
  SyncMode = false;
  return true;
}

void TADBClass::Reconnect() {
  // SyncMode is passed by value, because the Disconnect inside ReconnectWith clears the field.
  ReconnectWith(SyncMode);
}

void TADBClass::ReconnectWith(bool Sync) {
  Disconnect();
  Connect(SelectDevice);
  // Needs no test of Connect: without a connection WriteRequest fails, and StartSync leaves
  // SyncMode off.
  if (Sync) StartSync();
}

void TADBClass::CloseConnection() {
  // Leaves SyncMode alone: it is a plain bool used by the owning thread, and this method may run
  // on another.
  Socket->Close();
}

// ---------------------------------------------------------------------------
// Requests and replies

bool TADBClass::WriteRequest(std::string_view Data, bool Raw, bool NoLog, const TLogText& LogText) {
  // Logged before the connection is tested, so the trace also shows requests that could not be
  // sent.
  if (!NoLog) LogBytes("ADB Write", Data.size(), Data, LogText);
  if (!Socket->Connected()) return false;
  // Declared outside the branch because Data is pointed at it below and must stay valid until
  // SendBuf returns.
  std::string framed;
  if (!Raw) {
    if (Data.size() > MaxRequestLength) {
      ADBLog("ADB Write: a request of " + std::to_string(Data.size()) +
             " bytes is too long for the host protocol; nothing sent");
      return false;
    }
    // The framed form of "host:devices" is "000Chost:devices", 12 being C in hexadecimal. Four
    // digits reach FFFF, hence the length limit above.
    framed = core::IntToHexPadded(Data.size(), 4);
    framed += Data;
    Data = framed;
  }
  // Only a raw request can be empty here, as a framed one holds at least its four digits. There is
  // nothing to send, so it counts as success.
  if (Data.empty()) return true;
  if (Socket->SendBuf(Data.data(), static_cast<int64_t>(Data.size())) > 0) return true;
  Disconnect();
  return false;
}

bool TADBClass::ReceiveExact(char* Buffer, int32_t Count) {
  return net::TCustomWinSocket::ReceiveAll(Buffer, Count, *Socket, idle_timeout_);
}

TExactReader TADBClass::SocketReader() {
  // The connection is tested before each read, so a parser that asks for several pieces stops once
  // the socket is closed.
  return [this](char* Buffer, int32_t Size) {
    return Socket->Connected() && ReceiveExact(Buffer, Size);
  };
}

bool TADBClass::ReadResponse(std::string* Data, int32_t Count, bool SyncReply, bool NoLog) {
  // Cleared first so that no text of an earlier refusal survives; PushFile relies on this to tell
  // a "FAIL" from a broken connection.
  LastError.clear();
  if (Data) Data->clear();
  if (Count >= 0) {
    std::string bytes(static_cast<size_t>(Count), '\0');
    const bool complete = Socket->Connected() && ReceiveExact(bytes.data(), Count);
    // A partly received block is dropped, so Data holds either all Count bytes or nothing.
    if (!complete) bytes.clear();
    if (!NoLog) LogBytes("ADB Read", bytes.size(), bytes);
    if (Data) *Data = std::move(bytes);
    return complete;
  }
  // Without Data no payload is read after "OKAY". A caller whose request is answered with one must
  // pass Data, or the payload stays in the stream and is taken for the next reply.
  TStatusReply reply = ReadStatusReply(SocketReader(), Data != nullptr, SyncReply);
  if (!NoLog) {
    if (!reply.Fault.empty()) ADBLog("ADB Read: protocol fault (" + reply.Fault + ")");
    // The last thing read: the payload when one came, else the status.
    const bool with_payload = reply.Failed || (reply.Okay && Data != nullptr);
    const std::string& shown = with_payload ? reply.Payload : reply.Status;
    LogBytes("ADB Read", shown.size(), shown);
  }
  // Moved out only after logging, since shown above may refer to this same Payload.
  if (reply.Failed) LastError = std::move(reply.Payload);
  if (reply.Okay && Data) *Data = std::move(reply.Payload);
  return reply.Okay;
}

void TADBClass::ReadData(std::string& Output, int32_t TimeoutMs, const TLogText& LogText) {
  const int32_t wait = TimeoutMs == -1 ? idle_timeout_ : TimeoutMs;
  Output.clear();
  char piece[StreamPiece];
  // The wait limits the silence between pieces, not the whole read: with a limit of 10 s, a stream
  // that sends something every 9 s is read on. Close, silence and error all end the loop alike,
  // and the caller is not told which it was.
  while (Socket->Connected() && Socket->WaitForData(wait)) {
    const int32_t got = Socket->ReceiveBuf(piece, StreamPiece);
    if (got <= 0) break;
    Output.append(piece, static_cast<size_t>(got));
  }
  LogBytes("ADB Read Data", Output.size(), Output, LogText);
}

TADBClass::TStreamEnd TADBClass::ReadStreamUntilClosed(
    const std::function<bool(const char*, size_t)>& Sink, const std::function<void()>& Tick) {
  uint64_t last_tick = sys::GetTickCount64();
  const auto tick = [&] {
    last_tick = sys::GetTickCount64();
    if (Tick) Tick();
  };
  TStreamEnd end = seClosed;
  char piece[StreamPiece];
  while (Socket->Connected()) {
    if (!Socket->WaitForData(CancelCheckMs)) {
      tick();
      if (Aborted.load()) {
        end = seAborted;
        break;
      }
      continue;
    }
    const int32_t got = Socket->ReceiveBuf(piece, StreamPiece);
    // Leaves end at seClosed, for a receive error as well as for the server's close.
    if (got <= 0) break;
    if (!Sink(piece, size_t(got))) {
      end = seSinkFailed;
      break;
    }
    // Steady data never lets the wait above run out, so the elapsed time is checked here too. With
    // a piece every 300 ms, the tick comes with the fourth, after 1200 ms.
    if (sys::GetTickCount64() - last_tick >= CancelCheckMs) tick();
    if (Aborted.load()) {
      end = seAborted;
      break;
    }
  }
  // Only a cancel closes the connection here. After seSinkFailed it stays open, possibly with
  // unread data, and closing it is left to the caller.
  if (end == seAborted) Disconnect();
  return end;
}

// Aborted is not cleared here, unlike in PullFile and PushFile, so a flag set before the call also
// cancels the read. Output keeps, and the log shows, what arrived before a cancel.
bool TADBClass::ReadUntilClosed(std::string& Output, TADBFileProgress Progress,
                                void* ProgressHandle, const TLogText& LogText) {
  Output.clear();
  const TStreamEnd end = ReadStreamUntilClosed(
      [&](const char* Data, size_t Count) {
        Output.append(Data, Count);
        return true;
      },
      [&] {
        if (Progress) Progress(ProgressHandle, 0);
      });
  LogBytes("ADB Read Data", Output.size(), Output, LogText);
  return end == seClosed;
}

bool TADBClass::ExecuteCommand(const std::string& Request, std::string& Output, bool NoRead,
                               int32_t TimeoutMs, const TCommandLog& Log) {
  Output.clear();
  if (!Connect(true)) return false;
  if (!WriteRequest(Request, false, false, Log.Request) || !ReadResponse(nullptr)) return false;
  if (!NoRead) ReadData(Output, TimeoutMs, Log.Output);
  return true;
}

bool TADBClass::ExecuteCommandUntilClosed(const std::string& Request, std::string& Output,
                                          TADBFileProgress Progress, void* ProgressHandle,
                                          const TCommandLog& Log) {
  // With NoRead set, the -1 and Log.Output go unused in this call; the output's log text takes
  // effect in ReadUntilClosed.
  if (!ExecuteCommand(Request, Output, true, -1, Log)) return false;
  return ReadUntilClosed(Output, Progress, ProgressHandle, Log.Output);
}

void TADBClass::ListDevices(std::string& Reply) {
  Reply.clear();
  if (WriteRequest("host:devices")) ReadResponse(&Reply);
  Disconnect();
}

// ---------------------------------------------------------------------------
// The sync sub-protocol

bool TADBClass::StartSync() {
  // On a connection already in sync mode, a framed "sync:" would be read by the server as a sync
  // packet.
  if (SyncMode) return false;
  if (!WriteRequest("sync:") || !ReadResponse(nullptr)) return false;
  SyncMode = true;
  return true;
}

bool TADBClass::StatRequest(const std::string& RemotePath, bool V2, int64_t& Size,
                            uint32_t& MTime) {
  const std::string prefix = V2 ? "ADB STAT2: \"" : "ADB STAT: \"";
  LastError.clear();
  StatReply.clear();
  // Starts as the connection fault, which every early return keeps unless a later step finds a
  // more exact cause.
  TransferFault = tfConnection;
  // Sent raw, because sync packets carry their own header instead of the four hexadecimal digits.
  if (!WriteRequest(BuildSyncRequest(V2 ? "STA2" : "STAT", RemotePath), true)) return false;
  TStatReply reply = ReadStatReply(SocketReader(), V2);
  StatReply = std::move(reply.Raw);
  if (!reply.Complete) {
    if (reply.Failed) {
      LastError = std::move(reply.FailText);
      TransferFault = tfRefused;
      ADBLog(prefix + RemotePath + "\" failed: " + LastError);
    } else {
      ADBLog(prefix + RemotePath + "\": protocol fault (" + reply.Fault + ")");
    }
    // Stat reads this flag after a failed StatV2: cleared means that STA2 got no whole reply and
    // STAT is worth trying; still set after a whole reply means that the path is missing.
    if (V2) UseStat2 = false;
    // A refused or broken exchange leaves nothing to read on: the
    // connection is not used again.
    Disconnect();
    return false;
  }
  // The reply was read whole, so the connection stays open for the next sync request. Size and
  // MTime keep the caller's values.
  if (reply.Stat.Mode == 0) {
    TransferFault = tfNotFound;
    ADBLog(prefix + RemotePath + "\" does not exist!");
    return false;
  }
  Size = reply.Stat.Size;
  // Keeps the lower 32 bits: a time of 4294967301 becomes 5.
  MTime = uint32_t(uint64_t(reply.Stat.MTime));
  TransferFault = tfNone;
  if (LogHook())
    ADBLog(prefix + RemotePath + "\" size=" + std::to_string(Size) + " time=" +
           core::FormatDateTimeStr("yyyy-mm-dd hh:nn:ss", sys::UnixToDateTime(MTime, false)));
  return true;
}

bool TADBClass::StatV1(const std::string& RemotePath, int64_t& Size, uint32_t& MTime) {
  return StatRequest(RemotePath, false, Size, MTime);
}

bool TADBClass::StatV2(const std::string& RemotePath, int64_t& Size, uint32_t& MTime) {
  return StatRequest(RemotePath, true, Size, MTime);
}

bool TADBClass::Stat(const std::string& RemotePath, int64_t& Size, uint32_t& MTime) {
  if (UseStat2) {
    // Taken before StatV2, whose failure path disconnects and thereby clears SyncMode. Without it
    // the new connection would not enter sync mode and STAT would be sent to the wrong protocol.
    const bool sync = SyncMode;
    if (StatV2(RemotePath, Size, MTime)) return true;
    if (UseStat2) return false;  // STA2 was understood: the path is missing
    // The server does not know STA2 and may have closed the connection.
    ReconnectWith(sync);
  }
  return StatV1(RemotePath, Size, MTime);
}

void TADBClass::ReportProgress(TADBFileProgress Progress, void* Handle, int64_t Done,
                               int64_t& Total, int32_t& LastPercent) {
  // Raising Total keeps the percentage at 100 or below when a file is larger than its stat said.
  // Total must be at least 1 on entry when Done is 0, or the division fails; the callers start it
  // at 1 for an empty file.
  if (Done > Total) Total = Done;
  // Rounds down: 65536 of 1000000 bytes is 6.
  const int32_t percent = int32_t(Done * 100 / Total);
  if (percent == LastPercent) return;
  LastPercent = percent;
  Progress(Handle, percent);
}

bool TADBClass::PullFile(const std::string& RemotePath, const std::string& LocalPath,
                         bool Overwrite, TADBFileProgress Progress, void* ProgressHandle,
                         bool PreserveTime) {
  Aborted = false;
  Skipped = false;
  int64_t size = 0;
  uint32_t mtime = 0;
  if (!Stat(RemotePath, size, mtime)) return false;
  TransferFault = tfNone;
  struct stat local_entry {};
  // lstat does not follow links, so a symbolic link whose target is gone also counts as present.
  // Such a skip returns false with TransferFault at tfNone, so callers must look at Skipped.
  if (!Overwrite && sys::IsUsablePath(LocalPath) && lstat(LocalPath.c_str(), &local_entry) == 0) {
    Skipped = true;
    return false;
  }
  // The temporary first: a local failure then leaves the connection clean.
  TLocalReplace local(LocalPath);
  if (!local.Open()) {
    TransferFault = tfLocalCreate;
    ADBLog("ADB Pull: \"" + LocalPath + "\" cannot be created: " + std::strerror(errno));
    return false;
  }
  if (!WriteRequest(BuildSyncRequest("RECV", RemotePath), true)) {
    TransferFault = tfConnection;
    return false;
  }
  int64_t total = size > 0 ? size : 1;
  int64_t received = 0;
  int32_t last_percent = 0;
  if (Progress) Progress(ProgressHandle, 0);
  // Holds the payload of one packet, so header.Length must stay within MaxSyncData.
  std::string piece(MaxSyncData, '\0');
  // Until the pull ends, all reads must go through this stream. It takes more from the socket than
  // was asked for, and a direct ReceiveExact would miss the bytes it holds.
  TPullStream stream(*Socket, idle_timeout_);
  const TExactReader read = stream.Reader();
  bool done = false;
  while (true) {
    const TSyncDataHeader header = ReadSyncDataHeader(read);
    if (header.Kind == TSyncDataHeader::shDone) {
      done = true;
      break;
    }
    if (header.Kind == TSyncDataHeader::shFail) {
      LastError = header.FailText;
      TransferFault = tfRefused;
      ADBLog("ADB Pull: \"" + RemotePath + "\" failed: " + LastError);
      break;
    }
    // A faulty header has no payload to read, so the read is tried only after a good one. If that
    // read fails, header.Fault is empty and the log says that the data stopped.
    if (header.Kind == TSyncDataHeader::shFault ||
        !stream.Read(piece.data(), int32_t(header.Length))) {
      TransferFault = tfConnection;
      ADBLog("ADB Pull: \"" + RemotePath +
             "\": " + (header.Fault.empty() ? std::string("the data stopped") : header.Fault));
      break;
    }
    if (!local.Write(piece.data(), header.Length)) {
      TransferFault = tfLocalWrite;
      ADBLog("ADB Pull: writing \"" + LocalPath + "\" failed: " + std::strerror(errno));
      break;
    }
    received += header.Length;
    if (Progress) {
      ReportProgress(Progress, ProgressHandle, received, total, last_percent);
      if (Aborted) {
        TransferFault = tfAborted;
        break;
      }
    }
  }
  // Packets of this file may still be on their way, and a later reply could not be told from them.
  // TransferFault was set at each break.
  if (!done) {
    Disconnect();
    return false;
  }
  // Done before Commit, so the file already has its time when it appears under its final name.
  if (PreserveTime) local.SetTime(mtime);
  // A failure here leaves the connection open, since the exchange with the server was read to its
  // end.
  if (!local.Commit()) {
    TransferFault = tfLocalWrite;
    ADBLog("ADB Pull: \"" + LocalPath + "\" cannot be replaced: " + std::strerror(errno));
    return false;
  }
  return true;
}

bool TADBClass::PushFile(const std::string& LocalPath, const std::string& RemotePath,
                         bool Overwrite, TADBFileProgress Progress, void* ProgressHandle,
                         bool PreserveTime) {
  Aborted = false;
  Skipped = false;
  TransferFault = tfNone;
  if (!Overwrite) {
    int64_t size = 0;
    uint32_t mtime = 0;
    if (Stat(RemotePath, size, mtime)) {
      Skipped = true;
      return false;
    }
    // A missing target is what this push hopes for, so the fault set by Stat is dropped. If Stat
    // lost the connection instead, the "SEND" below fails and reports tfConnection.
    TransferFault = tfNone;
  }
  const int fd =
      sys::IsUsablePath(LocalPath) ? sys::SafeOpen(LocalPath.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat facts {};
  // A directory can be opened for reading without an error, so it has to be ruled out by its mode.
  if (fd < 0 || fstat(fd, &facts) != 0 || S_ISDIR(facts.st_mode)) {
    TransferFault = tfLocalRead;
    ADBLog("ADB Push: \"" + LocalPath +
           "\" cannot be read: " + std::strerror(fd < 0 ? errno : EISDIR));
    // Closed by hand, because the closer that covers all later returns does not exist yet.
    if (fd >= 0) sys::SafeClose(fd);
    return false;
  }
  struct TCloser {
    int Fd;
    ~TCloser() { sys::SafeClose(Fd); }
  } closer{fd};
  // Serves only the percentage. The loop below reads until the end of the file, whatever size was
  // found here.
  int64_t total = facts.st_size > 0 ? int64_t(facts.st_size) : 1;
  int64_t sent = 0;
  int32_t last_percent = 0;
  if (Progress) Progress(ProgressHandle, 0);
  if (!WriteRequest(BuildSyncRequest("SEND", RemotePath + ",33206"), true)) {
    TransferFault = tfConnection;
    return false;
  }
  // One buffer holds several whole DATA packets (each a header, then the
  // file's bytes), sent with one call: fewer system calls, the same packets.
  constexpr size_t PacketsPerSend = 16;
  // Eight header bytes and 65535 of data make 65543, so the batch of 16 packets takes 1048688
  // bytes.
  constexpr size_t PacketSize = 8 + size_t(PushChunk);
  std::string batch(PacketSize * PacketsPerSend, '\0');
  bool at_end = false;
  // A file of 70000 bytes goes out as one batch of two packets, with 65535 and 4465 bytes of data:
  // used is 70016, headers included, while sent grows by 70000.
  while (!at_end) {
    size_t used = 0;
    int64_t payload = 0;
    for (size_t n = 0; n < PacketsPerSend && !at_end; ++n) {
      char* packet = batch.data() + used;
      size_t filled = 0;
      // A read may return less than was asked for, so the packet is filled in a loop. Only a read
      // of 0 bytes marks the end, which is why a packet left short means that the file is done.
      while (filled < PushChunk) {
        const int64_t got = sys::SafeRead(fd, packet + 8 + filled, PushChunk - filled);
        if (got < 0) {
          TransferFault = tfLocalRead;
          ADBLog("ADB Push: reading \"" + LocalPath + "\" failed: " + std::strerror(errno));
          // The server is still waiting for data or "DONE"; closing ends the transfer without
          // declaring the file complete.
          Disconnect();
          return false;
        }
        if (got == 0) break;
        filled += size_t(got);
      }
      if (filled < PushChunk) at_end = true;
      // Reached when the length is a multiple of 65535 (0 included): the end is seen only by
      // reading again, and no empty "DATA" packet is sent.
      if (filled == 0) break;
      // Built after the data was read, because only then is the length known; the eight bytes in
      // front were left free for it.
      const std::string header = BuildSyncRequest("DATA", "", int64_t(filled));
      std::memcpy(packet, header.data(), 8);
      used += 8 + filled;
      payload += int64_t(filled);
    }
    // Nothing was gathered: the file is empty, or the previous batch ended exactly at its end, as
    // with 1048560 bytes.
    if (used == 0) break;
    if (Socket->SendBuf(batch.data(), int64_t(used)) <= 0) {
      Aborted = true;
      TransferFault = tfConnection;
      Disconnect();
      return false;
    }
    sent += payload;
    // Progress and cancel are handled once per batch, so up to 16 packets go out between two looks
    // at Aborted.
    if (Progress) {
      ReportProgress(Progress, ProgressHandle, sent, total, last_percent);
      if (Aborted) {
        TransferFault = tfAborted;
        Disconnect();
        return false;
      }
    }
  }
  const int64_t now = int64_t(time(nullptr));
  const int64_t stamp = PreserveTime ? int64_t(facts.st_mtime) : now;
  // "DONE" carries the modification time in the field where "DATA" has its length, cut to 32 bits.
  if (!WriteRequest(BuildSyncRequest("DONE", "", int64_t(uint32_t(stamp))), true)) {
    TransferFault = tfConnection;
    return false;
  }
  if (!ReadResponse(nullptr, -1, true)) {
    // ReadResponse fills LastError only from a "FAIL", so a text here means that the server
    // refused the file.
    TransferFault = LastError.empty() ? tfConnection : tfRefused;
    Disconnect();
    return false;
  }
  return Connected();
}

// ---------------------------------------------------------------------------
// The device

void TADBClass::SetSerial(const std::string& NewSerial) {
  // The flags describe the device selected before. An open connection still leads to that device
  // until the next Connect.
  if (NewSerial != serial_) ResetDeviceState();
  serial_ = NewSerial;
}

void TADBClass::ResetDeviceState() {
  SyncMode = false;
  SystemRemounted = false;
}

std::string TADBClass::SerialSwitch() const {
  if (serial_.empty()) return {};
  // The blank at the end lets callers put the tool's command directly behind the switch.
  return TShellCommand("-s").Arg(serial_).Text() + " ";
}

bool TADBClass::IsNetworkDevice() const {
  if (serial_.empty()) return false;
  std::string host;
  uint16_t port = 0;
  net::SplitHostPort(host, serial_, port);
  return net::IsIPAddress(host);
}

// ---------------------------------------------------------------------------
// The ADB tool

bool TADBClass::RunADBTool(const std::string& Params, bool WaitForExit, int32_t Show,
                           int32_t* ExitCode, int32_t WaitMs) {
  // Fetched once, so the path that is logged and the one that is started come from the same
  // settings.
  const TPluginSettingsRef settings = CurrentSettings();
  ADBLog("ADB Binary: \"" + settings->ADBBinary + "\" \"" + Params + "\"");
  const std::string line = TShellCommand().Arg(settings->ADBBinary).Add(Params).Text();
  int32_t exit_code = 0;
  bool started = false;
  try {
    // The tool's output is not the host's: it goes nowhere.
    started = sys::ExecuteProcess(line, exit_code, Show, WaitForExit ? WaitMs : -1, !WaitForExit,
                                  settings->UseJobObjects, nullptr, "", true, nullptr, true);
  } catch (const std::exception& e) {
    ADBLog(std::string("ADB Binary: the tool could not be started: ") + e.what());
    // Gives a caller that reads ExitCode a failure status, although no process ran.
    exit_code = 255;
  }
  if (ExitCode) *ExitCode = exit_code;
  // Without waiting there is no exit status to judge. With waiting, a status such as 1 still gives
  // true: the result says that the tool ran, not that its command succeeded.
  if (!WaitForExit) return started;
  // The shell answers 126 and 127 for a tool it cannot execute or find; the
  // runner reports a time-out as -1.
  return started && exit_code != 126 && exit_code != 127 && exit_code != 255 && exit_code != -1;
}

bool TADBClass::ConnectNetworkDevice(const std::string& Address) {
  return RunADBTool(TShellCommand("connect").Arg(Address).Text(), true);
}

bool TADBClass::Reboot(const std::string& Mode) {
  // An empty Mode leaves a blank at the end, which the trim removes. Mode goes in unquoted, so it
  // must be a fixed word and not outside text.
  return RunADBTool(core::TrimFast(SerialSwitch() + "reboot " + Mode), false);
}

// ---------------------------------------------------------------------------
// Helpers

bool TADBClass::FindInOutput(std::string_view SubText, std::string_view Output, bool AllLines) {
  // The position counts from 1, with 0 for no match. In "ok\nfailure", "fail" is at 4, so index 3
  // is compared with the line feed at 2 and the match is not in the first line.
  const int64_t pos = core::PosText(SubText, Output);
  if (pos == 0) return false;
  if (AllLines) return true;
  const size_t line_feed = Output.find('\n');
  return line_feed == std::string_view::npos || static_cast<size_t>(pos - 1) < line_feed;
}

std::string TADBClass::EscapeShellArg(std::string_view Text) {
  std::string escaped;
  escaped.reserve(Text.size());
  for (char c : Text) {
    // These are the characters a POSIX shell still interprets inside double quotes, so a$b becomes
    // a\$b. Single quotes and blanks pass unchanged, so the result must be placed between double
    // quotes.
    if (c == '\\' || c == '"' || c == '$' || c == '`') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

int32_t TADBClass::TransferTimeout(int64_t Size, double Factor) {
  // The integer division drops a partial MiB: 2621440 bytes (2.5 MiB) count as 2, giving 8000 +
  // 10000 = 18000 ms.
  const double ms = std::nearbyint(static_cast<double>(Size / 1048576) * 4000.0 * Factor) + 10000.0;
  // Written as a negated "less than" so that NaN, which fails every comparison, enters this branch
  // too; a Size of 0 with an infinite Factor gives one. The limits are tested before the cast
  // because converting an out-of-range double to an integer is undefined.
  if (!(ms < static_cast<double>(std::numeric_limits<int32_t>::max())))
    return std::isnan(ms) ? 10000 : std::numeric_limits<int32_t>::max();
  // Only a negative Size or Factor can lead here.
  if (ms < static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(ms);
}

std::string TADBClass::LocalToDevicePath(std::string_view Path) {
  return std::string(Path);
}

}  // namespace plugin
