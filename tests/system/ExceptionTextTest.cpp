/*
 * Checks how an exception or the current call stack becomes text: class, message and one line for
 * each recorded address. Exceptions are thrown from small functions that are kept out of line, and
 * FunctionOf maps a recorded address back to the function around it, so tests compare functions
 * and not exact addresses. CallRaise stands between a test and the throwing function to give a
 * known caller frame. The details switch, the line function and the dump depth are globals, which
 * the fixture resets after each test.
 */
#include <gtest/gtest.h>
#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "system/ExceptionChainUnit.h"
#include "system/ExceptionText.h"

using namespace sys;

namespace {

using core::Exception;
QUILL_EXCEPTION(ETestFailure, Exception);

// A text that ends in the separator gives a last, empty element: "a\nb\n" becomes "a", "b" and "".
// The line counts in CallStackText include it.
std::vector<std::string> Lines(const std::string& text, const std::string& separator = "\n") {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size())
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Two spaces, "$" and 16 digits make 19 characters. Lower-case hex digits are refused.
bool IsAddressLine(const std::string& line) {
  return line.size() == 19 && line.rfind("  $", 0) == 0 &&
         line.find_first_not_of("0123456789ABCDEF", 3) == std::string::npos;
}

// Skips the leading "  $", at which strtoull would stop and return 0.
void* AddressOf(const std::string& line) {
  return reinterpret_cast<void*>(std::strtoull(line.c_str() + 3, nullptr, 16));
}

// The start of the function that holds the code address Address.
void* FunctionOf(const void* Address) {
  return _Unwind_FindEnclosingFunction(const_cast<void*>(Address));
}

// Makes the exceptions of each library class in a function of its own (kept
// out of line and unspecialised, so each is one function at every
// optimisation level).
[[gnu::noinline, gnu::noipa]] void RaiseBase() {
  throw core::Exception("base");
}
[[gnu::noinline, gnu::noipa]] void RaiseDerived() {
  throw ETestFailure("derived");
}
[[gnu::noinline, gnu::noipa]] void RaiseWithOwnConstructor() {
  throw core::EReadError();
}
[[gnu::noinline, gnu::noipa]] void RaiseWithArguments() {
  throw core::EFOpenError("f", "gone");
}
[[gnu::noinline, gnu::noipa]] void RaiseIOError() {
  throw core::EInOutError(101);
}
[[gnu::noinline, gnu::noipa]] void RaiseFromFactory() {
  throw core::EListError::IndexError(5);
}
[[gnu::noinline, gnu::noipa]] void RaiseChain() {
  throw EExceptionChain(nullptr, "chain");
}
[[gnu::noinline, gnu::noipa]] void RaiseChainWithCauseText() {
  throw EExceptionChain("chain", "cause");
}
[[gnu::noinline, gnu::noipa]] void RaiseFormattedChain() {
  throw EExceptionChain::CreateFmt(nullptr, "chain %d", {1});
}

// Calls Raise, so that the first recorded frame lies in this function.
[[gnu::noinline, gnu::noipa]] void CallRaise(void (*Raise)()) {
  Raise();
  asm volatile("");  // keeps the call from becoming a jump
}

class ExceptionTextFixture : public testing::Test {
 protected:
  void TearDown() override {
    EnableExceptionDetails();
    BackTraceLine.store(&DefaultBackTraceLine);
    // CallStackText counts on this depth for its nine lines, whichever test ran before it.
    FrameDumpDepth.store(8);
  }
};

using ExceptionText = ExceptionTextFixture;

TEST_F(ExceptionText, DefaultBackTraceLine) {
  // The width is fixed: the six digits of ABC123 get ten zeros in front.
  EXPECT_EQ(DefaultBackTraceLine(reinterpret_cast<void*>(0xABC123)), "  $0000000000ABC123");
  EXPECT_EQ(DefaultBackTraceLine(nullptr), "  $0000000000000000");
  EXPECT_EQ(DefaultBackTraceLine(reinterpret_cast<void*>(~uintptr_t{0})), "  $FFFFFFFFFFFFFFFF");
}

TEST_F(ExceptionText, FramesStartWhereTheExceptionWasMade) {
  struct Case {
    const char* Name;
    void (*Raise)();
  } cases[] = {
      {"base", &RaiseBase},
      {"derived", &RaiseDerived},
      {"own constructor", &RaiseWithOwnConstructor},
      {"constructor with arguments", &RaiseWithArguments},
      {"I/O error", &RaiseIOError},
      {"factory", &RaiseFromFactory},
      {"chain", &RaiseChain},
      {"chain with cause text", &RaiseChainWithCauseText},
      {"formatted chain", &RaiseFormattedChain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      CallRaise(c.Raise);
      ADD_FAILURE() << "nothing raised";
    } catch (const core::Exception& e) {
      const core::TExceptionFrames& frames = e.Frames();
      // Must end the test when there are no frames, because Frame(0) is read below.
      ASSERT_GE(frames.FrameCount(), 1);
      EXPECT_LE(frames.FrameCount(), core::TExceptionFrames::MaxFrames);
      // The raise address has to lie in the function with the throw, not in a library constructor
      // or factory that built the object on its behalf.
      EXPECT_EQ(FunctionOf(frames.RaiseAddress()), reinterpret_cast<void*>(c.Raise));
      // The raise address is kept apart from the frames, so frame 0 is already the caller of the
      // throwing function.
      EXPECT_EQ(FunctionOf(frames.Frame(0)), reinterpret_cast<void*>(&CallRaise));
      // A copy describes where the original was made.
      core::Exception copy = e;
      EXPECT_EQ(copy.Frames().RaiseAddress(), frames.RaiseAddress());
    }
  }
}

TEST_F(ExceptionText, TextOfAnException) {
  try {
    CallRaise(&RaiseDerived);
  } catch (const core::Exception& e) {
    const std::string text = ExceptionToText(&e);
    std::vector<std::string> lines = Lines(text);
    // Class, message, the raise address and at least the frame in CallRaise.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Exception class: ETestFailure");
    EXPECT_EQ(lines[1], "Message: derived");
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_TRUE(IsAddressLine(lines[i])) << lines[i];
    EXPECT_LE(lines.size(), 2u + 17u);
    EXPECT_EQ(FunctionOf(AddressOf(lines[2])), reinterpret_cast<void*>(&RaiseDerived));
    // The lines are joined, not ended, by line feeds, unlike those of GetCallStackText.
    EXPECT_NE(text.back(), '\n');

    // nullptr inside the handler: the address lines of the handled exception.
    EXPECT_EQ(ExceptionToText(nullptr), text.substr(text.find("  $")));
  }
}

TEST_F(ExceptionText, NoExceptionOrNoFrames) {
  EXPECT_EQ(ExceptionToText(nullptr), "  $0000000000000000");
  // A standard exception records no frames; a single zero address takes their place.
  const std::runtime_error foreign("outside");
  EXPECT_EQ(ExceptionToText(&foreign),
            "Exception class: std::runtime_error\nMessage: outside\n  $0000000000000000");
  try {
    throw std::logic_error("handled");
  } catch (...) {
    // Being handled adds nothing: an exception class that records no frames still gives the zero
    // line.
    EXPECT_EQ(ExceptionToText(nullptr), "  $0000000000000000");
  }
}

TEST_F(ExceptionText, ReplacedLineFunction) {
  BackTraceLine.store([](const void*) { return std::string("frame"); });
  try {
    CallRaise(&RaiseBase);
  } catch (const core::Exception& e) {
    std::vector<std::string> lines = Lines(ExceptionToText(&e));
    ASSERT_GE(lines.size(), 4u);
    // Starts at 2, since the class and message lines do not pass through the line function.
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i], "frame");
  }
}

TEST_F(ExceptionText, DetailsSwitchedOff) {
  DisableExceptionDetails();
  EXPECT_FALSE(ExceptionDetailsEnabled.load());
  const core::EInOutError e(101);
  // The class and message lines go too, not just the addresses.
  EXPECT_EQ(ExceptionToText(&e), "");
  EXPECT_EQ(GetCallStackText(3), "");
  // The CRLF that otherwise leads to the details is left out along with them.
  EXPECT_EQ(TExceptionHelper::GetExceptionMessage(e), "Exception: EInOutError Disk Full");
  EnableExceptionDetails();
  EXPECT_NE(ExceptionToText(&e), "");
}

TEST_F(ExceptionText, ExceptionMessage) {
  const core::EInOutError disk(101);
  const std::string message = TExceptionHelper::GetExceptionMessage(disk);
  EXPECT_EQ(message, "Exception: EInOutError Disk Full\r\n" + ExceptionToText(&disk));
  const core::Exception empty("");
  // The space after the class name stays even when the message is empty.
  EXPECT_EQ(TExceptionHelper::GetExceptionMessage(empty).rfind("Exception: Exception \r\n", 0), 0u);
}

// A call chain Depth frames deep that ends in GetCallStackText.
[[gnu::noinline, gnu::noipa]] std::string StackFrom(int Depth) {
  // Keeping the result in a variable and running the asm after the call stops a tail call, so
  // every level keeps a frame of its own.
  std::string text = Depth > 0 ? StackFrom(Depth - 1) : GetCallStackText(3);
  asm volatile("");
  return text;
}

TEST_F(ExceptionText, CallStackText) {
  // Depths 12 to 0 make 13 nested frames, more than the nine lines reported, so each line can be
  // expected to lie in StackFrom.
  const std::string text = StackFrom(12);
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 10u);  // nine lines, each ending in a line feed
  EXPECT_EQ(lines.back(), "");
  for (size_t i = 0; i < 9; ++i) EXPECT_TRUE(IsAddressLine(lines[i])) << lines[i];
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(FunctionOf(AddressOf(lines[i])), reinterpret_cast<void*>(&StackFrom)) << i;

  FrameDumpDepth.store(0);
  // Depth 0 still reports one line; the second element is the empty rest after its line feed.
  EXPECT_EQ(Lines(StackFrom(3)).size(), 2u);
  FrameDumpDepth.store(1000);  // at most 257 lines
  // The 301 nested frames exceed the cap, and 257 lines plus the empty rest make 258.
  EXPECT_EQ(Lines(StackFrom(300)).size(), 258u);
}

TEST_F(ExceptionText, WriteStdoutLine) {
  testing::internal::CaptureStdout();
  WriteStdoutLine("abc");
  WriteStdoutLine("");
  // The explicit length keeps the zero byte, where a C string would end.
  WriteStdoutLine(std::string("a\0b", 3));
  fflush(stdout);
  // 4 + 1 + 4 bytes: the empty text still writes its line feed, and the zero byte passes through.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("abc\n\na\0b\n", 9));
}

}  // namespace
