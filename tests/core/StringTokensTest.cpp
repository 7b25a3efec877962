/*
 * Pins down the behaviour of the string helpers in core/StringTokens.h, largely through tables of
 * cases whose rows run through one or more related functions. Where positions are involved, the
 * text helpers count from 1 and return 0 for "not found", while token, item and line numbers count
 * from 0. The mask matcher and the forward search are also run on pseudo-random inputs against
 * slow, plain reference versions kept beside their tests. Rewriting files on disk has its own
 * fixture, which gives each test a temporary directory and saves and restores the global
 * line-break style around it.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/StringTokens.h"
#include "tests/support/TempDir.h"

using namespace core;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------
// Tokens

struct TokenCase {
  // Held as std::string rather than a char pointer, so that rows written with the s suffix keep
  // their zero bytes and their full length.
  std::string text;
  // Counts from 0. An index below 0 or past the last token gives an empty string, not an error.
  int64_t index;
  char delimiter;
  uint32_t flags;  // GetTokenEx flags; GetToken is called with the same meaning
  std::string expected;
};

// Text trim and token trim are separate steps. For " a , b " with tfNoTokenTrim the text is first
// trimmed to "a , b", then cut into "a " and " b", so token 1 keeps its leading space. With
// tfNoTextTrim as well, token 1 is " b ".
TEST(StringTokens, GetTokenTable) {
  // tfRunCountsOnce counts a run of delimiters as one step but leaves its bytes in place. In "a  b
  // c", token 1 begins right after the first space and is empty, token 1 with tfToEnd is " b c",
  // and token 2 is "c". tfCollapseDelimiters instead shortens the run itself, so "b" becomes token
  // 1.
  const TokenCase cases[] = {
      {"a,b,c", 0, ',', 0, "a"},
      {"a,b,c", 1, ',', 0, "b"},
      {"a,b,c", 2, ',', 0, "c"},
      {"a,b,c", 3, ',', 0, ""},
      {"a,b,c", -1, ',', 0, ""},
      {"abc", 0, ',', 0, "abc"},  // no delimiter: the whole text is token 0
      {",a", 0, ',', 0, ""},      // a leading delimiter gives an empty token 0
      {",a", 1, ',', 0, "a"},
      {"a,,b", 1, ',', 0, ""},
      {"a,,b", 1, ',', tfCollapseDelimiters, "b"},
      {" a , b ", 1, ',', 0, "b"},
      {" a , b ", 1, ',', tfNoTokenTrim, " b"},  // the text was trimmed, the token not
      {" a , b ", 1, ',', tfNoTextTrim | tfNoTokenTrim, " b "},
      {" a , b ", 0, ',', tfNoTextTrim | tfNoTokenTrim, " a "},
      {"a,b,c", 1, ',', tfToEnd, "b,c"},
      {"a  b c", 1, ' ', tfRunCountsOnce, ""},
      {"a  b c", 1, ' ', tfToEnd | tfNoTokenTrim | tfRunCountsOnce, " b c"},
      {"a  b c", 2, ' ', tfRunCountsOnce, "c"},
      // The device listing call: everything after the n-th column.
      {"drwx 2 u g   My  File ", 4, ' ', tfNoTextTrim | tfNoTokenTrim | tfToEnd | tfRunCountsOnce,
       "  My  File "},
      {"a  b   c", 2, ' ', tfCollapseDelimiters, "c"},
      {"a  b   c", 1, ' ', tfCollapseDelimiters | tfToEnd, "b c"},
      {"   ", 0, ' ', tfCollapseDelimiters, ""},
      {"", 0, ',', 0, ""},
      {"  ", 0, ',', 0, ""},
      {"a\0b,c"s, 0, ',', 0, "a\0b"s},  // zero bytes are ordinary bytes
      {"x\0y"s, 1, '\0', 0, "y"},
  };
  for (const TokenCase& c : cases) {
    // GetToken takes these three options as separate bools, so the flag word of the row is taken
    // apart before the call.
    const bool to_end = c.flags & tfToEnd, no_text = c.flags & tfNoTextTrim,
               no_token = c.flags & tfNoTokenTrim;
    // The two flags that have no bool parameter of their own travel in the last argument.
    const uint32_t extra = c.flags & (tfCollapseDelimiters | tfRunCountsOnce);
    EXPECT_EQ(GetToken(c.text, c.index, c.delimiter, to_end, no_text, no_token, extra), c.expected)
        << "GetToken '" << c.text << "' " << c.index << " flags " << c.flags;
    // GetTokenEx takes its text by reference and may change it, so it gets a copy and the row
    // stays intact for the failure message.
    std::string text = c.text;
    EXPECT_EQ(GetTokenEx(text, c.index, c.delimiter, c.flags), c.expected)
        << "GetTokenEx '" << c.text << "' " << c.index << " flags " << c.flags;
  }
  EXPECT_EQ(GetTokenCollapsed("a,,b", 1, ','), "b");
  // The fourth argument asks for the rest of the text. The runs inside that rest are collapsed
  // too: ",,," before the c comes back as one comma.
  EXPECT_EQ(GetTokenCollapsed("a,,b,,,c", 1, ',', true), "b,c");
}

// After the call the caller's string holds the text as it was trimmed and collapsed for the
// search, not the original. Code that still needs the original must keep a copy or call GetToken.
TEST(StringTokens, GetTokenExRewritesTheText) {
  std::string text = "  a,,b  ";
  EXPECT_EQ(GetTokenEx(text, 1, ',', tfCollapseDelimiters), "b");
  EXPECT_EQ(text, "a,b");
  // With text trimming off and no collapsing asked for, there is nothing to rewrite. Token 1 is
  // then the empty piece between the two commas.
  text = "  a,,b  ";
  EXPECT_EQ(GetTokenEx(text, 1, ',', tfNoTextTrim), "");
  EXPECT_EQ(text, "  a,,b  ");
  const std::string original = "  a,,b  ";
  // Collapsed, the text has just the tokens "a" and "b", so index 2 is past the end. The const
  // text passed in must come out unchanged.
  EXPECT_EQ(GetToken(original, 2, ',', false, false, false, tfCollapseDelimiters), "");
  EXPECT_EQ(original, "  a,,b  ");
}

// The delimiter is a full UTF-16 unit, so a character outside ASCII such as U+2192 works as well.
// Trimming and the to-end argument act as in the byte version.
TEST(StringTokens, GetTokenW) {
  EXPECT_EQ(GetTokenW(u" a ; \u00e9t\u00e9 ", 1, u';'), u"\u00e9t\u00e9");
  EXPECT_EQ(GetTokenW(u"a;b;c", 1, u';', true), u"b;c");
  EXPECT_EQ(GetTokenW(u"a;b", 2, u';'), u"");
  EXPECT_EQ(GetTokenW(u"x\u2192y", 1, u'\u2192'), u"y");
}

TEST(StringTokens, NextTokenWalksTheText) {
  // The position is both input and output: the place where the next token starts, counted from 1.
  // In " a ; b" the semicolon is byte 4, so the first call leaves 5. The last token leaves 7, one
  // past the six bytes, and further calls return an empty string without moving.
  int64_t pos = 1;
  EXPECT_EQ(NextToken(" a ; b", ';', pos), "a");
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(NextToken(" a ; b", ';', pos), "b");
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(NextToken(" a ; b", ';', pos), "");
  EXPECT_EQ(pos, 7);

  // A trailing delimiter is followed by an empty token, which looks the same as the result at the
  // end of the text. Position 3 is already one past the two bytes, so a loop has to test the
  // position and not the returned token.
  pos = 1;
  EXPECT_EQ(NextToken("a;", ';', pos), "a");
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(NextToken("a;", ';', pos), "");
  EXPECT_EQ(pos, 3);
  pos = 0;  // below 1 counts as 1
  EXPECT_EQ(NextToken(";x", ';', pos), "");
  EXPECT_EQ(pos, 2);
  // For an empty text the position is left as it came in: it stays 0 and is not raised to 1.
  pos = 0;
  EXPECT_EQ(NextToken("", ';', pos), "");
  EXPECT_EQ(pos, 0);
}

// Record of the callback's calls, handed to it through the untyped user pointer. A negative
// stop_after means that the callback never asks to stop.
struct Collected {
  std::vector<std::pair<std::string, int32_t>> calls;
  int stop_after = -1;
};

bool Collect(std::string_view token, int32_t idx, void* user) {
  auto* c = static_cast<Collected*>(user);
  // Stored as an own string, so that the record does not depend on how long the bytes behind the
  // view live.
  c->calls.emplace_back(std::string(token), idx);
  // Returning false ends the walk. With stop_after 2 the first call sees one record and returns
  // true, the second sees two and returns false, so "a,b,c" yields just a and b.
  return c->stop_after < 0 || int(c->calls.size()) < c->stop_after;
}

// Tokens arrive untrimmed, with their index. A trailing delimiter opens one more, empty token, so
// "," gives two calls while an empty text gives none. SplitToArray differs here: it drops the
// piece after a last delimiter.
TEST(StringTokens, TokenizeString) {
  using Calls = std::vector<std::pair<std::string, int32_t>>;
  struct Case {
    std::string text;
    int stop_after;
    Calls expected;
  } cases[] = {
      {"a,b,", -1, {{"a", 0}, {"b", 1}, {"", 2}}},
      {"a,b", -1, {{"a", 0}, {"b", 1}}},
      {",", -1, {{"", 0}, {"", 1}}},
      {" a ,,b", -1, {{" a ", 0}, {"", 1}, {"b", 2}}},
      {"a,b,c", 2, {{"a", 0}, {"b", 1}}},
      {"", -1, {}},
  };
  for (const Case& c : cases) {
    Collected got;
    got.stop_after = c.stop_after;
    TokenizeString(c.text, ',', Collect, &got);
    EXPECT_EQ(got.calls, c.expected) << c.text;
  }
  TokenizeString("a,b", ',', nullptr, nullptr);  // no callback: nothing happens
}

// ---------------------------------------------------------------------------
// Tests

TEST(StringTokens, PrefixAndSuffixTests) {
  // An empty affix counts as present at both ends. Ignoring case folds ASCII letters alone, so
  // 0xC4 and 0xE4 stay different.
  struct Case {
    std::string affix, text;
    bool ignore_case, starts, ends;
  } cases[] = {
      {"", "abc", false, true, true},
      {"ab", "abc", false, true, false},
      {"AB", "abc", false, false, false},
      {"AB", "abc", true, true, false},
      {"BC", "abc", true, false, true},
      {"abcd", "abc", true, false, false},
      {"\xC4", "\xE4x", true, false, false},  // bytes from 128 up match exactly
      // Zero bytes are compared like any other byte.
      {"a\0b"s, "a\0c"s, false, false, false},
      {"a\0"s, "a\0c"s, false, true, false},
      {"\0C"s, "a\0c"s, true, false, true},
  };
  // The same row runs through the string versions and those taking a pointer and a length. The two
  // must agree, also where a zero byte lies inside the text.
  for (const Case& c : cases) {
    EXPECT_EQ(StartsStrEx(c.affix, c.text, c.ignore_case), c.starts) << c.affix << "|" << c.text;
    EXPECT_EQ(EndsStrEx(c.affix, c.text, c.ignore_case), c.ends) << c.affix << "|" << c.text;
    EXPECT_EQ(StartsWithBuf(c.affix, c.text.data(), int64_t(c.text.size()), c.ignore_case),
              c.starts);
    EXPECT_EQ(EndsWithBuf(c.affix, c.text.data(), int64_t(c.text.size()), c.ignore_case), c.ends);
    // StartsStr has no case option and compares exactly, so rows that ignore case do not apply to
    // it.
    if (!c.ignore_case) {
      EXPECT_EQ(StartsStr(c.affix, c.text), c.starts);
    }
  }
}

// The last argument here means "case sensitive", the reverse of ignore_case in the table above.
// Folding works on characters and not on bytes: C3 84 and C3 A4 are the two cases of one letter.
// An empty prefix or suffix gives false, whereas StartsStrEx and EndsStrEx accept it.
TEST(StringTokens, UnicodePrefixTests) {
  EXPECT_TRUE(StartsTextUTF8("\xC3\x84pfel.txt", "\xC3\xA4PF", false));  // Äpfel / äPF
  EXPECT_FALSE(StartsTextUTF8("\xC3\x84pfel.txt", "\xC3\xA4PF", true));
  EXPECT_TRUE(EndsTextUTF8("GR\xC3\x9c\xC3\x9f.TXT", "\xC3\xbc\xC3\x9f.txt", false));
  EXPECT_FALSE(StartsTextUTF8("abc", "", false));  // an empty prefix gives false here
  EXPECT_FALSE(EndsTextUTF8("abc", "", true));
  EXPECT_FALSE(StartsTextUTF8("ab", "abc", false));
  // Slash and backslash count as the same separator, whichever side uses which. The case argument
  // still governs the letters, as the /SDCARD/ row shows.
  EXPECT_TRUE(StartsPathUTF8("C:\\Data\\File", "c:/data/", false));
  EXPECT_TRUE(StartsPathUTF8("/sdcard/DCIM", "\\sdcard\\", true));
  EXPECT_FALSE(StartsPathUTF8("/sdcard/DCIM", "/SDCARD/", true));

  EXPECT_TRUE(StartsTextW(u"\u00c4pfel", u"\u00e4P", false));
  EXPECT_FALSE(StartsTextW(u"\u00c4pfel", u"\u00e4P", true));
  EXPECT_FALSE(StartsTextW(u"ab", u"", false));
  EXPECT_FALSE(StartsTextW(u"a", u"ab", false));
}

// Items are compared whole, so neither "a" nor "alphabet" finds anything. The empty string is an
// ordinary value and is found at index 1.
TEST(StringTokens, IndexOfStrAndStrInArray) {
  const std::vector<std::string> values = {"alpha", "", "Beta", "a\0b"s};
  struct Case {
    std::string s;
    bool case_sensitive;
    int32_t index;
  } cases[] = {
      {"alpha", true, 0}, {"ALPHA", true, 7},     {"ALPHA", false, 0}, {"", true, 1},
      {"beta", false, 2}, {"beta", true, 7},      {"a\0b"s, true, 3},  {"a\0c"s, false, 7},
      {"a"s, false, 7},   {"alphabet", false, 7},
  };
  for (const Case& c : cases) {
    // Starts as true so that a miss must actively clear it. The 7 passed as the fallback index
    // lies outside the four items and cannot be mistaken for a hit.
    bool found = true;
    EXPECT_EQ(IndexOfStr(c.s, values, found, 7, c.case_sensitive), c.index) << c.s;
    EXPECT_EQ(found, c.index != 7) << c.s;
  }
  EXPECT_TRUE(StrInArray("BETA", values));
  EXPECT_FALSE(StrInArray("gamma", values));
  constexpr std::string_view table[] = {"push", "pull"};
  // The opposite starting value: here a hit has to set the flag. Without the case argument the
  // search ignores case, and arrays of string_view work like vectors.
  bool found = false;
  EXPECT_EQ(IndexOfStr("PULL", table, found), 1);
  EXPECT_TRUE(found);
  EXPECT_TRUE(StrInArray("Push", table));
}

// The whole name must match, in either case. COM1 counts, but COM0 and COM10 do not, and an added
// space or zero byte makes it an ordinary name.
TEST(StringTokens, IsReservedDeviceName) {
  struct Case {
    std::string name;
    bool reserved;
  } cases[] = {
      {"CON", true},  {"con", true},     {"Nul", true},    {"com1", true},
      {"LPT9", true}, {"COM0", false},   {"COM10", false}, {"CONX", false},
      {"", false},    {"CON\0"s, false}, {"aux ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsReservedDeviceName(c.name, true), c.reserved) << c.name;
    // With false as the second argument the check is switched off, and even CON is reported as not
    // reserved.
    EXPECT_FALSE(IsReservedDeviceName(c.name, false));
  }
}

TEST(StringTokens, ListsIntersect) {
  // The two items agree in their first 300 bytes and differ in byte 301, so a comparison that cut
  // items at a shorter length would report a common item.
  const std::string long_a = std::string(300, 'x') + "a";
  const std::string long_b = std::string(300, 'x') + "b";
  // Items are trimmed and compared without regard to case, so "ab" meets " AB ". An item that is
  // empty after trimming never matches, not even another empty one.
  struct Case {
    std::string a, b;
    bool expected;
  } cases[] = {
      {"A, b", "c,B", true},
      {"ab", "AB", true},
      {"ab", " AB ", true},
      {"ab", "abc", false},
      {" ", "a", false},
      {"a", "", false},
      {"a,b", "c,d", false},
      {"tel", " TEL , email", true},
      {"a,", "A", true},
      // Empty items are no common item.
      {"a,,", ",b", false},
      {",a", ",b", false},
      // Whole items are compared, however long.
      {long_a + ",z", long_b + ",y", false},
      {long_a + ",z", "y," + long_a, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListsIntersect(c.a, c.b, ','), c.expected) << c.a << "|" << c.b;
}

TEST(StringTokens, ContainsAnyItem) {
  // The items are split at the delimiter and trimmed, then each is searched for in the text. As a
  // whole word "err" is not found inside ERROR, but "occurred" is. Empty items are passed over, so
  // " ; ;" finds nothing.
  struct Case {
    std::string items, text;
    bool case_sensitive, whole_word, expected;
  } cases[] = {
      {"error", "An ERROR occurred", false, false, true},
      {"error", "An ERROR occurred", true, false, false},
      {"warn; error", "An ERROR occurred", false, false, true},
      {"err", "An ERROR occurred", false, true, false},
      {"err; occurred", "An ERROR occurred", false, true, true},
      {" ; ;", "anything", false, false, false},
      {"", "anything", false, false, false},
      {"x", "", false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ContainsAnyItem(c.items, c.text, c.case_sensitive, c.whole_word, ';'), c.expected)
        << c.items << "|" << c.text;
}

// Order does not matter, but the number of items does: "a,b" differs from "a,b,b". Letter case is
// significant, since "b,B" differs from "b,b". A last delimiter opens no further item, so "a,"
// equals "a".
TEST(StringTokens, SameItemSets) {
  struct Case {
    std::string a, b;
    bool expected;
  } cases[] = {
      {"a,b,c", "c,a,b", true}, {"b,B", "B,b", true},  // equal but for case: still the same set
      {"b,B", "b,b", false},    {"a,b", "a,b,b", false},
      {"a, b", "b,a", false},  // items are not trimmed
      {"", "", true},           {"a,", "a", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SameItemSets(c.a, c.b, ','), c.expected) << c.a << "|" << c.b;
}

// ---------------------------------------------------------------------------
// Wildcards

// Reference matcher: the full dynamic-programming table.
bool ReferenceMatch(const std::string& t, const std::string& m, bool cs) {
  // d[i][j] tells whether the first i bytes of the text match the first j bytes of the mask. The
  // extra row and column stand for the empty prefixes.
  std::vector<std::vector<bool>> d(t.size() + 1, std::vector<bool>(m.size() + 1, false));
  d[0][0] = true;
  // An empty text is matched by a mask prefix that consists of stars alone, so the first row stays
  // true up to the first other byte.
  for (size_t j = 1; j <= m.size(); ++j) d[0][j] = d[0][j - 1] && m[j - 1] == '*';
  // Folds ASCII letters alone, which is why this matcher is not used for the rows with umlauts.
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  for (size_t i = 1; i <= t.size(); ++i)
    for (size_t j = 1; j <= m.size(); ++j) {
      // A star either takes the current text byte, d[i - 1][j], or stands for nothing, d[i][j -
      // 1]. Any other mask byte uses up exactly one text byte. For "ab" and "a*": d[1][1] is true,
      // so d[1][2] is true with an empty star, and d[2][2] follows as the star takes the b.
      const char mc = m[j - 1], tc = t[i - 1];
      if (mc == '*')
        d[i][j] = d[i - 1][j] || d[i][j - 1];
      else
        d[i][j] = d[i - 1][j - 1] && (mc == '?' || mc == tc || (!cs && fold(mc) == fold(tc)));
    }
  return d[t.size()][m.size()];
}

TEST(StringTokens, MatchesMaskTable) {
  // The mask must cover the whole text: "example.com" has no dot before it and fails
  // "*.example.com". A star in the text is a plain byte. "abcabcabd" against "*abd" needs the star
  // to move on past two places where "ab" fits but the d does not.
  struct Case {
    std::string text, mask;
    bool case_sensitive, expected;
  } cases[] = {
      {"file.txt", "*.TXT", false, true},
      {"file.txt", "*.TXT", true, false},
      {"file.txt", "*", true, true},
      {"", "*", true, true},
      {"", "", true, true},
      {"", "?", true, false},
      {"abc", "a?c", true, true},
      {"abc", "a??c", true, false},
      {"dir/sub/x.apk", "*.apk", true, true},  // '*' crosses '/'
      {"dir/sub/x.apk", "dir*x*", true, true},
      {"a1b2c3d4e5f6g", "*a*b*c*d*e*f*", false, true},  // seven star runs on 13 bytes
      {"a1b2c3d4e5f6g", "*a*b*c*d*e*f*h*", false, false},
      {"*.example.com", "*.example.com", true, true},
      {"host.EXAMPLE.com", "*.example.com", false, true},
      {"example.com", "*.example.com", false, false},
      {"abcabcabd", "*abd", true, true},
      {"abcabcabd", "a*b*d", true, true},
      {"abcabcabx", "a*b*d", true, false},
      {"aaa", "a***a", true, true},
      // Without wildcards: a plain comparison, case ignored in the locale.
      {"FILE", "file", false, true},
      {"FILE", "file", true, false},
      {"\xC3\x84RGER", "\xC3\xA4rger", false, true},  // ÄRGER / ärger
      {"\xC3\x84RGER", "\xC3\xA4rger", true, false},
      // Zero bytes are compared as bytes.
      {"a\0b"s, "a\0c"s, true, false},
      {"a\0b"s, "a\0?"s, true, true},
      {"a\0bz"s, "a\0c*"s, false, false},
      {"x\0"s, "x", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.text, c.mask, c.case_sensitive), c.expected)
        << "'" << c.text << "' ~ '" << c.mask << "'";
}

// Random ASCII texts and masks against the reference table. For these bytes
// the locale's case folding of a mask without wildcards (the table above has
// the non-ASCII rows) equals the reference's ASCII folding.
TEST(StringTokens, MatchesMaskAgreesWithReference) {
  // A fixed seed, and remainders rather than a library distribution, give the same sequence of
  // cases on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  const char text_bytes[] = {'a', 'b', 'A'};
  // The star is listed twice, so about a third of the mask bytes are stars. The mask has a capital
  // B and the text a capital A, so folding is needed in both directions.
  const char mask_bytes[] = {'a', 'b', 'B', '*', '?', '*'};
  for (int round = 0; round < 20000; ++round) {
    // Texts have 0 to 8 bytes and masks 0 to 7, so empty texts and empty masks come up as well.
    std::string t(rng() % 9, ' '), m(rng() % 8, ' ');
    for (char& c : t) c = text_bytes[rng() % 3];
    for (char& c : m) c = mask_bytes[rng() % 6];
    const bool cs = rng() % 2;
    ASSERT_EQ(MatchesMask(t, m, cs), ReferenceMatch(t, m, cs))
        << "'" << t << "' ~ '" << m << "' cs " << cs;
  }
}

TEST(StringTokens, MatchesMaskManyStarsStaysFast) {
  // A backtracking matcher needs exponential time here; this one O(n·m).
  const std::string text(20000, 'a');
  std::string mask;
  // The mask grows to 400 bytes, so n * m is 20,000 * 400, or 8 million steps.
  for (int i = 0; i < 200; ++i) mask += "*a";
  EXPECT_TRUE(MatchesMask(text, mask, true));
  // The text has no b, so the match must fail. Failure is the costly case for a backtracking
  // matcher, which would try each way of sharing the text among 200 stars before giving up.
  EXPECT_FALSE(MatchesMask(text, mask + "b", true));
  EXPECT_TRUE(HasWildcards("a?"));
  EXPECT_FALSE(HasWildcards("abc"));
}

// ---------------------------------------------------------------------------
// Searching

TEST(StringTokens, PosTextExTable) {
  // The range is given by its first and last byte, counted from 1. An offset below 1 means the
  // start and a limit of 0 or less the end. The result counts from the start of the text, not from
  // the offset: "b" in "abcb" from 3 on gives 4.
  struct Case {
    std::string sub, s;
    int64_t offset, limit;
    bool whole_word, ignore_case;
    int64_t expected;
  } cases[] = {
      {"ab", "xab", 2, 0, true, false, 2},  // the byte before Offset is not examined
      {"ab", "xab", 1, 0, true, false, 0},
      {"abc", "xxabc", 1, 4, false, false, 0},  // the only match ends beyond Limit
      {"abc", "xxabc", 1, 5, false, false, 3},
      {"abc", "xxabc", 0, -3, false, false, 3},
      {"ABC", "xxabc", 0, 0, false, true, 3},
      {"ABC", "xxabc", 0, 0, false, false, 0},
      {"b", "abcb", 3, 0, false, false, 4},
      {"b", "abcb", 5, 0, false, false, 0},
      {"", "abc", 0, 0, false, false, 0},
      {"a", "", 0, 0, false, false, 0},
      {"cat", "concat cat", 0, 0, true, false, 8},
      {"cat", "cat-alog", 0, 0, true, false, 1},
      {"cat", "cats cat_", 0, 0, true, false, 6},  // '_' is no word byte
      {"cat", "xcat", 0, 3, true, false, 0},
      {"cat", "xcatx", 2, 4, true, false, 2},      // range edges count as boundaries
      {"\xE4", "\xC4\xE4", 0, 0, false, true, 2},  // no folding from 128 up
      {"Z]", "z]Z]", 2, 0, false, true, 3},
      {"a\0c"s, "a\0ba\0c"s, 0, 0, false, false, 4},  // zero bytes compared
      {"a\0C"s, "a\0ba\0c"s, 0, 0, false, true, 4},
      {"aab", "aaab", 0, 0, false, true, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PosTextEx(c.sub, c.s, c.offset, c.limit, c.whole_word, c.ignore_case), c.expected)
        << "'" << c.sub << "' in '" << c.s << "' " << c.offset << ".." << c.limit;
  // PosText ignores case and searches the whole text. "world" begins at byte 7.
  EXPECT_EQ(PosText("WORLD", "hello world"), 7);
}

// Reference search: tries every position from Offset on whose match ends by
// Limit, in order, and returns the first that fits (whole words: no word byte
// on either side inside the range).
int64_t ReferencePos(const std::string& sub, const std::string& s, int64_t offset, int64_t limit,
                     bool whole_word, bool ignore_case) {
  const int64_t n = int64_t(s.size()), m = int64_t(sub.size());
  if (m == 0 || n == 0) return 0;
  if (offset < 1) offset = 1;
  // A limit past the end is cut back to the last byte, the same as no limit.
  if (limit <= 0 || limit > n) limit = n;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  // isalnum takes values of unsigned char or EOF, so a negative char has to be converted first.
  // The underscore is not alphanumeric and therefore ends a word.
  auto word = [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; };
  // i + m - 1 is the position of the last byte of a match. If the pattern is longer than the
  // range, the loop does not run at all and the result is 0.
  for (int64_t i = offset; i + m - 1 <= limit; ++i) {
    bool same = true;
    for (int64_t k = 0; k < m && same; ++k) {
      const char a = s[size_t(i - 1 + k)], b = sub[size_t(k)];
      same = a == b || (ignore_case && fold(a) == fold(b));
    }
    if (!same) continue;
    // s[i - 2] is the byte at position i - 1, just before the match. It is looked at only inside
    // the range: "ab" in "xab" is refused from offset 1 on, because x is a word byte, but accepted
    // from offset 2 on.
    if (whole_word && i > offset && word(s[size_t(i - 2)])) continue;
    // Position i + m - 1 is the last byte of the match, so the same number used as an index from 0
    // names the byte after it.
    if (whole_word && i + m - 1 < limit && word(s[size_t(i + m - 1)])) continue;
    return i;
  }
  return 0;
}

TEST(StringTokens, PosTextExAgreesWithReference) {
  // Texts long enough to cross the 16-byte blocks of the search, from a
  // small alphabet so that partial matches abound.
  std::mt19937 rng(777);
  // The space gives word boundaries, the two cases of the letter a give folding to do, and the
  // zero byte and 0xC4 check that neither ends a text nor gets folded.
  const char bytes[] = {'a', 'A', 'b', ' ', '\0', '\xC4'};
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 70, ' '), sub(1 + rng() % 5, ' ');
    for (char& c : s) c = bytes[rng() % 6];
    for (char& c : sub) c = bytes[rng() % 6];
    // Offset 0 and limit 0 test the defaults. The values can also pass the end of a text of at
    // most 69 bytes, or put the limit before the offset.
    const int64_t offset = int64_t(rng() % 8), limit = int64_t(rng() % 80);
    const bool whole_word = rng() % 3 == 0, ignore_case = rng() % 2;
    ASSERT_EQ(PosTextEx(sub, s, offset, limit, whole_word, ignore_case),
              ReferencePos(sub, s, offset, limit, whole_word, ignore_case))
        << "round " << round;
  }
}

TEST(StringTokens, SearchStaysLinearOnRepetitiveText) {
  // Every place is a candidate (first and last byte match); the comparisons
  // must not grow to n * m.
  const std::string a1000(1000, 'a');
  const std::string text = std::string(400000, 'a') + "b" + a1000;
  // The b is byte 400,001 of the text and needs 1000 a's before it, so the one match starts at
  // 399,001. It is 2001 bytes long and ends at 401,001, the very last byte.
  const std::string sub = a1000 + "b" + a1000;
  EXPECT_EQ(PosTextEx(sub, text, 0, 0, false, false), 399001);
  EXPECT_EQ(PosTextEx(std::string(1000, 'A') + "B" + a1000, text, 0, 0, false, true), 399001);
  // The c in the middle never occurs, so each candidate place has to be turned down before the
  // search can return 0.
  EXPECT_EQ(PosTextEx(a1000 + "c" + a1000, text, 0, 0, false, true), 0);
  std::string replaced = text;
  ReplaceString(replaced, sub, "!", false, true);
  // The match runs to the end of the text, so what remains is the 399,000 bytes before it and the
  // replacement.
  EXPECT_EQ(replaced, std::string(399000, 'a') + "!");
}

TEST(StringTokens, LastPosAndLastPosTextEx) {
  // Matches may overlap: "aa" starts at 1 and at 2 in "aaa", and the later start wins.
  EXPECT_EQ(LastPos("aa", "aaa"), 2);
  EXPECT_EQ(LastPos("x", "aaa"), 0);
  EXPECT_EQ(LastPos("", "aaa"), 0);
  EXPECT_EQ(LastPos("a\0"s, "a\0a\0"s), 3);
  struct Case {
    std::string sub, s;
    // Both bounds limit where a match may begin, not where it ends. A start of 0, or one past the
    // end, means the last place. In "ab ab ab" matches begin at 1, 4 and 7, so the range from 2 to
    // 3 gives 0. In "ab abx ab" with start 6, the match at 4 is refused for the x after it, which
    // leaves 1.
    int64_t start, low;
    bool whole_word, ignore_case;
    int64_t expected;
  } cases[] = {
      {"ab", "ab ab ab", 0, 0, false, false, 7},
      {"ab", "ab ab ab", 6, 0, false, false, 4},
      {"ab", "ab ab ab", 7, 0, false, false, 7},  // the match may run past Start
      {"ab", "ab ab ab", 3, 2, false, false, 0},
      {"AB", "ab ab ab", 99, 0, false, true, 7},
      {"ab", "ab abx ab", 6, 0, true, false, 1},
      {"ab", "ab abx ab", 4, 0, true, false, 4},  // byte after not examined at Start
      {"ab", "xab", 0, 2, true, false, 2},        // byte before Low not examined
      {"ab", "xab", 0, 1, true, false, 0},
      {"abc", "ab", 0, 0, false, false, 0},
      {"", "ab", 0, 0, false, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LastPosTextEx(c.sub, c.s, c.start, c.low, c.whole_word, c.ignore_case), c.expected)
        << "'" << c.sub << "' in '" << c.s << "' " << c.start << ".." << c.low;
}

TEST(StringTokens, CharacterSearches) {
  // Five bytes with commas at positions 2 and 4. The expected values below refer to these.
  const std::string s = "a,b,c";
  // Positions outside the text give "not found".
  EXPECT_EQ(LastPosChar(',', s), 4);
  EXPECT_EQ(LastPosChar(',', s, 3), 2);
  EXPECT_EQ(LastPosChar(',', s, 1), 0);
  EXPECT_EQ(LastPosChar(',', s, 6), 0);
  EXPECT_EQ(LastPosChar(',', s, -1), 0);
  EXPECT_EQ(LastPosChar(',', ""), 0);
  EXPECT_EQ(LastPosWideChar(u',', u"a,b,c"), 4);
  EXPECT_EQ(LastPosWideChar(u',', u"a,b,c", 3), 2);
  EXPECT_EQ(LastPosWideChar(u',', u"a,b,c", 9), 0);

  // Start and Stop both belong to the range. Unlike the limit of PosTextEx, a Stop past the end is
  // not cut back: from 2 to 9 gives 0 although byte 2 is a comma.
  EXPECT_EQ(PosCharFrom(',', s, 1), 2);
  EXPECT_EQ(PosCharFrom(',', s, 3), 4);
  EXPECT_EQ(PosCharFrom(',', s, 3, 3), 0);
  EXPECT_EQ(PosCharFrom(',', s, 4, 3), 0);  // Stop below Start
  EXPECT_EQ(PosCharFrom(',', s, 0), 0);
  EXPECT_EQ(PosCharFrom(',', s, 2, 9), 0);
  EXPECT_EQ(PosCharInRange(',', s, 1), 2);
  EXPECT_EQ(PosCharInRange(',', s, 3, 5), 4);
  EXPECT_EQ(PosCharInRange(',', s, 5, 5), 0);
  EXPECT_EQ(PosCharInRange(',', s, 6), 0);

  // Occurrences are numbered from 0. With true as the last argument, a number that is too high
  // falls back to the last occurrence, so 5 gives 4. A negative number gives 0 even then.
  EXPECT_EQ(PosNthChar(',', s, 0, false), 2);
  EXPECT_EQ(PosNthChar(',', s, 1, false), 4);
  EXPECT_EQ(PosNthChar(',', s, 5, true), 4);
  EXPECT_EQ(PosNthChar(',', s, 5, false), 0);
  EXPECT_EQ(PosNthChar(',', s, -1, true), 0);
  EXPECT_EQ(PosNthChar(';', s, 0, true), 0);

  // The count covers a range whose ends both belong to it. A range that reaches outside the text,
  // or whose end lies before its start, counts as 0 and is not cut to fit.
  EXPECT_EQ(CountChar(s, ','), 2);
  EXPECT_EQ(CountChar(s, ',', 3), 1);
  EXPECT_EQ(CountChar(s, ',', 1, 3), 1);
  EXPECT_EQ(CountChar(s, ',', 0, 9), 0);
  EXPECT_EQ(CountChar(s, ',', 9), 0);
  EXPECT_EQ(CountChar(s, ',', 4, 3), 0);

  const TSetOfAnsiChar digits = TSetOfAnsiChar::Range('0', '9');
  EXPECT_EQ(PosOfCharSet("ab1c2", digits), 3);
  EXPECT_EQ(PosOfCharSet("ab1c2", digits, 4), 5);
  EXPECT_EQ(PosOfCharSet("abc", digits), 0);
  // Byte 255 is negative where char is signed, yet it has to find its place in the set.
  EXPECT_EQ(PosOfCharSet("a\xFF", TSetOfAnsiChar("\xFF")), 2);

  // Looks for the last byte that is any one of the listed delimiters. In C:\dir/file that is the
  // slash at 7, not the backslash at 3.
  EXPECT_EQ(LastDelimiterUTF8("/\\", "C:\\dir/file"), 7);
  EXPECT_EQ(LastDelimiterUTF8("/\\", "file"), 0);
}

TEST(StringTokens, ScanForChar) {
  const std::string s = "abc,def";
  const char* p = s.data();
  // Pointer and length are both changed by the call. On a hit the length becomes the number of
  // bytes before the found one, here 3 for "abc".
  int64_t len = int64_t(s.size());
  EXPECT_TRUE(ScanForChar(p, len, ','));
  EXPECT_EQ(len, 3);
  EXPECT_EQ(p, s.data() + 4);  // past the found byte
  // The length now describes the piece just found and not what remains, so it is set anew for the
  // next scan: 7 bytes less the 4 passed over. On a miss it keeps covering the whole rest, and the
  // pointer moves to the end.
  len = 3;
  EXPECT_FALSE(ScanForChar(p, len, ','));
  EXPECT_EQ(len, 3);
  EXPECT_EQ(p, s.data() + 7);
}

TEST(StringTokens, PosInBuf) {
  // Seven bytes with "ab" at offsets 0 and 5 and a zero byte at 2. Offsets count from 0 here, so
  // "not found" has to be -1. An empty pattern also gives -1.
  const std::string buf = "ab\0cdab"s;
  EXPECT_EQ(PosInBuf(buf.data(), int64_t(buf.size()), "ab"), 0);   // found at 0
  EXPECT_EQ(PosInBuf(buf.data(), int64_t(buf.size()), "xy"), -1);  // not found
  EXPECT_EQ(PosInBuf(buf.data(), int64_t(buf.size()), "ab", 1), 5);
  EXPECT_EQ(PosInBuf(buf.data(), int64_t(buf.size()), "\0c"s), 2);
  EXPECT_EQ(PosInBuf(buf.data(), int64_t(buf.size()), "\0x"s), -1);
  EXPECT_EQ(PosInBuf(buf.data(), int64_t(buf.size()), "ab", 6), -1);  // no room left
  EXPECT_EQ(PosInBuf(buf.data(), int64_t(buf.size()), ""), -1);
  EXPECT_EQ(PosInBuf(buf.data(), 1, "ab"), -1);
}

TEST(StringTokens, FindClosing) {
  struct Case {
    std::string s;
    // Position 0 starts at the beginning and stop 0 means the end of the text. From 1 in
    // "(a(b)c)d" the depth goes 1, 2 at byte 3, 1 at byte 5 and 0 at byte 7, which is the result.
    // With stop 6 the balance is never reached. A stop past the end gives 0.
    int64_t position, stop, expected;
  } cases[] = {
      {"(a(b)c)d", 1, 0, 7}, {"(a(b)c)d", 3, 0, 5}, {"(a(b)c)d", 0, 0, 7},
      {"(a(b)c)d", 1, 6, 0}, {"(a(b", 1, 0, 0},     {"(a)", 3, 3, 0},
      {"(a)", 1, 9, 0},      {"(a)", 9, 0, 0},      {"", 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindClosing(c.s, '(', ')', c.position, c.stop), c.expected)
        << c.s << " " << c.position << ".." << c.stop;
  EXPECT_EQ(FindClosing("'a'b'", '\'', '\'', 1, 0), 0);  // equal bytes never balance
}

// ---------------------------------------------------------------------------
// Extracting

TEST(StringTokens, Extracting) {
  const std::string s = "abcdef";
  // CopyRange takes the first and the last position, CopyStr below it a position and a count.
  EXPECT_EQ(CopyRange(s, 2, 4), "bcd");
  EXPECT_EQ(CopyRange(s, 0, 2), "abc");  // From 0 counts as 1, the count stays 3
  EXPECT_EQ(CopyRange(s, 5, 99), "ef");
  EXPECT_EQ(CopyRange(s, 4, 3), "");
  // Here last minus first plus one does not fit into 64 bits, and the whole text must still come
  // back.
  EXPECT_EQ(CopyRange(s, -INT64_MAX, INT64_MAX), s);
  // A start below 1 is raised to 1 and the count of 2 stays as it is, so the bytes that would lie
  // before the text do not use it up.
  EXPECT_EQ(CopyStr(s, -5, 2), "ab");
  EXPECT_EQ(CopyStr(s, 7, 2), "");
  EXPECT_EQ(CopyStr(s, 2, 0), "");
  EXPECT_EQ(CopyW(u"abcdef", 0, 3), u"abc");
  EXPECT_EQ(CopyW(u"abcdef", 6, 3), u"f");
  EXPECT_EQ(LeftStr(s, 2), "ab");
  EXPECT_EQ(LeftStr(s, 99), s);
  EXPECT_EQ(LeftStr(s, -1), "");
  EXPECT_EQ(RightStr(s, 2), "ef");
  EXPECT_EQ(RightStr(s, 99), s);
  EXPECT_EQ(LeftStrW(u"abc", 2), u"ab");
  EXPECT_EQ(RightStrW(u"abc", 2), u"bc");
  EXPECT_EQ(TruncateStr(s, 6, false), s);
  EXPECT_EQ(TruncateStr(s, 4, false), "abcd");
  // True as the last argument keeps the end of the text instead of its beginning.
  EXPECT_EQ(TruncateStr(s, 4, true), "cdef");
  // The cut is made at the first '=', so later ones stay in the value. When the byte is absent the
  // two functions differ: CopyAfterChar returns nothing, CopyBeforeChar the whole text.
  EXPECT_EQ(CopyAfterChar("key=value=x", '='), "value=x");
  EXPECT_EQ(CopyAfterChar("key", '='), "");
  EXPECT_EQ(CopyBeforeChar("key=value", '='), "key");
  EXPECT_EQ(CopyBeforeChar("key", '='), "key");
  // The copy begins with the found pattern itself, and a count larger than the rest is cut to the
  // rest.
  EXPECT_EQ(CopyFromSubStr("xx[abc]yy", "[a", 4), "[abc");
  EXPECT_EQ(CopyFromSubStr("xx[abc]yy", "[a", 99), "[abc]yy");
  EXPECT_EQ(CopyFromSubStr("xx[abc]yy", "[b", 4), "");
  EXPECT_EQ(CopyFromSubStr("xx\0a"s, "\0"s, 2), "\0a"s);
}

// ---------------------------------------------------------------------------
// Replacing

TEST(StringTokens, StringReplaceExTable) {
  // Matches are taken from left to right and do not overlap: in "aaa" the first "aa" becomes b and
  // the single a left over stays. An empty pattern changes nothing.
  struct Case {
    std::string s, old_pattern, new_pattern;
    uint32_t flags;
    std::string expected;
  } cases[] = {
      {"aaa", "aa", "b", rfReplaceAll, "ba"},
      {"aaa", "", "b", rfReplaceAll, "aaa"},
      {"", "a", "b", rfReplaceAll, ""},
      {"a-b-c", "-", "+", 0, "a+b-c"},
      {"a-b-c", "-", "+", rfReplaceAll, "a+b+c"},
      {"a-b-c", "-", "", rfReplaceAll, "abc"},
      {"Hello hello", "HELLO", "bye", rfReplaceAll | rfIgnoreCase, "bye bye"},
      {"Hello hello", "HELLO", "bye", rfReplaceAll, "Hello hello"},
      {"abab", "ab", "abab", rfReplaceAll, "abababab"},  // replaced text is not searched again
      {"x", "x", "long replacement", rfReplaceAll, "long replacement"},
      {"a\0b\0b"s, "\0b"s, "!", rfReplaceAll, "a!!"},
      {"a\0b"s, "\0c"s, "!", rfReplaceAll, "a\0b"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringReplaceEx(c.s, c.old_pattern, c.new_pattern, c.flags), c.expected) << c.s;
    std::string s = c.s;
    // ReplaceString changes its argument in place and has to give the same result. Its fourth
    // parameter means "case sensitive", hence the negated flag.
    ReplaceString(s, c.old_pattern, c.new_pattern, !(c.flags & rfIgnoreCase),
                  c.flags & rfReplaceAll);
    EXPECT_EQ(s, c.expected) << c.s;
  }
}

TEST(StringTokens, ReplaceStringWithPatternsInsideTheText) {
  std::string s = "abc-abc";
  const std::string_view view(s);
  ReplaceString(s, view.substr(0, 3), view.substr(4, 3), true, true);
  EXPECT_EQ(s, "abc-abc");
  s = "one two";
  // Both patterns are views into the string being changed. The replacement " two" is one byte
  // longer than "one", so writing it in place before the patterns are done with would alter or
  // move the bytes they refer to.
  ReplaceString(s, std::string_view(s).substr(0, 3), std::string_view(s).substr(3), true, true);
  EXPECT_EQ(s, " two two");
}

TEST(StringTokens, StringReplaceExAboveTheExactSizingThreshold) {
  // Estimates above 50,000,000 bytes are replaced by an exact count; the
  // result must equal the one the simple path gives.
  std::string big(20'000'000, 'a');
  // Puts 20 marks into 20,000,000 bytes, one per million and the first at index 0. Each grows by
  // two bytes, which makes a result of 20,000,040 bytes.
  for (size_t i = 0; i < big.size(); i += 1'000'000) big[i] = '#';
  std::string expected;
  for (char c : big) expected += c == '#' ? "XYZ"s : std::string(1, c);
  const std::string all = StringReplaceEx(big, "#", "XYZ", rfReplaceAll);
  EXPECT_EQ(all, expected);
  // Tripling the input, as if each byte were a match, would take 60,000,000 bytes. The bound
  // allows about 25 million, so the buffer has to follow the real number of matches.
  EXPECT_LT(all.capacity(), all.size() + all.size() / 4 + 65536);

  // More matches than the counting pass keeps offsets of.
  std::string many;
  // Gives 1,200,000 matches. Each pair of bytes turns into 41, so the result is 49,200,000 bytes
  // long.
  for (int i = 0; i < 1'200'000; ++i) many += "#x";
  const std::string forty(40, '=');
  std::string many_expected;
  many_expected.reserve(1'200'000 * 41);
  for (int i = 0; i < 1'200'000; ++i) many_expected.append(forty).push_back('x');
  EXPECT_EQ(StringReplaceEx(many, "#", forty, rfReplaceAll), many_expected);

  // Replacing only the first match with a shorter pattern keeps the rest.
  std::string first = StringReplaceEx(big, "#a", "", 0);
  // The text begins with "#a", so the first match is at the very start and the result is the text
  // without its first two bytes. The other 19 marks must survive.
  EXPECT_EQ(first.size(), big.size() - 2);
  EXPECT_EQ(first, big.substr(2));
  const std::string small = "#aa#aa#";
  EXPECT_EQ(StringReplaceEx(small, "#a", "", 0), small.substr(2));
}

TEST(StringTokens, ReplaceRange) {
  struct Case {
    std::string s;
    // Both positions belong to the range. A "to" before "from" replaces nothing and inserts: 3 and
    // 2 give "ab", X, "cdef". A "from" past the end appends. From 0 to 2 replaces bytes 1 and 2,
    // whereas CopyRange would take three bytes for the same numbers.
    int32_t from, to;
    std::string expected;
  } cases[] = {
      {"abcdef", 2, 4, "aXef"},  {"abcdef", 1, 6, "X"},      {"abcdef", 3, 2, "abXcdef"},
      {"abcdef", 0, 2, "Xcdef"}, {"abcdef", 5, 99, "abcdX"}, {"abcdef", 9, 12, "abcdefX"},
      {"", 1, 1, "X"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceRange(c.s, c.from, c.to, "X"), c.expected)
        << c.s << " " << c.from << ".." << c.to;
}

// ---------------------------------------------------------------------------
// Splitting and joining

TEST(StringTokens, SplitToArrayTable) {
  struct Case {
    std::string text;
    // Trimming also drops items that are empty afterwards, so " , " gives no items at all. The
    // result is still true, as it is false just for an empty text.
    bool trim;
    TAnsiStringArray expected;
    bool result;
  } cases[] = {
      {"a,b,c", false, {"a", "b", "c"}, true},
      {"a,,b", false, {"a", "", "b"}, true},
      {",a", false, {"", "a"}, true},
      {"a,", false, {"a"}, true},  // a last delimiter opens no further item
      {",", false, {""}, true},
      {"", false, {}, false},
      {" a , ,b", true, {"a", "b"}, true},
      {" a , ,b", false, {" a ", " ", "b"}, true},
      {" , ", true, {}, true},
      {"a\0,b"s, false, {"a\0"s, "b"}, true},
  };
  for (const Case& c : cases) {
    // Starts with an old item to show that the target is replaced and not added to, also when the
    // text is empty.
    TAnsiStringArray items = {"old"};
    EXPECT_EQ(SplitToArray(c.text, ',', items, c.trim), c.result) << c.text;
    EXPECT_EQ(items, c.expected) << c.text;

    // An empty pointer is passed in, and the function creates the list in it.
    std::unique_ptr<TAnsiStringList> list;
    EXPECT_EQ(SplitToList(c.text, ',', list, c.trim), c.result) << c.text;
    ASSERT_NE(list, nullptr);  // created also for an empty text
    TAnsiStringArray from_list;
    for (int32_t i = 0; i < list->Count(); ++i) from_list.push_back(list->Strings(i));
    EXPECT_EQ(from_list, c.expected) << c.text;
  }

  TAnsiStringArray items = {"x"};
  // Without the delimiter in the text the result is false and the target is emptied. The text is
  // not stored as a single item.
  EXPECT_FALSE(SplitToArrayIfDelim("abc", ',', items));
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(SplitToArrayIfDelim("a,b", ',', items));
  EXPECT_EQ(items, (TAnsiStringArray{"a", "b"}));
}

TEST(StringTokens, SplitIntoTheSourceContainer) {
  // The text may be an item of the list or array it is split into.
  TAnsiStringArray items = {"a,b,c"};
  // The source is the first item of the target. Clearing the target before the text is cut up
  // would destroy the text.
  SplitToArray(items[0], ',', items);
  EXPECT_EQ(items, (TAnsiStringArray{"a", "b", "c"}));

  std::unique_ptr<TAnsiStringList> list(New<TAnsiStringList>());
  list->Add("x;y");
  int changes = 0;
  // Set after the first Add, so that the counter sees the changes made by the split alone.
  list->SetOnChange([&](TAnsiStringList*) { ++changes; });
  EXPECT_TRUE(SplitToList(list->Strings(0), ';', *list, false));
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Strings(1), "y");
  EXPECT_EQ(changes, 1);  // one update for the whole split
}

TEST(StringTokens, Joining) {
  const TAnsiStringArray items = {"a", "", "c"};
  // True leaves out the delimiter after the last item, false writes it. Empty items keep their
  // place between two delimiters.
  EXPECT_EQ(JoinArray(items, ", ", true), "a, , c");
  EXPECT_EQ(JoinArray(items, ", ", false), "a, , c, ");
  EXPECT_EQ(JoinArray(items, ""), "ac");
  EXPECT_EQ(JoinArray({}, ","), "");
  EXPECT_EQ(JoinArray({"x\0y"s}, "\0"s, false), "x\0y\0"s);

  // CR LF and a single LF both end a line, and the last line needs no line break.
  std::unique_ptr<TAnsiStringList> list = ListFromText("one\r\ntwo\nthree");
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(JoinStrings(*list, "|"), "one|two|three");
  EXPECT_EQ(JoinStrings(*list, "|", false), "one|two|three|");
  TAnsiStringList empty;
  EXPECT_EQ(JoinStrings(empty, "|"), "");
}

// The items of the first list keep their order, and those of the second that are not there yet
// follow. A quoted item counts as one and keeps its quotes in the result.
TEST(StringTokens, MergeDelimited) {
  struct Case {
    std::string a, b, expected;
  } cases[] = {
      {"a,b", "B,c", "a,b,c"},  // case-insensitive: B is already there
      {"", "x,y", "x,y"},
      {"x", "", "x"},
      {"\"p q\",r", "r,s", "\"p q\",r,s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MergeDelimited(c.a, c.b, ','), c.expected) << c.a << "|" << c.b;
  EXPECT_EQ(MergeDelimited("a;b", "c", ';'), "a;b;c");
}

TEST(StringTokens, ReplaceVariables) {
  // Names and values alternate in one flat list. The last name has no value, so its variable stays
  // in the text unchanged, as does one written in another case, since names are compared exactly.
  const TAnsiStringArray pairs = {"name", "World", "n", "1", "dangling"};
  EXPECT_EQ(ReplaceVariables("Hello ${name}, ${n}${n} ${dangling}", pairs, "${", "}"),
            "Hello World, 11 ${dangling}");
  EXPECT_EQ(ReplaceVariables("%NAME% %name%", pairs, "%", "%"), "%NAME% World");
  EXPECT_EQ(ReplaceVariables("abc", {}, "%", "%"), "abc");
}

// ---------------------------------------------------------------------------
// Rewriting a file

class RewriteFileLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The style is a global that other tests in the process share, so its value is kept for
    // TearDown. The fixed LF style makes the expected file bytes the same whatever the default is.
    saved_style_ = DefaultLineBreakStyle.load();
    DefaultLineBreakStyle = TLineEndingLF;
  }
  void TearDown() override { DefaultLineBreakStyle = saved_style_; }

  // The names in the directory, so that no temporary file is left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.path().c_str())) {
      // Leaves out "." and "..", which readdir reports for the directory itself and its parent,
      // together with other names that begin with a dot.
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      closedir(d);
    }
    // readdir promises no order, so the names are sorted before they are compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // GoogleTest builds a new fixture object for each test, so each test works in a directory object
  // of its own.
  quilltest::TempDir dir_;
  TLineEnding saved_style_ = TLineEndingLF;
};

TEST_F(RewriteFileLinesTest, RewritesEveryLineInPlace) {
  const std::string name = dir_.file("lines.txt");
  // Mixes both kinds of line break and leaves the last line open. The rewritten file ends each
  // line, the last one included, with LF.
  quilltest::WriteFileBytes(name, "one\r\ntwo\nthree");
  // Sets known permission bits, so that the check below can tell whether the rewritten file still
  // has them.
  chmod(name.c_str(), 0640);
  EXPECT_TRUE(RewriteFileLines(name, [](const std::string& line) { return "[" + line + "]"; }));
  EXPECT_EQ(quilltest::ReadFileBytes(name), "[one]\n[two]\n[three]\n");
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // The mask removes the file type, which st_mode holds together with the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"lines.txt"});

  // Through a symbolic link the target is rewritten and the link stays.
  const std::string link = dir_.file("link.txt");
  ASSERT_EQ(symlink(name.c_str(), link.c_str()), 0);
  EXPECT_TRUE(RewriteFileLines(link, [](const std::string& line) { return line + "!"; }));
  EXPECT_EQ(quilltest::ReadFileBytes(name), "[one]!\n[two]!\n[three]!\n");
  struct stat lst {};
  // lstat describes the link itself, where stat would follow it and report the target.
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
}

TEST_F(RewriteFileLinesTest, FailuresLeaveTheFileAsItWas) {
  auto upper = [](const std::string& line) {
    std::string r = line;
    // The conversion to unsigned char is needed because toupper is not defined for negative values
    // other than EOF.
    for (char& c : r) c = char(toupper(static_cast<unsigned char>(c)));
    return r;
  };
  // A missing file.
  EXPECT_FALSE(RewriteFileLines(dir_.file("missing.txt"), upper));
  // The failed call must not have created the missing file or left anything else in the directory.
  EXPECT_TRUE(Names().empty());

  // The line function fails half-way.
  const std::string name = dir_.file("keep.txt");
  quilltest::WriteFileBytes(name, "a\nb\nc\n");
  int calls = 0;
  // The exception comes on the second of three lines, when one line has already been processed. It
  // must not reach the caller: the result is false and the file keeps its old bytes.
  EXPECT_FALSE(RewriteFileLines(name, [&](const std::string& line) -> std::string {
    if (++calls == 2) throw std::runtime_error("no");
    return line + line;
  }));
  EXPECT_EQ(quilltest::ReadFileBytes(name), "a\nb\nc\n");
  // An empty line function is refused with false, without touching the file.
  EXPECT_FALSE(RewriteFileLines(name, TLineProcessing()));
  EXPECT_EQ(quilltest::ReadFileBytes(name), "a\nb\nc\n");

  // Saving fails: a name so long that no temporary name fits beside it.
  const std::string long_name = dir_.file(std::string(250, 'n'));
  quilltest::WriteFileBytes(long_name, "x\n");
  EXPECT_FALSE(RewriteFileLines(long_name, upper));
  EXPECT_EQ(quilltest::ReadFileBytes(long_name), "x\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"keep.txt", std::string(250, 'n')}));
}

// ---------------------------------------------------------------------------
// Lines

TEST(StringTokens, LineEditing) {
  // Lines are numbered from 0 and come back trimmed and without their line break. An index outside
  // the text gives an empty string, the same as an empty line does.
  EXPECT_EQ(GetLine(" a \nb\r\n c", 0), "a");
  EXPECT_EQ(GetLine(" a \nb\r\n c", 1), "b");
  EXPECT_EQ(GetLine(" a \nb\r\n c", 2), "c");  // the text after the last LF is a line
  EXPECT_EQ(GetLine(" a \nb\r\n c", 3), "");
  EXPECT_EQ(GetLine("a\n", 1), "");
  EXPECT_EQ(GetLine("a", -1), "");

  struct Case {
    std::string text;
    int64_t index;
    // Both functions write all lines anew, trimmed and ended by CR LF, even if the index matches
    // no line: "a\nb" with index 5 becomes "a\r\nb\r\n". Deleting the one line of "x" leaves an
    // empty text.
    std::string deleted, replaced;
  } cases[] = {
      {"a\nb", 1, "a\r\n", "a\r\nnew\r\n"},
      {"a\nb", 0, "b\r\n", "new\r\nb\r\n"},
      {"a\nb", 5, "a\r\nb\r\n", "a\r\nb\r\n"},  // the last line is kept
      {" a \r\n b \r\n", 0, "b\r\n", "new\r\nb\r\n"},
      {"x", 0, "", "new\r\n"},
      {"x", 1, "x\r\n", "x\r\n"},
      {"", 0, "", "new\r\n"},  // an empty text is one empty line to ReplaceLine
      {"", 1, "", "\r\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    DeleteLine(text, c.index);
    EXPECT_EQ(text, c.deleted) << "DeleteLine '" << c.text << "' " << c.index;
    // DeleteLine has changed the string in place, so ReplaceLine starts from the row's text again.
    text = c.text;
    ReplaceLine(text, "new", c.index);
    EXPECT_EQ(text, c.replaced) << "ReplaceLine '" << c.text << "' " << c.index;
  }

  // Eight bytes with line feeds at 3 and 6. GetLineAt takes a byte position counted from 1, not a
  // line number, and returns the line around it untrimmed and with its LF. Positions 0 and 9 lie
  // outside the text and give an empty string.
  const std::string t = "ab\ncd\nef";
  EXPECT_EQ(GetLineAt(t, 1), "ab\n");
  EXPECT_EQ(GetLineAt(t, 3), "ab\n");  // the LF belongs to the line it ends
  EXPECT_EQ(GetLineAt(t, 4), "cd\n");
  EXPECT_EQ(GetLineAt(t, 7), "ef");  // no LF follows: the rest of the text
  EXPECT_EQ(GetLineAt(t, 0), "");
  EXPECT_EQ(GetLineAt(t, 9), "");
}

}  // namespace
