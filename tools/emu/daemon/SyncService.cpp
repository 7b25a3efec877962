// The file sync service: stat, list, pull and push requests on one stream,
// with the rights of the shell user (of the device's root in the "sync=root"
// profile), behaving as the device's daemon does down to its failure texts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/emu/daemon/AdbProtocol.h"
#include "tools/emu/daemon/Device.h"
#include "tools/emu/daemon/DeviceRuntime.h"
#include "tools/emu/daemon/Services.h"
#include "tools/emu/daemon/Stream.h"
#include "tools/emu/daemon/SyncFileSystem.h"

namespace emu {

namespace {

// Packs four letters with the first in the lowest byte, so that a little-endian write puts them on
// the wire in reading order: "STAT" becomes 0x54415453. The array size of 5 counts the terminator,
// so a text of another length does not compile.
constexpr uint32_t MakeId(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) |
         (uint32_t(uint8_t(text[2])) << 16) | (uint32_t(uint8_t(text[3])) << 24);
}

constexpr uint32_t ID_STAT = MakeId("STAT");
constexpr uint32_t ID_STA2 = MakeId("STA2");
constexpr uint32_t ID_LST2 = MakeId("LST2");
constexpr uint32_t ID_LIST = MakeId("LIST");
constexpr uint32_t ID_DENT = MakeId("DENT");
constexpr uint32_t ID_SEND = MakeId("SEND");
constexpr uint32_t ID_RECV = MakeId("RECV");
constexpr uint32_t ID_DATA = MakeId("DATA");
constexpr uint32_t ID_DONE = MakeId("DONE");
constexpr uint32_t ID_OKAY = MakeId("OKAY");
constexpr uint32_t ID_FAIL = MakeId("FAIL");
constexpr uint32_t ID_QUIT = MakeId("QUIT");

// Limit of a request's text. For ID_SEND that includes the comma and the mode after the path.
constexpr size_t kPathMax = 1024;
constexpr size_t kDataMax = 64 * 1024;
// Pushed data is gathered up to this size before it goes to the file.
constexpr size_t kWriteBuffer = 1024 * 1024;
constexpr size_t kListFlush = 256 * 1024;

// Serves the requests of one stream in turn. Replies are built in out_ and sent by Flush. A
// handler returns true to go on with the next request and false to end the session, either after a
// FAIL or because the stream is gone.
class SyncSession {
 public:
  SyncSession(Device& device, Stream& stream)
      : device_(device), stream_(stream), files_(device.GetProfile().SyncAsRoot()) {}

  // Must run on the thread that does the file work, since Begin changes the rights of the calling
  // thread. Each round reads an 8-byte header, the id and then the length of the text that
  // follows.
  void Run() {
    if (!files_.Begin()) {
      SendFail("cannot switch to the shell user");
      return;
    }
    while (true) {
      unsigned char header[8];
      if (!stream_.ReadExact(header, sizeof(header))) return;
      if (!Handle(ReadLe32(header), ReadLe32(header + 4))) return;
    }
  }

 private:
  bool Handle(uint32_t id, uint32_t length) {
    // Every request carries a path, read before the request is judged.
    if (length > kPathMax) {
      SendFail("path too long");
      return false;
    }
    std::string path;
    if (!stream_.ReadExact(path, length)) return false;
    device_.Log().Write("sync", CommandName(id) + " " + path);
    switch (id) {
      case ID_STAT:
        return StatV1(path);
      case ID_STA2:
      case ID_LST2:
        // An old-style device does not know these ids, so they drop to the unknown command reply,
        // which ends the session.
        if (device_.GetProfile().SyncOld()) break;
        return StatV2(id, path);
      case ID_LIST:
        return List(path);
      case ID_RECV:
        return Recv(path);
      case ID_SEND:
        return Send(path);
      case ID_QUIT:
        return false;
      default:
        break;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "unknown command %08x", id);
    SendFail(text);
    return false;
  }

  // The buffer is emptied even when the write failed: the stream is closed then and nothing could
  // be sent again.
  bool Flush() {
    if (out_.empty()) return true;
    bool ok = stream_.Write(out_);
    out_.clear();
    return ok;
  }

  // Appends to whatever is still in out_, so replies built earlier reach the host before the
  // failure.
  void SendFail(const std::string& text) {
    AppendLe32(out_, ID_FAIL);
    AppendLe32(out_, uint32_t(text.size()));
    out_ += text;
    Flush();
  }

  // Reads errno itself, so nothing that may change it can come between the failed call and this
  // one.
  void SendFailErrno(const std::string& reason) { SendFail(reason + ": " + std::strerror(errno)); }

  bool StatV1(const std::string& path) {
    struct stat st {};
    // This reply has no error field: a failed lookup is sent as all zeros, and mode 0 tells the
    // host that there is nothing to see.
    if (files_.Lstat(path, st) != 0) st = {};
    AppendLe32(out_, ID_STAT);
    AppendLe32(out_, uint32_t(st.st_mode));
    AppendLe32(out_, uint32_t(st.st_size));
    AppendLe32(out_, uint32_t(st.st_mtime));
    return Flush();
  }

  bool StatV2(uint32_t id, const std::string& path) {
    struct stat st {};
    int result = id == ID_LST2 ? files_.Lstat(path, st) : files_.Stat(path, st);
    uint32_t error = 0;
    if (result != 0) {
      // Saved before the structure is cleared. The reply keeps its fixed 72 bytes on failure too,
      // with zeros after the error.
      error = uint32_t(errno);
      st = {};
    }
    AppendLe32(out_, id);
    AppendLe32(out_, error);
    AppendLe64(out_, uint64_t(st.st_dev));
    AppendLe64(out_, uint64_t(st.st_ino));
    AppendLe32(out_, uint32_t(st.st_mode));
    AppendLe32(out_, uint32_t(st.st_nlink));
    AppendLe32(out_, uint32_t(st.st_uid));
    AppendLe32(out_, uint32_t(st.st_gid));
    AppendLe64(out_, uint64_t(st.st_size));
    AppendLe64(out_, uint64_t(int64_t(st.st_atime)));
    AppendLe64(out_, uint64_t(int64_t(st.st_mtime)));
    AppendLe64(out_, uint64_t(int64_t(st.st_ctime)));
    return Flush();
  }

  // A folder that cannot be opened gives only the closing DONE, so to the host it looks empty; no
  // FAIL is sent and the session goes on.
  bool List(const std::string& path) {
    bool external = false;
    if (DIR* dir = files_.OpenDir(path, external)) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        struct stat st {};
        // An entry may vanish between readdir and the stat; it is left out and the listing
        // continues.
        if (files_.EntryStat(dir, external, path, name, st) != 0) continue;
        AppendLe32(out_, ID_DENT);
        AppendLe32(out_, uint32_t(st.st_mode));
        AppendLe32(out_, uint32_t(st.st_size));
        AppendLe32(out_, uint32_t(st.st_mtime));
        AppendLe32(out_, uint32_t(name.size()));
        out_ += name;
        // Bounds the memory used for a large folder. The size is checked after whole entries, so
        // the buffer may pass the limit by one entry.
        if (out_.size() >= kListFlush && !Flush()) {
          ::closedir(dir);
          return false;
        }
      }
      ::closedir(dir);
    }
    AppendLe32(out_, ID_DONE);
    // Mode, size, time and name length as zeros, which gives DONE the same 20-byte shape as a DENT
    // header.
    out_.append(16, '\0');
    return Flush();
  }

  bool Recv(const std::string& path) {
    int fd = files_.OpenRead(path);
    if (fd < 0) {
      SendFailErrno("open failed");
      return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Below this mark one more full packet with its 8-byte header still fits within kMaxPayload;
    // at or above it the buffer is sent first.
    const size_t flush_at = kMaxPayload - kDataMax - 8;
    while (true) {
      size_t offset = out_.size();
      // Makes room for a header and a full block so that read fills the buffer directly, without a
      // copy. The header is written once the real length is known, and the unused tail is cut off.
      out_.resize(offset + 8 + kDataMax);
      ssize_t n;
      do {
        n = ::read(fd, out_.data() + offset + 8, kDataMax);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        // Flush and close may change errno, which the failure text needs. The unused slot is
        // dropped first, so the host gets the data read so far and then the FAIL.
        int saved = errno;
        out_.resize(offset);
        Flush();
        ::close(fd);
        errno = saved;
        SendFailErrno("read failed");
        return false;
      }
      if (n == 0) {
        out_.resize(offset);
        break;
      }
      out_.resize(offset + 8 + size_t(n));
      WriteLe32(reinterpret_cast<unsigned char*>(out_.data() + offset), ID_DATA);
      WriteLe32(reinterpret_cast<unsigned char*>(out_.data() + offset + 4), uint32_t(n));
      if (out_.size() >= flush_at && !Flush()) {
        ::close(fd);
        return false;
      }
    }
    ::close(fd);
    AppendLe32(out_, ID_DONE);
    AppendLe32(out_, 0);
    return Flush();
  }

  // Creates the missing folders above Path, mode 0775.
  bool MakeParents(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t pos = 0;
    // Starts after the leading slash and stops before the last name: for "/a/b/c" it checks "/a"
    // and "/a/b". Stat follows links, so a link to a folder counts as a folder.
    while ((pos = path.find('/', pos + 1)) != std::string::npos) {
      std::string partial = path.substr(0, pos);
      struct stat st {};
      if (files_.Stat(partial, st) == 0 && S_ISDIR(st.st_mode)) continue;
      if (files_.MakeDir(partial, 0775) != 0) return false;
    }
    return true;
  }

  bool Send(const std::string& request) {
    // The last comma separates the mode, so a path may hold commas itself: "/sdcard/a,b,33188"
    // gives "/sdcard/a,b" and 33188, which is 0100644, a regular file.
    size_t comma = request.rfind(',');
    if (comma == std::string::npos) {
      SendFail("missing , in ID_SEND");
      return false;
    }
    std::string path = request.substr(0, comma);
    std::string mode_text = request.substr(comma + 1);
    // strtoul reports overflow only through errno and does not clear it on success. Base 0 also
    // accepts octal and hexadecimal texts.
    errno = 0;
    mode_t mode = mode_t(std::strtoul(mode_text.c_str(), nullptr, 0));
    if (errno != 0) {
      SendFail("bad mode");
      return false;
    }
    // Only files and links are replaced; whatever else is there stays.
    struct stat st {};
    // A failed lookup counts as replaceable too. The value is kept because Abort uses it to decide
    // whether the path may be removed after a failure.
    bool do_unlink = files_.Lstat(path, st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
    if (do_unlink) files_.Unlink(path);
    if (S_ISLNK(mode)) return SendLink(path);
    // Permission bits only; the owner's bits are copied to group and other.
    mode &= 0777;
    // The second step builds on the first: 0600 becomes 0660 and then 0666, 0755 becomes 0775 and
    // then 0777.
    mode |= (mode >> 3) & 0070;
    mode |= (mode >> 3) & 0007;
    return SendFile(path, mode, do_unlink);
  }

  // Reads an 8-byte sync header.
  bool ReadHeader(uint32_t& id, uint32_t& value) {
    unsigned char header[8];
    if (!stream_.ReadExact(header, sizeof(header))) return false;
    id = ReadLe32(header);
    value = ReadLe32(header + 4);
    return true;
  }

  // After a failure: the host keeps sending until it reads the FAIL, so its
  // DATA is read and dropped up to DONE.
  void DiscardData() {
    std::string scratch;
    while (true) {
      uint32_t id, size;
      if (!ReadHeader(id, size)) return;
      // DONE ends the data; an unexpected id or an oversized packet also stops the reading, as the
      // next header could not be located.
      if (id != ID_DATA || size > kDataMax) return;
      if (!stream_.ReadExact(scratch, size)) return;
    }
  }

  // Receives one file: create it, take DATA packets until DONE, write the rest, then set the time
  // and answer OKAY. A failure ends in Abort and so ends the session.
  bool SendFile(const std::string& path, mode_t mode, bool do_unlink) {
    int fd = files_.CreateExclusive(path, mode);
    // Parents are made only when the first try shows that one is missing, which spares the lookups
    // in the usual case.
    if (fd < 0 && errno == ENOENT) {
      if (!MakeParents(path)) {
        SendFailErrno("secure_mkdirs failed");
        DiscardData();
        return Abort(-1, path, do_unlink);
      }
      fd = files_.CreateExclusive(path, mode);
    }
    // The name is still taken, because the old entry could not be removed or was not one to
    // replace, so it is opened in place.
    if (fd < 0 && errno == EEXIST) fd = files_.OpenWrite(path);
    if (fd < 0) {
      SendFailErrno("couldn't create file");
      DiscardData();
      return Abort(-1, path, do_unlink);
    }
    ::fchmod(fd, mode);  // not every file system has modes; the result does not count

    std::string pending;
    // pending is below kWriteBuffer before each packet and a packet adds at most kDataMax, so the
    // buffer never has to grow.
    pending.reserve(kWriteBuffer + kDataMax);
    uint32_t timestamp = 0;
    while (true) {
      uint32_t id, size;
      if (!ReadHeader(id, size)) return Abort(fd, path, do_unlink);
      // The packets of a push are logged too, so that tests see how the
      // file was cut.
      device_.Log().Write("sync", CommandName(id) + " " + std::to_string(size));
      if (id == ID_DONE) {
        // In DONE the second word is not a length but the modification time in seconds.
        timestamp = size;
        break;
      }
      if (id != ID_DATA) {
        SendFail("invalid data message");
        return Abort(fd, path, do_unlink);
      }
      if (size > kDataMax) {
        SendFail("oversize data message");
        return Abort(fd, path, do_unlink);
      }
      size_t offset = pending.size();
      pending.resize(offset + size);
      if (size > 0 && !stream_.ReadExact(pending.data() + offset, size)) {
        return Abort(fd, path, do_unlink);
      }
      if (pending.size() >= kWriteBuffer) {
        if (!WriteFully(fd, pending)) {
          SendFailErrno("write failed");
          DiscardData();
          return Abort(fd, path, do_unlink);
        }
        pending.clear();
      }
    }
    if (!WriteFully(fd, pending) || ::close(fd) != 0) {
      SendFailErrno("write failed");
      return Abort(-1, path, do_unlink);
    }
    // Done after the last write and the close, since writing would move the modification time
    // again. A failure here does not fail the push.
    files_.SetTimes(path, time_t(timestamp));
    AppendLe32(out_, ID_OKAY);
    AppendLe32(out_, 0);
    return Flush();
  }

  // The link's target arrives as a single DATA packet, followed by DONE, whose time is not used.
  // Send has already removed an old file or link at this path.
  bool SendLink(const std::string& path) {
    uint32_t id, size;
    if (!ReadHeader(id, size)) return false;
    if (id != ID_DATA) {
      SendFail("invalid data message: expected ID_DATA");
      return false;
    }
    if (size > kDataMax) {
      SendFail("oversize data message");
      return false;
    }
    std::string target;
    if (!stream_.ReadExact(target, size)) return false;
    // Cuts at the first NUL, as the host may send the terminator along; without one the whole text
    // is kept.
    target = target.substr(0, target.find('\0'));
    int result = files_.Symlink(target, path);
    if (result != 0 && errno == ENOENT) {
      if (!MakeParents(path)) {
        SendFailErrno("secure_mkdirs failed");
        return false;
      }
      result = files_.Symlink(target, path);
    }
    if (result != 0) {
      SendFailErrno("symlink failed");
      return false;
    }
    if (!ReadHeader(id, size)) return false;
    if (id != ID_DONE) {
      SendFail("invalid data message: expected ID_DONE");
      return false;
    }
    AppendLe32(out_, ID_OKAY);
    AppendLe32(out_, 0);
    return Flush();
  }

  // Ends a failed push: the partial file goes away.
  bool Abort(int fd, const std::string& path, bool do_unlink) {
    if (fd >= 0) ::close(fd);
    // False means something other than a file or link was there before the push, and that stays.
    if (do_unlink) files_.Unlink(path);
    return false;
  }

  Device& device_;
  Stream& stream_;
  SyncFileSystem files_;
  // Reply bytes not yet sent. Handlers leave it empty when they return, as each reply ends in
  // Flush.
  std::string out_;
};

}  // namespace

void RunSync(Device& device, Stream& stream) {
  SyncSession(device, stream).Run();
}

}  // namespace emu
