// Compressed-RTF decompression of 10 MiB of output (QUILL_BENCH_MIB sets
// another size; 4 MiB in the brief run), from data that mixes literals with
// 17-byte dictionary references, as compressed rich text does.
//
// TNEF decoding of a 50 MiB file with 100 attachments (4 MiB in the brief
// run): decoded and every attachment read into a null stream, against the
// tnef program extracting the same file into a temporary folder (its time
// includes starting the process). The same TNEF as the Base64
// application/ms-tnef part of a message: parsing it and reading every
// attachment in order, against one GetBodyText of that part.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench/BenchSize.h"
#include "core/Base64.h"
#include "mail/MailParserUnit.h"
#include "mail/TNEFParserUnit.h"
#include "streams/StreamTools.h"
#include "system/SystemPaths.h"
#include "system/SystemProcesses.h"
#include "system/WholeFile.h"

namespace {

// Data holds only control bytes, literals and references, without a header; RawSize is the exact
// size they unpack to.
struct Packed {
  std::string Data;
  uint32_t RawSize{};
};

const Packed& Input() {
  static const Packed packed = [] {
    const size_t target = quillbench::MiBSize(10);
    Packed p;
    // Follows the decoder's write position in its 4096-byte ring, which starts just after the
    // preloaded dictionary text.
    size_t write_pos = mail::RtfInitialDictionary().size();
    size_t produced = 0;
    // Packs a 12-bit offset and a 4-bit length, stored less 2, high byte first: offset 1 with
    // length 17 gives 0x001F, the bytes 00 1F. The longest length that fits is 17.
    auto reference = [&](size_t offset, size_t length) {
      const unsigned value = unsigned(offset << 4) | unsigned(length - 2);
      p.Data.push_back(char(value >> 8));
      p.Data.push_back(char(value & 0xFF));
    };
    for (unsigned i = 0; produced < target; ++i) {
      // Bits are taken from the lowest up, 0 for a literal and 1 for a reference. Each group takes
      // 1 + 4 * 3 = 13 bytes and unpacks to 4 * 18 = 72.
      p.Data.push_back(char(0xAA));  // literal, reference, four times
      for (int k = 0; k < 4; ++k) {
        p.Data.push_back(char('a' + (i + k) % 26));
        // After the literal the decoder stands at write_pos + 1, so the offset lies 1 to 3000
        // places beyond that, modulo 4096. It can never equal the current position, which would
        // end the stream early.
        reference((write_pos + 2 + (i * 37 + k * 101) % 3000) & 4095, 17);
        write_pos = (write_pos + 18) & 4095;
        produced += 18;
      }
    }
    // The first item of this last group is a reference to the current write position, which is how
    // compressed RTF marks its end.
    p.Data.push_back(char(0x01));
    reference(write_pos, 2);
    // Whole groups overshoot the target, so the real count is stored: 10 MiB needs 145636 groups,
    // which make 10485792 bytes, 32 more than asked.
    p.RawSize = uint32_t(produced);
    return p;
  }();
  return packed;
}

void BM_DecompressRTF(benchmark::State& state) {
  const Packed& p = Input();
  for (auto _ : state) {
    std::string out = mail::DecompressRTF(p.Data, p.RawSize);
    if (out.size() != p.RawSize) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * p.RawSize);
}
BENCHMARK(BM_DecompressRTF)->Unit(benchmark::kMillisecond);

// Low byte first, dropping bits beyond the given width: 0x8004 in two bytes becomes 04 80.
void PutLE(std::string& Out, uint64_t V, int Bytes) {
  for (int k = 0; k < Bytes; ++k) Out.push_back(char((V >> (8 * k)) & 0xFF));
}

// Writes level, id, type, length, value and a checksum, the sum of the value's bytes modulo 65536.
// For "AB" that is 65 + 66 = 131, stored as 83 00. Summing as unsigned char keeps bytes above 0x7F
// from counting as negative.
void Attribute(std::string& Out, int Level, uint16_t Id, uint16_t Type, const std::string& Value) {
  Out.push_back(char(Level));
  PutLE(Out, Id, 2);
  PutLE(Out, Type, 2);
  PutLE(Out, Value.size(), 4);
  Out += Value;
  uint16_t sum = 0;
  for (unsigned char c : Value) sum = uint16_t(sum + c);
  PutLE(Out, sum, 2);
}

// 100 attachments that make up the whole size.
const std::string& Tnef() {
  static const std::string tnef = [] {
    // 50 MiB gives 524288 bytes per attachment; 4 MiB gives 41943, with the remainder of 4 bytes
    // dropped.
    const size_t each = quillbench::Sized<size_t>(50 << 20, 4 << 20) / 100;
    std::string t;
    PutLE(t, 0x223E9F78, 4);
    PutLE(t, 1, 2);
    // The explicit length of 10 keeps the terminating zero in the value; without it the string
    // would stop at the ninth character.
    Attribute(t, 1, 0x8004, 1, std::string("Benchmark\0", 10));
    std::string bytes(each, '\0');
    for (int a = 0; a < 100; ++a) {
      // The attachment number makes contents differ between attachments, and i >> 9 changes the
      // pattern every 512 bytes, where i * 7 alone would repeat every 256.
      for (size_t i = 0; i < each; ++i) bytes[i] = char((i * 7 + size_t(a)) ^ (i >> 9));
      // In TNEF this attribute opens a new attachment, so it has to come before the name and the
      // data.
      Attribute(t, 2, 0x9002, 2, std::string(14, '\0'));
      Attribute(t, 2, 0x8010, 1, "file" + std::to_string(a) + ".bin" + std::string(1, '\0'));
      Attribute(t, 2, 0x800F, 6, bytes);
    }
    return t;
  }();
  return tnef;
}

const std::string& Message() {
  static const std::string message =
      "Subject: bench\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      core::EncodeBase64(Tnef(), "\r\n") + "--b--\r\n";
  return message;
}

// Takes whatever is written.
class NullStream : public core::TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  // Reports the full count as taken, so a copy into this stream does not see a short write.
  int32_t Write(const void*, int32_t Count) override {
    written += Count;
    return Count;
  }
  int64_t Seek(int64_t, core::TSeekOrigin) override { return written; }
  int64_t written = 0;
};

// Returns the total bytes written by all children, which gives the callers a result that depends
// on every attachment.
int64_t ReadAttachments(mail::TMimePart* Target) {
  NullStream sink;
  for (int32_t i = 0; i < Target->ChildCount(); ++i)
    Target->GetChild(i)->MimeStream->SaveToStream(&sink);
  return sink.written;
}

void BM_TnefDecodeAndRead(benchmark::State& state) {
  const std::string& tnef = Tnef();
  for (auto _ : state) {
    auto source = streams::TStreamTools::StringToStream(tnef);
    // A new target for each pass, so the count of 100 checked below belongs to this pass alone.
    auto target = core::MakeRef<mail::TMailStructure>();
    mail::TTNEFParser parser;
    parser.Parse(source.get(), target.get(), false);
    if (target->ChildCount() != 100) state.SkipWithError("attachments missing");
    benchmark::DoNotOptimize(ReadAttachments(target.get()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tnef.size()));
}
BENCHMARK(BM_TnefDecodeAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TnefProgramExtract(benchmark::State& state) {
  if (access("/usr/bin/tnef", X_OK) != 0) {
    state.SkipWithError("tnef is missing (Debian package tnef)");
    return;
  }
  // The process id keeps runs at the same time from sharing a folder or input file.
  const std::string dir = sys::GetTempDir() + "quill-tnefbench-" + std::to_string(getpid());
  const std::string file = dir + ".dat";
  sys::SaveStringToFile(Tnef(), file, false, false, false, false);
  for (auto _ : state) {
    std::string output;
    // Starting at -1 means a run that sets no exit code counts as failed.
    int32_t code = -1;
    // The shell gets the folder as $0 and the file as $1. Each pass empties and recreates the
    // folder first, and that is timed along with the extraction.
    sys::ExecuteProcessOutput(
        "/bin/sh -c 'rm -rf \"$0\" && mkdir \"$0\" && /usr/bin/tnef "
        "--overwrite -C \"$0\" -f \"$1\"' '" +
            dir + "' '" + file + "'",
        code, 0, output, 600000);
    if (code != 0) state.SkipWithError("tnef failed");
  }
  int32_t code = -1;
  std::string output;
  sys::ExecuteProcessOutput("/bin/rm -rf '" + dir + "' '" + file + "'", code, 0, output, 60000);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Tnef().size()));
}
BENCHMARK(BM_TnefProgramExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first child of the message is the ms-tnef part, and that part's first child is the structure
// decoded from it. The cast yields null if the child is of another type.
mail::TMailStructure* TnefTarget(mail::TMailStructure* Message) {
  return dynamic_cast<mail::TMailStructure*>(Message->GetChild(0)->GetChild(0));
}

void BM_TnefPartBodyText(benchmark::State& state) {
  auto m = mail::TMailParser::ParseStream(
      streams::TStreamTools::StringToStream(Message()).release(), true, false, 1);
  // Points into the structure held by m, so m must outlive the loop. Parsing is done by now and is
  // not timed.
  mail::TMimePart* part = m->GetChild(0);
  for (auto _ : state) benchmark::DoNotOptimize(part->MimeStream->GetBodyText());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Tnef().size()));
}
BENCHMARK(BM_TnefPartBodyText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TnefMessageParseAndRead(benchmark::State& state) {
  for (auto _ : state) {
    auto m = mail::TMailParser::ParseStream(
        streams::TStreamTools::StringToStream(Message()).release(), true, false, 0);
    mail::TMailStructure* t = TnefTarget(m.get());
    if (t->ChildCount() != 100) state.SkipWithError("attachments missing");
    benchmark::DoNotOptimize(ReadAttachments(t));
  }
  // Counts the TNEF bytes before Base64, not the larger encoded text, so the rate compares
  // directly with the other TNEF benchmarks.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Tnef().size()));
}
BENCHMARK(BM_TnefMessageParseAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
