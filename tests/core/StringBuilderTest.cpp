/*
 * Checks a string builder that holds its text in one of two forms: a chain of blocks of fragments
 * while appending, or one flat string once it is read or edited. The first tests look into the
 * store to pin how fragments are packed, split over blocks, taken over and flattened in order. The
 * later ones go through the public calls and compare the resulting text, including how
 * out-of-range arguments are clipped, ignored or rejected. Asking for the length keeps the block
 * form, whereas ToString and Insert flatten it and a later Append returns to blocks.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/KXStringBuilder.h"

namespace core {
namespace {

// The entry lengths of a store, block by block.
std::vector<std::vector<int64_t>> EntryLengths(const TStringData& Store) {
  std::vector<std::vector<int64_t>> blocks;
  for (const TAnsiStringsBlock* b = Store.GetFirstBlock(); b != nullptr; b = b->Next) {
    blocks.emplace_back();
    for (const TStringRec& e : b->Entries) {
      // Entries fill from the front, so the first zero length ends the used part of a block. This
      // relies on unused entries being zero-filled.
      if (e.Len == 0) break;
      blocks.back().push_back(e.Len);
    }
  }
  return blocks;
}

TEST(StringDataStore, PacksShortFragmentsInline) {
  StringBuilder sb;
  sb.AppendChar('a').AppendChar('b').AppendChar('c');
  EXPECT_EQ(EntryLengths(sb.GetStore()), (std::vector<std::vector<int64_t>>{{3}}));

  StringBuilder nine;
  for (char c : std::string("123456789")) nine.AppendChar(c);
  // The first eight bytes share one entry and the ninth has to open another.
  EXPECT_EQ(EntryLengths(nine.GetStore()), (std::vector<std::vector<int64_t>>{{8, 1}}));
  EXPECT_EQ(nine.ToString(), "123456789");

  // A short string fragment takes its own entry; single bytes merge into it
  // until it holds 8; a long fragment takes an entry of its own.
  StringBuilder mixed;
  // The final z cannot merge into the 20-byte entry before it, so it starts a third.
  mixed.Append("xy").AppendChar('1').Append(std::string(20, 'L')).AppendChar('z');
  EXPECT_EQ(EntryLengths(mixed.GetStore()), (std::vector<std::vector<int64_t>>{{3, 20, 1}}));
  EXPECT_EQ(mixed.GetLength(), 24);
  EXPECT_EQ(mixed.ToString(), "xy1" + std::string(20, 'L') + "z");
}

TEST(StringDataStore, AllocatesBlocksOf255AndFlattensInOrder) {
  StringBuilder sb;
  std::string expected;
  for (int k = 0; k < 300; ++k) {
    // Four digits and 16 letters make 20 bytes, too long to merge, so each fragment uses one
    // entry: 255 in the first block and 45 in the second. The running number makes a swapped
    // fragment visible in the final comparison.
    std::string fragment =
        std::to_string(1000 + k) + std::string(16, static_cast<char>('a' + k % 26));
    ASSERT_EQ(fragment.size(), 20u);
    expected += fragment;
    sb.Append(fragment);
  }
  EXPECT_EQ(sb.GetStore().BlockCount(), 2);
  EXPECT_EQ(sb.GetLength(), 6000);
  EXPECT_TRUE(sb.GetBlockMode());  // GetLength does not flatten
  EXPECT_EQ(sb.ToString(), expected);
  // Flattening leaves block mode and gives up the store's blocks.
  EXPECT_FALSE(sb.GetBlockMode());
  EXPECT_EQ(sb.GetStore().BlockCount(), 0);
}

TEST(StringDataStore, TakesOverLongStringsWithoutCopying) {
  StringBuilder sb;
  sb.Append("head");
  std::string long_text(1000, 'q');
  // The address is taken before the move, because long_text no longer owns the buffer afterwards.
  // At 1000 bytes the text lies on the heap, so moving the string can hand over the buffer
  // unchanged.
  const char* bytes = long_text.data();
  sb.Append(std::move(long_text));
  const TAnsiStringsBlock* block = sb.GetStore().GetFirstBlock();
  // Stops the test here on null, since the next lines dereference the block.
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->Entries[1].Len, 1000);
  EXPECT_EQ(block->Entries[1].Ref, bytes);
  EXPECT_EQ(sb.ToString(), "head" + std::string(1000, 'q'));
}

// Fragments of every copy width (inline, the fixed-size copies of chunked
// fragments, fragments with a chunk of their own, strings taken over), in
// runs that cross block and chunk boundaries and end the text at every
// distance from a fixed-size copy.
TEST(StringDataStore, FlattensEveryFragmentWidthAtEveryPosition) {
  const size_t widths[] = {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 300, 5000};
  // A fixed seed gives the same fragments on each run, so a failure can be repeated.
  std::mt19937 gen(11);
  // Counts of 254, 255 and 256 sit just around the capacity of one block, and 600 entries need
  // three.
  for (int count : {1, 2, 5, 254, 255, 256, 600}) {
    for (int round = 0; round < 8; ++round) {
      StringBuilder sb;
      std::string expected;
      for (int k = 0; k < count; ++k) {
        std::string fragment(widths[gen() % std::size(widths)], '\0');
        for (char& c : fragment) c = static_cast<char>('a' + gen() % 26);
        // The expected text is extended first, because the append below may move the fragment
        // away.
        expected += fragment;
        if (gen() % 5 == 0)
          sb.Append(std::move(fragment));
        else
          sb.Append(fragment);
      }
      // The length is checked while the text is still in blocks, before ToString flattens it.
      ASSERT_EQ(sb.GetLength(), static_cast<int64_t>(expected.size()));
      ASSERT_EQ(sb.ToString(), expected) << count << " fragments, round " << round;
    }
  }
}

// A store's blocks are zero-filled however often their memory was used
// before: a later builder sees only its own entries.
TEST(StringDataStore, ReusedBlocksStartEmpty) {
  {
    StringBuilder big;
    // The lengths cycle from 1 to 9. String fragments do not merge with each other, so 300 of them
    // fill one block and part of a second, leaving many used entries behind when the scope ends.
    for (int k = 0; k < 300; ++k) big.Append(std::string(k % 9 + 1, 'x'));
    EXPECT_EQ(big.GetStore().BlockCount(), 2);
  }
  auto fresh_entries = [] {
    StringBuilder sb;
    sb.Append("ab").Append(std::string(12, 'c')).AppendChar('d');
    return EntryLengths(sb.GetStore());
  };
  EXPECT_EQ(fresh_entries(), (std::vector<std::vector<int64_t>>{{2, 12, 1}}));
  // The second call runs after the first call's builder is gone. A leftover length would appear as
  // an extra entry after the 1.
  EXPECT_EQ(fresh_entries(), (std::vector<std::vector<int64_t>>{{2, 12, 1}}));
  // A builder used and ended on another thread leaves nothing behind.
  std::thread([&] {
    EXPECT_EQ(fresh_entries(), (std::vector<std::vector<int64_t>>{{2, 12, 1}}));
  }).join();
}

TEST(StringBuilderAppend, ValuesAndRanges) {
  StringBuilder sb;
  sb.AppendBoolean(true).AppendChar(' ').AppendBoolean(false).AppendChar(' ');
  sb.AppendCardinal(4294967295u).AppendChar(' ').AppendInteger(INT32_MIN).AppendChar(' ');
  sb.AppendInt64(INT64_MIN).AppendChar(' ').AppendQWord(UINT64_MAX).AppendChar(' ');
  // Doubles print in short form, with a capital E and no plus sign or padding in the exponent.
  sb.AppendDouble(1e20).AppendChar(' ').AppendDouble(0.1).AppendChar(' ').AppendDouble(-2.5e-7);
  EXPECT_EQ(sb.ToString(),
            "True False 4294967295 -2147483648 -9223372036854775808 18446744073709551615 1E20 "
            "0.1 -2.5E-7");

  StringBuilder range;
  // The second range is clipped to "ef", and the third starts beyond the text and adds nothing.
  range.AppendRange("abcdef", 2, 2).AppendRange("abcdef", 4, 100).AppendRange("abc", 5, 1);
  range.AppendRange("abc", 0, -1).AppendChars('-', 3).AppendChars('x', 0).Append("");
  EXPECT_EQ(range.ToString(), "cdef---");
  EXPECT_EQ(StringBuilder("abcdef", 1, 3).ToString(), "bcd");
  EXPECT_EQ(StringBuilder("start").ToString(), "start");
}

TEST(StringBuilderEdit, InsertAndRemoveClip) {
  struct Case {
    int64_t Index;
    const char* Expected;
  };
  // An insert index outside the text is moved to the nearest end: 100 becomes 3 and -5 becomes 0.
  for (const Case& c : {Case{100, "abcx"}, Case{-5, "xabc"}, Case{1, "axbc"}, Case{3, "abcx"}}) {
    StringBuilder sb("abc");
    EXPECT_EQ(sb.Insert(c.Index, "x").ToString(), c.Expected) << c.Index;
  }
  StringBuilder sb("ab");
  // The order matters, as each index refers to the text so far: "a-7b", "Truea-7b", "Truea-7b1.5",
  // then "[" in front. The next line puts 9 first, 1 after it and 2 before both.
  sb.InsertInteger(1, -7).InsertBoolean(0, true).InsertDouble(100, 1.5).InsertChar(0, '[');
  sb.InsertCardinal(-1, 9).InsertInt64(1, 1).InsertQWord(0, 2);
  EXPECT_EQ(sb.ToString(), "291[Truea-7b1.5");
  StringBuilder p("__");
  // A null pointer, a range starting past its text and a negative repeat count each insert
  // nothing.
  p.InsertPChar(1, "mid").InsertPChar(0, nullptr).InsertPCharRange(0, "hello", 1, 3);
  p.InsertPCharRange(0, "abc", 5, 1).InsertRepeated(100, "ab", 3).InsertRepeated(0, "z", -1);
  EXPECT_EQ(p.ToString(), "ell_mid_ababab");

  struct RemoveCase {
    int64_t Start, Count;
    const char* Expected;
  };
  // Remove clips a count that runs past the end, but a start outside the text removes nothing. It
  // is not moved to the nearest end as an insert index is.
  const RemoveCase removes[] = {
      {1, 100, "a"}, {10, 1, "abcd"}, {-1, 2, "abcd"}, {1, 0, "abcd"}, {1, 2, "ad"}, {0, 4, ""},
  };
  for (const RemoveCase& r : removes) {
    StringBuilder s("abcd");
    EXPECT_EQ(s.Remove(r.Start, r.Count).ToString(), r.Expected) << r.Start << "," << r.Count;
  }
}

TEST(StringBuilderEdit, ReplaceAndRangeChecks) {
  StringBuilder aa("aa");
  EXPECT_EQ(aa.ReplaceCharRange('a', 'b', 0, 1).ToString(), "ba");
  StringBuilder checked("aa");
  // The text has length 2, so these are a range past the end, a negative start and a negative
  // count.
  for (auto [start, count] : {std::pair{0, 3}, std::pair{-1, 1}, std::pair{0, -1}}) {
    try {
      checked.ReplaceCharRange('a', 'b', start, count);
      ADD_FAILURE() << "no exception for " << start << "," << count;
    } catch (const ArgumentOutOfRangeException& e) {
      EXPECT_EQ(e.Message(), "Argument out of range");
    }
    EXPECT_THROW(checked.ReplaceRange("a", "b", start, count), ArgumentOutOfRangeException);
  }
  EXPECT_EQ(checked.ToString(), "aa");  // nothing changed before the raise

  StringBuilder empty;
  EXPECT_NO_THROW(empty.ReplaceChar('a', 'b'));
  EXPECT_EQ(empty.ToString(), "");

  StringBuilder r("aaaa");
  EXPECT_EQ(r.ReplaceRange("a", "x", 1, 2).ToString(), "axxa");
  // Matches are taken from the left without overlap, so the first two letters become b and the
  // third stays.
  EXPECT_EQ(StringBuilder("aaa").Replace("aa", "b").ToString(), "ba");
  EXPECT_EQ(StringBuilder("a.b.c").Replace(".", "::").ToString(), "a::b::c");
  EXPECT_EQ(StringBuilder("a.b.c").ReplaceChar('.', '/').ToString(), "a/b/c");
  // An empty OldValue changes nothing (and ends).
  EXPECT_EQ(StringBuilder("abc").Replace("", "x").ToString(), "abc");
  EXPECT_EQ(StringBuilder("abc").ReplaceRange("", "x", 0, 3).ToString(), "abc");
  // The range covers indexes 1 to 5. The match at 0 begins outside it and stays, while the one at
  // 3 fits entirely.
  EXPECT_EQ(StringBuilder("abcabc").ReplaceRange("abc", "X", 1, 5).ToString(), "abcX");

  StringBuilder chars("abc");
  EXPECT_EQ(chars.GetChar(2), 'c');
  chars.SetChar(0, 'Z');
  EXPECT_EQ(chars.ToString(), "Zbc");
  // Valid indexes end at length minus one, so 3 is already out of range.
  EXPECT_THROW(chars.GetChar(3), ArgumentOutOfRangeException);
  EXPECT_THROW(chars.SetChar(-1, 'x'), ArgumentOutOfRangeException);
}

TEST(StringBuilderEdit, ReverseCaseAndClear) {
  EXPECT_EQ(StringBuilder("abc").Reverse().ToString(), "cba");
  EXPECT_EQ(StringBuilder("MiXeD 1").ToLower().ToString(), "mixed 1");
  // Each of the two letters is two bytes in UTF-8, so case mapping has to work on characters, not
  // single bytes.
  EXPECT_EQ(StringBuilder("\xC3\xA4\xC3\xB6 x").ToUpper().ToString(), "\xC3\x84\xC3\x96 X");
  // The literal is split because B is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(StringBuilder("A\xFF"
                          "B")
                .ToLower()
                .ToString(),
            "a\xFF"
            "b");  // bad byte kept

  StringBuilder sb("abc");
  sb.Append("def");  // block mode
  sb.Clear();
  EXPECT_EQ(sb.GetLength(), 0);
  EXPECT_EQ(sb.ToString(), "");
  sb.Append("x").Insert(0, "y");  // flat mode
  sb.Clear();
  EXPECT_EQ(sb.ToString(), "");
  EXPECT_EQ(sb.ClearAndAppend("new").ToString(), "new");
}

TEST(StringBuilderRead, ModesLengthsAndEquality) {
  StringBuilder sb;
  sb.Append("hello ");
  sb.Append("world");
  // Insert flattens the two fragments first, giving 1 + 11 bytes.
  EXPECT_EQ(sb.Insert(0, ">").GetLength(), 12);
  sb.Append("!");  // the flat text goes back into the store as one fragment
  EXPECT_TRUE(sb.GetBlockMode());
  EXPECT_EQ(sb.GetLength(), 13);
  EXPECT_EQ(sb.GetCapacity(), 13);
  EXPECT_EQ(sb.ToString(), ">hello world!");
  // The second call finds the text already flat and must return the same result.
  EXPECT_EQ(sb.ToString(), ">hello world!");
  EXPECT_EQ(sb.GetMaxCapacity(), 2147483647);
  EXPECT_EQ(StringBuilder().GetMaxCapacity(), 2147483647);

  EXPECT_EQ(sb.ToStringRange(1, 5), "hello");
  EXPECT_EQ(sb.ToStringRange(7, 100), "world!");
  // A negative start becomes 0 without shortening the count, so one character is still returned.
  EXPECT_EQ(sb.ToStringRange(-3, 1), ">");
  EXPECT_EQ(sb.ToStringRange(50, 1), "");

  // The same text is built from different fragments, so equality has to depend on the characters
  // and not on the entries or the current mode.
  StringBuilder other;
  other.Append(">hel").AppendChar('l').Append("o world").AppendChar('!');
  EXPECT_TRUE(sb.Equals(&other));
  other.AppendChar('?');
  EXPECT_FALSE(sb.Equals(&other));
  EXPECT_FALSE(sb.Equals(nullptr));
  EXPECT_TRUE(sb.Equals(&sb));
}

}  // namespace
}  // namespace core
