// The map-text converter of directory entries: map lines against entries,
// the parse errors, the cap on the lines one map line gives, and the entry
// life cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Exceptions.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;

// The property lines of a map card (between VERSION and END), LF-joined.
std::string PropertyLines(const std::string& Card) {
  const std::string head = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  const std::string tail = "END:VCARD\r\n";
  EXPECT_TRUE(Card.starts_with(head)) << Card;
  EXPECT_TRUE(Card.ends_with(tail)) << Card;
  if (!Card.starts_with(head) || !Card.ends_with(tail)) return "?";
  std::string body = Card.substr(head.size(), Card.size() - head.size() - tail.size());
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body.compare(i, 2, "\r\n") == 0) {
      out += '\n';
      ++i;
    } else {
      out += body[i];
    }
  }
  return out;
}

struct MapCase {
  const char* map;
  const char* entry;
  const char* lines;  // expected property lines, each ended by LF
  const char* default_email = "";
};

TEST(VersitLdifMap, MapLinesAgainstEntries) {
  const MapCase cases[] = {
      // The last line counts without its LF.
      {"FN:${cn}", "cn: Babs Jensen\n", "FN:Babs Jensen\n"},
      {"N:${sn};${givenname}\n\r\n  \nFN:${cn}", "cn: B J\nsn: Jensen\ngivenname: Babs\n",
       "N:Jensen;Babs\nFN:B J\n"},
      {"NOTE:costs $$5 for ${cn}$$\n", "cn: Babs\n", "NOTE:costs $5 for Babs$\n"},
      // One-letter attributes are variables like any other.
      {"ORG:${!o}\n", "cn: Babs\n", ""},
      {"ORG:${o}\n", "o: Airius\n", "ORG:Airius\n"},
      {"X-L:${l}/${c}\n", "l: Cupertino\nc: US\n", "X-L:Cupertino/US\n"},
      {"ORG:${company}\n", "company: Airius\ncompany: Acme\n", "ORG:Airius\\; Acme\n"},
      {"EMAIL:${mail,othermailbox}\n",
       "othermailbox: o@example.com\nmail: a@example.com\nmail: b@example.com\n",
       "EMAIL:a@example.com\nEMAIL:b@example.com\nEMAIL:o@example.com\n"},
      {"TEL:${a|b}\n", "b: 2\n", "TEL:2\n"},
      {"TEL:${a|b}\n", "a: 1\nb: 2\n", "TEL:1\n"},
      {"TEL:${a|b}\n", "c: 3\n", ""},
      {"TEL:x${!a|b}\n", "c: 3\n", ""},
      {"X-MANAGER:${manager[cn]}\n", "manager: cn=Jane Doe\\, Jr.,ou=Sales,dc=example,dc=com\n",
       "X-MANAGER:Jane Doe\\, Jr.\n"},
      {"NOTE:${description}\n", "description: sailing, reels; and \\ rods\n",
       "NOTE:sailing\\, reels\\; and \\\\ rods\n"},
      {"NOTE:${description}\n", "description:: bGluZSAxCmxpbmUgMg==\n", "NOTE:line 1\\nline 2\n"},
      // A required variable removes its whole line, literal text included.
      {"TEL;TYPE=WORK:tel:${!telephonenumber}\n", "cn: x\n", ""},
      {"TEL;TYPE=WORK:tel:${!telephonenumber}\n", "telephonenumber: +1 408 555 1212\n",
       "TEL;TYPE=WORK:tel:+1 408 555 1212\n"},
      // An optional variable without a value is empty text; an empty value
      // writes no line.
      {"X-A:${a}-${b}\n", "a: 1\n", "X-A:1-\n"},
      {"X-A:${a}\n", "b: 1\n", ""},
      // Alternatives multiply a line, the first action varying slowest.
      {"X-P:${a}:${b,c}\n", "a: 1\na: 2\nb: x\nc: y\n", "X-P:2:x\nX-P:2:y\n"},
      {"X-P:${a,b}${c,d}\n", "a: 1\nb: 2\nc: 3\nd: 4\n", "X-P:13\nX-P:14\nX-P:23\nX-P:24\n"},
      // Lines without actions give nothing.
      {"X-E:\nX-F:${}\nX-G:${!}\n", "a: 1\n", ""},
      // Blanks next to the ':' stay in the name or the value.
      {"NOTE : ${cn}\n", "cn: Babs\n", "NOTE : Babs\n"},
      // Attribute names of the map and the entry are compared in lower case,
      // numeric OIDs included.
      {"FN:${CN}\nX-OID:${2.5.4.3}\n", "CN: Babs\n2.5.4.3: oid\n", "FN:Babs\nX-OID:oid\n"},
      // Attributes named like the versit block and header lines are plain
      // attributes; the version line is not passed on.
      {"FN:${cn}\nX-E:${end}/${begin}/${method}/${version}\n",
       "version: 1\nbegin: b\nend: e\nmethod: m\ncn: after\n", "FN:after\nX-E:e/b/m/\n"},
      // Comment lines never reach the map.
      {"X-A:${#a}\n", "#a: 1\n", ""},
      // The default e-mail line: added after the others unless the map has
      // an EMAIL line (with parameters too).
      {"FN:${cn}\n", "cn: Babs\nmail: b@example.com\n", "FN:Babs\nEMAIL:b@example.com\n",
       "${mail}"},
      {"email;type=work:${mail}\n", "mail: b@example.com\n", "email;type=work:b@example.com\n",
       "X${mail}"},
      {"FN:${cn}\n", "cn: Babs\n", "FN:Babs\n", "${!mail}"},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(std::string(c.map) + " | " + c.entry);
    TLDIFTovCardMap map(c.map, c.default_email);
    EXPECT_EQ(PropertyLines(LDIFEntryToVCard(c.entry, &map)), c.lines);
  }
}

TEST(VersitLdifMap, ParseErrorsRaiseTheGeneralErrorClass) {
  const std::pair<const char*, const char*> cases[] = {
      {"FN:${cn}\nFN ${cn}\n", "Exception: LDIF map file format error, no \":\" at line FN ${cn}"},
      {"FN:${cn\n", "Exception: Invalid LDAP config line: FN:${cn"},
      {"FN:$cn\n", "Exception: Invalid LDAP config line: FN:$cn"},
      {"FN:costs $", "Exception: Invalid LDAP config line: FN:costs $"},
      {"EMAIL:${a,b|c}\n",
       "Exception: Invalid LDAP config variable ${a,b|c} - cannot mix alternatives and "
       "priorities in one list"},
      {"FN:${!a|b,c}\n",
       "Exception: Invalid LDAP config variable ${a|b,c} - cannot mix alternatives and "
       "priorities in one list"},
      {"FN:${CN[]}\n", "Exception: Invalid LDAP attribute statement: cn[]"},
      {"FN:${a,Manager[CN}\n", "Exception: Invalid LDAP attribute statement: manager[cn"},
      {"FN:${cn]x[y}\n", "Exception: Invalid LDAP attribute statement: cn]x[y"},
      // The default e-mail statement is read as a map line.
      {"", "Exception: Invalid LDAP config line: EMAIL:$x"},
  };
  for (const auto& [map, message] : cases) {
    SCOPED_TRACE(map);
    const std::string default_email = *map == '\0' ? "$x" : "";
    EXPECT_EQ(quilltest::MessageOf([&] { TLDIFTovCardMap converter(map, default_email); }),
              message);
  }
}

TEST(VersitLdifMap, MultipliedLinesStopAtTheCap) {
  std::string entry;
  for (int i = 0; i < 300; ++i)
    entry += "a: " + std::to_string(i) + "\nb: b" + std::to_string(i) + "\n";
  // 600 values twice over would be 360,000 lines.
  TLDIFTovCardMap map("X-P:${a,b}/${a,b}\nFN:${!a}\n");
  const std::string lines = PropertyLines(LDIFEntryToVCard(entry, &map));
  std::vector<std::string> split;
  for (size_t start = 0, stop; (stop = lines.find('\n', start)) != std::string::npos;
       start = stop + 1)
    split.push_back(lines.substr(start, stop - start));
  ASSERT_EQ(split.size(), size_t(TLDIFTovCardMap::MaxLineValues) + 1);
  EXPECT_EQ(split[0], "X-P:0/0");
  // The first combinations in order: "0" with all 600, then "1" with ...
  EXPECT_EQ(split[600], "X-P:1/0");
  EXPECT_EQ(split[9999], "X-P:" + std::string("16/b") + "99");
  EXPECT_EQ(split.back(), "FN:299");
}

TEST(VersitLdifMap, EachEntryStartsAfresh) {
  TLDIFTovCardMap map("FN:${cn}\nORG:${o}\n");
  core::Ref<TvCard> card;
  EXPECT_EQ(PropertyLines(LDIFEntryToVCard("cn: First\no: One\no: Two\n", &map, &card)),
            "FN:First\nORG:One\\; Two\n");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->FormattedName, "First");
  EXPECT_EQ(card->Organization->Name, "One; Two");
  // The next entry keeps nothing of the last; a second GetVCard has no
  // attributes.
  EXPECT_EQ(PropertyLines(LDIFEntryToVCard("cn: Second\n", &map)), "FN:Second\n");
  EXPECT_EQ(PropertyLines(map.GetVCard(nullptr)), "");
  // Entries fed one after another through LDIFToVCards.
  EXPECT_EQ(LDIFToVCards("cn: A\no: X\n\ncn: B\n", &map),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nORG:X\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:B\r\nEND:VCARD\r\n");
}

}  // namespace
