/*
 * Pins the behaviour of the string lists and of the locale collation behind their comparisons,
 * mostly with tables that pair an input with the exact expected result. Fill and ItemsOf move
 * plain vectors into and out of a list, and MessageOf turns an expected exception into its text.
 * Random byte strings are checked against the C library's own collation, and locale rules are
 * tested by running the program again as a child process, because the environment has to be set
 * before the collation is first used. The default line break is shared by the whole process, so
 * tests that change it restore it through a guard.
 */
#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <type_traits>

#include "core/AnsiStringList.h"
#include "core/Streams.h"
#include "core/TypesUnit.h"
#include "tests/support/TempDir.h"

using namespace core;
using namespace std::string_literals;

namespace {

using Items = std::vector<std::string>;

// Reads through Count and Strings alone, so it serves any TAnsiStrings descendant, TVectorStrings
// included. The result is a separate copy and can be compared after the list has changed.
Items ItemsOf(const TAnsiStrings& list) {
  Items items;
  for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
  return items;
}

// Appends without clearing first. On a sorted list Add chooses the position, so {"c", "a", "b"}
// ends up as a, b, c, and the duplicates rule in force may drop or refuse items.
void Fill(TAnsiStrings& list, const Items& items) {
  for (const std::string& s : items) list.Add(s);
}

// Restores the process-wide line break after a test that sets it.
class LineBreakStyleGuard {
 public:
  // The value is captured at construction, so the guard has to be declared before the test assigns
  // a new default.
  LineBreakStyleGuard() : saved_(DefaultLineBreakStyle.load()) {}
  // Running in a destructor, the restore also happens when an ASSERT leaves the test early or an
  // exception unwinds it.
  ~LineBreakStyleGuard() { DefaultLineBreakStyle = saved_; }

 private:
  TLineEnding saved_;
};

// The text of the exception that Op raises, or "" when it raises none.
template <class E, class Op>
std::string MessageOf(Op op) {
  // Exceptions that are not an E pass through and fail the test, so a matching text proves the
  // class as well. Classes derived from E are caught too.
  try {
    op();
  } catch (const E& e) {
    return e.Message();
  }
  return "";
}

// A plain object that counts its destructions.
class TCountedObject : public TObject {
 public:
  QUILL_CLASS_NAME(TCountedObject)
  explicit TCountedObject(int* destroyed) : destroyed_(destroyed) {}
  // Writes through a pointer the object doesn't own, so the counter must outlive each object built
  // on it.
  ~TCountedObject() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// A retained object that counts its destructions.
class TCountedRetainable : public TRetainable {
 public:
  QUILL_CLASS_NAME(TCountedRetainable)
  explicit TCountedRetainable(int* destroyed) : destroyed_(destroyed) {}

 protected:
  // Protected, so code outside the class cannot delete the object; its life ends through the
  // reference count. The static_asserts below keep this true at compile time.
  ~TCountedRetainable() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// is_destructible is judged from outside the class, so an inaccessible destructor yields false.
// Making either destructor public would stop the build here.
static_assert(!std::is_destructible_v<TRetainable>,
              "a retained object must not be deletable directly");
static_assert(!std::is_destructible_v<TCountedRetainable>);

// Upper-cases through mbrtowc, towupper_l and wcrtomb in Locale, keeping bytes
// that do not decode: the reference for the list's case-insensitive compare.
std::string ReferenceUpper(std::string_view s, locale_t locale) {
  // mbrtowc and wcrtomb have no variant that takes a locale, so the calling thread's locale is
  // switched for the loop. It must be put back before returning, or later conversions on this
  // thread would use the wrong one.
  locale_t previous = uselocale(locale);
  std::string out;
  mbstate_t in{};
  mbstate_t st{};
  size_t i = 0;
  while (i < s.size()) {
    wchar_t w = 0;
    size_t n = mbrtowc(&w, s.data() + i, s.size() - i, &in);
    // -1 means the bytes are invalid and -2 that the text ends inside a character. Both keep one
    // byte and go on with the next: "\xe2\xb1" followed by "a" gives \xe2, then \xb1, then A. The
    // decoding state is reset because a cut sequence stays in it and would spoil the next
    // character.
    if (n == size_t(-1) || n == size_t(-2)) {
      out.push_back(s[i++]);
      in = mbstate_t{};
      continue;
    }
    // mbrtowc answers 0 for a NUL, which would leave i where it is and loop forever. The NUL still
    // occupies one byte.
    if (n == 0) n = 1;
    char buf[MB_LEN_MAX];
    // The capital may need another number of bytes than the letter, so m is kept apart from n:
    // \xc5\xbf (ſ) is read with n = 2 and written as S with m = 1.
    const size_t m = wcrtomb(buf, wchar_t(towupper_l(wint_t(w), locale)), &st);
    // A capital the locale cannot encode leaves the letter's own bytes in place, and the encoding
    // state starts afresh.
    if (m == size_t(-1)) {
      out.append(s.data() + i, n);
      st = mbstate_t{};
    } else {
      out.append(buf, m);
    }
    // Advances by the bytes read, not by those written.
    i += n;
  }
  uselocale(previous);
  return out;
}

// strcoll_l promises only the sign of its result, while Compare is expected to answer exactly -1,
// 0 or 1. This brings the two onto the same scale.
int Sign(int v) {
  return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Random byte strings from pieces that stress the comparison: ASCII of both
// cases, letters whose capitals change length, characters beyond the BMP, and
// bytes that are not UTF-8 (stray continuation bytes, cut sequences,
// surrogates, overlong and out-of-range forms).
std::string RandomText(std::mt19937& rng, bool with_nul, int max_pieces = 6) {
  // Pieces are joined without separators, so broken ones can also combine into real characters:
  // "\xc3" followed by "\xbf" is the valid ÿ. Decoders are thus tested on sequences that cross
  // piece borders as well.
  static const char* const pieces[] = {"a",
                                       "A",
                                       "b",
                                       "B",
                                       "z",
                                       "Z",
                                       "i",
                                       "I",
                                       "0",
                                       "9",
                                       " ",
                                       "-",
                                       "_",
                                       ".",
                                       "~",
                                       "\xc3\xa9" /* é */,
                                       "\xc3\x89" /* É */,
                                       "\xc3\x9f" /* ß */,
                                       "\xc5\xbf" /* ſ */,
                                       "\xc4\xb1" /* ı */,
                                       "\xc4\xb0" /* İ */,
                                       "\xc7\x86" /* ǆ */,
                                       "\xc7\x85" /* ǅ */,
                                       "\xc9\x90" /* ɐ */,
                                       "\xe2\xb1\xa5" /* ⱥ */,
                                       "\xef\xac\x81" /* ﬁ */,
                                       "\xf0\x90\x90\xa8" /* Deseret small */,
                                       "\xf0\x9f\x98\x80" /* emoji */,
                                       "\x80",
                                       "\xbf",
                                       "\xff",
                                       "\xfe",
                                       "\xc3",
                                       "\xe2\xb1",
                                       "\xed\xa0\x80",
                                       "\xc0\xaf",
                                       "\xf4\x90\x80\x80",
                                       "\xf8\x88\x80\x80\x80",
                                       "\xe0\x80\xaf"};
  const size_t n = sizeof(pieces) / sizeof(*pieces);
  std::string s;
  // Gives 0 to max_pieces inclusive, so empty strings occur as well. The unsigned modulus keeps
  // the arithmetic from turning negative.
  const int count = int(rng() % unsigned(max_pieces + 1));
  for (int i = 0; i < count; ++i) {
    // A NUL has to be pushed by hand, since the pieces are C strings and end at one. It uses up
    // one of the count places. With with_nul false no extra random number is drawn, so the flag
    // also changes the sequence that follows for the same seed.
    if (with_nul && rng() % 10 == 0) {
      s.push_back('\0');
      continue;
    }
    s += pieces[rng() % n];
  }
  return s;
}

// Lines of this test program, run again as a child with another environment.
int RunSelf(const std::string& filter, const std::vector<std::string>& env) {
  // Forking keeps the environment changes in the child. The exec then starts the program from
  // scratch, so nothing the parent already set up, such as its collation, is carried over.
  const pid_t pid = fork();
  if (pid == 0) {
    // putenv stores the pointer itself instead of copying the text. The strings belong to the
    // caller's vector, which stays alive in the child until execl replaces the process.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const std::string filter_arg = "--gtest_filter=" + filter;
    // The tests meant for a child are named DISABLED_ so that ordinary runs pass them by, which is
    // why the child needs the extra flag besides the filter.
    execl("/proc/self/exe", "test_core", filter_arg.c_str(), "--gtest_also_run_disabled_tests",
          static_cast<char*>(nullptr));
    // Reached only when execl failed. _exit skips the exit handlers and buffered output inherited
    // from the parent, and 127 makes the caller's comparison with 0 fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal is mapped to a non-zero number too, following the shell's habit:
  // signal 11 becomes 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text

TEST(AnsiStringListText, SplitsAtEveryLineBreakAndKeepsNuls) {
  // CR LF counts as one break, but LF CR as two, which is why "a\n\rb" has an empty item in the
  // middle. A break at the end closes the last line and does not open another: "a\r\n" is one
  // item, "\r\n" one empty item, and the empty text none.
  const struct {
    std::string text;
    Items items;
  } cases[] = {
      {"", {}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"\r\n", {""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\n", {"a", ""}},
      {"\n\n\n", {"", "", ""}},
      {"last", {"last"}},
      // A NUL is an ordinary byte: nothing after it is lost.
      {"a\0b\nc\0"s, {"a\0b"s, "c\0"s}},
      {"\0\r\n\0"s, {"\0"s, "\0"s}},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    // The leftover item proves that SetTextStr replaces the contents instead of appending to them.
    list.Add("old");
    list.SetTextStr(c.text);
    EXPECT_EQ(ItemsOf(list), c.items) << testing::PrintToString(c.text);
  }
}

TEST(AnsiStringListText, ReadingWritesTheListsOwnLineBreak) {
  LineBreakStyleGuard guard;
  DefaultLineBreakStyle = TLineEndingCRLF;  // as after start-up
  TAnsiStringList list;
  EXPECT_EQ(list.Text(), "");
  list.Add("a");
  EXPECT_EQ(list.Text(), "a\r\n");
  list.Add("b\0c"s);
  EXPECT_EQ(list.Text(), "a\r\nb\0c\r\n"s);
  // The items are stored without their breaks, so changing the style alters what Text builds from
  // then on and leaves the items alone.
  list.SetLineBreakStyle(TLineEndingLF);
  EXPECT_EQ(list.Text(), "a\nb\0c\n"s);

  // Each list copies the default once; resetting it leaves lists alone.
  TAnsiStringList crlf;
  // Although called on one list, this sets the process-wide default, here to LF. The list it is
  // called on was made while the default was CRLF and keeps that, while the next one starts with
  // LF.
  crlf.ResetDefaultLineBreakStyle();
  EXPECT_EQ(DefaultLineBreakStyle.load(), TLineEndingLF);
  EXPECT_EQ(crlf.LineBreakStyle(), TLineEndingCRLF);
  TAnsiStringList lf;
  EXPECT_EQ(lf.LineBreakStyle(), TLineEndingLF);
}

TEST(AnsiStringListText, BufferListAndUnsplitText) {
  TStringBufferList buffer;
  // The buffer list splits as usual but joins without any break, so reading Text does not give
  // back what was set: "ab", "cd" and "e" become "abcde".
  buffer.SetTextStr("ab\r\ncd\ne");
  EXPECT_EQ(ItemsOf(buffer), (Items{"ab", "cd", "e"}));
  EXPECT_EQ(buffer.Text(), "abcde");

  TAnsiStringList whole;
  // Without splitting, the whole text becomes a single item, breaks included. That holds for the
  // empty text as well, which gives one empty item here but none in a splitting list.
  whole.SetSplitText(false);
  whole.SetTextStr("a\r\nb");
  EXPECT_EQ(ItemsOf(whole), (Items{"a\r\nb"}));
  whole.SetTextStr("");
  EXPECT_EQ(ItemsOf(whole), (Items{""}));
}

TEST(AnsiStringListText, ZeroTerminatedBuffers) {
  TAnsiStringList list;
  list.SetLineBreakStyle(TLineEndingLF);
  // An empty list answers a null pointer, not an empty string, so callers of GetText must check
  // before reading.
  EXPECT_EQ(list.GetText(), nullptr);
  list.SetText("x\r\ny\0ignored");  // a zero-terminated buffer ends at its NUL
  EXPECT_EQ(ItemsOf(list), (Items{"x", "y"}));
  // The buffer passes to the caller, who releases it with std::free, not delete.
  char* text = list.GetText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "x\ny\n");
  std::free(text);
  list.SetText(nullptr);
  EXPECT_EQ(list.Count(), 0);
}

// ---------------------------------------------------------------------------
// Delimited text

TEST(AnsiStringListDelimited, ReadingQuotesWhatNeedsItAndReadsBack) {
  // A lone empty item is written as "" in quotes, because an empty text would read back as no
  // items. Next to a delimiter the gap already marks it, so {"", "a"} is simply ,a. Blanks, tabs,
  // NULs, the delimiter and the quote character make an item quoted, and inner quotes are doubled.
  const struct {
    Items items;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a b", "c"}, "\"a b\",c"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a,b"}, "\"a,b\""},
      {{"", "a"}, ",a"},
      {{"a", ""}, "a,"},
      {{"x", "y", "z"}, "x,y,z"},
      {{"tab\there"}, "\"tab\there\""},
      {{"\xc3\xa9t\xc3\xa9\xff"}, "\xc3\xa9t\xc3\xa9\xff"},  // bytes >= 128 never quote
      {{"a\0b"s, "c"}, "\"a\0b\",c"s},                       // examined to its real end
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    Fill(list, c.items);
    EXPECT_EQ(list.DelimitedText(), c.text);
    // A second list reads the text back, so each row tests writing and reading against each other
    // as well as against the fixed text.
    TAnsiStringList back;
    back.SetDelimitedText(c.text);
    EXPECT_EQ(ItemsOf(back), c.items) << testing::PrintToString(c.text);
  }
}

TEST(AnsiStringListDelimited, WritingSplitsAtDelimitersBlanksAndQuotes) {
  // Blanks separate items just as delimiters do, but a run of them never creates an empty item. A
  // delimiter at the very end does: "a," gives a and an empty item, while "a, " gives just a. A
  // quote left open takes the rest of the text as its item.
  const struct {
    std::string text;
    Items items;
  } cases[] = {
      {" a , b ", {"a", "b"}},
      {"a,", {"a", ""}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a b", {"a", "b"}},
      {"a, ", {"a"}},
      {"", {}},
      {" \t ", {}},
      {"\"open quote, no end", {"open quote, no end"}},
      {"\"a\"\"b\",c", {"a\"b", "c"}},
      {"\"a\"b", {"a", "b"}},  // text right after the closing quote starts an item
      {"a\"b", {"a\"b"}},      // a quote inside a run is literal
      {"\"\"", {""}},
      // NUL is a blank outside quotes and an ordinary byte inside them.
      {"a\0b"s, {"a", "b"}},
      {"a,\0"s, {"a"}},
      {"\0a"s, {"a"}},
      {"\"a\0b\",c"s, {"a\0b"s, "c"}},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    list.Add("old");
    list.SetDelimitedText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items) << testing::PrintToString(c.text);
  }
}

TEST(AnsiStringListDelimited, SeparatorsCommaTextAndAssignDelimited) {
  TAnsiStringList list;
  EXPECT_EQ(list.Delimiter(), ',');
  EXPECT_EQ(list.QuoteChar(), '"');
  EXPECT_EQ(list.NameValueSeparator(), '=');
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  // The mask records which separators were set explicitly. It is kept so that the check after
  // reading CommaText can show that this record is restored too, not just the characters.
  const uint32_t defined = list.Defined();
  EXPECT_EQ(defined & (sdDelimiter | sdQuoteChar), uint32_t(sdDelimiter | sdQuoteChar));
  Fill(list, {"a;b", "it's", "c,d"});
  EXPECT_EQ(list.DelimitedText(), "'a;b';'it''s';c,d");
  // CommaText is written with comma and double quote whatever the list uses, so now c,d needs
  // quotes, while a;b and it's no longer do.
  EXPECT_EQ(list.CommaText(), "a;b,it's,\"c,d\"");
  // Reading CommaText leaves the list's own separators as they were.
  EXPECT_EQ(list.Delimiter(), ';');
  EXPECT_EQ(list.QuoteChar(), '\'');
  EXPECT_EQ(list.Defined(), defined);

  // Unlike reading, writing CommaText leaves the list with comma and double quote as its own
  // separators from then on.
  list.SetCommaText("x,\"y z\"");
  EXPECT_EQ(ItemsOf(list), (Items{"x", "y z"}));
  EXPECT_EQ(list.Delimiter(), ',');
  EXPECT_EQ(list.QuoteChar(), '"');

  TAnsiStringList sorted;
  sorted.SetSorted(true);
  sorted.SetCaseSensitive(true);
  sorted.SetDuplicates(dupError);
  // The settings made above are overridden before the text is split: b and A go in, then a and B
  // match them without case and are dropped, leaving two. With case sensitivity still on, all four
  // would have been distinct items.
  sorted.AssignDelimited("b|A|a|B", '|');
  EXPECT_EQ(sorted.Delimiter(), '|');
  EXPECT_EQ(sorted.Duplicates(), dupIgnore);
  EXPECT_FALSE(sorted.CaseSensitive());
  EXPECT_EQ(sorted.Count(), 2);  // 'A' and 'B' are duplicates without case
}

// ---------------------------------------------------------------------------
// Sorted lists

TEST(AnsiStringListSorted, DuplicatesRule) {
  int unused = 0;
  // Objects on the stack can be attached because the list does not own what it carries.
  // ClearAndFree is the exception and must not be called on such a list.
  TCountedObject existing(&unused), added(&unused);
  // B equals b without case. Ignoring returns the index of the item already there and drops both
  // the new text and its object; accepting puts B in front, at 0; the error rule raises, so its
  // index of -1 is never compared.
  const struct {
    TDuplicates rule;
    int32_t index;
    Items items;
    bool raises;
  } cases[] = {
      {dupIgnore, 0, {"b", "d"}, false},
      {dupAccept, 0, {"B", "b", "d"}, false},
      {dupError, -1, {"b", "d"}, true},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.rule);
    list.AddObject("d", nullptr);
    list.AddObject("b", &existing);
    if (c.raises) {
      EXPECT_EQ(MessageOf<EStringListError>([&] { list.AddObject("B", &added); }),
                "String list does not allow duplicates");
    } else {
      EXPECT_EQ(list.AddObject("B", &added), c.index);
    }
    EXPECT_EQ(ItemsOf(list), c.items) << c.rule;
    // Looks the first item up by its object, because its position depends on the rule: b stays at
    // 0 unless the accepted B pushed it to 1.
    const int32_t b = list.IndexOfObject(&existing);
    ASSERT_GE(b, 0);
    EXPECT_EQ(list.Strings(b), "b");
    EXPECT_EQ(list.IndexOfObject(&added) >= 0, c.rule == dupAccept);
  }

  // dupAccept puts a new equal item before all the equal ones.
  TAnsiStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  Fill(list, {"a", "c", "b", "b"});
  // The list is a, b, b, c at this point, so 1 is the place before the first b.
  EXPECT_EQ(list.AddObject("b", &added), 1);
  EXPECT_EQ(list.Objects(1), &added);
}

TEST(AnsiStringListSorted, FindReportsFoundAndPosition) {
  const Items items = {"b", "d", "d", "d", "f"};
  // With several equal items the rule decides which one is reported: accepting gives the first, d
  // at 1, while the other rules give the one the binary search meets first, the middle index 2 of
  // 0 to 4. A text that is not found yields its insertion position, up to Count: c gives 1 and g
  // gives 5.
  const struct {
    std::string s;
    TDuplicates rule;
    bool found;
    int32_t index;
  } cases[] = {
      {"a", dupIgnore, false, 0}, {"b", dupIgnore, true, 0},  {"c", dupIgnore, false, 1},
      {"d", dupIgnore, true, 2},  {"d", dupError, true, 2},   {"d", dupAccept, true, 1},
      {"e", dupAccept, false, 4}, {"g", dupIgnore, false, 5},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    // Duplicates must be accepted while the list is filled, or the three d would shrink to one.
    // The rule under test is set afterwards.
    list.SetDuplicates(dupAccept);
    list.SetSorted(true);
    Fill(list, items);
    list.SetDuplicates(c.rule);
    // A start value that no case expects, so the test notices if Find leaves the index unwritten
    // when nothing matches.
    int32_t index = -7;
    EXPECT_EQ(list.Find(c.s, index), c.found) << c.s;
    EXPECT_EQ(index, c.index) << c.s << " " << c.rule;
  }
}

TEST(AnsiStringListSorted, RefusedChangesLeaveTheListAsItWas) {
  int unused = 0;
  TCountedObject o1(&unused), o2(&unused);
  // These would put a text at a place the caller chose, or change an item's text, and so could
  // break the order. Storing a value is refused whether or not the name exists yet, and the
  // refusal comes before the index is examined, as -1 shows.
  const std::function<void(TAnsiStringList&)> refused[] = {
      [](TAnsiStringList& l) { l.SetStrings(0, "z"); },
      [](TAnsiStringList& l) { l.Insert(0, "z"); },
      [&](TAnsiStringList& l) { l.InsertObject(1, "z", &o2); },
      [](TAnsiStringList& l) { l.Move(0, 2); },
      [](TAnsiStringList& l) { l.SetValues("a", "1"); },
      [](TAnsiStringList& l) { l.SetValues("new", "1"); },
      [](TAnsiStringList& l) { l.SetValueFromIndex(0, "1"); },
      [](TAnsiStringList& l) { l.SetValueFromIndex(-1, "1"); },
  };
  for (const auto& op : refused) {
    TAnsiStringList list;
    list.SetSorted(true);
    Fill(list, {"c", "a", "b"});
    // Attaching an object does not affect the order, so a sorted list permits it. Checking it
    // afterwards shows that a refused change disturbed neither texts nor objects.
    list.SetObjects(0, &o1);
    EXPECT_EQ(MessageOf<EStringListError>([&] { op(list); }),
              "Operation not allowed on sorted list");
    EXPECT_EQ(ItemsOf(list), (Items{"a", "b", "c"}));
    EXPECT_EQ(list.Objects(0), &o1);
  }

  // What a sorted list allows.
  TAnsiStringList list;
  list.SetSorted(true);
  Fill(list, {"c", "a", "b"});
  list.SetObjects(1, &o2);
  EXPECT_EQ(list.Objects(1), &o2);
  // Exchange is allowed even though it breaks the order, so after it a binary search over this
  // list can no longer be relied on. The checks that follow read the items directly.
  list.Exchange(0, 2);
  EXPECT_EQ(ItemsOf(list), (Items{"c", "b", "a"}));
  list.SetValues("x", "");
  list.SetValueFromIndex(0, "");  // an empty value still deletes
  EXPECT_EQ(ItemsOf(list), (Items{"b", "a"}));
}

TEST(AnsiStringListSorted, SwitchingSortedAndCaseSensitiveKeepsFindRight) {
  TAnsiStringList list;
  // Without case this sorts to a, then b and B, then C and c2. The two b compare as equal, so
  // their mutual order is left open and only the places around them are checked.
  Fill(list, {"b", "C", "a", "B", "c2"});
  list.SetSorted(true);
  EXPECT_EQ(list.IndexOf("A"), 0);
  EXPECT_EQ(list.Strings(3), "C");
  EXPECT_EQ(list.Strings(4), "c2");

  // Switching case sensitivity re-sorts under the new comparison, so the
  // binary search keeps finding every item.
  list.SetCaseSensitive(true);
  // In the byte order of this environment capitals come before small letters, so B and C move to
  // the front.
  EXPECT_EQ(ItemsOf(list), (Items{"B", "C", "a", "b", "c2"}));
  for (const char* s : {"B", "C", "a", "b", "c2"}) {
    int32_t index = -1;
    EXPECT_TRUE(list.Find(s, index)) << s;
    EXPECT_EQ(list.Strings(index), s);
  }
  EXPECT_EQ(list.IndexOf("A"), -1);
  list.SetCaseSensitive(false);
  EXPECT_EQ(list.IndexOf("C2"), 4);
  EXPECT_EQ(list.IndexOf("A"), 0);

  // Sort and CustomSort leave a sorted list alone; switching off keeps the order.
  int calls = 0;
  list.CustomSort([&](TAnsiStringList*, int32_t, int32_t) { return ++calls, 0; });
  EXPECT_EQ(calls, 0);
  list.SetSorted(false);
  // Puts the items out of order on purpose: if switching off an already unsorted list sorted it
  // again, the comparison with the saved items would fail.
  list.Exchange(0, 4);
  const Items before = ItemsOf(list);
  list.SetSorted(false);
  EXPECT_EQ(ItemsOf(list), before);
}

// ---------------------------------------------------------------------------
// Comparison

TEST(AnsiStringListCompare, IndexOfFollowsCaseSensitivity) {
  const struct {
    std::string query;
    const char* without_case;  // the item found, nullptr for none
    const char* with_case;
  } cases[] = {
      {"ABC", "abc", nullptr},
      {"abc", "abc", "abc"},
      {"STRA\xc3\x9f"
       "E",
       "stra\xc3\x9f"
       "e",
       nullptr},  // ß has no capital in the locale
      {"STRASSE", nullptr, nullptr},
      {"\xc3\x89LAN", "\xc3\xa9lan", nullptr},  // É
      {"\xc3\xa9lan", "\xc3\xa9lan", "\xc3\xa9lan"},
      {"ABC\0"s, nullptr, nullptr},
  };
  // Answers the text instead of the index, since the same item stands at different positions in
  // the sorted and the unsorted list.
  auto found = [](const TAnsiStringList& list, std::string_view query) {
    const int32_t i = list.IndexOf(query);
    return i < 0 ? std::string("<none>") : list.Strings(i);
  };
  // Each query is put to an unsorted and a sorted list and must find the same item in both.
  // Switching case sensitivity on the filled list also covers the change of comparison in place.
  for (bool sorted : {false, true}) {
    for (const auto& c : cases) {
      TAnsiStringList list;
      Fill(list, {"abc",
                  "stra\xc3\x9f"
                  "e",
                  "\xc3\xa9lan"});
      list.SetSorted(sorted);
      EXPECT_EQ(found(list, c.query), c.without_case ? c.without_case : "<none>") << c.query;
      list.SetCaseSensitive(true);
      EXPECT_EQ(found(list, c.query), c.with_case ? c.with_case : "<none>") << c.query;
    }
  }

  TAnsiStringList pairs;
  pairs.Add("Key=v");
  EXPECT_EQ(pairs.Values("KEY"), "v");
  EXPECT_EQ(pairs.IndexOfName("kEy"), 0);
  pairs.SetCaseSensitive(true);
  EXPECT_EQ(pairs.Values("KEY"), "");
}

TEST(AnsiStringListCompare, CollationOfTheEnvironment) {
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  const locale_t locale = collation.Locale();
  ASSERT_NE(locale, locale_t(0));
  EXPECT_STREQ(nl_langinfo_l(CODESET, locale), "UTF-8");
  // The expectations on byte order hold in an environment that names C.UTF-8. The message tells
  // whoever runs the tests under another locale what is assumed here.
  EXPECT_TRUE(collation.ByteOrder()) << "C.UTF-8 has no collation rules";
  EXPECT_TRUE(TLocaleCollation(locale_t(0)).ByteOrder());

  // Case-sensitive: the sign of strcoll_l; case-insensitive: the sign of
  // strcoll_l over copies upper-cased through mbrtowc and towupper_l.
  std::mt19937 rng(12345);
  // The fixed seed makes a failing pair come back on the next run. No NULs are generated, because
  // strcoll_l would stop at the first one and compare less than the collation does.
  for (int i = 0; i < 20000; ++i) {
    const std::string a = RandomText(rng, false);
    // One pair in four shares the first half of a, so the comparison has to look past the opening
    // bytes. The cut may fall inside a character, which adds more malformed input.
    const std::string b = rng() % 4 == 0 ? a.substr(0, a.size() / 2) + RandomText(rng, false)
                                         : RandomText(rng, false);
    ASSERT_EQ(collation.Compare(a, b, true), Sign(strcoll_l(a.c_str(), b.c_str(), locale)))
        << testing::PrintToString(a) << " " << testing::PrintToString(b);
    const std::string ua = ReferenceUpper(a, locale);
    const std::string ub = ReferenceUpper(b, locale);
    ASSERT_EQ(collation.UpperCase(a), ua) << testing::PrintToString(a);
    ASSERT_EQ(collation.Compare(a, b, false), Sign(strcoll_l(ua.c_str(), ub.c_str(), locale)))
        << testing::PrintToString(a) << " " << testing::PrintToString(b);
  }
}

TEST(AnsiStringListCompare, UpperCaseAndNulRuns) {
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  // Capitals may be shorter or longer than their letters, so the result cannot be written over the
  // input. For ǆ the full capital is expected, not the title-case form ǅ.
  const struct {
    std::string in, out;
  } upper[] = {
      {"abc-xyz", "ABC-XYZ"},
      {"stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E"},
      {"\xc5\xbf", "S"},             // ſ: two bytes become one
      {"\xc9\x90", "\xe2\xb1\xaf"},  // ɐ: two bytes become three
      {"\xe2\xb1\xa5", "\xc8\xba"},  // ⱥ: three become two
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},
      {"\xc7\x86", "\xc7\x84"},  // ǆ
      {"a\0\xc3\xa9"s, "A\0\xc3\x89"s},
      {"\xff\xc3", "\xff\xc3"},  // not characters: kept
      {"\xc0\xaf\xed\xa0\x80z", "\xc0\xaf\xed\xa0\x80Z"},
  };
  for (const auto& c : upper) EXPECT_EQ(collation.UpperCase(c.in), c.out) << c.in;

  // Items with NULs compare run by run; fewer runs first when all are equal.
  const struct {
    std::string a, b;
    bool case_sensitive;
    int expected;
  } runs[] = {
      {"a\0b"s, "a\0c"s, true, -1}, {"a"s, "a\0"s, true, -1},     {"a\0"s, "a"s, true, 1},
      {"a\0b"s, "a\0b"s, true, 0},  {"A\0b"s, "a\0B"s, false, 0}, {"a\0z"s, "ab"s, true, -1},
      {"\0"s, ""s, true, 1},        {"b\0a"s, "a\0b"s, false, 1},
  };
  // The first run that differs decides: for "a\0z" against "ab" the runs a and ab already give -1,
  // and z is never weighed. "a\0" has an empty second run that "a" lacks, so it comes later.
  for (const auto& c : runs)
    EXPECT_EQ(collation.Compare(c.a, c.b, c.case_sensitive), c.expected)
        << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
}

// The list compares with the locale the environment names: run again as a
// child whose environment names a locale with collation rules.
TEST(AnsiStringListLocale, CollatesWithTheEnvironmentLocale) {
  quilltest::TempDir dir;
  for (const char* name : {"en_US", "tr_TR"}) {
    const std::string command = std::string("localedef -i ") + name + " -f UTF-8 '" + dir.path() +
                                "/" + name + ".UTF-8' >/dev/null 2>&1";
    // The exit status alone is not relied on: the built file must be there as well. A system
    // without the locale sources skips the test instead of failing it.
    if (std::system(command.c_str()) != 0 ||
        access((dir.path() + "/" + name + ".UTF-8/LC_COLLATE").c_str(), F_OK) != 0)
      GTEST_SKIP() << "localedef cannot build " << name << " (package locales missing?)";
  }
  // LOCPATH points the child's C library at the temporary folder, so the locales need not be
  // installed on the system.
  const std::string locpath = "LOCPATH=" + dir.path();
  // The C library keeps one block of a locale path for good once it has
  // loaded a locale from LOCPATH; the leak checker of sanitizer builds is told.
  quilltest::WriteFileBytes(dir.file("lsan.supp"), "leak:__argz_add_sep\n");
  const std::string lsan = "LSAN_OPTIONS=suppressions=" + dir.file("lsan.supp");
  // The child must receive QUILL_TEST_LOCALE: without it the test would skip itself and the
  // process would still exit with 0, which looks the same as a pass.
  EXPECT_EQ(RunSelf("AnsiStringListLocaleChild.DISABLED_English",
                    {locpath, lsan, "QUILL_TEST_LOCALE=en_US.UTF-8"}),
            0);
  EXPECT_EQ(RunSelf("AnsiStringListLocaleChild.DISABLED_Turkish",
                    {locpath, lsan, "QUILL_TEST_LOCALE=tr_TR.UTF-8"}),
            0);
}

namespace {

// In a child of the test above: takes the locale the parent asks for as the
// environment's, before anything uses the collation.
bool UseChildLocale() {
  const char* name = std::getenv("QUILL_TEST_LOCALE");
  if (name == nullptr) return false;
  // LC_ALL overrides the other locale variables, so the child's result does not depend on what it
  // inherited. It has to be set before the first call of TLocaleCollation::Environment.
  setenv("LC_ALL", name, 1);
  return true;
}

}  // namespace

TEST(AnsiStringListLocaleChild, DISABLED_English) {
  if (!UseChildLocale()) GTEST_SKIP() << "runs as a child of AnsiStringListLocale";
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  // Stops here if the built locale was not loaded. The random comparisons below would otherwise
  // test plain byte order and prove nothing about locale rules.
  ASSERT_FALSE(collation.ByteOrder()) << "the environment's rules are not in use";
  const locale_t locale = collation.Locale();

  std::mt19937 rng(99);
  for (int i = 0; i < 20000; ++i) {
    const std::string a = RandomText(rng, false);
    const std::string b = RandomText(rng, false);
    ASSERT_EQ(collation.Compare(a, b, true), Sign(strcoll_l(a.c_str(), b.c_str(), locale)));
    const std::string ua = ReferenceUpper(a, locale);
    const std::string ub = ReferenceUpper(b, locale);
    ASSERT_EQ(collation.Compare(a, b, false), Sign(strcoll_l(ua.c_str(), ub.c_str(), locale)));
  }
  // The run-by-run treatment of NULs has to hold under real collation rules too. It is tested
  // apart because strcoll_l cannot serve as a reference for it.
  EXPECT_LT(collation.Compare("a\0b"s, "a\0c"s, true), 0);
  EXPECT_GT(collation.Compare("a\0"s, "a"s, true), 0);

  // The list sorts by the locale's rules, not by bytes.
  Items words = {"banana",
                 "Apple",
                 "apple",
                 "cherry",
                 "\xc3\x89"
                 "clair",
                 "eclair",
                 "zebra",
                 "Zulu",
                 "co-op",
                 "coop",
                 "10",
                 "9"};
  TAnsiStringList list;
  Fill(list, words);
  list.SetCaseSensitive(true);
  list.Sort();
  // The reference order comes straight from strcoll_l. Comparing the two lists item by item works
  // only as long as no two of these words collate as equal, so keep that in mind when adding
  // words.
  std::sort(words.begin(), words.end(), [&](const std::string& x, const std::string& y) {
    return strcoll_l(x.c_str(), y.c_str(), locale) < 0;
  });
  EXPECT_EQ(ItemsOf(list), words);
  EXPECT_LT(list.IndexOf("apple"), list.IndexOf("banana"));
  EXPECT_LT(list.IndexOf("banana"), list.IndexOf("Zulu"));  // not byte order

  list.SetCaseSensitive(false);
  list.SetSorted(true);
  // Without case Apple and apple are equal and may stand in either order, so neighbours are
  // compared instead of the whole list.
  for (int32_t i = 1; i < list.Count(); ++i)
    EXPECT_LE(list.CompareStrings(list.Strings(i - 1), list.Strings(i)), 0);
  EXPECT_GE(list.IndexOf("APPLE"), 0);
  EXPECT_GE(list.IndexOf("\xc3\xa9"
                         "CLAIR"),
            0);
}

TEST(AnsiStringListLocaleChild, DISABLED_Turkish) {
  if (!UseChildLocale()) GTEST_SKIP() << "runs as a child of AnsiStringListLocale";
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  // The Turkish capital of i is İ, and ı's is I.
  EXPECT_EQ(collation.UpperCase("iı"), "\xc4\xb0I");
  TAnsiStringList list;
  // Both sides are compared by their capitals. In Turkish kilim becomes KİLİM, so a query needs i
  // or İ in those places, and ISIK keeps its dotless I, which matches ı but not i.
  Fill(list, {"kilim", "ISIK"});
  EXPECT_EQ(list.IndexOf("K\xc4\xb0LIM"), -1);  // the capital of i is İ, not I: no match
  EXPECT_EQ(list.IndexOf("k\xc4\xb0lim"), 0);
  EXPECT_EQ(list.IndexOf("\xc4\xb1\xc5\x9f\xc4\xb1k"), -1);  // ışık: ş is not S
  EXPECT_EQ(list.IndexOf("\xc4\xb1sik"), -1);                // i of "sik" is İ
  EXPECT_EQ(list.IndexOf("\xc4\xb1S\xc4\xb1k"), 1);          // ıSık
  list.SetSorted(true);
  EXPECT_EQ(list.IndexOf("K\xc4\xb0L\xc4\xb0M"), 1);  // ISIK sorts first
}

// ---------------------------------------------------------------------------
// Capacity and events

TEST(AnsiStringListCapacity, GrowsInTheListsSteps) {
  // The capacity grows by 4 up to 12, then by 16 up to 76, and after that by a quarter, rounded
  // down: 76 + 19 = 95 and 95 + 23 = 118. The rows stand at the edges, where one more item forces
  // the next step.
  const struct {
    int adds;
    int32_t capacity;
  } cases[] = {{1, 4},   {4, 4},   {5, 8},   {9, 12},  {13, 28},
               {29, 44}, {45, 60}, {61, 76}, {77, 95}, {96, 118}};
  for (const auto& c : cases) {
    TAnsiStringList list;
    for (int i = 0; i < c.adds; ++i) list.Add(std::to_string(i));
    EXPECT_EQ(list.Capacity(), c.capacity) << c.adds;
  }

  TAnsiStringList list;
  for (int i = 0; i < 20; ++i) list.Add(std::to_string(i));
  list.SetCapacity(200);
  EXPECT_EQ(list.Capacity(), 200);
  list.SetCapacity(3);  // never below Count
  EXPECT_EQ(list.Capacity(), 20);
  EXPECT_EQ(list.Strings(19), "19");
  // Clearing a list with items gives the storage back as well, so a capacity reserved earlier does
  // not survive it.
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
  list.SetCapacity(10);
  list.Clear();  // nothing happens on an empty list
  EXPECT_EQ(list.Capacity(), 10);
}

TEST(AnsiStringListEvents, OnePairOfNotificationsPerChange) {
  const struct {
    const char* name;
    // Operations made of several smaller ones, such as setting Text or AddStrings, must still fire
    // one pair, as must nested updates, where only the outermost level counts. Refused and failing
    // calls fire none, so their checks have to come before the first notification.
    std::function<void(TAnsiStringList&)> op;
    int pairs;
    bool sorted = false;
  } cases[] = {
      {"Add", [](TAnsiStringList& l) { l.Add("x"); }, 1},
      {"Put", [](TAnsiStringList& l) { l.SetStrings(0, "x"); }, 1},
      {"PutObject", [](TAnsiStringList& l) { l.SetObjects(0, nullptr); }, 1},
      {"Insert", [](TAnsiStringList& l) { l.Insert(1, "x"); }, 1},
      {"Delete", [](TAnsiStringList& l) { l.Delete(0); }, 1},
      {"Exchange", [](TAnsiStringList& l) { l.Exchange(0, 1); }, 1},
      {"Move", [](TAnsiStringList& l) { l.Move(0, 1); }, 1},
      {"Clear", [](TAnsiStringList& l) { l.Clear(); }, 1},
      {"Sort", [](TAnsiStringList& l) { l.Sort(); }, 1},
      {"Text", [](TAnsiStringList& l) { l.SetTextStr("a\nb\nc"); }, 1},
      {"DelimitedText", [](TAnsiStringList& l) { l.SetDelimitedText("a,b,c"); }, 1},
      {"AddStrings",
       [](TAnsiStringList& l) {
         TAnsiStringList other;
         Fill(other, {"p", "q"});
         l.AddStrings(other);
       },
       1},
      {"Nested updates",
       [](TAnsiStringList& l) {
         l.BeginUpdate();
         l.BeginUpdate();
         l.Add("x");
         l.EndUpdate();
         l.Delete(0);
         l.EndUpdate();
       },
       1},
      {"Unbalanced EndUpdate", [](TAnsiStringList& l) { l.EndUpdate(); }, 0},
      {"Refused Put",
       [](TAnsiStringList& l) {
         try {
           l.SetStrings(0, "x");
         } catch (const EStringListError&) {
         }
       },
       0, true},
      {"Bad index",
       [](TAnsiStringList& l) {
         try {
           l.Delete(9);
         } catch (const EStringListError&) {
         }
       },
       0},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    Fill(list, {"b", "a"});
    list.SetSorted(c.sorted);
    std::string trace;
    // The handlers are attached after filling and sorting, so the trace holds the tested operation
    // alone. Each entry carries the count at that moment: adding to two items gives "<2>3".
    list.SetOnChanging([&](TAnsiStringList* l) { trace += "<" + std::to_string(l->Count()); });
    list.SetOnChange([&](TAnsiStringList* l) { trace += ">" + std::to_string(l->Count()); });
    c.op(list);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '<'), c.pairs) << c.name << " " << trace;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '>'), c.pairs) << c.name << " " << trace;
    if (c.pairs) {
      EXPECT_EQ(trace[0], '<') << c.name;
    }
    // The update level must be back at zero even after an exception, and an EndUpdate without a
    // beginning must not push it below. Otherwise later notifications would be held back or come
    // at the wrong time.
    EXPECT_EQ(list.UpdateCount(), 0) << c.name;
  }

  // Notifications see the list before and after the change; destruction fires none.
  auto list = std::make_unique<TAnsiStringList>();
  std::string trace;
  list->SetOnChanging([&](TAnsiStringList* l) { trace += "<" + std::to_string(l->Count()); });
  list->SetOnChange([&](TAnsiStringList* l) { trace += ">" + std::to_string(l->Count()); });
  list->Add("x");
  EXPECT_EQ(trace, "<0>1");
  list.reset();
  EXPECT_EQ(trace, "<0>1");
}

// ---------------------------------------------------------------------------
// Attached objects

TEST(AnsiStringListObjects, OnlyClearAndFreeDropsThemTheWayTheirClassNeeds) {
  int plain_destroyed = 0;
  int retained_destroyed = 0;
  auto* plain = new TCountedObject(&plain_destroyed);
  // New hands out an object with one reference, which the list takes over without adding its own.
  // With kept holding another, shared stands at two references and owned at one.
  auto* shared = New<TCountedRetainable>(&retained_destroyed);  // the list's reference
  auto* owned = New<TCountedRetainable>(&retained_destroyed);   // the list's reference
  Ref<TCountedRetainable> kept(shared);                         // one more, held here
  // Weak references are separate objects that may outlive their target, which lets the test ask
  // about an object after it is gone without touching freed memory.
  std::unique_ptr<TWeakRef> weak_shared(shared->GetWeakRef());
  std::unique_ptr<TWeakRef> weak_owned(owned->GetWeakRef());

  {
    TAnsiStringList list;
    list.AddObject("plain", plain);
    list.AddObject("shared", shared);
    list.AddObject("owned", owned);
    list.Delete(0);
    list.Clear();
  }  // neither Delete, Clear nor destruction touch the objects
  EXPECT_EQ(plain_destroyed, 0);
  EXPECT_EQ(retained_destroyed, 0);

  TAnsiStringList list;
  list.AddObject("plain", plain);
  list.AddObject("none", nullptr);
  list.AddObject("shared", shared);
  list.AddObject("owned", owned);
  // Each object gets what its class needs: plain is deleted, the null entry is passed over, shared
  // drops from two references to one, and owned drops from one to none and is destroyed.
  list.ClearAndFree();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(plain_destroyed, 1);
  // Retained objects are released, not deleted: the one still held elsewhere
  // lives on with one reference less, the other is gone and its weak
  // reference says so.
  EXPECT_EQ(retained_destroyed, 1);
  EXPECT_EQ(shared->RefCount(), 1);
  EXPECT_EQ(weak_shared->PeekTarget(), shared);
  EXPECT_EQ(weak_owned->RetainTarget(), nullptr);
  kept.reset();
  EXPECT_EQ(retained_destroyed, 2);
  EXPECT_EQ(weak_shared->RetainTarget(), nullptr);
}

// ---------------------------------------------------------------------------
// Names and values

TEST(AnsiStringListNameValue, NamesValuesAndValueFromIndex) {
  TAnsiStringList list;
  // The items cover a repeated name, a missing separator, an empty name, an empty value and a
  // second separator. Names and values split at the first separator, so "a=b=c" is the name a with
  // the value b=c.
  Fill(list, {"k=v", "k=w", "abc", "=x", "n=", "a=b=c"});
  const struct {
    std::string name, value_from_index;
  } by_index[] = {{"k", "v"}, {"k", "w"}, {"", ""}, {"", "x"}, {"n", ""}, {"a", "b=c"}};
  for (int32_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.Names(i), by_index[i].name) << i;
    EXPECT_EQ(list.ValueFromIndex(i), by_index[i].value_from_index) << i;
  }
  EXPECT_EQ(list.ValueFromIndex(-1), "");
  // A repeated name answers its first item, so k gives v, not w. An item without a separator has
  // no name to be found by: "abc" gives nothing, and the empty name finds "=x" instead of it.
  const struct {
    std::string name, value;
  } by_name[] = {{"k", "v"}, {"K", "v"},   {"abc", ""}, {"", "x"},
                 {"n", ""},  {"a", "b=c"}, {"q", ""}};
  for (const auto& c : by_name) EXPECT_EQ(list.Values(c.name), c.value) << c.name;

  // A name matched without case may differ in length from the query: the
  // value starts after the item's own separator (ſ is two bytes, S one).
  TAnsiStringList wide;
  wide.Add("\xc5\xbf=1");
  EXPECT_EQ(wide.Values("S"), "1");

  // An existing name is replaced in place, and an unknown one is appended, here at index 6. The
  // later deletion of item 0 moves the rest down by one, which the indexes in the following checks
  // take into account.
  list.SetValues("k", "z");
  list.SetValues("new", "1");
  EXPECT_EQ(list.Strings(0), "k=z");
  EXPECT_EQ(list.Strings(6), "new=1");
  list.SetValues("K", "");  // deletes the first item named k
  EXPECT_EQ(list.Strings(0), "k=w");
  list.SetValues("missing", "");
  EXPECT_EQ(list.Count(), 6);

  list.SetValueFromIndex(-1, "q");  // appends an item with an empty name
  EXPECT_EQ(list.Strings(6), "=q");
  list.SetValueFromIndex(2, "y");  // "=x": empty name
  EXPECT_EQ(list.Strings(2), "=y");
  list.SetValueFromIndex(1, "v2");  // "abc": no separator, the whole text is the name
  EXPECT_EQ(list.Strings(1), "=v2");
  const Items before = ItemsOf(list);
  // The list holds seven items here, so 7 is the first index past the end. Only -1 has the special
  // meaning of appending.
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.SetValueFromIndex(7, "r"); }),
            "List index (7) out of bounds");
  EXPECT_EQ(ItemsOf(list), before);
  // An empty value deletes item 0 and takes the count from 7 to 6. With index -1 there is nothing
  // to delete and nothing is appended, so the count stays.
  list.SetValueFromIndex(0, "");
  list.SetValueFromIndex(-1, "");
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Strings(0), "=v2");

  TAnsiStringList colon;
  colon.SetNameValueSeparator(':');
  // With a colon as separator the equals sign is an ordinary character and remains part of the
  // value.
  colon.Add("host:port=1");
  EXPECT_EQ(colon.Names(0), "host");
  EXPECT_EQ(colon.Values("HOST"), "port=1");
}

// ---------------------------------------------------------------------------
// Errors, editing, copying

TEST(AnsiStringListErrors, BadIndexesRaiseTheIndexErrorAndChangeNothing) {
  // The message names the offending argument, not simply the first one: Exchange(0, 3) reports 3
  // and Exchange(-2, 0) reports -2.
  const struct {
    std::function<void(TAnsiStringList&)> op;
    int64_t index;
  } cases[] = {
      {[](TAnsiStringList& l) { l.Get(-1); }, -1},
      {[](TAnsiStringList& l) { l.Strings(3); }, 3},
      {[](TAnsiStringList& l) { l.SetStrings(3, "x"); }, 3},
      {[](TAnsiStringList& l) { l.Objects(3); }, 3},
      {[](TAnsiStringList& l) { l.SetObjects(-1, nullptr); }, -1},
      {[](TAnsiStringList& l) { l.Delete(3); }, 3},
      {[](TAnsiStringList& l) { l.Exchange(0, 3); }, 3},
      {[](TAnsiStringList& l) { l.Exchange(-2, 0); }, -2},
      {[](TAnsiStringList& l) { l.Insert(4, "x"); }, 4},
      {[](TAnsiStringList& l) { l.InsertObject(-1, "x", nullptr); }, -1},
      {[](TAnsiStringList& l) { l.Move(3, 0); }, 3},
      {[](TAnsiStringList& l) { l.Move(0, 3); }, 3},
      {[](TAnsiStringList& l) { l.Names(5); }, 5},
      {[](TAnsiStringList& l) { l.ValueFromIndex(3); }, 3},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    Fill(list, {"a", "b", "c"});
    const std::string expected = "List index (" + std::to_string(c.index) + ") out of bounds";
    EXPECT_EQ(MessageOf<EStringListError>([&] { c.op(list); }), expected);
    // The operation runs a second time and is caught as EListError, so handlers written for the
    // general class see these errors as well. It can be repeated because the first failure changed
    // nothing.
    EXPECT_EQ(MessageOf<EListError>([&] { c.op(list); }), expected);
    EXPECT_EQ(ItemsOf(list), (Items{"a", "b", "c"}));
  }
}

TEST(AnsiStringListEditing, MoveExchangeAddStringsAndEquals) {
  int unused = 0;
  TCountedObject o(&unused);
  TAnsiStringList list;
  Fill(list, {"a", "b", "c", "d"});
  list.SetObjects(0, &o);
  list.Move(0, 2);
  EXPECT_EQ(ItemsOf(list), (Items{"b", "c", "a", "d"}));
  EXPECT_EQ(list.Objects(2), &o);
  // From b, c, a, d the move gives d, b, c, a, and the exchange then d, c, b, a. The object set on
  // a travels along and ends at index 3.
  list.Move(3, 0);
  list.Exchange(1, 2);
  EXPECT_EQ(ItemsOf(list), (Items{"d", "c", "b", "a"}));
  EXPECT_EQ(list.Objects(3), &o);
  list.Move(1, 1);
  EXPECT_EQ(list.GetFirst(), "d");
  EXPECT_EQ(TAnsiStringList().GetFirst(), "");

  TAnsiStringList copy;
  copy.AddStrings(list);
  EXPECT_TRUE(copy.Equals(list));
  EXPECT_EQ(copy.Objects(3), &o);
  copy.AddStrings(copy);  // the list itself: every item once more
  EXPECT_EQ(ItemsOf(copy), (Items{"d", "c", "b", "a", "d", "c", "b", "a"}));
  EXPECT_FALSE(copy.Equals(list));
  copy.SetStrings(0, "D");
  copy.SetTextStr("D\nc\nb\na\n");
  EXPECT_FALSE(copy.Equals(list));  // bytes compared exactly
  copy.SetStrings(0, "d");
  EXPECT_TRUE(copy.Equals(list));  // objects are not compared

  // A separator is written only once there is text in front of it, so leading empty items vanish:
  // "", a, "", b grows as "", "a", "a;", "a;;b". This form cannot be read back without loss.
  const struct {
    Items items;
    std::string text;
  } semicolon[] = {
      {{"", "a", "", "b"}, "a;;b"}, {{}, ""}, {{"", ""}, ""}, {{"a"}, "a"}, {{"a", ""}, "a;"}};
  for (const auto& c : semicolon) {
    TAnsiStringList l;
    Fill(l, c.items);
    EXPECT_EQ(l.GetSemicolonText(), c.text);
  }
}

TEST(AnsiStringListEditing, AssignCopiesItemsAndSeparators) {
  LineBreakStyleGuard guard;
  TAnsiStringList source;
  source.SetDelimiter(';');
  source.SetQuoteChar('\'');
  source.SetNameValueSeparator(':');
  source.SetLineBreakStyle(TLineEndingCRLF);
  Fill(source, {"a:1", "b c"});
  // Changed between making the two lists, so that source and dest start with different line
  // breaks. The check below then shows that Assign copies the separators but leaves the line break
  // of the target alone.
  DefaultLineBreakStyle = TLineEndingLF;
  TAnsiStringList dest;
  Fill(dest, {"old"});
  dest.Assign(source);
  EXPECT_EQ(ItemsOf(dest), ItemsOf(source));
  EXPECT_EQ(dest.Values("A"), "1");
  EXPECT_EQ(dest.DelimitedText(), "a:1;'b c'");
  EXPECT_EQ(dest.Defined(), source.Defined());
  EXPECT_EQ(dest.LineBreakStyle(), TLineEndingLF);

  // Clearing the target before copying would empty the source as well, so assigning a list to
  // itself must leave it whole.
  dest.Assign(dest);
  EXPECT_EQ(ItemsOf(dest), ItemsOf(source));

  TMemoryStream stream;
  // The refusal names the classes of both sides, with nil standing for a missing source, and must
  // come before the target is cleared, since its items are checked afterwards.
  EXPECT_EQ(MessageOf<EConvertError>([&] { dest.Assign(&stream); }),
            "Cannot assign a TMemoryStream to a TAnsiStringList.");
  EXPECT_EQ(MessageOf<EConvertError>([&] { dest.Assign(nullptr); }),
            "Cannot assign a nil to a TAnsiStringList.");
  EXPECT_EQ(ItemsOf(dest), ItemsOf(source));
}

TEST(AnsiStringListEditing, RemoveStringsAndEnumerator) {
  // All occurrences go, not just the first: with case, both a and the B leave, and A, b and É
  // stay. É survives even without case, because this folding stops at ASCII, unlike that of
  // IndexOf.
  const struct {
    bool case_sensitive;
    Items remaining;
  } cases[] = {
      {true, {"A", "b", "\xc3\x89"}}, {false, {"\xc3\x89"}},  // ASCII letters only: É and é differ
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    Fill(list, {"a", "A", "b", "\xc3\x89", "a", "B"});
    TAnsiStringList other;
    Fill(other, {"a", "\xc3\xa9", "B", "zzz"});
    list.RemoveStrings(other, c.case_sensitive);
    EXPECT_EQ(ItemsOf(list), c.remaining) << c.case_sensitive;
  }
  TAnsiStringList self;
  Fill(self, {"x", "y"});
  // The list being emptied is also the one that says what to remove, so the removal must cope with
  // its argument shrinking.
  self.RemoveStrings(self, true);
  EXPECT_EQ(self.Count(), 0);

  auto empty = self.GetEnumerator();
  EXPECT_FALSE(empty->MoveNext());
  Fill(self, {"first", "second"});
  auto it = self.GetEnumerator();
  Items seen;
  while (it->MoveNext()) seen.push_back(it->GetCurrent());
  EXPECT_EQ(seen, (Items{"first", "second"}));
  EXPECT_FALSE(it->MoveNext());
  EXPECT_EQ(it->GetCurrent(), "second");
}

namespace {

// The smallest descendant: items in a vector, no objects, no sorting.
class TVectorStrings : public TAnsiStrings {
 public:
  // A bad index raises std::out_of_range here, not the list error that TAnsiStringList gives.
  std::string Get(int32_t Index) const override { return items_.at(size_t(Index)); }
  int32_t GetCount() const override { return int32_t(items_.size()); }
  void Clear() override { items_.clear(); }
  // Performs no range check, so callers must pass an index of an existing item. Insert also
  // accepts the count itself, which appends.
  void Delete(int32_t Index) override { items_.erase(items_.begin() + Index); }
  void Insert(int32_t Index, std::string S) override {
    items_.insert(items_.begin() + Index, std::move(S));
  }

 private:
  Items items_;
};

}  // namespace

TEST(AnsiStringListBase, EverythingElseGoesThroughTheVirtualOperations) {
  int unused = 0;
  TCountedObject o(&unused);
  TVectorStrings base;
  base.SetLineBreakStyle(TLineEndingLF);
  base.SetTextStr("k=v\nabc\n\"q\"");
  EXPECT_EQ(base.AddObject("z", &o), 3);  // the base keeps no objects
  EXPECT_EQ(base.Objects(3), nullptr);
  EXPECT_EQ(base.Capacity(), 4);
  // The base class builds its editing from the few operations above. The exchange turns z to the
  // front and k=v to the end, and the move brings k=v back to index 1, which gives the order
  // checked next.
  base.SetStrings(1, "ABC");  // Delete + InsertObject
  base.Exchange(0, 3);
  base.Move(3, 1);
  EXPECT_EQ(ItemsOf(base), (Items{"z", "k=v", "ABC", "\"q\""}));
  EXPECT_EQ(base.IndexOf("abc"), 2);  // the base always ignores case
  EXPECT_EQ(base.Values("K"), "v");
  EXPECT_EQ(base.Text(), "z\nk=v\nABC\n\"q\"\n");
  // The quotes belong to the item, so each is doubled and the whole is quoted once more: three on
  // either side of q.
  EXPECT_EQ(base.DelimitedText(), "z,k=v,ABC,\"\"\"q\"\"\"");

  TAnsiStringList list;
  list.Assign(base);
  EXPECT_TRUE(list.Equals(base));
  TVectorStrings back;
  back.Assign(list);
  EXPECT_TRUE(back.Equals(list));
}

// ---------------------------------------------------------------------------
// Streams and files

namespace {

// A stream that reports a size of its choosing and delivers its bytes a few
// at a time; Write accepts nothing.
class TScriptedStream : public TStream {
 public:
  QUILL_CLASS_NAME(TScriptedStream)
  TScriptedStream(std::string data, int64_t reported_size, int32_t chunk)
      : data_(std::move(data)), reported_size_(reported_size), chunk_(chunk) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    // The smallest of the request, the chunk and what is left, so a read may return less than
    // asked for. At the end of the data it gives 0, which is how a reader learns that it is
    // finished.
    const size_t n = std::min({size_t(Count), size_t(chunk_), data_.size() - pos_});
    std::memcpy(Buffer, data_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  // Reports positions without ever moving pos_, so only Read advances through the data. A negative
  // size makes each seek fail, and asking for the current position with offset 0 gives the true
  // one.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (reported_size_ < 0) return -1;  // cannot seek
    if (Origin == soEnd) return reported_size_;
    return Origin == soCurrent && Offset == 0 ? int64_t(pos_) : Offset;
  }
  int64_t GetSize() override { return reported_size_; }

 private:
  std::string data_;
  int64_t reported_size_;
  int32_t chunk_;
  size_t pos_ = 0;
};

std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

}  // namespace

TEST(AnsiStringListStreams, FilesRoundTripAndErrorsKeepTheList) {
  quilltest::TempDir dir;
  const std::string name = dir.file("list.txt");
  TAnsiStringList list;
  list.SetLineBreakStyle(TLineEndingCRLF);
  Fill(list, {"first", "with\0nul"s, "", "\xc3\xa9"});
  list.SaveToFile(name);
  // The last item gets a break too. That is why the empty third item survives loading: it stands
  // as a line of its own between two breaks.
  EXPECT_EQ(quilltest::ReadFileBytes(name), "first\r\nwith\0nul\r\n\r\n\xc3\xa9\r\n"s);

  TAnsiStringList loaded;
  loaded.LoadFromFile(name);
  EXPECT_TRUE(loaded.Equals(list));

  const std::string missing = dir.file("missing.txt");
  // Only the beginning of the message is compared, because rfind with position 0 matches at the
  // start or not at all. What follows the file name is left open.
  EXPECT_EQ(MessageOf<EFOpenError>([&] {
              loaded.LoadFromFile(missing);
            }).rfind("Unable to open file \"" + missing + "\"", 0),
            0u);
  EXPECT_TRUE(loaded.Equals(list));
  EXPECT_THROW(loaded.SaveToFile(dir.file("no/such/dir.txt")), EFCreateError);

  TScriptedStream refusing("", 0, 1);
  // The stream accepts no bytes, and saving must turn that short write into an exception instead
  // of ending as if all had been stored.
  EXPECT_EQ(MessageOf<EWriteError>([&] { list.SaveToStream(refusing); }), "Stream write error");
}

TEST(AnsiStringListStreams, LoadReadsTheRestOfAnyStream) {
  const std::string text = Lines(30000);  // well past one read chunk
  // The reported size may serve as a hint at most: loading has to go on until Read returns
  // nothing. Cut to 32 bits, 2^31 + 10 would turn negative and 2^32 + 3 would become 3, so either
  // would lose lines if it were trusted.
  const struct {
    const char* name;
    int64_t reported_size;
    int32_t chunk;
  } cases[] = {
      {"size above 2 GiB, data arrives a few bytes at a time", (int64_t(1) << 31) + 10, 7},
      {"size above 4 GiB", (int64_t(1) << 32) + 3, 1 << 20},
      {"stream that cannot seek", -1, 4096},
      {"stream longer than it says", 5, 1000},
      {"exact size", int64_t(text.size()), INT32_MAX},
  };
  for (const auto& c : cases) {
    TScriptedStream stream(text, c.reported_size, c.chunk);
    TAnsiStringList list;
    list.LoadFromStream(stream);
    // An ASSERT, because reading item 29999 of a shorter list would raise an exception and hide
    // which stream failed.
    ASSERT_EQ(list.Count(), 30000) << c.name;
    EXPECT_EQ(list.Strings(29999), "line 29999") << c.name;
  }

  TMemoryStream memory;
  memory.WriteString("skip\nkeep\nthis");
  // Five bytes skip "skip" and its line break. Loading starts at the current position and does not
  // rewind.
  memory.SetPosition(5);
  TAnsiStringList list;
  list.LoadFromStream(memory);
  EXPECT_EQ(ItemsOf(list), (Items{"keep", "this"}));
}

// ---------------------------------------------------------------------------
// Sorting

TEST(AnsiStringListSort, SortFollowsTheCollationAndCarriesObjects) {
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  std::mt19937 rng(777);
  for (bool case_sensitive : {true, false}) {
    // Owns the attached objects, since the list does not. Declared before the list, it is also
    // destroyed after it.
    std::vector<std::unique_ptr<TCountedObject>> objects;
    int unused = 0;
    TAnsiStringList list;
    list.SetCaseSensitive(case_sensitive);
    // Remembers which text each object was added with, so the loop after sorting can tell whether
    // texts and objects were moved together.
    std::map<TObject*, std::string> text_of;
    for (int i = 0; i < 3000; ++i) {
      objects.push_back(std::make_unique<TCountedObject>(&unused));
      std::string s = RandomText(rng, true, 8);
      text_of[objects.back().get()] = s;
      list.AddObject(std::move(s), objects.back().get());
    }
    Items expected = ItemsOf(list);
    list.Sort();
    for (int32_t i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(text_of[list.Objects(i)], list.Strings(i));
      if (i > 0) {
        ASSERT_LE(collation.Compare(list.Strings(i - 1), list.Strings(i), case_sensitive), 0) << i;
      }
    }
    Items sorted = ItemsOf(list);
    // Sorting both copies by bytes removes the influence of order, so equality here means that no
    // item was lost, doubled or altered by the sort.
    std::sort(expected.begin(), expected.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
  }

  TAnsiStringList list;
  Fill(list, {"3", "1", "2", "10"});
  // The comparison receives indexes, not texts, and reads the items at their present places.
  // Subtracting the first from the second gives the descending order.
  list.CustomSort([](TAnsiStringList* l, int32_t a, int32_t b) {
    return std::stoi(l->Strings(b)) - std::stoi(l->Strings(a));  // numerically, descending
  });
  EXPECT_EQ(ItemsOf(list), (Items{"10", "3", "2", "1"}));
}

TEST(AnsiStringListSort, AdversarialOrderKeepsTheStackShallow) {
  // A comparison that decides the items' values only as the sort asks about
  // them, always so that the pivot is the worst choice (McIlroy's adversary):
  // quadratic work and, in a plain quicksort, recursion as deep as the list.
  constexpr int kCount = 2000;
  TAnsiStringList list;
  // The number stored as the object identifies an item wherever the sort has moved it. It is never
  // used as a pointer, and nothing may free it.
  for (int i = 0; i < kCount; ++i) list.AddObject(std::to_string(i), UIntToObj(uintptr_t(i)));
  // The decided values run from 0 up and stay below kCount, so an undecided item counts as larger
  // than any decided one.
  std::vector<int> value(kCount, kCount);  // kCount: not decided yet
  int solid = 0;
  int candidate = 0;
  const char* top = nullptr;
  ptrdiff_t deepest = 0;
  list.CustomSort([&](TAnsiStringList* l, int32_t i, int32_t j) {
    const char marker = 0;
    // The address of a local variable stands for the stack depth. The first call sets the mark,
    // and as the stack grows downwards, deeper calls lie below it and give a positive difference.
    if (top == nullptr) top = &marker;
    deepest = std::max(deepest, top - &marker);
    const int x = int(ObjToUInt(l->Objects(i)));
    const int y = int(ObjToUInt(l->Objects(j)));
    // When both are undecided, one gets the next value, preferably the current candidate, which is
    // likely the pivot. The pivot thus turns out smaller than nearly everything still open, and
    // each partition splits off very little.
    if (value[x] == kCount && value[y] == kCount) value[x == candidate ? x : y] = solid++;
    // Whichever item is still open after the comparison becomes the next candidate, because a sort
    // keeps comparing against its pivot.
    if (value[x] == kCount) {
      candidate = x;
    } else if (value[y] == kCount) {
      candidate = y;
    }
    return value[x] - value[y];
  });
  // The values handed out along the way must still be respected by the result: confusing the sort
  // is no excuse for a wrong order.
  for (int32_t i = 1; i < kCount; ++i)
    ASSERT_LE(value[std::stoi(list.Strings(i - 1))], value[std::stoi(list.Strings(i))]);
  // Logarithmic depth: a few dozen frames at most, far below one per item.
  EXPECT_LT(deepest, 64 * 1024) << "stack grew by " << deepest << " bytes";
}

TEST(AnsiStringListThreaded, ListsInSeveralThreadsShareTheCollation) {
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is never resized, so no lock is needed. The
  // counts are read after all threads have been joined.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value, since it changes while the threads run. It picks the
    // seed and lets threads with and without case sensitivity use the shared collation side by
    // side.
    threads.emplace_back([t, &failures] {
      std::mt19937 rng{unsigned(t)};
      TAnsiStringList list;
      list.SetCaseSensitive(t % 2 == 0);
      for (int i = 0; i < 2000; ++i) list.Add(RandomText(rng, true));
      list.Sort();
      for (int32_t i = 1; i < list.Count(); ++i)
        if (list.CompareStrings(list.Strings(i - 1), list.Strings(i)) > 0) ++failures[size_t(t)];
      // Turning on sorting makes the lookups below search the ordered list, so a comparison
      // disturbed by another thread would show up as an item that cannot be found.
      list.SetSorted(true);
      for (int32_t i = 0; i < list.Count(); ++i)
        if (list.IndexOf(list.Strings(i)) < 0) ++failures[size_t(t)];
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}
