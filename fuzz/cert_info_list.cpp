// Fuzz target: ReadCertInfoList from memory. The first byte chooses what the
// read looks for; every record must survive its text form (where a time
// before 1970 reads back as a 32-bit writer's wrapped value).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/SSLCertInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const auto type = static_cast<crypto::TCertInfoType>(Data[0] % 5);
  const std::string text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  for (crypto::TCertInfo& info : crypto::ReadCertInfoList(text, type, true)) {
    crypto::TCertInfo back;
    crypto::CertInfoFromText(back, crypto::CertInfoToText(info));
    for (int64_t* time : {&info.notAfterUnixTime, &info.notBeforeUnixTime})
      if (*time < 0 && *time >= INT32_MIN) *time += int64_t(1) << 32;
    if (!(back == info)) abort();
  }
  return 0;
}
