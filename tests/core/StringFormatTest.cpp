/*
 * Exercises text formatting with tagged arguments, date and time patterns, padding, trimming,
 * small edits and random texts. Tables hold a format, a braced argument list that becomes a
 * TVarRecArray, and the expected text. On a bad format Format throws EConvertError, while
 * SafeFormat returns the format itself and logs one line. Tests that look at this logging use a
 * fixture that registers a capturing logger before the test and unregisters it afterwards. Where a
 * table is not enough, the expected text is computed separately with the C library.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/StringFormat.h"
#include "system/LoggerHelperUnit.h"

namespace core {
namespace {

using namespace std::string_literals;

// A logger service that keeps every line it is given.
class TCaptureLogger : public sys::TLoggerService {
 public:
  void LogMessage(std::string_view Text, sys::TLoggingSeverity Severity) override {
    // Text is a view that need not outlive the call, so the line is copied. Each call adds one
    // entry to both lists.
    Lines.emplace_back(Text);
    Severities.push_back(Severity);
  }
  std::vector<std::string> Lines;
  std::vector<sys::TLoggingSeverity> Severities;

 protected:
  // A protected destructor rules out local variables and a direct delete; the object is created
  // with MakeRef and held through a Ref.
  ~TCaptureLogger() override = default;
};

class StringFormatLog : public testing::Test {
 protected:
  void SetUp() override {
    Logger = MakeRef<TCaptureLogger>();
    sys::TLoggerService::RegisterService(Logger.get());
  }
  // TearDown runs before the fixture's members are destroyed, so the logger still exists at the
  // moment it is unregistered.
  void TearDown() override { sys::TLoggerService::UnregisterService(nullptr); }
  Ref<TCaptureLogger> Logger;
};

// ---------------------------------------------------------------------------
// The tagged argument type

TEST(VarRecKinds, BracedListsKeepThePlatformCodes) {
  std::string name = "bob";
  int object_target = 0;
  TObject obj;
  // The C++ type of each element selects its kind. 4000000000u does not fit a signed 32-bit
  // integer and is stored as vtInt64. A TObject pointer is told apart from other pointers, and
  // nullptr is a vtPointer, whereas a default TVarRec is vtNull.
  const TVarRecArray args = {42,
                             int64_t{-1},
                             uint64_t{7},
                             4000000000u,
                             true,
                             'c',
                             u'w',
                             2.5,
                             name,
                             "lit",
                             u"wide"s,
                             &object_target,
                             &obj,
                             nullptr,
                             ShortString("s"),
                             TVarRec::Currency(15000),
                             TVarRec::Variant(5),
                             TVarRec()};
  const TVarRecKind kinds[] = {vtInteger,       vtInt64,    vtQWord,    vtInt64,      vtBoolean,
                               vtChar,          vtWideChar, vtExtended, vtAnsiString, vtPChar,
                               vtUnicodeString, vtPointer,  vtObject,   vtPointer,    vtString,
                               vtCurrency,      vtVariant,  vtNull};
  // A mismatch has to stop the test here, since the loop indexes both lists with the same k.
  ASSERT_EQ(args.size(), std::size(kinds));
  for (size_t k = 0; k < args.size(); ++k) EXPECT_EQ(args[k].Kind(), kinds[k]) << k;
  // Pins the numeric codes, not just the names, so reordering the enumeration makes the test fail.
  EXPECT_EQ(int(vtUnicodeString), 18);
  EXPECT_EQ(int(vtAnsiString), 11);

  // Owned strings are copies; a variant shares its held value with copies.
  name = "changed";
  EXPECT_EQ(args[8].VBytes(), "bob");
  const TVarRec copy = args[16];
  EXPECT_EQ(copy.VVariant().VInteger(), 5);
  // Equal addresses show that the copy refers to the same held value and has not duplicated it.
  EXPECT_EQ(&copy.VVariant(), &args[16].VVariant());
  // Unwrapped goes through nested variants down to the innermost value, here a literal of kind
  // vtPChar.
  EXPECT_EQ(TVarRec::Variant(TVarRec::Variant("x")).Unwrapped().Kind(), vtPChar);
  EXPECT_EQ(TVarRec::WideString(u"o").Kind(), vtWideString);
  EXPECT_TRUE(TVarRec(std::string("a")) == TVarRec(std::string_view("a")));
  // Equality includes the kind: the number 1 as a 32-bit and as a 64-bit integer are different
  // values.
  EXPECT_FALSE(TVarRec(1) == TVarRec(int64_t{1}));
  // A value of another kind reads as empty.
  EXPECT_EQ(TVarRec(5).VBytes(), "");
  EXPECT_EQ(TVarRec("x").VInteger(), 0);
}

// ---------------------------------------------------------------------------
// Formatting

TEST(StringFormat, Directives) {
  int target = 0;
  // A fixed address that is never dereferenced; it gives %p a text that can be written into the
  // table.
  const void* address = reinterpret_cast<const void*>(uintptr_t{0x1234ABCD});
  // For integers the precision is a minimum number of digits and the sign is not counted: %.3d of
  // -7 is -007. %u keeps the argument's own width, so -1 gives 4294967295 as 32 bits and
  // 18446744073709551615 as 64. Hexadecimal is upper case for both %x and %X.
  struct Case {
    const char* Fmt;
    TVarRecArray Args;
    std::string Expected;
  };
  // %f has two decimals by default, but the precision of %e and %g counts significant digits: %.3e
  // of -0.000123456 is -1.23E-004. An index such as %1:s also moves the position for later
  // directives, so "%1:s %0:s %s" reads arguments 1, 0, 1, and "%:s" means index 0. A '*' takes
  // its number from the list, and a negative width aligns left.
  const Case cases[] = {
      {"%s (%d)", {std::string("name"), 42}, "name (42)"},
      {"plain", {}, "plain"},
      {"100%%", {}, "100%"},
      {"%d|%5d|%-5d|%.3d|%.3d|%.0d", {1, 42, 42, 7, -7, 0}, "1|   42|42   |007|-007|0"},
      {"%d %d %d",
       {INT32_MIN, INT64_MIN, UINT64_MAX},
       "-2147483648 -9223372036854775808 18446744073709551615"},
      {"%u %u %u", {-1, int64_t{-1}, 5}, "4294967295 18446744073709551615 5"},
      {"%x %.4x %X %x", {255, 255, int64_t{-1}, -1}, "FF 00FF FFFFFFFFFFFFFFFF FFFFFFFF"},
      {"%f %.3f %.0f %.0f %.2f", {3.14159, 2.0005, 2.5, -0.4, 0.125}, "3.14 2.001 3 0 0.13"},
      {"%e|%.3e|%e",
       {1234.5, -0.000123456, 0.0},
       "1.23450000000000E+003|-1.23E-004|0.00000000000000E+000"},
      {"%g|%g|%g|%g|%g|%.3g",
       {1e20, 0.1, 123456.789, 1e-5, 1e-6, 2.0 / 3},
       "1E020|0.1|123456.789|0.00001|1E-006|0.667"},
      {"%f %g %e",
       {std::nan(""), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity()},
       "Nan -Inf +Inf"},
      {"%p", {address}, "000000001234ABCD"},
      {"%p", {nullptr}, "0000000000000000"},
      {"%s|%s|%s|%s|%s",
       {'c', u'\u00E9', u"\u20AC"s, "pchar", ShortString("short")},
       "c|\xC3\xA9|\xE2\x82\xAC|pchar|short"},
      {"%.2s|%6.2s|%-6s|%S", {"abcd", "abcd", "ab", "up"}, "ab|    ab|ab    |up"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%:s %s", {"first", "second"}, "first second"},
      {"%*d|%-*d|%.*f|%*.*f", {4, 1, 4, 2, 1, 2.25, 6, 2, 1.5}, "   1|2   |2.3|  1.50"},
      {"%*d", {-4, 1}, "1   "},
      {"%D %S %X", {5, "s", 10}, "5 s A"},
      {"%s %s %s %s %d",
       {TVarRec::Variant(12), TVarRec::Variant(true), TVarRec::Variant(0.5),
        TVarRec::Variant(TVarRec()), TVarRec::Variant(3)},
       "12 True 0.5  3"},
      {"%s", {std::string("a\0b", 3)}, "a\0b"s},
  };
  for (const Case& c : cases) {
    // With a valid format both functions must give the same text; they differ only on errors.
    EXPECT_EQ(SafeFormat(c.Fmt, c.Args), c.Expected) << c.Fmt;
    EXPECT_EQ(Format(c.Fmt, c.Args), c.Expected) << c.Fmt;
  }
  // Currency counts ten-thousandths: 12345 is 1.2345 and prints as 1.23. The value -5 is -0.0005,
  // which rounds to zero and loses its sign.
  EXPECT_EQ(Format("%.2f|%f", {TVarRec::Currency(12345), TVarRec::Currency(-5)}), "1.23|0.00");
  // The address of a local is not known in advance, so the C library writes the expected text:
  // sixteen upper-case digits with leading zeros.
  char expected[32];
  std::snprintf(expected, sizeof expected, "%016lX",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&target)));
  EXPECT_EQ(Format("%p", {&target}), expected);
}

TEST_F(StringFormatLog, BadFormatsReturnTheFormatAndLogOneLine) {
  struct Case {
    const char* Fmt;
    TVarRecArray Args;
  };
  // Arguments are not converted to suit a directive. An integer is refused by %f and a plain
  // number by %s, although %s does accept a number wrapped in a variant.
  const Case cases[] = {
      {"%d", {"text"}},  // wrong kind
      {"%s", {5}},       // a number is no text unless it is a variant
      {"%s", {true}},
      {"%f", {5}},            // an integer is no float
      {"%q", {1}},            // unknown directive
      {"%n %m", {1.0, 1.0}},  // not supported
      {"%d %d", {1}},         // missing argument
      {"%2:d", {1}},          // index past the end
      {"%", {}},              // directive cut off
      {"%5", {1}},
      {"%*d", {"x", 1}},  // '*' takes an integer
      {"%p", {5}},
      {"%999999999d", {1}},  // width beyond the limit
      {"%.9999999f", {1.0}},
  };
  for (const Case& c : cases) {
    // Lines kept from the previous row would break the count of one below.
    Logger->Lines.clear();
    EXPECT_EQ(SafeFormat(c.Fmt, c.Args), c.Fmt);
    // Must stop on failure because Lines[0] is read next.
    ASSERT_EQ(Logger->Lines.size(), 1u) << c.Fmt;
    const std::string& line = Logger->Lines[0];
    // rfind with position 0 can match only at the very start, so this is a prefix test. The next
    // check takes as many characters from the end as the format has, which shows that the line
    // ends with it.
    EXPECT_EQ(line.rfind("Invalid variable in strings.dat -", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - std::strlen(c.Fmt)), c.Fmt) << line;
    EXPECT_EQ(Logger->Severities[0], sys::lsError);
    EXPECT_THROW(Format(c.Fmt, c.Args), EConvertError) << c.Fmt;
  }
  Logger->Lines.clear();
  SafeFormat("%d", {"x"});
  // The line consists of a fixed prefix, the text of the conversion error and the format, joined
  // without separators; that is why "argument" runs into "%d".
  EXPECT_EQ(Logger->Lines[0],
            "Invalid variable in strings.dat -Format '%d' invalid or incompatible with "
            "argument%d");
  // Catches by hand because the message is needed. ADD_FAILURE is reached only when nothing was
  // thrown.
  try {
    Format("%d %d", {1});
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "No argument for format '%d %d'");
  }
}

TEST_F(StringFormatLog, WideFormat) {
  // Narrow arguments are read as UTF-8 on the way into the wide result, so the two bytes C3 A9
  // become one unit.
  EXPECT_EQ(SafeFormatW(u"%s=%d %s", {std::string("\xC3\xA9t\xC3\xA9"), -3, u"\u20AC"s}),
            u"\u00E9t\u00E9=-3 \u20AC");
  // Precision and width count wide characters here, not bytes: %.1s keeps the whole accented
  // letter.
  EXPECT_EQ(FormatW(u"%.1s|%4s", {std::string("\xC3\xA9x"), "ab"}), u"\u00E9|  ab");
  EXPECT_TRUE(Logger->Lines.empty());
  EXPECT_EQ(SafeFormatW(u"%d \u00E9", {"x"}), u"%d \u00E9");
  ASSERT_EQ(Logger->Lines.size(), 1u);
  // Unlike the narrow form, this line holds just the prefix and the format, converted to UTF-8,
  // with no error text between them.
  EXPECT_EQ(Logger->Lines[0], "Invalid variable in strings.dat -%d \xC3\xA9");
  EXPECT_THROW(FormatW(u"%z", {1}), EConvertError);
}

// The exact decimal expansion of V (a multiple of 2^-80 below 2^80) rounded
// at Decimals decimals, half away from zero: the C library prints the exact
// expansion, and the rounding is done here on its digits.
std::string ExactFixed(double V, int Decimals) {
  char buf[256];
  // A multiple of 2^-80 has at most 80 decimals, so 90 show it exactly and the C library has
  // nothing to round. The sign is taken off here and put back at the end.
  std::snprintf(buf, sizeof buf, "%.90f", std::fabs(V));
  std::string digits(buf);
  const size_t point = digits.find('.');
  std::string whole = digits.substr(0, point), fraction = digits.substr(point + 1);
  // The digits to keep, without the point. For 2.25 at one decimal this is "22", and the first
  // dropped digit, 5, raises it to "23".
  std::string kept = whole + fraction.substr(0, static_cast<size_t>(Decimals));
  // The first dropped digit alone decides, because 5 or more means at least half, and half goes
  // away from zero.
  if (fraction[static_cast<size_t>(Decimals)] >= '5') {
    // Carries through trailing nines: 9.5 at no decimals keeps "9", which turns into "0", and
    // since no digit is left a 1 goes in front, giving "10".
    size_t k = kept.size();
    while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
    if (k == 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[k - 1];
  }
  // The decimals are counted from the end, so a digit added by the carry falls into the whole
  // part.
  std::string out = kept.substr(0, kept.size() - static_cast<size_t>(Decimals));
  if (Decimals > 0) out += "." + kept.substr(kept.size() - static_cast<size_t>(Decimals));
  // A result made of zeros gets no minus: -0.4 at no decimals is "0".
  if (std::signbit(V) && out.find_first_not_of("0.") != std::string::npos) out.insert(0, "-");
  return out;
}

// %f rounds the exact binary value half away from zero, for values that fit
// the integer conversion (scaled below 2^64) and for those that do not.
TEST(StringFormat, FixedTextsRoundTheExactValue) {
  // Hand-picked edges: both zeros, exact ties such as 0.125, the smallest double, and values on
  // either side of 2^64. 18446744073709551615.0 is itself stored as 2^64, and 4503599627370495.5
  // is among the largest doubles that still have a half.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                1.5,
                                2.5,
                                0.125,
                                -0.375,
                                0.05,
                                0.15,
                                1e-300,
                                4.9e-324,
                                1.25e-5,
                                999.9995,
                                0.0049999999,
                                9223372036854775807.0,
                                18446744073709551615.0,
                                1.8e19,
                                1e20,
                                -123456789012.345678,
                                1e15 + 0.5,
                                4503599627370495.5};
  // The fixed seed means a failure can be repeated by running the test again.
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly.
    return state >> 11;
  };
  for (int k = 0; k < 3000; ++k) {
    // A 53-bit integer divided by at most 2^79 stays within what ExactFixed can print without
    // rounding.
    const double v = std::ldexp(static_cast<double>(next()), -static_cast<int>(next() % 80));
    values.push_back(next() & 1 ? -v : v);
    // Eighths between -125000 and 125000. Values like 0.125 are exact ties at two decimals, which
    // the random values above would hardly ever produce.
    values.push_back(static_cast<double>(static_cast<int64_t>(next() % 2000001) - 1000000) / 8);
  }
  for (double v : values) {
    for (int decimals = 0; decimals <= 18; ++decimals) {
      const std::string expected = ExactFixed(v, decimals);
      // ASSERT ends the test at the first difference; with more than 6000 values at 19 precisions,
      // one wrong rule could otherwise print thousands of failures.
      ASSERT_EQ(Format("%.*f", {decimals, v}), expected) << v << " " << decimals;
    }
  }
  EXPECT_EQ(Format("%.30f", {0.5}), "0.500000000000000000");  // at most 18 decimals
  EXPECT_EQ(Format("%8.1f|%-8.1f|", {-2.25, 2.25}), "    -2.3|2.3     |");
  TFormatSettings comma;
  // The separator comes from the settings passed in, and both a small value and one beyond 2^64
  // must use it.
  comma.DecimalSeparator = ',';
  EXPECT_EQ(Format("%.3f %.1f", {0.0625, 1e20}, comma), "0,063 100000000000000000000,0");
}

// Texts beyond the formatter's inline space, and long argument lists.
TEST(StringFormat, LongTextsAndArgumentLists) {
  TVarRecArray args;
  std::string fmt, expected;
  // Sixty rounds of three directives make 180 arguments, with words of one to seven letters and
  // numbers of growing length.
  for (int k = 0; k < 60; ++k) {
    fmt += "[%s|%5d|%x] ";
    const std::string word(static_cast<size_t>(k % 7 + 1), static_cast<char>('a' + k % 26));
    args.emplace_back(word);
    args.emplace_back(k * 37);
    args.emplace_back(k);
    char piece[64];
    // The C library needs %X here because the formatter's own %x already writes upper case.
    std::snprintf(piece, sizeof piece, "[%s|%5d|%X] ", word.c_str(), k * 37, k);
    expected += piece;
  }
  EXPECT_EQ(Format(fmt, args), expected);
  EXPECT_EQ(SafeFormat(fmt, args), expected);
  const std::string long_text(5000, 'q');
  // A long argument is followed by a wide field: width 300 puts 299 spaces before the 7.
  EXPECT_EQ(Format("<%s>%300d", {long_text, 7}),
            "<" + long_text + ">" + std::string(299, ' ') + "7");
  EXPECT_EQ(Format("%-600s|", {"x"}), "x" + std::string(599, ' ') + "|");
  EXPECT_EQ(FormatW(u"%s%400s", {std::string(300, 'w'), "v"}),
            std::u16string(300, u'w') + std::u16string(399, u' ') + u"v");
}

TEST(StringFormat, FloatToStrIsTheGeneralFormat) {
  // Fifteen significant digits are kept, which turns 0.1 + 0.2 into 0.3. Exponent form begins at
  // 1E15 on one side and below 0.00001 on the other, and its exponent is not padded, unlike the
  // 1E020 that %g writes. Negative zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {1e20, "1E20"},
      {1.5, "1.5"},
      {-2.5e-7, "-2.5E-7"},
      {0.0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {std::nan(""), "Nan"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(FloatToStr(value), text) << value;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1.5, comma), "1,5");
  EXPECT_EQ(Format("%.2f", {1.5}, comma), "1,50");
}

// ---------------------------------------------------------------------------
// Date and time

// 2025-01-21 13:02:12.480, a Tuesday.
constexpr TDateTime kAfternoon = 45678.5432;

TEST(FormatDateTime, Patterns) {
  // The whole part of a TDateTime counts days from 1899-12-30 and the fraction is the time of day.
  // This is 09:05:07.004 on day 45678, chosen so that each field has a single digit and shows
  // whether a pattern pads it.
  const TDateTime morning = 45678.0 + (9 * 3600 + 5 * 60 + 7) / 86400.0 + 0.004 / 86400.0;
  struct Case {
    const char* Fmt;
    TDateTime Value;
    const char* Expected;
  };
  // In a pattern '/' and ':' stand for the separators of the settings, so d/m shows a dash by
  // default. An am/pm marker further on switches an earlier h to the 12-hour clock, which requires
  // looking ahead. For -1.25 the whole part gives 1899-12-29 and the fraction counts forward from
  // its midnight, giving 06:00.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", kAfternoon, "2025-01-21 13:02:12.480"},
      {"y yy yyy yyyy", kAfternoon, "25 25 2025 2025"},
      {"m mm mmm mmmm", kAfternoon, "1 01 Jan January"},
      {"d dd ddd dddd", kAfternoon, "21 21 Tue Tuesday"},
      {"ddddd|dddddd", kAfternoon, "2025-01-21|Tuesday, 21 January 2025"},
      {"h hh n nn s ss z zzz", morning, "9 09 5 05 7 07 4 004"},
      {"hh:mm", kAfternoon, "13:02"},        // m after h is minutes
      {"h:m d/m", kAfternoon, "13:2 21-1"},  // ... but not after a day
      {"t|tt", kAfternoon, "13:02|13:02:12"},
      {"c", kAfternoon, "2025-01-21 13:02:12"},
      {"c", 45678.0, "2025-01-21"},  // midnight shows no time
      {"", kAfternoon, "2025-01-21 13:02:12"},
      {"h:nn am/pm", kAfternoon, "1:02 pm"},
      {"hh:nn AM/PM", morning, "09:05 AM"},
      {"h:nn Am/pM", kAfternoon, "1:02 pM"},
      {"h a/p|h A/P", kAfternoon, "1 p|1 P"},
      {"h ampm", kAfternoon, "1 PM"},
      {"h ampm", 45678.0, "12 AM"},       // midnight on a 12-hour clock
      {"h h a/p", kAfternoon, "13 1 p"},  // the next hour ends the look-ahead
      {"h 'a/p'", kAfternoon, "13 a/p"},  // quoted text is no marker
      {"'yyyy' \"mm\" x", kAfternoon, "yyyy mm x"},
      {"yyyy/mm/dd hh:nn", kAfternoon, "2025-01-21 13:02"},
      {"'open", kAfternoon, "open"},
      {"dd.mm.yyyy", -1.25, "29.12.1899"},  // time of a negative date counts forwards
      {"hh:nn", -1.25, "06:00"},
      {"yyyy-mm-dd", 2.0, "1900-01-01"},
      {"yyyy-mm-dd", 60.0, "1900-02-28"},
      {"yyyy-mm-dd", -693593.0, "0001-01-01"},
      {"yyyy-mm-dd", 2958465.0, "9999-12-31"},
      {"hh:nn:ss", 0.99999999999, "00:00:00"},  // rounds to the next day
      // Before 1899-12-30 the time counts forward too: rounding up to the next
      // midnight gives the following day, not the one before.
      {"yyyy-mm-dd hh:nn", -1.9999999999, "1899-12-30 00:00"},
      {"yyyy-mm-dd hh:nn", -0.9999999999, "1899-12-31 00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTimeStr(c.Fmt, c.Value), c.Expected) << c.Fmt;
  // The rounding to the next midnight reaches the date even when the pattern shows no time.
  EXPECT_EQ(FormatDateTimeStr("yyyy-mm-dd", 0.99999999999), "1899-12-31");

  // A copy of the defaults, so the changes stay within this test. Month names are indexed from
  // zero, January first.
  TFormatSettings german = GetDefaultFormatSettings();
  german.DateSeparator = '.';
  german.TimeSeparator = '.';
  german.LongMonthNames[0] = "Januar";
  EXPECT_EQ(FormatDateTimeStr("dd/mm/yyyy hh:nn mmmm", kAfternoon, german),
            "21.01.2025 13.02 Januar");
}

TEST(FormatDateTime, FailuresAndSafeForms) {
  // Not a number, infinity, and two dates outside the range from year 1 to year 9999, whose limits
  // are -693593 and 2958465. The safe form returns an empty text where the other throws.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 3e6, -7e5}) {
    EXPECT_THROW(FormatDateTimeStr("yyyy", bad), EConvertError) << bad;
    EXPECT_EQ(FormatDateTimeSafe("yyyy", bad), "") << bad;
  }
  EXPECT_EQ(FormatDateTimeSafe("yyyy", kAfternoon), "2025");

  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // 25569 is the day number of 1970-01-01. The UTC offset is added before dividing, so floor gives
  // the current day in local time.
  const double today = 25569.0 + std::floor((static_cast<double>(now) + local.tm_gmtoff) / 86400.0);
  // For a time within today the date is left out; another day shows both parts.
  EXPECT_EQ(DateTimeToStrShort("yyyy-mm-dd", "hh:nn", today + 0.5), "12:00");
  EXPECT_EQ(DateTimeToStrShort("yyyy-mm-dd", "hh:nn", kAfternoon), "2025-01-21 13:02");
  // A value that cannot be formatted leaves just the space that separates date and time.
  EXPECT_EQ(DateTimeToStrShort("yyyy-mm-dd", "hh:nn", std::nan("")), " ");
}

TEST(FormatDateTime, TimeToBufFast) {
  struct Case {
    TDateTime Value;
    bool WithMs;
    const char* Expected;
  };
  // For -0.25 the count is -21600000 ms, which wraps to 4273367296. That is 1187 hours, 2 minutes
  // and 47.296 seconds, and 1187 is 11 past a multiple of 24, hence 11:02:47:296.
  const Case cases[] = {
      {0.5, true, "12:00:00:000"},
      {0.5, false, "12:00:00"},
      {kAfternoon, true, "13:02:12:480"},
      {0.5 + 0.0009 / 86400.0, true, "12:00:00:000"},  // truncated, not rounded
      {45678.999999, true, "23:59:59:913"},
      {std::nan(""), true, "00:00:00:000"},
      {std::numeric_limits<double>::infinity(), false, "00:00:00"},
      // A negative fraction wraps as an unsigned 32-bit millisecond count.
      {-0.25, true, "11:02:47:296"},
  };
  for (const Case& c : cases) {
    char buf[16];
    // The filler makes extra writes visible. TimeToBufFast adds no terminator, so the text is read
    // back by its expected length.
    std::memset(buf, '#', sizeof buf);
    TimeToBufFast(buf, c.WithMs, c.Value);
    const size_t len = std::strlen(c.Expected);
    EXPECT_EQ(std::string(buf, len), c.Expected) << c.Value;
    EXPECT_EQ(buf[len], '#');  // nothing written past the text
  }
}

// ---------------------------------------------------------------------------
// Padding, trimming and edits

TEST(StringPad, PadStringSegments) {
  // The text is cut into pieces of the given width, and each piece is wrapped in prefix and
  // suffix. With psLastUnwrapped the last piece goes without the suffix.
  EXPECT_EQ(PadString("abcdef", "", "|", 4, 0), "abcd|ef|");
  EXPECT_EQ(PadString("abcdef", "", "|", 4, psLastUnwrapped), "abcd|ef");
  EXPECT_EQ(PadString("abcdef", "<", ">", 2, 0), "<ab><cd><ef>");
  EXPECT_EQ(PadString("", "<", ">", 2, 0), "");
  EXPECT_EQ(PadString("a1b2", ":", "", 2, 0), ":a1:b2");
  // The largest width must not overflow when piece positions are computed; the text simply fits in
  // one piece.
  EXPECT_EQ(PadString("abc", "<", ">", INT64_MAX, 0), "<abc>");
  // With such a width the cutting could never move forward, so an exception is expected. Its
  // message is compared letter for letter.
  for (int64_t width : {0, -1}) {
    try {
      PadString("abc", "", "", width, 0);
      ADD_FAILURE() << width;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Crittical exception in PadString");
    }
  }
  // Never split a UTF-8 character: "é" is two bytes.
  EXPECT_EQ(PadString("a\xC3\xA9"
                      "bc",
                      " ", "\r\n", 2, psUTF8Safe),
            " a\r\n \xC3\xA9\r\n bc\r\n");
  // The euro sign takes three bytes and a piece may hold two, so no cut is possible without
  // splitting it.
  EXPECT_THROW(PadString("\xE2\x82\xAC", "", "", 2, psUTF8Safe), Exception);

  // Quoted-printable folding never cuts "=XX" or after a CR, and a segment
  // ending at a LF gets no soft break.
  const std::string qp_suffix = "=\r\n";
  // A cut after five bytes would leave "abc=3" and split the escape, so it moves back to "abc".
  // The next piece, "=3Dde", uses the full width.
  EXPECT_EQ(PadString("abc=3Ddef", "", qp_suffix, 5, psQuotedPrintable | psLastUnwrapped),
            "abc=\r\n=3Dde=\r\nf");
  EXPECT_EQ(PadString("ab\ncdefgh", "", qp_suffix, 5, psQuotedPrintable | psLastUnwrapped),
            "ab\ncdefg=\r\nh");
  // Width 0 does not throw when psQuotedPrintable is set; the text comes back whole.
  EXPECT_EQ(PadString("ab=", "", qp_suffix, 0, psQuotedPrintable), "ab=");
  std::string body;
  for (int k = 0; k < 40; ++k) body += "x=3D";
  const std::string folded =
      PadString(body, "", qp_suffix, 70, psQuotedPrintable | psLastUnwrapped);
  size_t from = 0;
  std::string joined;
  // Walks from one soft break to the next and skips its three bytes, so joined collects the text
  // without the breaks.
  for (size_t at; (at = folded.find(qp_suffix, from)) != std::string::npos; from = at + 3) {
    const std::string line = folded.substr(from, at - from);
    EXPECT_LE(line.size(), 70u);
    // An '=' among the last two bytes of a line would mean that its two hex digits were pushed to
    // the next line.
    EXPECT_EQ(line.find('=', line.size() >= 2 ? line.size() - 2 : 0), std::string::npos) << line;
    joined += line;
  }
  // Folding may only insert breaks: putting the lines together again must give the original text.
  EXPECT_EQ(joined + folded.substr(from), body);

  EXPECT_EQ(QPSafeCut("ab=", 3), 2);
  EXPECT_EQ(QPSafeCut("a=3D", 3), 1);
  // The length is limited to the text first, then steps back before the CR so that it is not
  // parted from a following LF.
  EXPECT_EQ(QPSafeCut("ab\r", 10), 2);
  EXPECT_EQ(QPSafeCut("abcd", 3), 3);
}

TEST(StringPad, FillAndRepeat) {
  EXPECT_EQ(PadLeft("42", 5, '0', false), "00042");
  // The last argument allows shortening. A text that is too long loses its end even when padding
  // is on the left, and without the flag it is returned whole.
  EXPECT_EQ(PadLeft("123456", 3, '0', true), "123");
  EXPECT_EQ(PadLeft("123456", 3, '0', false), "123456");
  EXPECT_EQ(PadRight("ab", 4, '.', false), "ab..");
  EXPECT_EQ(PadRight("abcdef", 2, '.', true), "ab");
  EXPECT_EQ(PadLeft("ab", -3, '.', true), "");
  EXPECT_EQ(PadLeftW(u"7", 3, u'0'), u"007");
  EXPECT_EQ(PadRightW(u"abc", 2, u' ', true), u"ab");
  EXPECT_EQ(StringOfWideChar(u'x', 3), u"xxx");
  EXPECT_EQ(StringOfWideChar(u'x', -1), u"");
  EXPECT_EQ(RepeatStr(3, "ab"), "ababab");
  EXPECT_EQ(RepeatStr(4, "z"), "zzzz");
  EXPECT_EQ(RepeatStr(0, "ab"), "");
  EXPECT_EQ(RepeatStr(-2, "ab"), "");
  EXPECT_EQ(RepeatStrW(2, u"\u00E9"), u"\u00E9\u00E9");
}

TEST(StringTrim, TrimsAndTests) {
  EXPECT_EQ(TrimBlanks("\t a b \r\n"), "a b");
  EXPECT_EQ(TrimBlanks("\x01 a"), "\x01 a");  // only TAB, LF, CR and space
  EXPECT_EQ(TrimRightBlanks("  a \n"), "  a");
  // The two set-based forms take the characters to remove from the caller; the right-hand one
  // leaves the start alone.
  EXPECT_EQ(TrimSet("xxaxx", TSetOfAnsiChar("x")), "a");
  EXPECT_EQ(TrimRightSet("xxaxx", TSetOfAnsiChar("x")), "xxa");
  EXPECT_EQ(TrimSet("xxx", TSetOfAnsiChar("x")), "");
  // TrimFast also removes control characters such as 01 and 1F, which TrimBlanks leaves in place.
  EXPECT_EQ(TrimFast("\x01 a \x1F"), "a");
  EXPECT_EQ(TrimFast("a b"), "a b");
  EXPECT_EQ(TrimFast(""), "");
  // One hundred characters are too many for the small buffer inside a std::string, so the text
  // lives on the heap and a move can hand over the same address.
  std::string kept(100, 'k');
  const char* bytes = kept.data();
  EXPECT_EQ(TrimFast(std::move(kept)).data(), bytes);  // returned without copying
  EXPECT_TRUE(NeedsTrim(" a"));
  EXPECT_TRUE(NeedsTrim("a\x01"));
  EXPECT_FALSE(NeedsTrim("a b"));
  EXPECT_FALSE(NeedsTrim(""));

  // An empty text is not blank: IsBlank needs at least one character, as AllInSet does below.
  EXPECT_FALSE(IsBlank(""));
  EXPECT_TRUE(IsBlank("\t "));
  EXPECT_FALSE(IsBlank("\t x"));
  EXPECT_TRUE(AllInSet("aba", TSetOfAnsiChar("ab")));
  EXPECT_FALSE(AllInSet("", TSetOfAnsiChar("ab")));
  // An entry counts as filled when it holds something other than blanks. An empty list passes
  // AllFilled because no entry fails.
  const std::vector<std::string> filled = {"a", " b "}, gap = {"a", " \t"};
  EXPECT_TRUE(AllFilled(filled));
  EXPECT_FALSE(AllFilled(gap));
  EXPECT_TRUE(AllFilled({}));
  const std::vector<std::u16string> wide_gap = {u" ", u"x"}, wide_empty = {u"", u"\t"};
  EXPECT_FALSE(AllFilledW(wide_gap));
  EXPECT_TRUE(AnyFilledW(wide_gap));
  EXPECT_FALSE(AnyFilledW(wide_empty));

  EXPECT_TRUE(HasSpecialChars("a\x80", maAbove));
  EXPECT_FALSE(HasSpecialChars("a\x1F", maAbove));
  EXPECT_TRUE(HasSpecialChars("a\x1F", maBelow));
  EXPECT_TRUE(HasSpecialChars("a\x1F", maBoth));
  // A mode outside the known values finds nothing.
  EXPECT_FALSE(HasSpecialChars("a\x80", static_cast<TModeAscii>(7)));
  EXPECT_TRUE(HasSpecialCharsP("ab\x90", maBoth));
  // The pointer form stops at the first zero byte, so the 90 after it is not seen; a null pointer
  // gives false.
  EXPECT_FALSE(HasSpecialCharsP("ab\0\x90", maBoth));
  EXPECT_FALSE(HasSpecialCharsP(nullptr, maBoth));
  EXPECT_TRUE(HasSpecialCharsW(u"\u00E9", maAbove));
  EXPECT_TRUE(HasSpecialCharsW(u"\t", maBelow));
  EXPECT_TRUE(IsEmptyOrSemicolon(""));
  EXPECT_TRUE(IsEmptyOrSemicolon(";"));
  EXPECT_FALSE(IsEmptyOrSemicolon(";;"));

  EXPECT_EQ(StripTrailingEOL("ab\r\n"), "ab");
  // One line end is removed per call, a LF with the CR before it if there is one. A lone CR is no
  // line end here.
  EXPECT_EQ(StripTrailingEOL("ab\n\n"), "ab\n");
  EXPECT_EQ(StripTrailingEOL("ab\r"), "ab\r");
  EXPECT_EQ(RemoveCR("a\rb\r\n"), "ab\n");
}

TEST(StringTrim, StripComments) {
  struct Case {
    const char* Line;
    uint32_t Flags;
    const char* Expected;
  };
  const Case cases[] = {
      {"key = 1 // note", 0, "key = 1"},
      {"a ## b", 0, "a # b"},
      {"x # y", 0, "x"},
      {"//", 0, ""},
      {"url=http://host/x", 0, "url=http://host/x"},
      {"a // b", scKeepSlashSlash, "a // b"},
      {"a # b", scKeepHash, "a # b"},
      {"a /* b */ c", 0, "a  c"},
      {"a /* b */ c", scKeepSlashStar, "a /* b */ c"},
      {"a /* open", 0, "a"},
      {"trailing #", 0, "trailing"},
      {"  keep  ", 0, "  keep  "},  // nothing cut: not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(StripComments(c.Line, c.Flags), c.Expected) << c.Line;
  std::string s = "a ## b ## c # d";
  // Works in place with a marker chosen by the caller: doubled markers shrink to one, and the
  // first single marker ends the text.
  CutAtMarker(s, "#");
  EXPECT_EQ(s, "a # b # c");
}

TEST(StringEdit, QuotingAndSmallEdits) {
  EXPECT_EQ(Unquote("\"abc\""), "abc");
  // A lone quote cannot be both the opening and the closing one, so it stays.
  EXPECT_EQ(Unquote("\""), "\"");
  EXPECT_EQ(Unquote("\"\""), "");
  EXPECT_EQ(Unquote("\"abc"), "\"abc");
  // The loose form needs just the opening quote and removes a closing one if present.
  EXPECT_EQ(UnquoteLoose("\"abc"), "abc");
  EXPECT_EQ(UnquoteLoose("\"abc\""), "abc");
  EXPECT_EQ(UnquoteLoose("abc\""), "abc\"");
  EXPECT_EQ(QuoteDoubled("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuoteSingleW(u"x"), u"'x'");
  // An empty text stays empty and does not become a pair of quotes.
  EXPECT_EQ(QuoteSingleW(u""), u"");
  EXPECT_EQ(EnsureAngleBrackets("<id>"), "<id>");
  EXPECT_EQ(EnsureAngleBrackets("id"), "<id>");
  // The brackets count as present only when both ends have them, so a single "<" is wrapped like
  // other text.
  EXPECT_EQ(EnsureAngleBrackets("<"), "<<>");
  EXPECT_EQ(EscapeCharSet("a.b*c", TSetOfAnsiChar(".*"), '\\'), "a\\.b\\*c");
  EXPECT_EQ(FilterCharSet("a1b2", TSetOfAnsiChar("0123456789")), "12");
  EXPECT_EQ(MaskNonSpaces("pw d"), "** *");
  EXPECT_EQ(BackslashToSlash("a\\b\\"), "a/b/");
  EXPECT_EQ(IncludeTrailingSlash("a"), "a/");
  EXPECT_EQ(IncludeTrailingSlash("a/"), "a/");
  // After a colon no slash is added, and an empty text stays empty, so it does not turn into the
  // root path.
  EXPECT_EQ(IncludeTrailingSlash("c:"), "c:");
  EXPECT_EQ(IncludeTrailingSlash(""), "");
  EXPECT_EQ(IncludeTrailingBackslashW(u"a"), u"a\\");
  EXPECT_EQ(IncludeTrailingBackslashW(u"c:"), u"c:");
  EXPECT_EQ(LastChar("ab"), 'b');
  EXPECT_EQ(FirstChar(""), '\0');
  EXPECT_EQ(LastWideChar(u"a\u20AC"), u'\u20AC');
  // The narrow result is the low byte of the first unit; an empty text gives a zero character.
  EXPECT_EQ(FirstCharW(u"\u00E9"), '\xE9');
  EXPECT_EQ(FirstCharW(u""), '\0');
}

TEST(StringEdit, BuffersAndConversions) {
  // The zero byte in the middle separates the two families: functions given a length copy three
  // bytes, while PCharToStr stops after the first.
  const char raw[] = {'a', '\0', 'b'};
  EXPECT_EQ(BufToStr(raw, 3), "a\0b"s);
  EXPECT_EQ(BufToStr(raw, 0), "");
  EXPECT_EQ(PCharToStr(raw), "a");
  EXPECT_EQ(PCharToStr(nullptr), "");
  EXPECT_EQ(BufToShortStr(raw, 3).View(), "a\0b"s);
  const ShortString four = Int32ToShortStr4(0x01020304);
  EXPECT_EQ(four.size(), 4u);
  // The lowest byte comes first: 0x01020304 is stored as 04 03 02 01. The way back requires a
  // length of exactly four and gives 0 otherwise.
  EXPECT_EQ(four.View(), "\x04\x03\x02\x01"s);
  EXPECT_EQ(ShortStr4ToInt32(four), 0x01020304);
  EXPECT_EQ(ShortStr4ToInt32(ShortString("abc")), 0);
  // A ShortString holds at most 255 bytes; the rest is cut off without an error.
  EXPECT_EQ(ShortString(std::string(300, 'x')).size(), 255u);

  EXPECT_EQ(VariantToStr(std::string("bytes")), "bytes");
  // Wide text comes out as UTF-8, and a variant is opened to reach the text inside. Numbers and
  // empty values throw instead of being converted.
  EXPECT_EQ(VariantToStr(TVarRec::Variant(u"\u00E9"s)), "\xC3\xA9");
  EXPECT_EQ(VariantToStr(TVarRec::WideString(u"w")), "w");
  try {
    VariantToStr(42);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "There is not a string in variant");
  }
  EXPECT_THROW(VariantToStr(TVarRec()), Exception);

  // A space follows each byte, the last one included.
  EXPECT_EQ(BytesToHexSpaced("\x01\xFF"s), "01 FF ");
  EXPECT_EQ(BoolToStr01(true), "1");
  EXPECT_EQ(BoolToStr01(false), "0");
  EXPECT_TRUE(StrToBool01("1", false));
  EXPECT_FALSE(StrToBool01("0", true));
  // The second argument is the default, used for a text that is neither "0" nor "1", such as "01"
  // or an empty one.
  EXPECT_TRUE(StrToBool01("01", true));
  EXPECT_FALSE(StrToBool01("", false));

  // The next unit starts only above 1024 of the current one, and division drops the remainder.
  // 1049599 bytes are 1024 whole kB and stay in kB, but 1049600 are 1025 kB and become 1 MB.
  // Negative sizes give an empty text.
  const std::pair<int64_t, const char*> sizes[] = {
      {-1, ""},
      {0, "0 B"},
      {1024, "1024 B"},
      {1025, "1 kB"},
      {1049599, "1024 kB"},
      {1049600, "1 MB"},
      {1ll << 50, "1024 TB"},
      {(1ll << 50) + (1ll << 41), "1 PB"},
      {INT64_MAX, "7 EB"},
  };
  for (auto [bytes, text] : sizes) EXPECT_EQ(ByteSizeToStr(bytes), text) << bytes;
}

TEST(StringEdit, IntegerTexts) {
  EXPECT_EQ(IntegerToStr(0), "0");
  // The lowest value has no positive counterpart of the same width, so a conversion that merely
  // negates it would overflow.
  EXPECT_EQ(IntegerToStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(LongIntToStr(-12), "-12");
  EXPECT_EQ(CardinalToStr(UINT32_MAX), "4294967295");
  EXPECT_EQ(IntegerToWideStr(-45), u"-45");
  EXPECT_EQ(Int64ToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Int64ToStr(1000000007), "1000000007");
  EXPECT_EQ(NativeIntToStr(-1), "-1");
  EXPECT_EQ(QWordToStr(UINT64_MAX), "18446744073709551615");
  int anchor = 0;
  EXPECT_EQ(PtrToStr(&anchor), std::to_string(reinterpret_cast<uintptr_t>(&anchor)));
  EXPECT_EQ(IntegerToHex(255, 0), "FF");
  EXPECT_EQ(IntegerToHex(10, 4), "000A");
  // The digit count is a minimum and never cuts: -1 shows all eight digits of its 32 bits although
  // two were asked for.
  EXPECT_EQ(IntegerToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntegerToHex(0, 0), "0");
  EXPECT_EQ(Int64ToHex(-2, 1), "FFFFFFFFFFFFFFFE");
  EXPECT_EQ(QWordToHex(0xABCull, 6), "000ABC");
  // Covers the places where the number of digits changes, 9 to 10 and 99 to 100, as well as the
  // largest value and a long negative one.
  for (int64_t v : {int64_t{0}, int64_t{9}, int64_t{10}, int64_t{99}, int64_t{100},
                    int64_t{123456789}, INT64_MAX, int64_t{-987654321012}})
    EXPECT_EQ(Int64ToStr(v), std::to_string(v));
}

// ---------------------------------------------------------------------------
// Random texts

TEST(StringRandom, LettersAndBytesCoverTheirWholeRange) {
  const std::string letters = RandomLetters(5000);
  ASSERT_EQ(letters.size(), 5000u);
  // With evenly drawn letters the chance that one given letter is missing from 5000 is
  // (25/26)^5000, about e^-196, so the test does not fail by bad luck.
  std::set<char> seen(letters.begin(), letters.end());
  EXPECT_EQ(seen.size(), 26u);  // 'Z' included
  EXPECT_EQ(*seen.begin(), 'A');
  EXPECT_EQ(*seen.rbegin(), 'Z');
  EXPECT_EQ(RandomLetters(0), "");
  EXPECT_EQ(RandomLetters(-3), "");

  const std::string bytes = RandomBytes(20000);
  ASSERT_EQ(bytes.size(), 20000u);
  std::set<unsigned char> values(bytes.begin(), bytes.end());
  EXPECT_EQ(values.size(), 256u);  // 255 included
  // Two draws must differ, which would not happen if the generator started from the same state on
  // each call.
  EXPECT_NE(RandomBytes(32), RandomBytes(32));
}

TEST(StringRandom, Codes) {
  const std::string letters = "ABCDEFGHJKLMNPQRSTUVWXYZ", digits = "23456789";
  for (int k = 0; k < 50; ++k) {
    // Eight characters, three of them digits, with a space as the fifth character counted from
    // one. The space comes on top of the eight, so the size is 9 and the space is at index 4.
    const std::string code = RandomCode(8, 3, 5);
    ASSERT_EQ(code.size(), 9u) << code;
    EXPECT_EQ(code[4], ' ') << code;
    int digit_count = 0;
    for (size_t i = 0; i < code.size(); ++i) {
      if (i == 4) continue;
      if (digits.find(code[i]) != std::string::npos)
        ++digit_count;
      else
        EXPECT_NE(letters.find(code[i]), std::string::npos) << code;
    }
    EXPECT_EQ(digit_count, 3) << code;
  }
  // No digits for an empty code and at most one digit per position: no
  // endless loop.
  EXPECT_EQ(RandomCode(0, 3, 0), "");
  // The space is still inserted when the code itself is empty.
  EXPECT_EQ(RandomCode(0, 3, 1), " ");
  // Five digits are asked for in two positions, so both become digits. A space position of 0 means
  // no space.
  const std::string all = RandomCode(2, 5, 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(digits.find(all[0]), std::string::npos);
  EXPECT_NE(digits.find(all[1]), std::string::npos);
  // A negative digit count is accepted, and a space position beyond the end puts the space last:
  // three characters plus one.
  EXPECT_EQ(RandomCode(3, -1, 99).size(), 4u);
  EXPECT_EQ(RandomCode(3, 0, 99).back(), ' ');
}

}  // namespace
}  // namespace core
