/*
 * These tests fix the results of the number helpers in core: parsing texts, writing hex, binary,
 * octal and size texts, bit arithmetic, comparators and random numbers. Where many inputs share
 * one rule, a table of cases is walked in a loop and the failing text is printed with the
 * mismatch. The parsers signal bad text by returning 0, a default or a position, so the tables
 * pair bad inputs with those results. The random tests share the state behind Seed48 and Next48,
 * so a test that needs a known sequence has to seed first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Numbers.h"

namespace core {
namespace {

using namespace std::string_literals;

TEST(NumbersParse, IntegerTexts) {
  // Text is a std::string because one case holds a zero byte, which a plain C string would lose
  // together with the characters after it.
  struct Case {
    std::string Text;
    bool Unsigned;
    int32_t Expected;
  };
  // Expected is signed even for the unsigned parse, so 4294967295 appears as -1, the same 32 bits.
  // $1FFFFFFFF keeps its low 32 bits, all ones, and is -1 too. A 0 can mean either a real zero or
  // invalid text.
  const Case cases[] = {
      {"$1F", false, 31},
      {"0x1f", false, 31},
      {"x1F", false, 31},
      {"0X1F", false, 31},
      {"  42", false, 42},
      {"\t+7", false, 7},
      {"-0x10", false, -16},
      {"%101", false, 5},
      {"&17", false, 15},
      {"000123", false, 123},
      {"0", false, 0},
      {"12\0zz"s, false, 12},  // a zero byte ends the text
      {"42 ", false, 0},       // a trailing space is invalid
      {"4 2", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"%2", false, 0},
      {"&8", false, 0},
      {"1e3", false, 0},
      {"-2147483648", false, INT32_MIN},
      {"2147483647", false, INT32_MAX},
      // Decimal text out of the 32-bit range is invalid, not cut.
      {"2147483648", false, 0},
      {"4294967295", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      // Prefixed text is read as two's complement of the width.
      {"$FFFFFFFF", false, -1},
      {"$1FFFFFFFF", false, -1},
      {"$FFFFFFFFFFFFFFFF", false, -1},
      {"$10000000000000000", false, 0},  // beyond 64 bits
      // The unsigned parse: 0 to 4294967295, '-' refused.
      {"4294967295", true, -1},
      {"4294967296", true, 0},
      {"-1", true, 0},
      {"+5", true, 5},
      {std::string(256, '1'), false, 0},
      {std::string(255, '0'), false, 0},
      {std::string(254, '0') + "7", false, 7},
  };
  // The longest text that gives a nonzero value here has 255 characters: 254 zeros and a 7.
  for (const Case& c : cases)
    EXPECT_EQ(StrToIntVal(c.Text, c.Unsigned), c.Expected) << '"' << c.Text << '"';
}

// The narrower parsers follow one pattern: a decimal value outside the range gives 0, while a
// prefixed one keeps its low bits. $11170 is 70000, and 70000 - 65536 = 4464; $1FF keeps its low
// byte, 255.
TEST(NumbersParse, WidthsAndDefaults) {
  EXPECT_EQ(StrToInt64Val("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64Val("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64Val("9223372036854775808"), 0);
  EXPECT_EQ(StrToInt64Val("$8000000000000000"), INT64_MIN);
  EXPECT_EQ(StrToInt64Val("-5", true), 0);
  EXPECT_EQ(StrToInt64Signed("-5"), -5);
  EXPECT_EQ(StrToInt64OrZero("12a"), 0);
  EXPECT_EQ(StrToNativeIntOrZero("-77"), -77);
  EXPECT_EQ(StrToIntOrZero("x"), 0);
  EXPECT_EQ(StrToLongIntOrZero("-12"), -12);

  // The default stands for invalid text, empty text and overflow. A valid "0" must still give 0,
  // which is how a caller tells it from a failure.
  EXPECT_EQ(StrToInt64Def("12a", 7), 7);
  EXPECT_EQ(StrToInt64Def("", 7), 7);
  EXPECT_EQ(StrToInt64Def("0", 7), 0);
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 7), 7);

  EXPECT_EQ(StrToQWordVal("$FFFFFFFFFFFFFFFF"), UINT64_MAX);
  EXPECT_EQ(StrToQWordVal("9223372036854775807"), uint64_t{INT64_MAX});
  EXPECT_EQ(StrToQWordVal("-1"), 0u);
  EXPECT_EQ(StrToCardinalVal("4294967295"), UINT32_MAX);
  EXPECT_EQ(StrToCardinalVal("4294967296"), 0u);
  EXPECT_EQ(StrToCardinalVal("$1FFFFFFFF"), UINT32_MAX);

  EXPECT_EQ(StrToWordVal("65535"), 65535);
  EXPECT_EQ(StrToWordVal("70000"), 0);  // not 4464: a bad port is no port
  EXPECT_EQ(StrToWordVal("$11170"), 4464);
  EXPECT_EQ(StrToWordVal("-1"), 0);
  EXPECT_EQ(StrToByteVal("255"), 255);
  EXPECT_EQ(StrToByteVal("256"), 0);
  EXPECT_EQ(StrToByteVal("$1FF"), 255);
}

// Code is 0 on success and otherwise a position counted from 1. In "80a" the letter is third; in
// "70000" the fifth digit takes 7000 past 65535; two blanks give 3, one past the end. The 300 ones
// give 256 although the value overflows at the sixth digit, so the length limit decides there.
TEST(NumbersParse, WordCodeReportsThePosition) {
  struct Case {
    std::string Text;
    uint16_t Value;
    int32_t Code;
  };
  const Case cases[] = {
      {"8080", 8080, 0}, {"80a", 0, 3},        {" -1", 0, 2}, {"70000", 0, 5},
      {"065536", 0, 6},  {"$FFFF", 0xFFFF, 0}, {"  ", 0, 3},  {std::string(300, '1'), 0, 256},
  };
  for (const Case& c : cases) {
    // Starting at -1, a value not in the table, shows that the call really writes Code.
    int32_t code = -1;
    EXPECT_EQ(StrToWordCode(c.Text, code), c.Value) << c.Text;
    EXPECT_EQ(code, c.Code) << c.Text;
  }
  // Empty text returns 0 without writing Code, so a caller has to initialise the variable before
  // it can rely on it.
  int32_t untouched = 99;
  EXPECT_EQ(StrToWordCode("", untouched), 0);
  EXPECT_EQ(untouched, 99);
}

// Comma and point both work as the decimal sign, but not together in one text. Blanks on both
// sides are accepted here, unlike the trailing blank in the integer parse.
TEST(NumbersParse, Floats) {
  EXPECT_EQ(StrToFloatAny("1,5"), 1.5);
  EXPECT_EQ(StrToFloatAny("1.5"), 1.5);
  EXPECT_EQ(StrToFloatAny(" -2.5e3 "), -2500.0);
  EXPECT_EQ(StrToFloatAny("+.5"), 0.5);
  EXPECT_EQ(StrToFloatAny("7."), 7.0);
  // Hex, "inf" and "nan" are forms that strtod accepts, so a parser built on it alone would not
  // pass. 1e400 is beyond the range of a double and gives 0 instead of infinity.
  for (const char* bad : {"1,234.5", "", "abc", "1e", "1e400", ".", "1.5x", "0x10", "inf", "nan"})
    EXPECT_EQ(StrToFloatAny(bad), 0.0) << bad;
}

TEST(NumbersParse, IsNumber) {
  struct Case {
    const char* Text;
    bool AllowHex;
    bool Expected;
  };
  // A sign counts at the front and needs at least one digit after it. AllowHex admits letters of
  // both cases up to F, without a prefix.
  const Case cases[] = {
      {"-12", false, true}, {"+12", false, true}, {"1-2", false, false}, {"+", false, false},
      {"-", false, false},  {"", false, false},   {"ff", false, false},  {"ff", true, true},
      {"-0A", true, true},  {"1 ", false, false}, {"g", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNumber(c.Text, c.AllowHex), c.Expected) << c.Text;
}

TEST(NumbersHex, Texts) {
  // The digit count is made even, so 256 becomes "0100"; passing true drops that leading zero.
  EXPECT_EQ(IntToHexEven(255), "FF");
  EXPECT_EQ(IntToHexEven(256), "0100");
  EXPECT_EQ(IntToHexEven(256, true), "100");
  EXPECT_EQ(IntToHexEven(0, true), "0");
  EXPECT_EQ(IntToHexEven(0), "00");
  EXPECT_EQ(IntToHexEven(UINT64_MAX), "FFFFFFFFFFFFFFFF");

  // The width is rounded up to a multiple of N, not cut to N: five digits with N = 4 become eight.
  EXPECT_EQ(IntToHexPadded(26, 4), "001A");
  EXPECT_EQ(IntToHexPadded(0x12345, 4), "00012345");
  EXPECT_EQ(IntToHexPadded(0xABCD, 4), "ABCD");
  EXPECT_EQ(IntToHexPadded(0, 4), "0000");
  EXPECT_EQ(IntToHexPadded(26, 0), "1A");  // N below 1 counts as 1, no division by zero
  EXPECT_EQ(IntToHexPadded(26, 1), "1A");

  // The width steps through 4, 8 and 16 digits, and one value above 0xFFFF already doubles it.
  EXPECT_EQ(IntToHexFast(0xFFFF), "FFFF");
  EXPECT_EQ(IntToHexFast(0x10000), "00010000");
  EXPECT_EQ(IntToHexFast(0x100000000ull), "0000000100000000");
  EXPECT_EQ(IntToHex8Short(0xABC).View(), "00000ABC");

  // An invalid digit counts as 0 but still takes a place: "1G" is 1 * 16 + 0 = 16. IsHex is the
  // check for callers that must refuse such text.
  EXPECT_EQ(HexToInt("1G"), 16u);
  EXPECT_EQ(HexToInt("ff"), 255u);
  EXPECT_EQ(HexToInt(""), 0u);
  EXPECT_EQ(HexToInt("FFFFFFFF1"), 0xFFFFFFF1u);  // wraps at 32 bits
  EXPECT_TRUE(IsHex("09afAF"));
  EXPECT_FALSE(IsHex(""));
  EXPECT_FALSE(IsHex("0x1"));
  EXPECT_EQ(HexDigitValue('b'), 11);
  EXPECT_EQ(HexDigitValue('z'), 0);
  // The low four bits choose the digit, so 0x1C gives the digit for 0xC.
  EXPECT_EQ(HexDigitChar(0x1C), 'C');

  EXPECT_EQ(BinToHexStr("\x01\xAB"s), "01ab");
  EXPECT_EQ(BinToHexStr("\x01\xAB"s, true), "01AB");
  const unsigned char raw[] = {0, 0x7F, 0xFF};
  EXPECT_EQ(BytesToHex(raw, 3), "007FFF");
  // The second argument is the number of hex digits per output byte, two when left out. With 4,
  // "0041" is a single byte, 0x41. Zero or a negative number gives an empty result.
  EXPECT_EQ(HexStrToBin("41424"), "AB");  // the odd digit is dropped
  EXPECT_EQ(HexStrToBin("00ff", 2), "\x00\xFF"s);
  EXPECT_EQ(HexStrToBin("0041", 4), "A");
  EXPECT_EQ(HexStrToBin("4142", 0), "");  // no division by zero
  EXPECT_EQ(HexStrToBin("4142", -3), "");

  EXPECT_EQ(IntToBin(5), "101");
  EXPECT_EQ(IntToBin(0), "0");
  EXPECT_EQ(BinToInt("101"), 5u);
  EXPECT_EQ(BinToInt(IntToBin(0xDEADBEEF)), 0xDEADBEEFu);
  // The second argument is a minimum width. With width 0, the value 0 has no digits at all and the
  // text is empty, whereas IntToBin writes "0".
  EXPECT_EQ(IntToOct(8, 0), "10");
  EXPECT_EQ(IntToOct(8, 4), "0010");
  EXPECT_EQ(IntToOct(0, 3), "000");
  EXPECT_EQ(IntToOct(0, 0), "");
}

// With no decimals an exact half goes to the even neighbour. With decimals it can go up: 0.125 is
// exact in binary and becomes 0.13.
TEST(NumbersTexts, FloatsAndSizes) {
  EXPECT_EQ(FloatToStrDigits(0, 2.5), "2");  // halves to even
  EXPECT_EQ(FloatToStrDigits(0, 3.5), "4");
  EXPECT_EQ(FloatToStrDigits(-1, -2.5), "-2");
  EXPECT_EQ(FloatToStrDigits(0, 1e20), "100000000000000000000");  // beyond 64 bits
  EXPECT_EQ(FloatToStrDigits(0, std::nan("")), "Nan");
  EXPECT_EQ(FloatToStrDigits(2, 0.125), "0.13");
  EXPECT_EQ(FloatToStrDigits(2, 1.005), "1.00");  // 1.005 is 1.00499... in binary
  EXPECT_EQ(FloatToStrDigits(3, 2.0), "2.000");

  // 1536 / 1024 = 1.5 and 2560 / 1024 = 2.5 both round to the even 2. Exactly 1024 kB stays in kB,
  // and one byte more moves to MB with two decimals.
  EXPECT_EQ(BytesToSizeStr(1536, 0, -1), "2 kB");
  EXPECT_EQ(BytesToSizeStr(2560, 0, -1), "2 kB");
  EXPECT_EQ(BytesToSizeStr(0, 0, -1), "0 kB");
  EXPECT_EQ(BytesToSizeStr(100, 0, 1023), "100 B");
  EXPECT_EQ(BytesToSizeStr(1048576, 0, -1), "1024 kB");
  EXPECT_EQ(BytesToSizeStr(1048577, 0, -1), "1.00 MB");
  EXPECT_EQ(BytesToSizeStr(5 * 1048576, 2000, 1000), "5.00 MB");

  // Here the unit changes at half of the next one: 524288 bytes are 512 kB, one more byte is 0.50
  // MB, and 600 MB are 600 / 1024 = 0.59 GB.
  EXPECT_EQ(SizeToStrEx(512, true), "512 B");
  EXPECT_EQ(SizeToStrEx(513, true), "1 kB");
  EXPECT_EQ(SizeToStr(100), "0 kB");
  EXPECT_EQ(SizeToStr(524288), "512 kB");
  EXPECT_EQ(SizeToStr(524289), "0.50 MB");
  EXPECT_EQ(SizeToStr(600ll * 1048576), "0.59 GB");
}

TEST(NumbersArithmetic, DigitsPowersAndBits) {
  // The sign is not counted. INT64_MIN is in the table because its magnitude does not fit an
  // int64_t, so plain negation cannot handle it.
  const std::pair<int64_t, int32_t> digits[] = {
      {0, 1},          {9, 1},  {10, 2},  {999999999999999, 15}, {1000000000000000, 16},
      {INT64_MAX, 19}, {-5, 1}, {-10, 2}, {INT64_MIN, 19},
  };
  for (auto [n, d] : digits) EXPECT_EQ(DecimalDigits(n), d) << n;

  // The result wraps at 32 bits, and exponents of zero or below give 1.
  EXPECT_EQ(IntPower(2, 10), 1024u);
  EXPECT_EQ(IntPower(2, 32), 0u);  // wraps
  EXPECT_EQ(IntPower(5, 0), 1u);
  EXPECT_EQ(IntPower(5, -3), 1u);
  EXPECT_DOUBLE_EQ(Interpolate(0, 10, 0, 100, 5), 50.0);
  EXPECT_EQ(MinInt32(-1, 1), -1);
  EXPECT_EQ(MaxOf64(INT64_MIN, 0), 0);

  // Counts are taken modulo the width, so 33 acts as 1 on 32 bits and 65 as 1 on 64 bits. A plain
  // C++ shift by such a count is undefined.
  EXPECT_EQ(RotateLeft32(1, 33), RotateLeft32(1, 1));
  EXPECT_EQ(RotateLeft32(1, 1), 2u);
  EXPECT_EQ(RotateLeft32(0x80000000u, 1), 1u);
  EXPECT_EQ(RotateRight32(1, 1), 0x80000000u);
  EXPECT_EQ(RotateRight64(1, 65), 0x8000000000000000ull);
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x01020304u), 0x04030201u);
  EXPECT_EQ(SwapLongWord(0xAABBCCDDu), 0xDDCCBBAAu);
  // -2 is 0xFFFFFFFE, and its bytes in reverse order are 0xFEFFFFFF.
  EXPECT_EQ(SwapInt32(-2), static_cast<int32_t>(0xFEFFFFFFu));
}

TEST(NumbersCompare, ComparatorsAndSums) {
  // These pairs rule out comparing by subtraction: INT64_MAX - (-1) overflows and would give the
  // wrong sign.
  const int64_t big = INT64_MAX, minus_one = -1, small = INT64_MIN, one = 1;
  EXPECT_EQ(CompareInt64(&big, &minus_one), 1);
  EXPECT_EQ(CompareInt64(&small, &one), -1);
  EXPECT_EQ(CompareInt64(&one, &one), 0);
  EXPECT_EQ(CompareInt64Desc(&big, &minus_one), -1);

  const long double a = 1.5L, b = 2.5L, nan = std::numeric_limits<long double>::quiet_NaN();
  EXPECT_EQ(CompareExtended(&a, &b), -1);
  EXPECT_EQ(CompareExtended(&b, &a), 1);
  // A NaN is neither less nor greater, so the result is 0, as for equal values. That makes the
  // order inconsistent when a sorted array contains one.
  EXPECT_EQ(CompareExtended(&a, &nan), 0);

  // The sum goes 10 + 3 = 13, then 13 + 3 * 3 = 22.
  int64_t sum = 10;
  const int64_t three = 3;
  AddInt64(&sum, &three);
  AddSquare(&sum, &three);
  EXPECT_EQ(sum, 22);
}

TEST(NumbersRandom, Generator48MatchesDrand48) {
  for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
    // This is the state srand48 would set up: 0x330E in the lowest 16 bits and the seed in the 32
    // bits above.
    unsigned short xsubi[3] = {0x330E, static_cast<unsigned short>(seed & 0xFFFF),
                               static_cast<unsigned short>(seed >> 16)};
    Seed48(seed);
    for (int k = 0; k < 50; ++k) {
      // The return value is ignored because nrand48 also advances xsubi in place. Next48 is
      // compared with that whole 48-bit state, lowest word first, not with the shortened number.
      nrand48(xsubi);
      const uint64_t expected =
          uint64_t{xsubi[0]} | uint64_t{xsubi[1]} << 16 | uint64_t{xsubi[2]} << 32;
      ASSERT_EQ(Next48(), expected) << "seed " << seed << " step " << k;
    }
  }
  Seed48(7);
  const double first = Random48(10.0);
  Seed48(7);
  EXPECT_EQ(Random48(10.0), first);
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 10.0);
}

TEST(NumbersRandom, Random31And62) {
  for (int k = 0; k < 1000; ++k) {
    // The upper bound is one below INT32_MAX, so INT32_MAX itself must not come out.
    const int32_t v = Random31();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 2147483646);
    ASSERT_GE(Random62(), 0);
  }
}

// Concurrent draws consume the sequence one step each: the values drawn by
// all threads together are exactly the first values of the sequence.
TEST(Numbers48Threaded, ConcurrentDrawsNeitherRepeatNorSkip) {
  constexpr int kThreads = 4, kDraws = 5000;
  Seed48(2024);
  // Sets are compared because the threads may draw in any order. Both sides make 20000 draws, so a
  // repeated or skipped value makes the sets differ.
  std::set<uint64_t> expected;
  for (int k = 0; k < kThreads * kDraws; ++k) expected.insert(Next48());
  Seed48(2024);
  // The outer vector has its final size before the threads start, and each thread appends to its
  // own inner vector, so no lock is needed. The results are read after the joins.
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kDraws; ++k) drawn[t].push_back(Next48());
    });
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> got;
  for (const auto& values : drawn) got.insert(values.begin(), values.end());
  EXPECT_EQ(got, expected);
}

TEST(NumbersHolders, ValueObjects) {
  // The holders expose Value directly. TVarRecObject wraps a TVarRec, whose kind follows from the
  // std::string it was built with.
  TInt64Object i(-5);
  TNativeIntObject n(7);
  TVarRecObject v(TVarRec(std::string("text")));
  EXPECT_EQ(i.Value, -5);
  EXPECT_EQ(n.Value, 7);
  EXPECT_EQ(v.Kind(), vtAnsiString);
  EXPECT_EQ(v.Value.VBytes(), "text");
  EXPECT_EQ(v.ClassName(), "TVarRecObject");
}

}  // namespace
}  // namespace core
