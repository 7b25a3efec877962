// The TNEF decoder's reading primitives.
#include "mail/TNEFParser.h"

#include <algorithm>
#include <cstring>

#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "mail/MailMimeStream.h"
#include "mail/MailParts.h"
#include "mail/TNEFCompressedRTF.h"
#include "mail/TNEFErrors.h"
#include "mail/TNEFTables.h"
#include "streams/iconvunit.h"
#include "system/DateUtils.h"
#include "system/LoggerHelperUnit.h"

namespace mail {

namespace {

// Caps a single Read in ReadBytes and CheckData, and with it how far a buffer grows ahead of the
// bytes that really arrive.
constexpr int64_t ChunkSize = 64 * 1024;
constexpr size_t HexDumpLimit = 4096;
constexpr uint16_t TypeLong = 3, TypeBoolean = 11, TypeObject = 13, TypeString8 = 30,
                   TypeUnicode = 31, TypeSysTime = 64, TypeBinary = 258;

core::TDateTime FileTimeBase() {
  return sys::EncodeDate(1601, 1, 1);
}

// The caller guarantees four bytes from At on; nothing is checked here. The highest byte goes in
// first, so 01 02 00 00 gives 0x201.
uint32_t LittleEndian32(std::string_view Bytes, size_t At) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(Bytes[At + k]);
  return v;
}

}  // namespace

int64_t TTNEFParser::Position() {
  return Stream->Seek(0, core::soCurrent);
}

// The nearer of two ends counts: that of the source and that of the attribute being read. With
// size 100, position 40 and limit_ 50 the result is 10. Only when neither end is known is it -1,
// which CheckBounds and CheckCount take as "no limit".
int64_t TTNEFParser::BytesLeft() {
  if (!HasSize && limit_ < 0) return -1;
  const int64_t pos = Position();
  int64_t left = -1;
  if (HasSize) {
    // The size is asked for once per stream and then kept, so Stream has to keep its length while
    // it is being decoded.
    if (sized_stream_ != Stream) {
      size_ = Stream->GetSize();
      sized_stream_ = Stream;
    }
    left = std::max<int64_t>(0, size_ - pos);
  }
  if (limit_ >= 0) {
    const int64_t in_attribute = std::max<int64_t>(0, limit_ - pos);
    left = left < 0 ? in_attribute : std::min(left, in_attribute);
  }
  return left;
}

// Negative counts are refused even when the size is unknown. Callers that subtract a header or
// terminator from a length depend on this.
void TTNEFParser::CheckBounds(int64_t Count) {
  const int64_t left = BytesLeft();
  if (Count < 0 || (left >= 0 && left < Count))
    throw ETnefRanOutOfBytes(std::string(TnefRanOutOfBytesText));
}

// There is one saved position, not a stack: a second save before RestorePosition replaces
// SavedPos. Peeks and checksum passes therefore must not be nested.
void TTNEFParser::SavePosition() {
  if (auto* view = dynamic_cast<TMimeStreamStream*>(Stream))
    view->SaveBookmark();
  else
    SavedPos = Position();
}

void TTNEFParser::RestorePosition() {
  if (auto* view = dynamic_cast<TMimeStreamStream*>(Stream))
    view->RestoreBookmark();
  else
    Stream->Seek(SavedPos, core::soBeginning);
}

void TTNEFParser::ReadBytes(std::string& Bytes, int64_t Count, bool Peek) {
  CheckBounds(Count);
  Bytes.clear();
  if (Peek) SavePosition();
  // Grown as bytes arrive, so a source of unknown size costs only what it
  // delivers.
  while (int64_t(Bytes.size()) < Count) {
    const size_t have = Bytes.size();
    const int32_t want = int32_t(std::min<int64_t>(ChunkSize, Count - int64_t(have)));
    Bytes.resize(have + size_t(want));
    const int32_t got = Stream->Read(Bytes.data() + have, want);
    // Read may deliver less than was asked for. Trimming to what arrived keeps undelivered filler
    // out of Bytes, and a negative result counts as nothing.
    Bytes.resize(have + size_t(std::max(got, 0)));
    if (got <= 0) {
      AtEnd = true;
      break;
    }
  }
  // Reached after a short read as well, so a peek at the end of the source still goes back; AtEnd
  // stays set, though.
  if (Peek) RestorePosition();
}

namespace {

// Builds the number from the last byte down: 34 12 becomes 0x12, then 0x1234. After a short read
// the missing bytes are the high ones, which is why they count as zero.
template <typename T>
T ReadLittleEndian(TTNEFParser& P) {
  std::string bytes;
  P.ReadBytes(bytes, sizeof(T));
  T v = 0;
  for (size_t k = bytes.size(); k-- > 0;) v = T((v << 8) | uint8_t(bytes[k]));
  return v;
}

}  // namespace

uint8_t TTNEFParser::ReadByte() {
  return ReadLittleEndian<uint8_t>(*this);
}

uint16_t TTNEFParser::ReadWord() {
  return ReadLittleEndian<uint16_t>(*this);
}

uint32_t TTNEFParser::ReadDWord() {
  return ReadLittleEndian<uint32_t>(*this);
}

uint64_t TTNEFParser::ReadQWord() {
  return ReadLittleEndian<uint64_t>(*this);
}

// Seeks without reading, so AtEnd is not touched here; with an unknown size only a later read can
// notice the end.
void TTNEFParser::Skip(int64_t Count) {
  CheckBounds(Count);
  if (Count > 0) Stream->Seek(Count, core::soCurrent);
}

// Values are aligned to four bytes: Length 5 skips 3, Length 6 skips 2. The test is needed because
// a multiple of 4 would otherwise skip 4 bytes too many.
void TTNEFParser::SkipPadding(uint32_t Length) {
  if (Length % 4) Skip(4 - Length % 4);
}

void TTNEFParser::VerifyChecksum(uint32_t Length) {
  CheckData(Length, true);
}

void TTNEFParser::SkipChecked(uint32_t Length) {
  CheckData(Length, false);
}

void TTNEFParser::CheckData(uint32_t Length, bool Restore) {
  // Widened before the 2 checksum bytes are added, since a Length near the 32-bit maximum would
  // otherwise wrap to a small count and pass.
  CheckBounds(int64_t(Length) + 2);
  if (Restore) SavePosition();
  uint16_t sum = 0;
  std::string chunk(size_t(std::min<int64_t>(ChunkSize, int64_t(Length) + 2)), '\0');
  int64_t left = Length;
  while (left > 0) {
    const int32_t got = Stream->Read(chunk.data(), int32_t(std::min<int64_t>(ChunkSize, left)));
    if (got <= 0) break;
    // The sum wraps at 16 bits, as the stored one does: 0xFFFF plus a byte of 2 gives 1.
    for (int32_t k = 0; k < got; ++k) sum = uint16_t(sum + uint8_t(chunk[size_t(k)]));
    left -= got;
  }
  uint8_t stored[2] = {0, 0};
  int32_t have = 0;
  // Runs only when all data bytes were read, and loops because the two checksum bytes may arrive
  // in separate reads.
  while (left == 0 && have < 2) {
    const int32_t got = Stream->Read(stored + have, 2 - have);
    if (got <= 0) break;
    have += got;
  }
  // Comes before the comparison so that the position is back at the data even when the checksum
  // failure is raised.
  if (Restore) RestorePosition();
  if (left != 0 || have < 2 || sum != uint16_t(stored[0] | (stored[1] << 8)))
    throw ETnefChecksumFailure(std::string(TnefChecksumFailureText));
}

void TTNEFParser::ReadString8(std::string& Text, uint32_t Length) {
  Text.clear();
  // Length counts the terminator, so 0 has to leave early: Length - 1 would be -1 and raise.
  // Length 1 reads the terminator alone and gives an empty text.
  if (Length == 0) return;
  std::string bytes;
  ReadBytes(bytes, int64_t(Length) - 1);
  ReadByte();  // the terminator
  Text = streams::ConvertCharset(Charset.empty() ? TnefDefaultCharset : std::string_view(Charset),
                                 "utf-8//IGNORE", bytes);
}

void TTNEFParser::ReadStringProp(std::string& Text, uint16_t Type, std::string_view Label) {
  if (Type != TypeString8 && Type != TypeUnicode)
    throw ETnefUnexpectedType(core::SafeFormat("Expected Unicode or String8 for %s", {Label}));
  Text.clear();
  const uint32_t count = ReadDWord();
  if (Debug) LogFmt("     Found %d %s String(s):", {int64_t(count), Label});
  CheckCount(count, 4);  // every value has at least its 4-byte length
  // With an unknown size CheckCount lets any count through, and reads past the end give zeros.
  // Stopping at AtEnd keeps a damaged count from causing billions of empty rounds.
  for (uint32_t i = 0; i < count && !(AtEnd && !HasSize); ++i) {
    const uint32_t length = ReadDWord();
    std::string bytes;
    ReadBytes(bytes, length);
    std::string value;
    if (Type == TypeString8) {
      if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
      value = streams::ConvertCharset(
          Charset.empty() ? TnefDefaultCharset : std::string_view(Charset), "utf-8//IGNORE", bytes);
    } else {
      // Units are put together byte by byte, so the result does not depend on the host's byte
      // order: 41 00 gives U+0041. An odd last byte is dropped.
      std::u16string units(bytes.size() / 2, u'\0');
      for (size_t k = 0; k < units.size(); ++k)
        units[k] = char16_t(uint8_t(bytes[2 * k]) | (uint8_t(bytes[2 * k + 1]) << 8));
      if (!units.empty() && units.back() == u'\0') units.pop_back();
      value = core::UTF16ToUTF8(units);
    }
    if (Debug) Log("     Found string value: " + value);
    // Padding follows from the stored length, terminator included, and not from the size of the
    // converted text.
    SkipPadding(length);
    // Tests the index and not whether Text is empty, so empty values keep their place: an empty
    // value followed by "b" gives ";b".
    if (i > 0) Text += ';';
    Text += value;
  }
  if (Debug) LogFmt("     ParseMapiProp found %s String, value: %s", {Label, Text});
}

void TTNEFParser::CheckCount(uint32_t Count, int64_t MinSize) {
  const int64_t left = BytesLeft();
  // Dividing the bytes left avoids a product that could overflow. With 10 bytes left and MinSize
  // 4, a count of 2 passes and 3 raises. MinSize must be above zero.
  if (left >= 0 && int64_t(Count) > left / MinSize)
    throw ETnefRanOutOfBytes(std::string(TnefRanOutOfBytesText));
}

// A value of length 5 takes 12 bytes: 4 for the length, 5 for the data and 3 of padding.
void TTNEFParser::SkipVariableValues(uint32_t Count) {
  CheckCount(Count, 4);
  for (uint32_t i = 0; i < Count && !(AtEnd && !HasSize); ++i) {
    const uint32_t length = ReadDWord();
    Skip(length);
    SkipPadding(length);
  }
}

void TTNEFParser::SkipPropertyValue(uint16_t Type, uint16_t Id) {
  if (Debug)
    LogFmt("     Skipping MAPI attribute 0x%x of type %s", {int32_t(Id), TnefMapiTypeName(Type)});
  // The layout is looked up for the base type, without the multi-value flag. A size of 0 means
  // each value carries its own length; a negative one means the type is unknown, and nothing has
  // been read by then.
  const uint16_t base = uint16_t(Type & ~MapiMultiValued);
  const int fixed = TnefMapiFixedSize(base);
  if (fixed < 0)
    throw ETnefUnknownMapiType(
        core::SafeFormat(TnefUnknownMapiTypeFormat, {int32_t(Type), int32_t(Id)}));
  if (Type & MapiMultiValued) {
    const uint32_t count = ReadDWord();
    if (fixed == 0) {
      SkipVariableValues(count);
    } else {
      CheckCount(count, fixed);
      Skip(int64_t(count) * fixed);
    }
    return;
  }
  switch (fixed) {
    case 0: {
      const uint32_t count = ReadDWord();
      if ((base == 13 || base == 258) && count > 1)
        throw ETnefNotSupported(std::string(TnefBinaryCountText));
      SkipVariableValues(count);
      break;
    }
    case 4: {
      const uint32_t value = ReadDWord();
      if (Debug) Log("     Value: " + std::to_string(value));
      break;
    }
    default:
      // A time is read and not just skipped so that the trace shows its value; the 8 bytes are
      // consumed either way.
      if (base == 64)
        ReadSysTime(base, TnefMapiTypeName(base));
      else
        Skip(fixed);
  }
}

// Len includes the 16 header bytes read here, so it must be at least 16, which ReadBinaryProp
// checks before calling. Len decides how much is read; comp_size is only traced.
void TTNEFParser::ReadCompressedRTF(std::string& Bytes, uint32_t Len) {
  const uint32_t comp_size = ReadDWord();
  const uint32_t raw_size = ReadDWord();
  ReadDWord();  // CompType
  ReadDWord();  // CRC, not checked
  if (Debug)
    LogFmt("     Is compressed, uncompressed size %d, compressed size %d",
           {int64_t(raw_size), int64_t(comp_size)});
  std::string data;
  ReadBytes(data, int64_t(Len) - 16);
  SkipPadding(Len);
  Bytes = DecompressRTF(data, raw_size);
  if (Debug) {
    Log("     Uncompressed bytes:");
    LogHexDump(Bytes);
  }
}

void TTNEFParser::ReadBinaryProp(std::string& Bytes, uint16_t Type, std::string_view Label) {
  if (Type != TypeBinary && Type != TypeObject)
    throw ETnefUnexpectedType(core::SafeFormat("Expected Binary for %s", {Label}));
  Bytes.clear();
  const uint32_t count = ReadDWord();
  if (Debug) LogFmt("     Found %d %s:", {int64_t(count), Label});
  if (count == 0) return;
  if (count > 1) throw ETnefNotSupported(std::string(TnefBinaryCountText));
  const uint32_t length = ReadDWord();
  if (Type == TypeBinary && length >= 16) {
    std::string header;
    // Only a peek, because the same 16 bytes are ordinary data when the type field at offset 8
    // names neither RTF form. The plain read below then starts at the first of them.
    ReadBytes(header, 16, true);
    const uint32_t comp_type = header.size() == 16 ? LittleEndian32(header, 8) : 0;
    if (comp_type == RtfCompressedType) {
      ReadCompressedRTF(Bytes, length);
      return;
    }
    if (comp_type == RtfUncompressedType) {
      const uint32_t comp_size = ReadDWord();
      const uint32_t raw_size = ReadDWord();
      // Passes the type and the checksum field, which completes the 16-byte header together with
      // the two sizes.
      Skip(8);
      if (Debug)
        LogFmt("     Is uncompressed, uncompressed size %d, compressed size %d",
               {int64_t(raw_size), int64_t(comp_size)});
      ReadBytes(Bytes, int64_t(length) - 16);
      SkipPadding(length);
      return;
    }
  }
  if (Debug) LogFmt("     Item had %d bytes.", {int64_t(length)});
  ReadBytes(Bytes, length);
  if (Debug) LogHexDump(Bytes);
  SkipPadding(length);
  if (Debug) LogFmt("     ParseMapiProp found %s Bytes, count: %d", {Label, int64_t(count)});
}

void TTNEFParser::ReadBinaryAsText(std::string& Text, uint16_t Type, std::string_view Label) {
  ReadBinaryProp(Text, Type, Label);
  if (!Text.empty() && Text.back() == '\0') Text.pop_back();
}

core::TDateTime TTNEFParser::ReadSysTime(uint16_t Type, std::string_view Label) {
  if (Type != TypeSysTime)
    throw ETnefUnexpectedType(core::SafeFormat("Expected SysTime for %s", {Label}));
  const uint64_t ticks = ReadQWord();
  const core::TDateTime base = FileTimeBase();
  // 100-nanosecond units of the days from 1601-01-01 to 10000-01-01.
  const uint64_t limit =
      uint64_t(sys::EncodeDate(9999, 12, 31) + 1 - base) * 86400ull * 10000000ull;
  core::TDateTime result = 0;
  // Whole milliseconds become a fraction of a day; finer ticks are dropped. 864000000000 ticks are
  // 86400000 ms, one day, giving 1601-01-02. The range test comes first, so out-of-range values
  // keep the 0 set above.
  if (ticks != 0 && ticks < limit) result = base + double(ticks / 10000) / 86400000.0;
  if (Debug)
    LogFmt("     ParseMapiProp found %s SysTime, value: %s",
           {Label, core::FormatDateTimeSafe("yyyy-mm-dd hh:nn:ss.zzz", result)});
  return result;
}

bool TTNEFParser::ReadBoolean(uint16_t Type, std::string_view Label) {
  if (Type != TypeBoolean)
    throw ETnefUnexpectedType(core::SafeFormat("Expected Boolean for %s", {Label}));
  const uint16_t value = ReadWord();
  // The flag fills a 4-byte slot; leaving the other two bytes unread would misalign the next
  // property.
  Skip(2);
  if (Debug) LogFmt("     ParseMapiProp found %s Boolean, value: %d", {Label, int64_t(value)});
  return value != 0;
}

int32_t TTNEFParser::ReadLong(uint16_t Type, std::string_view Label) {
  if (Type != TypeLong)
    throw ETnefUnexpectedType(core::SafeFormat("Expected Long for %s", {Label}));
  const int32_t value = int32_t(ReadDWord());
  if (Debug) LogFmt("     ParseMapiProp found %s Long, value: %d", {Label, int64_t(value)});
  return value;
}

// 1440 minutes give 1601-01-02. Unlike in ReadSysTime, 0 is not "no date" here but gives
// 1601-01-01 itself.
core::TDateTime TTNEFParser::MinutesToDateTime(uint32_t Minutes) {
  const core::TDateTime result = FileTimeBase() + double(Minutes) / 1440.0;
  if (Debug)
    LogFmt("     SysTime, value: %s", {core::FormatDateTimeSafe("yyyy-mm-dd hh:nn:ss", result)});
  return result;
}

void TTNEFParser::SetPartRange(TMimePart* Part, int64_t Pos, int64_t Size) {
  if (!Part || !Part->MimeStream) return;
  TMimeStream& m = *Part->MimeStream;
  m.StartPos = Pos;
  m.BodyStart = Pos;
  // The end is inclusive: Pos 100 and Size 20 give 119.
  m.EndPos = Pos + Size - 1;
  m.Size = Size;
}

void TTNEFParser::SetPartText(TMimePart* Part, int64_t Pos, std::string_view Text) {
  if (!Part || !Part->MimeStream) return;
  SetPartRange(Part, Pos, int64_t(Text.size()));
  Part->MimeStream->LineCount = int32_t(std::count(Text.begin(), Text.end(), '\n') + 1);
}

void TTNEFParser::Log(std::string_view Text) {
  sys::TLoggerService::Log(Text, sys::lsDebug);
}

void TTNEFParser::LogFmt(std::string_view Format, core::TVarRecs Arguments) {
  Log(core::SafeFormat(Format, Arguments));
}

void TTNEFParser::LogHexDump(std::string_view Bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  const size_t shown = std::min(Bytes.size(), HexDumpLimit);
  for (size_t at = 0; at < shown; at += 16) {
    const std::string_view line = Bytes.substr(at, std::min<size_t>(16, shown - at));
    std::string hex, chars;
    for (unsigned char c : line) {
      hex += Digits[c >> 4];
      hex += Digits[c & 15];
      hex += ' ';
      chars += (c < 32 || c > 126) ? '.' : char(c);
    }
    // Sixteen bytes take 48 characters of hex, so a shorter last line is filled up to keep the
    // text column aligned.
    hex.resize(48, ' ');
    Log("      " + hex + "  " + chars);
  }
}

}  // namespace mail
