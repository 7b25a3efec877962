// Transfer encodings of the MIME unit: quoted-printable encoding (also in
// the RFC 2047 "Q" form) and RFC 2047 encoded words for header text. Mail
// and MIME (MimeUnit).
//
// All routines are stateless, thread-safe and never raise.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// The transfer encodings of MIME bodies and encoded words.
enum TMIMEEncoding {
  meBase64,
  meUuencode,
  me7bit,
  meQuoted,  // quoted-printable
  me8bit,
};

// Quoted-printable, byte by byte, with no line-length limit and no soft line
// breaks: bytes 32 to 127 are copied except '=' and '?', which are always
// written as '=' + two hexadecimal digits, and '_', which is so written in
// QMode; in QMode a blank becomes '_'. Bytes below 32 and from 128 on are
// escaped too, except CR and LF, which are copied with KeepCRLF (TAB is always
// escaped). The digits are upper case, lower case with LowerHex.
std::string EncodeQuotedPrintable(std::string_view Text, bool QMode = false, bool KeepCRLF = false,
                                  bool LowerHex = false);

// One RFC 2047 encoded word "=?" + charset + "?" + letter + "?" + payload +
// "?=" (an empty Charset means "utf-8"): meBase64 gives "B" and the Base64 of
// Text on one line, meQuoted gives "Q" and EncodeQuotedPrintable(Text, QMode
// on); any other encoding gives an empty letter and Text unchanged. The word
// is never split, whatever its length.
std::string EncodeHeaderWord(std::string_view Text, std::string_view Charset,
                             TMIMEEncoding Encoding);

}  // namespace mail
