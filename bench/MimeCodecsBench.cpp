// The MIME unit's decoders against GMime 3: quoted-printable and Base64
// bodies of 64 MB in 76-character lines (DecodeQuotedPrintable and
// DecodeTransferEncoding against g_mime_encoding_step), and one million
// generated header values (DecodeHeaderWords against
// g_mime_utils_header_decode_text). Every benchmark checks once that both
// sides decode its data alike. With QUILL_MAIL_BENCH_DUMP=<folder> the three
// inputs are written there (qp.txt, base64.txt, headers.txt, one value a
// line) for reference runs of other decoders.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSize.h"
#include "core/Base64.h"
#include "mail/MimeEncodings.h"
#include "streams/iconvunit.h"

#if QUILL_BENCH_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// Text lines of mostly ASCII prose with accented letters, CR LF ended.
std::string BodyText(size_t Size) {
  // The accented words become =XX escapes and "price=low" has a literal '=' that must be escaped
  // too. The euro sign and the "3" are separate literals because a hex escape takes in every hex
  // digit after it: "\xAC3" would be read as one number.
  static const char* const words[] = {"the",
                                      "mail",
                                      "body",
                                      "caf\xC3\xA9",
                                      "na\xC3\xAFve",
                                      "\xE2\x82\xAC"
                                      "3",
                                      "price=low",
                                      "tab\there",
                                      "end."};
  std::mt19937 random(7);
  std::string text;
  text.reserve(Size + 128);
  size_t line = 0;
  while (text.size() < Size) {
    const std::string word = words[random() % std::size(words)];
    text += word;
    line += word.size();
    // A new limit from 40 to 99 is drawn after every word, so line lengths vary and a line that
    // has reached 100 always ends. Many lines go past 76 characters once encoded and need a soft
    // break.
    if (line > 40 + random() % 60) {
      text += "\r\n";
      line = 0;
    } else {
      text += ' ';
      ++line;
    }
  }
  return text;
}

// Quoted-printable with hard line breaks kept and soft breaks so that no line
// exceeds 76 characters.
std::string QuotedPrintableBody(size_t Size) {
  const std::string encoded = mail::EncodeQuotedPrintable(BodyText(Size), false, true);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 30);
  size_t column = 0;
  // The loop header does not advance i; each path moves it by what it has copied.
  for (size_t i = 0; i < encoded.size();) {
    if (encoded[i] == '\r' || encoded[i] == '\n') {
      out += encoded[i++];
      column = 0;
      continue;
    }
    // An '=' starts an escape of three characters such as "=C3", which must stay on one line to be
    // decodable, so it is moved as a unit.
    const size_t piece = encoded[i] == '=' ? 3 : 1;
    // The limit is 75 because the soft break's own '=' takes the 76th column. At column 72 an
    // escape still fits and fills the line to 75; at column 73 it would reach 76, so the break
    // comes first and the escape starts the next line.
    if (column + piece > 75) {
      out += "=\r\n";
      column = 0;
    }
    out.append(encoded, i, piece);
    column += piece;
    i += piece;
  }
  return out;
}

std::string Base64Body(size_t Size) {
  std::mt19937_64 random(1);
  std::string data(Size, '\0');
  for (char& c : data) c = char(random());
  const std::string flat = core::EncodeBase64(data);
  std::string out;
  // Room for a CR LF per 76 characters, plus one for a short last line: 100 characters need 100 +
  // 2 + 2 = 104 bytes, which is what the loop writes.
  out.reserve(flat.size() + flat.size() / 38 + 2);
  // append stops at the end of flat, so the last line may be shorter than 76 and still gets its
  // line break.
  for (size_t i = 0; i < flat.size(); i += 76) out.append(flat, i, 76).append("\r\n");
  return out;
}

// Subjects and address lines as mail user agents write them.
std::vector<std::string> HeaderValues(size_t Count) {
  std::mt19937 random(3);
  static const struct {
    const char* Charset;
    const char* Utf8;
  } texts[] = {
      {"utf-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln"},
      {"iso-8859-1", "R\xC3\xA9sum\xC3\xA9 du caf\xC3\xA9"},
      {"iso-8859-2", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85"},
      {"windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},
      {"utf-8", "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE4\xBA\x88\xE5\xAE\x9A"},
  };
  std::vector<std::string> words;
  for (const auto& t : texts) {
    // An encoded word carries raw bytes in the charset it names, so the text is converted from
    // UTF-8 first. Each text is then encoded both ways, which gives ten words.
    const std::string bytes = streams::ConvertCharset("utf-8", t.Charset, t.Utf8);
    words.push_back(mail::EncodeHeaderWord(bytes, t.Charset, mail::meQuoted));
    words.push_back(mail::EncodeHeaderWord(bytes, t.Charset, mail::meBase64));
  }
  std::vector<std::string> values;
  values.reserve(Count);
  for (size_t i = 0; i < Count; ++i) {
    // Four forms with equal chance: plain ASCII with nothing to decode, one encoded word after a
    // prefix, an address with an encoded name, and two encoded words on folded lines. In the last,
    // the decoder has to drop the white space between the words.
    switch (random() % 4) {
      case 0:
        values.push_back("Re: weekly status report " + std::to_string(i));
        break;
      case 1:
        values.push_back("Re: " + words[random() % words.size()]);
        break;
      case 2:
        values.push_back(words[random() % words.size()] + " <user" + std::to_string(i) +
                         "@example.com>");
        break;
      default:
        values.push_back(words[random() % words.size()] + "\r\n " + words[random() % words.size()]);
        break;
    }
  }
  return values;
}

// The size before encoding. The Base64 text is about a third longer, and the rates are computed
// from the encoded length.
size_t BodySize() {
  return quillbench::MiBSize(64);
}

// Built on first use and then shared, so the decoders on both sides and the dump see the same
// bytes. The benchmarks fetch it before their timed loop.
const std::string& QPText() {
  static const std::string text = QuotedPrintableBody(BodySize());
  return text;
}

const std::string& Base64Text() {
  static const std::string text = Base64Body(BodySize());
  return text;
}

const std::vector<std::string>& Headers() {
  static const std::vector<std::string> values =
      HeaderValues(quillbench::Sized<size_t>(1000000, 20000));
  return values;
}

void DumpInputs() {
  const char* dir = std::getenv("QUILL_MAIL_BENCH_DUMP");
  if (dir == nullptr) return;
  std::ofstream(std::string(dir) + "/qp.txt", std::ios::binary) << QPText();
  std::ofstream(std::string(dir) + "/base64.txt", std::ios::binary) << Base64Text();
  std::ofstream headers(std::string(dir) + "/headers.txt", std::ios::binary);
  for (const std::string& value : Headers()) {
    std::string line = value;
    // A folded value would break the rule of one value a line, so each CR LF is replaced by the
    // four visible characters \r\n. The replacement has no real CR LF in it, so the search ends.
    for (size_t p; (p = line.find("\r\n")) != std::string::npos;) line.replace(p, 2, "\\r\\n");
    headers << line << '\n';
  }
}

int64_t HeaderBytes() {
  int64_t n = 0;
  for (const std::string& value : Headers()) n += int64_t(value.size());
  return n;
}

void BM_DecodeQuotedPrintable(benchmark::State& state) {
  const std::string& text = QPText();
  for (auto _ : state) {
    std::string data = mail::DecodeQuotedPrintable(text);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_DecodeQuotedPrintable)->Unit(benchmark::kMillisecond);

void BM_DecodeTransferEncodingBase64(benchmark::State& state) {
  const std::string& text = Base64Text();
  for (auto _ : state) {
    std::string data = mail::DecodeTransferEncoding(mail::meBase64, text);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_DecodeTransferEncodingBase64)->Unit(benchmark::kMillisecond);

void BM_DecodeHeaderWords(benchmark::State& state) {
  const std::vector<std::string>& values = Headers();
  for (auto _ : state) {
    for (const std::string& value : values) {
      std::string text = mail::DecodeHeaderWords(value);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * HeaderBytes());
}
BENCHMARK(BM_DecodeHeaderWords)->Unit(benchmark::kMillisecond);

#if QUILL_BENCH_GMIME

std::string GMimeDecode(GMimeContentEncoding Encoding, const std::string& Text) {
  GMimeEncoding decoder;
  g_mime_encoding_init_decode(&decoder, Encoding);
  // outlen gives an upper bound for the decoded size; the string is cut to the real length
  // afterwards.
  std::string out(g_mime_encoding_outlen(&decoder, Text.size()), '\0');
  // The whole text goes through the flush call in one step, which also finishes the last group.
  // The decoder state is set up anew in each call, so nothing carries over.
  const size_t n = g_mime_encoding_flush(&decoder, Text.data(), Text.size(), out.data());
  out.resize(n);
  return out;
}

void GMimeBody(benchmark::State& state, GMimeContentEncoding Encoding, const std::string& Text,
               const std::string& Ours) {
  // Ours is decoded by the caller, outside the timing. On a mismatch the loop below does not run.
  if (GMimeDecode(Encoding, Text) != Ours) state.SkipWithError("GMime decodes differently");
  for (auto _ : state) {
    std::string data = GMimeDecode(Encoding, Text);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text.size()));
}

void BM_GMimeDecodeQuotedPrintable(benchmark::State& state) {
  GMimeBody(state, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, QPText(),
            mail::DecodeQuotedPrintable(QPText()));
}
BENCHMARK(BM_GMimeDecodeQuotedPrintable)->Unit(benchmark::kMillisecond);

void BM_GMimeDecodeBase64(benchmark::State& state) {
  GMimeBody(state, GMIME_CONTENT_ENCODING_BASE64, Base64Text(),
            mail::DecodeTransferEncoding(mail::meBase64, Base64Text()));
}
BENCHMARK(BM_GMimeDecodeBase64)->Unit(benchmark::kMillisecond);

// GMime joins the Base64 payloads of adjacent words before it decodes them,
// so a word after one that ends in '=' padding is lost: such values are left
// out of the check (not of the timing).
bool GMimeDropsAWord(const std::string& Value) {
  // A padded word ends in '=' followed by "?=", so "=?=" marks it. In "=?utf-8?B?YQ==?=
  // =?utf-8?B?Yg==?=" the first word matches and another "=?" follows, so the value is left out; a
  // padded word with no encoded word after it stays in the check.
  const size_t padded = Value.find("=?=");
  return padded != std::string::npos && Value.find("=?", padded + 3) != std::string::npos;
}

void BM_GMimeHeaderDecodeText(benchmark::State& state) {
  const std::vector<std::string>& values = Headers();
  // Samples the values evenly: with 1,000,000 values the step is 20,001, which gives 50 checks.
  // The added 1 keeps the step above zero for a list of fewer than 50.
  for (size_t i = 0; i < values.size(); i += values.size() / 50 + 1) {
    if (GMimeDropsAWord(values[i])) continue;
    char* text = g_mime_utils_header_decode_text(nullptr, values[i].c_str());
    // The comparison must come before g_free, as the text is GLib memory that this code owns.
    const bool same = mail::DecodeHeaderWords(values[i]) == text;
    g_free(text);
    if (!same) {
      state.SkipWithError(("GMime decodes differently: " + values[i]).c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (const std::string& value : values) {
      char* text = g_mime_utils_header_decode_text(nullptr, value.c_str());
      benchmark::DoNotOptimize(text);
      g_free(text);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * HeaderBytes());
}
BENCHMARK(BM_GMimeHeaderDecodeText)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

int main(int argc, char** argv) {
#if QUILL_BENCH_GMIME
  g_mime_init();
#endif
  // Comes before the benchmark run, so the files are written even if a filter selects no
  // benchmark.
  DumpInputs();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
