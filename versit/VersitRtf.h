// Rich text (RTF) to plain UTF-8 text: the readable text of mail and note
// bodies, without formatting. Part of the conversion unit; vCard and
// vCalendar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace versit {

// True when Text begins with exactly "{\rtf1" (case-sensitive).
bool IsRTF(std::string_view Text);

// The readable text of RTF as UTF-8, CR LF for each paragraph or line mark.
// Empty input gives ""; text that is not RTF (IsRTF false) comes back
// unchanged. Group content that is no text (font, colour and style tables,
// document information, pictures, objects, "\*" destinations, field
// instructions) is dropped; "\'hh" bytes are converted from the document's
// code page ("\ansicpgN", windows-1252 by default), "\uN" escapes are
// decoded with their "\ucN" fallback skipped. The result is always valid
// UTF-8: what cannot be converted is dropped. Never raises for bad input.
std::string RTFToText(std::string_view Text);

// True when Token begins with Word and either is exactly Word (TextStart
// := -1) or continues with a TAB, LF, CR or blank right after Word
// (TextStart := that character's 1-based position). Otherwise false, and
// TextStart keeps its value.
bool IsControlWord(std::string_view Word, std::string_view Token, int32_t& TextStart);

}  // namespace versit
