// Value escaping, parameter quoting and the enumeration texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "versit/VersitTypes.h"

namespace {

using namespace versit;

// Runs the text functions over tables of input and expected output, then checks the text table of
// each enumeration against LookupValue. Escaping depends on the format: the 8-bit form keeps high
// bytes and marks special characters with backslashes, while the 7-bit form turns to
// quoted-printable once high bytes or LF appear. The tests share no state and can run in any
// order.
TEST(VersitEscaping, UnescapeResolvesBackslashPairs) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"a\\nb\\Nc", "a\r\nb\r\nc"},
      {"back\\\\slash", "back\\slash"},
      {"semi\\;comma\\,colon\\:", "semi;comma,colon:"},
      {"end\\", "end\\"},
      {"\\", "\\"},
      // RFC 5545 section 3.3.11 and RFC 6350 section 3.4 examples.
      {"Project XYZ Final Review\\nConference Room - 3B\\nCome Prepared.",
       "Project XYZ Final Review\r\nConference Room - 3B\r\nCome Prepared."},
      {"Mr. John Q. Public\\, Esq.", "Mr. John Q. Public, Esq."},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeValue(c.in), c.out) << c.in;
}

TEST(VersitEscaping, EscapeForEachFormat) {
  struct Case {
    std::string in;
    TVersitFormat format;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a;b,c\r\nd", vf8bit, "a\\;b\\,c\\nd"},
      {"back\\slash", vf8bit, "back\\\\slash"},
      {"tab\there\x01", vf8bit, "tab\there "},
      {"caf\xC3\xA9", vf8bit, "caf\xC3\xA9"},
      {"a;b,c", vf7bit, "a\\;b,c"},
      {"back\\slash", vf7bit, "back\\\\slash"},
      // High bytes and LF: quoted-printable first ('=' and '?' escaped).
      {"caf\xC3\xA9 = ?", vf7bit, "caf=C3=A9 =3D =3F"},
      {"two\nlines;x", vf7bit, "two=0Alines\\;x"},
      // A control byte without high bytes stays 7-bit text, as a blank.
      {"bell\x07", vf7bit, "bell "},
      {"x", TVersitFormat(7), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeValue(c.in, c.format), c.out) << c.in;
}

TEST(VersitEscaping, EscapeThenUnescapeGivesTheTextBack) {
  const std::vector<std::string> texts = {"a;b,c\\d", "line\nnext", "caf\xC3\xA9;x\\y"};
  for (const std::string& text : texts) {
    std::string expected;
    // EscapeValue writes LF as a backslash and n, which UnescapeValue reads back as CRLF, so the
    // second text returns with a CR added. Only LF is mapped here: a sample already holding CRLF
    // would be expected back with two CRs.
    for (const char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(UnescapeValue(EscapeValue(text, vf8bit)), expected) << text;
  }
}

TEST(VersitEscaping, QuoteParameterValue) {
  EXPECT_EQ(QuoteParameterValue("x:y"), "\"x:y\"");
  EXPECT_EQ(QuoteParameterValue("a;b"), "\"a;b\"");
  EXPECT_EQ(QuoteParameterValue("a,b"), "\"a,b\"");
  // Inner double quotes are dropped, and a blank alone calls for no quoting. The next value
  // therefore keeps one pair of quotes instead of gaining a second.
  EXPECT_EQ(QuoteParameterValue("say \"hi\""), "say hi");
  EXPECT_EQ(QuoteParameterValue("\"x:y\""), "\"x:y\"");
  EXPECT_EQ(QuoteParameterValue("HOME"), "HOME");
  EXPECT_EQ(QuoteParameterValue(""), "");
}

TEST(VersitEscaping, AsciiUpperIgnoresTheLocale) {
  EXPECT_EQ(AsciiUpper("begin"), "BEGIN");
  // The last two bytes are one UTF-8 letter, the dotless i, and must pass unchanged.
  EXPECT_EQ(AsciiUpper("tzid\xC4\xB1"), "TZID\xC4\xB1");
}

// Every text of every enumeration maps to its value and back, in any case.
TEST(VersitEnumerations, EveryTextBothWays) {
  struct Table {
    const char* name;
    std::span<const std::string_view> texts;
    // Number of enumerators, given as the last one plus 1, so values - 1 is the highest index to
    // search.
    int32_t values;
  };
  const std::vector<Table> tables = {
      {"calendar type", VersitCalendarTypeTexts, vctFreeBusy + 1},
      {"class", VersitClassTexts, vcConfidential + 1},
      {"status", VersitStatusTexts, vsDELEGATED + 1},
      {"role", VersitRoleTexts, vrOrganizer + 1},
      {"agent", VersitAgentTexts, vaNone + 1},
      {"free/busy", VersitFBTypeTexts, vfbBUSYTENTATIVE + 1},
      {"transparency", VersitTranspTexts, vtTRANSPARENT + 1},
      {"busy status", VersitBusyStatusTexts, vbsFree + 1},
      {"address", VersitAddressTexts, vcPREF + 1},
      {"url", VersitURLTexts, vuWORK + 1},
      {"phone", VersitPhoneTexts, vpXASSISTANT + 1},
      {"email", VersitEmailTexts, vePREF + 1},
      {"im", VersitIMTexts, vimPREF + 1},
      {"kind", VersitKindTexts, vkOrg + 1},
      {"alarm action", AlarmActionTexts, aaNone + 1},
  };
  for (const Table& t : tables) {
    // A mismatch ends the whole test, since the loop below indexes texts by value and would run
    // past the end of a table that is too short.
    ASSERT_EQ(int32_t(t.texts.size()), t.values) << t.name;
    for (int32_t v = 0; v < t.values; ++v) {
      const std::string_view text = t.texts[size_t(v)];
      bool found = true;
      if (text.empty()) continue;
      EXPECT_EQ(LookupValue(t.texts, t.values - 1, text, found), v) << t.name << " " << text;
      EXPECT_TRUE(found);
      std::string lower(text);
      for (char& c : lower) c = char(std::tolower(uint8_t(c)));
      EXPECT_EQ(LookupValue(t.texts, t.values - 1, lower), v) << t.name << " " << lower;
    }
    // Starts as true so that the check below proves the failed lookup cleared it. The returned 0
    // is also a valid value and cannot tell a miss from a hit.
    bool found = true;
    EXPECT_EQ(LookupValue(t.texts, t.values - 1, "NO-SUCH-TEXT", found), 0) << t.name;
    EXPECT_FALSE(found);
    // A value without text is never found, not even by an empty text.
    EXPECT_EQ(LookupValue(t.texts, t.values - 1, "", found), 0);
    EXPECT_FALSE(found);
  }
  // The texts as they stand in versit text.
  EXPECT_EQ(VersitStatusTexts[vsNEEDSACTION], "NEEDS-ACTION");
  // The loop compares a table only with itself, so two swapped texts would pass there. These
  // literals pin the spelling, case included.
  EXPECT_EQ(VersitPhoneTexts[vpXASSISTANT], "X-ASSISTANT");
  EXPECT_EQ(VersitEmailTexts[veeWorld], "World");
  EXPECT_EQ(VersitBusyStatusTexts[vbsOOF], "oof");
  // HighIndex bounds the search.
  EXPECT_EQ(LookupValue(VersitPhoneTexts, vpHOME, "CELL"), 0);
}

}  // namespace
