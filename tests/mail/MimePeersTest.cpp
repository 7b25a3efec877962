// The MIME unit against Python's email and binascii modules: quoted-printable
// decoding, RFC 2047 header words and address lists.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/AnsiStringList.h"
#include "mail/MimeUnit.h"
#include "streams/iconvunit.h"
#include "tests/mail/PythonPeer.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// Our encoder's output goes to both decoders and must give the original bytes from each;
// hand-written input then covers what an encoder would not produce.
TEST(MimePeers, QuotedPrintableAgainstBinascii) {
  QUILL_REQUIRE_PYTHON();
  quilltest::TempDir dir;
  // The script gets a record's fields as bytes and returns a list of answers. The field "q"
  // selects header mode, where "_" stands for a blank.
  const char* const kScript = R"(import binascii
def answer(f):
    return [binascii.a2b_qp(f[0], header=(f[1] == b'q'))]
)";
  // Random bytes, rich in the bytes the codec treats specially, through our
  // encoder: both decoders give them back.
  std::mt19937 random(4711);
  const std::string special = "=_? \t\r\n\x7F\x80\xFF.!*";
  Records records;
  std::vector<std::string> originals;
  // Lengths run from 0 to 299, so empty input can occur. About a third of the bytes come from the
  // special set, the others from the full byte range.
  for (int i = 0; i < 400; ++i) {
    std::string data(random() % 300, '\0');
    for (char& c : data)
      c = random() % 3 == 0 ? special[random() % special.size()] : char(random());
    // Odd rows use header mode. The last encoder argument is true for multiples of 4, which are
    // even, so it is never combined with header mode.
    const bool q = i % 2 == 1;
    const std::string encoded = mail::EncodeQuotedPrintable(data, q, false, i % 4 == 0);
    EXPECT_EQ(mail::DecodeQuotedPrintable(encoded, q), data);
    records.push_back({encoded, q ? "q" : "p"});
    // Kept in step with records: answer i belongs to original i.
    originals.push_back(data);
  }
  // Hand-written escapes; Python differs on purpose where a soft break has
  // blanks before its line end, after "=" CR and for "==".
  struct Case {
    std::string In;
    // SameAsPython says whether both decoders should agree on the row.
    bool QMode, SameAsPython;
  } cases[] = {
      {"a=\r\nb", false, true},      {"a=\nb", false, true},    {"a=3d=3D", false, true},
      {"=C3=A9=c3=a9", false, true}, {"a=ZZ", false, true},     {"a= b", false, true},
      {"a=4", false, true},          {"a=", false, true},       {"a_b=5F", true, true},
      {"a_b", false, true},          {"a=\t\nb", false, false}, {"a= \r\nb", false, false},
      {"a= ", false, false},         {"a=\rXb", false, false},  {"==41", false, false},
  };
  // These follow the random records, so their answers start at index originals.size().
  for (const Case& c : cases) records.push_back({c.In, c.QMode ? "q" : "p"});
  const Records answers = mailtest::AskPython(dir, kScript, records);
  // Must stop the test on a mismatch, because the loops below index answers by record number.
  ASSERT_EQ(answers.size(), records.size());
  for (size_t i = 0; i < originals.size(); ++i)
    EXPECT_EQ(answers[i].at(0), originals[i]) << records[i][0];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string ours = mail::DecodeQuotedPrintable(c.In, c.QMode);
    // Compares the agreement itself, not the texts. A row marked as different therefore also fails
    // when the two decoders begin to agree.
    EXPECT_EQ(ours == answers[originals.size() + i].at(0), c.SameAsPython) << c.In;
  }
}

// Decodes a header into its words, joins them to one text and returns that as UTF-8. The input is
// read as ASCII, so the headers sent must be pure ASCII; other bytes make the script raise an
// error.
const char* const kHeaderScript = R"(from email.header import decode_header, make_header
def answer(f):
    return [str(make_header(decode_header(f[0].decode('ascii')))).encode('utf-8')]
)";

// Text with every run of blanks, TABs, CRs and LFs as one blank, trimmed:
// Python's make_header unfolds plain text and puts a blank between an
// encoded word and plain text, which the decoder itself leaves as it stands.
std::string SquashedWhiteSpace(const std::string& Text) {
  // A blank is written when the next visible character arrives, not when white space is seen. That
  // drops the run at the end, and the check for an empty result drops the one at the start: " a
  // \r\n b " becomes "a b".
  std::string out;
  bool white = false;
  for (const char c : Text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      white = true;
      continue;
    }
    if (white && !out.empty()) out += ' ';
    white = false;
    out += c;
  }
  return out;
}

// Text of each charset's own letters (UTF-8), to be encoded in that charset.
struct TCharsetText {
  std::string Charset;
  std::vector<std::string> Letters;
};

// Compares our header decoder with Python's on three groups, in this order: the examples, 300
// random headers and 40 long encoded texts. The last group is found again by counting from the
// end.
TEST(MimePeers, HeaderWordsAgainstEmailHeader) {
  QUILL_REQUIRE_PYTHON();
  quilltest::TempDir dir;
  // The examples of RFC 2047 section 8.
  std::vector<std::string> texts = {
      "=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>",
      "=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
      "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
      "=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n "
      "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
      "Nathaniel Borenstein <nsb@thumper.bellcore.com> (=?iso-8859-8?b?7eXs+SDv4SDp7Oj08A==?=)",
      "(=?ISO-8859-1?Q?a?=)",
      "(=?ISO-8859-1?Q?a?= b)",
      "(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)",
      "(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)",
      "(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)",
      "(=?ISO-8859-1?Q?a_b?=)",
      "(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)",
  };
  // The utf-8 set has to stay first and keep at least five letters, because the long texts below
  // draw from its first five.
  const TCharsetText sets[] = {
      {"utf-8", {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xD0\x96", "_", "?", "="}},
      {"iso-8859-1", {"a", "\xC3\xA9", "\xC3\xBF", "\xC3\x9F", "?", "_", "="}},
      {"iso-8859-2", {"b", "\xC4\x85", "\xC5\xBE", "\xC5\x81", "?", "="}},
      {"windows-1251", {"c", "\xD0\x96", "\xD1\x8F", "\xD0\x81", "\xE2\x80\x94", "_"}},
  };
  // White space between two encoded words is not part of the text, whatever its form, folds
  // included. Next to plain text it is, which is why the results are squashed before comparing.
  const char* const separators[] = {" ", "  ", "\t", "\r\n ", "\r\n\t", " \t "};
  std::mt19937 random(1234);
  for (int i = 0; i < 300; ++i) {
    std::string header;
    const int words = 1 + int(random() % 4);
    for (int w = 0; w < words; ++w) {
      if (w > 0) {
        header += separators[random() % std::size(separators)];
        // The trailing blank keeps the next encoded word apart from the plain text; glued to it,
        // the word would not be recognised as one.
        if (random() % 4 == 0) header += "plain text ";
      }
      const TCharsetText& set = sets[random() % std::size(sets)];
      std::string text;
      for (int n = 1 + int(random() % 12); n > 0; --n)
        text += set.Letters[random() % set.Letters.size()];
      // The letters are UTF-8 in the table and become bytes of the set's charset here, as
      // EncodeHeaderWord labels bytes and does not get the original charset.
      const std::string bytes = streams::ConvertCharset("utf-8", set.Charset, text);
      const auto encoding = random() % 2 ? mail::meBase64 : mail::meQuoted;
      // More than one byte is needed, as the cut below is taken modulo size - 1 and both halves
      // must have at least one byte. The halves are labelled utf-8 and UTF-8, so joining them
      // requires comparing charset names without regard to case.
      if (set.Charset == "utf-8" && bytes.size() > 1 && random() % 3 == 0) {
        // A character split across two words.
        const size_t cut = 1 + random() % (bytes.size() - 1);
        header += mail::EncodeHeaderWord(bytes.substr(0, cut), "utf-8", encoding) +
                  separators[random() % std::size(separators)] +
                  mail::EncodeHeaderWord(bytes.substr(cut), "UTF-8", encoding);
      } else {
        header += mail::EncodeHeaderWord(bytes, set.Charset, encoding);
      }
    }
    texts.push_back(header);
  }
  // Long text the header writers encode: Python gives it back.
  std::vector<std::string> plain;
  // Each text has 1 to 150 letters with blanks between them and closes with "end", so there is no
  // blank at the end that could get lost. Every third text is passed with an empty charset name.
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int n = int(random() % 150); n >= 0; --n) text += sets[0].Letters[random() % 5] + " ";
    plain.push_back(text + "end");
    texts.push_back(mail::EncodeHeaderIfNeeded(plain.back(), i % 3 ? "utf-8" : "",
                                               i % 2 ? mail::meBase64 : mail::meQuoted));
  }
  Records records;
  for (const std::string& text : texts) records.push_back({text});
  const Records answers = mailtest::AskPython(dir, kHeaderScript, records);
  ASSERT_EQ(answers.size(), texts.size());
  // Both sides are squashed, so this compares words and their order, not the exact white space.
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(SquashedWhiteSpace(mail::DecodeHeaderWords(texts[i])),
              SquashedWhiteSpace(answers[i].at(0)))
        << texts[i];
  // The long texts are compared without squashing: our encoder must keep each blank when it splits
  // the text into words.
  for (size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(answers[texts.size() - plain.size() + i].at(0), plain[i]);
}

// Returns address before name, the reverse of Python's own pairs, to match the order built below.
// In list mode pairs with neither are left out, so an empty group gives no answer fields.
const char* const kAddressScript = R"(from email.utils import getaddresses, parseaddr
def answer(f):
    text = f[0].decode('utf-8')
    if f[1] == b'one':
        name, address = parseaddr(text)
        return [address.encode(), name.encode()]
    out = []
    for name, address in getaddresses([text]):
        if name or address:
            out += [address.encode(), name.encode()]
    return out
)";

// Checks ParseAddressList on whole lists and SplitMailAddress on single addresses against Python,
// with quoted commas, semicolons and escapes that must not split an entry.
TEST(MimePeers, AddressListsAgainstEmailUtils) {
  QUILL_REQUIRE_PYTHON();
  quilltest::TempDir dir;
  // RFC 5322 appendix A.1.
  std::vector<std::string> lists = {
      "John Doe <jdoe@machine.example>",
      "Mary Smith <mary@example.net>",
      "\"Joe Q. Public\" <john.q.public@example.com>",
      "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
      "<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
      "Pete <pete@silly.example>",
      "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
      "Undisclosed recipients:;",
  };
  // The empty name at the end stands for an address without a display name.
  const char* const names[] = {"Ann",
                               "Ann Lee",
                               "\"Lee, Ann\"",
                               "\"Ann \\\"The Boss\\\" Lee\"",
                               "\"semi; colon\"",
                               "\"back\\\\slash\"",
                               "O'Brien",
                               ""};
  const char* const addresses[] = {"ann@example.com", "a.lee@mail.example.org", "x+tag@y.test",
                                   "o'brien@z.example"};
  std::mt19937 random(99);
  for (int i = 0; i < 200; ++i) {
    std::string list;
    const bool group = random() % 4 == 0;
    // A group puts its name and a colon in front and a semicolon behind; neither may show up among
    // the addresses or names.
    if (group) list += "Team " + std::to_string(i) + ": ";
    for (int n = 1 + int(random() % 4); n > 0; --n) {
      const std::string name = names[random() % std::size(names)];
      const std::string address = addresses[random() % std::size(addresses)];
      // Without a name the address is written bare about half the time, otherwise in angle
      // brackets.
      const bool bare = name.empty() && random() % 2;
      list += bare ? address : name + (name.empty() ? "<" : " <") + address + ">";
      // A comment after a bare address is the old form of a display name,
      // which the parser leaves in the address (Python reads it as the name).
      if (!bare && random() % 5 == 0) list += " (a comment)";
      // No comma after the last entry, so the random lists contain no empty ones.
      if (n > 1) list += random() % 2 ? ", " : ",";
    }
    if (group) list += ";";
    lists.push_back(list);
  }
  Records records;
  for (const std::string& list : lists) records.push_back({list, "list"});
  // Single addresses for SplitMailAddress.
  std::vector<std::string> singles;
  // Each name is paired with each address, 8 times 4 or 32 texts.
  for (const char* name : names)
    for (const char* address : addresses)
      singles.push_back(std::string(name).empty() ? address
                                                  : std::string(name) + " <" + address + ">");
  // Appended after the lists, so the answer for single i is at lists.size() + i.
  for (const std::string& single : singles) records.push_back({single, "one"});

  const Records answers = mailtest::AskPython(dir, kAddressScript, records);
  ASSERT_EQ(answers.size(), records.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    core::TAnsiStringList found_addresses, found_names;
    mail::ParseAddressList(lists[i], &found_addresses, &found_names, true, true);
    // Address and name in turn, the flat form the script returns.
    std::vector<std::string> ours;
    for (int32_t k = 0; k < found_addresses.Count(); ++k) {
      std::string address = found_addresses.Get(k);
      if (address == "<>" && found_names.Get(k).empty()) continue;  // an empty entry
      // ParseAddressList delivers addresses in angle brackets, which Python does not, so the first
      // and last characters are cut off.
      ours.push_back(address.substr(1, address.size() - 2));
      ours.push_back(found_names.Get(k));
    }
    EXPECT_EQ(ours, answers[i]) << lists[i];
  }
  for (size_t i = 0; i < singles.size(); ++i) {
    std::string address, name;
    mail::SplitMailAddress(singles[i], address, name, true);
    // Address first, then name, as in the script's answer.
    EXPECT_EQ((std::vector<std::string>{address, name}), answers[lists.size() + i]) << singles[i];
  }
}

}  // namespace
