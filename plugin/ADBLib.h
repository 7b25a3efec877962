// The plug-in's client of the local ADB server: one connection at a time to
// 127.0.0.1 (the server port of the settings), host requests and their
// replies, one-shot shell commands, the ADB tool, and the log hook through
// which every request and reply is traced, and the sync sub-protocol's
// stat, pull and push, and the device services built on them (remount,
// packages, reboot, screenshot, backup and restore, external storage).
// Unit ADBLib; its roles are the reply readers (plugin/HostReplies.h), the
// sync packets (plugin/SyncReplies.h), the device services' replies
// (plugin/ServiceReplies.h), the screenshot's picture
// (plugin/ScreenImage.h), the external-storage cache
// (plugin/DeviceServices.h) and the command builder
// (plugin/CommandBuilder.h).
//
// Use: one client per thread (plugin/ThreadClients.h gives the calling host
// thread its own). Every request connects anew; the connection of the last
// request stays open until the next one, so a caller may read a stream
// itself (ExecuteCommand with NoRead), or run any number of sync requests
// after StartSync.
//
// Threads: a client is driven by one thread. Any other thread may set
// Aborted and call CloseConnection, which breaks a transfer blocked in a
// read at once.
//
// Time-outs: every fixed-size read (status, length fields, payloads) waits
// at most the client's idle time-out (10 s) for each further piece; a
// stream is read until the server closes it or goes silent for the
// time-out, or, for commands that write into a file and print nothing
// (ReadUntilClosed), until it closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Object.h"
#include "core/StringTokens.h"
#include "net/ClientSocket.h"
#include "plugin/CommandBuilder.h"
#include "plugin/DeviceServices.h"
#include "plugin/HostReplies.h"
#include "plugin/ScreenImage.h"
#include "plugin/ServiceReplies.h"
#include "plugin/SyncReplies.h"

namespace plugin {

// Where the client logs (level 0 for every line).
using TADBDebugLog = void (*)(int32_t LogLevel, std::string_view LogString);
// The progress callback of transfers: Handle is the client of the transfer,
// PercentDone the percentage (the running byte count for backup and
// restore, 64-bit). It sets the client's Aborted flag to cancel.
using TADBFileProgress = void (*)(void* Handle, int64_t PercentDone);

// The log hook (none at load). Any thread may read it while another sets
// it.
TADBDebugLog LogHook();
void SetLogHook(TADBDebugLog Hook);
// Sends Text to the log hook; nothing without one.
void ADBLog(std::string_view Text);

// The idle time-out of a new client, in ms.
constexpr int32_t DefaultIdleTimeout = 10000;
// The largest payload of a framed host request (its length has four
// hexadecimal digits).
constexpr size_t MaxRequestLength = 65535;

// Why the last stat, pull or push failed (tfNone after a success, and for a
// transfer skipped because its target existed: see Skipped).
enum TTransferFault {
  tfNone,
  tfNotFound,     // the device has no such file (a stat answered mode 0)
  tfRefused,      // the device answered "FAIL" (its text is in LastError)
  tfLocalCreate,  // the local file (its temporary) could not be made
  tfLocalWrite,   // writing or replacing the local file failed
  tfLocalRead,    // the local file of a push could not be opened or read
  tfConnection,   // the connection broke, went silent or broke the protocol
  tfAborted,      // the progress callback set Aborted
};

// A text logged in place of the bytes of a request or an output that must
// not reach the log (a clipboard value): nullopt logs the bytes.
using TLogText = std::optional<std::string>;
// What ExecuteCommand logs in place of its request and of its output.
struct TCommandLog {
  TLogText Request;
  TLogText Output;
};

class TADBClass : public core::TObject {
 public:
  QUILL_CLASS_NAME(TADBClass)

  // No connection, UseStat2 on, every other flag off, no serial.
  TADBClass();
  // Closes the connection.
  ~TADBClass() override;

  // ---- connection

  // Opens a connection to the server (closing the one held). When the
  // server does not answer, runs the ADB tool's "devices" (which starts it)
  // and tries once more. With WithTransport selects the device: the
  // transport of Serial(), or any device when the serial is empty; a
  // refused transport (its text in LastError) closes the connection. True
  // when connected (with the transport, when asked).
  bool Connect(bool WithTransport);
  // Closes the connection and leaves sync mode. Always true.
  bool Disconnect();
  // Disconnect, then Connect as the last Connect did (its result ignored),
  // and StartSync when the connection was in sync mode.
  void Reconnect();
  // Closes the connection from any thread: a read or write blocked on it
  // ends at once. The owning thread's next request connects anew.
  void CloseConnection();
  // Whether a connection is open.
  bool Connected() const { return Socket->Connected(); }

  // ---- requests and replies

  // Sends Data: framed (four upper-case hexadecimal digits of its length,
  // then Data) unless Raw. Logs "ADB Write (N): Data" (LogText in place of
  // Data when given) unless NoLog. False without a connection, for a framed
  // payload longer than MaxRequestLength (logged; nothing is sent), and when
  // the send fails (the connection is closed).
  bool WriteRequest(std::string_view Data, bool Raw = false, bool NoLog = false,
                    const TLogText& LogText = {});
  // Count -1: reads a status reply (ReadStatusReply) and returns whether it
  // is "OKAY"; the payload goes to Data when given (then wanted), the text of
  // a "FAIL" to LastError. Count 0 or more: reads exactly Count bytes into
  // Data. Clears LastError and Data first. Every read waits at most the idle
  // time-out for each piece; a failed read closes the connection. Logs
  // "ADB Read (N): TEXT" (the payload, the status or the bytes read) unless
  // NoLog, and a protocol fault with what went wrong.
  bool ReadResponse(std::string* Data, int32_t Count = -1, bool SyncReply = false,
                    bool NoLog = false);
  // Reads the stream of the open connection until the server closes it or
  // no data comes for TimeoutMs (-1: the idle time-out) between two
  // receives; Output is what arrived. Logs "ADB Read Data (N): TEXT" (LogText
  // in place of the text when given).
  void ReadData(std::string& Output, int32_t TimeoutMs = -1, const TLogText& LogText = {});
  // Reads the stream until the server closes it, however long it is silent:
  // in one-second waits, after each of which Progress (when given) is called
  // with ProgressHandle and 0 and the Aborted flag is looked at. True when
  // the stream closed; false when Aborted was set (the connection is then
  // closed). Logs as ReadData.
  bool ReadUntilClosed(std::string& Output, TADBFileProgress Progress = nullptr,
                       void* ProgressHandle = nullptr, const TLogText& LogText = {});
  // Connect(true), send Request, read the status reply; after "OKAY" read
  // the output with ReadData(Output, TimeoutMs) unless NoRead (the caller
  // then reads the stream itself). True when the server accepted the
  // request (a "FAIL" text is in LastError). The connection stays open.
  bool ExecuteCommand(const std::string& Request, std::string& Output, bool NoRead = false,
                      int32_t TimeoutMs = -1, const TCommandLog& Log = {});
  // ExecuteCommand with NoRead, then ReadUntilClosed: for commands whose
  // output goes to a file on the device and that print nothing until they
  // end. False when the request was refused or the read was cancelled.
  bool ExecuteCommandUntilClosed(const std::string& Request, std::string& Output,
                                 TADBFileProgress Progress = nullptr,
                                 void* ProgressHandle = nullptr, const TCommandLog& Log = {});
  // "host:devices" on the connection the caller opened with Connect(false);
  // Reply gets the payload ("" on any failure); then Disconnect.
  void ListDevices(std::string& Reply);

  // ---- the sync sub-protocol (file transfers and stat)
  //
  // The caller connects with the device selected, then StartSync; the
  // connection then carries any number of stats, pulls and pushes. A pull or
  // push that ends without its final "DONE" or "OKAY" (a failure, a cancel)
  // closes the connection, so no half-read exchange is reused.

  // Sends "sync:" and reads the status reply: true, with SyncMode set, on
  // "OKAY". False, with nothing sent, when SyncMode is on already.
  bool StartSync();
  // StatV2 while UseStat2 is on; when the server does not know STA2, the
  // connection is made again (sync mode included) and StatV1 answers. True
  // when the path exists: Size (the lower 32 bits with STAT) and MTime (Unix
  // seconds, the lower 32 bits) are its facts.
  bool Stat(const std::string& RemotePath, int64_t& Size, uint32_t& MTime);
  // "STAT": the 32-bit size. False for a missing path (tfNotFound), a
  // "FAIL" (its text in LastError, tfRefused) and a broken reply
  // (tfConnection); after either the connection is closed, as nothing can be
  // read on. StatReply gets the bytes read.
  // Logs "ADB STAT: "PATH" size=N time=yyyy-mm-dd hh:nn:ss" (local time) or
  // "ADB STAT: "PATH" does not exist!".
  bool StatV1(const std::string& RemotePath, int64_t& Size, uint32_t& MTime);
  // "STA2": the 64-bit size. Any reply but a whole STA2 one (a "FAIL", whose
  // text goes to LastError, a short or broken reply) clears UseStat2 and
  // gives false. Logs as StatV1 with "ADB STAT2: ".
  bool StatV2(const std::string& RemotePath, int64_t& Size, uint32_t& MTime);
  // Pulls RemotePath into the local file LocalPath through TLocalReplace:
  // an existing file is replaced only by the complete file, and stays as it
  // was on every failure and cancel. With Overwrite off and LocalPath
  // present, Skipped is set and nothing is asked for. Progress (when given)
  // gets ProgressHandle and 0 at the start and each new whole percentage;
  // setting Aborted in it cancels after the current packet. PreserveTime
  // gives the file the device file's modification time. True when the file
  // is in place; TransferFault says why not.
  bool PullFile(const std::string& RemotePath, const std::string& LocalPath, bool Overwrite,
                TADBFileProgress Progress, void* ProgressHandle, bool PreserveTime);
  // Pushes the local file LocalPath to RemotePath (mode ",33206") in DATA
  // packets of 65535 bytes, then "DONE" with the local file's modification
  // time (PreserveTime) or the current time, and reads the server's "OKAY"
  // (a "FAIL" text goes to LastError). With Overwrite off and RemotePath
  // present, Skipped is set and nothing is sent. A local read error, a
  // failed send (Aborted is set) or a cancel ends the push without "DONE".
  // Progress as in PullFile. True when the server took the file.
  bool PushFile(const std::string& LocalPath, const std::string& RemotePath, bool Overwrite,
                TADBFileProgress Progress, void* ProgressHandle, bool PreserveTime);

  // ---- the device

  // Selects the device NewSerial (empty: any device); a different serial
  // first clears the device state (ResetDeviceState).
  void SetSerial(const std::string& NewSerial);
  // Clears SyncMode and SystemRemounted; the connection stays as it is.
  void ResetDeviceState();
  const std::string& Serial() const { return serial_; }
  // "-s", a blank, the quoted Serial() and a blank; "" without a serial.
  std::string SerialSwitch() const;
  // True when Serial()'s host part (before the port) is an IP address.
  bool IsNetworkDevice() const;

  // ---- the ADB tool

  // Runs the ADB tool of the settings with Params (command-line text made
  // with TShellCommand: every value in it quoted) through the shell runner:
  // the quoted tool path, a blank and Params. Logs "ADB Binary: "TOOL"
  // "PARAMS"". With WaitForExit waits (WaitMs at most, -1: without limit)
  // and is true unless the tool could not run (exit status 126, 127 or 255)
  // or the time ran out; ExitCode (when given) gets the exit status (-1 after
  // the time-out). Without waiting true once the tool started; the runner
  // collects it.
  bool RunADBTool(const std::string& Params, bool WaitForExit, int32_t Show = 0,
                  int32_t* ExitCode = nullptr, int32_t WaitMs = -1);
  // The tool's "connect" for Address, waited for: RunADBTool's result, not
  // whether the device answered.
  bool ConnectNetworkDevice(const std::string& Address);
  // The tool's reboot of the device, into Mode (our own word: "",
  // "bootloader", "recovery"), without waiting: true once the tool started.
  bool Reboot(const std::string& Mode);

  // ---- device services (plugin/DeviceServices.cpp)

  // Remounts the device's system partitions read-write (ReadWrite) or
  // read-only: "busybox mount -o remount,rw" (or ",ro") of /system, / and
  // rootfs, each again under su when the device answers "permission
  // denied". What the mounts print is not judged. False when the server
  // refuses a command; true otherwise, and a read-write remount is then
  // remembered (SystemRemounted) until the device changes.
  bool RemountSystem(bool ReadWrite);
  // The installed packages, from "pm list packages -f" (with Filter, the
  // filter as one argument): Kind 0 their names, 1 their files' paths
  // (ParsePackageList). With a Filter only the package of exactly that
  // name is kept. False when the command is refused (Items empty).
  bool ListPackages(int32_t Kind, core::TAnsiStringArray& Items, const std::string& Filter = {});
  // Installs the local package file LocalApk: pushes it to a new temporary
  // of /data/local/tmp/ (16 random hexadecimal digits + ".apk"), runs
  // "pm install" on it ("-r" with bit 0 of Options) and deletes it on every
  // path. An install refused with INSTALL_FAILED_ALREADY_EXISTS without
  // "-r" is run again with "-r" (Reinstalled). True when the last answer
  // has a line beginning with "Success"; Output is that answer, trimmed.
  // Progress reports the push.
  bool InstallAPK(const std::string& LocalApk, int32_t Options, std::string& Output,
                  bool& Reinstalled, TADBFileProgress Progress = nullptr);
  // "pm uninstall" of Package (30 s of silence at most): true when the
  // answer has a line beginning with "Success".
  bool UninstallPackage(const std::string& Package);
  // Captures the screen as the PNG file TargetPng (written through
  // TLocalReplace): "framebuffer:", its header (ReadFramebufferHeader), the
  // frame read into memory in pieces, converted and encoded there.
  // Progress gets the percentage (0 first, then after each piece); Aborted
  // set there stops it. False, with no file made, for a refused request, a
  // refused header, a frame that stops short, a cancel or a local failure.
  bool Screenshot(const std::string& TargetPng, TADBFileProgress Progress = nullptr);
  // Converts the frame Raw (Width x Height pixels of BitsPerPixel bits in
  // channel order ChannelOrder, see FrameToImage) and saves it as the PNG
  // file TargetPng. False when Raw does not hold the picture or the file
  // cannot be written (an existing file then stays as it was).
  static bool RawToPNG(std::string_view Raw, const std::string& TargetPng, uint32_t Width,
                       uint32_t Height, uint32_t BitsPerPixel, int32_t ChannelOrder);
  // Saves Bitmap as the PNG file TargetPng through TLocalReplace.
  static bool SaveAsPNG(const TRGBImage& Bitmap, const std::string& TargetPng);
  // Streams a backup of the device into LocalFile: "backup:" + Arguments,
  // everything until the device closes the stream written to a temporary
  // (TLocalReplace) that replaces LocalFile only when the stream is a
  // backup (it begins with "ANDROID BACKUP"; a header alone counts).
  // Progress gets the client and the running byte count (0 first). A stream
  // that ends empty or without the header (declined on the device), a
  // cancel (Aborted, set there or with CloseConnection from another thread)
  // and a local failure give false and leave LocalFile as it was.
  bool Backup(const std::string& Arguments, const std::string& LocalFile,
              TADBFileProgress Progress = nullptr);
  // Sends the local file LocalFile to the device's "restore:" service in
  // pieces of 4096 bytes; Progress as in Backup. False when the file cannot
  // be opened (the device is not asked) or read, the request is refused, a
  // send fails or the transfer is cancelled.
  bool Restore(const std::string& LocalFile, TADBFileProgress Progress = nullptr);

  // ---- helpers

  // Whether SubText occurs in Output (ASCII case ignored): anywhere with
  // AllLines, otherwise only in the first line.
  static bool FindInOutput(std::string_view SubText, std::string_view Output,
                           bool AllLines = false);
  // Text with a backslash in front of every backslash, double quote, dollar
  // sign and backquote, to stand literally inside double quotes.
  static std::string EscapeShellArg(std::string_view Text);
  // The time-out of a transfer of Size bytes in ms: 4 s per whole MiB times
  // Factor (rounded half to even) plus 10 s, saturated to the 32-bit range.
  static int32_t TransferTimeout(int64_t Size, double Factor = 1.0);
  // Path with the local path delimiter written as "/" (unchanged here).
  static std::string LocalToDevicePath(std::string_view Path);

  // The idle time-out of this client's reads in ms (DefaultIdleTimeout at
  // first; tests shorten it).
  int32_t IdleTimeout() const { return idle_timeout_; }
  void SetIdleTimeout(int32_t Ms) { idle_timeout_ = Ms; }
  // The socket (for the sync and stream readers of other units).
  net::TCustomWinSocket& GetSocket() { return *Socket; }

  // ---- state (fields)

  std::string StatReply;                  // the raw bytes of the last sync STAT or STA2 reply
  std::string LastError;                  // the text of the last "FAIL" reply
  bool SyncMode = false;                  // the connection runs the sync sub-protocol
  bool SystemRemounted = false;           // the system partitions were remounted read-write
  std::atomic<bool> Aborted{false};       // the current transfer is to stop (any thread)
  bool Skipped = false;                   // the last pull or push found its target and left it
  bool UseStat2 = true;                   // ask STA2 before STAT
  bool SelectDevice = false;              // WithTransport of the last Connect
  TTransferFault TransferFault = tfNone;  // why the last stat, pull or push failed

 private:
  // Reads exactly Count bytes (the idle time-out between pieces).
  bool ReceiveExact(char* Buffer, int32_t Count);
  // The exact reader of the socket for the reply parsers.
  TExactReader SocketReader();
  // Disconnect, Connect as the last Connect did, and StartSync when Sync.
  void ReconnectWith(bool Sync);
  // StatV1 and StatV2.
  bool StatRequest(const std::string& RemotePath, bool V2, int64_t& Size, uint32_t& MTime);
  // What ended a stream read to its close.
  enum TStreamEnd { seClosed, seAborted, seSinkFailed };
  // Reads the stream of the open connection until the server closes it,
  // handing each piece to Sink (false from Sink stops the read). Waits one
  // second at a time; after each wait without data, and at most a second
  // apart while data flows, Tick (when given) runs; Aborted is looked at
  // after each piece and each Tick. A cancel closes the connection.
  TStreamEnd ReadStreamUntilClosed(const std::function<bool(const char*, size_t)>& Sink,
                                   const std::function<void()>& Tick);
  // Reports Done of Total bytes to Progress when the percentage changed.
  static void ReportProgress(TADBFileProgress Progress, void* Handle, int64_t Done, int64_t& Total,
                             int32_t& LastPercent);

  const std::unique_ptr<net::TCustomWinSocket> Socket;
  std::string serial_;
  int32_t idle_timeout_ = DefaultIdleTimeout;
};

}  // namespace plugin
