/*
 * Turns message headers into little-endian bytes and back, and moves exact byte counts through
 * descriptors. EncodeHeader and DecodeHeader use the same offsets and must change together. The
 * transfer loops retry after EINTR and report other failures as false, when part of the data may
 * already have moved. BufferedReader keeps leftover bytes between calls, so a direct read from its
 * descriptor would skip them.
 */
#include "tools/emu/daemon/AdbProtocol.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu {

uint32_t ReadLe32(const unsigned char* in) {
  // The cast comes before the shift because a byte promotes to signed int, where 0x80 << 24 does
  // not fit. Bytes 43 4e 58 4e give 0x4e584e43.
  return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) |
         (uint32_t(in[3]) << 24);
}

void WriteLe32(unsigned char* out, uint32_t value) {
  out[0] = value & 0xff;
  out[1] = (value >> 8) & 0xff;
  out[2] = (value >> 16) & 0xff;
  out[3] = (value >> 24) & 0xff;
}

void AppendLe32(std::string& out, uint32_t value) {
  unsigned char bytes[4];
  WriteLe32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

void AppendLe64(std::string& out, uint64_t value) {
  AppendLe32(out, uint32_t(value & 0xffffffffu));
  AppendLe32(out, uint32_t(value >> 32));
}

void EncodeHeader(const MessageHeader& header, unsigned char* out) {
  WriteLe32(out, header.command);
  WriteLe32(out + 4, header.arg0);
  WriteLe32(out + 8, header.arg1);
  WriteLe32(out + 12, header.data_length);
  WriteLe32(out + 16, header.data_check);
  WriteLe32(out + 20, header.magic);
}

MessageHeader DecodeHeader(const unsigned char* in) {
  MessageHeader header;
  header.command = ReadLe32(in);
  header.arg0 = ReadLe32(in + 4);
  header.arg1 = ReadLe32(in + 8);
  header.data_length = ReadLe32(in + 12);
  header.data_check = ReadLe32(in + 16);
  header.magic = ReadLe32(in + 20);
  return header;
}

uint32_t DataChecksum(std::string_view data) {
  uint32_t sum = 0;
  // Taking bytes as unsigned counts ff as 255, not -1: ff 02 sums to 257.
  for (unsigned char c : data) sum += c;
  return sum;
}

std::string CommandName(uint32_t command) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes first, as on the wire: 0x4e584e43 gives "CNXN".
    char c = char((command >> (8 * i)) & 0xff);
    name += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return name;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool WriteFully(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool WriteFully(int fd, std::string_view data) {
  return WriteFully(fd, data.data(), data.size());
}

bool ReadFully(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero is end of file with bytes still owed, which counts as failure.
    if (n == 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

BufferedReader::BufferedReader(int fd, size_t capacity) : fd_(fd), buffer_(capacity, '\0') {}

bool BufferedReader::Read(void* data, size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    // The descriptor is read only when the buffer is empty, which keeps the bytes in order. After
    // a 1000-byte fill, a 24-byte read leaves begin_ at 24 and 976 bytes for later calls.
    if (begin_ == end_) {
      // Large reads go straight to the caller's memory.
      if (size >= buffer_.size()) return ReadFully(fd_, out, size);
      ssize_t n;
      do {
        n = ::read(fd_, buffer_.data(), buffer_.size());
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      begin_ = 0;
      end_ = size_t(n);
    }
    size_t take = std::min(size, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, take);
    begin_ += take;
    out += take;
    size -= take;
  }
  return true;
}

}  // namespace emu
