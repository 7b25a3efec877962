// A virtual X display for one test and the tools that drive and capture its
// windows: Xvfb started with -displayfd (it picks a free display number and
// writes it back) and -nolisten tcp, DISPLAY pointed at it while it runs;
// xdotool to find windows and send real pointer and key input; xwd and
// ImageMagick's convert for screenshots. Test support for the dialog tests.
//
// Inside a DeviceFixture's network namespace, start the display after the
// fixture's SetUp (X's abstract socket belongs to the namespace) and stop it
// before the fixture's TearDown, which fails a test that leaves a process
// behind.
//
//   quilltest::XvfbDisplay display;
//   QUILL_START_XVFB(display, TempPath());
//   const std::string window = display.WaitForWindow("^Options$", 20000);
//   display.Xdo({"key", "--window", window, "Escape"});
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quilltest {

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay() { Stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts Xvfb (screen 1024x768x24) with its output in Dir and waits until
  // it has told its display; sets DISPLAY. "" then, otherwise the reason
  // (Xvfb or xdotool missing, or not up), which QUILL_START_XVFB turns into
  // a skip.
  std::string Start(const std::string& Dir);
  // SIGTERM, a short grace, SIGKILL, reaped; DISPLAY as it was before.
  void Stop();
  bool running() const { return pid_ > 0; }
  // ":N".
  const std::string& Display() const { return display_; }

  // Runs xdotool with Args on the display; its standard output, trimmed, or
  // nullopt when it failed.
  std::optional<std::string> Xdo(const std::vector<std::string>& Args) const;
  // The first visible window whose name matches the regular expression
  // NameRegex, polled until TimeoutMs; "" when none came.
  std::string WaitForWindow(const std::string& NameRegex, int TimeoutMs) const;
  // Waits until no visible window's name matches NameRegex.
  bool WaitForNoWindow(const std::string& NameRegex, int TimeoutMs) const;
  // Position and size of Window: {x, y, width, height}, empty on failure.
  std::vector<int> Geometry(const std::string& Window) const;
  // Gives Window the keyboard focus and types Keys (xdotool key names, one
  // after another) into it.
  bool Keys(const std::string& Window, const std::vector<std::string>& Keys) const;
  // Types Text into Window.
  bool Type(const std::string& Window, const std::string& Text) const;
  // Moves the pointer to X, Y (screen) and clicks the first button.
  bool Click(int X, int Y) const;
  // A PNG of Window (xwd, then convert) at Path; false on failure.
  bool Screenshot(const std::string& Window, const std::string& Path) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string output_path_;
  std::optional<std::string> saved_display_;
};

}  // namespace quilltest

// Starts Display with its files in Dir, or skips the current test.
#define QUILL_START_XVFB(Display, Dir)                             \
  do {                                                             \
    const std::string quill_xvfb_why_ = (Display).Start((Dir));    \
    if (!quill_xvfb_why_.empty()) GTEST_SKIP() << quill_xvfb_why_; \
  } while (0)
