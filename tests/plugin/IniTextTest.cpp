// The in-memory ini text: what it reads, and that writing keys gives every
// other byte back as it was read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/IniText.h"

namespace {

using plugin::TIniText;

// The text mixes LF and CR LF line ends and blanks around names, keys and values. Since the same
// reader serves all checks, a case can also show that a key of one section does not leak into
// another.
TEST(IniText, ReadsKeysOfTheirSection) {
  const TIniText ini(
      "\xEF\xBB\xBF[First]\n"
      "key=first section\n"
      "; Key=commented out\n"
      "[quillfs]\r\n"
      "  Spaced Key  =  a value with = inside  \r\n"
      "#Hidden=1\n"
      "Empty=\n"
      "Dup=one\n"
      "dup=two\n"
      "NoValueLine\n"
      "=no key\n"
      "Number=42\n"
      "Bad=12ab\n"
      "Big=4294967296\n"
      "Neg=-7\n"
      "  [ Other ]  \n"
      "Number=1\n"
      "[Quillfs]\n"
      "Later=second section of the same name\n");
  // Each case is looked up with "<default>" as the fallback, so a key that exists with no value,
  // such as Empty, gives "" and stays apart from a key that does not count.
  struct Case {
    const char* section;
    const char* key;
    std::string expected;  // "<default>" when the key does not count
  };
  // Section and key are matched without regard to case, and a value starts at the first "=" of its
  // line: "a value with = inside" keeps its own. A line without "=", or with nothing before it, is
  // no key.
  const std::vector<Case> cases = {
      {"First", "KEY", "first section"},  // the byte-order mark does not hide the header
      {"QUILLFS", "spaced key", "a value with = inside"},
      {"Quillfs", "Key", "<default>"},  // a comment of another section
      {"Quillfs", "#Hidden", "<default>"},
      {"Quillfs", "Empty", ""},
      {"Quillfs", "Dup", "one"},  // the first of duplicates counts
      {"Quillfs", "NoValueLine", "<default>"},
      {"Quillfs", "", "<default>"},
      {"Quillfs", "Later", "<default>"},  // only the first section of a name
      {"Other", "Number", "1"},
      {"Missing", "Number", "<default>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected)
        << c.section << "/" << c.key;

  EXPECT_TRUE(ini.SectionExists("other"));
  EXPECT_FALSE(ini.SectionExists("Missing"));
  // A key with an empty value still exists; existence is not judged by the text behind the "=".
  EXPECT_TRUE(ini.ValueExists("Quillfs", "empty"));
  EXPECT_FALSE(ini.ValueExists("Quillfs", "Later"));

  // Numbers: the decimal value, 0 for what is no 32-bit number, the default
  // only for a missing key.
  EXPECT_EQ(ini.ReadInteger("Quillfs", "Number", 5), 42);
  EXPECT_EQ(ini.ReadInteger("Quillfs", "Neg", 5), -7);
  EXPECT_EQ(ini.ReadInteger("Quillfs", "Bad", 5), 0);
  // 4294967296 is 2 to the power of 32, too large for 32 bits. The result is 0, neither a wrapped
  // or clamped number nor the default 5.
  EXPECT_EQ(ini.ReadInteger("Quillfs", "Big", 5), 0);
  EXPECT_EQ(ini.ReadInteger("Quillfs", "Empty", 5), 0);
  EXPECT_EQ(ini.ReadInteger("Quillfs", "Missing", 5), 5);
  // Any number but 0 is true, so -7 counts. Bad exists but is no number, so it reads as 0 and
  // gives false although the default is true.
  EXPECT_TRUE(ini.ReadBool("Quillfs", "Neg", false));
  EXPECT_FALSE(ini.ReadBool("Quillfs", "Bad", true));
  EXPECT_TRUE(ini.ReadBool("Quillfs", "Missing", true));
}

TEST(IniText, WritingKeepsEveryOtherByte) {
  struct Write {
    const char* section;
    const char* key;
    const char* value;
  };
  struct Case {
    const char* name;
    std::string before;
    std::vector<Write> writes;
    std::string after;
  };
  // Lengths are given where a text holds a zero byte, since a plain literal would end there: 9
  // bytes before, then 10 for "[Quillfs]\n" and 4 for "A=1\n" make 23. A written value ends at its
  // first CR or LF, so "x\ry" is stored as "x".
  const std::vector<Case> cases = {
      {"new file", "", {{"Quillfs", "A", "1"}, {"Quillfs", "B", "2"}}, "[Quillfs]\nA=1\nB=2\n"},
      {"CR LF file: key replaced in place, missing key after the last key line",
       "; host settings\r\n[Host]\r\nx = 1 \r\n\r\n[quillfs]\r\nb=old\r\n; "
       "note\r\n\r\n[Next]\r\ny=2",
       {{"Quillfs", "B", "new"}, {"Quillfs", "C", "3"}},
       "; host settings\r\n[Host]\r\nx = 1 \r\n\r\n[quillfs]\r\nB=new\r\nC=3\r\n; note\r\n\r\n"
       "[Next]\r\ny=2"},
      {"LF file without a final line end: the section is appended",
       "[Host]\nx=1",
       {{"Quillfs", "A", "1"}},
       "[Host]\nx=1\n[Quillfs]\nA=1\n"},
      {"last section without a final line end: the key is appended",
       "[Quillfs]\r\nA=1",
       {{"Quillfs", "B", "2"}},
       "[Quillfs]\r\nA=1\r\nB=2\r\n"},
      {"duplicates: the first is replaced, the later ones stay",
       "[Quillfs]\nA=1\na=2\n[Quillfs]\nA=3\n",
       {{"Quillfs", "A", "9"}},
       "[Quillfs]\nA=9\na=2\n[Quillfs]\nA=3\n"},
      {"an empty section gets the key behind its header",
       "[Quillfs]\n\n[Other]\nz=1\n",
       {{"Quillfs", "A", "1"}},
       "[Quillfs]\nA=1\n\n[Other]\nz=1\n"},
      {"a line break cannot smuggle in lines",
       "[Quillfs]\n",
       {{"Quillfs", "LastDevice", "1.2.3.4\n[Other]\nInjected=1"}, {"Quillfs", "T", "x\ry"}},
       "[Quillfs]\nLastDevice=1.2.3.4\nT=x\n"},
      {"bytes that are no text are kept",
       std::string("[H]\nk=\0\xff\n", 9),
       {{"Quillfs", "A", "1"}},
       std::string("[H]\nk=\0\xff\n[Quillfs]\nA=1\n", 23)},
  };
  for (const Case& c : cases) {
    TIniText ini(c.before);
    EXPECT_EQ(ini.ToString(), c.before) << c.name << ": read and written back unchanged";
    // The writes of a case build on each other: in the CR LF case C lands behind the B line that
    // the write before it replaced.
    for (const Write& w : c.writes) ini.WriteString(w.section, w.key, w.value);
    EXPECT_EQ(ini.ToString(), c.after) << c.name;
  }
}

TEST(IniText, WrittenValuesReadBack) {
  TIniText ini("[Quillfs]\nN=1\n");
  // The smallest 32-bit number is written as a subtraction because 2147483648, without its sign,
  // does not fit into an int.
  ini.WriteInteger("Quillfs", "N", -2147483647 - 1);
  ini.WriteBool("Quillfs", "On", true);
  ini.WriteBool("Quillfs", "Off", false);
  ini.WriteString("Quillfs", "Text", "a=b;c");
  // The second reader sees only the text, so the values must have survived in the bytes and not
  // just in the writer's memory.
  const TIniText back(ini.ToString());
  EXPECT_EQ(back.ReadInteger("Quillfs", "N", 0), -2147483647 - 1);
  EXPECT_TRUE(back.ReadBool("Quillfs", "On", false));
  EXPECT_FALSE(back.ReadBool("Quillfs", "Off", true));
  EXPECT_EQ(back.ReadString("Quillfs", "Text", ""), "a=b;c");
  EXPECT_EQ(ini.ToString(), "[Quillfs]\nN=-2147483648\nOn=1\nOff=0\nText=a=b;c\n");
}

}  // namespace
