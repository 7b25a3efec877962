// The mail parser against GMime 3 on three corpora the benchmark writes into a
// temporary folder: a mailbox of single-message files (100 MB in 5,000
// messages of about 20 KB), one 100 MB message with one Base64 attachment,
// and one 10 MB message of 10,000 small parts. ParseFile of each, decoding
// every leaf (our parse decodes every body to count its size), against
// g_mime_parser_construct_message over a file stream and decoding every leaf
// into a null stream; both sides are checked once to give the same leaves
// and decoded bytes. Then GetBodyText of the large attachment and
// WriteComposed of its bytes re-encoded to Base64 and to quoted-printable,
// against GMime's decode and encode filters. The peak resident memory of a
// parse of the large message, taken in a child process, is reported as the
// counter peak_rss_mb. With QUILL_MAIL_BENCH_DIR=<folder> the corpus is
// written there and kept.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSize.h"
#include "core/Base64.h"
#include "core/Streams.h"
#include "mail/MailParserUnit.h"
#include "streams/StreamTools.h"
#include "system/FileMoveCopy.h"

#if QUILL_BENCH_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// Counts and drops what is written.
class TNullStream : public core::TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t Count) override {
    // A fresh sink is made for each measurement, so this sum is exactly the number of bytes one
    // SaveToStream or WriteComposed has delivered.
    Written += Count;
    // Reporting the whole count tells the writer that nothing is left over, so it goes on as it
    // would with a real target.
    return Count;
  }
  // Both arguments are ignored: the position is the number of bytes taken so far, and a seek never
  // moves it back.
  int64_t Seek(int64_t, core::TSeekOrigin) override { return Written; }
  int64_t Written = 0;
};

// Holds paths, not contents, so each parse reads its message from disk and the corpus takes no
// memory of the process.
struct TCorpus {
  std::string Folder;
  std::vector<std::string> Mailbox;  // one message per file
  std::string Large;                 // one Base64 attachment
  std::string LargeRaw;              // the attachment's bytes
  std::string ManyParts;
  // True when the folder was named in the environment; main then leaves it in place.
  bool Keep = false;
};

// Adds words until Size is reached, then closes the last line, so the result is 2 to 12 bytes
// longer than Size. Because it ends in CR LF, a delimiter may follow directly. A line can begin
// with "--", but a space or a line break comes after that word, so the text never forms a
// delimiter such as "--b7".
std::string Prose(std::mt19937& Random, size_t Size) {
  static const char* const words[] = {"the",       "mail", "body", "caf\xC3\xA9",
                                      "price=low", "end.", "--",   "."};
  std::string text;
  size_t line = 0;
  while (text.size() < Size) {
    const char* w = words[Random() % std::size(words)];
    text += w;
    // Counts bytes of words without the spaces between them, so a finished line is somewhat longer
    // than the 60 tested below.
    line += std::strlen(w);
    if (line > 60) {
      text += "\r\n";
      line = 0;
    } else {
      text += ' ';
    }
  }
  return text + "\r\n";
}

void WriteFile(const std::string& Name, const std::string& Data) {
  FILE* f = std::fopen(Name.c_str(), "wb");
  std::fwrite(Data.data(), 1, Data.size(), f);
  std::fclose(f);
}

// Builds one multipart message with a leaf for each of three transfer encodings: 8bit text of
// 4,000 to 11,999 bytes, quoted-printable HTML from 2,000 to 5,999 bytes of prose, and a Base64
// blob of 2,000 to 9,999 bytes. These ranges give the average of about 20 KB.
std::string MailboxMessage(std::mt19937& Random, int Index) {
  std::string m = "From: sender" + std::to_string(Index) +
                  "@example.com\r\nTo: a@example.org\r\nSubject: message " + std::to_string(Index) +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b" +
                  std::to_string(Index) + "\"\r\n\r\n";
  // For Index 7 the header says boundary="b7", each part opens with "--b7" and the message closes
  // with "--b7--". The delimiter has to start a line, so whatever is put before it must end in a
  // line break.
  const std::string b = "--b" + std::to_string(Index);
  m += b +
       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
       Prose(Random, 4000 + Random() % 8000) + b +
       "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
       "quoted-printable\r\n\r\n";
  m += "<p>" + mail::EncodeQuotedPrintable(Prose(Random, 2000 + Random() % 4000), false, true) +
       "</p>\r\n";
  std::string blob(2000 + Random() % 8000, '\0');
  for (char& c : blob) c = char(Random());
  m += b +
       "\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: "
       "base64\r\n\r\n" +
       core::EncodeBase64(blob, "\r\n") + b + "--\r\n";
  return m;
}

// The first call writes the files and later calls return the same object, so the benchmarks share
// one corpus. The fixed seed makes it repeatable. One generator feeds the mailbox, the large
// message and the small parts in that order, so a change to an earlier step also changes the bytes
// of the later ones.
TCorpus& Corpus() {
  static TCorpus corpus = [] {
    TCorpus c;
    char folder[] = "/tmp/mailparserbench.XXXXXX";
    // QUILL_MAIL_BENCH_DIR=<folder> keeps the corpus there, for reference
    // runs of other parsers.
    const char* keep = std::getenv("QUILL_MAIL_BENCH_DIR");
    // mkdtemp fills in the X's of the local array and returns a pointer to it; the assignment
    // copies the name before the array goes out of scope.
    c.Folder = keep ? keep : mkdtemp(folder);
    c.Keep = keep != nullptr;
    // If the folder exists already, mkdir fails without effect and the files in it are overwritten
    // by name.
    if (keep) mkdir(keep, 0700);
    std::mt19937 random(11);
    const int messages = quillbench::Sized(5000, 50);
    for (int i = 0; i < messages; ++i) {
      c.Mailbox.push_back(c.Folder + "/m" + std::to_string(i) + ".eml");
      WriteFile(c.Mailbox.back(), MailboxMessage(random, i));
    }
    // The large message, written in pieces so that the corpus never sits in
    // memory whole.
    c.Large = c.Folder + "/large.eml";
    c.LargeRaw = c.Folder + "/large.bin";
    {
      FILE* f = std::fopen(c.Large.c_str(), "wb");
      FILE* raw = std::fopen(c.LargeRaw.c_str(), "wb");
      const std::string head =
          "Subject: large\r\nContent-Type: multipart/mixed; boundary=L\r\n\r\n--L\r\n"
          "Content-Type: text/plain\r\n\r\nsee the attachment\r\n--L\r\n"
          "Content-Type: application/octet-stream; name=\"big.bin\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n";
      std::fwrite(head.data(), 1, head.size(), f);
      // Base64 turns 3 bytes into 4 characters, so three quarters of the wanted size is generated:
      // for 104,857,600 bytes of text, 78,643,200 raw bytes. Line breaks come on top.
      const size_t total = quillbench::MiBSize(100) / 4 * 3;
      // The piece size must be a multiple of 3. 55,296 bytes encode to 73,728 characters without
      // '=' padding, so the encoded pieces can be joined into one Base64 body; padding in the
      // middle would end the data early for a decoder.
      std::string chunk(54 * 1024, '\0');
      // Only whole pieces are written, so the total is rounded up: 78,643,200 bytes take 1,423
      // pieces, or 78,686,208 bytes.
      for (size_t done = 0; done < total; done += chunk.size()) {
        for (char& ch : chunk) ch = char(random());
        const std::string enc = core::EncodeBase64(chunk, "\r\n");
        std::fwrite(enc.data(), 1, enc.size(), f);
        // The same bytes go unencoded to the second file, so the encoding benchmarks work on
        // exactly what the attachment decodes to.
        std::fwrite(chunk.data(), 1, chunk.size(), raw);
      }
      std::fputs("--L--\r\n", f);
      std::fclose(f);
      std::fclose(raw);
    }
    c.ManyParts = c.Folder + "/parts.eml";
    {
      std::string m = "Subject: parts\r\nContent-Type: multipart/mixed; boundary=P\r\n\r\n";
      const int parts = quillbench::Sized(10000, 1000);
      // The line break added after each encoded text puts the next "--P" at the start of a line.
      for (int i = 0; i < parts; ++i)
        m += "--P\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: "
             "quoted-printable\r\n\r\n" +
             mail::EncodeQuotedPrintable(Prose(random, 900), false, true) + "\r\n";
      WriteFile(c.ManyParts, m + "--P--\r\n");
    }
    return c;
  }();
  return corpus;
}

// Totals over all files of one run; BM_ParseFile compares those of the two parsers field by field.
struct TCount {
  int64_t Leaves = 0;
  int64_t Bytes = 0;
};

// Walks the tree depth first. A part without children is a leaf, which includes the root of a
// message that is not multipart; containers add nothing themselves.
void DecodeLeaves(mail::TMimePart* Part, TCount& Count) {
  if (Part->ChildCount() == 0) {
    TNullStream sink;
    // A leaf without a stream still counts as a leaf, with 0 bytes, just as GMimeLeaf counts a
    // part without content. The two rules must stay alike or the comparison fails.
    if (Part->MimeStream) Part->MimeStream->SaveToStream(&sink);
    ++Count.Leaves;
    Count.Bytes += sink.Written;
  }
  for (int32_t i = 0; i < Part->ChildCount(); ++i) DecodeLeaves(Part->GetChild(i), Count);
}

TCount OurParse(const std::vector<std::string>& Files) {
  TCount count;
  for (const auto& f : Files) {
    // The tree is released at the end of each round, so only one message is held at a time.
    // DecodeLeaves gets a plain pointer that is valid while m lives.
    auto m = mail::TMailParser::ParseFile(f, false, 0);
    DecodeLeaves(m.get(), count);
  }
  return count;
}

// Sums the sizes on disk. Both parsers' rates are therefore in encoded file bytes, not in decoded
// ones.
int64_t FileBytes(const std::vector<std::string>& Files) {
  int64_t n = 0;
  for (const auto& f : Files) n += core::TFileStream(f, core::fmOpenRead).GetSize();
  return n;
}

// Maps a benchmark argument to its files. The order must match kNames and the range 0 to 2 given
// at registration.
std::vector<std::string> Files(int Which) {
  TCorpus& c = Corpus();
  if (Which == 0) return c.Mailbox;
  if (Which == 1) return {c.Large};
  return {c.ManyParts};
}

const char* const kNames[] = {"mailbox", "large_attachment", "many_parts"};

#if QUILL_BENCH_GMIME

// Has the signature g_mime_message_foreach asks for, with the TCount passed through Data. The walk
// also visits multipart containers, which the first test drops so that only leaves count.
void GMimeLeaf(GMimeObject*, GMimeObject* Part, gpointer Data) {
  if (!GMIME_IS_PART(Part)) return;
  auto& count = *static_cast<TCount*>(Data);
  ++count.Leaves;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(Part));
  if (!content) return;
  GMimeStream* null = g_mime_stream_null_new();
  // Writing a data wrapper decodes the content on the way, so the null stream counts decoded
  // bytes. The count has to be read before the stream is released.
  g_mime_data_wrapper_write_to_stream(content, null);
  count.Bytes += int64_t(GMIME_STREAM_NULL(null)->written);
  g_object_unref(null);
}

TCount GMimeParse(const std::vector<std::string>& Files) {
  TCount count;
  for (const auto& f : Files) {
    GMimeStream* stream = g_mime_stream_file_open(f.c_str(), "rb", nullptr);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message) {
      // A message that is a single part is counted directly and any other through the walk; just
      // one of the two runs, so no leaf is counted twice.
      if (GMIME_IS_PART(message->mime_part))
        GMimeLeaf(nullptr, message->mime_part, &count);
      else
        g_mime_message_foreach(message, GMimeLeaf, &count);
      g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
  }
  return count;
}

#endif

void BM_ParseFile(benchmark::State& state) {
  const auto files = Files(int(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
#if QUILL_BENCH_GMIME
  // The comparison runs before the timed loop and does not enter the result. After SkipWithError
  // the loop makes no iterations, so a mismatch is reported instead of a time.
  const TCount ours = OurParse(files), theirs = GMimeParse(files);
  if (ours.Leaves != theirs.Leaves || ours.Bytes != theirs.Bytes)
    state.SkipWithError(
        ("leaves or decoded bytes differ from GMime: " + std::to_string(ours.Leaves) + "/" +
         std::to_string(ours.Bytes) + " against " + std::to_string(theirs.Leaves) + "/" +
         std::to_string(theirs.Bytes))
            .c_str());
#endif
  for (auto _ : state) benchmark::DoNotOptimize(OurParse(files));
  state.SetBytesProcessed(int64_t(state.iterations()) * FileBytes(files));
  // Peak memory is a high-water mark that never falls within a process, so a separate child is
  // needed to keep the earlier work out of it.
  if (state.range(0) == 1) {
    // The parse of the large message in a child of its own: its peak
    // resident set, in MB.
    const pid_t child = fork();
    if (child == 0) {
      OurParse(files);
      // _exit skips static destructors and leaves stdio buffers inherited from the parent
      // unflushed; a normal exit could print the pending output twice.
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage would give the maximum over all
    // children waited for.
    wait4(child, &status, 0, &usage);
    // Linux reports ru_maxrss in KiB, so 51,200 becomes 50.
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
  }
}
BENCHMARK(BM_ParseFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#if QUILL_BENCH_GMIME
void BM_GMimeParse(benchmark::State& state) {
  const auto files = Files(int(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(GMimeParse(files));
  state.SetBytesProcessed(int64_t(state.iterations()) * FileBytes(files));
}
BENCHMARK(BM_GMimeParse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

// The large attachment's part of a parsed tree.
mail::TMimePart* LargeAttachment(core::Ref<mail::TMailStructure>& Holder) {
  // The returned part belongs to the tree, so the caller must keep Holder alive while using it.
  // Child 0 is the short text and child 1 the attachment.
  Holder = mail::TMailParser::ParseFile(Corpus().Large, false, 0);
  return Holder->GetChild(1);
}

void BM_GetBodyText(benchmark::State& state) {
  core::Ref<mail::TMailStructure> m;
  mail::TMimePart* part = LargeAttachment(m);
  int64_t bytes = 0;
  for (auto _ : state) {
    TNullStream sink;
    // The tree is parsed once, outside the timing, and the same part is decoded again in each
    // iteration. The rate is in decoded bytes.
    part->MimeStream->SaveToStream(&sink);
    bytes = sink.Written;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_GetBodyText)->Unit(benchmark::kMillisecond);

// WriteComposed of a message whose body is the attachment's bytes, written in
// the transfer encoding of the argument.
void BM_WriteComposed(benchmark::State& state) {
  const auto target = mail::TMIMEEncoding(state.range(0));
  state.SetLabel(target == mail::meBase64 ? "base64" : "quoted-printable");
  auto m = core::MakeRef<mail::TMailStructure>(
      core::MakeRef<mail::TContentTypeHeader>("application/octet-stream"), false);
  m->AddHeaderValue("Content-Transfer-Encoding: ",
                    core::MakeRef<mail::TContentTransferEncodingHeader>(target));
  // The body is handed over as me8bit while the header names the target encoding, which leaves the
  // encoding work to WriteComposed inside the loop.
  m->SetBodyStream(new core::TFileStream(Corpus().LargeRaw, core::fmOpenRead), mail::me8bit, true);
  const int64_t raw = m->BodySize();
  for (auto _ : state) {
    TNullStream sink;
    m->WriteComposed(&sink, true);
    benchmark::DoNotOptimize(sink.Written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * raw);
}
BENCHMARK(BM_WriteComposed)
    ->Arg(mail::meBase64)
    ->Arg(mail::meQuoted)
    ->Unit(benchmark::kMillisecond);

#if QUILL_BENCH_GMIME
// GMime's decode filter over the attachment's encoded body.
void BM_GMimeDecodeFilter(benchmark::State& state) {
  GMimeStream* file = g_mime_stream_file_open(Corpus().Large.c_str(), "rb", nullptr);
  GMimeParser* parser = g_mime_parser_new_with_stream(file);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  // Index 1 is the part LargeAttachment picks, so both decoders work on the same body. The part
  // and its content are borrowed from the message and are not released separately.
  GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(message->mime_part), 1);
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  int64_t bytes = 0;
  for (auto _ : state) {
    GMimeStream* null = g_mime_stream_null_new();
    g_mime_data_wrapper_write_to_stream(content, null);
    bytes = int64_t(GMIME_STREAM_NULL(null)->written);
    g_object_unref(null);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(file);
}
BENCHMARK(BM_GMimeDecodeFilter)->Unit(benchmark::kMillisecond);

// GMime's encode filter over the attachment's bytes.
void BM_GMimeEncodeFilter(benchmark::State& state) {
  const bool base64 = state.range(0) == mail::meBase64;
  state.SetLabel(base64 ? "base64" : "quoted-printable");
  int64_t raw = 0;
  for (auto _ : state) {
    // The source is opened anew in each iteration because the copy below reads it to its end.
    GMimeStream* source = g_mime_stream_file_open(Corpus().LargeRaw.c_str(), "rb", nullptr);
    GMimeStream* null = g_mime_stream_null_new();
    GMimeStream* filtered = g_mime_stream_filter_new(null);
    GMimeFilter* filter = g_mime_filter_basic_new(
        base64 ? GMIME_CONTENT_ENCODING_BASE64 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, TRUE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), filter);
    raw = g_mime_stream_write_to_stream(source, filtered);
    // An encoder holds back an incomplete group or line until it is told that the input has ended.
    // The flush does that, so it must come before the streams are released.
    g_mime_stream_flush(filtered);
    g_object_unref(filter);
    g_object_unref(filtered);
    g_object_unref(null);
    g_object_unref(source);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * raw);
}
BENCHMARK(BM_GMimeEncodeFilter)
    ->Arg(mail::meBase64)
    ->Arg(mail::meQuoted)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#if QUILL_BENCH_GMIME
  g_mime_init();
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after the last benchmark, since they read the files throughout; a folder named in the
  // environment stays.
  if (!Corpus().Keep) sys::DeleteDirRec(Corpus().Folder, "*", true, false, false, false, nullptr);
  return 0;
}
