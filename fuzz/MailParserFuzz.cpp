// Fuzz target: a whole message through the mail parser. Every part's text is
// read both ways, the tree is searched, dumped and written back, and its
// marshal form, loaded again over the same bytes, must give the same tree,
// part numbers, header values and hash ID.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Streams.h"
#include "mail/MailParserUnit.h"
#include "streams/StreamTools.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

void Visit(mail::TMimePart* Part) {
  if (auto* s = dynamic_cast<mail::TMailStructure*>(Part)) {
    s->GetPartText(false);
    s->GetPartText(true);
    core::TMemoryStream sink;
    s->CopySource(&sink, 3, 100, false);
  }
  for (int32_t i = 0; i < Part->ChildCount(); ++i) Visit(Part->GetChild(i));
}

std::string Headers(mail::TMimePart* Part) {
  std::string out = Part->PartNumber + "\n" + Part->Headers->AllText();
  for (int32_t i = 0; i < Part->ChildCount(); ++i) out += Headers(Part->GetChild(i));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  core::Ref<mail::TMailStructure> m = mail::TMailParser::ParseStream(
      streams::TStreamTools::StringToStream(input).release(), true, false, 0);
  Check(m->HashID.size() == 40);
  Visit(m.get());
  const std::string tree = m->DumpTree();
  mail::TMimeFindAttributes criteria;
  criteria.ContentType = "text/.*";
  criteria.NameMask = ".";
  criteria.StopContentType = "message/rfc822";
  core::Ref<mail::TMimePartList> found;
  m->FindParts(criteria, found, 0, true);
  m->AsString(false);

  const std::string data = m->Marshal();
  core::Ref<mail::TMailStructure> back = mail::TMailStructure::LoadFromMarshal(
      data, streams::TStreamTools::StringToStream(input).release(), false, true);
  Check(back->DumpTree() == tree);
  Check(back->HashID == m->HashID);
  Check(Headers(back.get()) == Headers(m.get()));
  Check(back->ToMarshal(true) == data);
  Visit(back.get());
  return 0;
}
