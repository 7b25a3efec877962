// The ADB transport's message format as the device side speaks it: commands,
// the 24-byte header, checksums, and descriptor helpers that read or write
// exactly N bytes. Part of the emulated device (adbemu).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emu {

constexpr uint32_t A_SYNC = 0x434e5953;
constexpr uint32_t A_CNXN = 0x4e584e43;
constexpr uint32_t A_AUTH = 0x48545541;
constexpr uint32_t A_OPEN = 0x4e45504f;
constexpr uint32_t A_OKAY = 0x59414b4f;
constexpr uint32_t A_CLSE = 0x45534c43;
constexpr uint32_t A_WRTE = 0x45545257;

// Protocol versions: the first needs data checksums, the second may skip them.
constexpr uint32_t kVersionMin = 0x01000000;
constexpr uint32_t kVersionSkipChecksum = 0x01000001;
// The largest payload this device accepts and announces.
constexpr uint32_t kMaxPayload = 1024 * 1024;

// AUTH message types (arg0).
constexpr uint32_t kAuthToken = 1;
constexpr uint32_t kAuthSignature = 2;
constexpr uint32_t kAuthRsaPublicKey = 3;

constexpr size_t kHeaderSize = 24;

// The six little-endian words in front of every message.
struct MessageHeader {
  uint32_t command = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  uint32_t data_length = 0;
  uint32_t data_check = 0;
  uint32_t magic = 0;
};

// Packs Header into 24 bytes at Out.
void EncodeHeader(const MessageHeader& header, unsigned char* out);
// Unpacks 24 bytes.
MessageHeader DecodeHeader(const unsigned char* in);
// The byte sum that the older protocol versions carry in data_check.
uint32_t DataChecksum(std::string_view data);
// Four printable characters of a command word, for logs ("CNXN").
std::string CommandName(uint32_t command);

uint32_t ReadLe32(const unsigned char* in);
void WriteLe32(unsigned char* out, uint32_t value);
void AppendLe32(std::string& out, uint32_t value);
void AppendLe64(std::string& out, uint64_t value);

// A descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of Data (retrying on EINTR and short writes); false on error.
bool WriteFully(int fd, const void* data, size_t size);
bool WriteFully(int fd, std::string_view data);
// Reads exactly Size bytes; false on error or end of file before that.
bool ReadFully(int fd, void* data, size_t size);

// Reads from a descriptor through a large buffer, so that small headers and
// large payloads both cost few system calls.
class BufferedReader {
 public:
  explicit BufferedReader(int fd, size_t capacity = 256 * 1024);
  // Exactly Size bytes into Data; false on error or end of stream.
  bool Read(void* data, size_t size);

 private:
  int fd_;
  std::string buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace emu
