#include "versit/VersitRtf.h"

#include <algorithm>
#include <vector>

#include "streams/CodePages.h"
#include "streams/iconvunit.h"

namespace versit {

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // an invalid digit counts as 0
}

// Callers pass no surrogate values, which would give invalid UTF-8. For example, 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUTF8(std::string& Out, uint32_t CodePoint) {
  if (CodePoint < 0x80) {
    Out += char(CodePoint);
  } else if (CodePoint < 0x800) {
    Out += char(0xC0 | (CodePoint >> 6));
    Out += char(0x80 | (CodePoint & 0x3F));
  } else if (CodePoint < 0x10000) {
    Out += char(0xE0 | (CodePoint >> 12));
    Out += char(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += char(0x80 | (CodePoint & 0x3F));
  } else {
    Out += char(0xF0 | (CodePoint >> 18));
    Out += char(0x80 | ((CodePoint >> 12) & 0x3F));
    Out += char(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += char(0x80 | (CodePoint & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// The destinations whose group holds no text of the document.
bool IsSkippedDestination(std::string_view Word) {
  static constexpr std::string_view kWords[] = {
      "fonttbl", "colortbl",  "stylesheet", "listtable", "listoverridetable", "info",   "pict",
      "object",  "themedata", "datastore",  "xmlnstbl",  "generator",         "fldinst"};
  for (const std::string_view w : kWords)
    if (w == Word) return true;
  return false;
}

// One conversion: the output, the run of document bytes not yet converted,
// the charset, and the Unicode state.
class TRtfConverter {
 public:
  explicit TRtfConverter(std::string_view Text) : text_(Text) { SetCharset("windows-1252"); }

  std::string Run();

 private:
  struct TGroup {
    int32_t UnicodeSkip;  // \ucN: fallback characters after \uN
  };

  void Flush();
  void FlushSurrogate();
  void AppendText(std::string_view S) {
    Flush();
    out_.append(S);
  }
  void AppendCodeUnit(uint32_t Unit);
  void SetCharset(const std::string& Name);
  void SetCodePage(int32_t CodePage);
  // Skips the rest of the group that is open (its closing brace included).
  void SkipGroup();
  struct TControlWord {
    std::string_view Word;
    bool HasNumber = false;
    int64_t Number = 0;
  };
  // Reads the control word whose first letter is at pos_: its letters, a
  // number with an optional minus sign, and the blank that ends it.
  TControlWord ReadControlWord();
  // Skips N bytes of \binN data.
  void SkipBinary(int64_t N) {
    const int64_t left = int64_t(text_.size() - pos_);
    pos_ += size_t(std::min<int64_t>(left, std::max<int64_t>(N, 0)));
  }
  // A character of the fallback text after \uN is consumed.
  bool TakeFallback() {
    if (fallback_ <= 0) return false;
    --fallback_;
    return true;
  }
  void ControlWord(std::string_view Word, bool HasNumber, int64_t Number);

  std::string_view text_;
  size_t pos_ = 0;
  std::string out_;
  std::string pending_;  // document bytes waiting for conversion
  std::string charset_;
  // True when the charset maps the probe's ASCII characters to themselves; Flush may then copy
  // pure ASCII runs without calling the converter.
  bool ascii_compatible_ = true;
  // A high surrogate waiting for its low half, 0 when there is none. It is set only after a flush,
  // so it precedes whatever is in pending_.
  uint32_t high_surrogate_ = 0;
  int32_t fallback_ = 0;
  std::vector<TGroup> groups_;
  int32_t uc_ = 1;
};

void TRtfConverter::SetCharset(const std::string& Name) {
  // A name the converter cannot open keeps the charset as it was.
  try {
    // The probe runs before any state changes, so a rejected name leaves everything intact. Flush
    // then converts the waiting bytes under the old charset, which is why it precedes the
    // assignment.
    const std::string probe = streams::ConvertCharsetRaw(Name, "utf-8//ignore", "AZaz09 -");
    Flush();
    charset_ = Name;
    ascii_compatible_ = probe == "AZaz09 -";
  } catch (const streams::EIconvError&) {
  }
}

void TRtfConverter::SetCodePage(int32_t CodePage) {
  const std::string_view name = streams::CodePageToCharsetName(CodePage);
  if (name.empty()) return;
  const std::string before = charset_;
  SetCharset(std::string(name));
  // An unchanged charset_ means that the name was rejected, unless it was the active one already.
  // The second try uses the numeric form, such as CP1251 for 1251.
  if (charset_ == before && name != before) SetCharset("CP" + std::to_string(CodePage));
}

void TRtfConverter::FlushSurrogate() {
  if (high_surrogate_ == 0) return;
  high_surrogate_ = 0;
  AppendUTF8(out_, kReplacement);
}

void TRtfConverter::Flush() {
  if (pending_.empty()) {
    FlushSurrogate();
    return;
  }
  // The surrogate came before the pending bytes, so its replacement character must be written
  // before them.
  FlushSurrogate();
  bool ascii = ascii_compatible_;
  if (ascii) {
    for (const char c : pending_) {
      if (uint8_t(c) >= 0x80) {
        ascii = false;
        break;
      }
    }
  }
  if (ascii) {
    out_.append(pending_);
  } else {
    try {
      out_.append(streams::ConvertCharsetRaw(charset_, "utf-8//ignore", pending_));
    } catch (const streams::EIconvError&) {
      // Without a working conversion only the ASCII bytes are kept, as the others would break the
      // UTF-8 output.
      for (const char c : pending_)
        if (uint8_t(c) < 0x80) out_ += c;
    }
  }
  pending_.clear();
}

void TRtfConverter::AppendCodeUnit(uint32_t Unit) {
  if (Unit >= 0xD800 && Unit <= 0xDBFF) {
    Flush();
    high_surrogate_ = Unit;
    return;
  }
  if (Unit >= 0xDC00 && Unit <= 0xDFFF) {
    // The halves pair up only when no document bytes lie between them. D83D and DE00 give 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600.
    if (high_surrogate_ != 0 && pending_.empty()) {
      const uint32_t cp = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (Unit - 0xDC00);
      high_surrogate_ = 0;
      AppendUTF8(out_, cp);
      return;
    }
    Flush();
    AppendUTF8(out_, kReplacement);
    return;
  }
  Flush();
  AppendUTF8(out_, Unit == 0 ? kReplacement : Unit);
}

TRtfConverter::TControlWord TRtfConverter::ReadControlWord() {
  TControlWord word;
  const size_t start = pos_;
  while (pos_ < text_.size() && IsLetter(text_[pos_])) ++pos_;
  word.Word = text_.substr(start, pos_ - start);
  bool negative = false;
  // A minus sign belongs to the control word only when a digit follows; otherwise it stays behind
  // as document text.
  if (pos_ + 1 < text_.size() && text_[pos_] == '-' && IsDigit(text_[pos_ + 1])) {
    negative = true;
    ++pos_;
  }
  while (pos_ < text_.size() && IsDigit(text_[pos_])) {
    // Accumulation stops once the value reaches 1000000000, which keeps it far from 64-bit
    // overflow. Further digits are still consumed so that they do not turn up as text.
    if (word.Number < 1000000000) word.Number = word.Number * 10 + (text_[pos_] - '0');
    word.HasNumber = true;
    ++pos_;
  }
  if (negative) word.Number = -word.Number;
  if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  return word;
}

void TRtfConverter::SkipGroup() {
  // The caller is already inside the group, so depth starts at 1 and the loop also consumes the
  // closing brace. Run never sees that brace, so the group has to be popped here.
  int32_t depth = 1;
  while (pos_ < text_.size() && depth > 0) {
    const char c = text_[pos_++];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (c == '\\' && pos_ < text_.size()) {
      const char n = text_[pos_];
      if (!IsLetter(n)) {
        ++pos_;  // an escaped brace or backslash does not count
        continue;
      }
      const TControlWord word = ReadControlWord();
      // Binary data may contain braces and backslashes, which would upset the depth count if they
      // were scanned.
      if (word.Word == "bin" && word.HasNumber && word.Number >= 0) SkipBinary(word.Number);
    }
  }
  if (!groups_.empty()) {
    uc_ = groups_.back().UnicodeSkip;
    groups_.pop_back();
  }
}

void TRtfConverter::ControlWord(std::string_view Word, bool HasNumber, int64_t Number) {
  if (Word == "par" || Word == "line" || Word == "row") {
    AppendText("\r\n");
  } else if (Word == "tab" || Word == "cell") {
    AppendText("\t");
  } else if (Word == "endash") {
    AppendText("-");
  } else if (Word == "emdash") {
    AppendText("--");
  } else if (Word == "lquote" || Word == "rquote") {
    AppendText("'");
  } else if (Word == "ldblquote" || Word == "rdblquote") {
    AppendText("\"");
  } else if (Word == "u" && HasNumber) {
    // Values above 32767 are written as negative numbers: -10179 + 65536 = 55357, which is 0xD83D.
    const int64_t unit = Number < 0 ? Number + 65536 : Number;
    AppendCodeUnit(uint32_t(unit & 0xFFFF));
    fallback_ = uc_;
  } else if (Word == "uc" && HasNumber) {
    uc_ = int32_t(std::max<int64_t>(Number, 0));
  } else if (Word == "ansicpg" && HasNumber) {
    SetCodePage(int32_t(Number));
  } else if (Word == "ansi") {
    SetCharset("windows-1252");
  } else if (Word == "mac") {
    SetCharset("macintosh");
  } else if (Word == "pc") {
    SetCharset("IBM437");
  } else if (Word == "pca") {
    SetCharset("ibm850");
  } else if (Word == "bin" && HasNumber) {
    SkipBinary(Number);
  } else if (IsSkippedDestination(Word)) {
    SkipGroup();
  }
}

std::string TRtfConverter::Run() {
  out_.reserve(text_.size() / 2);
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      // A group boundary ends the fallback text, even when fewer characters than announced have
      // been seen.
      fallback_ = 0;
      groups_.push_back({uc_});
      continue;
    }
    if (c == '}') {
      ++pos_;
      fallback_ = 0;
      if (!groups_.empty()) {
        uc_ = groups_.back().UnicodeSkip;
        groups_.pop_back();
      }
      continue;
    }
    // Raw line ends only wrap the RTF source; they give no text and do not count as fallback
    // characters.
    if (c == '\r' || c == '\n') {
      ++pos_;
      continue;
    }
    if (c != '\\') {
      // A run of plain text, in the document's code page.
      const size_t start = pos_;
      while (pos_ < text_.size()) {
        const char t = text_[pos_];
        if (t == '\\' || t == '{' || t == '}' || t == '\r' || t == '\n') break;
        ++pos_;
      }
      std::string_view run = text_.substr(start, pos_ - start);
      while (!run.empty() && TakeFallback()) run.remove_prefix(1);
      // Text after a high surrogate: the surrogate stands alone.
      if (!run.empty()) FlushSurrogate();
      for (const char t : run) {
        if (t != '\0') pending_ += t;
      }
      continue;
    }
    // A backslash.
    ++pos_;
    if (pos_ >= text_.size()) break;
    const char n = text_[pos_];
    if (IsLetter(n)) {
      const TControlWord word = ReadControlWord();
      // Control words are no fallback characters of a \uN.
      ControlWord(word.Word, word.HasNumber, word.Number);
      continue;
    }
    ++pos_;
    switch (n) {
      case '\'': {
        uint8_t byte = 0;
        for (int k = 0; k < 2 && pos_ < text_.size(); ++k) {
          const char h = text_[pos_];
          // A backslash or brace ends a short escape and is left for the main loop, so the group
          // structure survives.
          if (h == '\\' || h == '{' || h == '}') break;
          byte = uint8_t(byte * 16 + HexDigit(h));
          ++pos_;
        }
        if (TakeFallback()) break;
        if (high_surrogate_ != 0 && pending_.empty()) FlushSurrogate();
        if (byte != 0) pending_ += char(byte);
        break;
      }
      case '*':
        SkipGroup();
        break;
      case '\\':
      case '{':
      case '}':
        if (TakeFallback()) break;
        pending_ += n;
        break;
      case '~':
        if (TakeFallback()) break;
        AppendText(" ");
        break;
      case '_':
        if (TakeFallback()) break;
        AppendText("-");
        break;
      case '\r':
      case '\n':
        // A backslash before a line end is a paragraph mark.
        AppendText("\r\n");
        break;
      default:
        // \- (optional hyphen), \| and other symbols give nothing.
        break;
    }
  }
  Flush();
  return std::move(out_);
}

}  // namespace

bool IsRTF(std::string_view Text) {
  return Text.substr(0, 6) == "{\\rtf1";
}

std::string RTFToText(std::string_view Text) {
  if (Text.empty()) return "";
  if (!IsRTF(Text)) return std::string(Text);
  return TRtfConverter(Text).Run();
}

bool IsControlWord(std::string_view Word, std::string_view Token, int32_t& TextStart) {
  if (Token.substr(0, Word.size()) != Word) return false;
  if (Token.size() == Word.size()) {
    TextStart = -1;
    return true;
  }
  const char next = Token[Word.size()];
  // With Word "par", the token "par x" matches and gives 4, while "pard" does not match because a
  // letter follows.
  if (next == '\t' || next == '\n' || next == '\r' || next == ' ') {
    TextStart = int32_t(Word.size()) + 1;
    return true;
  }
  return false;
}

}  // namespace versit
