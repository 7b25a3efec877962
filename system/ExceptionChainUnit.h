// Exception chains: an exception raised in the handler of another keeps a
// snapshot of it (class, message, back trace) as its cause, so a log shows
// what failed at the higher level and where and why the lower level failed.
// System services.
//
//   try { ... } catch (const std::exception& e) {
//     throw EExceptionChain(&e, "Could not read the settings");
//   }
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "core/TypesUnit.h"
#include "core/VarRec.h"

namespace sys {

// The snapshot of a cause, taken when a chain is made; never changed after
// construction and shared (reference-counted) by every chain that holds it.
class TExceptionParent : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TExceptionParent)

  // Takes the class name, the message and ExceptionToText(&Cause) now; when
  // Cause is itself a chain, shares its parent (one more reference). The
  // cause's CauseText is not carried over.
  explicit TExceptionParent(const std::exception& Cause);

  // ExceptionClassName + ": " + Message + CR LF + "at:" + CR LF + StackText,
  // then CR LF + "caused by:" + CR LF + the parent's chain text when there is
  // a parent (recursively, to the oldest cause).
  std::string GetChainText() const;

  std::string ExceptionClassName;
  std::string Message;
  std::string StackText;
  core::Ref<TExceptionParent> Parent;

 protected:
  ~TExceptionParent() override = default;
};

// An exception that carries its cause. Copies share the cause's snapshot.
class EExceptionChain : public core::Exception {
 public:
  static constexpr std::string_view StaticClassName{"EExceptionChain"};
  std::string_view ClassName() const override { return StaticClassName; }

  // Message Msg; the cause (nullptr for none) is taken as a snapshot now
  // (SetCause). Made inside the cause's handler, the snapshot has the cause's
  // frames; the cause may end right afterwards.
  EExceptionChain(const std::exception* Cause, std::string Msg,
                  core::TExceptionFrames Frames = core::TExceptionFrames::Capture());
  // Message Msg and a cause given as text, shown unchanged after "caused by:".
  EExceptionChain(std::string Msg, std::string CauseText,
                  core::TExceptionFrames Frames = core::TExceptionFrames::Capture());

  // The formatted form: the message is core::Format(Fmt, Args), the raising
  // formatter, so a format that does not match its arguments raises
  // core::EConvertError here instead of making the chain.
  static EExceptionChain CreateFmt(
      const std::exception* Cause, std::string_view Fmt, core::TVarRecs Args,
      core::TExceptionFrames Frames = core::TExceptionFrames::Capture()) {
    return EExceptionChain(Cause, core::Format(core::AnsiToUTF8(Fmt), Args), Frames);
  }

  // When Cause is not null: Parent := a new snapshot of Cause.
  void SetCause(const std::exception* Cause);

  // Class name + ": " + message + CR LF + "at:" + CR LF + ExceptionToText of
  // this chain; then, when there is a cause (CauseText, else the parent's
  // chain text), CR LF + "caused by:" + CR LF + the cause.
  std::string GetChainText() const;

  const core::Ref<TExceptionParent>& GetParent() const { return Parent; }
  const std::string& GetCauseText() const { return CauseText; }

 private:
  core::Ref<TExceptionParent> Parent;
  std::string CauseText;
};

// The class reference of chains: a function that raises a chain of the class
// it stands for (RaiseChain<EExceptionChain>, or a class derived from it with
// the same constructor), for code that picks the class at run time.
using ExceptionChainClass = void (*)(const std::exception* Cause, std::string Msg);
template <class TChain>
[[noreturn]] void RaiseChain(const std::exception* Cause, std::string Msg) {
  throw TChain(Cause, std::move(Msg));
}

// The detail text appended to logged exceptions: GetChainText for a chain
// (or a class derived from it), ExceptionToText(&E) for any other exception.
std::string GetExceptionDetails(const std::exception& E);

}  // namespace sys
