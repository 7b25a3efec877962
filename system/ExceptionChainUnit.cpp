#include "system/ExceptionChainUnit.h"

#include "core/StringEncodings.h"
#include "system/ExceptionText.h"

namespace sys {

namespace {
const char kCRLF[] = "\r\n";
}  // namespace

// ---------------------------------------------------------------------------
// TExceptionParent

TExceptionParent::TExceptionParent(const std::exception& Cause)
    : ExceptionClassName(sys::ExceptionClassName(Cause)),
      Message(ExceptionMessage(Cause)),
      StackText(core::AnsiToUTF8(ExceptionToText(&Cause))) {
  if (const auto* chain = dynamic_cast<const EExceptionChain*>(&Cause)) Parent = chain->GetParent();
}

std::string TExceptionParent::GetChainText() const {
  std::string result = ExceptionClassName + ": " + Message + kCRLF + "at:" + kCRLF + StackText;
  if (Parent) result += kCRLF + std::string("caused by:") + kCRLF + Parent->GetChainText();
  return result;
}

// ---------------------------------------------------------------------------
// EExceptionChain
//
// The constructors stay out of line so that their own frame is the one they
// ask core::Exception to leave out of the back trace.

[[gnu::noinline, gnu::noipa]] EExceptionChain::EExceptionChain(const std::exception* Cause,
                                                               std::string Msg)
    : core::Exception(core::AnsiToUTF8(Msg), 1) {
  SetCause(Cause);
}

[[gnu::noinline, gnu::noipa]] EExceptionChain::EExceptionChain(std::string Msg,
                                                               std::string CauseText)
    : core::Exception(core::AnsiToUTF8(Msg), 1), CauseText(std::move(CauseText)) {}

[[gnu::noinline, gnu::noipa]] EExceptionChain::EExceptionChain(const std::exception* Cause,
                                                               std::string Msg, int OwnFrames)
    : core::Exception(core::AnsiToUTF8(Msg), 1 + OwnFrames) {
  SetCause(Cause);
}

void EExceptionChain::SetCause(const std::exception* Cause) {
  if (Cause != nullptr) Parent = core::MakeRef<TExceptionParent>(*Cause);
}

std::string EExceptionChain::GetChainText() const {
  std::string result = std::string(ClassName()) + ": " + Message() + kCRLF + "at:" + kCRLF +
                       core::AnsiToUTF8(ExceptionToText(this));
  std::string cause = !CauseText.empty() ? CauseText : Parent ? Parent->GetChainText() : "";
  if (!cause.empty()) result += kCRLF + std::string("caused by:") + kCRLF + cause;
  return result;
}

std::string GetExceptionDetails(const std::exception& E) {
  if (const auto* chain = dynamic_cast<const EExceptionChain*>(&E))
    return core::UTF8ToAnsi(chain->GetChainText());
  return ExceptionToText(&E);
}

}  // namespace sys
