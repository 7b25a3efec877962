// The names of TNEF attribute types, attribute ids and MAPI property types
// as the decoder's trace writes them, and the byte layout of MAPI values.
#pragma once

#include <cstdint>
#include <string_view>

namespace mail {

// "Triples", "String", ... "Max"; "Unknown" for other values.
std::string_view TnefAttributeTypeName(uint16_t Type);
// "Subject", "AttachData", ...; "Unknown" for ids not listed.
std::string_view TnefAttributeName(uint16_t Id);
// "Short", "Unicode", "ClsId", ...; "Unknown" for other values. The
// multi-valued bit (0x1000) is not looked at.
std::string_view TnefMapiTypeName(uint16_t Type);

// Bit of a multi-valued MAPI type: a count, then values of the base type.
inline constexpr uint16_t MapiMultiValued = 0x1000;

// The size of one value of a fixed-size MAPI base type (4, 8 or 16 bytes);
// 0 for the variable-size types (String8, Unicode, Object, Binary), whose
// values carry their length; -1 for types with no known layout.
int TnefMapiFixedSize(uint16_t BaseType);

}  // namespace mail
