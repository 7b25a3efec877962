// Escaping and unescaping of versit text values and the quoting of parameter
// values for a property's head line. vCard and vCalendar.
#pragma once

#include <string>
#include <string_view>

#include "versit/VersitEnums.h"

namespace versit {

// Text with versit escapes resolved: a backslash that is not the last byte
// takes the next byte with it; backslash and 'n' or 'N' give CR LF, backslash
// and any other byte give that byte. A final lone backslash stays. Text
// without a backslash comes back unchanged. Never raises.
std::string UnescapeValue(std::string_view Text);

// Text escaped for Format. vf8bit: LF becomes "\n", CR is dropped, ',', ';'
// and backslash get a backslash, TAB and bytes of 32 and above stay, other
// control bytes become blanks. vf7bit: quoted-printable first when Text holds
// a byte of 0x80 or above or a LF, then backslash doubled and ';' escaped
// (',' stays), then control bytes other than TAB, LF and CR become blanks.
// Any other format gives "". Never raises.
std::string EscapeValue(std::string_view Text, TVersitFormat Format);
// EscapeValue(Text, Format) appended to Out.
void AppendEscapedValue(std::string& Out, std::string_view Text, TVersitFormat Format);

// Text quoted-printable encoded whether it needs it or not, then escaped as
// the 7-bit form of EscapeValue escapes (the parts of a multi-valued item
// once any of them needs quoted-printable).
std::string EscapeQuotedValue(std::string_view Text);

// True when EscapeValue of Text in the 7-bit form quoted-printable encodes
// it: Text holds a byte of 0x80 or above or a LF.
bool NeedsQuotedPrintable(std::string_view Text);
// Whether Text is no text: not well-formed UTF-8, or holding control bytes
// other than TAB, CR and LF.
bool IsBinaryText(std::string_view Text);

// Value without its double quotes, wrapped in double quotes when it then
// holds ':', ';' or ','. Never raises.
std::string QuoteParameterValue(std::string_view Value);

// S with its ASCII letters upper-cased (names of items and parameters, which
// must not follow the locale).
std::string AsciiUpper(std::string_view S);

}  // namespace versit
