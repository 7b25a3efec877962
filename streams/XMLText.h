// Plain routines on XML and HTML text: escaping and reference decoding, a
// scanner that finds elements by name without building a tree, the
// attributes of one tag, tag stripping and small value conversions.
// Streams, compression, archives and XML (XMLUnit).
//
// All text is byte strings (UTF-8 in this system); positions are 1-based.
// None of these routines raises an error of its own: malformed input gives
// partial or empty results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace streams {

// How a value routine treats text: xetXML escapes on store and decodes
// references on read; xetNone stores and returns text unchanged.
enum TXMLEncodeType : int { xetXML = 0, xetNone = 1 };

// One attribute of a tag; Value in the form the caller asked for.
struct TXMLAttribute {
  std::string Name;
  std::string Value;
};
using TXMLAttributes = std::vector<TXMLAttribute>;

// The scanner's state: the document, the element name searched for (exact
// case) and the index of the last character consumed (0: from the start).
struct TXMLType {
  std::string Text;
  std::string TagName;
  int64_t Position = 0;
};

// StripTags flag bits.
enum : uint32_t {
  stDecode = 1,     // decode references at the end
  stLayout = 2,     // lay the text out as plain text (breaks, paragraphs)
  stBreakBlank = 4  // without stLayout: a break tag becomes one blank
};

// Text escaped for XML (HTMLMode false) or HTML; Text itself when Raw.
// XML: & < > " ' become references, TAB LF CR decimal references; HTML: the
// apostrophe stays, LF becomes "<br>\r\n", TAB and CR go, the second and
// later blanks of a run become "&nbsp;". Other bytes below 32 become one
// blank in both modes.
std::string XMLEncode(std::string_view Text, bool Raw = false, bool HTMLMode = false);
// Text with character and entity references decoded (DecodeEntities); Text
// itself when Raw or when it holds no ampersand.
std::string XMLDecode(std::string_view Text, bool Raw = false);
// The decoding engine of XMLDecode. An unknown, empty or unterminated
// reference stays as written; the result is never longer than Text.
std::string DecodeEntities(std::string_view Text);
// The replacement of one reference's name (the bytes between '&' and ';'):
// "#" with a decimal number, "#$" or "#x"/"#X" with a hexadecimal one give
// the code point's UTF-8 form (0, surrogates, values above U+10FFFF and
// digits that form no number give ""); amp quot apos lt gt nbsp in any case
// (nbsp as a plain blank); the Latin-1 names iexcl to yuml in exact case.
// "" for any other name.
std::string DecodeEntity(std::string_view Name);

// XT := Text and TagName, Position 0. True.
bool XMLTypeInit(TXMLType& XT, std::string_view Text, std::string_view TagName);
// TagName := TagName, Position 0. True.
bool XMLTypeSetTag(TXMLType& XT, std::string_view TagName);
// Empties Text and TagName. True.
bool XMLTypeClear(TXMLType& XT);
// XT := the whole file, an empty TagName, Position 0. False (XT empty) for
// an empty FileName or a file that cannot be read.
bool XMLTypeLoadFromFile(TXMLType& XT, const std::string& FileName);
// Restarts at the beginning with an empty TagName, then XMLTypeFindNextTag.
bool XMLTypeFindFirstTag(TXMLType& XT, std::string& Name);
// Name := the name of the next tag from Position (the bytes after '<' up to a
// blank, slash or '>'; empty for an end tag); Position := the index after
// that byte. False when no further '<' exists.
bool XMLTypeFindNextTag(TXMLType& XT, std::string& Name);
// Restarts at the beginning with TagName, then XMLTypeFindNext.
bool XMLTypeFindFirst(TXMLType& XT, std::string_view TagName, std::string& Value,
                      bool WithTags = false, TXMLEncodeType EncodeType = xetXML);
// The next element named TagName: Value := its content (WithTags: the whole
// element), decoded unless xetNone; an empty element is found with an empty
// value (WithTags: its tag). Nesting of equal names is not considered.
bool XMLTypeFindNext(TXMLType& XT, std::string& Value, bool WithTags = false,
                     TXMLEncodeType EncodeType = xetXML);

// The first element's value as XMLTypeFindNext gives it; "" when none.
std::string GetXMLTagValue(std::string_view Text, std::string_view TagName, bool WithTags = false,
                           TXMLEncodeType EncodeType = xetXML);
// Every element's value, each followed by ";;"; with StripLast the last two
// bytes of a non-empty result are cut.
std::string GetXMLTagValues(std::string_view Text, std::string_view TagName, bool WithTags = false,
                            TXMLEncodeType EncodeType = xetXML, bool StripLast = true);
// The bytes after the first '<' (from the start without one) up to the
// first blank, slash or '>'; "" when none of these follows.
std::string GetTagName(std::string_view Text);
// Attrs := the attributes of one tag text (values quoted with " or ',
// decoded unless xetNone); with OnlyName only attributes of that exact name.
// Blanks, TAB, LF and CR end the tag name. True.
bool ParseTagAttributes(std::string_view Tag, TXMLAttributes& Attrs,
                        TXMLEncodeType EncodeType = xetXML, std::string_view OnlyName = {});
// The value of the first attribute AttrName of Tag; "" when missing.
std::string GetTagAttribute(std::string_view Tag, std::string_view AttrName,
                            TXMLEncodeType EncodeType = xetXML);
// Source without tags and comments; Flags of stDecode, stLayout and
// stBreakBlank. An unterminated tag at the end is dropped.
std::string StripTags(std::string_view Source, uint32_t Flags);
// StripTags with stBreakBlank when BlankForBreaks and stDecode when Decode;
// with KeepLinks the first "http://" link of Text is added after a blank.
std::string HTMLToText(std::string_view Text, bool KeepLinks, bool BlankForBreaks, bool Decode);

// "1" or "0".
std::string XMLBoolToStr(bool Value);
// True for "true" and "yes" in any case and any non-zero number.
bool XMLStrToBool(std::string_view S);
// "" for 0, else the decimal text.
std::string IntToXMLStr(int32_t Value);
// True for "" and for names of ASCII letters, ':', '_' and bytes from 192
// (but 215 and 247), with '-', '.', digits and 183 allowed after the first.
bool IsValidXMLName(std::string_view Name);

}  // namespace streams
