// What the TNEF fuzz targets check on a decoded tree: every part reads (a
// text that cannot be made raises the same error each time), and the
// marshal form, loaded again over the same message bytes, gives the same
// tree and the same bodies.
#pragma once

#include <string>

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "mail/MailParserUnit.h"
#include "streams/StreamTools.h"

namespace tnef_fuzz {

inline void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// The part's body, or the error reading it raised.
inline std::string BodyOrError(mail::TMimePart* Part) {
  if (!Part->MimeStream) return "no stream";
  try {
    return Part->MimeStream->GetBodyText();
  } catch (const core::Exception& e) {
    return "error: " + std::string(e.ClassName()) + ": " + e.Message();
  }
}

// Every body of the tree in order, each read twice.
inline std::string Bodies(mail::TMimePart* Part) {
  std::string first = BodyOrError(Part);
  Check(BodyOrError(Part) == first);
  std::string out = std::to_string(first.size()) + ":" + first;
  for (int32_t i = 0; i < Part->ChildCount(); ++i) out += Bodies(Part->GetChild(i));
  return out;
}

inline void CheckRoundTrip(mail::TMailStructure* Message, const std::string& Bytes) {
  const std::string bodies = Bodies(Message);
  const std::string data = Message->Marshal();
  auto back = mail::TMailStructure::LoadFromMarshal(
      data, streams::TStreamTools::StringToStream(Bytes).release(), false, true);
  Check(back->DumpTree() == Message->DumpTree());
  Check(Bodies(back.get()) == bodies);
  Check(back->ToMarshal(true) == data);
}

}  // namespace tnef_fuzz
