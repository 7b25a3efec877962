#include "core/Base64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "system/FileLayer.h"
#include "system/FileUnit.h"
#include "system/LoggerHelpers.h"

namespace core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineLength = 72;
constexpr size_t kEncodeBlock = 3072;  // a multiple of 3: a block never splits a group
constexpr size_t kDecodeBlock = 4096;
// The most line breaks one encoder block can carry: 4096 characters break at
// most 57 times, and the end of the input adds one more.
constexpr size_t kBreaksPerBlock = 58;

// Every pair of alphabet characters by its 12-bit value, so that a group of
// three bytes takes two lookups.
struct TPairTable {
  char pairs[4096][2];
};

constexpr TPairTable MakePairTable() {
  TPairTable t{};
  for (int v = 0; v < 4096; ++v) {
    t.pairs[v][0] = kAlphabet[v >> 6];
    t.pairs[v][1] = kAlphabet[v & 63];
  }
  return t;
}

constexpr TPairTable kPairTable = MakePairTable();

// Digit values by byte; -1 for bytes that are not digits. Only bytes 33..127
// can be digits.
using TDecodeTable = std::array<int8_t, 256>;

constexpr TDecodeTable MakeStandardTable() {
  TDecodeTable t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr TDecodeTable MakeUuencodeTable() {
  TDecodeTable t{};
  for (auto& v : t) v = -1;
  for (int b = '!'; b <= '_'; ++b) t[b] = static_cast<int8_t>(b - '!' + 1);
  t['`'] = 0;
  return t;
}

constexpr TDecodeTable kStandardTable = MakeStandardTable();
constexpr TDecodeTable kUuencodeTable = MakeUuencodeTable();

// The encoder's state across blocks: the characters on the current line.
class TEncoder {
 public:
  explicit TEncoder(std::string_view LineBreak) : line_break_(LineBreak) {}

  // The most characters Encode and Finish write for N input bytes.
  size_t MaxOutput(size_t N) const {
    const size_t chars = (N + 2) / 3 * 4;
    if (line_break_.empty()) return chars;
    return chars + (chars / kLineLength + 2) * line_break_.size();
  }

  // Encodes N bytes; every call but the last must pass a multiple of 3.
  // Returns the characters written to Out.
  size_t Encode(const uint8_t* In, size_t N, char* Out) {
    char* o = Out;
    size_t groups = N / 3;
    while (groups > 0) {
      size_t run = groups;
      if (!line_break_.empty()) run = std::min<size_t>(run, size_t(kLineLength - counter_) / 4);
      for (const uint8_t* end = In + run * 3; In != end; In += 3, o += 4) {
        const uint32_t v = uint32_t(In[0]) << 16 | uint32_t(In[1]) << 8 | In[2];
        std::memcpy(o, kPairTable.pairs[v >> 12], 2);
        std::memcpy(o + 2, kPairTable.pairs[v & 4095], 2);
      }
      groups -= run;
      if (!line_break_.empty()) o = Count(o, int(run * 4));
    }
    const size_t rest = N % 3;
    if (rest != 0) {
      const uint32_t b0 = In[0];
      const uint32_t b1 = rest == 2 ? In[1] : 0;
      o[0] = kAlphabet[b0 >> 2];
      o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
      o[2] = rest == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
      o[3] = '=';
      o += 4;
      if (!line_break_.empty()) o = Count(o, 4);
    }
    return size_t(o - Out);
  }

  // At the end of the input: the last line's break when the text does not
  // end with one. Returns the characters written.
  size_t Finish(char* Out) {
    if (line_break_.empty() || counter_ == 0) return 0;
    std::memcpy(Out, line_break_.data(), line_break_.size());
    counter_ = 0;
    return line_break_.size();
  }

 private:
  char* Count(char* o, int chars) {
    counter_ += chars;
    if (counter_ < kLineLength) return o;
    std::memcpy(o, line_break_.data(), line_break_.size());
    counter_ = 0;
    return o + line_break_.size();
  }

  std::string_view line_break_;
  int counter_ = 0;
};

// The decoder's state across blocks: the digits collected so far.
class TDecoder {
 public:
  explicit TDecoder(bool Uuencoded) : table_(Uuencoded ? kUuencodeTable : kStandardTable) {}

  // Decodes N characters; returns the bytes written to Out (at most
  // (N + 3) / 4 * 3).
  size_t Decode(const uint8_t* In, size_t N, uint8_t* Out) {
    uint8_t* o = Out;
    const uint8_t* end = In + N;
    while (In != end) {
      // Four digits in a row while no group is open: the common case.
      if (collected_ == 0) {
        while (end - In >= 4) {
          const int32_t a = table_[In[0]], b = table_[In[1]], c = table_[In[2]], d = table_[In[3]];
          if ((a | b | c | d) < 0) break;
          const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
          o[0] = uint8_t(v >> 16);
          o[1] = uint8_t(v >> 8);
          o[2] = uint8_t(v);
          o += 3;
          In += 4;
        }
        if (In == end) break;
      }
      const int32_t digit = table_[*In++];
      if (digit < 0) continue;
      acc_ = acc_ << 6 | uint32_t(digit);
      if (++collected_ == 4) {
        o[0] = uint8_t(acc_ >> 16);
        o[1] = uint8_t(acc_ >> 8);
        o[2] = uint8_t(acc_);
        o += 3;
        acc_ = 0;
        collected_ = 0;
      }
    }
    return size_t(o - Out);
  }

  // At the end of the input: the bytes of an incomplete last group. Returns
  // the bytes written (0 to 2).
  size_t Finish(uint8_t* Out) {
    size_t n = 0;
    if (collected_ == 3) {
      const uint32_t v = acc_ >> 2;
      Out[0] = uint8_t(v >> 8);
      Out[1] = uint8_t(v);
      n = 2;
    } else if (collected_ == 2) {
      Out[0] = uint8_t(acc_ >> 4);
      n = 1;
    }
    acc_ = 0;
    collected_ = 0;
    return n;
  }

 private:
  const TDecodeTable& table_;
  uint32_t acc_ = 0;
  int collected_ = 0;
};

// Reads until Count bytes are in Buffer or a read gives nothing; AtEnd tells
// the latter. Returns the bytes read.
size_t ReadBlock(TStream& Stream, uint8_t* Buffer, size_t Count, bool& AtEnd) {
  size_t done = 0;
  AtEnd = false;
  while (done < Count) {
    const int32_t n = Stream.Read(Buffer + done, static_cast<int32_t>(Count - done));
    if (n <= 0) {
      AtEnd = true;
      break;
    }
    done += size_t(n);
  }
  return done;
}

// A write-only stream whose writes go, byte for byte, to an open output text
// file, which it leaves open. A write the file refuses raises EInOutError.
class TTextFileWriter : public TStream {
 public:
  explicit TTextFileWriter(sys::TTextFile& AFile) : file_(AFile) {}

  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    sys::WriteText(file_, std::string_view(static_cast<const char*>(Buffer), size_t(Count)));
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }

 private:
  sys::TTextFile& file_;
};

// The input of the file encoders: read access that keeps nobody out.
std::unique_ptr<TFileStream> OpenInput(const std::string& FileName, bool UTF8) {
  return std::make_unique<TFileStream>(sys::ConvertFileName(FileName, UTF8),
                                       fmOpenRead | fmShareDenyNone);
}

// Hands a failure of the file encoders to the logger, which may not raise.
void LogFailure(const std::exception& E) {
  try {
    sys::LogException(E);
  } catch (...) {
  }
}

std::string Replaced(std::string_view S, char From1, char To1, char From2, char To2, char From3,
                     char To3) {
  std::string result(S);
  for (char& c : result) {
    if (c == From1) {
      c = To1;
    } else if (c == From2) {
      c = To2;
    } else if (c == From3) {
      c = To3;
    }
  }
  return result;
}

}  // namespace

int64_t EncodedSize(int64_t N) {
  if (N <= 0) return 0;
  return N / 3 * 4 + (N % 3 != 0 ? 4 : 0);
}

void EncodeBase64Stream(TStream& Input, TStream& Output, std::string_view LineBreak) {
  TEncoder encoder(LineBreak);
  std::unique_ptr<uint8_t[]> in(new uint8_t[kEncodeBlock]);
  // Room for one block's 4096 characters and every line break it can carry.
  std::vector<char> out(4096 + kBreaksPerBlock * LineBreak.size());
  bool at_end = false;
  while (!at_end) {
    const size_t n = ReadBlock(Input, in.get(), kEncodeBlock, at_end);
    size_t m = encoder.Encode(in.get(), n, out.data());
    if (at_end) m += encoder.Finish(out.data() + m);
    if (m != 0) Output.WriteBuffer(out.data(), int64_t(m));
  }
}

void DecodeBase64Stream(TStream& Input, TStream& Output, bool Uuencoded) {
  TDecoder decoder(Uuencoded);
  std::unique_ptr<uint8_t[]> in(new uint8_t[kDecodeBlock]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[kDecodeBlock]);
  bool at_end = false;
  while (!at_end) {
    const size_t n = ReadBlock(Input, in.get(), kDecodeBlock, at_end);
    size_t m = decoder.Decode(in.get(), n, out.get());
    if (at_end) m += decoder.Finish(out.get() + m);
    if (m != 0) Output.WriteBuffer(out.get(), int64_t(m));
  }
}

// The string forms run the block codec over the whole string at once: the
// encoder's blocks never split a group and its line counter runs on across
// blocks, so the text is the one the stream form writes, without the copies.
std::string EncodeBase64(std::string_view S, std::string_view LineBreak) {
  if (S.empty()) return std::string();
  TEncoder encoder(LineBreak);
  std::string result(encoder.MaxOutput(S.size()), '\0');
  size_t m = encoder.Encode(reinterpret_cast<const uint8_t*>(S.data()), S.size(), result.data());
  m += encoder.Finish(result.data() + m);
  result.resize(m);
  return result;
}

std::string EncodeBase64Raw(std::string_view S, std::string_view LineBreak) {
  return EncodeBase64(S, LineBreak);
}

std::string DecodeBase64(std::string_view S, bool Uuencoded) {
  if (S.empty()) return std::string();
  TDecoder decoder(Uuencoded);
  std::string result((S.size() + 3) / 4 * 3, '\0');
  auto* out = reinterpret_cast<uint8_t*>(result.data());
  size_t m = decoder.Decode(reinterpret_cast<const uint8_t*>(S.data()), S.size(), out);
  m += decoder.Finish(out + m);
  result.resize(m);
  return result;
}

std::string EncodeBase64URL(std::string_view S) {
  std::string text = EncodeBase64(S, {});
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  for (char& c : text) {
    if (c == '+') {
      c = '-';
    } else if (c == '/') {
      c = '_';
    }
  }
  return text;
}

std::string DecodeBase64URL(std::string_view S) {
  std::string text(S);
  for (char& c : text) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    }
  }
  return DecodeBase64(text, false);
}

bool EncodeFileToText(sys::TTextFile& F, const std::string& FileName, bool UTF8) {
  try {
    std::unique_ptr<TFileStream> input = OpenInput(FileName, UTF8);
    TTextFileWriter output(F);
    EncodeBase64Stream(*input, output, "\r\n");
    return true;
  } catch (const std::exception& e) {
    LogFailure(e);
  } catch (...) {
  }
  return false;
}

bool EncodeFile(const std::string& InFileName, const std::string& OutFileName, bool UTF8) {
  try {
    std::unique_ptr<TFileStream> input = OpenInput(InFileName, UTF8);
    TFileStream output(sys::ConvertFileName(OutFileName, UTF8), fmCreate);
    EncodeBase64Stream(*input, output, "\r\n");
    return true;
  } catch (const std::exception& e) {
    LogFailure(e);
  } catch (...) {
  }
  return false;
}

std::string SwapBase64Chars(std::string_view Value, bool ToSafe) {
  if (ToSafe) return Replaced(Value, '+', '.', '=', '_', '/', ',');
  return Replaced(Value, '.', '+', '_', '=', ',', '/');
}

}  // namespace core
