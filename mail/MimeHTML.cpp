// HTML and plain text in both directions: the meta charset, the two ways
// from HTML to text, escaping and links.
#include "mail/MimeHTML.h"

#include "core/StringEncodings.h"
#include "mail/HTMLParser.h"
#include "mail/MimeText.h"
#include "streams/RegexUnit.h"
#include "streams/XMLText.h"
#include "streams/iconvunit.h"

namespace mail {

namespace {

// The whole meta tag up to the charset value may run over lines ([^>] and \s
// take line ends); the value stops at the first byte outside a charset name.
constexpr std::string_view kMetaCharsetPattern =
    R"(<meta[^>]*charset\s*=\s*["']?([A-Za-z0-9._:-]+))";

streams::TRegex MetaCharsetRegex() {
  // Compiled once; a compiled pattern may be matched by several threads.
  static const streams::TRegex regex =
      streams::RegexCompile(kMetaCharsetPattern, streams::reCaseless | streams::reNoUTF8);
  return regex;
}

// HTML in UTF-8: converted from Charset when there is one (what cannot be
// converted dropped); read as windows-1252 when the result is not valid
// UTF-8 (no charset, or one iconv does not know). Storage holds the bytes
// when they are not HTML itself.
std::string_view HTMLBodyToUTF8(std::string_view HTML, std::string_view Charset,
                                streams::IIconvErrorHandler* Handler, std::string& Storage) {
  std::string_view utf8 = HTML;
  if (!Charset.empty()) {
    Storage = streams::ConvertCharset(Charset, "utf-8//ignore", HTML, Handler);
    utf8 = Storage;
  }
  if (!core::IsWellFormedUTF8(utf8)) {
    Storage = Windows1252ToUTF8(HTML);
    utf8 = Storage;
  }
  return utf8;
}

std::string DeclaredOrDefault(std::string_view HTML, std::string_view DefaultCharset) {
  std::string charset = MetaCharset(HTML);
  if (charset.empty()) charset.assign(DefaultCharset);
  return charset;
}

// Whether an element name holds 'h' or 'H' followed by a digit (a heading).
bool IsHeadingName(std::string_view Name) {
  for (size_t i = 0; i + 1 < Name.size(); ++i)
    if ((Name[i] == 'h' || Name[i] == 'H') && Name[i + 1] >= '0' && Name[i + 1] <= '9') return true;
  return false;
}

// '&', '<', '>' and '"' as references, everything else as it is.
void AppendEscaped(std::string& Out, std::string_view Text) {
  for (const char c : Text) {
    switch (c) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      default:
        Out += c;
    }
  }
}

}  // namespace

std::string MetaCharset(std::string_view HTML) {
  return streams::RegexReplaceCompiled(MetaCharsetRegex(), HTML, "$1", true, false);
}

std::string HTMLToUTF8(std::string_view HTML, std::string_view DefaultCharset) {
  if (HTML.empty()) return {};
  std::string storage;
  const std::string_view utf8 =
      HTMLBodyToUTF8(HTML, DeclaredOrDefault(HTML, DefaultCharset), nullptr, storage);
  return streams::StripTags(utf8, streams::stDecode | streams::stLayout);
}

std::string HTMLToText(std::string_view HTML, std::string_view DefaultCharset,
                       streams::IIconvErrorHandler* Handler) {
  if (HTML.empty()) return {};
  std::string storage;
  const std::string_view utf8 =
      HTMLBodyToUTF8(HTML, DeclaredOrDefault(HTML, DefaultCharset), Handler, storage);
  THTMLToTextConverter converter;
  return converter.Convert(utf8, "", true);
}

// ---------------------------------------------------------------------------
// The converter

std::string THTMLToTextConverter::Convert(std::string_view HTML, std::string_view DefaultCharset,
                                          bool NoCharsetDetection) {
  Builder.Clear();
  LastBreak = -1;
  LastChar = 0;
  if (HTML.empty()) return {};
  {
    TAdvancedHTMLParser parser;
    parser.Parse(HTML, NoCharsetDetection);
    parser.SetDefaultCharset(DefaultCharset);
    parser.Walk(
        [this](THTMLNode& Node, int32_t Level, bool Enter) { VisitNode(Node, Level, Enter); });
  }
  std::string text = Builder.ToString();
  // The UTF-8 no-break space (C2 A0) becomes a blank.
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      text[out++] = ' ';
      ++i;
    } else {
      text[out++] = text[i];
    }
  }
  text.resize(out);
  return text;
}

void THTMLToTextConverter::AppendRaw(std::string_view Text) {
  if (Text.empty()) return;
  Builder.Append(Text);
  LastChar = Text.back();
}

void THTMLToTextConverter::ParagraphBreak() {
  const int64_t length = Builder.GetLength();
  if (LastBreak == length) {
    LastBreak = -1;
    return;
  }
  if (length == 0) return;
  if (LastChar != '\n') AppendRaw("\r\n");
  LastBreak = Builder.GetLength();
}

void THTMLToTextConverter::AppendText(std::string_view Text) {
  size_t run = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c != '\r' && c != '\n' && c != ' ') continue;
    AppendRaw(Text.substr(run, i - run));
    run = i + 1;
    if (c == '\r' || Builder.GetLength() == 0 || LastChar == ' ') continue;
    if (c == ' ' || LastChar != '\n') AppendRaw(" ");
  }
  AppendRaw(Text.substr(run));
}

void THTMLToTextConverter::VisitNode(THTMLNode& Node, int32_t Level, bool Entering) {
  (void)Level;
  const int32_t type = Node.NodeType();
  if (type == hntText) {
    if (!Entering) return;
    const std::string_view parent = Node.ParentName();
    if (parent == "style" || parent == "script") return;
    AppendText(Node.GetTextView());
    return;
  }
  if (type != hntElement) return;
  const std::string_view name = Node.Name();
  if (name == "p" || name == "div") {
    ParagraphBreak();
  } else if (Entering) {
    if (name == "br" || IsHeadingName(name))
      AppendRaw("\r\n");
    else if (name == "title")
      AppendRaw("\r\n\r\n");
  } else if (name == "tr") {
    AppendRaw("\r\n");
  }
}

// ---------------------------------------------------------------------------
// Text to HTML

std::string TextToHTML(std::string_view Text) {
  if (Text.empty()) return {};
  return streams::XMLEncode(Text, false, true);
}

std::string LinkifyText(std::string_view Text) {
  std::string out;
  out.reserve(Text.size() + Text.size() / 8);
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find_first_of(" \n", start);
    end = end == std::string_view::npos ? Text.size() : end + 1;
    std::string_view word = Text.substr(start, end - start);
    start = end;
    const bool line_end = word.back() == '\n';
    if (line_end) {
      while (!word.empty() && static_cast<unsigned char>(word.back()) <= ' ') word.remove_suffix(1);
    }
    if (detail::StartsTextAscii("http://", word) || detail::StartsTextAscii("https://", word)) {
      const bool blank = !word.empty() && word.back() == ' ';
      if (blank) word.remove_suffix(1);
      out += "<a href=\"";
      AppendEscaped(out, word);
      out += "\">";
      AppendEscaped(out, word);
      out += "</a>";
      if (blank) out += ' ';
    } else {
      AppendEscaped(out, word);
    }
    if (line_end) out += "<br>\r\n";
  }
  return out;
}

}  // namespace mail
