// Fuzz target: ParseAddressList in every flag combination worth trying, with
// ExtractMailAddress and IsValidMailAddress on each entry. Both lists get
// one entry each; a valid address holds no line break or blank; the writers
// never let a CR or LF through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/AnsiStringList.h"
#include "mail/MimeAddresses.h"

namespace {

bool HasLineBreak(const std::string& S) {
  return S.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t flags = Data[0];
  const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  core::TAnsiStringList addresses, names;
  mail::ParseAddressList(text, &addresses, &names, flags & 1, flags & 2, flags & 4, flags & 8,
                         flags & 16);
  if (addresses.Count() != names.Count()) std::abort();
  for (int32_t i = 0; i < addresses.Count(); ++i) {
    const std::string bare = mail::ExtractMailAddress(addresses.Get(i), true, flags & 32);
    for (const std::string& candidate : {bare, addresses.Get(i)}) {
      if (mail::IsValidMailAddress(candidate, flags & 64) &&
          candidate.find_first_of("\r\n\t ") != std::string::npos)
        std::abort();
    }
    if (HasLineBreak(mail::FormatMailAddress(names.Get(i), addresses.Get(i), flags & 128)))
      std::abort();
    if (HasLineBreak(mail::FormatAddressParts(names.Get(i), bare, names.Get(i)))) std::abort();
  }
  mail::IsValidMailAddressList(text, flags & 64);
  mail::MailAddressDomain(text);
  mail::FormatAddressList(text, ", ");
  mail::EncodeAddressList(text, mail::meQuoted, "utf-8");
  std::string address, name;
  mail::SplitMailAddress(text, address, name, flags & 1);
  return 0;
}
