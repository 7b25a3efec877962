// The library's Base64 codec: the standard alphabet with optional line
// breaking, a decoder that also takes the uuencode alphabet, the URL-safe
// form, the swap that makes Base64 text safe for names, and the file
// encoders. Core types, strings and collections.
//
// The codec itself never raises: bytes that are not digits of the selected
// alphabet (pads, blanks, line breaks, anything else) are skipped wherever
// they stand. The stream forms pass stream failures on; the file forms
// report every failure as false. Nothing keeps state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Streams.h"

namespace sys {
class TTextFile;
}

namespace core {

// 4 * ceil(N / 3): the encoded length of N bytes without line breaks.
int64_t EncodedSize(int64_t N);

// Encodes Input from its position to its end into Output, in blocks of 3072
// input bytes, one write per block. With a non-empty LineBreak the text is
// cut into lines of 72 characters, each (the last, shorter one too) followed
// by LineBreak; an empty input writes nothing. Stream failures pass on.
void EncodeBase64Stream(TStream& Input, TStream& Output, std::string_view LineBreak);
// Decodes Input from its position to its end into Output, in blocks of 4096
// input bytes, one write per block, with the standard alphabet or, with
// Uuencoded, the uuencode alphabet ('!'..'_' for 1..63, '`' for 0). A final
// group of 3 digits gives 2 bytes, of 2 digits 1 byte; a single left-over
// digit is dropped. Stream failures pass on.
void DecodeBase64Stream(TStream& Input, TStream& Output, bool Uuencoded);

// The encoded text of S, as EncodeBase64Stream makes it; "" for "".
std::string EncodeBase64(std::string_view S, std::string_view LineBreak = {});
// The same operation under its second name.
std::string EncodeBase64Raw(std::string_view S, std::string_view LineBreak = {});
// The bytes S stands for, as DecodeBase64Stream decodes them; "" for "".
std::string DecodeBase64(std::string_view S, bool Uuencoded = false);

// EncodeBase64 without line breaks, '=' removed, '+' as '-' and '/' as '_'.
std::string EncodeBase64URL(std::string_view S);
// '-' as '+' and '_' as '/', then DecodeBase64 with the standard alphabet.
std::string DecodeBase64URL(std::string_view S);
// ToSafe: '+' to '.', '=' to '_', '/' to ','; otherwise the reverse.
std::string SwapBase64Chars(std::string_view Value, bool ToSafe);

// Encodes the content of the file FileName (opened for reading, others may
// read and write meanwhile) with CR LF line breaks into F, a text file the
// caller opened for writing and keeps open. Every failure (a pending I/O
// result of F among them) is logged (sys::LogException) and gives false.
bool EncodeFileToText(sys::TTextFile& F, const std::string& FileName, bool UTF8);
// Encodes the content of the file InFileName (opened as above) into
// OutFileName, created or truncated, with CR LF line breaks. Every failure is
// logged (sys::LogException) and gives false; a missing input creates no
// output file.
bool EncodeFile(const std::string& InFileName, const std::string& OutFileName, bool UTF8);

// The routines above as static operations of one class without instances.
class TBase64 {
 public:
  TBase64() = delete;

  static void EncodeStream(TStream& Input, TStream& Output, std::string_view LineBreak) {
    EncodeBase64Stream(Input, Output, LineBreak);
  }
  static std::string Encode(std::string_view S, std::string_view LineBreak = {}) {
    return EncodeBase64(S, LineBreak);
  }
  static void DecodeStream(TStream& Input, TStream& Output, bool Uuencoded) {
    DecodeBase64Stream(Input, Output, Uuencoded);
  }
  static std::string Decode(std::string_view S, bool Uuencoded = false) {
    return DecodeBase64(S, Uuencoded);
  }
  static std::string EncodeRaw(std::string_view S, std::string_view LineBreak = {}) {
    return EncodeBase64Raw(S, LineBreak);
  }
  static bool EncodeFileToText(sys::TTextFile& F, const std::string& FileName, bool UTF8) {
    return core::EncodeFileToText(F, FileName, UTF8);
  }
  static bool EncodeFile(const std::string& InFileName, const std::string& OutFileName, bool UTF8) {
    return core::EncodeFile(InFileName, OutFileName, UTF8);
  }
  static int64_t EncodedSize(int64_t N) { return core::EncodedSize(N); }
  static std::string SwapChars(std::string_view Value, bool ToSafe) {
    return SwapBase64Chars(Value, ToSafe);
  }
  static std::string EncodeURL(std::string_view S) { return EncodeBase64URL(S); }
  static std::string DecodeURL(std::string_view S) { return DecodeBase64URL(S); }
};

}  // namespace core
