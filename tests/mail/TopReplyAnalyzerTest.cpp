#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mail/TopReplyAnalyzerUnit.h"
#include "tests/support/TempDir.h"

using mail::TTopReplyAnalyzer;

namespace {

class TopReplyAnalyzer : public ::testing::Test {
 protected:
  // Loads Rules as the first file and Second as the second.
  void LoadRules(const std::string& Rules, const std::string& Second = "") {
    quilltest::WriteFileBytes(dir.file("rules1"), Rules);
    quilltest::WriteFileBytes(dir.file("rules2"), Second);
    analyzer.Load(dir.file("rules1"), dir.file("rules2"));
  }

  quilltest::TempDir dir;
  TTopReplyAnalyzer analyzer;
};

TEST_F(TopReplyAnalyzer, RuleFilesAndTheLineTest) {
  const struct {
    std::string rules;
    std::string line;
    int64_t expected;
  } cases[] = {
      // a bare kind word is a rule with an empty value
      {"fullmatch", "", 1},
      {"fullmatch", "  \t", 1},
      {"fullmatch", "x", 0},
      {"fullmatch=", "", 1},
      {"fullmatch=----", " ----", 1},
      {"fullmatch=----", "-----", 0},
      // fullmatch ignores ASCII case, the other kinds do not
      {"fullmatch=-----Original Message-----", "-----ORIGINAL MESSAGE-----", 1},
      {"startswith=> \nstartswith=From:", "From: someone", 1},
      {"startswith=> \nstartswith=From:", "  From: someone", 1},
      {"startswith=> \nstartswith=From:", "from: someone", 0},
      {"startswith=> \nstartswith=From:", "> quoted", 1},
      {"startswith=> \nstartswith=From:", "Fr", 0},
      {"startswith=\nstartswith=From:", "anything", 0},
      {"startswith=\nstartswith=From:", "From: x", 1},
      // positions of contains and regex count in the untrimmed line
      {"contains=wrote:", " On Monday, Ann wrote:", 17},
      {"contains=wrote:", " On Monday, Ann WROTE:", 0},
      {"contains=", "anything", 0},
      {"contains=", "", 0},
      {"contains=XYZ\nregex=ab+c", "1234abbc90123456789XYZ", 5},
      {"contains=XYZ\nregex=ab+c\ncontains=90", "1234abbc90123456789XYZ", 5},
      {"regex=On .* wrote:", "On Mon, X wrote:", 1},
      {"regex=On .* wrote:", "on Mon, X wrote:", 0},
      {"regex=(\ncontains=x", "(x", 2},
      // a line that is not UTF-8 fails every regex rule, not the others
      {"regex=w.ote\ncontains=ote", "\xE9 wrote", 5},
      {"regex=w.ote\ncontains=ote", "\xC3\xA9 wrote", 4},
      // regex rules read a line up to its first zero byte
      {"regex=tail\ncontains=il", std::string("head\0tail", 9), 8},
      // comments and escapes in values
      {"contains=wrote: # the usual line", "Ann wrote: x", 5},
      {"contains=a##b", "xa#b", 2},
      {"contains=/* phones */ Sent from", "--Sent from my phone", 3},
      {"contains=see // below", "please see", 8},
      // kinds: exact lower case, trimmed; CR LF files; unknown lines ignored
      {"Fullmatch=x", "x", 0},
      {" contains = x \r\n", "abx", 3},
      {"# comment line\n\nbogus=1\nfullmatchx=y", "y", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    LoadRules(c.rules);
    EXPECT_EQ(analyzer.Match(c.line), c.expected) << c.rules << " | " << c.line;
  }
}

TEST_F(TopReplyAnalyzer, PrefixLengthIsTheShortestStartswithText) {
  // values are trimmed: "> " is ">"
  LoadRules("startswith=From:\nstartswith=> ", "startswith=-----Original");
  EXPECT_EQ(analyzer.PrefixLength(), 1);
  EXPECT_EQ(analyzer.Match("-----Original Message-----"), 1);
  LoadRules("startswith=From:\nstartswith=Re:");
  EXPECT_EQ(analyzer.PrefixLength(), 3);
  EXPECT_EQ(analyzer.Match("From: someone"), 1);
  EXPECT_EQ(analyzer.Match("Fro"), 0);
  LoadRules("contains=x");
  EXPECT_EQ(analyzer.PrefixLength(), 0);
}

TEST_F(TopReplyAnalyzer, SplitAtTheFirstSeparatorLine) {
  const struct {
    std::string rules;
    std::string text;
    bool found;
    std::string top;
    std::string quoted;
  } cases[] = {
      {"fullmatch=----", "a\nb\nc\n ----\nq1\nq2", true, "a\nb\nc\n", " ----\nq1\nq2\n"},
      {"fullmatch=----", "a\n----", true, "a\n", "----\n"},
      {"fullmatch=----", "----\nold\n", true, "", "----\nold\n"},
      {"fullmatch=----", "top\r\n----\r\nold\r\n", true, "top\r\n", "----\r\nold\r\n"},
      {"fullmatch=----", "a\n----\n----\n\n", true, "a\n", "----\n----\n\n"},
      {"contains=wrote:", "Thanks\n On Monday, Ann wrote:\n> hi\n", true,
       "Thanks\n On Monday, Ann ", "wrote:\n> hi\n"},
      {"fullmatch", "new text\n\nold", true, "new text\n", "\nold\n"},
      {"fullmatch=----", "no separator\nhere\n", false, "", ""},
      {"fullmatch", "", false, "", ""},
  };
  for (const auto& c : cases) {
    LoadRules(c.rules);
    std::string top = "stale", quoted = "stale";
    EXPECT_EQ(analyzer.Split(c.text, top, quoted), c.found) << c.text;
    EXPECT_EQ(top, c.top) << c.text;
    EXPECT_EQ(quoted, c.quoted) << c.text;
  }
}

TEST_F(TopReplyAnalyzer, EachLoadStartsFromNoRules) {
  LoadRules("fullmatch=one\nstartswith=>\ncontains=wrote\nregex=^x", "fullmatch=two");
  EXPECT_EQ(analyzer.Match("one"), 1);
  EXPECT_EQ(analyzer.Match("two"), 1);
  LoadRules("fullmatch=three");
  for (const char* line : {"one", "two", "> a", "he wrote", "xyz"})
    EXPECT_EQ(analyzer.Match(line), 0) << line;
  EXPECT_EQ(analyzer.Match("three"), 1);

  analyzer.Load(dir.file("missing"), "");
  EXPECT_EQ(analyzer.Match("three"), 0);
  LoadRules("fullmatch=three");
  analyzer.Clear();
  EXPECT_EQ(analyzer.Match("three"), 0);
  std::string top, quoted;
  EXPECT_FALSE(analyzer.Split("three\n", top, quoted));
}

// Loads switch between two rule sets while splits run: each split's answer
// is that of one set. A split that took the first set for its early lines
// and the second for its later ones would cut at the third marker.
TEST(TopReplyAnalyzerThreaded, ASplitNeverMixesTwoRuleSets) {
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("a"), "fullmatch=AAA\n");
  quilltest::WriteFileBytes(dir.file("b"), "fullmatch=BBB\n");
  std::string text;
  size_t cut_b = 0, cut_a = 0;
  for (int i = 0; i < 20000; ++i) {
    if (i == 100) cut_b = text.size();
    if (i == 10000) cut_a = text.size();
    const bool b_marker = i == 100 || i == 19000, a_marker = i == 10000;
    text += b_marker ? "BBB\n" : a_marker ? "AAA\n" : "line " + std::to_string(i) + "\n";
  }
  TTopReplyAnalyzer analyzer;
  analyzer.Load(dir.file("a"), "");
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, splits{0};
  std::vector<std::thread> splitters;
  for (int t = 0; t < 3; ++t) {
    splitters.emplace_back([&] {
      std::string top, quoted;
      while (!done.load()) {
        if (!analyzer.Split(text, top, quoted) || (top.size() != cut_a && top.size() != cut_b) ||
            top.size() + quoted.size() != text.size())
          wrong.fetch_add(1);
        splits.fetch_add(1);
      }
    });
  }
  // loads until enough splits have run among them
  for (int i = 0; i < 200 || splits.load() < 200; ++i)
    analyzer.Load(dir.file(i % 2 ? "a" : "b"), "");
  done.store(true);
  for (std::thread& t : splitters) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
