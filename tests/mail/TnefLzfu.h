// A test-only compressor for compressed RTF: a greedy coder over the same
// 4096-byte ring as the decompressor, writing literals and dictionary
// references (overlapping ones included), the end reference, and the
// 16-byte header with its CRC.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/TNEFCompressedRTF.h"

namespace tneftest {

struct LzfuData {
  std::string Data;     // the compressed data, without the header
  size_t References{};  // dictionary references written (the end one aside)
};

inline LzfuData CompressLzfuData(std::string_view Text) {
  char dict[4096] = {};
  const std::string_view initial = mail::RtfInitialDictionary();
  for (size_t i = 0; i < initial.size(); ++i) dict[i] = initial[i];
  size_t write_pos = initial.size();
  LzfuData result;
  size_t control_at = 0;
  int bit = 8;
  auto token = [&](bool reference) {
    if (bit == 8) {
      control_at = result.Data.size();
      result.Data.push_back('\0');
      bit = 0;
    }
    if (reference) result.Data[control_at] = char(uint8_t(result.Data[control_at]) | (1u << bit));
    ++bit;
  };
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t best_len = 0, best_off = 0;
    const size_t limit = std::min<size_t>(17, Text.size() - pos);
    for (size_t off = 0; off < 4096 && limit >= 2; ++off) {
      if (off == write_pos) continue;
      size_t len = 0;
      while (len < limit) {
        const size_t p = (off + len) & 4095;
        const size_t written = (p - write_pos) & 4095;  // bytes of this copy land there
        const char c = written < len ? Text[pos + written] : dict[p];
        if (c != Text[pos + len]) break;
        ++len;
      }
      if (len > best_len) best_len = len, best_off = off;
    }
    if (best_len >= 2) {
      token(true);
      const unsigned value = unsigned(best_off << 4) | unsigned(best_len - 2);
      result.Data.push_back(char(value >> 8));
      result.Data.push_back(char(value & 0xFF));
      ++result.References;
    } else {
      best_len = 1;
      token(false);
      result.Data.push_back(Text[pos]);
    }
    for (size_t k = 0; k < best_len; ++k) {
      dict[write_pos] = Text[pos + k];
      write_pos = (write_pos + 1) & 4095;
    }
    pos += best_len;
  }
  token(true);
  const unsigned end = unsigned(write_pos << 4);
  result.Data.push_back(char(end >> 8));
  result.Data.push_back(char(end & 0xFF));
  return result;
}

// The CRC of compressed RTF: CRC-32 with a start value of 0 and no final
// inversion, over the data after the header.
inline uint32_t LzfuCrc(std::string_view Data) {
  uint32_t crc = 0;
  for (unsigned char c : Data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

inline void PutLE32(std::string& Out, uint32_t V) {
  for (int k = 0; k < 4; ++k) Out.push_back(char((V >> (8 * k)) & 0xFF));
}

// A whole "LZFu" value: CompSize, RawSize, CompType, CRC, then the data.
inline std::string CompressedRtfValue(std::string_view Text) {
  const std::string data = CompressLzfuData(Text).Data;
  std::string value;
  PutLE32(value, uint32_t(data.size() + 12));
  PutLE32(value, uint32_t(Text.size()));
  PutLE32(value, mail::RtfCompressedType);
  PutLE32(value, LzfuCrc(data));
  return value + data;
}

}  // namespace tneftest
