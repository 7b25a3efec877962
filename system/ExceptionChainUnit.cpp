/*
 * Turns a caught exception into a lasting snapshot and prints the links as one text, newest
 * failure first. A new EExceptionChain wraps its cause in a TExceptionParent, which takes over the
 * parent link of a cause that is itself a chain. GetExceptionDetails chooses between the chain
 * text and the plain text.
 */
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

EExceptionChain::EExceptionChain(const std::exception* Cause, std::string Msg,
                                 core::TExceptionFrames Frames)
    : core::Exception(core::AnsiToUTF8(Msg), Frames) {
  SetCause(Cause);
}

EExceptionChain::EExceptionChain(std::string Msg, std::string CauseText,
                                 core::TExceptionFrames Frames)
    : core::Exception(core::AnsiToUTF8(Msg), Frames), CauseText(std::move(CauseText)) {}

void EExceptionChain::SetCause(const std::exception* Cause) {
  // A null Cause leaves an earlier Parent in place; it does not clear it.
  if (Cause != nullptr) Parent = core::MakeRef<TExceptionParent>(*Cause);
}

std::string EExceptionChain::GetChainText() const {
  std::string result = std::string(ClassName()) + ": " + Message() + kCRLF + "at:" + kCRLF +
                       core::AnsiToUTF8(ExceptionToText(this));
  // CauseText wins over Parent, so a snapshot set later with SetCause stays out of the text while
  // CauseText is non-empty.
  std::string cause = !CauseText.empty() ? CauseText : Parent ? Parent->GetChainText() : "";
  if (!cause.empty()) result += kCRLF + std::string("caused by:") + kCRLF + cause;
  return result;
}

std::string GetExceptionDetails(const std::exception& E) {
  // The UTF-8 chain text is converted back here. With details switched off, class, message and
  // causes still appear, with nothing after "at:".
  if (const auto* chain = dynamic_cast<const EExceptionChain*>(&E))
    return core::UTF8ToAnsi(chain->GetChainText());
  return ExceptionToText(&E);
}

}  // namespace sys
