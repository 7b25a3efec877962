/*
 * Exercises a mixed library of small helpers: values guarded by a lock, critical sections found by
 * name, a base class that logs through a callback, a list of named items, and free functions for
 * argument lists, flags, numbers, text and time. The guarded integer reports a change through
 * OnLog while its lock is held, so a callback may read the value again. Several free functions are
 * checked against tables of input and expected result, where a new case is one more row.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "system/MiscUnit.h"
#include "system/SafeCalls.h"
#include "tests/support/Exceptions.h"
#include "tests/support/Wait.h"

using namespace sys;
using core::TVarRec;
using quilltest::MessageOf;

namespace {

// One list for the whole process, because CollectReport is a plain function and has no object to
// put its reports in. A test clears it before use.
std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

void CollectReport(core::TObject* Sender, std::string_view Msg) {
  Reports().push_back(std::string(Sender->ClassName()) + "|" + std::string(Msg));
}

}  // namespace

TEST(GuardedValues, BooleanStringAndInteger) {
  TCSBoolean flag;
  // True goes to the call that turns the flag from false to true; later calls get false until
  // SetValue(false) opens it again.
  EXPECT_TRUE(flag.TestAndSet());
  EXPECT_FALSE(flag.TestAndSet());
  EXPECT_FALSE(flag.TestAndSet());
  flag.SetValue(false);
  EXPECT_TRUE(flag.TestAndSet());
  EXPECT_TRUE(flag.GetValue());

  TCSAnsiString text("a");
  EXPECT_FALSE(text.SetIfChanged("a"));
  EXPECT_TRUE(text.SetIfChanged(std::string("a\0b", 3)));
  EXPECT_EQ(text.GetValue(), std::string("a\0b", 3));

  Reports().clear();
  TCSinteger number(5);
  number.OnLog = CollectReport;
  EXPECT_FALSE(number.SetIfChanged(5));
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(number.SetIfChanged(7));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], "TCSinteger|Critical section (TCSinteger), new integer value: 7");
  EXPECT_FALSE(number.SetIfChanged(7));
  EXPECT_EQ(number.GetValue(), 7);
}

TEST(GuardedValues, ReportMayReadTheValueAgain) {
  // The lock is recursive: the report runs inside it and reads the value.
  static TCSinteger* watched = nullptr;
  static int32_t seen = 0;
  TCSinteger number(0);
  watched = &number;
  number.OnLog = [](core::TObject*, std::string_view) { seen = watched->GetValue(); };
  EXPECT_TRUE(number.SetIfChanged(42));
  EXPECT_EQ(seen, 42);
}

TEST(NamedSections, EntriesComeAndGo) {
  TCSAnsiStringList table;
  EXPECT_FALSE(table.HasName("alpha"));
  table.EnterName("alpha");
  table.EnterName("ALPHA");  // the same section, entered again by its holder
  EXPECT_TRUE(table.HasName("Alpha"));
  // Names are matched without regard to case, so both spellings share one entry, which counts how
  // often it was entered. The count of 2 falls to 1 at the first leave, and the entry goes with
  // the second.
  EXPECT_EQ(table.GetValue()->GetCount(), 1);
  table.LeaveName("alpha");
  EXPECT_TRUE(table.HasName("alpha"));
  table.LeaveName("Alpha");
  EXPECT_FALSE(table.HasName("alpha"));
  table.LeaveName("never entered");  // ignored

  table.EnterName("one");
  table.EnterName("two");
  table.LeaveName("two");
  table.LeaveName("one");
  table.ClearEntries();
  EXPECT_EQ(table.GetValue()->GetCount(), 0);
}

TEST(NamedSectionsThreaded, OneNameExcludesAnotherIsFree) {
  TCSAnsiStringList table;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<bool> other_done{false};
  table.EnterName("shared");
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      table.EnterName("Shared");
      const int now = ++inside;
      // The load and the store are separate steps; the named section held here keeps another
      // worker from coming between them.
      most = std::max(most.load(), now);
      // Stretches the stay inside, so that two workers in the section at once would meet and raise
      // most to 2.
      quilltest::SleepMs(20);
      --inside;
      table.LeaveName("shared");
    });
  }
  // Another name is free while "shared" is held.
  std::thread other([&] {
    table.EnterName("other");
    table.LeaveName("other");
    other_done = true;
  });
  // Joined before "shared" is released: if the names had one lock in common, this would not
  // return.
  other.join();
  EXPECT_TRUE(other_done);
  EXPECT_TRUE(quilltest::Eventually([&] {
    std::lock_guard<TCriticalSection> lock(table);
    const int32_t index = table.Value->IndexOf("shared");
    // An entry also counts those who wait for it. A value of 3 is the holder and both workers, so
    // the check of inside below runs when both have queued up.
    return index >= 0 && static_cast<TCSinteger*>(table.Value->Objects(index))->Value == 3;
  }));
  EXPECT_EQ(inside.load(), 0);  // both wait for the holder
  table.LeaveName("shared");
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);  // one at a time
  EXPECT_FALSE(table.HasName("shared"));
  EXPECT_FALSE(table.HasName("other"));
}

TEST(BaseClass, LogForms) {
  TBaseClass base;
  std::vector<std::string> lines;
  base.Log("nobody listens");
  base.OnLog = [&](std::string_view Msg) { lines.emplace_back(Msg); };
  base.Log("plain");
  base.LogFmt("%s=%d", {"n", 5});
  base.LogFmt("%d", {"not a number"});  // a bad format logs itself
  base.LogBool("Flag", true);
  // The name is not read as a format, so its percent sign comes through unchanged.
  base.LogBool("100%", false);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "plain");
  EXPECT_EQ(lines[1], "n=5");
  EXPECT_EQ(lines[2], "%d");
  EXPECT_EQ(lines[3], "Flag=True");
  EXPECT_EQ(lines[4], "100%=False");

  lines.clear();
  base.LogException(core::EAbstractError(), "While testing");
  base.LogException(std::runtime_error("standard"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("While testing Abstract method called\r\n", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("EAbstractError"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("standard\r\n", 0), 0u) << lines[1];
}

TEST(AssocList, StringsItemsAndNesting) {
  TAssocList list;
  EXPECT_EQ(list.GetString("missing"), "");
  list.AddString("a", "1");
  // AddString does not replace an item of the same name, so two items called a exist; lookups stop
  // at the first, at index 0.
  list.AddString("a", "shadowed");
  list.SetString("b", "2");    // added
  list.SetString("a", "one");  // the first "a" changes
  auto nested = std::make_unique<TAssocList>();
  nested->AddString("inner", "x");
  list.Add("child", std::move(nested));
  list.Add("plain", std::make_unique<TAssocItem>());

  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.GetString("a"), "one");
  EXPECT_EQ(static_cast<TAssocAnsiStringItem*>(list.GetItem(1))->GetValue(), "shadowed");
  EXPECT_EQ(list.GetString("b"), "2");
  EXPECT_TRUE(list.Contains("child"));
  EXPECT_FALSE(list.Contains("A"));  // names compare byte for byte
  EXPECT_EQ(static_cast<TAssocList*>(list.Find("child"))->GetString("inner"), "x");
  // A missing name gives an empty string, but an item of another type raises.
  EXPECT_EQ(MessageOf([&] { list.GetString("child"); }), "EInvalidCast: Invalid type cast");
  EXPECT_EQ(MessageOf([&] { list.SetString("plain", "v"); }), "EInvalidCast: Invalid type cast");
  EXPECT_EQ(MessageOf([&] { list.GetItem(5); }), "EListError: List index (5) out of bounds");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(SmallHelpers, Conditionals) {
  EXPECT_EQ(IfThen(true, "A", "B"), "A");
  EXPECT_EQ(IfThen(false, "A", "B"), "B");
  EXPECT_EQ(IfThenW(false, u"A", u"B"), u"B");
  EXPECT_EQ(IfThenInt(true, 1, 2), 1);
  EXPECT_EQ(IfThen2(false, "1", true, "2", "E"), "2");
  EXPECT_EQ(IfThen2W(false, u"1", false, u"2", u"E"), u"E");
  EXPECT_EQ(IfThen3(false, "1", false, "2", true, "3", "E"), "3");
  EXPECT_EQ(IfThen4(false, "1", false, "2", false, "3", true, "4", "E"), "4");
  EXPECT_EQ(IfThen4(true, "1", true, "2", true, "3", true, "4", "E"), "1");
  // An empty first argument gives the second. Otherwise the third is the answer, or the first
  // itself when the third is empty.
  EXPECT_EQ(IfEmpty("", "W", "X"), "W");
  EXPECT_EQ(IfEmpty("S", "W", ""), "S");
  EXPECT_EQ(IfEmpty("S", "W", "X"), "X");
  EXPECT_EQ(IfEmptyW(u"", u"W"), u"W");
  EXPECT_EQ(CommaIf(true), ",");
  EXPECT_EQ(CommaIf(false), "");
  EXPECT_EQ(AppendWithSeparator("", ", ", "a"), "a");
  EXPECT_EQ(AppendWithSeparator("a", ", ", "b"), "a, b");
  EXPECT_EQ(BoolToInt(true) + BoolToInt(false), 1);
  EXPECT_EQ(BoolToDigit(true) + BoolToDigit(false), "10");
}

TEST(SmallHelpers, ArgumentLists) {
  EXPECT_EQ(VarRecToString(TVarRec(std::string("bytes"))), "bytes");
  EXPECT_EQ(VarRecToString(TVarRec::ShortStr("short")), "short");
  // UTF-16 goes in and UTF-8 comes out, so the letters with the codes 00FC and 00DF take two bytes
  // each.
  EXPECT_EQ(VarRecToString(TVarRec(std::u16string(u"gr\u00FC\u00DF"))), "gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(VarRecToString(TVarRec::WideString(u"w")), "w");
  // The number in the message differs with the kind of argument: 0 for an int32_t, 6 for a char
  // pointer, 3 for a double.
  EXPECT_EQ(MessageOf([] { VarRecToString(TVarRec(int32_t(3))); }),
            "EBaseException: Parametr isn't string! (0)");
  EXPECT_EQ(MessageOf([] { VarRecToString(TVarRec("pchar")); }),
            "EBaseException: Parametr isn't string! (6)");

  const TVarRec args[] = {TVarRec(std::string("x")), TVarRec(int32_t(1))};
  const core::TVarRecs list{std::span<const TVarRec>(args)};
  EXPECT_EQ(StrParam(0, list, "d"), "x");
  EXPECT_EQ(StrParam(5, list, "Default"), "Default");
  EXPECT_EQ(StrParam(-1, list, "Default"), "Default");
  // The default \x01 acts as a marker: an index out of range then raises instead of answering it.
  EXPECT_EQ(MessageOf([&] { StrParam(5, list, "\x01"); }),
            "Exception: StrIndex: Index out of bounds!");
  EXPECT_EQ(MessageOf([&] { StrParam(1, list, "d"); }),
            "EBaseException: Parametr isn't string! (0)");
  EXPECT_EQ(WideStrParam(0, list, u"d"), u"x");
  EXPECT_EQ(WideStrParam(2, list, u"d"), u"d");
  EXPECT_EQ(MessageOf([&] { WideStrParam(2, list, u"\x0001"); }),
            "Exception: StrIndex: Index out of bounds!");
  EXPECT_EQ(VarRecToWideString(TVarRec(char16_t(u'\u00E9'))), u"\u00E9");
  EXPECT_EQ(VarRecToWideString(TVarRec(std::string("caf\xC3\xA9"))), u"caf\u00E9");
  EXPECT_EQ(MessageOf([] { VarRecToWideString(TVarRec(1.5)); }),
            "EBaseException: Parametr isn't string! (3)");

  // The different string kinds here become one, a Variant is unwrapped to its content, and the
  // last two rows show kinds without a conversion, which give an empty value.
  const struct {
    TVarRec In, Out;
  } variants[] = {
      {TVarRec(int32_t(-4)), TVarRec(int32_t(-4))},
      {TVarRec(true), TVarRec(true)},
      {TVarRec('c'), TVarRec(std::string("c"))},
      {TVarRec(2.5), TVarRec(2.5)},
      {TVarRec::ShortStr("s"), TVarRec(std::string("s"))},
      {TVarRec("p"), TVarRec(std::string("p"))},
      {TVarRec(std::string("a")), TVarRec(std::string("a"))},
      {TVarRec::Currency(12345), TVarRec::Currency(12345)},
      {TVarRec::Variant(TVarRec(int32_t(9))), TVarRec(int32_t(9))},
      {TVarRec(int64_t(1) << 40), TVarRec(int64_t(1) << 40)},
      {TVarRec(uint64_t(7)), TVarRec()},  // vtQWord is not listed
      {TVarRec(std::u16string(u"w")), TVarRec()},
  };
  for (const auto& v : variants) EXPECT_TRUE(VarRecToVariant(v.In) == v.Out) << int(v.In.Kind());
}

TEST(SmallHelpers, FlagsBitsAndNumbers) {
  // The functions change flags in place, so each line starts from the last result: 0x10 with 0x3
  // is 0x13, and without 0x11 it is 0x2. HasFlag is content with one shared bit, as 0x2 has with
  // 0x6.
  uint32_t flags = 0x10;
  EXPECT_EQ(SetFlag(flags, 0x3, true), 0x13u);
  EXPECT_EQ(ClearFlag(flags, 0x11), 0x2u);
  EXPECT_TRUE(HasFlag(flags, 0x6));
  EXPECT_FALSE(HasFlag(flags, 0x5));
  uint8_t small = 0xF0;
  EXPECT_EQ(SetByteFlag(small, 0x81, false), 0x70);
  EXPECT_EQ(SetBit(0, 33, true), 2);  // bit numbers wrap at the width
  EXPECT_EQ(SetBit(-1, 31, false), INT32_MAX);
  EXPECT_TRUE(IsBitSet(int64_t(1) << 40, 40));
  // A 64-bit value wraps at 64, not 32; otherwise bit 40 would be taken for bit 8.
  EXPECT_FALSE(IsBitSet(int64_t(1) << 40, 8));
  EXPECT_TRUE(IsBitSet(int32_t(8), 35));
  EXPECT_TRUE(IsBitSet(uint16_t(0x8000), 15));
  EXPECT_TRUE(IsBitSet(uint32_t(0x80000000u), 31));

  EXPECT_EQ(Clamp(1, 0, 5), 1);
  // With crossed bounds the upper one wins: 1 is below 9, yet the answer is 5.
  EXPECT_EQ(Clamp(1, 9, 5), 5);
  EXPECT_EQ(Clamp(INT64_MIN, INT64_MAX, INT64_MAX), INT64_MAX);
  EXPECT_EQ(ClampInt(-3, -7, 3), -3);
  EXPECT_EQ(MinOfByte(3, 200), 3);
  EXPECT_EQ(MaxOfInt(-1, -2), -1);
  EXPECT_EQ(MinOfInt64(int64_t(1) << 40, 2), 2);
  // The check is one-sided: -5 and minus infinity count as near zero, while the limit 0.0001
  // itself and NaN do not.
  const struct {
    double X;
    bool Near;
  } near[] = {{-5, true}, {0.001, false},        {0.0001, false},  {0.00009, true},
              {0, true},  {std::nan(""), false}, {-INFINITY, true}};
  for (const auto& n : near) EXPECT_EQ(IsNearZero(n.X), n.Near) << n.X;
  EXPECT_TRUE(IsDigit('0') && IsDigit('9'));
  EXPECT_FALSE(IsDigit('a') || IsDigit('/'));
}

TEST(SmallHelpers, TextAndMemory) {
  std::string s = "old";
  SetStringFromBuffer(s, "ab\0c", 4);
  EXPECT_EQ(s, std::string("ab\0c", 4));
  SetStringFromBuffer(s, "ab", -3);
  EXPECT_EQ(s, "");

  unsigned char bytes[255];
  for (int i = 0; i < 255; ++i) bytes[i] = uint8_t(i + 1);
  TSetOfByte set;
  ByteSetFromBuffer(set, bytes, 255);  // only the set's 32 bytes are filled
  EXPECT_EQ(set.Bytes[31], 32);
  EXPECT_TRUE(set.Contains(0));  // bit 0 of byte 0 (value 1)
  EXPECT_FALSE(set.Contains(1));
  // A shorter buffer clears the rest of the set: byte 1 held 2 from the call before and is 0 now.
  ByteSetFromBuffer(set, bytes, 1);
  EXPECT_EQ(set.Bytes[0], 1);
  EXPECT_EQ(set.Bytes[1], 0);

  const char array[4][8] = {};
  EXPECT_EQ(ElementAddress(const_cast<char*>(&array[0][0]), 2), &array[2][0]);
  EXPECT_EQ(PtrAdd(&array[0][0], 9), &array[1][1]);

  const struct {
    const char* Text;
    bool Dtmf;
  } dtmf[] = {{"12#", true}, {"12E", false}, {"", false}, {"*0 aD\t#", true}, {"+1", false}};
  for (const auto& d : dtmf) EXPECT_EQ(IsDtmfString(d.Text), d.Dtmf) << d.Text;

  // A quoted value runs to the closing quote, to a carriage return or to the end of the text; an
  // unquoted one ends at a blank or tab.
  const struct {
    std::string Text, Name, Value;
  } params[] = {
      {"a=1 b=\"x y\"", "a", "1"},
      {"a=1 b=\"x y\"", "b", "x y"},
      {"name=", "name", ""},
      {"data=5", "a", "5"},  // found inside a longer word
      {"a=\"tab\tkept\rcut\"", "a", "tab\tkept"},
      {"a=\"open", "a", "open"},
      {"a=x\ty", "a", "x"},
      {"b=1", "a", ""},
  };
  for (const auto& p : params) EXPECT_EQ(ExtractParamValue(p.Text, p.Name), p.Value) << p.Text;

  const std::string text = "first=1\r\nsecond=two words\nthird=\nNUM=42\n";
  EXPECT_EQ(ValueFromText(text, "second", "d"), "two words");
  EXPECT_EQ(ValueFromText(text, "fourth", "d"), "");
  // The name matches NUM because case is ignored. Text that is no number gives 0, while an empty
  // or missing value gives the default.
  EXPECT_EQ(IntValueFromText(text, "num", -1), 42);
  EXPECT_EQ(IntValueFromText(text, "second", -1), 0);  // no number
  EXPECT_EQ(IntValueFromText(text, "third", -1), -1);  // empty
  EXPECT_EQ(IntValueFromText(text, "missing", -1), -1);
}

TEST(SmallHelpers, IntervalElapsed) {
  const uint64_t now = GetTickCount64();
  uint64_t last = 0;
  // With last at 0 the whole tick count has passed, which is more than half of it. Only an answer
  // of true moves last to the current time.
  EXPECT_TRUE(IntervalElapsed(last, now / 2));
  EXPECT_GE(last, now);
  const uint64_t stored = last;
  EXPECT_FALSE(IntervalElapsed(last, 3600000));
  EXPECT_EQ(last, stored);
  // The sum of last and UINT64_MAX would wrap to last - 1, a time already past, and the interval
  // would look elapsed.
  EXPECT_FALSE(IntervalElapsed(last, UINT64_MAX));  // no wrap of the sum
  uint64_t future = GetTickCount64() + 3600000;
  // Here last lies an hour ahead; an unsigned difference would wrap to a huge value, so a time in
  // the future has to count as not elapsed.
  EXPECT_FALSE(IntervalElapsed(future, 0));
  EXPECT_TRUE(IntervalElapsed(last, 0));
}
