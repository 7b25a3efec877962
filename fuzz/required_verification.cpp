// Fuzz target: ParseRequiredVerification on any text. Every rule comes from
// one non-blank line, its fields hold at most 255 bytes and no separator, the
// host mask is lower case, and rules written back as lines read back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/SSLSessions.h"

namespace {

bool FieldOk(const std::string& Field) {
  return Field.size() <= 255 && Field.find('|') == std::string::npos &&
         Field.find('\n') == std::string::npos;
}

// Whether a field would come back from a line as it is (trimmed, not cut).
bool Stable(const std::string& Field) {
  const auto trim = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  return Field.size() < 255 && (Field.empty() || (!trim(Field.front()) && !trim(Field.back())));
}

size_t NonBlankLines(std::string_view Text) {
  size_t count = 0;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string_view::npos) end = Text.size();
    for (size_t i = start; i < end; ++i) {
      if (static_cast<unsigned char>(Text[i]) > 32) {
        ++count;
        break;
      }
    }
    start = end + 1;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  const crypto::TRequiredVerificationArray rules = crypto::ParseRequiredVerification(text);
  if (rules.size() != NonBlankLines(text)) abort();
  std::string written;
  bool stable = true;
  for (const crypto::TRequiredVerification& rule : rules) {
    for (const std::string* field :
         {&rule.HostMask, &rule.SubjectMask, &rule.IssuerMask, &rule.FingerprintMask}) {
      if (!FieldOk(*field)) abort();
      stable = stable && Stable(*field);
    }
    for (char c : rule.HostMask)
      if (c >= 'A' && c <= 'Z') abort();
    written += rule.HostMask + "|" + rule.SubjectMask + "|" + rule.IssuerMask + "|" +
               rule.FingerprintMask + "\r\n";
  }
  if (!stable) return 0;
  const crypto::TRequiredVerificationArray again = crypto::ParseRequiredVerification(written);
  if (again.size() != rules.size()) abort();
  for (size_t i = 0; i < rules.size(); ++i) {
    if (again[i].HostMask != rules[i].HostMask || again[i].SubjectMask != rules[i].SubjectMask ||
        again[i].IssuerMask != rules[i].IssuerMask ||
        again[i].FingerprintMask != rules[i].FingerprintMask)
      abort();
  }
  return 0;
}
