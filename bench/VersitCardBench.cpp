// vCards of about 1 KB (3.0: non-ASCII names, a folded note, several
// phones, mail and postal addresses) read into TvCard objects one after
// another from one reader and written back. The Python peer is timed by
// bench/VersitCardBench.py on the file this program writes:
//
//   bench_VersitCardBench --cards=100000 --write-cards=/tmp/cards.vcf
//   /usr/bin/python3 bench/VersitCardBench.py /tmp/cards.vcf
//
// --cards=N sets the number of cards (2,000 by default, 200 in the brief
// run); --write-cards=PATH writes the generated file there first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/BenchMain.h"
#include "bench/BenchSize.h"
#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "versit/VersitUnit.h"

namespace {

// Zero or less means no count was asked for, and CardCount then falls back to its default. The
// value has to be in place before the first call of CardFile, which reads it once.
int g_cards = 0;

int CardCount() {
  return g_cards > 0 ? g_cards : quillbench::Sized(2000, 200);
}

// The text is built on the first call and kept in a static, so both benchmarks and the written
// file share the same bytes. A later change of g_cards no longer alters it.
const std::string& CardFile() {
  static const std::string text = [] {
    // A hex escape takes in every hex digit after it, so the e that follows \xA9 is spelled \x65;
    // a plain e would become part of the escape.
    static const char* given[] = {"J\xC3\xB6rg", "Ren\xC3\xA9\x65", "\xC5\x81ukasz", "Zo\xC3\xAB",
                                  "S\xC3\xB8ren"};
    static const char* family[] = {"M\xC3\xBCller", "Garc\xC3\xAD\x61", "Nov\xC3\xA1k",
                                   "\xC3\x85ngstr\xC3\xB6m", "Dvo\xC5\x99\xC3\xA1k"};
    std::string out;
    const int count = CardCount();
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      // The family name moves on once every five cards, which gives 25 different pairs before they
      // repeat: card 7 takes given[2] and family[1].
      const std::string g = given[i % 5], f = family[(i / 5) % 5];
      out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
      out += "N:" + f + ";" + g + ";;Dr.;\r\n";
      out += "FN:Dr. " + g + " " + f + " " + n + "\r\n";
      // The literal is split after \x9F for the same reason: the next letter, e, is a hex digit.
      out +=
          "ORG:Example Stra\xC3\x9F"
          "e GmbH;Division " +
          std::to_string(i % 40) + ";Lab\r\n";
      out += "TITLE:Senior Engineer\r\n";
      out += "TEL;TYPE=WORK,VOICE:+49 30 " + std::to_string(1000000 + i) + "\r\n";
      out += "TEL;TYPE=HOME,VOICE:+49 30 " + std::to_string(2000000 + i) + "\r\n";
      out += "TEL;TYPE=CELL:+49 170 " + std::to_string(3000000 + i) + "\r\n";
      out += "TEL;TYPE=WORK,FAX:+49 30 " + std::to_string(4000000 + i) + "\r\n";
      out += "EMAIL;TYPE=INTERNET,PREF:person" + n + "@example.com\r\n";
      out += "EMAIL;TYPE=INTERNET:p" + n + "@mail.example.org\r\n";
      out += "ADR;TYPE=WORK:;Floor " + std::to_string(i % 9) +
             ";Hauptstra\xC3\x9F"
             "e " +
             std::to_string(i % 300) + ";Berlin;;10115;Germany\r\n";
      out += "ADR;TYPE=HOME:;;Rue de l'\xC3\x89glise " + std::to_string(i % 70) +
             ";Paris;\xC3\x8Ele-de-France;75001;France\r\n";
      // Of the two spaces after the line break, the first marks the fold and is dropped on
      // reading; the second separates "for" and "folding".
      out +=
          "NOTE:Met at the conference in M\xC3\xBCnchen\\, talked about the new project\\; "
          "follow up in spring.\\nSecond line of the note with more words to make it long "
          "enough for\r\n  folding at the writer's limit of one hundred and sixty bytes.\r\n";
      out += "URL:http://example.com/~person" + n + "\r\n";
      out += "CATEGORIES:Friends,Conference,Berlin\r\nNICKNAME:" + g + "\r\n";
      out += "UID:urn:uuid:4fbe8971-0bc3-424c-9c26-" + std::to_string(100000000000 + i) + "\r\n";
      // The day runs from 10 to 27, so it has two digits without padding and exists in January.
      out += "BDAY:1970-01-" + std::to_string(10 + i % 18) + "\r\n";
      out += "X-CUSTOM;X-P=1:kept;as;read\r\n";
      out += "REV:20240310T083000Z\r\nEND:VCARD\r\n";
    }
    return out;
  }();
  return text;
}

// Reads every card with one TvCard and, with Write, writes each back.
int64_t ReadCards(bool Write, int64_t& Written) {
  const std::string& text = CardFile();
  auto stream = streams::TStreamTools::StringToStream(text);
  // The reader gets a bare pointer, so the stream is declared first and outlives it.
  streams::TStreamReader reader(stream.get(), false);
  auto card = core::MakeRef<versit::TvCard>();
  int64_t cards = 0;
  while (card->LoadNextObject(reader, "VCARD")) {
    ++cards;
    // Written is added to and not reset, so the caller must start it at zero.
    if (Write) Written += int64_t(card->SaveToString(true, false).size());
    benchmark::DoNotOptimize(card->Phones->Count());
  }
  return cards;
}

void BM_VersitCardReadWrite(benchmark::State& state) {
  int64_t cards = 0, written = 0;
  for (auto _ : state) cards += ReadCards(true, written);
  // The byte rate counts the input text alone, not the bytes written back.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CardFile().size()));
  state.counters["cards"] = benchmark::Counter(double(cards), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(written);
}
BENCHMARK(BM_VersitCardReadWrite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

// Same loop without SaveToString, so the gap to BM_VersitCardReadWrite is the cost of writing.
void BM_VersitCardRead(benchmark::State& state) {
  int64_t cards = 0, written = 0;
  for (auto _ : state) cards += ReadCards(false, written);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CardFile().size()));
  state.counters["cards"] = benchmark::Counter(double(cards), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VersitCardRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

}  // namespace

int main(int argc, char** argv) {
  // CardFile is passed uncalled, so the count can be stored in g_cards before the text is built.
  return quillbench::RunWithGeneratedInput(argc, argv, "--cards=", &g_cards,
                                           "--write-cards=", CardFile);
}
