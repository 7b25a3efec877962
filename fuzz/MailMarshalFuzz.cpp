// Fuzz target: arbitrary bytes as the marshal form of a message over a fixed
// source. A form is either refused with EMailParserException or gives a tree
// whose every body read stays inside the source.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Streams.h"
#include "mail/MailParserUnit.h"
#include "streams/StreamTools.h"

namespace {

const std::string Source =
    "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
    "Subject: inner\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3Db\r\n--b--\r\n";

void Visit(mail::TMimePart* Part) {
  if (auto* s = dynamic_cast<mail::TMailStructure*>(Part)) {
    s->GetPartText(false);
    core::TMemoryStream sink;
    s->CopySource(&sink, 0, 0, false);
    s->CopySource(&sink, 5, 7, true);
    s->AsString(false);
  }
  for (int32_t i = 0; i < Part->ChildCount(); ++i) Visit(Part->GetChild(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  core::Ref<mail::TMailStructure> m;
  try {
    m = mail::TMailStructure::LoadFromMarshal(
        input, streams::TStreamTools::StringToStream(Source).release(), Size % 2 == 1, true);
  } catch (const mail::EMailParserException&) {
    return 0;
  }
  m->DumpTree();
  Visit(m.get());
  return 0;
}
