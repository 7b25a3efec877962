// The TNEF decoder on any data: decoded into a fresh structure with the
// trace on, every part read; then the same data as the body of a message
// of type application/ms-tnef, whose tree must survive its marshal form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/TnefFuzzTree.h"
#include "mail/TNEFParserUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 200000) return 0;
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  {
    auto source = streams::TStreamTools::StringToStream(input);
    auto target = core::MakeRef<mail::TMailStructure>();
    mail::TTNEFParser parser;
    try {
      parser.Parse(source.get(), target.get(), true);
    } catch (const core::Exception&) {
    }
    tnef_fuzz::Check(target->GetContentType()->IsMimeType("multipart/mixed"));
    for (int32_t i = 0; i < target->ChildCount(); ++i) tnef_fuzz::Bodies(target->GetChild(i));
  }
  const std::string message =
      "Content-Type: application/ms-tnef\r\nContent-Transfer-Encoding: binary\r\n\r\n" + input;
  auto m = mail::TMailParser::ParseStream(streams::TStreamTools::StringToStream(message).release(),
                                          true, false, 0);
  tnef_fuzz::CheckRoundTrip(m.get(), message);
  return 0;
}
