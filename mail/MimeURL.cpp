/*
 * Encodes, decodes, takes apart and edits URLs, and finds them in running text. Percent coding is
 * the base: parameter values are decoded when read and encoded when set, user and password are
 * decoded by the parser and encoded again by the builder, and extracted URLs are returned decoded.
 * The parser stores the path twice, whole in Path and split into PathOnly, Query and Fragment; the
 * builder turns to the pieces only when Path is empty.
 */
#include "mail/MimeURL.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/StringUnit.h"
#include "mail/MimeText.h"
#include "net/SocketAddressText.h"

namespace mail {

using detail::AsciiLowerCase;
using detail::FindTextAscii;
using detail::StartsTextAscii;
using detail::TrimView;

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsUnreservedByte(char C, bool KeepSlash) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
         C == '.' || C == '_' || (KeepSlash && C == '/');
}

void AppendPercent(std::string& Out, unsigned char B) {
  Out += '%';
  Out += kHexDigits[B >> 4];
  Out += kHexDigits[B & 15];
}

// Works byte by byte, so a two-byte UTF-8 character becomes two escapes. "a b/c" gives "a+b/c"
// with both flags and "a%20b%2Fc" with neither. A '+' in Text is escaped, so decoding cannot take
// it for a blank.
std::string PercentEncode(std::string_view Text, bool PlusForSpace, bool KeepSlash) {
  std::string out;
  out.reserve(Text.size() + Text.size() / 2);
  for (char c : Text) {
    if (IsUnreservedByte(c, KeepSlash))
      out += c;
    else if (c == ' ' && PlusForSpace)
      out += '+';
    else
      AppendPercent(out, static_cast<unsigned char>(c));
  }
  return out;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Exactly Count hexadecimal digits at S[Pos..]: their value, or -1.
int32_t ReadHex(std::string_view S, size_t Pos, size_t Count) {
  // The length test comes first, so an escape cut off by the end of S is refused without reading
  // past it.
  if (Pos + Count > S.size()) return -1;
  int32_t v = 0;
  for (size_t i = 0; i < Count; ++i) {
    const int d = HexValue(S[Pos + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void AppendUTF8(std::string& Out, uint32_t CP) {
  if (CP < 0x80) {
    Out += static_cast<char>(CP);
  } else if (CP < 0x800) {
    Out += static_cast<char>(0xC0 | (CP >> 6));
    Out += static_cast<char>(0x80 | (CP & 0x3F));
  } else if (CP < 0x10000) {
    Out += static_cast<char>(0xE0 | (CP >> 12));
    Out += static_cast<char>(0x80 | ((CP >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CP & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (CP >> 18));
    Out += static_cast<char>(0x80 | ((CP >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((CP >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CP & 0x3F));
  }
}

// The "%uXXXX" unit at S[Pos..], or -1.
int32_t ReadUnicodeEscape(std::string_view S, size_t Pos) {
  if (Pos + 6 > S.size() || S[Pos] != '%' || S[Pos + 1] != 'u') return -1;
  return ReadHex(S, Pos + 2, 4);
}

// One URL of Text as ExtractURL finds it: Begin and End are 0-based
// (End exclusive), AfterPrefix is where the terminator search began.
struct TURLSpan {
  bool Found = false;
  size_t Begin = 0;
  size_t AfterPrefix = 0;
  size_t End = 0;
};

TURLSpan FindURLSpan(std::string_view Text, std::string_view Prefix, int64_t Start, bool HTMLMode) {
  TURLSpan span;
  const auto n = static_cast<int64_t>(Text.size());
  if (Start < 0 || Start > n) return span;
  size_t begin;
  if (Start != 0) {
    // A nonzero Start is a 1-based position where the prefix is taken to stand, without a check.
    // For zero it is searched for, and as only Text is lower-cased, Prefix must be given in lower
    // case.
    begin = static_cast<size_t>(Start - 1);
  } else {
    begin = AsciiLowerCase(Text).find(Prefix);
    if (begin == std::string::npos) return span;
  }
  const size_t from = begin + Prefix.size();
  if (from >= Text.size()) return span;  // nothing follows the prefix
  const std::string_view terminators =
      HTMLMode ? std::string_view("\n \"<", 4) : std::string_view(" \"/", 3);
  size_t end = Text.find_first_of(terminators, from);
  if (end == std::string_view::npos) end = Text.size();
  span.Found = true;
  span.Begin = begin;
  span.AfterPrefix = from;
  span.End = end;
  return span;
}

// Writes CR, LF and NUL as their percent forms, so a URL stays one line.
std::string EscapeLineBytes(std::string_view URL) {
  std::string out;
  out.reserve(URL.size());
  for (char c : URL) {
    if (c == '\r' || c == '\n' || c == '\0')
      AppendPercent(out, static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string URLEncode(std::string_view Text, bool PlusForSpace) {
  return PercentEncode(Text, PlusForSpace, true);
}

std::string URLEncodeParam(std::string_view Text) {
  return PercentEncode(Text, false, false);
}

std::string EscapeURLUnicode(std::string_view Text) {
  // Through UTF-16 a character above U+FFFF leaves as two escapes, its surrogates: U+1F600 becomes
  // "%uD83D%uDE00", which URLDecode joins again.
  const std::u16string units = core::UTF8ToUTF16(Text);
  std::string out;
  out.reserve(units.size() * 3);
  for (char16_t u : units) {
    if (u < 128) {
      const char c = static_cast<char>(u);
      if (IsUnreservedByte(c, true))
        out += c;
      else
        AppendPercent(out, static_cast<unsigned char>(c));
    } else {
      out += "%u";
      out += kHexDigits[(u >> 12) & 15];
      out += kHexDigits[(u >> 8) & 15];
      out += kHexDigits[(u >> 4) & 15];
      out += kHexDigits[u & 15];
    }
  }
  return out;
}

// Makes one pass and does not decode its own output again, so "%2541" gives "%41" and "%2B" gives
// a '+' that stays. A '%' without a valid escape is copied and decoding goes on with the next
// byte.
std::string URLDecode(std::string_view Text, bool KeepPlus) {
  std::string out;
  out.reserve(Text.size());
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    const char c = Text[i];
    if (c == '%') {
      if (i + 1 < n && Text[i + 1] == 'u') {
        const int32_t unit = ReadUnicodeEscape(Text, i);
        if (unit >= 0) {
          i += 6;
          uint32_t cp = static_cast<uint32_t>(unit);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // i already stands behind the first escape, so the low surrogate must follow at once:
            // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Otherwise the high one
            // becomes U+FFFD and what follows is decoded on its own.
            const int32_t low = ReadUnicodeEscape(Text, i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
              i += 6;
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          AppendUTF8(out, cp);
          continue;
        }
        out += '%';  // decoding goes on with the 'u'
        ++i;
        continue;
      }
      const int32_t byte = ReadHex(Text, i + 1, 2);
      if (byte >= 0) {
        out += static_cast<char>(byte);
        i += 3;
      } else {
        out += '%';
        ++i;
      }
      continue;
    }
    out += (c == '+' && !KeepPlus) ? ' ' : c;
    ++i;
  }
  return out;
}

namespace {

// Reads, sets or removes one name=value pair. In URL mode it is entered with '?', to find the pair
// that opens the query, and calls itself with '&' for later pairs; first_try is false then, so the
// recursion ends there.
std::string URLParameterTry(std::string_view Name, std::string_view Text, char Separator,
                            bool SetMode, std::string_view NewValue, bool CaseInsensitive,
                            bool* Found, bool URLMode) {
  const bool first_try = URLMode && Separator == '?';
  std::string key;
  key.reserve(Name.size() + 2);
  // The separator belongs to the key, so that a search for "x" does not stop at "max="; a pair at
  // the very start of Text is tested separately.
  key += Separator;
  key += Name;
  key += '=';
  size_t key_pos = CaseInsensitive ? FindTextAscii(key, Text) : Text.find(key);
  bool found = key_pos != std::string_view::npos;
  size_t value_start = 0;
  if (found) {
    value_start = key_pos + Name.size() + 2;
  } else if (StartsTextAscii(std::string(Name) + "=", Text)) {
    found = true;
    value_start = Name.size() + 1;
  }
  if (!found && first_try)
    return URLParameterTry(Name, Text, '&', SetMode, NewValue, CaseInsensitive, Found, URLMode);
  if (Found) *Found = found;

  size_t value_end = Text.size();
  if (found) {
    value_end = Text.find(Separator, value_start);
    if (value_end == std::string_view::npos && first_try) value_end = Text.find('&', value_start);
    if (value_end == std::string_view::npos) value_end = Text.size();
    // In a URL the fragment is not part of the value.
    if (URLMode) value_end = std::min(value_end, Text.find('#', value_start));
  }
  if (!SetMode) {
    return found ? URLDecode(Text.substr(value_start, value_end - value_start), false)
                 : std::string();
  }

  std::string result;
  if (found && !NewValue.empty()) {
    result.reserve(Text.size() + NewValue.size() * 3);
    result.append(Text.substr(0, value_start));
    result += URLEncodeParam(NewValue);
    result.append(Text.substr(value_end));
    return result;
  }
  if (found) {
    if (key_pos == std::string_view::npos) {
      // The pair opens the text: the separator that followed it stays.
      return std::string(Text.substr(value_end));
    }
    if (first_try) {
      // The first pair of a query: the '?' stays and the '&' after the
      // value goes, so "p?x=1&y=2" becomes "p?y=2".
      result.append(Text.substr(0, key_pos + 1));
      if (value_end < Text.size() && Text[value_end] == '&') ++value_end;
      result.append(Text.substr(value_end));
      return result;
    }
    // A later pair goes together with the separator before it: removing y from "p?x=1&y=2" leaves
    // "p?x=1".
    result.append(Text.substr(0, key_pos));
    result.append(Text.substr(value_end));
    return result;
  }
  if (NewValue.empty()) return std::string(Text);  // nothing to remove
  const std::string pair = std::string(Name) + "=" + URLEncodeParam(NewValue);
  if (URLMode) {
    // A new pair of a URL goes into its query, before the fragment.
    const size_t hash = std::min(Text.find('#'), Text.size());
    // In URL mode only the '&' pass gets this far. Adding x=1 turns "p#f" and "p?#f" into
    // "p?x=1#f", "p?a=1#f" into "p?a=1&x=1#f", and "p?a=1&" into "p?a=1&x=1&".
    const std::string_view base = Text.substr(0, hash);
    const std::string_view fragment = Text.substr(hash);
    if (!base.empty() && base.find('?') == std::string_view::npos)
      return std::string(base) + "?" + pair + std::string(fragment);
    if (!base.empty() && (base.back() == '?' || base.back() != Separator))
      return std::string(base) + (base.back() == '?' ? "" : "&") + pair + std::string(fragment);
    return std::string(base) + pair + Separator + std::string(fragment);
  }
  // Outside a URL the list keeps its style: with ';', adding b=2 to "a=1" gives "a=1;b=2", and to
  // "a=1;" gives "a=1;b=2;".
  if (!Text.empty() && Text.back() != Separator) return std::string(Text) + Separator + pair;
  return std::string(Text) + pair + Separator;
}

}  // namespace

std::string URLParameter(std::string_view Name, std::string_view Text, char Separator, bool SetMode,
                         std::string_view NewValue, bool CaseInsensitive, bool* Found) {
  if (Text.empty() && NewValue.empty()) return std::string();
  const bool url_mode = Separator == '\0';
  return URLParameterTry(Name, Text, url_mode ? '?' : Separator, SetMode, NewValue, CaseInsensitive,
                         Found, url_mode);
}

std::string URLDataParameter(std::string_view Name, const TURLData& Data, bool SetMode,
                             std::string_view NewValue, bool CaseInsensitive, bool* Found) {
  // Data stays as it is: with SetMode the edited path is only returned, and the caller has to
  // store it.
  return URLParameter(Name, Data.Path, '\0', SetMode, NewValue, CaseInsensitive, Found);
}

std::string RemoveDuplicateParameters(std::string_view Text) {
  core::TAnsiStringArray items;
  core::SplitToArray(Text, '&', items);
  std::unordered_set<std::string> seen;
  std::string result;
  bool first = true;
  // Walking from the end makes the last value of a name win and puts the output in reverse order:
  // "a=1&b=2&A=3" gives "A=3&b=2", as names are compared in lower case.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const std::string key = AsciiLowerCase(core::CopyBeforeChar(*it, '='));
    if (!seen.insert(key).second) continue;
    if (!first) result += '&';
    result += *it;
    first = false;
  }
  return result;
}

// Does not clear Data: Protocol, User and Password keep their old values when URL lacks them,
// which is why ParseURL resets it first. URL must not view a string of Data, since those are
// overwritten on the way.
void ParseURLInto(TURLData& Data, std::string_view URL) {
  std::string_view rest = URL;
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) {
    Data.Protocol = AsciiLowerCase(rest.substr(0, scheme_end + 3));
    rest.remove_prefix(scheme_end + 3);
  }
  std::string_view slash_path;
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    slash_path = rest.substr(slash);
    rest = rest.substr(0, slash);
  }
  // The path is already cut off, so an '@' behind the first '/' does not count. The last '@' and
  // the last ':' before it split: "a:b:c@h" gives the user "a:b" and the password "c".
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user_info = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    const size_t colon = user_info.rfind(':');
    if (colon != std::string_view::npos) {
      Data.User = URLDecode(user_info.substr(0, colon), false);
      Data.Password = URLDecode(user_info.substr(colon + 1), false);
    } else {
      Data.User = URLDecode(user_info, false);
    }
  }
  // The host part ends at a '?' or '#' that comes before the first '/'.
  std::string_view query_part;
  const size_t query = rest.find_first_of("?#");
  if (query != std::string_view::npos) {
    query_part = rest.substr(query);
    rest = rest.substr(0, query);
  }
  // "h?x=1/a" was cut into "h?x=1" and "/a"; the query is joined to the rest again behind a '/'
  // for the missing path, giving "/?x=1/a".
  if (query_part.empty())
    Data.Path = slash_path.empty() ? std::string("/") : std::string(slash_path);
  else
    Data.Path = "/" + std::string(query_part) + std::string(slash_path);

  Data.HostPort = std::string(rest);
  net::SplitHostPort(Data.Host, Data.HostPort, Data.Port);

  const std::string_view path = Data.Path;
  // The fragment is split off before the '?' is looked for, so a '?' inside it starts no query:
  // "/a?b=1#c?d" gives PathOnly "/a", Query "b=1" and Fragment "c?d".
  const size_t hash = path.find('#');
  Data.Fragment =
      hash == std::string_view::npos ? std::string() : std::string(path.substr(hash + 1));
  const std::string_view before_hash = path.substr(0, hash);
  const size_t qm = before_hash.find('?');
  Data.PathOnly = std::string(before_hash.substr(0, qm));
  Data.Query =
      qm == std::string_view::npos ? std::string() : std::string(before_hash.substr(qm + 1));
}

void ParseURL(TURLData& Data, std::string_view URL) {
  Data = TURLData();
  ParseURLInto(Data, URL);
}

std::string BuildURL(const TURLData& Data) {
  // Protocol as the parser stores it ends in "://", so nothing is added between the parts.
  // HostPort is used, not Host and Port, and a Path that is not empty wins over PathOnly, Query
  // and Fragment, so a change to those alone does not show.
  std::string url = Data.Protocol;
  // Everything but letters, digits, '-', '.' and '_' is encoded, so that no
  // byte of the user or the password ends or splits the authority.
  if (!Data.User.empty() || !Data.Password.empty()) {
    url += URLEncodeParam(Data.User);
    if (!Data.Password.empty()) url += ":" + URLEncodeParam(Data.Password);
    url += '@';
  }
  url += Data.HostPort;
  url += Data.Path;
  if (Data.Path.empty() && (!Data.Query.empty() || !Data.Fragment.empty())) {
    url += Data.PathOnly.empty() ? std::string("/") : Data.PathOnly;
    if (!Data.Query.empty()) url += "?" + Data.Query;
    if (!Data.Fragment.empty()) url += "#" + Data.Fragment;
  }
  return url;
}

std::string URLFileName(const TURLData& Data) {
  const size_t slash = Data.PathOnly.rfind('/');
  return slash == std::string::npos ? Data.PathOnly : Data.PathOnly.substr(slash + 1);
}

std::string URLHostPart(std::string_view URL, bool WithScheme) {
  const size_t scheme_end = URL.find("://");
  const size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t end = URL.find('/', start);
  if (end == std::string_view::npos) end = URL.size();
  return WithScheme ? std::string(URL.substr(0, end)) : std::string(URL.substr(start, end - start));
}

std::string URLBase(std::string_view URL, bool AddSlash, bool StripScheme) {
  if (URL.empty()) return std::string();
  if (AddSlash) return URL.back() == '/' ? std::string(URL) : std::string(URL) + "/";
  const size_t scheme_end = URL.find("://");
  if (scheme_end == std::string_view::npos) return std::string(URL);
  const size_t slash = URL.find('/', scheme_end + 3);
  if (StripScheme) {
    const std::string_view host = URL.substr(scheme_end + 3);
    return std::string(host.substr(0, host.find('/')));
  }
  return slash == std::string_view::npos ? std::string(URL) : std::string(URL.substr(0, slash));
}

std::string RemoveDotSegments(std::string_view Path, char Delimiter) {
  std::string p(Path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // A ".." at the very end gets a '/', so that the loop, which looks for "../", resolves it too.
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, "..") == 0) p += '/';
  size_t k;
  while ((k = p.find("../")) != std::string::npos) {
    p.erase(k, 3);
    if (k == 0) continue;
    // The slashes before the removed "../": the segment before it goes with
    // its leading slash (or everything up to the only slash).
    std::vector<size_t> slashes;
    for (size_t i = 0; i < k; ++i)
      if (p[i] == '/') slashes.push_back(i);
    if (slashes.empty()) continue;
    if (slashes.size() == 1) {
      p.erase(0, slashes[0]);
    } else {
      // In "/a/b/../c" k is 5; with "../" gone, "/a/b/c" has slashes before k at 0, 2 and 4, and
      // erasing from 2 up to 4 leaves "/a/c". The slashes are collected anew in each round because
      // erasing shifts them.
      const size_t from = slashes[slashes.size() - 2];
      p.erase(from, slashes.back() - from);
    }
  }
  if (Delimiter != '/') std::replace(p.begin(), p.end(), '/', Delimiter);
  return p;
}

std::string NormalizeFolderMask(std::string_view Mask, bool SlashWhenEmpty) {
  if (Mask == "*") return std::string(Mask);
  if (Mask.empty()) return SlashWhenEmpty ? std::string("/") : std::string();
  std::string m(Mask);
  std::replace(m.begin(), m.end(), '\\', '/');
  // The empty mask has returned above, so back and front are valid. "a\b" gives "/a/b/", while a
  // '*' at an end needs no slash there: "a*" gives "/a*".
  if (m.back() != '*' && m.back() != '/') m += '/';
  if (m.front() != '*' && m.front() != '/') m.insert(m.begin(), '/');
  return m;
}

std::string ExtractURL(std::string_view Text, std::string_view Prefix, int64_t Start, bool HTMLMode,
                       int64_t* EndPos) {
  // When nothing is found EndPos keeps Start. On success it is the 0-based end of the raw span,
  // before trimming and decoding, whereas Start is 1-based.
  if (EndPos) *EndPos = Start;
  const std::string_view prefix = Prefix.empty() ? std::string_view("http://") : Prefix;
  const TURLSpan span = FindURLSpan(Text, prefix, Start, HTMLMode);
  if (!span.Found) return std::string();
  if (EndPos) *EndPos = static_cast<int64_t>(span.End);
  return URLDecode(TrimView(Text.substr(span.Begin, span.End - span.Begin)), false);
}

std::string ExtractURLs(std::string_view Text) {
  static constexpr std::string_view kPrefixes[] = {"https://", "http://", "ftp://", "mailto:"};
  std::string result;
  for (const std::string_view prefix : kPrefixes) {
    size_t from = 0;
    size_t at;
    while ((at = Text.find(prefix, from)) != std::string_view::npos) {
      const TURLSpan span = FindURLSpan(Text, prefix, static_cast<int64_t>(at) + 1, true);
      // Advances before the continue below, or a prefix at the end of Text would be found forever.
      // After a hit the scan resumes at the URL's end, so a URL of the same scheme inside it is
      // not listed separately.
      from = at + prefix.size();
      if (!span.Found) continue;
      from = std::max(from, span.End);
      const std::string_view raw = TrimView(Text.substr(span.Begin, span.End - span.Begin));
      if (raw.size() <= prefix.size()) continue;  // a bare prefix
      // Decoding can turn "%0D" or "%0A" into a real line break; it is escaped again because CR LF
      // separates the results.
      result += EscapeLineBytes(URLDecode(raw, false));
      result += "\r\n";
    }
  }
  if (!result.empty()) return result;

  const size_t www = Text.find("www");
  if (www == std::string_view::npos) return result;
  size_t line_end = Text.find('\n', www);
  if (line_end == std::string_view::npos) line_end = Text.size();
  const std::string candidate_text = "http://" + std::string(Text.substr(www, line_end - www));
  const std::string url = ExtractURL(candidate_text, "http://", 1, false);
  if (url.size() > 255 || !url.starts_with("http://")) return result;
  const std::string_view host = std::string_view(url).substr(7);
  const size_t first_dot = host.find('.');
  const size_t last_dot = host.rfind('.');
  if (first_dot == std::string_view::npos || first_dot < 2 || host.size() - last_dot - 1 < 2)
    return result;
  result += EscapeLineBytes(url);
  result += "\r\n";
  return result;
}

}  // namespace mail
