// The framebuffer, backup and restore services.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/emu/daemon/AdbProtocol.h"
#include "tools/emu/daemon/Device.h"
#include "tools/emu/daemon/Services.h"
#include "tools/emu/daemon/Stream.h"

namespace emu {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// The test picture: red, green, blue and white quarters (top left, top
// right, bottom left, bottom right).
Rgb PicturePixel(int x, int y, int width, int height) {
  // Integer division gives the right and lower halves the extra column or row of an odd size: at
  // width 5 the right half is x 2 to 4. At 320x240 the quarters meet at x 160 and y 120.
  bool right = x >= width / 2;
  bool bottom = y >= height / 2;
  if (!bottom) return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
  return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
}

struct PixelFormat {
  int bpp = 32;
  std::string order = "rgba";
  // offset, length of red, blue, green, alpha
  uint32_t fields[8] = {};
};

// An unknown depth falls back to 32 bits and an unknown order to rgba, so the fields and
// AppendPixel agree on one of a fixed set of layouts. The order only matters at 32 bits.
PixelFormat FormatOf(const Profile& profile) {
  PixelFormat format;
  format.bpp = profile.GetInt("fb", 32);
  if (format.bpp != 16 && format.bpp != 24) format.bpp = 32;
  format.order = profile.Get("fborder", "rgba");
  if (format.order != "bgra" && format.order != "argb" && format.order != "abgr") {
    format.order = "rgba";
  }
  // Blue comes before green in the argument list, matching the header's field order. Offsets count
  // bits in a little-endian pixel, so bgra has red at 16, which is the third byte AppendPixel
  // writes.
  auto set = [&](uint32_t r, uint32_t rl, uint32_t b, uint32_t bl, uint32_t g, uint32_t gl,
                 uint32_t a, uint32_t al) {
    uint32_t values[8] = {r, rl, b, bl, g, gl, a, al};
    std::memcpy(format.fields, values, sizeof(values));
  };
  if (format.bpp == 16) {
    set(11, 5, 0, 5, 5, 6, 0, 0);
  } else if (format.bpp == 24) {
    set(0, 8, 16, 8, 8, 8, 24, 0);
  } else if (format.order == "rgba") {
    set(0, 8, 16, 8, 8, 8, 24, 8);
  } else if (format.order == "bgra") {
    set(16, 8, 0, 8, 8, 8, 24, 8);
  } else if (format.order == "argb") {
    set(8, 8, 24, 8, 16, 8, 0, 8);
  } else {  // abgr
    set(24, 8, 8, 8, 16, 8, 0, 8);
  }
  return format;
}

// Must lay out bytes as the offsets from FormatOf say, since the host decodes the picture from
// those fields. A change to one needs the same change in the other.
void AppendPixel(std::string& out, const PixelFormat& format, Rgb c) {
  if (format.bpp == 16) {
    // Keeps the top 5, 6 and 5 bits of red, green and blue. Pure green becomes 63 << 5 = 0x07e0,
    // sent low byte first as e0 07.
    uint16_t v = uint16_t(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
    out += char(v & 0xff);
    out += char(v >> 8);
    return;
  }
  if (format.bpp == 24) {
    out += char(c.r);
    out += char(c.g);
    out += char(c.b);
    return;
  }
  const char a = char(0xff);
  if (format.order == "rgba") {
    out += {char(c.r), char(c.g), char(c.b), a};
  } else if (format.order == "bgra") {
    out += {char(c.b), char(c.g), char(c.r), a};
  } else if (format.order == "argb") {
    out += {a, char(c.r), char(c.g), char(c.b)};
  } else {
    out += {a, char(c.b), char(c.g), char(c.r)};
  }
}

// One ustar record (header and padded content).
void AppendTarEntry(std::string& out, const std::string& name, const std::string& content) {
  char header[512] = {};
  std::snprintf(header, 100, "%s", name.c_str());
  std::snprintf(header + 100, 8, "%07o", 0600);
  std::snprintf(header + 108, 8, "%07o", 10000);
  std::snprintf(header + 116, 8, "%07o", 10000);
  std::snprintf(header + 124, 12, "%011o", unsigned(content.size()));
  std::snprintf(header + 136, 12, "%011o", 1700000000u);
  header[156] = '0';
  // Six bytes take in the terminating NUL that is part of the ustar magic; the version "00" after
  // it has no NUL.
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  // The checksum is defined over the header with its own field read as eight blanks, so the blanks
  // go in before summing. The field then ends as six octal digits, a NUL and a blank.
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(header + 148, 8, "%06o", sum);
  header[155] = ' ';
  out.append(header, sizeof(header));
  out += content;
  // Pads to the next 512-byte block: 300000 bytes leave 480 in the last block, so 32 zeros follow.
  // The outer modulo adds nothing when the content already fills its last block.
  out.append((512 - content.size() % 512) % 512, '\0');
}

// Follows a restore stream and sees where an uncompressed, unencrypted
// backup ends (the two empty tar blocks), so the device can end the restore
// without a close from the host.
class BackupStreamEnd {
 public:
  // Header text may arrive split over packets, so it collects in head_ until four lines are there.
  // Later packets go straight to the tar scanner, or are ignored when the stream cannot be
  // followed.
  void Feed(std::string_view data) {
    if (!header_done_) {
      head_.append(data);
      const std::string magic = "ANDROID BACKUP\n";
      // Compares only as many bytes as have come, so a short first packet such as "ANDR" still
      // counts as a possible backup.
      if (head_.compare(0, std::min(head_.size(), magic.size()), magic, 0,
                        std::min(head_.size(), magic.size())) != 0) {
        header_done_ = true;  // not a backup this device can follow
        return;
      }
      size_t pos = 0;
      std::vector<std::string> lines;
      while (lines.size() < 4) {
        size_t eol = head_.find('\n', pos);
        if (eol == std::string::npos) return;  // more header to come
        lines.push_back(head_.substr(pos, eol - pos));
        pos = eol + 1;
      }
      header_done_ = true;
      // The third line is the compression flag and the fourth the encryption name. Only "0" and
      // "none" leave plain tar blocks that FeedTar can read.
      followable_ = lines[2] == "0" && lines[3] == "none";
      if (!followable_) return;
      // The packet that completes the header may already hold tar data, which must reach the
      // scanner or the block boundaries would shift.
      std::string rest = head_.substr(pos);
      head_.clear();
      FeedTar(rest);
      return;
    }
    if (followable_) FeedTar(data);
  }

  bool Followable() const { return followable_; }
  bool Done() const { return done_; }

 private:
  void FeedTar(std::string_view data) {
    while (!data.empty() && !done_) {
      // File content is skipped by count and never inspected, so zero blocks inside a file are not
      // taken for the end of the archive.
      if (skip_ > 0) {
        size_t take = size_t(std::min<uint64_t>(skip_, data.size()));
        skip_ -= take;
        data.remove_prefix(take);
        continue;
      }
      // A header block can span packets; block_ keeps the partial block between calls until 512
      // bytes are there.
      size_t take = std::min(data.size(), size_t(512) - block_.size());
      block_.append(data.substr(0, take));
      data.remove_prefix(take);
      if (block_.size() < 512) return;
      bool zero = block_.find_first_not_of('\0') == std::string::npos;
      if (zero) {
        if (++zero_blocks_ == 2) done_ = true;
      } else {
        // The two zero blocks must be adjacent, so a real header starts the count again.
        zero_blocks_ = 0;
        uint64_t size = std::strtoull(std::string(block_.substr(124, 12)).c_str(), nullptr, 8);
        // The size field is octal text, and content is padded to whole blocks: 300000 bytes are
        // skipped as 586 blocks, 300032 bytes.
        skip_ = (size + 511) / 512 * 512;
      }
      block_.clear();
    }
  }

  bool header_done_ = false;
  bool followable_ = false;
  bool done_ = false;
  std::string head_;
  std::string block_;
  uint64_t skip_ = 0;
  int zero_blocks_ = 0;
};

}  // namespace

void RunFramebuffer(Device& device, Stream& stream) {
  const Profile& profile = device.GetProfile();
  const PixelFormat format = FormatOf(profile);
  const int width = profile.GetInt("fbwidth", 320);
  const int height = profile.GetInt("fbheight", 240);
  const int version = profile.GetInt("fbversion", 1) >= 2 ? 2 : 1;
  // The byte count excludes the header: 320 x 240 at 32 bits gives 307200. It must equal what the
  // pixel loop appends, because the host is told to expect this much.
  const uint32_t size = uint32_t(width) * uint32_t(height) * uint32_t(format.bpp / 8);
  std::string out;
  AppendLe32(out, uint32_t(version));
  AppendLe32(out, uint32_t(format.bpp));
  // Only the version 2 header has this word, which makes it 56 bytes instead of 52.
  if (version >= 2) AppendLe32(out, 0);  // colour space
  AppendLe32(out, size);
  AppendLe32(out, uint32_t(width));
  AppendLe32(out, uint32_t(height));
  for (uint32_t field : format.fields) AppendLe32(out, field);
  out.reserve(out.size() + size);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) AppendPixel(out, format, PicturePixel(x, y, width, height));
  }
  stream.Write(out);
}

void RunBackup(Device& device, Stream& stream, const std::string& arguments) {
  const std::string mode = device.GetProfile().Backup();
  if (mode == "declined") return;  // the user refused: the stream ends empty
  if (mode == "never") {
    // Nobody confirms on the device: no data until the host gives up.
    std::string packet;
    // Packets are read and dropped; the loop ends when the stream closes.
    while (stream.ReadPacket(packet)) {
    }
    return;
  }
  // The packages named in the arguments (separated by ":" or blanks), or a
  // sample package for "-all".
  std::vector<std::string> packages;
  std::string token;
  // The added ":" flushes the last name. "-all -apk com.a:com.b" gives com.a and com.b, since
  // tokens starting with "-" are options and empty tokens are dropped.
  for (char c : arguments + ":") {
    if (c == ':' || c == ' ') {
      if (!token.empty() && token[0] != '-') packages.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (packages.empty()) packages.push_back("org.example.notes");
  const int data_size = device.GetProfile().GetInt("backupsize", 300000);
  std::string out = "ANDROID BACKUP\n5\n0\nnone\n";
  // A fixed seed makes the data the same for the same packages and size. It runs on from one
  // package to the next, so their contents differ.
  uint32_t seed = 12345;
  for (const std::string& package : packages) {
    AppendTarEntry(out, "apps/" + package + "/_manifest",
                   "1\n" + package + "\n1\n29\nquill-emu\n0\n");
    std::string data;
    // A negative size would turn into a huge size_t here; clamped to 0, it yields an entry with an
    // empty file.
    data.reserve(size_t(std::max(0, data_size)));
    for (int i = 0; i < data_size; ++i) {
      seed = seed * 1103515245u + 12345u;
      data += char(seed >> 24);
    }
    AppendTarEntry(out, "apps/" + package + "/f/data.bin", data);
  }
  // Two zero blocks end the tar archive, the same mark BackupStreamEnd looks for on restore.
  out.append(1024, '\0');
  stream.Write(out);
}

void RunRestore(Device& device, Stream& stream) {
  const int number = device.NextRestoreNumber();
  ::mkdir("/emu", 0755);
  ::mkdir("/emu/records", 01777);
  const std::string name = "restore-" + std::to_string(number) + ".ab";
  UniqueFd file(
      ::open(("/emu/records/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  BackupStreamEnd end;
  uint64_t received = 0;
  // Recorded as the reason the restore ended: "closed" when the stream closed, "idle" after the
  // silence limit, "complete" when the archive's end was seen.
  std::string how = "closed";
  std::string packet;
  while (true) {
    // A stream this device cannot follow counts as complete after a second
    // of silence.
    int wait_ms = (received > 0 && !end.Followable()) ? 1000 : -1;
    // Before the first byte the wait has no limit, as the host may be slow to start. A backup
    // header still incomplete also counts as not followable, so silence in the middle of it ends
    // the restore too.
    Stream::ReadResult result = stream.ReadPacketFor(packet, wait_ms);
    if (result == Stream::kClosed) break;
    if (result == Stream::kTimeout) {
      how = "idle";
      break;
    }
    received += packet.size();
    // Reading goes on when the record file could not be opened, so the host is still served and
    // the byte count still logged.
    if (file.Valid()) WriteFully(file.Get(), packet);
    end.Feed(packet);
    if (end.Done()) {
      how = "complete";
      break;
    }
  }
  file.Reset();
  std::string record = name + " " + std::to_string(received) + " " + how;
  device.Log().Write("event", "restore " + record);
  UniqueFd log(::open("/emu/records/restore.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (log.Valid()) WriteFully(log.Get(), record + "\n");
}

}  // namespace emu
