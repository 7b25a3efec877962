// Message files and body text: dot-stuffing of whole files, the readable
// body text of a stored message, calendar and S/MIME classification,
// wildcard masks for part types and the product identity. Mail and MIME
// (MimeUnit); the parsing itself is the mail parser's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"

namespace streams {
class TStreamReader;
class TDotRemoveHandleBufferedWriter;
}  // namespace streams

namespace mail {

// What GetMessageBodyText tells about the part it chose.
struct TMIMEPartInfo {
  std::string PartCharset;  // the charset parameter of its Content-Type
  std::string PartNumber;   // its number in the part tree
  bool HasMultipart = false;
};

// Copies SourceFile to DestFile with every line start stuffed (a leading
// '.' doubled) or, with Remove, unstuffed ("..x" gives ".x"); a piece of a
// long line is never taken for a line start. The copy goes to a temporary
// beside DestFile that replaces it when complete (keeping the replaced
// file's permission bits), so the same name for both is safe and a failure
// leaves DestFile as it was. False for an empty SourceFile or when either
// file cannot be opened; raises core::EInOutError for a failed write.
bool DotStuffFile(const std::string& SourceFile, bool Remove, const std::string& DestFile);
// A reader over a copy of Reader's lines with one '.' removed from each line
// that begins with ".." (kept in memory up to 655360 bytes, then in a
// temporary file), rewound to its start. The caller owns it.
std::unique_ptr<streams::TDotRemoveHandleBufferedWriter> CreateDotUnstuffedReader(
    streams::TStreamReader& Reader);
// Whether Text matches Masks ('*' and '?' wildcards, case-sensitive); with
// MultipleMasks, any of its ';'-separated masks.
bool MatchesMaskList(std::string_view Text, std::string_view Masks, bool MultipleMasks);
// The masks as one anchored regular expression: every metacharacter escaped
// but '*', which becomes ".*"; with MultipleMasks, the ';'-separated items as
// alternatives, empty items skipped: "\A(?:(m1)|(m2))\z". "" without items.
std::string MasksToRegex(std::string_view Masks, bool MultipleMasks);

// Options of GetMessageBodyText.
struct TBodyTextOptions {
  std::string PartMask;  // wildcard masks of the part type; "" for text/(html|plain)
  bool MultipleMasks = false;
  bool Exclude = false;         // every type but PartMask (and multipart)
  bool SkipNamedParts = false;  // parts with a name never match
  bool DotUnstuff = false;      // the file is dot-stuffed
  int32_t MaxLength = 0;        // 0: no cap
};

// The decoded UTF-8 text of the first part of message file FileName whose
// type matches. PartInfo, PartName (at most 255 bytes), Texts (the text of
// every matching part) and Truncated are filled when given. False when no
// part matches or the file cannot be read or parsed (logged); never raises.
bool GetMessageBodyText(const std::string& FileName, std::string& Text, int32_t& LineCount,
                        const TBodyTextOptions& Options, TMIMEPartInfo* PartInfo = nullptr,
                        std::string* PartName = nullptr, core::TAnsiStrings* Texts = nullptr,
                        bool* Truncated = nullptr);
// Whether the dot-stuffed message file holds calendar or TNEF content and is
// not a delivery report (multipart/report).
bool IsCalendarMessage(const std::string& FileName);
// Whether the first Content-Type of the message file is multipart/signed or
// a PKCS #7 type.
bool IsSMIMEMessage(const std::string& FileName);

class TTopReplyAnalyzer;

// The process-wide top-reply analyzer (none clears it). The unit holds a
// reference until the analyzer is replaced or cleared, so a split in
// progress keeps the one it started with alive.
void SetTopReplyAnalyzer(std::shared_ptr<TTopReplyAnalyzer> Analyzer);
// The analyzer's Split of Text into the new text (Top) and the quoted rest;
// false with both empty when no analyzer is set or no separator is found.
bool SplitTopReply(std::string_view Text, std::string& Top, std::string& Quoted);

// "Norvane/1.0".
std::string ProductIdentity();

}  // namespace mail
