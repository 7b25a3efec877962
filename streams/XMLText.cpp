/*
 * Handles XML and HTML as flat text, without building a tree. XMLEncode escapes; XMLDecode passes
 * text with an "&" to DecodeEntities, which resolves one reference at a time through DecodeEntity.
 * The XMLType functions search for tags and elements and keep the text, the tag name and the
 * position in a TXMLType, so a First call resets the position and the Next calls carry on from it.
 * ParseTagAttributes reads the attributes of a single tag, and StripTags, also used by HTMLToText,
 * reduces markup to its text.
 */
#include "streams/XMLText.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/Numbers.h"
#include "mail/MimeURL.h"
#include "system/WholeFile.h"

namespace streams {

namespace {

// Folds A to Z only and does not depend on the locale, so the bytes of UTF-8 sequences pass
// through untouched.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string LowerAsciiText(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowerAscii(c);
  return r;
}

// Pascal's Trim: blanks and control bytes off both ends.
std::string_view TrimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 32) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// Checks nothing itself: the callers pass code points that NumericReference has filtered or that
// come from the Latin-1 table. U+00E9, for example, takes the two-byte branch and gives 0xC0 | 3 =
// 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The value of a numeric reference's digits, or 0 when they form no number
// of a code point (values above U+10FFFF give 0 too).
uint32_t NumericReference(std::string_view digits) {
  int base = 10;
  // A leading "x", "X" or "$" selects hexadecimal, so "x41" gives 4 * 16 + 1 = 65.
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X' || digits[0] == '$')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  uint32_t value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return 0;
    value = value * uint32_t(base) + uint32_t(d);
    // Testing after each digit keeps the value small enough that the next multiplication by 16
    // cannot overflow 32 bits, however many digits follow.
    if (value > 0x10FFFF) return 0;
  }
  // Surrogates are no characters of their own and have no valid UTF-8 form.
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  return value;
}

// The HTML 4 Latin-1 names of U+00A1 to U+00FF, in code-point order.
constexpr std::array<std::string_view, 95> kLatin1Names = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",
    "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",
    "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",
    "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute",
    "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
    "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde",
    "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

}  // namespace

// ---------------------------------------------------------------------------
// Escaping and decoding

std::string XMLEncode(std::string_view Text, bool Raw, bool HTMLMode) {
  if (Raw) return std::string(Text);
  std::string out;
  out.reserve(Text.size() + Text.size() / 8 + 16);
  // True while the last byte handled was a blank. In HTML mode the first blank of a run stays a
  // plain one and the later ones become "&nbsp;", so two blanks between a and b give "a &nbsp;b".
  bool in_blanks = false;
  const char* p = Text.data();
  const char* const end = p + Text.size();
  while (p < end) {
    // Runs of bytes that stay as they are go in one append.
    const char* run = p;
    while (p < end) {
      // The unsigned type matters: as signed chars, bytes from 128 up would compare below 32 and
      // be treated as control bytes.
      const uint8_t b = uint8_t(*p);
      if (b < 32 || b == '&' || b == '<' || b == '>' || b == '"' || b == '\'' || b == ' ') break;
      ++p;
    }
    if (p != run) {
      out.append(run, size_t(p - run));
      in_blanks = false;
    }
    if (p == end) break;
    const char c = *p++;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        if (HTMLMode)
          out += '\'';
        else
          out += "&apos;";
        break;
      case ' ':
        if (HTMLMode && in_blanks)
          out += "&nbsp;";
        else
          out += ' ';
        in_blanks = true;
        // Skips the reset below the switch; otherwise each blank would count as the first of its
        // run.
        continue;
      case '\t':
        // A numeric reference keeps the tab through an XML reader's attribute normalization, which
        // would turn a literal one into a space. HTML mode drops the tab.
        if (!HTMLMode) out += "&#9;";
        break;
      case '\n':
        if (HTMLMode)
          out += "<br>\r\n";
        else
          out += "&#10;";
        break;
      case '\r':
        // In HTML mode the line feed alone writes the break, so a CR LF pair gives one "<br>" and
        // not two.
        if (!HTMLMode) out += "&#13;";
        break;
      default:
        // XML 1.0 does not allow the remaining control bytes, even as references, so a blank takes
        // their place.
        out += ' ';
        break;
    }
    in_blanks = false;
  }
  return out;
}

std::string XMLDecode(std::string_view Text, bool Raw) {
  if (Raw || Text.find('&') == std::string_view::npos) return std::string(Text);
  return DecodeEntities(Text);
}

// Works in one pass and does not look again at what it has replaced, so "&amp;lt;" gives "&lt;"
// and not "<". References that DecodeEntity cannot resolve are copied through with their "&" and
// ";".
std::string DecodeEntities(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  size_t ref_start = std::string_view::npos;  // index of the open reference's '&'
  size_t copied = 0;                          // bytes before it are handled
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '&') {
      // A second "&" shows that the first one opened no reference, so the text from there is
      // copied as it is. In "a&b&lt;c" this writes "&b", then "&lt;" is resolved, and the result
      // is "a&b<c".
      if (ref_start != std::string_view::npos)
        out.append(Text.substr(ref_start, i - ref_start));
      else
        out.append(Text.substr(copied, i - copied));
      ref_start = i;
    } else if (c == ';' && ref_start != std::string_view::npos) {
      const std::string_view name = Text.substr(ref_start + 1, i - ref_start - 1);
      std::string replacement;
      if (!name.empty()) replacement = DecodeEntity(name);
      if (!replacement.empty())
        out += replacement;
      else
        out.append(Text.substr(ref_start, i - ref_start + 1));
      ref_start = std::string_view::npos;
      copied = i + 1;
    }
  }
  if (ref_start != std::string_view::npos)
    out.append(Text.substr(ref_start));
  else
    out.append(Text.substr(copied));
  return out;
}

// Returns an empty string for an unknown name or an unusable number, which the caller takes as the
// sign to keep the original text. The names in the switch match in either case; the Latin-1 names
// must match exactly, since pairs such as "Agrave" and "agrave" differ only in case.
std::string DecodeEntity(std::string_view Name) {
  std::string out;
  if (Name.empty()) return out;
  if (Name[0] == '#') {
    const uint32_t cp = NumericReference(Name.substr(1));
    if (cp != 0) AppendUTF8(out, cp);
    return out;
  }
  switch (LowerAscii(Name[0])) {
    case 'a':
      if (SameAscii(Name, "amp")) return "&";
      if (SameAscii(Name, "apos")) return "'";
      break;
    case 'q':
      if (SameAscii(Name, "quot")) return "\"";
      break;
    case 'l':
      if (SameAscii(Name, "lt")) return "<";
      break;
    case 'g':
      if (SameAscii(Name, "gt")) return ">";
      break;
    case 'n':
      if (SameAscii(Name, "nbsp")) return " ";
      break;
    default:
      break;
  }
  for (size_t i = 0; i < kLatin1Names.size(); ++i)
    if (kLatin1Names[i] == Name) {
      // The index gives the code point: "copy" stands at index 8, and 0xA1 + 8 is 0xA9. Moving or
      // leaving out a table entry would shift all those behind it.
      AppendUTF8(out, uint32_t(0xA1 + i));
      return out;
    }
  return out;
}

// ---------------------------------------------------------------------------
// The scanner

bool XMLTypeInit(TXMLType& XT, std::string_view Text, std::string_view TagName) {
  XT.Text.assign(Text);
  XT.TagName.assign(TagName);
  XT.Position = 0;
  return true;
}

bool XMLTypeSetTag(TXMLType& XT, std::string_view TagName) {
  // Keeps the text and starts again at its beginning, so one loaded text can be searched for
  // several tags in turn.
  XT.TagName.assign(TagName);
  XT.Position = 0;
  return true;
}

bool XMLTypeClear(TXMLType& XT) {
  XT.Text.clear();
  XT.TagName.clear();
  return true;
}

bool XMLTypeLoadFromFile(TXMLType& XT, const std::string& FileName) {
  // Reset first, so that a failed load leaves no text of an earlier one behind.
  XT = TXMLType();
  if (FileName.empty()) return false;
  try {
    bool incomplete = false;
    std::string text = sys::LoadFileToString(FileName, false, false, false, &incomplete);
    // A file that could be read only in part counts as a failure, and its text is not kept.
    if (incomplete) return false;
    XT.Text = std::move(text);
    return true;
  } catch (const std::exception&) {
    XT = TXMLType();
    return false;
  }
}

bool XMLTypeFindFirstTag(TXMLType& XT, std::string& Name) {
  XT.Position = 0;
  XT.TagName.clear();
  return XMLTypeFindNextTag(XT, Name);
}

bool XMLTypeFindNextTag(TXMLType& XT, std::string& Name) {
  Name.clear();
  const std::string& text = XT.Text;
  // Position is 1-based here, with 0 for the start. In "<a><b>" the first call stops at index 2
  // and stores 4, so the next one searches from index 3, the second "<".
  const size_t from = XT.Position > 0 ? size_t(XT.Position - 1) : 0;
  if (from >= text.size()) return false;
  const size_t lt = text.find('<', from);
  if (lt == std::string::npos) return false;
  // The slash of an end tag stops the name at once, so "</a>" returns true with an empty name.
  // Callers must take the result, not the name, as the sign that the text is used up.
  const size_t stop = text.find_first_of(" />", lt + 1);
  if (stop == std::string::npos) {
    // An unfinished tag still returns true, with an empty name; the position behind the end makes
    // the next call return false.
    XT.Position = int64_t(text.size()) + 1;
    return true;
  }
  Name = text.substr(lt + 1, stop - lt - 1);
  XT.Position = int64_t(stop) + 2;  // 1-based index after the stop byte
  return true;
}

bool XMLTypeFindFirst(TXMLType& XT, std::string_view TagName, std::string& Value, bool WithTags,
                      TXMLEncodeType EncodeType) {
  XT.Position = 0;
  XT.TagName.assign(TagName);
  return XMLTypeFindNext(XT, Value, WithTags, EncodeType);
}

bool XMLTypeFindNext(TXMLType& XT, std::string& Value, bool WithTags, TXMLEncodeType EncodeType) {
  Value.clear();
  const std::string& text = XT.Text;
  const std::string& tag = XT.TagName;
  // 0-based index of the next start tag's '<' from Position + 1.
  size_t start = XT.Position > 0 ? size_t(XT.Position) : 0;
  size_t found = std::string::npos;
  while (start < text.size()) {
    const size_t lt = text.find('<', start);
    if (lt == std::string::npos) break;
    const size_t follow = lt + 1 + tag.size();
    // Later "<" characters would have even less room for the name, so the search can end here.
    if (follow >= text.size()) break;
    if (text.compare(lt + 1, tag.size(), tag) == 0) {
      // The byte after the name must end it, or a search for "item" would also stop at "<items>".
      const char f = text[follow];
      if (f == '\t' || f == '\n' || f == '\r' || f == ' ' || f == '/' || f == '>') {
        found = lt;
        break;
      }
    }
    start = lt + 1;
  }
  if (found == std::string::npos) return false;
  const size_t gt = text.find('>', found + 1);
  if (gt == std::string::npos) {
    XT.Position = int64_t(text.size());
    return false;
  }
  // Set before the end tag is searched, so that after a missing one the next call goes on behind
  // this start tag. For "<a>x</a>" it is 3 here and 8 once the end tag is found.
  XT.Position = int64_t(gt) + 1;
  // An element closed in its start tag is found but has no content, so the result is true with an
  // empty value unless the tags are wanted.
  if (text[gt - 1] == '/') {
    if (WithTags) Value = text.substr(found, gt - found + 1);
    return true;
  }
  const std::string end_tag = "</" + tag + ">";
  const size_t close = text.find(end_tag, gt + 1);
  if (close == std::string::npos) return false;
  const size_t last = close + end_tag.size() - 1;
  if (WithTags)
    Value = text.substr(found, last - found + 1);
  else
    Value = text.substr(gt + 1, close - gt - 1);
  XT.Position = int64_t(last) + 1;
  // Decoding follows the cut, so a "<" that comes from "&lt;" cannot be mistaken for markup in the
  // search.
  if (EncodeType != xetNone && !Value.empty()) Value = XMLDecode(Value);
  return true;
}

std::string GetXMLTagValue(std::string_view Text, std::string_view TagName, bool WithTags,
                           TXMLEncodeType EncodeType) {
  TXMLType xt;
  XMLTypeInit(xt, Text, TagName);
  std::string value;
  // The result is not passed on: a missing element and an empty one both give an empty string.
  XMLTypeFindNext(xt, value, WithTags, EncodeType);
  return value;
}

std::string GetXMLTagValues(std::string_view Text, std::string_view TagName, bool WithTags,
                            TXMLEncodeType EncodeType, bool StripLast) {
  TXMLType xt;
  XMLTypeInit(xt, Text, TagName);
  std::string result, value;
  // Each hit moves the position forward, so the loop ends. "<a>1</a><a>2</a>" gives "1;;2;;", and
  // StripLast cuts the final separator to leave "1;;2". An element without its end tag stops the
  // collection.
  while (XMLTypeFindNext(xt, value, WithTags, EncodeType)) {
    result += value;
    result += ";;";
  }
  if (StripLast && !result.empty()) result.resize(result.size() - 2);
  return result;
}

std::string GetTagName(std::string_view Text) {
  const size_t lt = Text.find('<');
  // Text without "<" is read from its start, so "br />" gives "br". A name that no blank, slash or
  // ">" ends gives an empty string.
  const size_t from = lt == std::string_view::npos ? 0 : lt + 1;
  const size_t stop = Text.find_first_of(" />", from);
  if (stop == std::string_view::npos) return {};
  return std::string(Text.substr(from, stop - from));
}

// ---------------------------------------------------------------------------
// Attributes

bool ParseTagAttributes(std::string_view Tag, TXMLAttributes& Attrs, TXMLEncodeType EncodeType,
                        std::string_view OnlyName) {
  Attrs.clear();
  if (Tag.size() <= 2) return true;
  // The states are: 0 before "<", 1 in the tag name, 2 between attributes, 3 in an attribute name,
  // 4 after "=" waiting for a quote, 5 inside the value. For <a b="1"> the name is taken from
  // index 3 to 4 and the value from index 6 to 7.
  int state = 0;
  size_t name_start = 0, name_end = 0, value_start = 0;
  char quote = 0;
  for (size_t i = 0; i < Tag.size(); ++i) {
    const char c = Tag[i];
    switch (state) {
      case 0:
        if (c == '<') state = 1;
        break;
      case 1:
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
          state = 2;
        else if (c == '/' || c == '>')
          return true;
        break;
      case 2:
        if (c == '/' || c == '>') return true;
        state = 3;
        name_start = i;
        break;
      case 3:
        if (c == '=') {
          state = 4;
          name_end = i;
        }
        break;
      case 4:
        if (c == '"' || c == '\'') {
          state = 5;
          quote = c;
          value_start = i + 1;
        }
        break;
      case 5:
        if (c == quote) {
          state = 2;
          // State 2 starts a name at the very next byte, which is usually the blank between two
          // attributes, so the name needs trimming before it is compared or stored.
          const std::string_view name = TrimControls(Tag.substr(name_start, name_end - name_start));
          // This leaves the switch only; the scan goes on with the next attribute.
          if (!OnlyName.empty() && name != OnlyName) break;
          const std::string_view value = Tag.substr(value_start, i - value_start);
          Attrs.push_back(TXMLAttribute{
              std::string(name), EncodeType == xetNone ? std::string(value) : XMLDecode(value)});
        }
        break;
      default:
        break;
    }
  }
  return true;
}

std::string GetTagAttribute(std::string_view Tag, std::string_view AttrName,
                            TXMLEncodeType EncodeType) {
  TXMLAttributes attrs;
  // The list is already filtered by name, except that an empty AttrName switches the filter off;
  // the loop therefore compares again. Of repeated attributes the first one wins.
  ParseTagAttributes(Tag, attrs, EncodeType, AttrName);
  for (const TXMLAttribute& a : attrs)
    if (a.Name == AttrName) return a.Value;
  return {};
}

// ---------------------------------------------------------------------------
// Tag stripping

namespace {

bool EndsWith(const std::string& s, char c) {
  return !s.empty() && s.back() == c;
}

}  // namespace

std::string StripTags(std::string_view Source, uint32_t Flags) {
  const bool layout = (Flags & stLayout) != 0;
  const bool break_blank = (Flags & stBreakBlank) != 0;
  std::string out;
  out.reserve(Source.size() + Source.size() / 2 + 4);
  bool in_tag = false, in_comment = false;
  size_t tag_start = 0;
  // While this equals the output length, nothing has been written since the last paragraph break,
  // so the next div or p tag can be passed over.
  size_t last_break = std::string::npos;  // output length at the last paragraph break
  for (size_t i = 0; i < Source.size(); ++i) {
    const char c = Source[i];
    if (in_comment) {
      // The offset keeps the opener's own hyphens from closing the comment: in "<!-->" the ">"
      // lies only 4 bytes behind the "<".
      if (c == '>' && i >= 2 && Source[i - 1] == '-' && Source[i - 2] == '-' && i >= tag_start + 5)
        in_comment = false;
      continue;
    }
    if (c == '<') {
      // A new "<" before any ">" shows that the earlier one was plain text. In "a < b <i>" the
      // part "< b " is written out here.
      if (in_tag) out.append(Source.substr(tag_start, i - tag_start));
      in_tag = true;
      tag_start = i;
      if (Source.substr(i + 1, 3) == "!--") {
        in_comment = true;
        in_tag = false;
      }
      continue;
    }
    if (in_tag) {
      // Nothing is written while a tag is open, so a tag the source never finishes is dropped
      // together with the text behind it.
      if (c != '>') continue;
      in_tag = false;
      std::string name = LowerAsciiText(Source.substr(tag_start + 1, i - tag_start - 1));
      // Attributes go before the slash is searched, or the slash in a value such as href="a/b"
      // would mark the tag as a closing one.
      const size_t blank = name.find(' ');
      if (blank != std::string::npos) name.resize(blank);
      bool closing = false;
      const size_t slash = name.find('/');
      if (slash != std::string::npos) {
        closing = true;
        if (slash == 0)
          name.erase(0, 1);
        else
          name.resize(slash);
      }
      if (layout) {
        if ((name == "tr" && closing) || name == "br") {
          out += "\r\n";
        } else if (name == "div" || name == "p") {
          // Neighbouring tags share one break: in "a</p><p>b" the first tag writes two line ends
          // and the second only clears the mark. A third tag in a row acts again.
          if (last_break != std::string::npos && last_break == out.size()) {
            last_break = std::string::npos;
          } else if (name == "div") {
            // No break is written at the top of the output. A div needs only the start of a new
            // line, so after a line end it just sets the mark, while a p adds an empty line.
            if (out.empty()) {
            } else if (EndsWith(out, '\n')) {
              last_break = out.size();
            } else {
              out += "\r\n";
              last_break = out.size();
            }
          } else {
            if (out.empty()) {
            } else if (EndsWith(out, '\n')) {
              out += "\r\n";
              last_break = out.size();
            } else {
              out += "\r\n\r\n";
              last_break = out.size();
            }
          }
        }
      } else if (break_blank && name == "br") {
        // Keeps the words on both sides of the break apart: "a<br>b" gives "a b".
        out += ' ';
      }
      continue;
    }
    if (layout) {
      // In layout mode line ends in the source are mere spacing: the line feed becomes at most one
      // blank, so the carriage return has nothing to add.
      if (c == '\r') continue;
      if (c == '\n') {
        if (!out.empty() && !EndsWith(out, '\n') && !EndsWith(out, ' ')) out += ' ';
        continue;
      }
      if (c == ' ' && (out.empty() || EndsWith(out, ' '))) continue;
    }
    out += c;
  }
  // Decoding comes last, so that "&lt;b&gt;" ends up as the visible text "<b>" instead of being
  // stripped as a tag.
  if ((Flags & stDecode) && out.find('&') != std::string::npos) return DecodeEntities(out);
  return out;
}

std::string HTMLToText(std::string_view Text, bool KeepLinks, bool BlankForBreaks, bool Decode) {
  const uint32_t flags =
      (BlankForBreaks ? uint32_t(stBreakBlank) : 0u) | (Decode ? uint32_t(stDecode) : 0u);
  if (KeepLinks && LowerAsciiText(Text).find("http://") != std::string::npos) {
    std::string source(Text);
    source += ' ';
    source += mail::ExtractURL(Text);
    return StripTags(source, flags);
  }
  return StripTags(Text, flags);
}

// ---------------------------------------------------------------------------
// Values and names

std::string XMLBoolToStr(bool Value) {
  return Value ? "1" : "0";
}

bool XMLStrToBool(std::string_view S) {
  // "true" and "yes" count in either case, as does a number other than 0.
  return SameAscii(S, "true") || core::StrToIntVal(S) != 0 || SameAscii(S, "yes");
}

std::string IntToXMLStr(int32_t Value) {
  // Zero is written as an empty string, so a reader must take an empty value as 0.
  return Value == 0 ? std::string() : std::to_string(Value);
}

bool IsValidXMLName(std::string_view Name) {
  for (size_t i = 0; i < Name.size(); ++i) {
    const uint8_t b = uint8_t(Name[i]);
    const bool start_ok = b == ':' || b == '_' || (b >= 'A' && b <= 'Z') ||
                          (b >= 'a' && b <= 'z') || (b >= 192 && b != 215 && b != 247);
    if (start_ok) continue;
    // Digits, "-" and "." are accepted only after the first byte: "a1" passes and "1a" does not.
    // An empty name never enters the loop and gives true.
    if (i > 0 && (b == '-' || b == '.' || (b >= '0' && b <= '9') || b == 183)) continue;
    return false;
  }
  return true;
}

}  // namespace streams
