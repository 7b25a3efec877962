// A message holding any data as its Base64 application/ms-tnef part, through
// the mail parser: every part of the decoded tree read, and the marshal form
// loaded again over the same bytes gives the same tree and bodies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Base64.h"
#include "fuzz/TnefFuzzTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 200000) return 0;
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const std::string message =
      "Subject: fuzz\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
      "--b\r\nContent-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      core::EncodeBase64(input, "\r\n") + "--b--\r\n";
  auto m = mail::TMailParser::ParseStream(streams::TStreamTools::StringToStream(message).release(),
                                          true, false, 0);
  tnef_fuzz::CheckRoundTrip(m.get(), message);
  return 0;
}
