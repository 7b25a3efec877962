// Fuzz target: ConvertCharset with arbitrary charset names and texts. The
// input is "from\nto\ntext"; the names go through NormalizeCharsetName. Only
// EIconvError may leave, and only with a handler that asks for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "streams/iconvunit.h"

namespace {

class TRaiseHandler : public core::TRetainable, public virtual streams::IIconvErrorHandler {
 public:
  streams::TIconvErrorHandlerResult HandleError(streams::IIconvErrorInfo*) override {
    return streams::iehrRaise;
  }

 protected:
  ~TRaiseHandler() override = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const size_t first = input.find('\n');
  if (first == std::string::npos) return 0;
  const size_t second = input.find('\n', first + 1);
  if (second == std::string::npos) return 0;
  std::string from = input.substr(0, first);
  std::string to = input.substr(first + 1, second - first - 1);
  const std::string text = input.substr(second + 1);
  streams::NormalizeCharsetName(from);
  streams::NormalizeCharsetName(to);

  auto saver = core::MakeRef<streams::TSaveIconvErrorHandler>();
  const std::string result = streams::ConvertCharset(from, to, text, saver.get());
  if (saver->HadError() && result != text) std::abort();
  auto raiser = core::MakeRef<TRaiseHandler>();
  try {
    if (streams::ConvertCharset(from, to, text, raiser.get()) != result) std::abort();
  } catch (const streams::EIconvError&) {
    if (!saver->HadError()) std::abort();
  }
  return 0;
}
