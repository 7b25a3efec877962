// The versit codec against libical's vCard parser (libicalvcal): reading a
// file of vCards in the 2.1 form through LoadFromReader, against Parse_MIME
// of the same text; writing the read cards back is reported beside them.
// QUILL_BENCH_VCARDS sets the number of cards (10,000 by default, 1,000 in
// the brief run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchSize.h"
#include "core/Base64.h"
#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "versit/VersitTypes.h"

#ifdef QUILL_BENCH_ICALVCAL
#include <libical/vcc.h>
#include <libical/vobject.h>
#endif

namespace {

int CardCount() {
  if (const char* text = std::getenv("QUILL_BENCH_VCARDS")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0 && value <= 10000000) return int(value);
  }
  return quillbench::Sized(10000, 1000);
}

// Cards of a phone book in the 2.1 form: names, phones, mail, an address,
// a quoted-printable note and, in every tenth card, a small photo.
const std::string& CardFile() {
  static const std::string text = [] {
    std::string out;
    std::string photo = core::EncodeBase64(std::string(600, '\x5A'), "\r\n  ");
    photo.resize(photo.size() - 4);  // no line break after the last line
    const int count = CardCount();
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out += "BEGIN:VCARD\r\nVERSION:2.1\r\n";
      out += "N:Person" + n + ";Given;Middle;Dr.;Jr.\r\n";
      out += "FN:Given Person" + n + "\r\n";
      out += "ORG:Example Corp;Division " + std::to_string(i % 40) + "\r\n";
      out += "TITLE:Engineer\r\n";
      out += "TEL;WORK;VOICE:+1 555 " + std::to_string(1000000 + i) + "\r\n";
      out += "TEL;HOME;VOICE:+1 556 " + std::to_string(2000000 + i) + "\r\n";
      out += "TEL;CELL:+1 557 " + std::to_string(3000000 + i) + "\r\n";
      out += "EMAIL;PREF;INTERNET:person" + n + "@example.com\r\n";
      out += "ADR;WORK:;;" + std::to_string(i % 900) + " Main Street;Springfield;IL;62701;USA\r\n";
      out += "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Caf=C3=A9 meeting =E2=82=AC " + n +
             "=0D=0Asecond line\r\n";
      out += "URL:http://example.com/~person" + n + "\r\n";
      if (i % 10 == 0) out += "PHOTO;ENCODING=BASE64;TYPE=JPEG:" + photo + "\r\n\r\n";
      out += "REV:20240310T083000Z\r\nEND:VCARD\r\n";
    }
    return out;
  }();
  return text;
}

void BM_VersitReadCards(benchmark::State& state) {
  const std::string& text = CardFile();
  int64_t cards = 0;
  for (auto _ : state) {
    auto stream = streams::TStreamTools::StringToStream(text);
    streams::TStreamReader reader(stream.get(), false);
    auto parser = core::MakeRef<versit::TVersitParser>();
    while (parser->LoadFromReader(reader)) ++cards;
    benchmark::DoNotOptimize(parser->Content->Items->Count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["cards"] = benchmark::Counter(double(cards), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VersitReadCards)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VersitWriteCards(benchmark::State& state) {
  const std::string& text = CardFile();
  std::vector<core::Ref<versit::TVersitParser>> parsers;
  {
    auto stream = streams::TStreamTools::StringToStream(text);
    streams::TStreamReader reader(stream.get(), false);
    for (;;) {
      auto parser = core::MakeRef<versit::TVersitParser>();
      parser->Content->MinVersion = "3.0";
      if (!parser->LoadFromReader(reader)) break;
      parsers.push_back(parser);
    }
  }
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (auto& parser : parsers) bytes += parser->SaveToString(false, true).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_VersitWriteCards)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUILL_BENCH_ICALVCAL
// Parse_MIME's grammar keeps every object of one call on its parser stack,
// which overflows past about 250 cards, so it reads the file in runs of 100.
void BM_IcalvcalParseMime(benchmark::State& state) {
  const std::string& text = CardFile();
  std::vector<std::string_view> runs;
  size_t start = 0, count = 0;
  for (size_t at = text.find("END:VCARD\r\n"); at != std::string::npos;
       at = text.find("END:VCARD\r\n", at + 1)) {
    if (++count % 100 == 0) {
      runs.push_back(std::string_view(text).substr(start, at + 11 - start));
      start = at + 11;
    }
  }
  if (start < text.size()) runs.push_back(std::string_view(text).substr(start));
  int64_t cards = 0;
  for (auto _ : state) {
    for (const std::string_view run : runs) {
      VObject* list = Parse_MIME(run.data(), (unsigned long)run.size());
      for (VObject* o = list; o != nullptr; o = nextVObjectInList(o)) ++cards;
      cleanVObjects(list);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["cards"] = benchmark::Counter(double(cards), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IcalvcalParseMime)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
