// Header lines and parameters of the MIME unit: RFC 822 style header lines
// (a name, a colon and a value, continued on lines that begin with a TAB or a
// blank) read from a byte string or a text file, parameters of header values
// (RFC 2231 included), the header block of one MIME part, and small edits of
// header blocks. Mail and MIME (MimeUnit).
//
// All routines are plain functions without state, safe from any thread.
// Header names are compared ignoring ASCII case. Header-block scans stop once
// more than 65535 bytes or more than 2048 lines have been read (the line that
// crosses the limit is not used). Absent headers and parameters give "".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/FileLayer.h"
#include "system/FileObjects.h"

namespace mail {

// The result mode of ScanHeaders.
enum TFileHeaderString {
  fhsNormal,         // the value of the first matching header
  fhsLast,           // the value of the last one
  fhsAll,            // each as name-as-written + raw value + CR LF, then one byte 255
  fhsCount,          // the number of matching headers as decimal text
  fhsAllValue,       // the trimmed, unfolded values joined without separator
  fhsOriginalValue,  // each as name-as-written + raw value + CR LF, joined
};

// What the part-header readers deliver besides their outputs.
struct TMIMEHeaderParams {
  std::string ContentTypeLine;     // the whole unfolded "Content-Type:" line, name included
  std::string ContentDisposition;  // the trimmed value after "Content-Disposition:"
  std::string ContentID;           // the trimmed value after "Content-ID:"
};
using PMIMEHeaderParams = TMIMEHeaderParams*;

// The value of parameter Name in Text (a header value, a whole header line or
// any list of name=value pairs); "" when absent. Name + "=" is found ignoring
// ASCII case; with WholeWord only at the start of Text or after LF, blank,
// ',', ':' or ';'. A value that begins with Quote runs to the next Quote that
// no backslash escapes (backslash and byte both kept), or to the end; any
// other value runs to Separator, is trimmed and loses every Quote byte. The
// value is returned through EscapeQuotedString (backslashes doubled, double
// quotes escaped): the form the HTTP, Digest and aapt readers use.
// With RFC2231, when Name + "=" is absent but Name occurs in Text with its
// exact case, "Name =", the extended "Name*=" (through DecodeRFC2231Value)
// and the continuations "Name*0", "Name*0*", "Name*1", ... are tried: the
// segments are joined in index order, the starred ones percent-decoded ('+'
// stays), and when segment 0 is starred and names a charset the whole value
// becomes one RFC 2047 Q word in that charset.
std::string GetHeaderParameter(std::string_view Name, std::string_view Text, char Separator,
                               bool WholeWord, bool RFC2231, char Quote);

// GetHeaderParameter without the escaping: a quoted pair "\x" of a quoted
// value gives x. The form for values that are used as they are (mail file
// names, charsets, boundaries).
std::string GetHeaderParameterUnescaped(std::string_view Name, std::string_view Text,
                                        char Separator, bool WholeWord, bool RFC2231, char Quote);

// An RFC 2231 value charset'language'text: the percent-decoded text ('+'
// kept) as one RFC 2047 Q encoded word in that charset (utf-8 when empty).
// A Value without a single quote is returned unchanged.
std::string DecodeRFC2231Value(std::string_view Value);

// Scans the header lines of Text, or when Text is empty those of the text
// file FileName, for headers that begin with Name (trimmed, ASCII case
// ignored), unfolding continuation lines; the result as Mode says. With a
// StartMarker, matching starts on the line after the first line that begins
// with it. The scan ends at the first empty line. A file that cannot be
// opened or read gives no lines ("0" in fhsCount mode). Never raises.
std::string ScanHeaders(const std::string& FileName, std::string_view Name, TFileHeaderString Mode,
                        std::string_view StartMarker, std::string_view Text);

// The unfolded, trimmed value of the first header line of Text that begins
// with Name ("Content-Type: " and the like); "" when there is none.
std::string GetHeaderValue(std::string_view Text, std::string_view Name);

// GetHeaderValue over the header lines of the text file FileName.
std::string GetFileHeaderValue(const std::string& FileName, std::string_view Name);

// The value of a header in an HTTP-style block: the text after Name ("Host: "
// and the like) on the first line that begins with it after a LF, or else at
// the very start of Text, up to the next LF, trimmed; "" when absent.
std::string GetLineValue(std::string_view Text, std::string_view Name);

// Reads one header block of a MIME part from F's current line on (FirstLine,
// when not empty, counts as a line already read). Headers receives the lines
// as read, each followed by CR LF; the block ends at an empty line, except
// that with SkipFirstBlock a first block is thrown away (its outputs too)
// and the next one read. ContentType (lower-cased, without parameters),
// Boundary, Charset and Name come from "Content-Type:", Name from its "name"
// parameter when that is not empty, else from the "filename" parameter of
// "Content-Disposition:"; the parameter values are unescaped. TransferEncoding
// is the lower-cased "Content-Transfer-Encoding:". Params, when given, gets
// the Content-Type line and the Content-Disposition and Content-ID values.
// I/O errors raise core::EInOutError as ReadTextLine raises them.
void ReadPartHeaders(std::string& Headers, sys::TTextFile& F, std::string& ContentType,
                     std::string& Charset, std::string& Boundary, std::string& Name,
                     std::string& TransferEncoding, PMIMEHeaderParams Params,
                     std::string_view FirstLine, bool SkipFirstBlock);

// ReadPartHeaders over the buffered line reader F (a line longer than its
// buffer is joined from its pieces). Read errors raise core::EInOutError.
void ReadPartHeadersFast(std::string& Headers, sys::TFastFileReader& F, std::string& ContentType,
                         std::string& Charset, std::string& Boundary, std::string& Name,
                         std::string& TransferEncoding, PMIMEHeaderParams Params,
                         std::string_view FirstLine, bool SkipFirstBlock);

// The Headers text of ReadPartHeaders over the text file FileName (no first
// line, no Params); "" when the file cannot be opened.
std::string ReadPartHeadersFromFile(const std::string& FileName, bool SkipFirstBlock);

// Adds to the header block Headers each LF-separated line of Lines (trimmed,
// empty ones skipped) whose header name (the text before its ':') is not the
// name of a header line of Headers, ASCII case ignored. A block that ended
// with CR LF CR LF ends so again.
void MergeHeaderLines(std::string& Headers, std::string_view Lines);

// Text with every backslash doubled and every double quote preceded by a
// backslash; with AddQuotes put between double quotes.
std::string EscapeQuotedString(std::string_view Text, bool AddQuotes = false);

// Each header of Source (a header line with its continuation lines, one unit)
// replaces the first header of Target with the same name (ASCII case ignored)
// together with that header's continuation lines; with AddMissing a header
// that Target lacks is added at the end of Target's header lines (before
// trailing empty lines). CRs are dropped on reading; Target is written with
// CR LF after every line.
void ReplaceHeaderLines(std::string& Target, std::string_view Source, bool AddMissing);

// Folds a long header line for writing: from position Width on (1-based),
// and Width bytes after each fold, the first TAB or blank is replaced by
// FoldChar with CR LF inserted before it. Nothing changes when Width is 0 or
// less or not below the line's length; a stretch without TAB or blank stays.
void FoldHeaderLine(std::string& Line, char FoldChar, int32_t Width);

}  // namespace mail
