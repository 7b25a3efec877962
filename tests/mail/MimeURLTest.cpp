// URL routines of the MIME unit: encoding and decoding, parameters, parsing
// and building, dot segments and URLs in free text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mail/MimeUnit.h"

namespace {

using namespace std::string_literals;
using mail::TURLData;

// The bytes that stay as they are include '/' and exclude '~', so a whole path can be encoded in
// one call: "a b/c~" becomes "a%20b/c%7E". Input is taken byte by byte, so a two-byte UTF-8
// character gives two escapes and a zero byte in the middle does not end the string.
TEST(MimeURLEncode, KeepsUnreservedBytesAndEscapesTheRest) {
  struct Case {
    std::string In;
    // Decides only how a space is written: true gives '+', false gives %20.
    bool Plus;
    std::string Want;
  } cases[] = {
      {"a b/c~", true, "a+b/c%7E"},
      {"a b/c~", false, "a%20b/c%7E"},
      {"AZaz09-._/", false, "AZaz09-._/"},
      {"\xC3\xA9", false, "%C3%A9"},
      {"a\0b"s, false, "a%00b"},
      {"100%&x=1", false, "100%25%26x%3D1"},
      {"", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::URLEncode(c.In, c.Plus), c.Want) << c.In;
  // URLEncodeParam also escapes '/', which URLEncode leaves alone. A parameter value needs this,
  // because a raw '/' in it would read as part of a path.
  EXPECT_EQ(mail::URLEncodeParam("a/b c"), "a%2Fb%20c");
  EXPECT_EQ(mail::URLEncodeParam("x-y_z.1"), "x-y_z.1");
}

// The input is read as UTF-8 characters rather than bytes: the three bytes E2 82 AC are the one
// character U+20AC and give one %u20AC. ASCII characters that need escaping still get the
// two-digit form, as '~' does with %7E.
TEST(MimeURLEncode, EscapeURLUnicodeWritesUTF16Units) {
  EXPECT_EQ(mail::EscapeURLUnicode("a b/\xE2\x82\xAC"), "a%20b/%u20AC");
  EXPECT_EQ(mail::EscapeURLUnicode("\xC3\xA9~"), "%u00E9%7E");
  // A character above U+FFFF is written as its two surrogates ...
  const std::string smiley = "\xF0\x9F\x98\x80";
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower
  // ten, 0x200, to 0xDC00, which gives D83D and DE00.
  EXPECT_EQ(mail::EscapeURLUnicode(smiley), "%uD83D%uDE00");
  // ... which URLDecode joins again.
  const std::string text = "x \xC3\xA9 " + smiley + " \xE2\x82\xAC/y";
  EXPECT_EQ(mail::URLDecode(mail::EscapeURLUnicode(text)), text);
}

// An escape that is not complete is copied as plain text and never raises an error, so decoding
// accepts any input. A %u escape takes exactly four digits: "%u0041BC" is 'A' followed by the text
// "BC", and "%u20" stays as it stands.
TEST(MimeURLDecode, EscapesAndMalformedInput) {
  struct Case {
    std::string In;
    // True leaves a literal '+' alone, for text that was not form-encoded; false turns it into a
    // space.
    bool KeepPlus;
    std::string Want;
  } cases[] = {
      {"%41%4a", false, "AJ"},
      {"%4G", false, "%4G"},
      {"%", false, "%"},
      {"a%4", false, "a%4"},
      {"%%41", false, "%A"},
      {"%u20AC", false, "\xE2\x82\xAC"},
      {"%u20", false, "%u20"},
      {"%uZZZZ", false, "%uZZZZ"},
      {"%u00e9", false, "\xC3\xA9"},
      {"%u0041BC", false, "ABC"},
      {"a+b", false, "a b"},
      {"a+b", true, "a+b"},
      {"%2B", false, "+"},
      {"%00x", false, "\0x"s},
      {"%0D%0A", false, "\r\n"},
      // Surrogates: a pair is one character, a lone one U+FFFD.
      {"%uD83D%uDE00", false, "\xF0\x9F\x98\x80"},
      {"%ud83d%ude00!", false, "\xF0\x9F\x98\x80!"},
      {"%uD83D", false, "\xEF\xBF\xBD"},
      {"%uD83Dx", false, "\xEF\xBF\xBDx"},
      {"%uD83D%u0041", false,
       "\xEF\xBF\xBD"
       "A"},
      {"%uDE00%uD83D", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%uD83D%uD83D%uDE00", false, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"", false, ""},
  };
  // In "%%41" the first '%' is not followed by two hexadecimal digits, so it is copied alone and
  // decoding resumes at the very next byte, where "%41" gives 'A'. In "%uD83D%uD83D%uDE00" the
  // first unit has no partner and becomes U+FFFD, while the second must still be free to join
  // DE00.
  for (const Case& c : cases) EXPECT_EQ(mail::URLDecode(c.In, c.KeepPlus), c.Want) << c.In;
}

TEST(MimeURLParameter, GetMode) {
  struct Case {
    std::string Name, Text;
    char Separator;
    bool CaseInsensitive;
    std::string Want;
    // Tells a missing parameter from one that is present with an empty value, since both return an
    // empty string.
    bool WantFound;
  } cases[] = {
      {"data", "result=1&data=a%20b", '&', false, "a b", true},
      {"result", "result=1&data=a%20b", '&', false, "1", true},
      {"missing", "result=1&data=a%20b", '&', false, "", false},
      {"v", "x=1&v=a+b%2B", '&', false, "a b+", true},
      // The key after a separator is matched exactly unless CaseInsensitive;
      // a pair at the very start always ignores case.
      {"DATA", "result=1&data=x", '&', false, "", false},
      {"DATA", "result=1&data=x", '&', true, "x", true},
      {"RESULT", "result=1&data=x", '&', false, "1", true},
      // Separator 0: first after '?', then after '&'.
      {"x", "http://h/p?x=1&y=2", '\0', false, "1", true},
      {"y", "http://h/p?x=1&y=2", '\0', false, "2", true},
      {"x", "x=1&y=2", '\0', false, "1", true},
      {"z", "http://h/p?x=1&y=2", '\0', false, "", false},
      {"k", "a=1;k=v;z=2", ';', false, "v", true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the wanted result, so a call that leaves the flag unwritten fails
    // in either direction.
    bool found = !c.WantFound;
    // The false after the separator selects reading; SetMode passes true in that place. The
    // returned value is already decoded, as "a+b%2B" giving "a b+" shows.
    EXPECT_EQ(mail::URLParameter(c.Name, c.Text, c.Separator, false, "", c.CaseInsensitive, &found),
              c.Want)
        << c.Name << " in " << c.Text;
    EXPECT_EQ(found, c.WantFound) << c.Name << " in " << c.Text;
  }
  // With neither text nor new value nothing happens, Found included.
  bool found = true;
  EXPECT_EQ(mail::URLParameter("x", "", '&', false, "", false, &found), "");
  // The flag was preset to true and is still true, so a caller has to initialize it before the
  // call and cannot take it as an answer for empty text.
  EXPECT_TRUE(found);
}

// An empty new value removes the pair, any other replaces it or appends a new one, encoded so that
// '/' becomes %2F. The separators follow from the position: removing a later pair also takes the
// '&' before it, while in a URL removing the first pair takes the '&' after it, so '?' is followed
// directly by "y=2". A new pair goes before the '#', since text after it would belong to the
// fragment.
TEST(MimeURLParameter, SetMode) {
  struct Case {
    std::string Name, Text;
    char Separator;
    // NewValue is given unencoded; Want is the whole rewritten text, not just the value.
    std::string NewValue, Want;
  } cases[] = {
      {"y", "x=1&y=2", '&', "5", "x=1&y=5"},
      {"y", "x=1&y=2", '&', "", "x=1"},
      {"x", "x=1&y=2", '&', "", "&y=2"},  // the separator after a first pair stays
      {"y", "x=1&y=2&z=3", '&', "", "x=1&z=3"},
      {"z", "x=1", '&', "a b/c", "x=1&z=a%20b%2Fc"},
      {"z", "", '&', "v", "z=v&"},
      {"z", "x=1&", '&', "v", "x=1&z=v&"},
      {"z", "x=1", '&', "", "x=1"},  // removing an absent pair changes nothing
      // URLs (Separator 0).
      {"x", "http://h/p?x=1&y=2", '\0', "9/9", "http://h/p?x=9%2F9&y=2"},
      {"y", "http://h/p?x=1&y=2", '\0', "7", "http://h/p?x=1&y=7"},
      {"y", "http://h/p?x=1&y=2", '\0', "", "http://h/p?x=1"},
      {"x", "http://h/p?x=1&y=2", '\0', "", "http://h/p?y=2"},
      {"x", "http://h/p?x=1", '\0', "", "http://h/p?"},
      {"x", "http://h/p?x=1#f", '\0', "", "http://h/p?#f"},
      {"x", "http://h/p?x=1#f", '\0', "2", "http://h/p?x=2#f"},
      {"z", "http://h/p?x=1", '\0', "1", "http://h/p?x=1&z=1"},
      {"z", "http://h/p", '\0', "1", "http://h/p?z=1"},
      {"z", "http://h/p?", '\0', "1", "http://h/p?z=1"},
      {"z", "http://h/p#f", '\0', "1", "http://h/p?z=1#f"},
      {"z", "http://h/p?x=1#f", '\0', "1", "http://h/p?x=1&z=1#f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mail::URLParameter(c.Name, c.Text, c.Separator, true, c.NewValue), c.Want)
        << c.Name << "=" << c.NewValue << " on " << c.Text;
  }
}

TEST(MimeURLParameter, CompanionAppBroadcastReply) {
  // What "am broadcast" prints, read as the device bridge reads it: the
  // fields as comma-separated pairs, then the data's own pairs.
  const std::string reply =
      "Broadcasting: Intent { act=org.tarvek.quillaide flg=0x400000 (has extras) }\n"
      "Broadcast completed: result=1, data=\"value=1.0.7&text=a%20b%26c\"\n";
  // The name is found although "Broadcast completed: " and the whole line before it stand in front
  // of it in the same comma-separated piece.
  EXPECT_EQ(mail::GetHeaderParameter("result", reply, ',', false, false, '"'), "1");
  // The surrounding quotes are removed but the escapes must stay. Decoding at this point would
  // turn %26 into '&', and the split that follows would cut the text off after "a b".
  const std::string data = mail::GetHeaderParameter("data", reply, ',', false, false, '"');
  EXPECT_EQ(data, "value=1.0.7&text=a%20b%26c");
  EXPECT_EQ(mail::URLParameter("value", data, '&'), "1.0.7");
  EXPECT_EQ(mail::URLParameter("text", data, '&'), "a b&c");
  // A clipboard command built the way the bridge builds it reads back whole.
  const std::string clip = "\xC3\xA4 & = %";
  // Encoding turns the '&', '=' and '%' of the value into %26, %3D and %25, so none of them can
  // end the pair or start an escape when the command is read back.
  const std::string command = "command=clipboard&type=set&value=" + mail::URLEncode(clip);
  EXPECT_EQ(mail::URLParameter("value", command, '&'), clip);
}

// The last pair of a name wins, names are compared without regard to case, and the result comes
// out in reverse order. For "a=1&b=2&A=3", going from the end, A=3 and b=2 are kept and a=1 is
// dropped as a repeat of A. A name without '=' counts as the same name, so "x" gives way to the
// later "x=1".
TEST(MimeURLParameter, RemoveDuplicateParameters) {
  EXPECT_EQ(mail::RemoveDuplicateParameters("a=1&b=2&A=3"), "A=3&b=2");
  EXPECT_EQ(mail::RemoveDuplicateParameters("a=1&b=2&c=3"), "c=3&b=2&a=1");
  EXPECT_EQ(mail::RemoveDuplicateParameters("x&x=1&y"), "y&x=1");
  EXPECT_EQ(mail::RemoveDuplicateParameters(""), "");
}

// Want is filled by position, so the cases depend on the order of the fields in TURLData:
// Protocol, User, Password, HostPort, Host, Port, Path, PathOnly, Query, Fragment. Most are
// strings, and swapping two of them there would still compile.
struct URLCase {
  std::string URL;
  TURLData Want;
};

// The user information is split at its last raw ':' and decoded only afterwards. So "us%3Aer:x:pw"
// gives the user "us:er:x" and the password "pw", and an encoded colon cannot move the split. Path
// keeps the query and fragment, PathOnly does not, and a URL without a path gets "/" in both. More
// than one colon without brackets, as in "fe80::1", is all host.
TEST(MimeParseURL, Fields) {
  const URLCase cases[] = {
      {"HTTP://us%3Aer:x:pw@[::1]:8080/d/f.txt?q=1#top",
       {"http://", "us:er:x", "pw", "[::1]:8080", "::1", 8080, "/d/f.txt?q=1#top", "/d/f.txt",
        "q=1", "top"}},
      {"example.com", {"", "", "", "example.com", "example.com", 0, "/", "/", "", ""}},
      {"http://h:81", {"http://", "", "", "h:81", "h", 81, "/", "/", "", ""}},
      // The authority ends at '?' or '#' too.
      {"http://h?x=1", {"http://", "", "", "h", "h", 0, "/?x=1", "/", "x=1", ""}},
      {"http://h:8#frag", {"http://", "", "", "h:8", "h", 8, "/#frag", "/", "", "frag"}},
      {"http://h?x=a/b", {"http://", "", "", "h", "h", 0, "/?x=a/b", "/", "x=a/b", ""}},
      {"https://h/a?x=1/2#f?g",
       {"https://", "", "", "h", "h", 0, "/a?x=1/2#f?g", "/a", "x=1/2", "f?g"}},
      // ... but not inside the user information.
      {"http://u:p#?w@h:81/x", {"http://", "u", "p#?w", "h:81", "h", 81, "/x", "/x", "", ""}},
      {"http://a+b:c%40d@h/", {"http://", "a b", "c@d", "h", "h", 0, "/", "/", "", ""}},
      {"ftp://user@host/dir/file.txt",
       {"ftp://", "user", "", "host", "host", 0, "/dir/file.txt", "/dir/file.txt", "", ""}},
      // Ports: above 65535 or not a number give 0; IPv6 literals.
      {"http://h:99999/", {"http://", "", "", "h:99999", "h", 0, "/", "/", "", ""}},
      {"http://h:8x/", {"http://", "", "", "h:8x", "h", 0, "/", "/", "", ""}},
      {"http://[::1]/", {"http://", "", "", "[::1]", "::1", 0, "/", "/", "", ""}},
      {"http://fe80::1/", {"http://", "", "", "fe80::1", "fe80::1", 0, "/", "/", "", ""}},
      {"http://127.0.0.1:5037/host:version",
       {"http://", "", "", "127.0.0.1:5037", "127.0.0.1", 5037, "/host:version", "/host:version",
        "", ""}},
  };
  for (const URLCase& c : cases) {
    // A new record for each URL, so nothing left from the case before can pass for a parsed field.
    TURLData d;
    mail::ParseURL(d, c.URL);
    EXPECT_EQ(d.Protocol, c.Want.Protocol) << c.URL;
    EXPECT_EQ(d.User, c.Want.User) << c.URL;
    EXPECT_EQ(d.Password, c.Want.Password) << c.URL;
    EXPECT_EQ(d.HostPort, c.Want.HostPort) << c.URL;
    EXPECT_EQ(d.Host, c.Want.Host) << c.URL;
    // 0 means that no usable port was given. The scheme's default is not filled in, as the ftp
    // case shows, and HostPort still holds the text as written, such as "h:99999".
    EXPECT_EQ(d.Port, c.Want.Port) << c.URL;
    EXPECT_EQ(d.Path, c.Want.Path) << c.URL;
    EXPECT_EQ(d.PathOnly, c.Want.PathOnly) << c.URL;
    EXPECT_EQ(d.Query, c.Want.Query) << c.URL;
    EXPECT_EQ(d.Fragment, c.Want.Fragment) << c.URL;
  }
}

TEST(MimeParseURL, ClearingAndBuilding) {
  TURLData d;
  d.User = "old";
  d.Protocol = "gopher://";
  // ParseURLInto leaves a field alone when the URL has no such part. "h/x" has neither scheme nor
  // user, so the old values stay and can serve as defaults.
  mail::ParseURLInto(d, "h/x");
  EXPECT_EQ(d.User, "old");
  EXPECT_EQ(d.Protocol, "gopher://");
  EXPECT_EQ(d.Path, "/x");
  // ParseURL clears the record first, so the same URL now leaves both fields empty.
  mail::ParseURL(d, "h/x");
  EXPECT_EQ(d.User, "");
  EXPECT_EQ(d.Protocol, "");

  mail::ParseURL(d, "http://user:p%40ss@h:8080/p/q.txt?q=1#f");
  // The record holds the decoded password "p@ss". BuildURL has to encode it again, or its '@'
  // would end the user information too early.
  EXPECT_EQ(mail::BuildURL(d), "http://user:p%40ss@h:8080/p/q.txt?q=1#f");
  EXPECT_EQ(mail::URLFileName(d), "q.txt");
  EXPECT_EQ(mail::URLDataParameter("q", d), "1");
  // Setting a parameter returns the rewritten path with its query and fragment, without scheme and
  // server.
  EXPECT_EQ(mail::URLDataParameter("q", d, true, "2"), "/p/q.txt?q=2#f");

  // Without a Path the parts are joined.
  TURLData parts;
  parts.Protocol = "http://";
  parts.HostPort = "h";
  parts.Query = "a=1";
  // A missing PathOnly is written as "/", so the query does not follow the host directly. The '?'
  // and '#' are put in by BuildURL and belong to neither field.
  EXPECT_EQ(mail::BuildURL(parts), "http://h/?a=1");
  parts.PathOnly = "/x";
  parts.Query = "";
  parts.Fragment = "f";
  // With Query empty again its '?' is left out too.
  EXPECT_EQ(mail::BuildURL(parts), "http://h/x#f");
}

// BuildURL of a parsed URL names the same server, user and password: no byte
// of the user or the password may end or split the authority, and a password
// without a user is kept.
TEST(MimeParseURL, RebuiltUserInformation) {
  struct Case {
    std::string URL;
    // This can differ from URL although both mean the same: escapes come out with upper-case
    // digits, raw delimiters come out escaped, and an '@' with nothing before it disappears.
    std::string Built;
  } cases[] = {
      // An encoded '/' in the user stays encoded; decoded it would make "T"
      // the host.
      {"http://T%2fc@h/", "http://T%2Fc@h/"},
      {"http://u:a%2Fb@h/", "http://u:a%2Fb@h/"},
      // '?', '#', '@' and ':' of the user; '?', '#' and '@' of the password.
      {"http://a%3Fb%23c%40d%3Ae:p@h/", "http://a%3Fb%23c%40d%3Ae:p@h/"},
      {"http://u:p%3Fq%23r%40s@h/", "http://u:p%3Fq%23r%40s@h/"},
      {"http://u:p#?w@h:81/x", "http://u:p%23%3Fw@h:81/x"},
      // An empty user with a password keeps ":password@".
      {"http://:s@h/", "http://:s@h/"},
      {"http://user@h/", "http://user@h/"},
      {"http://@h/", "http://h/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.URL);
    TURLData d;
    mail::ParseURL(d, c.URL);
    // A ':' in the user must be written as %3A, since the parser would otherwise split there. For
    // "a:e" with password "p" the text "a%3Ae:p" keeps both whole.
    EXPECT_EQ(mail::BuildURL(d), c.Built);
    TURLData again;
    mail::ParseURL(again, mail::BuildURL(d));
    EXPECT_EQ(again.User, d.User);
    EXPECT_EQ(again.Password, d.Password);
    // If a byte of the user or password ended the authority early, the host would be the first
    // field to show it.
    EXPECT_EQ(again.Host, d.Host);
  }
}

// Over generated URLs full of the bytes that delimit a URL, the text BuildURL
// makes of a parsed URL parses to the same fields.
TEST(MimeParseURL, ParseOfBuildGivesTheSameFields) {
  // A fixed seed gives the same number sequence on each run, so a failing URL can be produced
  // again.
  std::mt19937 rng(2024);
  // The '2', 'f' and 'F' are there to form escapes after a '%', such as %2f, which decodes to a
  // '/'; the '9' can form ports.
  const std::string bytes = "aZ9:/?#@%+ .-_[]2fF";
  const char* schemes[] = {"", "http://", "HTTPS://", "ftp://"};
  // Gives 0 to max bytes, both included, so empty users, hosts and paths occur as well.
  auto piece = [&](size_t max) {
    std::string s(rng() % (max + 1), ' ');
    for (char& c : s) c = bytes[rng() % bytes.size()];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    // The first piece is user information only if an '@' follows; without one it runs into the
    // second piece and is parsed as host and path.
    const std::string url = schemes[rng() % 4] + piece(6) + (rng() % 2 ? "@" : "") + piece(8);
    TURLData first, second;
    mail::ParseURL(first, url);
    const std::string built = mail::BuildURL(first);
    mail::ParseURL(second, built);
    // Puts the fields into one list so that a single assertion compares and prints all of them,
    // the port as text. The URLs themselves are not compared, because rebuilding may change the
    // spelling.
    const auto fields = [](const TURLData& d) {
      return std::vector<std::string>{
          d.Protocol, d.User,     d.Password, d.HostPort, d.Host,
          d.Path,     d.PathOnly, d.Query,    d.Fragment, std::to_string(d.Port)};
    };
    // Stops at the first URL that differs instead of repeating the failure over the remaining
    // rounds.
    ASSERT_EQ(fields(second), fields(first)) << "'" << url << "' built as '" << built << "'";
  }
}

// The host part includes the port; the flag decides whether the scheme stays in front of it.
TEST(MimeURLParts, HostPartAndBase) {
  EXPECT_EQ(mail::URLHostPart("http://h:1/a/b", false), "h:1");
  EXPECT_EQ(mail::URLHostPart("http://h:1/a/b", true), "http://h:1");
  EXPECT_EQ(mail::URLHostPart("h/a", false), "h");
  EXPECT_EQ(mail::URLHostPart("http://h", false), "h");

  struct Case {
    std::string URL;
    // With AddSlash the URL keeps its path and only gains a final '/' if it lacks one, and
    // StripScheme then has no effect in these cases. Without AddSlash the path is cut off, except
    // from a text with no scheme: "h/a" comes back whole.
    bool AddSlash, StripScheme;
    std::string Want;
  } cases[] = {
      {"http://h/a/b", false, false, "http://h"},
      {"http://h/a/b", false, true, "h"},
      {"http://h", false, false, "http://h"},
      {"http://h", false, true, "h"},
      {"http://h/a", true, false, "http://h/a/"},
      {"http://h/a/", true, true, "http://h/a/"},
      {"h/a", false, true, "h/a"},
      {"", true, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::URLBase(c.URL, c.AddSlash, c.StripScheme), c.Want) << c.URL;
}

// Each ".." removes the segment before it, and one with nothing left to remove is dropped:
// "/a/b/c/../../d" loses c, then b, and gives "/a/d". A single "." is not treated as special and
// stays. Only the given delimiter separates segments.
TEST(MimeURLParts, RemoveDotSegmentsAndFolderMasks) {
  struct Case {
    std::string Path;
    char Delimiter;
    std::string Want;
  } cases[] = {
      {"/a/b/../c", '/', "/a/c"}, {"../../a", '/', "a"},   {"a\\b\\..\\c", '\\', "a\\c"},
      {"/a/./b", '/', "/a/./b"},  {"/a/b/..", '/', "/a/"}, {"/a/b/c/../../d", '/', "/a/d"},
      {"/../a", '/', "/a"},       {"/a/b", '/', "/a/b"},   {"", '/', ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::RemoveDotSegments(c.Path, c.Delimiter), c.Want) << c.Path;

  EXPECT_EQ(mail::NormalizeFolderMask("*", true), "*");
  EXPECT_EQ(mail::NormalizeFolderMask("", true), "/");
  EXPECT_EQ(mail::NormalizeFolderMask("", false), "");
  EXPECT_EQ(mail::NormalizeFolderMask("a\\b", false), "/a/b/");
  EXPECT_EQ(mail::NormalizeFolderMask("/a", false), "/a/");
  EXPECT_EQ(mail::NormalizeFolderMask("*.txt", false), "*.txt/");
  EXPECT_EQ(mail::NormalizeFolderMask("dir/*", false), "/dir/*");
  EXPECT_EQ(mail::NormalizeFolderMask("a*", false), "/a*");
}

// Plain mode stops at the end of the host, HTML mode takes the path too and decodes its escapes.
// An empty prefix lets the function find the scheme itself. A scheme with nothing after it is no
// URL.
TEST(MimeExtractURL, PlainAndHTMLMode) {
  struct Case {
    std::string Text, Prefix;
    int64_t Start;
    bool HTML;
    std::string Want;
    int64_t WantEnd;
  } cases[] = {
      {"see http://host/x", "", 0, false, "http://host", 15},
      {"see http://host/x", "", 0, true, "http://host/x", 17},
      {"ends http://host/", "", 0, false, "http://host", 16},
      {"no link here", "", 0, false, "", 0},
      {"Go to HTTP://Host.Example/x", "", 0, false, "HTTP://Host.Example", 25},
      {"<a href=\"http://a.b/c%20d\">x</a>", "", 0, true, "http://a.b/c d", 25},
      {"<p>https://a.b/x<br>", "https://", 0, true, "https://a.b/x", 16},
      {"x http://a y", "http://", 3, true, "http://a", 10},
      {"line http://a.b/c\r\nnext", "", 0, true, "http://a.b/c", 18},
      {"text http://", "", 0, false, "", 0},
      {"abc", "", 10, false, "", 10},
      {"abc", "", -1, false, "", -1},
  };
  for (const Case& c : cases) {
    // No case wants -99, so a call that leaves the end unwritten fails.
    int64_t end = -99;
    EXPECT_EQ(mail::ExtractURL(c.Text, c.Prefix, c.Start, c.HTML, &end), c.Want) << c.Text;
    EXPECT_EQ(end, c.WantEnd) << c.Text;
  }
}

// The lines are grouped by scheme and not by position: https comes before http and ftp before
// mailto, whatever the text has first. Within one scheme the order of the text is kept. The www
// search is used only if no scheme matched, and it returns the host without its path.
TEST(MimeExtractURL, AllURLsOfAText) {
  struct Case {
    std::string Text, Want;
  } cases[] = {
      {"Visit http://c.d and https://a.b now", "https://a.b\r\nhttp://c.d\r\n"},
      {"<a href=\"mailto:x@y.z\">mail</a> ftp://f.g/p", "ftp://f.g/p\r\nmailto:x@y.z\r\n"},
      {"http://a http://b", "http://a\r\nhttp://b\r\n"},
      // A bare prefix adds no line and the search goes on after it.
      {"bare http:// then http://ok.example", "http://ok.example\r\n"},
      {"http://", ""},
      // Decoded line ends and zero bytes stay escaped: one URL, one line.
      {"http://a.b/x%0D%0Ay%00z", "http://a.b/x%0D%0Ay%00z\r\n"},
      // Without URLs, a www host.
      {"see www.example.com/page\nnext", "http://www.example.com\r\n"},
      {"only www.example.c here", ""},
      {"www", ""},
      {"nothing at all", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::ExtractURLs(c.Text), c.Want) << c.Text;
}

}  // namespace
