// TNEF data inside messages for the tests: a mail message carrying TNEF as
// its Base64 application/ms-tnef part, parsed with the mail parser, and
// lookups of the decoded parts.
#pragma once

#include <string>

#include "core/Base64.h"
#include "core/Streams.h"
#include "mail/MailMimeStream.h"
#include "mail/MailParts.h"

namespace tneftest {

// A message whose second part is Tnef, Base64 encoded (or as it is, with
// Binary).
inline std::string MessageWithTnef(const std::string& Tnef, bool Binary = false) {
  return "From: a@example.org\r\nSubject: outer\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nplain part\r\n"
         "--b1\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
         "Content-Transfer-Encoding: " +
         (Binary ? "binary\r\n\r\n" + Tnef + "\r\n"
                 : "base64\r\n\r\n" + core::EncodeBase64(Tnef, "\r\n")) +
         "--b1--\r\n";
}

inline core::TMemoryStream* NewMemory(const std::string& Bytes) {
  auto* m = new core::TMemoryStream;
  if (!Bytes.empty()) m->Write(Bytes.data(), int32_t(Bytes.size()));
  m->Seek(0, core::soBeginning);
  return m;
}

inline core::Ref<mail::TMailStructure> ParseMessage(const std::string& Message, int32_t Flags = 0) {
  return mail::TMailParser::ParseStream(NewMemory(Message), true, false, Flags);
}

// The multipart/mixed target below the application/ms-tnef part of a
// message made by MessageWithTnef; null when there is none.
inline mail::TMailStructure* TnefTarget(mail::TMailStructure* Message) {
  if (Message->ChildCount() < 2) return nullptr;
  mail::TMimePart* tnef = Message->GetChild(1);
  if (tnef->ChildCount() != 1) return nullptr;
  return dynamic_cast<mail::TMailStructure*>(tnef->GetChild(0));
}

inline mail::TMailStructure* Child(mail::TMailStructure* Part, int I) {
  return dynamic_cast<mail::TMailStructure*>(Part->GetChild(I));
}

}  // namespace tneftest
