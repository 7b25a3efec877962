// Directory entries of about 900 bytes (an Active Directory person: object
// classes, names, mail and proxy addresses, phones, an address, a folded
// description, a Base64 GUID and a manager DN) read from one LDIF text into
// vCards with the default mapping. python-ldap's LDIF parser is timed by
// bench/VersitLdifBench.py on the file this program writes:
//
//   bench_VersitLdifBench --entries=50000 --write-ldif=/tmp/people.ldif
//   /usr/bin/python3 bench/VersitLdifBench.py /tmp/people.ldif
//
// --entries=N sets the number of entries (2,000 by default, 200 in the
// brief run); --write-ldif=PATH writes the generated file there first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/BenchMain.h"
#include "bench/BenchSize.h"
#include "core/Base64.h"
#include "versit/VersitConvertUnit.h"

namespace {

int g_entries = 0;

int EntryCount() {
  return g_entries > 0 ? g_entries : quillbench::Sized(2000, 200);
}

const std::string& LdifFile() {
  static const std::string text = [] {
    static const char* given[] = {"J\xC3\xB6rg", "Ren\xC3\xA9\x65", "Ann", "Zo\xC3\xAB", "Sam"};
    static const char* family[] = {"M\xC3\xBCller", "Garcia", "Smith", "Nov\xC3\xA1k", "Lee"};
    std::string out = "version: 1\n\n";
    const int count = EntryCount();
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      const std::string g = given[i % 5], f = family[(i / 5) % 5];
      const std::string cn = g + " " + f + " " + n;
      const bool ascii = i % 5 == 2 || i % 5 == 4;
      out += "# " + cn + ", People, example.com\n";
      if (ascii) {
        out += "dn: cn=" + cn + ",ou=People,dc=example,dc=com\n";
        out += "cn: " + cn + "\n";
      } else {
        out += "dn:: " + core::EncodeBase64("cn=" + cn + ",ou=People,dc=example,dc=com") + "\n";
        out += "cn:: " + core::EncodeBase64(cn) + "\n";
      }
      out +=
          "objectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
          "objectClass: user\n";
      out += "sn:: " + core::EncodeBase64(f) + "\ngivenName:: " + core::EncodeBase64(g) + "\n";
      out += "displayName:: " + core::EncodeBase64(g + " " + f) + "\n";
      out += "mail: person" + n + "@example.com\n";
      out += "proxyAddresses: SMTP:person" + n + "@example.com\n";
      out += "proxyAddresses: smtp:p" + n + "@mail.example.org\n";
      out += "proxyAddresses: X400:c=DE;a= ;p=Example;o=Exchange;s=P" + n + "\n";
      out += "telephoneNumber: +49 30 " + std::to_string(1000000 + i) + "\n";
      out += "mobile: +49 170 " + std::to_string(3000000 + i) + "\n";
      out += "title: Senior Engineer\ndepartment: Division " + std::to_string(i % 40) + "\n";
      out += "company: Example GmbH\nstreetAddress: Hauptstrasse " + std::to_string(i % 300) +
             "\nl: Berlin\npostalCode: 10115\nco: Germany\n";
      out +=
          "description: Works on the directory migration and the address book synchroni\n"
          " sation for the sales offices in Berlin and Hamburg.\n";
      out += "objectGUID:: " +
             core::EncodeBase64(std::string("\x9a\x01\x33\x7c\x00\xde\x4f\x11\xa2\x2b", 10) + n) +
             "\n";
      out += "manager: CN=Boss " + std::to_string(i % 50) + ",OU=People,DC=example,DC=com\n\n";
    }
    return out;
  }();
  return text;
}

void BM_LDIFToVCards(benchmark::State& state) {
  const std::string& text = LdifFile();
  int64_t written = 0;
  for (auto _ : state) written += int64_t(versit::LDIFToVCards(text).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["entries"] = benchmark::Counter(double(EntryCount()) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(written);
}
BENCHMARK(BM_LDIFToVCards)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

// The same entries read and handed to a converter that keeps nothing: the
// work python-ldap's parser does (it builds no cards).
class TDiscard : public versit::TLDIFTovCard {
 public:
  void AddEntryAttribute(versit::TVersitItem* Item) override { benchmark::DoNotOptimize(Item); }
  std::string GetVCard(core::Ref<versit::TvCard>* Card) override {
    benchmark::DoNotOptimize(Card);
    return {};
  }
};

void BM_LDIFReadEntries(benchmark::State& state) {
  const std::string& text = LdifFile();
  TDiscard discard;
  for (auto _ : state) versit::LDIFToVCards(text, &discard);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["entries"] = benchmark::Counter(double(EntryCount()) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LDIFReadEntries)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

}  // namespace

int main(int argc, char** argv) {
  return quillbench::RunWithGeneratedInput(argc, argv, "--entries=", &g_entries,
                                           "--write-ldif=", LdifFile);
}
