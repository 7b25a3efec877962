// Cross-checks of the vCard object with Python's vobject module: vobject
// reads the cards TvCard writes in 2.1, 3.0 and 4.0, and TvCard reads
// vobject's serialisation of the example cards to the same fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/MD5Digests.h"
#include "tests/support/PythonRunner.h"
#include "tests/support/TempDir.h"
#include "tests/versit/VersitCardFixtures.h"
#include "versit/VersitDates.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;

// Brings values to the hex form that the Python script prints, so that vobject's reading and ours
// can be compared as plain text. Tabs and line breaks inside a value thus cannot split the
// script's tab-separated lines. The tests write a card to a temporary file, run a script on it,
// and either parse the printed lines into sorted Line records or load the card vobject wrote back.
// The cast to uint8_t matters where char is signed: byte E9 would otherwise give a negative index
// into the digits.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : s) out += std::string{digits[uint8_t(c) >> 4], digits[uint8_t(c) & 15]};
  return out;
}

// Drops a CR only when an LF follows, so "a\r\nb" becomes "a\nb" while a lone or final CR stays.
// This matches the replace() in the Python script; change both together, or notes will differ by
// their line ends alone.
std::string ToLF(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// A linear congruential generator with a fixed seed, so every run gets the same bytes; the first
// is B0. Unsigned arithmetic wraps modulo 2^32 by definition. The byte is taken from bits 16 to 23
// because the low bits of such a generator repeat after short periods.
std::string Photo(size_t n) {
  std::string out(n, '\0');
  uint32_t seed = 99;
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  return out;
}

// vobject's view of each property: "NAME\tTYPES\thex(value)", the types
// upper-cased and sorted, structured values joined with ';' (their lists
// with ','), CR LF as LF.
const char* kReadCards = R"(
import sys, vobject
def flat(v):
    return ','.join(v) if isinstance(v, list) else v
text = open(sys.argv[1], newline='').read()
for card in vobject.readComponents(text):
    for line in card.lines():
        v = line.value
        if isinstance(v, vobject.vcard.Name):
            v = ';'.join(flat(x) for x in (v.family, v.given, v.additional, v.prefix, v.suffix))
        elif isinstance(v, vobject.vcard.Address):
            v = ';'.join(flat(x) for x in (v.box, v.extended, v.street, v.city, v.region, v.code, v.country))
        elif isinstance(v, list):
            v = ';'.join(v)
        if isinstance(v, str):
            v = v.replace('\r\n', '\n').encode('utf-8')
        types = []
        for t in line.params.get('TYPE', []) + line.singletonparams:
            types += [x.upper() for x in t.split(',')]
        print('\t'.join([line.name.upper(), ','.join(sorted(types)), v.hex()]))
)";

// One property as the script prints it, with value still in hex. The ordering covers all three
// members, so equal sets of lines sort into the same sequence even when a name repeats, as TEL
// does.
struct Line {
  std::string name, types, value;
  bool operator<(const Line& o) const {
    return std::tie(name, types, value) < std::tie(o.name, o.types, o.value);
  }
  bool operator==(const Line&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print mismatching
// lines; it has to stay in the namespace of Line.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << l.name << "[" << l.types << "]=" << l.value;
}

// Keeps just the properties listed in Names, so lines such as VERSION need no expectation. Names
// must be upper case, as the script prints them.
std::vector<Line> ParseOutput(const std::string& Output, const std::vector<std::string>& Names) {
  std::vector<Line> out;
  size_t start = 0;
  while (start < Output.size()) {
    size_t end = Output.find('\n', start);
    if (end == std::string::npos) end = Output.size();
    const std::string line = Output.substr(start, end - start);
    start = end + 1;
    // On a line without tabs t1 is npos, and t1 + 1 wraps to 0; the second search then finds
    // nothing either, and the line is skipped.
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    // For "TEL\tCELL\t2b34", t1 is 3 and t2 is 8, which gives TEL, CELL and 2b34. With no types
    // the two tabs are adjacent and the middle part is empty.
    Line l{line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
    if (std::find(Names.begin(), Names.end(), l.name) != Names.end()) out.push_back(l);
  }
  // Sorting removes the writer's property order from the comparison but keeps duplicates, so a
  // property written twice still fails the test.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VersitCardPeers, VobjectReadsTheCardsWeWrite) {
  QUILL_REQUIRE_PYTHON_MODULE("vobject", "python3-vobject");
  // 1500 bytes become 2000 Base64 characters, far beyond one content line, so the photo also
  // exercises folding.
  const std::string photo = Photo(1500);
  // The long run of n offers no space to fold at, and the tail holds the characters that 3.0 and
  // 4.0 text must escape, together with a line break.
  const std::string note_8bit = "Long note " + std::string(150, 'n') +
                                " with; semicolons, commas \\ backslash\r\nand a break";
  // The 2.1 form escapes ';' and '\' but vobject does not unescape 2.1 text.
  const std::string note_7bit = "Long note " + std::string(150, 'n') + " caf\xC3\xA9\r\nline two";
  // Declaring the variable as std::string converts each literal, which the concatenation and the
  // comparison with "2.1" below rely on.
  for (const std::string version : {"2.1", "3.0", "4.0"}) {
    SCOPED_TRACE(version);
    auto card = core::MakeRef<TvCard>();
    // The version reaches the card through this text and nowhere else in the test. LANG, X-CUSTOM
    // and RELATED are not set through members later either, so finding them in the output shows
    // that loaded properties survive writing.
    card->LoadFromString("BEGIN:VCARD\r\nVERSION:" + version +
                         "\r\nLANG;PREF=1:fr\r\nX-CUSTOM;X-P=1:a;b\r\n"
                         "RELATED;TYPE=friend:urn:uuid:1234\r\nEND:VCARD\r\n");
    const bool seven = version == "2.1";
    card->FormattedName = "J\xC3\xB6rg M\xC3\xBCller";
    card->Name->FamilyName = "M\xC3\xBCller";
    card->Name->GivenName = "J\xC3\xB6rg";
    card->Name->Prefix = "Dr.";
    card->AddPhone("+49 30 1234", vpHOME)->SetType(vpVOICE, true);
    card->AddPhone("+49 170 5678", vpCELL);
    card->AddEmail("jm@example.com", veINTERNET)->SetType(vePREF, true);
    // The loaded text holds no ADR, so the one WORK address expected below comes from this call.
    // The card owns the object; adr is just a borrowed pointer.
    TvCardAddress* adr = card->GetAddress(vcWORK);
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the e would become part of \x9F.
    adr->Street =
        "Hauptstra\xC3\x9F"
        "e 1";
    adr->Locality = "Berlin";
    adr->PostalCode = "10115";
    adr->Country = "Germany";
    card->Organization->Name = "Example GmbH";
    card->Organization->Unit = "R&D";
    card->Organization->SubUnit = "Lab";
    card->Description = seven ? note_7bit : note_8bit;
    card->Photo->SetValue(photo);
    card->Photo->ValueType = vtBinary;
    // The script prints types in upper case, so this MIME type is expected back as IMAGE/JPEG in
    // the PHOTO line.
    card->Photo->MimeType = "image/jpeg";
    card->Birthday = ParseDateValue("19800229", vdtDate);
    const std::string text = card->Text();

    quilltest::TempDir dir;
    // Bytes are written as they are, and the script opens the file with newline='', so vobject
    // sees the CR LF line ends that Text() produced.
    quilltest::WriteFileBytes(dir.file("card.vcf"), text);
    const quilltest::PythonResult run =
        quilltest::RunPython(dir, "read.py", kReadCards, {dir.file("card.vcf")});
    // A fatal check, since the output of a failed script is not worth parsing. It leaves the whole
    // test, so the remaining versions are not tried.
    ASSERT_TRUE(run.Started && run.ExitCode == 0) << text;

    // One list serves all three versions, apart from the photo. Types stand in sorted order, as
    // the script prints them. The script reports TYPE values and bare parameters, so PREF=1 on
    // LANG and X-P=1 on X-CUSTOM do not appear. Empty slots count: ADR has no box, no extended
    // part and no region.
    std::vector<Line> expected = {
        {"FN", "", Hex("J\xC3\xB6rg M\xC3\xBCller")},
        {"N", "", Hex("M\xC3\xBCller;J\xC3\xB6rg;;Dr.;")},
        {"TEL", "HOME,VOICE", Hex("+49 30 1234")},
        {"TEL", "CELL", Hex("+49 170 5678")},
        {"EMAIL", "INTERNET,PREF", Hex("jm@example.com")},
        {"ADR", "WORK",
         Hex(";;Hauptstra\xC3\x9F"
             "e 1;Berlin;;10115;Germany")},
        {"ORG", "", Hex("Example GmbH;R&D;Lab")},
        {"NOTE", "", Hex(ToLF(card->Description))},
        {"BDAY", "", Hex("19800229")},
        {"LANG", "", Hex("fr")},
        {"X-CUSTOM", "", Hex("a;b")},
        {"RELATED", "FRIEND", Hex("urn:uuid:1234")},
    };
    // vobject cuts a data: URI (the 4.0 photo) at its first ','; the 4.0
    // photo is checked by our own reader below.
    std::vector<std::string> names = {"FN",   "N",    "TEL",  "EMAIL",    "ADR",    "ORG",
                                      "NOTE", "BDAY", "LANG", "X-CUSTOM", "RELATED"};
    if (version != "4.0") {
      // The expected line and the name have to be added together: a name without its line would
      // let an unexpected PHOTO through the filter, and a line without its name would be missed.
      expected.push_back({"PHOTO", "IMAGE/JPEG", Hex(photo)});
      names.push_back("PHOTO");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ParseOutput(run.Output, names), expected) << text;

    // Reads our own text back and compares it with the card in memory, which also covers fields
    // vobject is not asked about. The photo is compared byte by byte first, as CardFields() holds
    // just its digest.
    auto again = quilltest::LoadCard(text);
    EXPECT_EQ(again->Photo->GetValue(), photo);
    EXPECT_EQ(quilltest::CardFields(*again), quilltest::CardFields(*card));
  }
}

// The fields both readers define: names, organisation, phones, mail,
// addresses, web addresses, the note and the photo.
std::string SharedFields(TvCard& Card) {
  // Line ends in the note are unified, because a text that passed through vobject may use others.
  // Additional names and the prefix are left out, so a difference there does not fail the test.
  std::string out = Card.FormattedName + "\n" + Card.Name->FamilyName + ";" + Card.Name->GivenName +
                    ";" + Card.Name->Suffix + "\n" + Card.Organization->Name + "\n" +
                    ToLF(Card.Description) + "\n" +
                    crypto::MD5OfString(Card.Photo->GetValue(), true) + "\n";
  for (int32_t i = 0; i < Card.Phones->Count(); ++i)
    out += "TEL " + Card.Phones->GetItem(i)->Number + " " +
           std::to_string(Card.Phones->GetItem(i)->Types) + "\n";
  for (int32_t i = 0; i < Card.Emails->Count(); ++i)
    out += "EMAIL " + Card.Emails->GetItem(i)->Address + " " +
           std::to_string(Card.Emails->GetItem(i)->Types) + "\n";
  for (int32_t i = 0; i < Card.Addresses->Count(); ++i) {
    const TvCardAddress* a = Card.Addresses->GetItem(i);
    out += "ADR " + a->POBox + ";" + a->ExtendedAddress + ";" + a->Street + ";" + a->Locality +
           ";" + a->Region + ";" + a->PostalCode + ";" + a->Country + " " +
           std::to_string(a->Types) + "\n";
  }
  for (int32_t i = 0; i < Card.URLs->Count(); ++i) out += "URL " + Card.URLs->GetItem(i)->Address;
  return out;
}

TEST(VersitCardPeers, WeReadVobjectsSerialisationOfTheExamples) {
  QUILL_REQUIRE_PYTHON_MODULE("vobject", "python3-vobject");
  for (const quilltest::CardFixture& fixture : quilltest::CardFixtures()) {
    SCOPED_TRACE(fixture.name);
    // vobject's writer drops the bare types of a 2.1 card and cuts its
    // values at ','; that card is checked in the other direction below.
    if (fixture.name.starts_with("2.1")) continue;
    // From here the fixture takes two routes: through vobject's reader and writer and then
    // LoadCard(), or straight into LoadCard(). The script writes encoded bytes to stdout.buffer,
    // so Python's text layer cannot change the line ends on the way.
    quilltest::TempDir dir;
    quilltest::WriteFileBytes(dir.file("in.vcf"), fixture.text);
    const quilltest::PythonResult run = quilltest::RunPython(dir, "write.py", R"(
import sys, vobject
card = vobject.readOne(open(sys.argv[1], newline='').read())
sys.stdout.buffer.write(card.serialize().encode('utf-8'))
)",
                                                             {dir.file("in.vcf")});
    ASSERT_TRUE(run.Started && run.ExitCode == 0);
    auto ours = quilltest::LoadCard(fixture.text);
    auto theirs = quilltest::LoadCard(run.Output);
    // The directly loaded card is the expectation, so this shows that the two routes agree, not
    // that either matches fixed values. The message prints vobject's text for diagnosis.
    EXPECT_EQ(SharedFields(*theirs), SharedFields(*ours)) << run.Output;
  }
}

// Turns a bit set into the script's type list; N is deduced from the table. Bit i stands for
// Table[i], and entry 0 is skipped: a set of 10 has bits 1 and 3 and yields those two names. The
// table may have at most 32 entries, as a wider shift of a 32-bit value is undefined.
template <size_t N>
std::string TypeNames(uint32_t Set, const std::string_view (&Table)[N]) {
  std::vector<std::string> names;
  for (size_t i = 1; i < N; ++i)
    if ((Set >> i) & 1u) names.push_back(AsciiUpper(Table[i]));
  // The script sorts the upper-cased names too, so the sort must come after AsciiUpper and before
  // joining.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

TEST(VersitCardPeers, VobjectReadsTheTwoOneCardAsWeDo) {
  QUILL_REQUIRE_PYTHON_MODULE("vobject", "python3-vobject");
  const quilltest::CardFixture& fixture = quilltest::CardFixtures()[3];
  // Guards the fixed index above: if the fixtures are reordered, the test stops here instead of
  // comparing another card.
  ASSERT_TRUE(fixture.name.starts_with("2.1"));
  // vobject reads no quoted-printable soft line break: it gets the note on
  // one line.
  std::string text = fixture.text;
  const size_t soft = text.find("=\r\nsecond line");
  // Must be fatal, because erase() throws when given npos as its position.
  ASSERT_NE(soft, std::string::npos);
  // Removes the "=", CR and LF of the soft break, so "=0D=0A=" and the next line join as
  // "=0D=0Asecond line". The encoded line break before it stays in the note.
  text.erase(soft, 3);
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("card.vcf"), text);
  const quilltest::PythonResult run =
      quilltest::RunPython(dir, "read.py", kReadCards, {dir.file("card.vcf")});
  ASSERT_TRUE(run.Started && run.ExitCode == 0);

  // Loads the untouched fixture, so our reader still has to handle the soft break itself. Its note
  // must come out as UTF-8, with =E9 from ISO-8859-1 as C3 A9, since the script prints UTF-8
  // bytes.
  auto card = quilltest::LoadCard(fixture.text);
  // vobject reads 2.1 text by the 3.0 rules, where a bare ',' separates
  // values: FN ("Smith, Esq.") is left out.
  std::vector<Line> expected = {
      {"N", "",
       Hex(card->Name->FamilyName + ";" + card->Name->GivenName + ";" +
           card->Name->AdditionalNames + ";" + card->Name->Prefix + ";" + card->Name->Suffix)},
      {"NOTE", "", Hex(ToLF(card->Description))},
      {"PHOTO", "GIF", Hex(card->Photo->GetValue())},
  };
  for (int32_t i = 0; i < card->Phones->Count(); ++i) {
    const TvCardPhone* tel = card->Phones->GetItem(i);
    // Bare 2.1 types such as WORK and VOICE arrive in the script as singleton parameters, and it
    // merges them with TYPE values; this gives the same upper-cased, sorted list from our bits.
    expected.push_back({"TEL", TypeNames(tel->Types, VersitPhoneTexts), Hex(tel->Number)});
  }
  for (int32_t i = 0; i < card->Emails->Count(); ++i) {
    const TvCardEmail* mail = card->Emails->GetItem(i);
    expected.push_back({"EMAIL", TypeNames(mail->Types, VersitEmailTexts), Hex(mail->Address)});
  }
  for (int32_t i = 0; i < card->Addresses->Count(); ++i) {
    const TvCardAddress* a = card->Addresses->GetItem(i);
    // The seven parts follow the order in which the script joins vobject's address, with empty
    // ones kept so the separators line up.
    expected.push_back(
        {"ADR", TypeNames(a->Types, VersitAddressTexts),
         Hex(a->POBox + ";" + a->ExtendedAddress + ";" + a->Street + ";" + a->Locality + ";" +
             a->Region + ";" + a->PostalCode + ";" + a->Country)});
  }
  std::sort(expected.begin(), expected.end());
  // Both sides are sorted by the same operator before the position-by-position comparison. FN is
  // absent from the names for the reason given above; URL, BDAY, LABEL and X-CUSTOM are not
  // compared here either.
  EXPECT_EQ(ParseOutput(run.Output, {"N", "NOTE", "PHOTO", "TEL", "EMAIL", "ADR"}), expected);
}

}  // namespace
