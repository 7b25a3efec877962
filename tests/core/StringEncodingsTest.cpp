/*
 * Checks conversions between UTF-8, UTF-16, Latin-1 and raw bytes, along with UTF-8 cleaning,
 * cutting and case mapping. A typical test runs a table of inputs and expected results through one
 * loop. Small helpers build ill-formed text from numbers, and results are mostly compared as
 * hexadecimal text so that a failure shows the exact bytes. Well-formed text has a second,
 * independent reference: iconv converts the whole range of scalar values and the results must
 * match. The tests share no data, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/StringUnit.h"

using namespace core;

namespace {

// Bytes from hexadecimal pairs: B("C3 A9").
std::string B(std::string_view hex) {
  // Digits are gathered two at a time. An odd digit at the end is dropped, since a byte is stored
  // only when its second half has arrived.
  std::string out;
  int nibbles = 0, value = 0;
  for (char c : hex) {
    // Only 0-9 and upper-case A-F count as digits. Anything else gives -1 and is skipped, which
    // lets the tables put spaces between pairs; lower-case hex would vanish the same way.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) continue;
    // For "C3" the value goes 0, 12, then 12 * 16 + 3 = 195, which is 0xC3. Both counters must
    // return to zero after each byte, or the next pair would build on the old value.
    value = value * 16 + d;
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = value = 0;
    }
  }
  return out;
}

std::u16string U(std::initializer_list<char16_t> units) {
  return std::u16string(units);
}

std::string Hex(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned because bytes from 0x80 up could be negative as plain char, and
  // c >> 4 would then index before the digit table.
  for (unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Hex(std::u16string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char16_t u : s) {
    if (!out.empty()) out.push_back(' ');
    // Four digits per unit, highest first: 0xE9 is written as "00E9", so units stay aligned and a
    // narrow result cannot look like a wide one.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(u >> shift) & 15]);
  }
  return out;
}

// Converts through iconv; the reference for well-formed text.
std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as -1 cast to its handle type, not as null. EXPECT is used because
  // the ASSERT macros need a function that returns void.
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // The text is converted in a single call, so the buffer has to hold the full result. The callers
  // pass UTF-32, where four input bytes give at most four bytes of output, well inside this size.
  std::string out(in.size() * 4 + 16, '\0');
  // iconv takes a pointer to a non-const source pointer, although it only moves that pointer and
  // leaves the text alone.
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  // The call advances both pointers and lowers both remaining counts. It returns -1 when the input
  // is ill-formed or the output does not fit.
  EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1));
  iconv_close(cd);
  // What is left of dst_left is the unused tail, so the difference is the number of bytes written.
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

TEST(StringEncodings, UTF8ToUTF16) {
  struct Case {
    std::string in;
    std::u16string expected;
    const char* what;
  };
  // How many U+FFFD come out depends on how far a sequence was valid. In E2 82 41 the first two
  // bytes are a correct beginning and count as one error. In E0 80 80 the byte 80 may not follow
  // E0, so the lead is an error by itself and each 80 is another, three in total.
  const Case cases[] = {
      {"", u"", "empty"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), "NUL is a character"},
      {"plain ASCII longer than eight", u"plain ASCII longer than eight", "ASCII run"},
      {B("C3 A9"), U({0x00E9}), "two bytes"},
      {B("E2 82 AC"), U({0x20AC}), "three bytes"},
      {B("EF BF BF"), U({0xFFFF}), "U+FFFF"},
      {B("F0 9F 98 80"), U({0xD83D, 0xDE00}), "surrogate pair"},
      {B("F4 8F BF BF"), U({0xDBFF, 0xDFFF}), "U+10FFFF"},
      {B("F0 90 80 80 41"), U({0xD800, 0xDC00, 0x41}), "U+10000 then ASCII"},
      // A sequence cut off by the end is dropped.
      {B("41 C3"), U({0x41}), "truncated two-byte"},
      {B("41 E2 82"), U({0x41}), "truncated three-byte"},
      {B("41 F0 9F 98"), U({0x41}), "truncated four-byte"},
      // Every other malformed sequence is one U+FFFD (maximal subpart).
      {B("80"), U({0xFFFD}), "lone continuation"},
      {B("C0 AF"), U({0xFFFD, 0xFFFD}), "C0 never starts a sequence"},
      {B("C1 BF"), U({0xFFFD, 0xFFFD}), "overlong two-byte"},
      {B("E0 80 80"), U({0xFFFD, 0xFFFD, 0xFFFD}), "overlong three-byte"},
      {B("ED A0 80"), U({0xFFFD, 0xFFFD, 0xFFFD}), "encoded surrogate"},
      {B("F0 80 80 80"), U({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}), "overlong four-byte"},
      {B("F4 90 80 80"), U({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}), "above U+10FFFF"},
      {B("F5 80"), U({0xFFFD, 0xFFFD}), "F5"},
      {B("FF FE 41"), U({0xFFFD, 0xFFFD, 0x41}), "FF FE"},
      {B("C3 41"), U({0xFFFD, 0x41}), "missing continuation"},
      {B("E2 82 41"), U({0xFFFD, 0x41}), "two bytes of three"},
      {B("F0 9F 98 41"), U({0xFFFD, 0x41}), "three bytes of four"},
      {B("E2 E2 82 AC"), U({0xFFFD, 0x20AC}), "new lead inside a sequence"},
      {B("C3 80 80"), U({0x00C0, 0xFFFD}), "extra continuation"},
      // The example of the Unicode standard for U+FFFD substitution.
      {B("61 F1 80 80 E1 80 C2 62 80 63 80 BF 64"),
       U({0x61, 0xFFFD, 0xFFFD, 0xFFFD, 0x62, 0xFFFD, 0x63, 0xFFFD, 0xFFFD, 0x64}),
       "standard example"},
      {B("61 62 63 64 65 66 67 C3 A9 68 69 6A 6B 6C 6D 6E 6F"), u"abcdefg\u00E9hijklmno",
       "ASCII runs around a character"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(UTF8ToUTF16(c.in)), Hex(c.expected)) << c.what;
    // With true as second argument ToWideString must follow the same rules as UTF8ToUTF16,
    // including the dropped end.
    EXPECT_EQ(Hex(ToWideString(c.in, true)), Hex(c.expected)) << c.what;
  }
}

TEST(StringEncodings, NativeConversionKeepsATruncatedEnd) {
  // With false the cut-off sequence is not dropped but becomes one U+FFFD, however many of its
  // bytes are present: C3 alone and F0 9F 98 both give a single unit.
  EXPECT_EQ(Hex(ToWideString(B("41 C3"), false)), Hex(U({0x41, 0xFFFD})));
  EXPECT_EQ(Hex(AnsiToWide(B("41 F0 9F 98"))), Hex(U({0x41, 0xFFFD})));
  EXPECT_EQ(Hex(StrToWide(B("C3 A9"))), Hex(U({0xE9})));
  EXPECT_EQ(WideToAnsi(U({0xD83D, 0xDE00})), B("F0 9F 98 80"));
  EXPECT_EQ(WideToStr(u"abc"), "abc");
  EXPECT_EQ(FromWideString(U({0xE9}), false), B("C3 A9"));
  // These bytes are not valid UTF-8 and begin with a zero byte. Getting them back unchanged shows
  // that the three functions below neither decode the text nor stop at NUL.
  const std::string raw = B("00 FF 80 C3");
  EXPECT_EQ(AnsiToUTF8(raw), raw);
  EXPECT_EQ(UTF8ToAnsi(raw), raw);
  EXPECT_EQ(StrIdentity(raw), raw);
}

TEST(StringEncodings, UTF16ToUTF8) {
  struct Case {
    std::u16string in;
    std::string expected;
    const char* what;
  };
  // The rows sit on both sides of each change in length: 7F and 80, 7FF and 800. A pair is joined
  // before encoding: D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = U+1F600, written as F0 9F 98
  // 80. A surrogate without its partner becomes EF BF BD, one for each such unit.
  const Case cases[] = {
      {u"", "", "empty"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3), "NUL"},
      {U({0x7F}), B("7F"), "last one-byte"},
      {U({0x80}), B("C2 80"), "first two-byte"},
      {U({0xE9}), B("C3 A9"), "e acute"},
      {U({0x7FF}), B("DF BF"), "last two-byte"},
      {U({0x800}), B("E0 A0 80"), "first three-byte"},
      {U({0x20AC}), B("E2 82 AC"), "euro"},
      {U({0xFFFD}), B("EF BF BD"), "U+FFFD"},
      {U({0xD83D, 0xDE00}), B("F0 9F 98 80"), "pair gives the four-byte form"},
      {U({0xDBFF, 0xDFFF}), B("F4 8F BF BF"), "U+10FFFF"},
      {U({0xD83D}), B("EF BF BD"), "lone high surrogate"},
      {U({0xDE00}), B("EF BF BD"), "lone low surrogate"},
      {U({0xDE00, 0xD83D}), B("EF BF BD EF BF BD"), "reversed pair"},
      {U({0xD83D, 0x41}), B("EF BF BD 41"), "high surrogate before ASCII"},
      {U({0xD83D, 0xD83D, 0xDE00}), B("EF BF BD F0 9F 98 80"), "two highs, one low"},
  };
  for (const Case& c : cases) {
    const std::string out = UTF16ToUTF8(c.in);
    EXPECT_EQ(Hex(out), Hex(c.expected)) << c.what;
    EXPECT_EQ(FromWideString(c.in, true), c.expected) << c.what;
    // The output is valid UTF-8: sanitizing it changes nothing.
    EXPECT_EQ(SanitizedUTF8(out, '?', false, false), out) << c.what;
  }
  // U+FFFF is kept out of the table because the loop also sanitizes its output, and SanitizeUTF8
  // replaces this non-character although it is encoded correctly.
  EXPECT_EQ(UTF16ToUTF8(U({0xFFFF})), B("EF BF BF"));
}

// Every scalar value round-trips, and the coders agree with iconv.
TEST(StringEncodings, AllScalarValuesAgreeWithIconv) {
  std::string utf32;
  // Starts at 1, so NUL is left out, and skips the 2048 surrogates, which are not scalar values.
  // That leaves 1112063 characters.
  for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // Writes the lowest byte first to match the UTF-32LE named below: U+20AC becomes AC 20 00 00.
    for (int i = 0; i < 4; ++i) utf32.push_back(static_cast<char>(cp >> (8 * i)));
  }
  // Naming the byte order in the encoding keeps iconv from adding a byte order mark, which would
  // break the exact comparisons.
  const std::string utf8 = Iconv("UTF-8", "UTF-32LE", utf32);
  const std::string utf16le = Iconv("UTF-16LE", "UTF-32LE", utf32);
  const std::u16string wide = UTF8ToUTF16(utf8);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(WideToBytes(wide, false) == utf16le);
  EXPECT_TRUE(BytesToWide(utf16le, false) == wide);
  EXPECT_TRUE(UTF16ToUTF8(wide) == utf8);
  // SanitizeUTF8 works in place, so it gets a copy; the untouched text is still needed for the
  // count.
  std::string sanitized = utf8;
  // The text holds one genuine '?', U+003F, so the check below subtracts the question marks that
  // were there before.
  SanitizeUTF8(sanitized, '?', false, false);
  // Only U+FFFE and U+FFFF are rejected, each as three replaced bytes.
  EXPECT_EQ(std::count(sanitized.begin(), sanitized.end(), '?') -
                std::count(utf8.begin(), utf8.end(), '?'),
            2 * 3);
}

TEST(StringEncodings, BytesAndWide) {
  // The flag selects the byte order: true reads the high byte first, so 12 34 is 0x1234, while
  // false makes it 0x3412.
  EXPECT_EQ(Hex(BytesToWide(B("41 00 42"), false)), Hex(U({0x41})));  // odd byte ignored
  EXPECT_EQ(Hex(BytesToWide(B("12 34 AB CD"), true)), Hex(U({0x1234, 0xABCD})));
  EXPECT_EQ(Hex(BytesToWide(B("12 34 AB CD"), false)), Hex(U({0x3412, 0xCDAB})));
  EXPECT_EQ(BytesToWide("", true), u"");
  EXPECT_EQ(WideToBytes(U({0x1234, 0x00FF}), true), B("12 34 00 FF"));
  EXPECT_EQ(WideToBytes(U({0x1234, 0x00FF}), false), B("34 12 FF 00"));
}

TEST(StringEncodings, Latin1) {
  struct Case {
    std::string in, expected;
  };
  // Each Latin-1 byte is the code point of the same number, so 80 to FF need two bytes in UTF-8:
  // E9 becomes C3 A9.
  const Case to_utf8[] = {
      {"abc", "abc"},
      {B("E9"), B("C3 A9")},
      {B("80"), B("C2 80")},
      {B("FF 00 41"), B("C3 BF 00 41")},
  };
  for (const Case& c : to_utf8) EXPECT_EQ(Hex(Latin1ToUTF8(c.in)), Hex(c.expected));

  // A character that does not fit in one byte gives one '?', not one per byte, even when UTF-16
  // would need a surrogate pair for it.
  const Case from_utf8[] = {
      {B("C3 A9"), B("E9")},
      {B("C2 80 C3 BF"), B("80 FF")},
      {B("E2 82 AC"), "?"},  // above U+00FF
      {B("F0 9F 98 80"), "?"},
      {B("80 41"), "?A"},  // malformed: U+FFFD
      {B("41 C3"), "A"},   // truncated end dropped
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : from_utf8) EXPECT_EQ(Hex(UTF8ToLatin1(c.in)), Hex(c.expected));

  // Continuation bytes, 80 to BF, vanish and other bytes above 7F become '?'. A character
  // therefore leaves one mark through its lead byte, and a text of continuation bytes alone ends
  // up empty.
  const Case question[] = {
      {"plain", "plain"},
      {"a" + B("C3 A9") + "b" + B("E2 82 AC"), "a?b?"},
      {B("80 BF"), ""},
      {B("FF"), "?"},
  };
  for (const Case& c : question) EXPECT_EQ(NonASCIIToQuestion(c.in), c.expected);
}

TEST(StringEncodings, SanitizeUTF8) {
  struct Case {
    std::string in;
    bool controls, no4byte;
    std::string expected;
  };
  // Each rejected byte is replaced by one byte, so the length stays the same. With controls set,
  // bytes below 20 are replaced except LF and CR, and 7F stays. With no4byte set, a valid
  // four-byte character is replaced as well.
  const Case cases[] = {
      {B("C3 28"), false, false, B("3F 28")},
      {B("ED A0 80"), false, false, B("3F 3F 3F")},
      {B("F0 9F 98 80"), false, false, B("F0 9F 98 80")},
      {B("F0 9F 98 80"), false, true, B("3F 3F 3F 3F")},
      {B("EF BF BF"), false, false, B("3F 3F 3F")},
      {B("EF BF BE"), false, false, B("3F 3F 3F")},
      {B("EF BF BD"), false, false, B("EF BF BD")},
      {B("E0 A0 80 C3 A9"), false, false, B("E0 A0 80 C3 A9")},
      {B("E0 9F 80"), false, false, B("3F 3F 3F")},
      {B("41 E2 82"), false, false, B("41 3F 3F")},  // truncated at the end
      {B("F4 90 80 80"), false, false, B("3F 3F 3F 3F")},
      {B("09 0A 0D 41 7F"), true, false, B("3F 0A 0D 41 7F")},
      {B("09 0A 0D 41 7F"), false, false, B("09 0A 0D 41 7F")},
      {B("00 1F"), true, false, B("3F 3F")},
      {B("00 1F"), false, false, B("00 1F")},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    SanitizeUTF8(s, '?', c.controls, c.no4byte);
    EXPECT_EQ(Hex(s), Hex(c.expected)) << Hex(c.in);
    EXPECT_EQ(Hex(SanitizedUTF8(c.in, '?', c.controls, c.no4byte)), Hex(c.expected));
  }
  std::string s = B("C3 28");
  SanitizeUTF8(s, ' ', false, false);
  EXPECT_EQ(s, " (");
}

TEST(StringEncodings, IsWellFormedUTF8) {
  // Sixteen plain bytes in front and behind place the interesting bytes after a long ASCII run, so
  // a check that handles ASCII in blocks must still notice them.
  const std::string ascii16 = "0123456789abcdef";
  const struct {
    std::string in;
    bool expected;
  } cases[] = {
      {"", true},
      {ascii16 + B("00") + ascii16, true},
      {ascii16 + B("C3 A9 E2 82 AC F0 9F 98 80") + ascii16, true},
      {B("EF BF BF"), true},  // a non-character is well-formed
      {ascii16 + B("C3"), false},
      {ascii16 + ascii16 + B("80") + ascii16, false},
      {B("C3 28"), false},
      {B("ED A0 80"), false},
      {B("E0 9F 80"), false},
      {B("F4 90 80 80"), false},
      {B("FF"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWellFormedUTF8(c.in), c.expected) << Hex(c.in);
}

TEST(StringEncodings, NonCharacterAndSafeEnd) {
  const std::string nonchar = "a" + B("EF BF BE") + B("EF BF BF") + B("EF BF BD");
  struct NonCharCase {
    std::string s;
    int pos;
    bool expected;
  };
  // The position names the middle byte counted from zero, which is the lead byte counted from one.
  // In nonchar, position 2 hits EF BF BE and 5 hits EF BF BF, while 8 hits U+FFFD, an ordinary
  // character. Positions outside the text give false.
  const NonCharCase noncases[] = {
      {nonchar, 2, true},  {nonchar, 5, true},     {nonchar, 8, false},      {nonchar, 1, false},
      {nonchar, 0, false}, {B("EF BF"), 1, false}, {B("EF BF BF"), 1, true}, {nonchar, 99, false},
  };
  for (const NonCharCase& c : noncases)
    EXPECT_EQ(IsUTF8NonCharacter(c.s, c.pos), c.expected) << Hex(c.s) << " at " << c.pos;

  const std::string text = B("61 E2 82 AC 62");
  struct SafeEndCase {
    std::string s;
    int pos, expected;
  };
  // The position is a prefix length, and the result is the longest length not above it that ends
  // on a whole character. Cutting 61 E2 82 AC 62 at 3 would split the euro sign, so the answer is
  // 1. Values outside the text are clamped. In C3 A9 A9 the lead has one continuation too many,
  // and the cut goes back to before the lead.
  const SafeEndCase ends[] = {
      {text, 3, 1},
      {text, 4, 4},
      {text, 5, 5},
      {text, 99, 5},
      {text, 2, 1},
      {text, 1, 1},
      {text, 0, 0},
      {text, -1, 0},
      {B("61 E2 82"), 3, 1},
      {B("80 80"), 2, 0},
      {B("C3 A9"), 2, 2},
      {B("C3"), 1, 0},
      {B("F0 9F 98 80"), 4, 4},
      {"", 5, 0},
      {B("61 80"), 2, 1},
      {B("C3 A9 A9"), 3, 0},
  };
  for (const SafeEndCase& c : ends)
    EXPECT_EQ(UTF8SafeEnd(c.s, c.pos), c.expected) << Hex(c.s) << " at " << c.pos;

  struct TrimCase {
    std::string in, expected;
  };
  const TrimCase trims[] = {
      {B("61 E2 82"), "a"},
      {B("80 80 80"), ""},
      {"abc", "abc"},
      {B("C3 A9 C3"), B("C3 A9")},
      {"", ""},
      {B("F0 9F 98 80"), B("F0 9F 98 80")},
  };
  for (const TrimCase& c : trims) {
    // The form that returns a value and the one that edits in place must agree.
    EXPECT_EQ(Hex(TrimToCompleteUTF8(c.in)), Hex(c.expected));
    std::string s = c.in;
    TrimIncompleteUTF8(s);
    EXPECT_EQ(Hex(s), Hex(c.expected));
  }
}

TEST(StringEncodings, BOMLastCharAndLowerChar) {
  struct Case {
    std::string in, expected;
  };
  // One mark is removed, and only at the very start; a second one stays as text, and so does an
  // incomplete EF BB.
  const Case boms[] = {
      {B("EF BB"), B("EF BB")},
      {B("EF BB BF"), ""},
      {B("EF BB BF 41"), "A"},
      {B("41 EF BB BF"), B("41 EF BB BF")},
      {B("EF BB BF EF BB BF"), B("EF BB BF")},
  };
  for (const Case& c : boms) {
    std::string s = c.in;
    StripUTF8BOM(s);
    EXPECT_EQ(Hex(s), Hex(c.expected));
  }

  std::string empty, abc = "abc";
  EXPECT_EQ(LastCharPointer(empty), nullptr);
  // EXPECT_EQ compares char pointers by address, so the result must point into the caller's own
  // text. An empty text gives null.
  EXPECT_EQ(LastCharPointer(abc), abc.data() + 2);
  const std::string_view view(abc);
  EXPECT_EQ(LastCharPointer(view), view.data() + 2);
  EXPECT_EQ(LastCharPointer(std::string_view()), nullptr);

  // '@' and '[' are the neighbours of 'A' and 'Z' and catch a range that is off by one. C0 must
  // stay, since only ASCII letters are mapped.
  const std::pair<char, char> chars[] = {{'A', 'a'}, {'Z', 'z'},       {'a', 'a'}, {'@', '@'},
                                         {'[', '['}, {'\xC0', '\xC0'}, {'0', '0'}};
  for (auto [in, out] : chars) EXPECT_EQ(LowerChar(in), out) << in;
}

TEST(StringEncodings, CaseMapping) {
  struct Case {
    std::string in, lower, upper;
    const char* what;
  };
  // The sharp s row splits its literal after \x9F because the following 'e' is a hex digit and
  // would be read as part of the escape.
  const Case cases[] = {
      {"", "", "", "empty"},
      {"Hello World", "hello world", "HELLO WORLD", "ASCII"},
      {"\xC3\x84\xC3\xB6\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\x84\xC3\x96\xC3\x9C",
       "umlauts"},
      {"stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE", "sharp s upper-cases to SS"},
      {B("F0 90 90 80"), B("F0 90 90 A8"), B("F0 90 90 80"), "four-byte letter"},
      // Zero bytes are kept and the text after them is mapped too.
      {std::string("ABC\0DeF", 7), std::string("abc\0def", 7), std::string("ABC\0DEF", 7),
       "NUL in the middle"},
      {std::string("\0\0A", 3), std::string("\0\0a", 3), std::string("\0\0A", 3), "leading NULs"},
      // Ill-formed bytes are copied unchanged; the runs around them are mapped.
      {"A" + B("FF") + "B", "a" + B("FF") + "b", "A" + B("FF") + "B", "invalid byte"},
      {"A" + B("80"), "a" + B("80"), "A" + B("80"), "stray continuation"},
      {"A" + B("81"), "a" + B("81"), "A" + B("81"), "another stray continuation"},
      {"X" + B("ED A0 80") + "y", "x" + B("ED A0 80") + "y", "X" + B("ED A0 80") + "Y",
       "encoded surrogate"},
      {B("C3 84 C3"), B("C3 A4 C3"), B("C3 84 C3"), "truncated end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(UTF8LowerCase(c.in)), Hex(c.lower)) << c.what;
    EXPECT_EQ(Hex(UTF8UpperCase(c.in)), Hex(c.upper)) << c.what;
  }
}

// A lead byte at the very end of the buffer must not make the mapping read
// past it (the buffer is exactly as long as the text).
TEST(StringEncodings, CaseMappingReadsOnlyTheText) {
  const char text[] = {'A', '\xE2'};
  // A heap block of exactly two bytes, without a terminator, lets a memory checker notice a read
  // beyond the text. E2 announces three bytes but is the last one there.
  std::unique_ptr<char[]> buffer(new char[sizeof text]);
  std::copy(std::begin(text), std::end(text), buffer.get());
  const std::string_view view(buffer.get(), sizeof text);
  EXPECT_EQ(UTF8LowerCase(view), "a\xE2");
  EXPECT_EQ(UTF8UpperCase(view), "A\xE2");
}
