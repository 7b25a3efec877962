// The BER reader and encoders behind the mail library's marshal forms, and
// the character-set guess.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mail/ASN1Class.h"
#include "streams/iconvunit.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

using mail::TASN1Class;
using namespace std::string_literals;

std::string Hex(const std::string& Bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Without the cast a byte from 80 up could be negative as a char, and the shifted value would
  // index in front of the digits.
  for (const char c : Bytes) {
    if (!out.empty()) out += ' ';
    out += digits[static_cast<uint8_t>(c) >> 4];
    out += digits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

TEST(ASN1Encoders, IntegersAndLengths) {
  struct Case {
    int64_t Value;
    // A value from 0 up takes the fewest bytes with no zero byte in front for the sign, so 128 is
    // 02 01 80. A negative value takes all eight bytes, which keeps -128 apart from 128.
    std::string Want;
  } cases[] = {
      {0, "02 01 00"},
      {127, "02 01 7F"},
      {128, "02 01 80"},
      {255, "02 01 FF"},
      {256, "02 02 01 00"},
      {300, "02 02 01 2C"},
      {-1, "02 08 FF FF FF FF FF FF FF FF"},
      {-128, "02 08 FF FF FF FF FF FF FF 80"},
      {std::numeric_limits<int64_t>::max(), "02 08 7F FF FF FF FF FF FF FF"},
      {std::numeric_limits<int64_t>::min(), "02 08 80 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    const std::string encoded = TASN1Class::EncodeInteger(c.Value);
    EXPECT_EQ(Hex(encoded), c.Want) << c.Value;
    // Reading back works because ReadInteger takes the bytes as an unsigned pattern: a single 80
    // is 128, and eight bytes FF fill the whole int64_t and give -1.
    TASN1Class reader(encoded);
    int32_t type = 0;
    EXPECT_EQ(reader.ReadInteger(type), c.Value);
    EXPECT_EQ(type, mail::asnInteger);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_FALSE(reader.Error());
  }
  struct LengthCase {
    size_t Size;
    // Tag and length only. Up to 127 the length is one byte; from 128 a byte 80 + n comes first
    // and then n bytes, so 300, or 0x012C, becomes 82 01 2C.
    std::string Head;
  } lengths[] = {
      {0, "04 00"},      {127, "04 7F"},       {128, "04 81 80"},      {200, "04 81 C8"},
      {255, "04 81 FF"}, {300, "04 82 01 2C"}, {65535, "04 82 FF FF"}, {65536, "04 83 01 00 00"},
  };
  for (const LengthCase& c : lengths) {
    const std::string encoded = TASN1Class::EncodeObject(std::string(c.Size, 'x'), 4);
    // Cuts off the content, as many bytes as went in, so that just the header is compared.
    EXPECT_EQ(Hex(encoded.substr(0, encoded.size() - c.Size)), c.Head) << c.Size;
  }
  // Only the low byte of the type is written: 0x130 comes out as 30.
  EXPECT_EQ(Hex(TASN1Class::EncodeObject("ab", 0x130)), "30 02 61 62");
}

TEST(ASN1Reader, FramesAndPositions) {
  int32_t type = 0;
  // An empty SEQUENCE: its frame ends at once.
  TASN1Class empty("\x30\x00"s);
  EXPECT_FALSE(empty.AtEnd());
  // With Enter set, the item's content becomes the current frame. Here it is empty, so the reader
  // is at the frame's end without having moved past the header.
  EXPECT_EQ(empty.ReadItem(type, true), "");
  EXPECT_EQ(type, mail::asnSequence);
  EXPECT_TRUE(empty.AtEnd());
  EXPECT_EQ(empty.Depth(), 1u);
  empty.LeaveSequence();
  // Positions count from 1 and EndPos is that of the last byte, so the outer frame of this
  // two-byte text ends at 2.
  EXPECT_EQ(empty.EndPos(), 2);
  EXPECT_EQ(empty.Depth(), 0u);
  empty.LeaveSequence();  // nothing at the top level
  EXPECT_EQ(empty.EndPos(), 2);

  TASN1Class one("\x05"s);
  // One byte cannot hold both a tag and a length, so the reader counts itself at the end, and a
  // read there gives an empty NULL.
  EXPECT_TRUE(one.AtEnd());
  EXPECT_EQ(one.ReadItem(type), "");
  EXPECT_EQ(type, mail::asnNull);
  EXPECT_EQ(one.ReadInteger(type), 0);

  // SEQUENCE { INTEGER 128, OCTET STRING "ab", NULL, ENUMERATED 1, BOOLEAN FF }
  const std::string inner = TASN1Class::EncodeInteger(128) + TASN1Class::EncodeObject("ab", 4) +
                            TASN1Class::EncodeObject("", 5) + TASN1Class::EncodeObject("\x01", 10) +
                            TASN1Class::EncodeObject("\xFF", 1);
  // The inner items take 3 + 4 + 2 + 3 + 3 = 15 bytes, so the whole is 30 0F, those bytes and 02
  // 01 07, 20 in all; the first inner item starts at position 3.
  const std::string data = TASN1Class::EncodeObject(inner, 0x30) + TASN1Class::EncodeInteger(7);
  {
    // Flags 1 without Enter: at the first inner item, the frame unchanged.
    TASN1Class r(data);
    EXPECT_EQ(r.ReadItem(type, false, mail::arfNoConstructedValue), "");
    EXPECT_EQ(r.Pos(), 3);
    EXPECT_EQ(r.EndPos(), int64_t(data.size()));
    EXPECT_EQ(r.ReadItem(type), "-128");  // the decimal form reads two's complement
  }
  TASN1Class r(data);
  // Although the whole content is returned, the position stops right behind the header, so the
  // caller can still enter the SEQUENCE.
  EXPECT_EQ(r.ReadItem(type), inner);  // a SEQUENCE's content without flag 1
  EXPECT_EQ(r.Pos(), 3);
  // Opens a frame of 15 bytes from position 3, which ends at 17; the INTEGER 7 behind it stays out
  // of reach until LeaveSequence.
  r.EnterSequence(int64_t(inner.size()));
  EXPECT_EQ(r.ReadInteger(type), 128);
  EXPECT_EQ(r.ReadItem(type), "ab");
  EXPECT_EQ(type, mail::asnOctetString);
  EXPECT_EQ(r.ReadItem(type), "");
  EXPECT_EQ(type, mail::asnNull);
  // ENUMERATED is turned into decimal text like INTEGER, while the BOOLEAN below is asked for as
  // its raw byte.
  EXPECT_EQ(r.ReadItem(type), "1");
  EXPECT_EQ(type, 10);
  EXPECT_EQ(r.ReadItem(type, false, mail::arfRawInteger), "\xFF");
  EXPECT_EQ(type, 1);
  EXPECT_TRUE(r.AtEnd());
  // Reading at a frame's end is no error and does not move: the item behind the frame is still
  // read correctly after LeaveSequence.
  EXPECT_EQ(r.ReadItem(type), "");
  EXPECT_EQ(type, mail::asnNull);
  r.LeaveSequence();
  EXPECT_FALSE(r.AtEnd());
  EXPECT_EQ(r.ReadInteger(type), 7);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.Error());

  // ReadInteger moves past any item, a SEQUENCE too, and gives 0 for it.
  TASN1Class skip(data);
  // Unlike ReadItem above, this steps over the SEQUENCE's content too, so the next read finds the
  // 7.
  EXPECT_EQ(skip.ReadInteger(type), 0);
  EXPECT_EQ(type, mail::asnSequence);
  EXPECT_EQ(skip.ReadInteger(type), 7);
  // Raw INTEGER bytes come little-endian.
  TASN1Class raw(TASN1Class::EncodeInteger(300));
  // 300 is 0x012C, stored as 01 2C and returned as 2C 01.
  EXPECT_EQ(raw.ReadItem(type, false, mail::arfRawInteger), "\x2C\x01");
}

TEST(ASN1Reader, MalformedInputSetsError) {
  struct Case {
    std::string Name, Data;
    int32_t Type;
    std::string Value;
    // Where the reader stops after the error. A length that cannot be met stops it behind the
    // header; the nine-byte INTEGER is skipped whole, 2 + 9 bytes, so the position is 12 and the
    // next item could be read.
    int64_t PosAfter;
  } cases[] = {
      {"truncated content",
       "\x04\x05"
       "ab"s,
       4, "", 3},
      {"indefinite length", "\x30\x80\x05\x00\x00\x00"s, 0x30, "", 3},
      {"length of 9 bytes", "\x04\x89" + std::string(9, '\x01') + "x"s, 4, "", 3},
      {"length bytes cut off", "\x04\x84\x01\x02"s, 4, "", 5},
      {"length beyond 64 bits", "\x04\x88\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, 4, "", 11},
      {"huge length",
       "\x04\x84\x7F\xFF\xFF\xFF"
       "abc"s,
       4, "", 7},
      {"INTEGER over 8 bytes", "\x02\x09" + std::string(9, '\x01') + "\x05\x00"s, 2, "", 12},
  };
  for (const Case& c : cases) {
    TASN1Class r(c.Data);
    int32_t type = 0;
    EXPECT_EQ(r.ReadItem(type), c.Value) << c.Name;
    EXPECT_EQ(type, c.Type) << c.Name;
    EXPECT_EQ(r.Pos(), c.PosAfter) << c.Name;
    EXPECT_TRUE(r.Error()) << c.Name;
    // A fresh reader, because the first one has already moved and has its error flag set.
    TASN1Class again(c.Data);
    EXPECT_EQ(again.ReadInteger(type), 0) << c.Name;
    EXPECT_TRUE(again.Error()) << c.Name;
  }

  // An item that runs past its SEQUENCE, though not past the data.
  int32_t type = 0;
  // The frame covers positions 3 to 5, but the string inside claims three bytes from 5 to 7. The
  // data holds them, so only the check against the frame can catch this.
  TASN1Class r(
      "\x30\x03\x04\x03"
      "abc"s);
  r.ReadItem(type, true);
  EXPECT_FALSE(r.Error());
  EXPECT_EQ(r.ReadItem(type), "");
  EXPECT_EQ(type, 4);
  EXPECT_TRUE(r.Error());
  // An item header that crosses the frame's end.
  TASN1Class cross("\x30\x01\x04\x00"s);
  // The frame is one byte long: the tag 04 lies in it, its length byte already outside.
  cross.ReadItem(type, true);
  EXPECT_EQ(cross.ReadItem(type), "");
  EXPECT_TRUE(cross.Error());
  // A frame that claims more than the data holds is clamped to it.
  TASN1Class nested("\x30\x02\x30\x7F\x05"s);
  nested.ReadItem(type, true);
  EXPECT_FALSE(nested.Error());
  nested.EnterSequence(1000);
  EXPECT_TRUE(nested.Error());
  EXPECT_EQ(nested.EndPos(), 5);
  TASN1Class negative("\x05\x00\x05\x00"s);
  negative.EnterSequence(-1);
  EXPECT_TRUE(negative.Error());
  EXPECT_EQ(negative.EndPos(), 5);
  // One byte left inside a frame is too few for an item.
  TASN1Class tail("\x30\x03\x05\x00\x05"s);
  // Of the three bytes in the frame the first NULL takes two, which leaves the one stray byte for
  // the read below.
  tail.ReadItem(type, true);
  tail.ReadItem(type);
  EXPECT_FALSE(tail.Error());
  EXPECT_EQ(tail.ReadItem(type), "");
  EXPECT_EQ(type, mail::asnNull);
  EXPECT_TRUE(tail.Error());
  EXPECT_TRUE(tail.AtEnd());  // the stray byte is consumed: a walk goes on
}

// A random nested form: SEQUENCEs of INTEGERs, OCTET STRINGs and NULLs.
struct TFormBuilder {
  // A fixed seed, so that a form that fails comes back in the next run.
  std::mt19937_64 Random{20240611};
  // The values in the order they were written; the walk has to give back the same list.
  std::vector<int64_t> Integers;

  std::string Item(int Depth) {
    // Kind 3, a SEQUENCE, is drawn only at depths below 4, which bounds the nesting and ends the
    // recursion.
    const int kind = int(Random() % (Depth < 4 ? 4 : 3));
    switch (kind) {
      case 0: {
        // A random shift spreads the values over all magnitudes; without it almost all of them
        // would need the full eight bytes.
        const int shift = int(Random() % 64);
        const int64_t value = int64_t(Random() >> shift) * (Random() % 4 == 0 ? -1 : 1);
        Integers.push_back(value);
        return TASN1Class::EncodeInteger(value);
      }
      case 1: {
        static const size_t sizes[] = {0, 1, 5, 127, 128, 200, 255, 256, 300, 70000};
        // The sizes lie around the steps of the length encoding, 127/128 and 255/256. 70000 needs
        // three length bytes and is drawn about once in 200 strings, to keep the forms small.
        const size_t size = sizes[Random() % (Random() % 20 == 0 ? 10 : 9)];
        return TASN1Class::EncodeObject(std::string(size, char('a' + Random() % 26)), 4);
      }
      case 2:
        return TASN1Class::EncodeObject("", 5);
      default: {
        std::string content;
        const int count = int(Random() % 5);
        for (int i = 0; i < count; ++i) content += Item(Depth + 1);
        return TASN1Class::EncodeObject(content, 0x30);
      }
    }
  }
};

// One item as a dump lists it: offset, depth, header length, content
// length, tag name.
struct TListed {
  int64_t Offset, Depth, HeaderLength, Length;
  std::string Tag;
  // Needed to compare whole vectors with EXPECT_EQ; the operator<< below lets a mismatch print in
  // the style of the openssl dump.
  bool operator==(const TListed&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TListed& I) {
  return Out << I.Offset << ":d=" << I.Depth << " hl=" << I.HeaderLength << " l=" << I.Length << " "
             << I.Tag;
}

std::string TagName(int32_t Type) {
  switch (Type) {
    case mail::asnInteger:
      return "INTEGER";
    case mail::asnOctetString:
      return "OCTET STRING";
    case mail::asnNull:
      return "NULL";
    case mail::asnSequence:
      return "SEQUENCE";
    default:
      return "?";
  }
}

// Every item of Data, entering every SEQUENCE; the INTEGERs read on the way.
std::vector<TListed> Walk(const std::string& Data, std::vector<int64_t>& Integers) {
  std::vector<TListed> items;
  TASN1Class r(Data);
  // The end of one SEQUENCE can be the end of several around it, so each round first leaves all
  // finished frames; the walk stops when the top level itself is used up.
  for (;;) {
    while (r.AtEnd() && r.Depth() > 0) r.LeaveSequence();
    if (r.AtEnd()) break;
    const int64_t start = r.Pos();
    const int64_t depth = int64_t(r.Depth());
    int32_t type = 0;
    // Raw form, so that the size of an INTEGER is its byte count and not the length of its decimal
    // text. For a SEQUENCE the size serves as its length too, so arfNoConstructedValue must not be
    // added here.
    const std::string value = r.ReadItem(type, true, mail::arfRawInteger);
    int64_t length = type == mail::asnNull ? 0 : int64_t(value.size());
    // After an entered SEQUENCE the position is right behind the header; after other items it is
    // behind the content as well, so that length is taken off.
    int64_t header = type == mail::asnSequence ? r.Pos() - start : r.Pos() - start - length;
    if (type == mail::asnInteger) {
      // Reads the value again from the item's own bytes, because the raw form is not a number.
      // Positions count from 1, substr from 0.
      TASN1Class again(Data.substr(size_t(start - 1), size_t(header + length)));
      Integers.push_back(again.ReadInteger(type));
    }
    items.push_back({start - 1, depth, header, length, TagName(type)});
  }
  EXPECT_FALSE(r.Error());
  return items;
}

// The lines of `openssl asn1parse -i` as items.
std::vector<TListed> ParseDump(const std::string& Dump) {
  std::vector<TListed> items;
  std::istringstream lines(Dump);
  for (std::string line; std::getline(lines, line);) {
    TListed item{};
    // Lines without these four numbers are not items and are left out; the blanks in the format
    // also match the padding openssl puts before its numbers.
    if (std::sscanf(line.c_str(), " %ld:d=%ld hl=%ld l=%ld", &item.Offset, &item.Depth,
                    &item.HeaderLength, &item.Length) != 4)
      continue;
    // The two marks are the ends of "prim: " and "cons: ", which come before the tag name.
    const size_t kind = line.find("m: ") != std::string::npos ? line.find("m: ") : line.find("s: ");
    if (kind == std::string::npos) continue;
    const size_t tag = line.find_first_not_of(' ', kind + 2);
    // The name ends at the value's colon, at a bracket or at the line's end: "INTEGER
    // :80" leaves INTEGER once the padding is removed.
    item.Tag = line.substr(tag, line.find_first_of(":[", tag) - tag);
    while (!item.Tag.empty() && item.Tag.back() == ' ') item.Tag.pop_back();
    items.push_back(item);
  }
  return items;
}

TEST(ASN1Peers, OpenSSLAgreesOnNestedForms) {
  if (!quilltest::HaveOpenSSLTool())
    GTEST_SKIP() << "the openssl tool (package openssl) is missing";
  quilltest::TempDir dir;
  TFormBuilder builder;
  for (int round = 0; round < 12; ++round) {
    std::string content;
    for (int i = 0; i < 6; ++i) content += builder.Item(1);
    const std::string form = TASN1Class::EncodeObject(content, 0x30);
    const std::string file = dir.file("form.der");
    quilltest::WriteFileBytes(file, form);
    const quilltest::ToolResult dump =
        quilltest::RunOpenSSL({"asn1parse", "-inform", "DER", "-i", "-in", file});
    std::vector<int64_t> integers;
    const std::vector<TListed> ours = Walk(form, integers);
    EXPECT_EQ(ours, ParseDump(dump.Out)) << dump.Err;
    // Values: by our reader only (the dump shows 80 as negative).
    EXPECT_EQ(integers, builder.Integers);
    // Cleared for the next round, while the generator runs on and so builds a different form each
    // time.
    builder.Integers.clear();
  }
}

TEST(CharsetGuess, ClearCases) {
  std::string ascii, cyrillic;
  // The sentences are repeated so that the guess has plenty of text to go by.
  for (int i = 0; i < 80; ++i) {
    ascii += "The quick brown fox jumps over the lazy dog. ";
    cyrillic +=
        "\xD0\x92 \xD1\x87\xD0\xB0\xD1\x89\xD0\xB0\xD1\x85 \xD1\x8E\xD0\xB3\xD0\xB0 "
        "\xD0\xB6\xD0\xB8\xD0\xBB \xD0\xB1\xD1\x8B "
        "\xD1\x86\xD0\xB8\xD1\x82\xD1\x80\xD1\x83\xD1\x81? "
        "\xD0\x94\xD0\xB0, \xD0\xBD\xD0\xBE "
        "\xD1\x84\xD0\xB0\xD0\xBB\xD1\x8C\xD1\x88\xD0\xB8\xD0\xB2"
        "\xD1\x8B\xD0\xB9 "
        "\xD1\x8D\xD0\xBA\xD0\xB7\xD0\xB5\xD0\xBC\xD0\xBF\xD0\xBB\xD1\x8F\xD1\x80! ";
  }
  EXPECT_EQ(mail::GuessCharset(ascii), "ASCII");
  EXPECT_EQ(mail::GuessCharset(cyrillic), "UTF-8");
  const std::string cp1251 = streams::ConvertCharset("utf-8", "windows-1251", cyrillic);
  // If the conversion had returned its input, the next check would look at the UTF-8 text a second
  // time.
  ASSERT_NE(cp1251, cyrillic);
  EXPECT_EQ(mail::GuessCharset(cp1251), "WINDOWS-1251");
  // Whatever it says of nothing, it says it in upper case.
  const std::string none = mail::GuessCharset("");
  for (const char c : none) EXPECT_FALSE(c >= 'a' && c <= 'z') << none;
}

}  // namespace
