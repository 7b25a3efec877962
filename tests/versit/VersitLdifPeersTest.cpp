// Cross-checks of the LDIF reader and writer with python-ldap's LDIF parser:
// it reads what VCardToLDIF writes (values that need Base64 included) to the
// values the cards held, and reads the RFC 2849 examples and a directory
// dump to the same attributes as the entries our reader hands a converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/PythonRunner.h"
#include "tests/support/TempDir.h"
#include "tests/versit/VersitLdifFixtures.h"
#include "versit/VersitConvertUnit.h"

namespace {

using namespace versit;
using ldiftest::Hex;

// Each entry's attributes "name\thex(value)", sorted; URL values ("<"),
// which the parser does not fetch, are left out on both sides.
using Entries = std::vector<std::vector<std::string>>;

// Output protocol read back by ParsedByPython: one "name, tab, hex" line per value and a "--" line
// after each entry. Hex keeps a value with line ends, tabs or NUL bytes on a single line, so
// splitting at LF stays correct. Names are put in lower case, and the dn is printed by itself
// because the parser passes it apart from the other attributes.
const char* kParse = R"(
import sys, ldif
class Parser(ldif.LDIFParser):
    def handle(self, dn, entry):
        print('dn\t' + dn.encode('utf-8').hex())
        for name, values in entry.items():
            for value in values:
                if value is None:
                    continue
                # The reader hands a converter proxy addresses without their
                # "smtp:" prefix.
                if name.lower() == 'proxyaddresses' and value[:5].lower() == b'smtp:':
                    value = value[5:]
                print(name.lower() + '\t' + value.hex())
        print('--')
with open(sys.argv[1], 'rb') as f:
    Parser(f).parse()
)";

Entries ParsedByPython(const std::string& Text) {
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("in.ldif"), Text);
  const quilltest::PythonResult run =
      quilltest::RunPython(dir, "parse.py", kParse, {dir.file("in.ldif")});
  EXPECT_TRUE(run.Started);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // The last element is always the entry being filled: "--" sorts it and opens the next one.
  Entries out(1);
  size_t start = 0;
  for (size_t stop; (stop = run.Output.find('\n', start)) != std::string::npos; start = stop + 1) {
    const std::string line = run.Output.substr(start, stop - start);
    if (line == "--") {
      std::sort(out.back().begin(), out.back().end());
      out.emplace_back();
    } else {
      out.back().push_back(line);
    }
  }
  // Drops the element opened after the last "--"; with no output at all it drops the initial one,
  // so the result is empty.
  out.pop_back();
  return out;
}

// A converter that records what the reader hands it.
class TRecorder : public TLDIFTovCard {
 public:
  void AddEntryAttribute(TVersitItem* Item) override {
    // The first attribute after a GetVCard opens a new entry, even when that item is then skipped
    // below.
    if (!open_) entries.emplace_back();
    open_ = true;
    const std::string value = Item->GetValue();
    if (Item->Name.empty() || (Item->Encoding != veBase64 && value.starts_with('<'))) return;
    entries.back().push_back(Item->Name + "\t" + Hex(value));
  }
  std::string GetVCard(core::Ref<TvCard>* Card) override {
    (void)Card;
    // Sorted like the Python side, whose dictionary groups values by name and so loses the order
    // in the file. The check on open_ also keeps back() from being called on an empty list.
    if (open_) std::sort(entries.back().begin(), entries.back().end());
    open_ = false;
    return {};
  }
  Entries entries;

 private:
  // True from an entry's first attribute until GetVCard ends that entry.
  bool open_ = false;
};

Entries ReadByUs(const std::string& Text) {
  TRecorder recorder;
  LDIFToVCards(Text, &recorder);
  return recorder.entries;
}

TEST(VersitLdifPeers, ParserReadsWhatTheWriterWrites) {
  QUILL_REQUIRE_PYTHON_MODULE("ldif", "python3-ldap");
  const std::string values[] = {"plain",
                                "inner: colon < and # hash",
                                ": )",
                                " leading blank",
                                "<not a URL>",
                                "trailing blank ",
                                "line 1\nline 2",
                                "carriage\rreturn",
                                std::string("nul\0byte", 8),
                                "Zo\xC3\xAB M\xC3\xBCller",
                                "\ttab first",
                                "#not a comment"};
  std::string file;
  for (size_t i = 0; i < std::size(values); ++i) {
    auto card = core::MakeRef<TvCard>();
    // One value goes through three attributes: o, description and sn.
    card->Organization->Name = values[i];
    card->Description = values[i];
    card->Name->FamilyName = values[i];
    // The dn line is put in front here, and the extra CR LF gives the empty line that ends the
    // entry.
    file += "dn: cn=card" + std::to_string(i) + ",dc=example\r\n" + VCardToLDIF(*card) + "\r\n";
  }
  const Entries python = ParsedByPython(file);
  ASSERT_EQ(python.size(), std::size(values)) << file;
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(Hex(values[i]));
    std::vector<std::string> expected = {
        "dn\t" + Hex("cn=card" + std::to_string(i) + ",dc=example"),
        "description\t" + Hex(values[i]), "o\t" + Hex(values[i]), "sn\t" + Hex(values[i])};
    // Byte order, as in ParsedByPython, since the vectors are compared element by element.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(python[i], expected);
  }
  // Our reader gives the same entries.
  EXPECT_EQ(ReadByUs(file), python);
}

TEST(VersitLdifPeers, SameEntriesAsTheParser) {
  QUILL_REQUIRE_PYTHON_MODULE("ldif", "python3-ldap");
  for (const char* text : {ldiftest::kRfcExamples, ldiftest::kLdapsearchDump}) {
    const Entries python = ParsedByPython(text);
    // Without a minimum, two empty results would compare equal and the test would pass without
    // checking anything.
    EXPECT_GE(python.size(), 2u);
    EXPECT_EQ(ReadByUs(text), python);
  }
}

}  // namespace
