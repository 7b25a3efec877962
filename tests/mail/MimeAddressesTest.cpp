// Mail addresses of the MIME unit: extraction, domain and local part,
// comments, syntax checks, quoting and address lists.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/AnsiStringList.h"
#include "mail/MimeUnit.h"

namespace {

// The table columns are the text, the three flags in call order, the characters that survive the
// filter, and the result. Brackets are put around the address unless NoBrackets is set, so bare
// "jd@x." comes out as "<jd@x>", with its final dot gone, and a text without an address gives
// "<>". A '<' inside double quotes does not start the address: "\"a<b\" <c@d>" yields c@d. With
// Filter, "<j d(x)@y>" loses blank and parentheses but keeps the x, because StripComments is off
// there; passing " ()" as Extra keeps all three characters.
TEST(MimeAddresses, Extract) {
  struct Case {
    std::string Text;
    bool NoBrackets, StripComments, Filter;
    std::string Extra, Want;
  } cases[] = {
      {"John Doe <jd@x>", false, false, false, "", "<jd@x>"},
      {"John Doe <jd@x>", true, false, false, "", "jd@x"},
      {"<jd@x>.", false, false, false, "", "<jd@x>"},
      {"jd@x.", false, false, false, "", "<jd@x>"},
      {"  jd@x  ", true, false, false, "", "jd@x"},
      {"jd@x (comment)", false, true, false, "", "<jd@x>"},
      {"jd@x (comment)", false, false, false, "", "<jd@x (comment)>"},
      {"\"a<b\" <c@d>", true, false, false, "", "c@d"},
      {"<\"a@b\"@c>", true, false, false, "", "\"a@b\"@c"},
      {"Name <a@b> (c)", true, false, false, "", "a@b"},
      {"Name < a@b >", true, false, false, "", "a@b"},
      {"x <", false, false, false, "", "<>"},
      {"", false, false, false, "", "<>"},
      {"<j d(x)@y>", true, false, true, "", "jdx@y"},
      {"<j d(x)@y>", true, false, true, " ()", "j d(x)@y"},
  };
  for (const Case& c : cases) {
    // The input is streamed into the message because the rows share one source line, and a failure
    // would otherwise not say which row broke.
    EXPECT_EQ(mail::ExtractMailAddress(c.Text, c.NoBrackets, c.StripComments, c.Filter, c.Extra),
              c.Want)
        << c.Text;
  }
}

// Positions count from 1, so 0 is free to mean "not found". In "a@b"@c, counting the quotes, the
// first '@' is character 3 but quoted, and the answer is 6.
TEST(MimeAddresses, PartsOutsideQuotes) {
  EXPECT_EQ(mail::PosOutsideQuotes('@', "\"a@b\"@c"), 6);
  // Inside quotes a backslash takes the next character with it. The quote at position 4 is
  // therefore escaped, the '@' at 5 is still protected, and the one at 7 is found.
  EXPECT_EQ(mail::PosOutsideQuotes('@', "\"a\\\"@\"@c"), 7);  // "a\"@"@c
  EXPECT_EQ(mail::PosOutsideQuotes('@', "a\\\"@b\"@c"), 7);   // a\"@b"@c: '\' ordinary outside
  EXPECT_EQ(mail::PosOutsideQuotes('@', "abc"), 0);
  // A quote that is not closed protects everything up to the end of the text.
  EXPECT_EQ(mail::PosOutsideQuotes('@', "\"open@"), 0);

  // Domain and local part are cut at the first '@' outside quotes, which is why "<a@b@c>" gives
  // "a" and "b@c". The domain is lower-cased while the local part keeps its case. Without an '@'
  // the whole text is the local part and the domain is empty.
  struct Case {
    std::string Address, Domain, Local;
  } cases[] = {
      {"\"a@b\"@Example.COM", "example.com", "\"a@b\""},
      {"John <J.Doe@X.Org>", "x.org", "J.Doe"},
      {"nobody", "", "nobody"},
      {"<a@b@c>", "b@c", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mail::MailAddressDomain(c.Address), c.Domain) << c.Address;
    EXPECT_EQ(mail::MailAddressLocalPart(c.Address), c.Local) << c.Address;
  }
}

// RemoveBlanks also takes the blanks around a comment, so "a (x) b" becomes "ab"; without it both
// blanks stay and end up side by side. A comment ends at the first ')', and a ')' that stands
// before the '(' leaves "a)(b" as it is. An unclosed '(' costs one more character: "a(xy" loses
// "(x".
TEST(MimeAddresses, CommentsAndFilter) {
  struct Case {
    std::string Text;
    bool RemoveBlanks;
    std::string Want;
  } cases[] = {
      {"a(x)b", false, "ab"},  {"a (x) b", true, "ab"},  {"a (x) b", false, "a  b"},
      {"(a)(b)c", false, "c"}, {"(a(b)c)", false, "c)"},  // comments do not nest
      {"a)(b", false, "a)(b"}, {"a(xy", false, "ay"},  // a missing ')' stands right after the '('
      {"a(", false, "a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::StripAddressComments(c.Text, c.RemoveBlanks), c.Want) << c.Text;

  EXPECT_EQ(mail::FilterAddressChars("a b<c>@d{e}"), "abc@d{e}");
  // The second argument lists characters to keep that would otherwise be dropped; the blank is not
  // in it and still goes.
  EXPECT_EQ(mail::FilterAddressChars("a b<c>@d", "<>"), "ab<c>@d");
  // A NUL is dropped even when it is listed as a character to keep. Both strings need an explicit
  // length, since a literal would end at the NUL.
  EXPECT_EQ(mail::FilterAddressChars(std::string("a\0b", 3), std::string("\0", 1)), "ab");
  // The result is cut at 255 characters.
  EXPECT_EQ(mail::FilterAddressChars(std::string(300, 'a')).size(), 255u);
}

// The local part takes more punctuation than the domain: '_' passes before the '@' but not after
// it, while bytes above 127 are accepted in the domain. Dots may not lead, trail or repeat on
// either side. A bracketed domain must be a complete IPv4 address with parts up to 255, or IPv6
// behind the "IPv6:" prefix in either case. With AllowSourceRoute, every hop before the colon
// needs its own '@' and a name, and the address after it is checked as strictly as usual, so
// "@r1:.a@b" fails.
TEST(MimeAddresses, Validity) {
  struct Case {
    std::string Address;
    bool AllowSourceRoute, Want;
  } cases[] = {
      {"john.doe@example.com", false, true},
      {"a@b", false, true},
      {"!#$%&'*+-/=?^_`{|}~@x", false, true},
      {".john@x", false, false},
      {"john.@x", false, false},
      {"jo..hn@x", false, false},
      {"john@ex..com", false, false},
      {"john@x.", false, false},
      {"john@.", false, false},
      {"john@", false, false},
      {"@x", false, false},
      {"plain", false, false},
      {"a b@c", false, false},
      {"a@b@c", false, false},
      {"a@b_c", false, false},
      {"a@b c", false, false},
      {"a@b\r\nBcc: x", false, false},
      {"a@b-c.d", false, true},
      {"a@m\xC3\xBCller.de", false, true},
      {"\"ab\"@x", false, true},
      {"\"a b\"@x", false, false},
      {"a@[1.2.3.4]", false, true},
      {"a@[1.2.3]", false, false},
      {"a@[256.1.1.1]", false, false},
      {"a@[IPv6:::1]", false, true},
      {"a@[ipv6:2001:db8::1]", false, true},
      {"a@[IPv6:1.2.3.4]", false, false},
      {"a@[::1]", false, false},
      {"a@[IPv6:::1 ]", false, false},
      {"a@[IPv6:::1/64]", false, false},
      {"a@[IPv6:::ffff:1.2.3.4]", false, true},
      {"@r1,@r2:a@b", true, true},
      {"@r1,r2:a@b", true, false},
      {"@r1,@:a@b", true, false},
      {"@r1,@r2:a@b", false, false},
      {"@r1:.a@b", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::IsValidMailAddress(c.Address, c.AllowSourceRoute), c.Want) << c.Address;

  // Entries are separated by ';' and may have blanks around them, but an empty entry makes the
  // whole list invalid, including the one after a final ';'. One bad address is enough to fail the
  // list.
  EXPECT_TRUE(mail::IsValidMailAddressList("a@b; c@d"));
  EXPECT_TRUE(mail::IsValidMailAddressList(" a@b "));
  EXPECT_FALSE(mail::IsValidMailAddressList(""));
  EXPECT_FALSE(mail::IsValidMailAddressList("a@b;"));
  EXPECT_FALSE(mail::IsValidMailAddressList("a@b;;c@d"));
  EXPECT_FALSE(mail::IsValidMailAddressList("a@b; bad"));
  // The flag is handed on to the check of the entries, so a source route may appear in a list too.
  EXPECT_TRUE(mail::IsValidMailAddressList("@r:a@b; c@d", true));

  // The same list rules apply to atoms: a blank after ';' is fine, a blank inside an entry is not.
  // Dots are allowed, '@' is not.
  EXPECT_TRUE(mail::IsAtomList("abc; d.e;f"));
  EXPECT_FALSE(mail::IsAtomList("a b"));
  EXPECT_FALSE(mail::IsAtomList("a@b"));
  EXPECT_FALSE(mail::IsAtomList(""));
  EXPECT_FALSE(mail::IsAtomList("a;"));
}

TEST(MimeAddresses, FormatParts) {
  struct Case {
    std::string Name, Local, Domain;
    bool QuoteBracketed;
    std::string Want;
  } cases[] = {
      {"John Smith", "a.b", "c", false, "\"John Smith\" <a.b@c>"},
      {"John", "a.b", "c", false, "John <a.b@c>"},
      {"Dr. Who", "who", "c", false, "\"Dr. Who\" <who@c>"},
      {"A!", "a", "c", false, "A! <a@c>"},
      {"A\tB", "a", "c", false, "\"A\tB\" <a@c>"},
      {"Say \"hi\" \\o/", "a", "b", false, "\"Say \\\"hi\\\" \\\\o/\" <a@b>"},
      {"\"Quoted\"", "a", "b", false, "\"Quoted\" <a@b>"},
      {"\"Half\\", "a", "b", false, "\"Half\" <a@b>"},
      {"[Bracketed]", "a", "b", false, "[Bracketed] <a@b>"},
      {"[Bracketed]", "a", "b", true, "\"[Bracketed]\" <a@b>"},
      {"", "a..b", "c", false, "\"a..b\"@c"},
      {"", ".a", "c", false, "\".a\"@c"},
      {"", "a b", "c", false, "\"a b\"@c"},
      {"", "a.b", "c", false, "a.b@c"},
      {"", "a", "@route", false, "a"},
      {"", "a", "", false, "a"},
      {"", "", "c", false, ""},
      {"Name", "", "c", false, "Name <>"},
      // A line break never reaches the output.
      {"Eve\r\nBcc: m@x", "a\r\n", "b\n", false, "\"EveBcc: m@x\" <a@b>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mail::FormatAddressParts(c.Name, c.Local, c.Domain, c.QuoteBracketed), c.Want)
        << c.Name << " / " << c.Local;
  }
}

// Unlike FormatAddressParts, this quotes even a plain name such as John, though one already in
// quotes is not quoted twice. NoBrackets matters when the name is empty; with a name the brackets
// stay. A name found inside Address is discarded in favour of the Name argument, and CR and LF are
// removed without a blank in their place.
TEST(MimeAddresses, FormatMailAddress) {
  struct Case {
    std::string Name, Address;
    bool NoBrackets;
    std::string Want;
  } cases[] = {
      {"", "John <j@x>", false, "<j@x>"},
      {"", "John <j@x>", true, "j@x"},
      {"John", "j@x", false, "\"John\" <j@x>"},
      {"John", "j@x", true, "\"John\" <j@x>"},
      {"John", "Other <j@x>", false, "\"John\" <j@x>"},
      {"Doe \"JD\" \\ Jr", "j@x", false, "\"Doe \\\"JD\\\" \\\\ Jr\" <j@x>"},
      {"\"John\"", "j@x", false, "\"John\" <j@x>"},
      {"Eve\r\nBcc: m@x", "j@x\r\n", false, "\"EveBcc: m@x\" <j@x>"},
      {"", "j@x\r\nBcc: m@x", true, "j@xBcc: m@x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::FormatMailAddress(c.Name, c.Address, c.NoBrackets), c.Want) << c.Name;
}

using Entries = std::vector<std::pair<std::string, std::string>>;  // address, name

Entries Parse(const std::string& Text, bool UnquoteNames, bool ExtractAddresses,
              bool DecodeWords = false, bool Reformat = false, bool QuoteBracketed = false) {
  core::TAnsiStringList addresses, names;
  mail::ParseAddressList(Text, &addresses, &names, UnquoteNames, ExtractAddresses, DecodeWords,
                         Reformat, QuoteBracketed);
  // The lists are parallel, one name per address even when the name is empty. The pairing by index
  // below depends on it.
  EXPECT_EQ(addresses.Count(), names.Count());
  Entries entries;
  for (int32_t i = 0; i < addresses.Count(); ++i)
    entries.emplace_back(addresses.Get(i), names.Get(i));
  return entries;
}

TEST(MimeAddressLists, Parse) {
  EXPECT_EQ(Parse("\"Doe, John\" <j@x>, k@y", false, false),
            (Entries{{"<j@x>", "\"Doe, John\""}, {"k@y", ""}}));
  EXPECT_EQ(Parse("\"Doe, John\" <j@x>, k@y", true, false),
            (Entries{{"<j@x>", "Doe, John"}, {"k@y", ""}}));
  // The escaped quotes do not end the quoted name, so the ';' stays protected; unquoting then
  // removes the outer quotes and the backslashes.
  EXPECT_EQ(Parse("\"Giant; \\\"Big\\\" Box\" <sys@ex>", true, false),
            (Entries{{"<sys@ex>", "Giant; \"Big\" Box"}}));
  // Only double quotes protect a separator.
  EXPECT_EQ(Parse("Joe\\, Jr <j@x>", true, false), (Entries{{"Joe\\", ""}, {"<j@x>", "Jr"}}));
  // Empty entries stay; an empty text has none.
  EXPECT_EQ(Parse("a@b,,c@d;", false, false),
            (Entries{{"a@b", ""}, {"", ""}, {"c@d", ""}, {"", ""}}));
  EXPECT_EQ(Parse("", false, false), Entries{});
  // Group names go; a source route is no group.
  EXPECT_EQ(Parse("g: a@b, c@d;", false, false), (Entries{{"a@b", ""}, {"c@d", ""}, {"", ""}}));
  // Two empty entries result: one is what remains once the group name is gone, the other follows
  // the ';'.
  EXPECT_EQ(Parse("Undisclosed recipients:;", false, false), (Entries{{"", ""}, {"", ""}}));
  EXPECT_EQ(Parse("\"Team: A\" <a@b>", true, false), (Entries{{"<a@b>", "Team: A"}}));
  EXPECT_EQ(Parse("Name <sip:x@y>", false, false), (Entries{{"<sip:x@y>", "Name"}}));
  EXPECT_EQ(Parse("@r1:a@b", false, false), (Entries{{"@r1:a@b", ""}}));
  // Extracted, decoded and reformatted addresses.
  EXPECT_EQ(Parse("John <j@x> (work), k@y.", false, true),
            (Entries{{"<j@x>", "John"}, {"<k@y>", ""}}));
  EXPECT_EQ(Parse("=?utf-8?Q?J=C3=B6rg?= <j@x>", true, true, true),
            (Entries{{"<j@x>", "J\xC3\xB6rg"}}));
  // Reformatting quotes local parts that need it and leaves brackets as they were written.
  // "<[x@y]>" is left alone here, but with QuoteBracketed, as below, it is split at the '@' and
  // "[x" gets quotes.
  EXPECT_EQ(Parse("<a..b@c>, a b@c, <[x@y]>, local", false, false, false, true),
            (Entries{{"<\"a..b\"@c>", ""}, {"\"a b\"@c", ""}, {"<[x@y]>", ""}, {"local", ""}}));
  EXPECT_EQ(Parse("<[x@y]>", false, false, false, true, true), (Entries{{"<\"[x\"@y]>", ""}}));

  // One list may be left out.
  core::TAnsiStringList names;
  mail::ParseAddressList("A <a@b>, c@d", nullptr, &names);
  EXPECT_EQ(names.Count(), 2);
}

TEST(MimeAddressLists, SplitFormatEncode) {
  struct SplitCase {
    std::string Text;
    bool Unquote;
    std::string Address, Name;
  } splits[] = {
      {"\"Doe, John\" <j@x>", true, "j@x", "Doe, John"},
      {"\"Doe, John\" <j@x>", false, "j@x", "\"Doe, John\""},
      {"j@x", false, "j@x", ""},
      {"John <j@x>, k@y", false, "j@x", "John"},
      {"", false, "", ""},
  };
  for (const SplitCase& c : splits) {
    // Both outputs start with a junk value, so the row with the empty text shows that they are
    // cleared and not just left alone.
    std::string address = "stale", name = "stale";
    mail::SplitMailAddress(c.Text, address, name, c.Unquote);
    EXPECT_EQ(address, c.Address) << c.Text;
    EXPECT_EQ(name, c.Name) << c.Text;
  }

  // An entry is written as name, blank, bracketed address, so an address without a name starts
  // with a blank.
  EXPECT_EQ(mail::FormatAddressList("a@b;C <c@d>", "; "), " <a@b>; C <c@d>");
  EXPECT_EQ(mail::FormatAddressList("a@b;", "; "), " <a@b>");
  EXPECT_EQ(mail::FormatAddressList("x <j d@e>", ","), "x <jd@e>");

  // Untouched without high bytes and ';', commas and all.
  EXPECT_EQ(mail::EncodeAddressList("A, B <a@b>, c@d", mail::meQuoted, "utf-8"), "A, B <a@b>, c@d");
  // The high byte or the ';' has the list rebuilt: entries are joined with ", ", bare addresses
  // get brackets and the empty entry at the end disappears.
  EXPECT_EQ(mail::EncodeAddressList("J\xC3\xB6rg <j@x>; k@y;", mail::meQuoted, "utf-8"),
            "=?utf-8?Q?J=C3=B6rg?= <j@x>, <k@y>");
  // The whole name, blank included, goes into one encoded word, while the plain ASCII name beside
  // it stays readable.
  EXPECT_EQ(mail::EncodeAddressList("J\xC3\xB6rg M\xC3\xBCller <j@x>, Doe <d@x>", mail::meBase64,
                                    "utf-8"),
            "=?utf-8?B?SsO2cmcgTcO8bGxlcg==?= <j@x>, Doe <d@x>");
  EXPECT_EQ(mail::EncodeAddressList("a <j$x@y>;", mail::meQuoted, "", "$"), "a <j$x@y>");
}

}  // namespace
