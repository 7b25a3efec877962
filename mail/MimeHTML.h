// HTML and plain text in both directions for the MIME unit: the charset an
// HTML text declares, HTML to text through the document parser (careful) or
// the tag stripper (light), and text to HTML escaped or with its links made
// anchors. Mail and MIME (MimeUnit).
//
// Every result is a UTF-8 byte string: HTML that declares no charset, is
// given no default and is not valid UTF-8, or whose charset cannot be
// converted, is read as windows-1252.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/KXStringBuilder.h"
#include "core/Object.h"

namespace streams {
class IIconvErrorHandler;
}

namespace mail {

class THTMLNode;

// The charset named in the first meta element of HTML that has a
// "charset=" (a content parameter or the charset attribute; any case, the
// tag may run over several lines, the value quoted with ", ' or not at all):
// its letters, digits and "._:-". "" when there is none. HTML is read up to
// its first zero byte.
std::string MetaCharset(std::string_view HTML);

// HTML as plain UTF-8 text through the tag stripper: converted to UTF-8 from
// MetaCharset(HTML), or DefaultCharset when it declares none (characters that
// cannot be converted dropped), then tags removed with the HTML layout (br,
// tr, div and p become line breaks, blank runs and repeated breaks
// collapsed) and references decoded. "" for an empty HTML.
std::string HTMLToUTF8(std::string_view HTML, std::string_view DefaultCharset);

// HTML as plain UTF-8 text through the document parser: converted as in
// HTMLToUTF8 (Handler decides about a charset iconv cannot convert: ignore,
// log or raise EIconvError), then laid out by a THTMLToTextConverter.
std::string HTMLToText(std::string_view HTML, std::string_view DefaultCharset,
                       streams::IIconvErrorHandler* Handler = nullptr);

// Lays out the text of an HTML document: paragraphs (p, div) are separated
// by one line break, br and headings (an element name holding h and a
// digit) start a line, a title two, a table row ends one; style and script
// text is left out; inside texts CR goes and runs of blanks and line feeds
// become one blank. A no-break space becomes a blank. One document at a time.
class THTMLToTextConverter : public core::TObject {
 public:
  QUILL_CLASS_NAME(THTMLToTextConverter)

  THTMLToTextConverter() = default;

  // The text of HTML, parsed with NoCharsetDetection and DefaultCharset as
  // TAdvancedHTMLParser takes them; "" for an empty HTML or one that gives no
  // document. Each call starts afresh.
  std::string Convert(std::string_view HTML, std::string_view DefaultCharset,
                      bool NoCharsetDetection);
  // The walk's callback: adds what Node stands for to the text.
  void VisitNode(THTMLNode& Node, int32_t Level, bool Entering);

 private:
  void AppendText(std::string_view Text);
  void AppendRaw(std::string_view Text);
  void ParagraphBreak();

  core::StringBuilder Builder;
  // The text length right after the last paragraph break; -1 for none.
  int64_t LastBreak = -1;
  // The last byte of the text (meaningless while it is empty).
  char LastChar = 0;
};

// Text escaped for HTML: & < > and the double quote as references, the single
// quote kept, LF as "<br>\r\n", TAB and CR dropped, other control bytes as
// blanks, the second and later blanks of a run as "&nbsp;". "" for "".
std::string TextToHTML(std::string_view Text);

// Text as HTML with its links made anchors: each word (up to and including a
// blank or LF) that begins with "http://" or "https://" (any case) becomes
// <a href="word">word</a>, a line ending becomes "<br>\r\n" (the CR, LF and
// blanks before it go), and '&', '<', '>' and '"' are escaped everywhere,
// links included.
std::string LinkifyText(std::string_view Text);

}  // namespace mail
