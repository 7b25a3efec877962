#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "streams/RegexUnit.h"

namespace streams {
namespace {

using namespace std::string_literals;

TEST(RegexUnit, OptionBitsSelectTheirFlags) {
  struct Case {
    std::string Pattern;
    std::string Subject;
    uint32_t Options;
    bool Expected;
  };
  const Case cases[] = {
      {"h[0-9]", "H1", 0x101, true},  // caseless, 0x100 selects nothing
      {"h[0-9]", "H1", 0x100, false},
      {"h[0-9]", "H1", 0, false},
      {"^b$", "a\nb\nc", reMultiLine, true},
      {"^b$", "a\nb\nc", 0, false},
      {"a.b", "a\nb", reDotAll, true},
      {"a.b", "a\nb", 0, false},
      {"a b # comment", "ab", reExtended, true},
      {"a b # comment", "ab", 0, false},
      // UTF-8 mode is the default: one character of two bytes
      {"^.$", "\xc3\xa9", 0, true},
      {"^.$", "\xc3\xa9", reNoUTF8, false},
      {"^..$", "\xc3\xa9", reNoUTF8, true},
      // invalid UTF-8 in the subject fails the match in UTF-8 mode only
      {".", "\xff", 0, false},
      {".", "\xff", reNoUTF8, true},
      // invalid UTF-8 in the pattern does not compile
      {"\xff", "\xff", 0, false},
      {"\xff", "\xff", reNoUTF8, true},
      // unknown bits change nothing
      {"abc", "xabcx", 0xFFFFF000u, true},
      // an invalid pattern is no match
      {"(", "(", 0, false},
      // the subject ends at its first 0 byte, and so does the pattern
      {"b", "a\0b"s, 0, false},
      {"a", "a\0b"s, 0, true},
      {"a\0zzz"s, "a", 0, true},
      // "$" matches before a final line feed, as the library does by default
      {"^a$", "a\n", 0, true},
      {"^a\\z", "a\n", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegexIsMatch(c.Pattern, c.Subject, c.Options), c.Expected)
        << c.Pattern << " on " << c.Subject << " options " << std::hex << c.Options;
  }
}

TEST(RegexUnit, ExecResultNumbersAndPairs) {
  TRegex regex = RegexCompile("(a)(b)?(c)", 0);
  ASSERT_NE(regex, nullptr);
  TRegexVector vector[16];
  for (auto& pair : vector) pair = {77, 77};

  EXPECT_EQ(RegexExec(regex, "xxac", 0, vector, 32), 4);
  EXPECT_EQ(vector[0].Start, 2);
  EXPECT_EQ(vector[0].End, 4);
  EXPECT_EQ(vector[1].Start, 2);
  EXPECT_EQ(vector[1].End, 3);
  EXPECT_EQ(vector[2].Start, -1);  // took no part
  EXPECT_EQ(vector[2].End, -1);
  EXPECT_EQ(vector[3].Start, 3);
  EXPECT_EQ(vector[3].End, 4);
  // Pairs past two thirds of the 32 integers are never written.
  for (int i = 10; i < 16; ++i) EXPECT_EQ(vector[i].Start, 77) << i;

  EXPECT_EQ(RegexExec(regex, "xyz", 0, vector, 32), 0);   // no match
  EXPECT_EQ(RegexExec(regex, "acac", 1, vector, 32), 4);  // from an offset
  EXPECT_EQ(vector[0].Start, 2);
  EXPECT_LT(RegexExec(regex, "ac", 5, vector, 32), 0);  // offset past the end
  EXPECT_LT(RegexExec(regex, "ac", -1, vector, 32), 0);
  EXPECT_EQ(RegexMatchOnce(regex, "ac"), 1);
  EXPECT_EQ(RegexMatchOnce(regex, "a"), 0);
  RegexFree(regex);
  RegexFree(nullptr);
}

TEST(RegexUnit, SmallVectorGivesOneAndFillsWhatFits) {
  // Twelve groups: 32 integers hold ten pairs, so the result is 1 and the
  // ten pairs that fit are set.
  TRegex regex = RegexCompile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", 0);
  ASSERT_NE(regex, nullptr);
  TRegexVector vector[16];
  for (auto& pair : vector) pair = {77, 77};
  EXPECT_EQ(RegexExec(regex, "abcdefghijkl", 0, vector, 32), 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(vector[i].End, i == 0 ? 12 : i) << i;
  EXPECT_EQ(vector[10].Start, 77);
  // Three integers hold one pair.
  EXPECT_EQ(RegexExec(regex, "abcdefghijkl", 0, vector, 3), 1);
  EXPECT_EQ(RegexExec(regex, "abcdefghijkl", 0, nullptr, 0), 1);
  RegexFree(regex);
}

TEST(RegexUnit, LimitsEndRunawayMatches) {
  // Nested quantifiers against a subject that almost matches take
  // exponential time without a limit; with one the match fails quickly.
  TRegex regex = RegexCompile("^(\\w+\\s?)*$", 0);
  ASSERT_NE(regex, nullptr);
  const std::string subject = std::string(40, 'a') + "!";
  EXPECT_LT(RegexMatchOnce(regex, subject), 0);
  EXPECT_FALSE(RegexIsMatch("^(\\w+\\s?)*$", subject, 0));
  RegexFree(regex);
}

TEST(RegexUnit, Replace) {
  struct Case {
    std::string Pattern, Subject, Replacement;
    uint32_t Options;
    bool ClearIfNoMatch, ReplaceAll;
    std::string Expected;
  };
  const std::string meta = "<meta\\s+[^>]*charset\\s*=\\s*[\"']?([A-Za-z0-9_\\-]+)";
  const Case cases[] = {
      // without a template only the first match is replaced
      {"b+", "abbbc", "X", 0, false, false, "aXc"},
      {"b+", "abbbcbb", "X", 0, false, true, "aXcbb"},
      // a template gives the template alone
      {"(a)b", "xaby", "$1-$0", 0, false, false, "a-ab"},
      {meta, "<html><META http-equiv=x content=\"text/html; charset=ISO-8859-2\">", "$1", 0x501,
       true, false, "ISO-8859-2"},
      {meta, "<html><body>charset=utf-8</body>", "$1", 0x501, true, false, ""},
      {"(a)", "a", "$1$1", 0, false, true, "aa"},
      {"(a)", "a", "$1$1", 0, false, false, "a$1"},
      // one group: N = 2, so "$2" is deleted and "$3" stays
      {"(a)", "a", "[$2][$3]", 0, false, true, "[][$3]"},
      // a group that took no part gives nothing
      {"(a)(b)?(c)", "ac", "<$2>", 0, false, true, "<>"},
      // a token is all its digits: "$10" is not "$1" and "0"
      {"(a)", "a", "$10", 0, false, true, "$10"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi", "$9$10$11", 0, false, true, "i$11"},
      // ten groups do not fit the 16 pairs' two thirds: N is 1
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$0$1$2", 0, false, true, "abcdefghij$2"},
      // text taken from the subject is not expanded again
      {"(\\S+) (\\S+)", "$2 z", "$1-$2", 0, false, true, "$2-z"},
      {"(\\S+)", "$0", "$1$0", 0, false, true, "$0$0"},
      // a lone '$' and '$' before a non-digit stay
      {"(a)", "a", "$ $x $1", 0, false, true, "$ $x a"},
      // no match
      {"q", "abc", "X", 0, false, false, "abc"},
      {"q", "abc", "X", 0, true, false, ""},
      {"q", "abc", "$0", 0, true, true, ""},
      // a pattern that does not compile leaves the subject, even when clearing
      {"(", "abc", "X", 0, true, false, "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegexReplace(c.Pattern, c.Subject, c.Replacement, c.Options, c.ClearIfNoMatch,
                           c.ReplaceAll),
              c.Expected)
        << c.Pattern << " / " << c.Subject << " / " << c.Replacement;
  }
  EXPECT_EQ(RegexReplaceAll("(b+)", "abbc", "<$1>", 0), "<bb>");
  EXPECT_EQ(RegexReplaceCompiled(nullptr, "abc", "X", false, false), "abc");
  EXPECT_EQ(RegexReplaceCompiled(nullptr, "abc", "X", true, false), "");
}

TEST(RegexUnitThreaded, OnePatternMatchedFromSeveralThreads) {
  TRegex regex = RegexCompile("^(\\d+)-(\\d+)$", 0);
  ASSERT_NE(regex, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string subject = std::to_string(t) + "-" + std::to_string(i);
        TRegexVector vector[16];
        if (RegexExec(regex, subject, 0, vector, 32) != 3 ||
            vector[2].End - vector[2].Start != int(std::to_string(i).size()))
          ++failures;
        if (RegexReplaceCompiled(regex, subject, "$2", false, true) != std::to_string(i))
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  RegexFree(regex);
}

}  // namespace
}  // namespace streams
