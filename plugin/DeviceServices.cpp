// The device services of TADBClass (declared in plugin/ADBLib.h) and the
// external-storage cache (plugin/DeviceServices.h).
#include "plugin/DeviceServices.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/Numbers.h"
#include "core/ObjectCollection.h"
#include "core/StringEdits.h"
#include "core/StringFormat.h"
#include "plugin/ADBLib.h"
#include "plugin/LocalReplace.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"
#include "system/SyncObjs.h"

namespace plugin {

namespace {

// The folder of the package files pushed for an install: the package
// manager reads them there.
constexpr std::string_view InstallFolder = "/data/local/tmp/";
// The silence an install may keep beyond its transfer time, and an
// uninstall's.
constexpr int32_t InstallExtraMs = 30000;
constexpr int32_t UninstallTimeoutMs = 30000;
// The pieces of a restore and of a frame read.
constexpr size_t RestorePiece = 4096;
constexpr size_t FramePiece = 65536;
// Backup compares the first 14 bytes of the stream with this text to tell a backup from other
// answers.
constexpr std::string_view BackupMagic = "ANDROID BACKUP";

// Whether the "pm install" answer has "INSTALL_FAILED_ALREADY_EXISTS".
bool AlreadyExists(std::string_view Output) {
  return TADBClass::FindInOutput("INSTALL_FAILED_ALREADY_EXISTS", Output, true);
}

// Writes Data to TargetFile through TLocalReplace; logs a failure under
// What.
bool WriteLocalFile(const std::string& TargetFile, std::string_view Data, std::string_view What) {
  if (SaveLocalFile(TargetFile, Data)) return true;
  ADBLog(std::string(What) + ": \"" + TargetFile + "\" cannot be written: " + std::strerror(errno));
  return false;
}

// The external-storage map (serial -> folder) and its lock, made on first
// use; the entries are freed at unload.
struct TExternalStorageCache {
  sys::TCriticalSection Lock;
  core::THashObjectCollection Paths{true};
  // The map holds plain pointers to its entries, so they are freed here, before the map itself
  // goes.
  ~TExternalStorageCache() { Paths.ClearAndFree(); }
};

TExternalStorageCache& ExternalStorageCache() {
  static TExternalStorageCache cache;
  return cache;
}

}  // namespace

std::string DeviceTempName(std::string_view Folder, std::string_view Suffix) {
  // Eight random bytes give 16 hexadecimal digits, so transfers running at the same time get
  // different names in the shared folder: Folder, then the 16 digits, then for example ".apk".
  return std::string(Folder) + core::BinToHexStr(core::RandomBytes(8), true) + std::string(Suffix);
}

// ---------------------------------------------------------------------------
// Remount and packages

bool TADBClass::RemountSystem(bool ReadWrite) {
  // Only a read-write remount is remembered; a request for read-only runs the commands each time.
  if (SystemRemounted && ReadWrite) return true;
  const std::string mount = std::string("busybox mount -o remount,") + (ReadWrite ? "rw" : "ro");
  std::string output;
  // The targets are handled one after the other, and the output is examined only for "permission
  // denied". True therefore says that the commands were run, not that a particular mount changed.
  for (const char* target : {"/system", "/", "rootfs"}) {
    const TShellCommand command = TShellCommand(mount).Add(target);
    if (!ExecuteCommand(ShellRequest(command), output)) return false;
    // The same command is repeated through su only for a target that the plain shell was refused.
    if (FindInOutput("permission denied", output) &&
        !ExecuteCommand(SuShellRequest(command), output))
      return false;
  }
  if (ReadWrite) SystemRemounted = true;
  return true;
}

bool TADBClass::ListPackages(int32_t Kind, core::TAnsiStringArray& Items,
                             const std::string& Filter) {
  Items.clear();
  TShellCommand command("pm list packages -f");
  // The filter goes to the device to shorten the answer and is given to ParsePackageList as well.
  // Items was emptied at the start, so a failed command leaves an empty list.
  if (!Filter.empty()) command.Arg(Filter);
  std::string output;
  if (!ExecuteCommand(ShellRequest(command), output)) return false;
  Items = ParsePackageList(output, Kind, Filter);
  return true;
}

bool TADBClass::InstallAPK(const std::string& LocalApk, int32_t Options, std::string& Output,
                           bool& Reinstalled, TADBFileProgress Progress) {
  Output.clear();
  Reinstalled = false;
  if (!Connect(true) || !StartSync()) return false;
  struct stat facts {};
  // The size serves only to work out the timeout. A file that cannot be examined counts as 0 bytes
  // here, and PushFile decides whether it can be sent.
  const int64_t size =
      sys::IsUsablePath(LocalApk) && ::stat(LocalApk.c_str(), &facts) == 0 ? facts.st_size : 0;
  const std::string temp = DeviceTempName(InstallFolder, ".apk");
  const bool replace = (Options & 1) != 0;
  bool installed = false;
  std::string output;
  if (PushFile(LocalApk, temp, true, Progress, this, false)) {
    // The wait grows with the size of the package: a transfer time of 20000 ms gives 50000 ms in
    // all.
    const int32_t timeout = TransferTimeout(size, 1.0) + InstallExtraMs;
    const auto install = [&](bool WithReplace) {
      TShellCommand command("pm install");
      if (WithReplace) command.Add("-r");
      // Success takes both a completed command and a success line in its output, because the
      // package manager reports a refusal as text. The closure overwrites output on each try.
      command.Arg(temp);
      return ExecuteCommand(ShellRequest(command), output, false, timeout) &&
             HasSuccessLine(output);
    };
    installed = install(replace);
    // A second try with "-r" is made only when the first ran without it and failed because the
    // package exists. Reinstalled is set before that try, so it stays true even when the second
    // try fails too.
    if (!installed && !replace && AlreadyExists(output)) {
      Reinstalled = true;
      installed = install(true);
    }
    // Must be copied before the "rm" below, which writes its own answer into the same variable.
    // After two tries it holds the answer to the second.
    Output = core::TrimFast(output);
  }
  // Also after a failed push: a part of the file may have arrived.
  ExecuteCommand(ShellRequest(TShellCommand("rm").Arg(temp)), output);
  return installed;
}

bool TADBClass::UninstallPackage(const std::string& Package) {
  std::string output;
  return ExecuteCommand(ShellRequest(TShellCommand("pm uninstall").Arg(Package)), output, false,
                        UninstallTimeoutMs) &&
         HasSuccessLine(output);
}

// ---------------------------------------------------------------------------
// Screenshot

bool TADBClass::Screenshot(const std::string& TargetPng, TADBFileProgress Progress) {
  // Clears a cancellation left from an earlier operation. The progress callback receives this
  // object and can set Aborted to stop the transfer.
  Aborted = false;
  std::string ignored;
  // The frame is read from the open connection afterwards, so each way out below this call
  // disconnects.
  if (!ExecuteCommand("framebuffer:", ignored, true)) return false;
  const TFramebufferHeader header = ReadFramebufferHeader(SocketReader());
  // The header is checked before its Size is used to allocate the frame.
  if (!header.Fault.empty()) {
    ADBLog("ADB Screenshot: the frame is refused: " + header.Fault);
    Disconnect();
    return false;
  }
  std::string frame(header.Size, '\0');
  size_t received = 0;
  if (Progress) Progress(this, 0);
  while (received < frame.size()) {
    // A frame of 100000 bytes is read as 65536 and then 34464 bytes, with progress reported as 65
    // and 100 percent. The limit also keeps the length within int32_t.
    const size_t piece = std::min(FramePiece, frame.size() - received);
    if (!Connected() || !ReceiveExact(frame.data() + received, int32_t(piece))) {
      ADBLog("ADB Screenshot: the frame stopped after " + std::to_string(received) + " of " +
             std::to_string(frame.size()) + " bytes");
      Disconnect();
      return false;
    }
    received += piece;
    if (Progress) {
      Progress(this, int64_t(received * 100 / frame.size()));
      if (Aborted) {
        Disconnect();
        return false;
      }
    }
  }
  // The whole picture is in memory now, so the connection is given up before the conversion and
  // the file write.
  Disconnect();
  return RawToPNG(frame, TargetPng, header.Width, header.Height, header.BitsPerPixel,
                  FrameChannelOrder(header));
}

bool TADBClass::RawToPNG(std::string_view Raw, const std::string& TargetPng, uint32_t Width,
                         uint32_t Height, uint32_t BitsPerPixel, int32_t ChannelOrder) {
  TRGBImage image;
  // Raw must hold enough data for the given dimensions and depth; otherwise nothing is written to
  // TargetPng.
  if (!FrameToImage(Raw, Width, Height, BitsPerPixel, ChannelOrder, image)) {
    ADBLog("ADB Screenshot: the frame does not hold a picture of " + std::to_string(Width) + "x" +
           std::to_string(Height));
    return false;
  }
  return SaveAsPNG(image, TargetPng);
}

bool TADBClass::SaveAsPNG(const TRGBImage& Bitmap, const std::string& TargetPng) {
  const std::string png = EncodePNG(Bitmap);
  // An empty result is the encoder's sign of failure, so no empty file replaces the target.
  if (png.empty()) {
    ADBLog("ADB Screenshot: the picture cannot be encoded");
    return false;
  }
  return WriteLocalFile(TargetPng, png, "ADB Screenshot");
}

// ---------------------------------------------------------------------------
// Backup and restore

bool TADBClass::Backup(const std::string& Arguments, const std::string& LocalFile,
                       TADBFileProgress Progress) {
  Aborted = false;
  // The temporary first: a local failure then asks nothing of the device.
  TLocalReplace local(LocalFile);
  if (!local.Open()) {
    ADBLog("ADB Backup: \"" + LocalFile + "\" cannot be created: " + std::strerror(errno));
    return false;
  }
  std::string ignored;
  if (!ExecuteCommand("backup:" + Arguments, ignored, true)) return false;
  int64_t received = 0;
  std::string head;
  if (Progress) Progress(this, 0);
  const TStreamEnd end = ReadStreamUntilClosed(
      [&](const char* Data, size_t Count) {
        // The start may arrive in several parts: after chunks of 10 and 20 bytes, head has taken
        // 10 and then 4, and later chunks add nothing to it.
        if (head.size() < BackupMagic.size())
          head.append(Data, std::min(Count, BackupMagic.size() - head.size()));
        // Returning false ends the reading, which is then reported as seSinkFailed.
        if (!local.Write(Data, Count)) return false;
        received += int64_t(Count);
        // The total is not known in advance, so progress is a count of bytes here, unlike the
        // percentage of Screenshot.
        if (Progress) Progress(this, received);
        return true;
      },
      nullptr);
  Disconnect();
  if (end == seSinkFailed) {
    ADBLog("ADB Backup: writing \"" + LocalFile + "\" failed: " + std::strerror(errno));
    return false;
  }
  // Aborted is tested as well as the stream's end, because the callback may set it on the last
  // chunk, when the stream closes by itself.
  if (end == seAborted || Aborted) {
    ADBLog("ADB Backup: cancelled after " + std::to_string(received) + " bytes");
    return false;
  }
  // An empty or short stream also ends here, since head then has fewer than 14 bytes. Commit is
  // reached only after this and the two tests before it have passed.
  if (head != BackupMagic) {
    ADBLog("ADB Backup: the device sent " + std::to_string(received) +
           " bytes and no backup (declined on the device?)");
    return false;
  }
  if (!local.Commit()) {
    ADBLog("ADB Backup: \"" + LocalFile + "\" cannot be replaced: " + std::strerror(errno));
    return false;
  }
  ADBLog("ADB Backup: " + std::to_string(received) + " bytes in \"" + LocalFile + "\"");
  return true;
}

bool TADBClass::Restore(const std::string& LocalFile, TADBFileProgress Progress) {
  Aborted = false;
  // The file is opened before the device is asked for anything, so a wrong path starts no restore
  // on the device.
  const int fd =
      sys::IsUsablePath(LocalFile) ? sys::SafeOpen(LocalFile.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    ADBLog("ADB Restore: \"" + LocalFile + "\" cannot be opened: " + std::strerror(errno));
    return false;
  }
  // Closes the file on every return from here on, including the failed ones.
  struct TCloser {
    int Fd;
    ~TCloser() { sys::SafeClose(Fd); }
  } closer{fd};
  std::string ignored;
  if (!ExecuteCommand("restore:", ignored, true)) return false;
  if (Progress) Progress(this, 0);
  char piece[RestorePiece];
  int64_t sent = 0;
  while (true) {
    // A read may give fewer bytes than the buffer holds, so only the got bytes are sent; 0 means
    // the end of the file.
    const int64_t got = sys::SafeRead(fd, piece, sizeof(piece));
    if (got < 0) {
      ADBLog("ADB Restore: reading \"" + LocalFile + "\" failed: " + std::strerror(errno));
      Disconnect();
      return false;
    }
    if (got == 0) break;
    if (GetSocket().SendBuf(piece, got) <= 0) {
      ADBLog("ADB Restore: the device took " + std::to_string(sent) + " bytes and no more");
      Disconnect();
      return false;
    }
    sent += got;
    if (Progress) Progress(this, sent);
    // Cancelling cannot recall what was already sent; it breaks off the stream by disconnecting.
    if (Aborted) {
      ADBLog("ADB Restore: cancelled after " + std::to_string(sent) + " bytes");
      Disconnect();
      return false;
    }
  }
  ADBLog("ADB Restore: " + std::to_string(sent) + " bytes sent");
  return true;
}

// ---------------------------------------------------------------------------
// External storage

std::string TADBSDCardCacheClass::GetExternalStorage(const std::string& Serial, TADBClass* Client) {
  TExternalStorageCache& cache = ExternalStorageCache();
  {
    // The lock covers the lookup but not the device command below, so a slow device does not block
    // requests for others. Two threads may therefore both ask for a serial that is not cached yet.
    std::lock_guard<sys::TCriticalSection> lock(cache.Lock);
    if (auto* kept = static_cast<core::TAnsiStringObject*>(cache.Paths.Get(Serial)))
      return kept->Value;
  }
  std::unique_ptr<TADBClass> own;
  if (Client == nullptr) {
    own.reset(core::New<TADBClass>());
    Client = own.get();
  }
  // A client passed in is switched to Serial and stays so after the call.
  Client->SetSerial(Serial);
  std::string output;
  // The variable is expanded by the device's shell, so the answer is the folder that this device
  // uses.
  const bool answered =
      Client->ExecuteCommand(ShellRequest(TShellCommand("echo $EXTERNAL_STORAGE")), output);
  // Client may point to the object freed here and must not be used after this line.
  own.reset();
  const std::string path = core::TrimFast(output);
  // The default is returned without being cached, so a device that did not answer is asked again
  // on the next call.
  if (!answered || path.empty()) return std::string(DefaultExternalStorage);
  // Results end in a slash so that names can be appended directly: "/sdcard" becomes "/sdcard/",
  // and "/sdcard/" stays as it is.
  const std::string folder = path.back() == '/' ? path : path + "/";
  std::lock_guard<sys::TCriticalSection> lock(cache.Lock);
  cache.Paths.Add(Serial, core::New<core::TAnsiStringObject>(folder), true);
  return folder;
}

// After this the next GetExternalStorage for a serial asks its device again. Strings returned
// earlier are copies and stay valid.
void TADBSDCardCacheClass::Clear() {
  TExternalStorageCache& cache = ExternalStorageCache();
  std::lock_guard<sys::TCriticalSection> lock(cache.Lock);
  cache.Paths.ClearAndFree();
}

}  // namespace plugin
