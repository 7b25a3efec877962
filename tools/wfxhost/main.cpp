// wfxhost: a command-line host for file-system plug-ins. It loads a plug-in,
// starts it as the file manager does (FsInit or FsInitW with the three
// callbacks, then FsSetDefaultParams) and runs commands that call its entry
// points, from the command line, a script file or standard input. The command
// language and the output are described in tools/wfxhost/README.md.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/wfxhost/Callbacks.h"
#include "tools/wfxhost/Plugin.h"
#include "tools/wfxhost/Script.h"
#include "tools/wfxhost/Session.h"

namespace {

// A failed command and a run that could not begin get different codes. The second one also covers
// an unreadable script, a display GTK cannot open and a plug-in that does not load.
constexpr int ExitCommandFailed = 1;
constexpr int ExitUsage = 2;

void PrintUsage(FILE* To) {
  fputs(
      "usage: wfxhost [options] PLUGIN [SCRIPT]\n"
      "  --ini FILE        ini file handed to FsSetDefaultParams (default ./wfxhost.ini)\n"
      "  --nr N            plug-in number handed to FsInit/FsInitW (default 1)\n"
      "  --form F          auto|ansi|wide: which form of the entry points to call\n"
      "  --no-init         do not call FsInit/FsInitW and FsSetDefaultParams at start\n"
      "  --no-unload       do not call FsContentPluginUnloading at the end\n"
      "  -c, --command C   run command C (repeatable; replaces the script)\n"
      "  -e, --echo        print every command before it runs\n"
      "  -k, --keep-going  go on after a failed command\n"
      "  --time            result lines add ms=N.NNN, the time of the calls into the plug-in\n"
      "  --gtk             initialise GTK 2 on the main thread before loading the plug-in\n"
      "SCRIPT is a file of commands, - for standard input (the default without -c).\n"
      "Exit status: 0 every command succeeded, 1 a command failed, 2 usage error or the\n"
      "plug-in could not be loaded.\n",
      To);
}

// Only prefixes the current folder, without resolving links or dot components: x.ini in /home/u
// becomes /home/u/x.ini. An absolute path comes back unchanged, and so does a relative one when
// getcwd fails.
std::string AbsolutePath(const std::string& Path) {
  if (!Path.empty() && Path[0] == '/') return Path;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return Path;
  return std::string(cwd) + "/" + Path;
}

}  // namespace

// Runs in a fixed order: parse the options, choose the one source of commands, initialise GTK if
// asked, load the plug-in, then feed commands from the reader to the session. Everything that can
// fail before the load returns ExitUsage, so no plug-in code has run by then.
int main(int argc, char** argv) {
  wfxhost::THostOptions options;
  options.IniFile = "wfxhost.ini";
  bool init = true, unload = true, gtk = false;
  std::vector<std::string> commands;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and moves the loop's own i past it, so the loop does not
    // see the value again. The value is taken as it stands, even with a leading dash: --ini --time
    // names a file "--time". A lambda cannot return from main, hence the exit when nothing
    // follows.
    const auto value = [&](const char* Option) -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "wfxhost: %s needs a value\n", Option);
        exit(ExitUsage);
      }
      return argv[++i];
    };
    if (arg == "--ini") {
      options.IniFile = value("--ini");
    } else if (arg == "--nr") {
      const std::string nr = value("--nr");
      char* end = nullptr;
      const long parsed = strtol(nr.c_str(), &end, 10);
      // The whole text must be a number: "12x" leaves end at the x and is refused, and the empty
      // text needs its own test because end then points at the terminating zero. A value too large
      // for long is clamped by strtol, so the range test refuses it too.
      if (nr.empty() || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        fprintf(stderr, "wfxhost: --nr needs a 32-bit number\n");
        return ExitUsage;
      }
      options.PluginNr = static_cast<int32_t>(parsed);
    } else if (arg == "--form") {
      const std::string form = value("--form");
      if (form == "auto") {
        options.Form = wfxhost::fmAuto;
      } else if (form == "ansi") {
        options.Form = wfxhost::fmAnsi;
      } else if (form == "wide") {
        options.Form = wfxhost::fmWide;
      } else {
        fprintf(stderr, "wfxhost: --form takes auto, ansi or wide\n");
        return ExitUsage;
      }
    } else if (arg == "--no-init") {
      init = false;
    } else if (arg == "--no-unload") {
      unload = false;
    } else if (arg == "-c" || arg == "--command") {
      commands.push_back(value("-c"));
    } else if (arg == "-e" || arg == "--echo") {
      options.Echo = true;
    } else if (arg == "-k" || arg == "--keep-going") {
      options.KeepGoing = true;
    } else if (arg == "--time") {
      options.Time = true;
    } else if (arg == "--gtk") {
      gtk = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintUsage(stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone - does not get here, since it has one character; it is kept as a positional
      // argument and selects standard input below.
      fprintf(stderr, "wfxhost: unknown option %s\n", arg.c_str());
      PrintUsage(stderr);
      return ExitUsage;
    } else {
      positional.push_back(arg);
    }
  }
  // The first positional argument is the plug-in and the second the script; a script together with
  // -c is refused because only one source of commands is read.
  if (positional.empty() || positional.size() > 2 ||
      (positional.size() == 2 && !commands.empty())) {
    PrintUsage(stderr);
    return ExitUsage;
  }
  options.IniFile = AbsolutePath(options.IniFile);

  // Declared ahead of the reader, so the stream is destroyed after the reader that was built on
  // it.
  std::ifstream script_file;
  std::unique_ptr<wfxhost::ScriptReader> reader;
  if (!commands.empty()) {
    reader = std::make_unique<wfxhost::ScriptReader>(commands);
  } else if (positional.size() == 2 && positional[1] != "-") {
    script_file.open(positional[1]);
    if (!script_file) {
      fprintf(stderr, "wfxhost: cannot read the script %s\n", positional[1].c_str());
      return ExitUsage;
    }
    reader = std::make_unique<wfxhost::ScriptReader>(script_file);
  } else {
    reader = std::make_unique<wfxhost::ScriptReader>(std::cin);
  }

  // A GTK host has its toolkit running before it loads a plug-in; the
  // plug-in's windows then run their own loops inside its calls.
  if (gtk && !gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "wfxhost: --gtk: GTK cannot open the display\n");
    return ExitUsage;
  }

  wfxhost::SetHostThread("");
  std::string error;
  std::unique_ptr<wfxhost::Plugin> plugin = wfxhost::Plugin::Load(positional[0], error);
  if (!plugin) {
    wfxhost::OutLine("error load: " + error);
    return ExitUsage;
  }
  // Timing is switched on before the session starts, so the start-up calls already run with it.
  if (options.Time) {
    plugin->TimeCalls();
    wfxhost::SetCallTiming(true);
  }

  // The inner block ends the session's life before plugin.reset() below, because the session works
  // on the plug-in it was given by reference.
  bool ok = true;
  {
    wfxhost::Session session(*plugin, options);
    if (init && !session.Start()) ok = false;
    // Once ok is false it stays false, so with KeepGoing the remaining commands run but the exit
    // status is still 1. A failed Start counts like a failed command: without KeepGoing the loop
    // body is not entered at all.
    while (ok || options.KeepGoing) {
      wfxhost::ScriptCommand cmd;
      const auto status = reader->Next(cmd, error);
      if (status == wfxhost::ScriptReader::rrEnd) break;
      if (status == wfxhost::ScriptReader::rrError) {
        wfxhost::OutLine("error " + error);
        ok = false;
        continue;
      }
      if (!session.Run(cmd)) ok = false;
    }
    // Runs after failures too, so the plug-in gets its closing call while it is still loaded.
    if (unload) session.Finish();
    wfxhost::SetThreadCallbacks(nullptr);
  }
  plugin.reset();
  return ok ? 0 : ExitCommandFailed;
}
