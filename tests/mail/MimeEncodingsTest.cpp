// Quoted-printable encoding and RFC 2047 encoded words of the MIME unit.
#include <gtest/gtest.h>

#include <string>

#include "mail/MimeUnit.h"

namespace {

using namespace std::string_literals;

TEST(MimeQuotedPrintable, Encode) {
  struct Case {
    std::string In;
    bool QMode, KeepCRLF, LowerHex;
    std::string Want;
  } cases[] = {
      {"a=b? \xC3\xA9", false, false, false, "a=3Db=3F =C3=A9"},
      {"a=b? \xC3\xA9", true, false, false, "a=3Db=3F_=C3=A9"},
      {"\t", false, false, false, "=09"},
      {"a\r\nb", false, false, false, "a=0D=0Ab"},
      {"a\r\nb", false, true, false, "a\r\nb"},
      {"a\r\n\tb", true, true, false, "a\r\n=09b"},
      {"x_y", false, false, false, "x_y"},
      {"x_y", true, false, false, "x=5Fy"},
      {"\xC3\xA9", false, false, true, "=c3=a9"},
      {"\0\x7F~"s, false, false, false, "=00\x7F~"},
      {"This is ***fun***, isn't it!", true, false, false, "This_is_***fun***,_isn't_it!"},
      {"", true, false, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::EncodeQuotedPrintable(c.In, c.QMode, c.KeepCRLF, c.LowerHex), c.Want) << c.In;
}

TEST(MimeQuotedPrintable, HeaderWords) {
  EXPECT_EQ(mail::EncodeHeaderWord("\xC3\x84", "", mail::meBase64), "=?utf-8?B?w4Q=?=");
  // One line of Base64, however long.
  std::string want = "=?us-ascii?B?";
  for (int i = 0; i < 33; ++i) want += "YWFh";
  EXPECT_EQ(mail::EncodeHeaderWord(std::string(100, 'a'), "us-ascii", mail::meBase64),
            want + "YQ==?=");
  EXPECT_EQ(mail::EncodeHeaderWord("\xC3\x84", "", mail::meQuoted), "=?utf-8?Q?=C3=84?=");
  EXPECT_EQ(mail::EncodeHeaderWord("a b?", "iso-8859-1", mail::meQuoted),
            "=?iso-8859-1?Q?a_b=3F?=");
  EXPECT_EQ(mail::EncodeHeaderWord("plain", "utf-8", mail::me7bit), "=?utf-8??plain?=");
  // Never split, whatever its length.
  const std::string long_text(200, '\xE9');
  const std::string word = mail::EncodeHeaderWord(long_text, "iso-8859-1", mail::meQuoted);
  EXPECT_EQ(word.size(), 17u + 600u);
  EXPECT_EQ(word.find("\r\n"), std::string::npos);
}

}  // namespace
