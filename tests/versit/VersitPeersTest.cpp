// Cross-checks with independent readers: Python's vobject and icalendar
// modules read what the codec writes, libical's vCard 2.1 parser reads its
// 7-bit output, and unrtf converts the RTF fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "streams/StreamTools.h"
#include "system/SystemProcesses.h"
#include "tests/support/PythonRunner.h"
#include "tests/support/TempDir.h"
#include "versit/VersitRtf.h"
#include "versit/VersitTypes.h"

#ifdef QUILL_TEST_ICALVCAL
#include <libical/vcc.h>
#include <libical/vobject.h>
#endif

namespace {

using namespace versit;

// One property as both sides describe it: name, group, the parameters (as
// "NAME=value" sorted, without ENCODING and CHARSET, which describe the
// transfer and the peers drop or keep differently) and the decoded value
// with CR LF as LF.
struct Property {
  std::string name, group, params, value;
  // Compares member by member, so comparing two vectors of Property also checks their order and
  // length.
  bool operator==(const Property&) const = default;
};

// Lets gtest print a Property in a failure message. It is found through the argument's type, so it
// has to stay in the namespace of Property.
std::ostream& operator<<(std::ostream& os, const Property& p) {
  return os << p.group << "." << p.name << "[" << p.params << "]=" << p.value;
}

// Drops a CR only when an LF follows directly; a lone CR is data and stays. "a\r\r\nb" therefore
// becomes "a\r\nb", losing one CR.
std::string ToLF(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// Reads two digits at a time, so "4A4B" gives "JK" and an odd last digit is ignored. std::stoi
// throws on a pair such as "zz".
std::string Unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += char(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// What the codec says about its own items.
std::vector<Property> PropertiesOf(TVersitParser& Parser) {
  // Only the items at the top level are listed. A nested component counts as one item under its
  // own name, which the calendar test has to allow for.
  std::vector<Property> out;
  for (int32_t i = 0; i < Parser.Content->Items->Count(); ++i) {
    TVersitItem* item = Parser.Content->Items->GetItem(i);
    Property p;
    // The first dot separates the group: "item1.EMAIL" gives the group ITEM1 and the name EMAIL,
    // both in upper case as the scripts print them.
    const size_t dot = item->Name.find('.');
    p.name = dot == std::string::npos ? item->Name : item->Name.substr(dot + 1);
    p.group = dot == std::string::npos ? "" : item->Name.substr(0, dot);
    // The cast matters: a char above 0x7F may be negative, and std::toupper is undefined for such
    // values.
    for (auto& c : p.name) c = char(std::toupper(uint8_t(c)));
    for (auto& c : p.group) c = char(std::toupper(uint8_t(c)));
    std::vector<std::string> params;
    for (int32_t k = 0; k < item->Params->Count(); ++k) {
      const TVersitAttribute* a = item->Params->GetItem(k);
      if (a->Name == "ENCODING" || a->Name == "CHARSET") continue;
      params.push_back(a->Name + "=" + a->Value);
    }
    // Sorted because the readers may give the parameters in another order; the scripts sort theirs
    // the same way before joining them with semicolons.
    std::sort(params.begin(), params.end());
    for (const auto& s : params) p.params += (p.params.empty() ? "" : ";") + s;
    p.value = ToLF(item->GetValue());
    out.push_back(p);
  }
  return out;
}

// Lines "name\tgroup\tparams\thexvalue" as the scripts print them.
std::vector<Property> ParseLines(const std::string& Output) {
  std::vector<Property> out;
  size_t start = 0;
  while (start < Output.size()) {
    size_t end = Output.find('\n', start);
    // The last line counts even when no LF ends it.
    if (end == std::string::npos) end = Output.size();
    const std::string line = Output.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> f;
    size_t s = 0;
    // Empty fields are kept: "FN", two empty fields and the hex value still make four, with group
    // and parameters empty.
    for (size_t t = line.find('\t'); t != std::string::npos; t = line.find('\t', s)) {
      f.push_back(line.substr(s, t - s));
      s = t + 1;
    }
    f.push_back(line.substr(s));
    // Whatever is not a property line is passed over. A property whose line is damaged is lost
    // here as well, and then shows as a difference in the comparison.
    if (f.size() != 4) continue;
    out.push_back({f[0], f[1], f[2], ToLF(Unhex(f[3]))});
  }
  return out;
}

// A generator with a fixed formula, so the same seed gives the same bytes in every run. The
// unsigned arithmetic wraps by definition, and the byte is taken from bits 16 to 23 of the state.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  return out;
}

// A card written by the codec in the form of Version (2.1: the 7-bit form).
core::Ref<TVersitParser> MakeCard(const std::string& Version, bool ForIcalvcal = false) {
  auto p = core::MakeRef<TVersitParser>();
  p->Content->ObjectType = "VCARD";
  p->Content->Version = Version;
  // These fields are set before SetVersion, which settles the format: VobjectReadsTheCards expects
  // the 7-bit form for 2.1 and the 8-bit form for 3.0 and 4.0.
  p->Content->MinVersion = "3.0";
  p->SetVersion(Version);
  // libicalvcal takes quoted-printable lines folded only by soft line
  // breaks, the other readers only by a blank: it reads short lines.
  const size_t run = ForIcalvcal ? 20 : 90;
  // Non-ASCII characters stand before and after a long run, so encoding and line folding have to
  // work together in one value.
  p->AddItem("FN", "J\xC3\xB6rg M\xC3\xBCller " + std::string(run, 'x') + " caf\xC3\xA9 " +
                       std::string(run, 'y'));
  // The 2.1 text has an equals sign, which quoted-printable must encode itself, and no character
  // that needs a backslash. The other text has a semicolon, a comma and a backslash to be escaped.
  // Both contain a line break.
  p->AddItem("NOTE", Version == "2.1" ? "line one\nline two with = and ?"
                                      : "line one\nline two; semi, comma \\ backslash");
  // One four-byte character follows a run of 200, placing a multi-byte sequence in a value that
  // has to be folded.
  p->AddItem("TITLE",
             std::string(ForIcalvcal ? 20 : 200, 't') + "\xF0\x9F\x98\x80" + std::string(10, 'u'));
  TVersitItem* tel = p->AddItem("TEL", "+1 555 0100");
  p->SetParameter(tel, "TYPE", "HOME");
  if (!ForIcalvcal) {
    TVersitItem* x = p->AddItem("X-QUOTED", "v");
    // The colon and semicolon would end the parameter if they stood bare, so this value has to be
    // written in quotes.
    p->SetParameter(x, "X-PARAM", "a:b;c");
  }
  TVersitItem* email = p->AddItem("item1.EMAIL", "jm@example.com");
  p->SetParameter(email, "TYPE", "INTERNET");
  // 3000 bytes become 4000 base64 characters, which have to be folded over many lines. The bytes
  // take any value, zero included.
  p->AddItem("PHOTO", RandomBytes(3000, 7), veBase64);
  return p;
}

// Prints one line per property in the form ParseLines reads. The value goes out in hex, so that a
// tab or line break in it cannot break the line format. The file is opened with newline='' to
// leave CR LF untranslated for the parser. A parameter without a value is printed as "NAME=",
// matching what PropertiesOf makes of an empty one.
const char* kVobjectScript = R"(
import sys, base64, vobject
def hexs(v):
    if isinstance(v, bytes): return v.hex()
    return str(v).encode('utf-8').hex()
text = open(sys.argv[1], newline='').read()
for comp in vobject.readComponents(text):
    for line in comp.lines():
        if line.name == 'VERSION': continue
        params = []
        for k, vs in line.params.items():
            if k.upper() in ('ENCODING', 'CHARSET'): continue
            for v in vs: params.append(k.upper() + '=' + v)
        for v in line.singletonparams: params.append(v.upper() + '=')
        value = line.value
        if isinstance(value, list): value = ','.join(value)
        print('\t'.join([line.name.upper(), (line.group or '').upper(), ';'.join(sorted(params)), hexs(value)]))
)";

TEST(VersitPeers, VobjectReadsTheCards) {
  QUILL_REQUIRE_PYTHON_MODULE("vobject", "python3-vobject");
  // The loop variable is a std::string on purpose: with const char* the comparisons with "2.1"
  // would compare pointers.
  for (const std::string version : {"2.1", "3.0", "4.0"}) {
    auto card = MakeCard(version);
    EXPECT_EQ(card->Content->Format, version == "2.1" ? vf7bit : vf8bit);
    const std::string text = card->Text();
    quilltest::TempDir dir;
    quilltest::WriteFileBytes(dir.file("card.vcf"), text);
    const quilltest::PythonResult run =
        quilltest::RunPython(dir, "peer.py", kVobjectScript, {dir.file("card.vcf")});
    ASSERT_TRUE(run.Started && run.ExitCode == 0) << version << "\n" << text;
    // Taken from the card in memory and not from the written text, so a mistake in writing cannot
    // hide in both sides of the comparison.
    const std::vector<Property> expected = PropertiesOf(*card);
    EXPECT_EQ(ParseLines(run.Output), expected) << version << "\n" << text;
    // And the codec reads its own text back the same.
    auto again = TVersitParser::CreateFromString(text);
    EXPECT_EQ(PropertiesOf(*again), expected) << version;
  }
}

TEST(VersitPeers, IcalendarReadsTheCalendar) {
  QUILL_REQUIRE_PYTHON_MODULE("icalendar", "python3-icalendar");
  auto cal = TVersitParser::CreateFromString(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//quill//test\r\n"
      "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:x\\, y\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // These items are added to a calendar that was loaded from text, so the output mixes read and
  // new content. The 200 characters force folding, and the next value needs each kind of backslash
  // escape.
  cal->AddItem("X-WR-CALNAME", "Caf\xC3\xA9 " + std::string(200, 'c'));
  cal->AddItem("X-DESC", "a;b,c\nd\\e");
  TVersitItem* attach = cal->AddItem("ATTACH", RandomBytes(500, 3), veBase64);
  cal->SetParameter(attach, "FMTTYPE", "application/octet-stream");
  TVersitItem* x = cal->AddItem("X-PARAMS", "v");
  cal->SetParameter(x, "X-P", "a:b;c");
  const std::string text = cal->Text();
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("cal.ics"), text);
  // Properties of the calendar itself are printed under their plain name, those of a nested
  // component as "VEVENT/SUMMARY". Base64 data is decoded after its whitespace is taken out; other
  // values are given as UTF-8.
  const quilltest::PythonResult run = quilltest::RunPython(dir, "peer.py", R"(
import sys, base64, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for comp in cal.walk():
    for name, value in comp.property_items(recursive=False):
        if name in ('BEGIN', 'END', 'VERSION', 'PRODID'): continue
        params = value.params
        if params.get('ENCODING', '').upper() == 'BASE64':
            data = base64.b64decode(''.join(str(value).split()))
        else:
            data = str(value).encode('utf-8')
        ps = sorted(k.upper() + '=' + v for k, v in params.items() if k.upper() not in ('ENCODING', 'CHARSET'))
        print('\t'.join([name.upper() if comp.name == 'VCALENDAR' else comp.name + '/' + name, '', ';'.join(ps), data.hex()]))
)",
                                                           {dir.file("cal.ics")});
  ASSERT_TRUE(run.Started && run.ExitCode == 0) << text;
  std::vector<Property> expected;
  for (const Property& p : PropertiesOf(*cal)) {
    // The codec lists the event as one item, while the script prints a line for each of its
    // properties, so the item is replaced by the two lines expected for it.
    if (p.name == "VEVENT") {
      expected.push_back({"VEVENT/SUMMARY", "", "", "x, y"});
      expected.push_back({"VEVENT/UID", "", "", "1"});
    } else {
      expected.push_back(p);
    }
  }
  std::vector<Property> got = ParseLines(run.Output);
  // Orders by name alone, which is enough only while each name in this calendar occurs once:
  // std::sort may swap entries of equal name.
  auto by_name = [](const Property& a, const Property& b) { return a.name < b.name; };
  std::sort(expected.begin(), expected.end(), by_name);
  std::sort(got.begin(), got.end(), by_name);
  EXPECT_EQ(got, expected) << text;
}

#ifdef QUILL_TEST_ICALVCAL
// libical's vCard 2.1 parser reads neither quoted parameter values nor
// backslash escapes (it keeps "\;" as it stands) nor quoted-printable lines
// folded with a blank, so the card it reads has no quoted parameter, no
// escaped byte and no folded quoted-printable line.
TEST(VersitPeers, IcalvcalReadsTheSevenBitForm) {
  auto card = MakeCard("2.1", true);
  const std::string text = card->Text();
  VObject* list = Parse_MIME(text.data(), (unsigned long)text.size());
  ASSERT_NE(list, nullptr) << text;
  std::vector<Property> got;
  VObjectIterator it;
  initPropIterator(&it, list);
  while (moreIteration(&it)) {
    VObject* prop = nextVObject(&it);
    Property p;
    p.name = vObjectName(prop);
    if (p.name == "VERSION") continue;
    std::vector<std::string> params;
    VObjectIterator pit;
    initPropIterator(&pit, prop);
    while (moreIteration(&pit)) {
      VObject* param = nextVObject(&pit);
      const std::string name = vObjectName(param);
      // The library gives the group as if it were a parameter, so it is moved to the field where
      // PropertiesOf has it.
      if (name == VCGroupingProp) {
        p.group = vObjectStringZValue(param);
        for (auto& c : p.group) c = char(std::toupper(uint8_t(c)));
        continue;
      }
      // The data size is the library's own note on a raw value and not a parameter of the card.
      if (name == "ENCODING" || name == "CHARSET" || name == VCDataSizeProp) continue;
      // A parameter without a string value reads as empty and becomes "NAME=".
      const char* value = vObjectValueType(param) == VCVT_STRINGZ ? vObjectStringZValue(param) : "";
      params.push_back(name + "=" + value);
    }
    std::sort(params.begin(), params.end());
    for (const auto& s : params) p.params += (p.params.empty() ? "" : ";") + s;
    if (vObjectValueType(prop) == VCVT_USTRINGZ) {
      // fakeCString allocates a narrow copy of the wide string; it is the caller's to release with
      // deleteStr once p.value has its own copy.
      char* s = fakeCString(vObjectUStringZValue(prop));
      p.value = ToLF(s);
      deleteStr(s);
    } else if (vObjectValueType(prop) == VCVT_RAW) {
      // The photo bytes can include zeros, so the length has to come from the size entry and not
      // from a terminator. Without that entry the value stays empty and the comparison fails.
      VObject* size = isAPropertyOf(prop, VCDataSizeProp);
      p.value.assign(static_cast<const char*>(vObjectAnyValue(prop)),
                     size != nullptr ? vObjectLongValue(size) : 0);
    }
    got.push_back(p);
  }
  // Frees the whole tree. By now got holds copies of everything it needs.
  cleanVObjects(list);
  EXPECT_EQ(got, PropertiesOf(*card)) << text;
}
#endif

// The words of a text: runs between blanks, keeping only words of ASCII
// letters and digits (unrtf's text mode writes Latin-1 bytes and '?' for
// characters outside it, so only such words mean the same on both sides).
std::vector<std::string> AsciiWords(const std::string& Text) {
  std::vector<std::string> words;
  std::string word;
  // A word is kept or dropped as a whole: one other character, even a comma at its end, rejects
  // it. The word is cleared in both cases.
  auto flush = [&] {
    if (!word.empty() &&
        std::all_of(word.begin(), word.end(), [](char c) { return std::isalnum(uint8_t(c)) != 0; }))
      words.push_back(word);
    word.clear();
  };
  for (const char c : Text) {
    // Without the cast a Latin-1 byte could be negative and count as a blank, and "Caf" would be
    // left over as a word of its own from "Café".
    if (uint8_t(c) <= ' ') {
      flush();
    } else {
      word += c;
    }
  }
  // The text may end without a blank, and its last word is still pending then.
  flush();
  return words;
}

TEST(VersitPeers, UnrtfFindsTheSameWords) {
  std::string output;
  int32_t code = -1;
  // 127 is the exit code of a shell that cannot find the command, so the process may have run
  // although unrtf is not there.
  if (!sys::ExecuteProcessOutput("unrtf --version", code, 0, output, 30000) || code == 127)
    GTEST_SKIP() << "unrtf is missing (Debian package unrtf)";
  // Each fixture puts plain ASCII words around something harder: nested formatting, double-byte
  // text, Unicode escapes with their replacement characters, hidden groups, a field or a table. In
  // the first, "Café" is dropped from both sides and "bold nested deeper text" is left to compare.
  // A replacement character that is not skipped would stick to or stand between words.
  const std::vector<std::string> fixtures = {
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset128 Gothic;}}"
      "{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator Riched20;}\\pard\\f0 Caf\\'e9 "
      "{\\b bold {\\i nested {\\ul deeper}}} text\\par\n}",
      "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f1\\fcharset128 Gothic;}} one {\\f1\\'93\\'fa\\'96"
      "\\'7b} two\\par}",
      "{\\rtf1 Price \\u8364? and \\u-201? wide {\\uc2\\u8364??} z \\u-10179?\\u-8704? face\\par}",
      "{\\rtf1 {\\*\\htmltag64 <p>}html{\\*\\htmltag72 </p>} after\\par}",
      "{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}} now\\par}",
      "{\\rtf1\\trowd\\cellx1000\\cellx2000\\intbl A1\\cell B1\\cell\\row\n\\pard after "
      "table\\par}",
  };
  quilltest::TempDir dir;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const std::string file = dir.file("f" + std::to_string(i) + ".rtf");
    quilltest::WriteFileBytes(file, fixtures[i]);
    std::string text;
    ASSERT_TRUE(sys::ExecuteProcessOutput("unrtf --text " + file, code, 0, text, 30000));
    ASSERT_EQ(code, 0) << fixtures[i];
    // unrtf's text mode begins with comment lines of its own.
    std::string body;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // Drops the heading lines, whose words are not part of the document and would be counted on
      // one side only.
      if (!line.starts_with("###") && !line.starts_with("-----------------")) body += line + "\n";
      start = end + 1;
    }
    // The word lists must agree in order and number, while the spacing between the words is free
    // to differ.
    EXPECT_EQ(AsciiWords(RTFToText(fixtures[i])), AsciiWords(body)) << fixtures[i];
  }
}

}  // namespace
