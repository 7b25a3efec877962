// The TNEF name tables and MAPI value layouts.
#include "mail/TNEFTables.h"

namespace mail {

namespace {

// Names are views of string literals, so what the lookups hand out stays valid for the whole run
// and nobody frees it.
struct TNamedId {
  uint16_t Id;
  std::string_view Name;
};

// clang-format off
constexpr TNamedId AttributeNames[] = {
    {0x0000, "Null"}, {0x0001, "SentFor"}, {0x0002, "Delegate"},
    {0x0006, "OriginalMessageClass"}, {0x0007, "DateEnd"}, {0x0008, "OwnerAID"},
    {0x0009, "ResponseRequested"}, {0x8000, "From"}, {0x8004, "Subject"},
    {0x8005, "DateSent"}, {0x8006, "DateRecd"}, {0x8007, "MessageStatus"},
    {0x8008, "MessageClass"}, {0x8009, "MessageID"}, {0x800A, "ParentID"},
    {0x800B, "ConversationID"}, {0x800D, "Priority"}, {0x800F, "AttachData"},
    {0x8010, "AttachTitle"}, {0x8011, "AttachMetaFile"}, {0x8012, "AttachCreateDate"},
    {0x8013, "AttachModifyDate"}, {0x8020, "DateModified"},
    {0x9001, "AttachTransportFilename"}, {0x9002, "AttachRenddata"}, {0x9003, "MAPIProps"},
    {0x9004, "RecipTable"}, {0x9005, "Null"}, {0x9006, "TnefVersion"},
    {0x9007, "OemCodepage"},
};

constexpr TNamedId MapiTypeNames[] = {
    {0, "Unspecified"}, {1, "Null"}, {2, "Short"}, {3, "Long"}, {4, "Float"},
    {5, "Double"}, {6, "Currency"}, {7, "Application time"}, {10, "Error code"},
    {11, "Boolean"}, {13, "Object"}, {20, "64-bit integer"}, {26, "Message Class"},
    {30, "String8"}, {31, "Unicode"}, {64, "SysTime"}, {72, "ClsId"}, {258, "Binary"},
};
// clang-format on

constexpr std::string_view AttributeTypeNames[] = {"Triples", "String", "Text", "Date",  "Short",
                                                   "Long",    "Byte",   "Word", "DWord", "Max"};

// A linear scan that stops at the first row with the id, so the rows need no sorting, but a second
// row with the same id would not be reached.
template <size_t N>
std::string_view Lookup(const TNamedId (&Table)[N], uint16_t Id) {
  for (const auto& entry : Table)
    if (entry.Id == Id) return entry.Name;
  return "Unknown";
}

}  // namespace

std::string_view TnefAttributeTypeName(uint16_t Type) {
  // The type is itself the index: 3 gives "Date", 9 gives "Max" and 10 is already past the end. A
  // new name must therefore go in at its own number.
  return Type < std::size(AttributeTypeNames) ? AttributeTypeNames[Type] : "Unknown";
}

std::string_view TnefAttributeName(uint16_t Id) {
  return Lookup(AttributeNames, Id);
}

std::string_view TnefMapiTypeName(uint16_t Type) {
  // Clearing the multi-valued bit lets a list share the name of its base type: 0x101E becomes
  // 0x001E, which is 30, "String8".
  return Lookup(MapiTypeNames, uint16_t(Type & ~MapiMultiValued));
}

// Expects the type without the multi-valued bit: 0x1003 would end in the default branch. Having a
// name is not enough for a layout, since 0, 1 and 26 are in MapiTypeNames yet give -1.
int TnefMapiFixedSize(uint16_t BaseType) {
  switch (BaseType) {
    case 2:
    case 3:
    case 4:
    case 10:
    case 11:
      return 4;
    case 5:
    case 6:
    case 7:
    case 20:
    case 64:
      return 8;
    case 72:
      return 16;
    case 13:
    case 30:
    case 31:
    case 258:
      return 0;
    default:
      return -1;
  }
}

}  // namespace mail
