// URL routines of the MIME unit: percent-encoding and decoding, reading and
// changing one parameter of a query string, splitting a URL into TURLData and
// joining it again, dot-segment removal and URLs in free text. Mail and MIME
// (MimeUnit).
//
// Every routine is a stateless function on byte strings, safe from any
// thread, and never raises for malformed input: a bad escape is kept, a
// missing parameter or URL gives "", a missing port gives 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mail {

// The parsed form of a URL.
struct TURLData {
  std::string Protocol;  // lower-cased scheme with its "://" ("https://"); "" without "://"
  std::string User;      // user name of the user information, URL-decoded
  std::string Password;  // password of the user information, URL-decoded
  std::string HostPort;  // the authority without the user information
  std::string Host;      // the host of HostPort (brackets of an IPv6 literal removed)
  uint16_t Port = 0;     // the port of HostPort; 0 when absent, not a number or above 65535
  std::string
      Path;  // from the '/' after the authority on, query and fragment included; "/" when none
  std::string PathOnly;  // Path without query and fragment
  std::string Query;     // text after the first '?' of Path, before any '#'
  std::string Fragment;  // text after the first '#' of Path
};

// Every byte outside A-Z, a-z, 0-9, '-', '.', '/' and '_' becomes '%' and two
// upper-case hexadecimal digits ('~' is encoded); with PlusForSpace a blank
// becomes '+' instead.
std::string URLEncode(std::string_view Text, bool PlusForSpace = false);

// URLEncode without PlusForSpace and with '/' encoded too: the form of a
// parameter value.
std::string URLEncodeParam(std::string_view Text);

// Text read as UTF-8 into UTF-16 units: a unit below 128 stays when URLEncode
// keeps it and becomes '%' + two hexadecimal digits otherwise; every other
// unit becomes "%u" + four upper-case hexadecimal digits (a character above
// U+FFFF as its two surrogates).
std::string EscapeURLUnicode(std::string_view Text);

// Decodes "%XX" (either case) to the byte and "%uXXXX" to that UTF-16 unit as
// UTF-8; a "%uXXXX" high surrogate directly followed by a "%uXXXX" low
// surrogate gives the one character of the pair, a lone surrogate U+FFFD.
// An escape that is not followed by enough hexadecimal digits keeps its '%'
// and the following bytes are read normally. '+' becomes a blank unless
// KeepPlus.
std::string URLDecode(std::string_view Text, bool KeepPlus = false);

// Reads or changes the parameter Name of a parameter string whose pairs are
// separated by Separator. Separator 0 means a URL: the pair is first looked
// for after a '?', then after a '&'. The key Separator + Name + "=" is found
// ASCII case-insensitively when CaseInsensitive, else exactly; Text beginning
// with Name + "=" (ASCII case ignored) counts too.
//   Get mode (SetMode off): the URL-decoded value ('+' as blank), "" when
//   absent.
//   Set mode: a found value is replaced by URLEncodeParam(NewValue), or with
//   an empty NewValue the pair is removed with the separator before it; an
//   absent pair is appended (Text + Separator + Name=value, or Name=value +
//   Separator when Text is empty or ends with Separator; with Separator 0 a
//   text without '?' gets the pair after a '?', and removing the first pair
//   of a query keeps the '?'); removing an absent pair leaves Text as it is.
//   The changed text is returned.
// Found (when given) tells whether the pair was found; it is not written when
// both Text and NewValue are empty (the result is then "").
std::string URLParameter(std::string_view Name, std::string_view Text, char Separator,
                         bool SetMode = false, std::string_view NewValue = {},
                         bool CaseInsensitive = false, bool* Found = nullptr);

// URLParameter on Data.Path with Separator 0.
std::string URLDataParameter(std::string_view Name, const TURLData& Data, bool SetMode = false,
                             std::string_view NewValue = {}, bool CaseInsensitive = false,
                             bool* Found = nullptr);

// Text split at '&' with only the last pair of each name kept (names are the
// text before the first '=', compared ASCII case-insensitively); the pairs are
// listed from the last to the first.
std::string RemoveDuplicateParameters(std::string_view Text);

// Clears Data and fills it from URL (ParseURLInto). The authority ends at the
// first '/', and its host part at the first '?' or '#' after the user
// information; the user information is the text before the last '@'.
void ParseURL(TURLData& Data, std::string_view URL);
// The same without clearing Data first: fields the URL does not set keep
// their values.
void ParseURLInto(TURLData& Data, std::string_view URL);

// The URL text of Data: Protocol; User and, when not empty, ":" Password,
// both encoded by URLEncodeParam (so "/", "?", "#", "@" and ":" in them are
// escaped), with "@" when either is not empty; HostPort and Path; when Path is
// empty, PathOnly (or "/") with "?" Query and "#" Fragment where they are not
// empty. ParseURL of the result gives the fields ParseURL gave.
std::string BuildURL(const TURLData& Data);

// The text after the last '/' of Data.PathOnly.
std::string URLFileName(const TURLData& Data);

// The authority of URL: from after the first "://" (or the start) up to the
// next '/'; with WithScheme the scheme is kept in front.
std::string URLHostPart(std::string_view URL, bool WithScheme);

// With AddSlash: URL with a '/' appended unless it ends with one. Otherwise
// URL cut before the first '/' after its "://" (with StripScheme also without
// the scheme and its "://"); a URL without "://" stays whole. "" for "".
std::string URLBase(std::string_view URL, bool AddSlash, bool StripScheme);

// Path with '\' read as '/' and every "../" removed together with the segment
// before it ("/a/b/../c" gives "/a/c", "../../a" gives "a"); "./" is kept;
// a path ending with ".." is read as ending with "../". Finally every '/'
// becomes Delimiter.
std::string RemoveDotSegments(std::string_view Path, char Delimiter = '/');

// The mask as a folder mask: "*" unchanged; "" gives "/" with SlashWhenEmpty
// (else ""); any other mask with '\' read as '/', a '/' put in front unless it
// begins with '*' or '/' and one appended unless it ends with '*' or '/'.
std::string NormalizeFolderMask(std::string_view Mask, bool SlashWhenEmpty);

// One URL of Text, URL-decoded ('+' as blank) and trimmed: it begins at Start
// (1-based) when Start is not 0, else at the first occurrence of Prefix in
// the lower-cased Text ("" means "http://"), and it runs from there up to a
// terminator after the prefix: a blank, a double quote or '/' in plain mode
// (so scheme and host), LF, blank, double quote or '<' in HTML mode, or the
// end of Text. "" when the prefix is not found, when nothing follows it in
// Text, and for a negative Start or one beyond Text. EndPos (when given) is
// the position of the URL's last byte, or Start when nothing was found.
std::string ExtractURL(std::string_view Text, std::string_view Prefix = {}, int64_t Start = 0,
                       bool HTMLMode = false, int64_t* EndPos = nullptr);

// Every "https://", "http://", "ftp://" and "mailto:" URL of Text (in that
// order of prefixes, HTML mode), each followed by CR LF; when there is none,
// a "www" host of Text with "http://" in front. CR, LF and NUL bytes of a
// decoded URL are written as %0D, %0A and %00, so every URL is one line.
std::string ExtractURLs(std::string_view Text);

}  // namespace mail
