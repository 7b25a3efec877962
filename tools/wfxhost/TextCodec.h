// Text conversions at the host boundary: UTF-8 <-> UTF-16 for the wide forms
// and the quoted display form of the host's output. Part of the wfxhost tool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wfxhost {

// Converts UTF-8 to UTF-16 (surrogate pairs above U+FFFF). Returns false and
// leaves Out unspecified when Text is not well-formed UTF-8 (overlong forms,
// encoded surrogates and values above U+10FFFF are rejected).
bool Utf8ToUtf16(std::string_view Text, std::u16string& Out);

// Converts UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);

// Length of a zero-terminated string within the first Max units; Max when
// there is no terminator there.
size_t BoundedLength(const char* Text, size_t Max);
size_t BoundedLength(const char16_t* Text, size_t Max);

// The display form of a byte string: in double quotes; well-formed UTF-8
// passes through, backslash, double quote and control characters are written
// as \\ \" \n \r \t or \xHH, and so is every byte that is not UTF-8.
std::string QuoteBytes(std::string_view Text);

// The display form of UTF-16 text: as QuoteBytes of its UTF-8 form, with an
// unpaired surrogate written as \uDXXX.
std::string QuoteUtf16(std::u16string_view Text);

}  // namespace wfxhost
