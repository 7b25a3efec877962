/*
 * Reads message header blocks from strings, open text files or a buffered reader, and edits such
 * blocks in memory. Small line sources offer the same HasLine and ReadLine, so one template finds
 * headers by name and another collects the headers and MIME values of a part, whatever the lines
 * come from. Both join a folded header by reading one line ahead and keep that line for their next
 * pass. Parameter lookup works on a single unfolded line and is what the part reader uses for
 * boundary, charset and names. The merging, replacing and folding functions at the end touch only
 * the strings they are given.
 */
#include "mail/MimeHeaderLines.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/Exceptions.h"
#include "core/StringUnit.h"
#include "mail/MimeEncodings.h"
#include "mail/MimeText.h"
#include "mail/MimeURL.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"

namespace mail {

using detail::AsciiLowerCase;
using detail::FindTextAscii;
using detail::IsContinuation;
using detail::SameTextAscii;
using detail::StartsTextAscii;
using detail::TrimBlanksView;
using detail::TrimRightBlanksView;
using detail::TrimView;

namespace {

// Both limits hold for header searches and for part headers, but the bytes are counted
// differently: TLimitedLines adds up line lengths without line ends, while ReadPartBlock measures
// the collected text with its CR LFs.
constexpr size_t kMaxHeaderBytes = 65535;
constexpr int kMaxHeaderLines = 2048;

// ---------------------------------------------------------------------------
// Parameters

// The value of Name + "=" in Text: a quoted value keeps its backslash pairs,
// or resolves them with Unescape. False when the key is absent.
bool FindParameterValue(std::string_view Name, std::string_view Text, char Separator,
                        bool WholeWord, char Quote, bool Unescape, std::string& Value) {
  const std::string key = std::string(Name) + "=";
  size_t pos = FindTextAscii(key, Text);
  // A hit counts as a whole word only at the start of Text or after one of these separators. For
  // "name" in "filename=a; name=b" the hit at 4 follows an 'e', so the search resumes at 8 and
  // accepts the hit at 12, which follows a blank.
  while (WholeWord && pos != std::string_view::npos && pos > 0) {
    const char before = Text[pos - 1];
    if (before == '\n' || before == ' ' || before == ',' || before == ':' || before == ';') break;
    // The step is at least 1, so an empty Name, whose key is just "=", still moves forward.
    pos = FindTextAscii(key, Text, pos + std::max<size_t>(Name.size(), 1));
  }
  if (pos == std::string_view::npos) return false;

  const std::string_view rest = TrimView(Text.substr(pos + key.size()));
  Value.clear();
  if (!rest.empty() && rest[0] == Quote) {
    for (size_t i = 1; i < rest.size(); ++i) {
      const char c = rest[i];
      // Taking the backslash and the next character together keeps an escaped quote from ending
      // the value: "a\"b" in quotes gives a\"b, or a"b with Unescape. A backslash as the very last
      // character is kept as it is, and a value without a closing quote runs to the end of Text.
      if (c == '\\' && i + 1 < rest.size()) {
        if (!Unescape) Value += c;
        Value += rest[++i];
      } else if (c == Quote) {
        break;
      } else {
        Value += c;
      }
    }
    return true;
  }
  // An unquoted value ends at Separator or at the end of Text, and stray quote characters in it
  // are dropped. It may be empty and the result is still true, because the key was there.
  const std::string_view token = TrimView(rest.substr(0, rest.find(Separator)));
  for (const char c : token)
    if (c != Quote) Value += c;
  return true;
}

// RFC 2231 continuations Name*0, Name*0*, Name*1, ... joined in index order.
std::string JoinContinuations(std::string_view Name, std::string_view Text, char Separator,
                              bool WholeWord, bool Unescape) {
  std::string joined;
  std::string charset;
  bool encoded = false;  // segment 0 is starred and names a charset
  // The first index found in neither form ends the loop, so a gap drops all later segments, and
  // without a segment 0 the result is empty.
  for (int index = 0;; ++index) {
    const std::string base = std::string(Name) + "*" + std::to_string(index);
    std::string segment;
    // The starred key has to be tried separately: "name*0=" does not occur in "name*0*=...", so
    // neither form finds the other.
    bool starred =
        FindParameterValue(base + "*", Text, Separator, WholeWord, '"', Unescape, segment);
    if (!starred && !FindParameterValue(base, Text, Separator, WholeWord, '"', Unescape, segment))
      break;
    if (!starred) {
      joined += segment;
      continue;
    }
    std::string_view text = segment;
    if (index == 0) {
      // Segment 0 carries the prefix charset'language' before its text. In utf-8''a%20b the
      // apostrophes are at 5 and 6, so the charset is utf-8 and a%20b remains to be decoded. With
      // fewer than two apostrophes the whole segment is text and no charset is set.
      const size_t q1 = text.find('\'');
      const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('\'', q1 + 1);
      if (q2 != std::string_view::npos) {
        charset = std::string(TrimView(text.substr(0, q1)));
        text.remove_prefix(q2 + 1);
        encoded = true;
      }
    }
    joined += URLDecode(text, true);
  }
  // The charset is applied only after all segments are joined, because a multibyte character may
  // be split between two of them.
  return encoded ? EncodeHeaderWord(joined, charset, meQuoted) : joined;
}

// Tries the forms from plainest to rarest. A plain Name= settles the result even when its value is
// empty; the fallbacks need RFC2231, and an empty value from the blank-before-equals or the
// extended form lets the search go on. The fallbacks take only the double quote as quote
// character, whatever Quote says.
std::string HeaderParameter(std::string_view Name, std::string_view Text, char Separator,
                            bool WholeWord, bool RFC2231, char Quote, bool Unescape) {
  std::string value;
  if (FindParameterValue(Name, Text, Separator, WholeWord, Quote, Unescape, value)) return value;
  if (!RFC2231 || Name.empty() || Text.find(Name) == std::string_view::npos) return std::string();
  // A blank before the equals sign.
  if (FindParameterValue(std::string(Name) + " ", Text, Separator, WholeWord, '"', Unescape,
                         value) &&
      !value.empty())
    return value;
  // The extended and the continued form both have an asterisk after the name, so without one in
  // Text there is nothing left to try.
  if (Text.find('*') == std::string_view::npos) return std::string();
  // The extended form Name*=charset'language'text.
  if (FindParameterValue(std::string(Name) + "*", Text, Separator, WholeWord, '"', Unescape,
                         value) &&
      !value.empty())
    return DecodeRFC2231Value(value);
  return JoinContinuations(Name, Text, Separator, WholeWord, Unescape);
}

// ---------------------------------------------------------------------------
// Line sources with the header-block limits

// Lines of a byte string cut at LF, trailing TAB, LF, CR and blanks removed.
class TTextLineSource {
 public:
  // Keeps only a view, so the text must outlive the source.
  explicit TTextLineSource(std::string_view Text) : text_(Text) {}
  bool HasLine() const { return pos_ < text_.size(); }
  void ReadLine(std::string& Line) {
    size_t lf = text_.find('\n', pos_);
    if (lf == std::string_view::npos) lf = text_.size();
    // Because trailing blanks go, a line of only blanks or TABs comes out empty and ends the
    // header block for the scanner.
    Line = std::string(TrimRightBlanksView(text_.substr(pos_, lf - pos_)));
    // After a last line without LF this is one past the end of the text, which HasLine still takes
    // as finished.
    pos_ = lf + 1;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Lines of an open text file (ReadTextLine); I/O errors raise.
class TFileLineSource {
 public:
  explicit TFileLineSource(sys::TTextFile& F) : file_(F) {}
  bool HasLine() {
    const bool at_end = sys::Eof(file_);
    // The end-of-file test can itself fail, so its status is checked before the answer is used.
    sys::InOutCheck();
    return !at_end;
  }
  void ReadLine(std::string& Line) { sys::ReadTextLine(file_, Line); }

 private:
  sys::TTextFile& file_;
};

// Whole lines of a buffered line reader: the pieces of a line longer than
// its buffer are joined.
class TFastLineSource {
 public:
  explicit TFastLineSource(sys::TFastFileReader& F) : reader_(F) {}
  bool HasLine() { return !reader_.Eof(); }
  void ReadLine(std::string& Line) {
    Line.clear();
    std::string piece;
    bool partial = false;
    while (reader_.ReadLine(piece, false, &partial)) {
      Line += piece;
      if (!partial) break;
    }
    // A CR LF split between two pieces leaves its CRs on the joined line.
    while (!Line.empty() && Line.back() == '\r') Line.pop_back();
  }

 private:
  sys::TFastFileReader& reader_;
};

// A source that counts what it delivers and stops for good once more than
// 65535 bytes or 2048 lines were read.
template <class Source>
class TLimitedLines {
 public:
  explicit TLimitedLines(Source& S) : source_(S) {}
  bool Read(std::string& Line) {
    if (stopped_ || !source_.HasLine()) return false;
    source_.ReadLine(Line);
    bytes_ += Line.size();
    ++lines_;
    if (bytes_ > kMaxHeaderBytes || lines_ > kMaxHeaderLines) stopped_ = true;
    return !stopped_;
  }

 private:
  Source& source_;
  size_t bytes_ = 0;
  int lines_ = 0;
  bool stopped_ = false;
};

// Finds headers whose line begins with Name, ignoring case. This is a prefix test, so Name should
// include its colon: "Content" would match "Content-Type:" as well. Continuation lines of other
// headers pass through as ordinary lines and cannot match, since the trimmed name does not begin
// with a blank.
template <class Source>
std::string ScanLines(Source& Src, std::string_view Name, TFileHeaderString Mode,
                      std::string_view StartMarker) {
  TLimitedLines<Source> lines(Src);
  const std::string name = AsciiLowerCase(TrimView(Name));
  const std::string marker = AsciiLowerCase(TrimView(StartMarker));
  const bool raw = Mode == fhsAll || Mode == fhsOriginalValue;
  bool inside = marker.empty();
  std::string result;
  int count = 0;
  std::optional<std::string> pending;
  std::string line;
  std::string next;
  while (true) {
    // The line that ended the previous header was already taken from the source, so it is handled
    // first; otherwise a header directly after a match would be lost.
    if (pending) {
      line = std::move(*pending);
      pending.reset();
    } else if (!lines.Read(line)) {
      break;
    }
    // This comes before the marker test, so an empty line ends the scan even when StartMarker has
    // not been seen yet.
    if (line.empty()) break;
    if (!inside) {
      inside = StartsTextAscii(marker, line);
      continue;
    }
    if (!StartsTextAscii(name, line)) continue;

    // The name as spelled in the message, not the lower-cased search name, for the modes that
    // return whole headers.
    const std::string written = line.substr(0, name.size());
    std::string value;
    if (raw)
      value = line.substr(name.size()) + "\r\n";
    else
      value = std::string(TrimBlanksView(std::string_view(line).substr(name.size())));
    while (lines.Read(next)) {
      if (!IsContinuation(next)) {
        pending = std::move(next);
        break;
      }
      if (raw) {
        value += next;
        value += "\r\n";
      } else {
        value += ' ';
        // Appends next from position 1 on, so its leading blank or TAB is replaced by the one
        // blank just added: "a" followed by TAB "b" gives "a b".
        value.append(next, 1);
      }
    }
    // Trimmed again because the first line may hold no value: "Subject:" followed by " x" has
    // become " x" at this point.
    if (!raw) value = std::string(TrimBlanksView(value));

    switch (Mode) {
      case fhsNormal:
        return value;
      case fhsLast:
        result = std::move(value);
        break;
      case fhsAll:
        // Each entry is the whole header with its line ends, closed by the byte FF as separator:
        // "X-A: 1", CR LF, FF.
        result += written;
        result += value;
        result += '\xFF';
        break;
      case fhsCount:
        ++count;
        break;
      case fhsAllValue:
        // The trimmed values are put together with nothing between them, so "a" and "b" give "ab".
        result += value;
        break;
      case fhsOriginalValue:
        result += written;
        result += value;
        break;
    }
  }
  if (Mode == fhsCount) return std::to_string(count);
  return result;
}

// ---------------------------------------------------------------------------
// Part headers

struct TPartOutputs {
  // These refer to the caller's own strings, so results are written in place and the strings must
  // outlive the struct. Params may be null.
  std::string& Headers;
  std::string& ContentType;
  std::string& Charset;
  std::string& Boundary;
  std::string& Name;
  std::string& TransferEncoding;
  PMIMEHeaderParams Params;

  // Leaves Headers alone; ReadPartBlock clears that itself.
  void ClearValues() {
    ContentType.clear();
    Charset.clear();
    Boundary.clear();
    Name.clear();
    TransferEncoding.clear();
    if (Params) *Params = TMIMEHeaderParams();
  }
};

std::string MIMEParameter(std::string_view Name, std::string_view Line) {
  return GetHeaderParameterUnescaped(Name, Line, ';', false, true, '"');
}

// Expects one complete, unfolded header, as parameters often stand on continuation lines. When a
// header is repeated, the later one overwrites the values of the earlier, except where Name is
// guarded below.
void ClassifyPartHeader(const std::string& Line, TPartOutputs& Out) {
  static constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding:";
  static constexpr std::string_view kContentType = "Content-Type:";
  static constexpr std::string_view kDisposition = "Content-Disposition:";
  static constexpr std::string_view kContentID = "Content-ID:";
  const std::string_view line = Line;
  if (StartsTextAscii(kTransferEncoding, line)) {
    Out.TransferEncoding = AsciiLowerCase(TrimView(line.substr(kTransferEncoding.size())));
  } else if (StartsTextAscii(kContentType, line)) {
    Out.ContentType = AsciiLowerCase(core::GetToken(line.substr(kContentType.size()), 0, ';'));
    std::string name = MIMEParameter("name", line);
    // A name given here replaces a filename found earlier, and the disposition branch fills Name
    // only while it is empty. So Content-Type's name wins whichever of the two headers comes
    // first.
    if (!name.empty()) Out.Name = std::move(name);
    // Taken from the line as written, not from the lower-cased type, because boundaries are
    // case-sensitive.
    Out.Boundary = MIMEParameter("boundary", line);
    Out.Charset = MIMEParameter("charset", line);
    if (Out.Params) Out.Params->ContentTypeLine = Line;
  } else if (StartsTextAscii(kDisposition, line)) {
    if (Out.Name.empty()) Out.Name = MIMEParameter("filename", line);
    if (Out.Params) Out.Params->ContentDisposition = TrimView(line.substr(kDisposition.size()));
  } else if (StartsTextAscii(kContentID, line)) {
    if (Out.Params) Out.Params->ContentID = TrimView(line.substr(kContentID.size()));
  }
}

// Collects the raw lines in Headers while classifying each unfolded header. FirstLine is a line
// the caller has already read; it is treated as the first of the block. Nothing is read beyond the
// closing empty line, so the source then stands at the first line of the body. That empty line is
// part of Headers, which therefore ends in a double CR LF after a non-empty block.
template <class Source>
void ReadPartBlock(Source& Src, TPartOutputs& Out, std::string_view FirstLine,
                   bool SkipFirstBlock) {
  Out.Headers.clear();
  Out.ClearValues();
  std::optional<std::string> pending;
  if (!FirstLine.empty()) {
    Out.Headers.append(FirstLine);
    Out.Headers += "\r\n";
    pending = std::string(FirstLine);
  }
  int lines_read = 0;
  bool stopped = false;
  auto read = [&](std::string& Line) {
    if (stopped || !Src.HasLine()) return false;
    Src.ReadLine(Line);
    Out.Headers += Line;
    Out.Headers += "\r\n";
    ++lines_read;
    // The line that crosses a limit stays in Headers but is not handed on, so it is never
    // classified. The header being joined at that moment still is, with the lines it has so far.
    if (Out.Headers.size() > kMaxHeaderBytes || lines_read > kMaxHeaderLines) stopped = true;
    return !stopped;
  };
  std::string line;
  std::string next;
  while (true) {
    if (pending) {
      line = std::move(*pending);
      pending.reset();
    } else if (!read(line)) {
      break;
    }
    if (line.empty()) {
      if (!SkipFirstBlock) break;
      // The first block is given up with all its values and reading goes on with the next one.
      // Clearing Headers also restarts the byte count, while lines_read keeps counting over both
      // blocks.
      Out.Headers.clear();
      Out.ClearValues();
      SkipFirstBlock = false;
      continue;
    }
    while (read(next)) {
      if (!IsContinuation(next)) {
        pending = std::move(next);
        break;
      }
      line += ' ';
      line.append(next, 1);
    }
    ClassifyPartHeader(line, Out);
  }
}

// ---------------------------------------------------------------------------
// Header block edits

// The header name of a line: the trimmed text before its first ':'.
std::string_view HeaderNameOf(std::string_view Line) {
  // Without a colon the whole line is the name, since substr then takes everything.
  return TrimView(Line.substr(0, Line.find(':')));
}

// Whether a header line (not a continuation) of Headers has the name Name.
bool HasHeaderNamed(std::string_view Headers, std::string_view Name) {
  size_t pos = 0;
  while (pos < Headers.size()) {
    size_t lf = Headers.find('\n', pos);
    if (lf == std::string_view::npos) lf = Headers.size();
    const std::string_view line = Headers.substr(pos, lf - pos);
    // Continuations are left out because folded text such as " to: x" would otherwise pass for a
    // header.
    if (!IsContinuation(line) && SameTextAscii(HeaderNameOf(line), Name)) return true;
    pos = lf + 1;
  }
  return false;
}

// Text without CRs, cut at LF; a final LF ends the last line.
std::vector<std::string> SplitHeaderText(std::string_view Text) {
  std::vector<std::string> lines;
  std::string current;
  for (const char c : Text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before it is filled again.
      current.clear();
    } else {
      current += c;
    }
  }
  // Only text after the last LF makes another line: "a\r\nb\r\n" gives two lines, not a third
  // empty one.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string GetHeaderParameter(std::string_view Name, std::string_view Text, char Separator,
                               bool WholeWord, bool RFC2231, char Quote) {
  return EscapeQuotedString(
      HeaderParameter(Name, Text, Separator, WholeWord, RFC2231, Quote, false));
}

std::string GetHeaderParameterUnescaped(std::string_view Name, std::string_view Text,
                                        char Separator, bool WholeWord, bool RFC2231, char Quote) {
  return HeaderParameter(Name, Text, Separator, WholeWord, RFC2231, Quote, true);
}

// Expects charset'language'text, as in utf-8'en'a%20b, and passes the decoded text on to
// EncodeHeaderWord together with the charset. A value without an apostrophe is returned unchanged,
// percent signs included.
std::string DecodeRFC2231Value(std::string_view Value) {
  if (Value.find('\'') == std::string_view::npos) return std::string(Value);
  const std::string charset = core::GetToken(Value, 0, '\'');
  const std::string text = core::GetToken(Value, 2, '\'');
  return EncodeHeaderWord(URLDecode(text, true), charset, meQuoted);
}

// A non-empty Text is searched and FileName ignored; only with an empty Text is the file opened.
std::string ScanHeaders(const std::string& FileName, std::string_view Name, TFileHeaderString Mode,
                        std::string_view StartMarker, std::string_view Text) {
  if (!Text.empty()) {
    TTextLineSource source(Text);
    return ScanLines(source, Name, Mode, StartMarker);
  }
  // The same answer a scan without a match gives, so callers cannot tell an unreadable file from
  // an absent header.
  const std::string nothing = Mode == fhsCount ? std::string("0") : std::string();
  if (FileName.empty()) return nothing;
  sys::TTextFile file;
  sys::AssignTextFile(file, FileName);
  sys::ResetTextFile(file);
  if (sys::IOResult() != 0) return nothing;
  try {
    TFileLineSource source(file);
    return ScanLines(source, Name, Mode, StartMarker);
  } catch (const core::EInOutError&) {
    // A read error in the middle of the file also discards the matches collected up to then.
    return nothing;
  }
}

// An empty Text takes the file branch of ScanHeaders, where the empty file name gives "".
std::string GetHeaderValue(std::string_view Text, std::string_view Name) {
  return ScanHeaders(std::string(), Name, fhsNormal, std::string_view(), Text);
}

std::string GetFileHeaderValue(const std::string& FileName, std::string_view Name) {
  return ScanHeaders(FileName, Name, fhsNormal, std::string_view(), std::string_view());
}

// Works on one line only: folded lines are not joined and an empty line does not stop the search.
// A line after an LF is tried before the very start of Text.
std::string GetLineValue(std::string_view Text, std::string_view Name) {
  size_t start;
  const size_t lf = FindTextAscii("\n" + std::string(Name), Text);
  if (lf != std::string_view::npos)
    start = lf + 1;
  else if (Text.size() > Name.size() && StartsTextAscii(Name, Text))
    start = 0;
  else
    return std::string();
  const size_t value_start = start + Name.size();
  size_t end = Text.find('\n', start);
  if (end == std::string_view::npos) end = Text.size();
  // Possible when Name itself holds an LF, as the line end is searched from the start of the name.
  // Without this test the unsigned length below would wrap around.
  if (end < value_start) return std::string();
  return std::string(TrimView(Text.substr(value_start, end - value_start)));
}

// F must already be open for reading and is not closed here. I/O errors raised by the line source
// pass through to the caller.
void ReadPartHeaders(std::string& Headers, sys::TTextFile& F, std::string& ContentType,
                     std::string& Charset, std::string& Boundary, std::string& Name,
                     std::string& TransferEncoding, PMIMEHeaderParams Params,
                     std::string_view FirstLine, bool SkipFirstBlock) {
  TPartOutputs out{Headers, ContentType, Charset, Boundary, Name, TransferEncoding, Params};
  TFileLineSource source(F);
  ReadPartBlock(source, out, FirstLine, SkipFirstBlock);
}

void ReadPartHeadersFast(std::string& Headers, sys::TFastFileReader& F, std::string& ContentType,
                         std::string& Charset, std::string& Boundary, std::string& Name,
                         std::string& TransferEncoding, PMIMEHeaderParams Params,
                         std::string_view FirstLine, bool SkipFirstBlock) {
  TPartOutputs out{Headers, ContentType, Charset, Boundary, Name, TransferEncoding, Params};
  TFastLineSource source(F);
  ReadPartBlock(source, out, FirstLine, SkipFirstBlock);
}

// Returns only the raw header text; the parsed values are dropped. A file that cannot be opened
// gives "".
std::string ReadPartHeadersFromFile(const std::string& FileName, bool SkipFirstBlock) {
  sys::TTextFile file;
  sys::AssignTextFile(file, FileName);
  sys::ResetTextFile(file);
  if (sys::IOResult() != 0) return std::string();
  std::string headers, content_type, charset, boundary, name, encoding;
  ReadPartHeaders(headers, file, content_type, charset, boundary, name, encoding, nullptr,
                  std::string_view(), SkipFirstBlock);
  sys::CloseFile(file);
  // Takes and drops the status of the close, so a failed close does not change the result.
  sys::IOResult();
  return headers;
}

// Adds only headers whose name is not there yet; existing ones win. Headers "A: 1" with its
// closing empty line, merged with "A: 2" and "B: 3", gains just "B: 3", placed before the empty
// line. Since each added line is searched too, the second of two new lines with one name is left
// out.
void MergeHeaderLines(std::string& Headers, std::string_view Lines) {
  const bool ended_block = Headers.ends_with("\r\n\r\n");
  // Removes the CR LF of the empty line, which is put back at the end, so that new lines do not
  // land in the body.
  if (ended_block) Headers.resize(Headers.size() - 2);
  core::TAnsiStringArray items;
  core::SplitToArray(Lines, '\n', items, true);
  for (const std::string& line : items) {
    if (HasHeaderNamed(Headers, HeaderNameOf(line))) continue;
    if (!Headers.empty() && Headers.back() != '\n') Headers += "\r\n";
    Headers += line;
    Headers += "\r\n";
  }
  if (ended_block) Headers += "\r\n";
}

std::string EscapeQuotedString(std::string_view Text, bool AddQuotes) {
  std::string out;
  out.reserve(Text.size() + 2);
  if (AddQuotes) out += '"';
  for (const char c : Text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  if (AddQuotes) out += '"';
  return out;
}

// Replaces the first Target header of each name in Source, continuations included, at its old
// position. If Source has a name twice and Target has it, the later one wins, because it replaces
// the one just inserted. All of Target is rewritten with CR LF line ends, the last line included.
void ReplaceHeaderLines(std::string& Target, std::string_view Source, bool AddMissing) {
  std::vector<std::string> target = SplitHeaderText(Target);
  const std::vector<std::string> source = SplitHeaderText(Source);
  std::vector<std::string> missing;

  for (size_t i = 0; i < source.size();) {
    // One Source header: its line and the continuation lines after it.
    const size_t unit_begin = i;
    size_t unit_end = i + 1;
    while (unit_end < source.size() && IsContinuation(source[unit_end])) ++unit_end;
    // Advanced before the checks below, since each continue would otherwise repeat the same header
    // forever.
    i = unit_end;
    const std::string& head = source[unit_begin];
    if (head.empty() || IsContinuation(head)) continue;  // no header to match
    // The colon keeps "To" from matching a header such as "Topic:".
    const std::string name = std::string(HeaderNameOf(head)) + ":";

    size_t at = 0;
    while (at < target.size() && !StartsTextAscii(name, target[at])) ++at;
    if (at == target.size()) {
      if (AddMissing)
        missing.insert(missing.end(), source.begin() + unit_begin, source.begin() + unit_end);
      continue;
    }
    size_t old_end = at + 1;
    while (old_end < target.size() && IsContinuation(target[old_end])) ++old_end;
    target.erase(target.begin() + at, target.begin() + old_end);
    target.insert(target.begin() + at, source.begin() + unit_begin, source.begin() + unit_end);
  }

  // Added headers go after the last header line, before trailing empty lines.
  size_t insert_at = target.size();
  while (insert_at > 0 && target[insert_at - 1].empty()) --insert_at;
  // Headers not found were held back until now, so they keep their Source order.
  target.insert(target.begin() + insert_at, missing.begin(), missing.end());

  std::string result;
  for (const std::string& line : target) {
    result += line;
    result += "\r\n";
  }
  Target = std::move(result);
}

// Folds at the first blank or TAB at or after column Width, so lines can come out longer than
// Width. "aaa bbb ccc" with Width 4 folds at offset 3, searches on from 7, finds the next blank at
// 9 and ends as three lines. The first test also keeps a Width of 0 or less from wrapping in the
// unsigned subtraction.
void FoldHeaderLine(std::string& Line, char FoldChar, int32_t Width) {
  if (Width <= 0 || static_cast<size_t>(Width) >= Line.size()) return;
  size_t pos = static_cast<size_t>(Width) - 1;  // 0-based
  while (pos < Line.size()) {
    const size_t blank = Line.find_first_of(" \t", pos);
    // A long word is never broken; without a further blank the rest stays on one line.
    if (blank == std::string::npos) break;
    Line[blank] = FoldChar;
    // The CR LF goes in front of FoldChar, which thus begins the new line. It has to be a blank or
    // TAB for that line to count as a continuation.
    Line.insert(blank, "\r\n");
    // The next search starts Width bytes on from the inserted CR LF, and
    // never before the byte after the fold character.
    pos = std::max(blank + static_cast<size_t>(Width), blank + 3);
  }
}

}  // namespace mail
