// Transfer encodings and charsets of the MIME unit: quoted-printable in both
// directions (also in the RFC 2047 "Q" form), body decoding and encoding by
// transfer encoding, RFC 2047 encoded words for header text in both
// directions with conversion to UTF-8, uuencode "begin" lines and small
// routines on charset names. Mail and MIME (MimeUnit).
//
// All routines are stateless, thread-safe and never raise for malformed
// input. Conversions between character sets go through
// streams::ConvertCharset; an empty charset name always stands for "utf-8"
// here, never for the locale's encoding.
#pragma once

#include <string>
#include <string_view>

namespace streams {
class IIconvErrorHandler;
}

namespace mail {

// The transfer encodings of MIME bodies and encoded words.
enum TMIMEEncoding {
  meBase64,
  meUuencode,
  me7bit,
  meQuoted,  // quoted-printable
  me8bit,
};

// The result form of DecodeHeaderWords.
enum TDecodeMode {
  dmUTF8,        // encoded words converted to UTF-8, then invalid UTF-8 repaired
  dmWideString,  // converted to UTF-8, then passed through UTF-16 and back
  dmNone,        // no charset conversion of encoded words
};

// Quoted-printable, byte by byte, with no line-length limit and no soft line
// breaks. Without QMode, bytes 32 to 126 are copied except '=' and '?'.
// In QMode (the RFC 2047 "Q" form) only letters, digits and "!*+-/" are
// copied and a blank becomes '_', so the word is safe in text, comments,
// phrases and quoted parameter values. Every other byte, DEL included, is
// written as '=' and two hexadecimal digits, except CR and LF, which are
// copied with KeepCRLF (TAB is always escaped). The digits are upper case,
// lower case with LowerHex.
std::string EncodeQuotedPrintable(std::string_view Text, bool QMode = false, bool KeepCRLF = false,
                                  bool LowerHex = false);

// Decodes quoted-printable Text (with AddCRLF, Text + CR LF). Escape and two
// hexadecimal digits (either case) give their byte. Escape, any run of blanks
// and TABs, then CR LF, LF, CR or the end of the text is a soft line break
// and is dropped whole; after a lone CR the next byte is read normally. Any
// other Escape is kept as a literal byte ("a=ZZ" and "a= b" stay as they
// are). In QMode '_' becomes a blank. Escape is normally '='.
std::string DecodeQuotedPrintable(std::string_view Text, bool QMode = false, bool AddCRLF = false,
                                  char Escape = '=');

// A body decoded by its transfer encoding: meBase64 and meUuencode through
// core::DecodeBase64 (standard or uuencode alphabet), meQuoted through
// DecodeQuotedPrintable with AddCRLF; me7bit and me8bit give Text + CR LF.
// The CR LF appended to the text forms is kept as it has always been.
std::string DecodeTransferEncoding(TMIMEEncoding Encoding, std::string_view Text);

// A body encoded by its transfer encoding: meBase64 gives standard Base64 on
// one unbroken line ('=' padding, so DecodeTransferEncoding gives Text back),
// meQuoted EncodeQuotedPrintable with every flag off; any other encoding
// gives Text unchanged.
std::string EncodeTransferEncoding(TMIMEEncoding Encoding, std::string_view Text);

// One RFC 2047 encoded word "=?" + charset + "?" + letter + "?" + payload +
// "?=" (an empty Charset means "utf-8"): meBase64 gives "B" and the Base64 of
// Text on one line, meQuoted gives "Q" and EncodeQuotedPrintable(Text, QMode
// on); any other encoding gives an empty letter and Text unchanged. The word
// is never split, whatever its length (it may stand inside a quoted value).
std::string EncodeHeaderWord(std::string_view Text, std::string_view Charset,
                             TMIMEEncoding Encoding);

// Text when it holds no byte of 128 or more; otherwise Text as encoded
// words. With a UTF-8 charset (empty, or any spelling of utf-8 or utf8) and
// meBase64 or meQuoted, the text is cut at UTF-8 character boundaries into
// words of at most 75 characters each (a single character that does not fit
// still makes a word of its own), joined by CR LF and one blank; with any
// other charset or encoding it is one EncodeHeaderWord.
std::string EncodeHeaderIfNeeded(std::string_view Text, std::string_view Charset,
                                 TMIMEEncoding Encoding);

// The 1-based position of the first "=?" in Text; 0 when there is none.
int HasEncodedWord(std::string_view Text);

// Header text with its RFC 2047 encoded words decoded ("B" or "Q", any
// case; other letters keep the payload as it is). Trailing blanks, TABs, CRs
// and LFs go first. Unless Mode is dmNone, the payload is converted from the
// word's charset (an RFC 2231 language suffix "*lang" dropped) to UTF-8
// through ConvertCharset with Handler; the payloads of adjacent words with
// the same charset (ASCII case ignored) are joined before that one
// conversion, so a character split across words survives. Blanks, TABs, CRs
// and LFs between two encoded words are dropped; any other text stays as it
// is, unconverted. A word without its closing "?=" ends the decoding: the
// rest stays as it is. With ConvertPlain, a rest after the last word (or the
// whole text) that holds a byte of 128 or more is converted from
// DefaultCharset ("utf-8" when empty), dropping what cannot be converted.
// dmWideString passes each converted run through UTF-16 and back; dmUTF8
// finally replaces every invalid UTF-8 byte of the result by a blank.
std::string DecodeHeaderWords(std::string_view Text, TDecodeMode Mode = dmUTF8,
                              bool ConvertPlain = false, std::string_view DefaultCharset = {},
                              streams::IIconvErrorHandler* Handler = nullptr);

// Whether Line is a uuencode "begin" line: "begin " (ASCII case ignored),
// longer than 10 bytes, its second blank-separated token exactly three octal
// digits and its third token (trimmed) not empty. FileName gets that third
// token, cut at its first blank; "" when the result is false.
bool IsUUEncodeBegin(std::string_view Line, std::string& FileName);

// The charset of the message file FileName: the "charset" parameter of its
// first "Content-Type: " header; when that is empty and the first
// "Subject: " holds "=?", the charset of the subject's first encoded word
// (its second '?'-separated token); else "". A missing file gives "".
std::string GetFileCharset(const std::string& FileName);

// Name lower-cased (ASCII) with every '-', '_' and blank removed:
// "ISO-8859-2" gives "iso88592".
std::string NormalizeCharsetName(std::string_view Name);

// Whether a normalised charset name (NormalizeCharsetName; exact case) is
// "usascii", "ibm852" or "xunknown", or begins with "iso8859", "windows",
// "utf", "ucs", "cp125" or "iso10646".
bool IsKnownCharset(std::string_view NormalizedName);

}  // namespace mail
