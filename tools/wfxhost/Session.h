// One host thread's run of commands against a loaded plug-in: the commands
// that call the plug-in's entry points, the host's own commands (form, cd,
// answers, cancel rule) and the parallel and repeat blocks. Part of wfxhost.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/wfxhost/Callbacks.h"
#include "tools/wfxhost/Plugin.h"
#include "tools/wfxhost/Script.h"

namespace wfxhost {

// Which form of an entry point a command calls: fmAuto takes the wide form
// when the plug-in exports it and the ANSI form otherwise.
enum TForm { fmAuto, fmAnsi, fmWide };

struct THostOptions {
  std::string IniFile;   // absolute path handed to FsSetDefaultParams
  int32_t PluginNr = 1;  // plug-in number handed to FsInit / FsInitW
  TForm Form = fmAuto;
  bool Echo = false;       // print each command before it runs
  bool KeepGoing = false;  // go on after a failed command
  bool Time = false;       // result lines show the time of the calls into the plug-in
};

// A command that cannot be carried out: bad arguments, an entry point the
// plug-in does not export, or a plug-in that broke the interface's rules.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Session {
 public:
  Session(Plugin& P, const THostOptions& Options);

  // Runs one command, a block with its whole body. Prints its result lines, or
  // one "error" line and returns false when it failed.
  bool Run(const ScriptCommand& Cmd);

  // The host's start: FsInit / FsInitW, then FsSetDefaultParams when the
  // plug-in exports it. False when the plug-in exports no init function.
  bool Start();
  // The host's end: FsContentPluginUnloading when exported.
  void Finish();

 private:
  using TWords = std::vector<std::string>;
  struct TCommandInfo;
  struct TArgs;
  static const std::vector<TCommandInfo>& Commands();

  void Execute(const ScriptCommand& Cmd);
  std::string Substitute(const std::string& Word) const;
  bool RunParallel(const ScriptCommand& Cmd, int Threads);
  bool RunRepeat(const ScriptCommand& Cmd, int Times);

  // Helpers of the commands.
  std::string ResolveRemote(const std::string& Arg) const;
  static std::string ResolveLocal(const std::string& Arg);
  template <class TAnsi, class TWide>
  bool PickWide(TAnsi Ansi, TWide Wide, const char* Name) const;
  static std::string FormName(bool Wide) { return Wide ? "wide" : "ansi"; }
  void BeginCallbacks();

  // Commands that call the plug-in.
  void CmdInit(const TArgs& A);
  void CmdParams(const TArgs& A);
  void CmdRoot(const TArgs& A);
  void CmdList(const TArgs& A);
  void CmdGet(const TArgs& A);
  void CmdPut(const TArgs& A);
  void CmdMkDir(const TArgs& A);
  void CmdRmDir(const TArgs& A);
  void CmdDelete(const TArgs& A);
  void CmdRename(const TArgs& A);
  void CmdCopy(const TArgs& A);
  void CmdExec(const TArgs& A);
  void CmdFields(const TArgs& A);
  void CmdValue(const TArgs& A);
  void CmdColumns(const TArgs& A);
  void CmdView(const TArgs& A);
  void CmdIcon(const TArgs& A);
  void CmdStatus(const TArgs& A);
  void CmdDisconnect(const TArgs& A);
  void CmdStopValue(const TArgs& A);
  void CmdSetValue(const TArgs& A);
  void CmdFieldFlags(const TArgs& A);
  void CmdBgFlags(const TArgs& A);
  void CmdUnloading(const TArgs& A);
  void CmdExports(const TArgs& A);
  // The host's own commands.
  void CmdForm(const TArgs& A);
  void CmdCd(const TArgs& A);
  void CmdPwd(const TArgs& A);
  void CmdAnswer(const TArgs& A);
  void CmdCancel(const TArgs& A);
  void CmdProgress(const TArgs& A);
  void CmdLog(const TArgs& A);
  void CmdEcho(const TArgs& A);
  void CmdSleep(const TArgs& A);
  void CmdHelp(const TArgs& A);

  void RenMov(const TArgs& A, bool Move, const char* Command);
  void OneNameBool(const TArgs& A, const char* Command, wfx::TFsMkDir Ansi, wfx::TFsMkDirW Wide,
                   const char* Name);
  // Calls FsContentGetValue(W) and returns "code=C type=T[ value=V]".
  std::string ContentValue(bool Wide, const std::string& Path, int32_t Field, int32_t Unit,
                           int32_t MaxLen, int32_t Flags);

  Plugin& Plugin_;
  const THostOptions& Options_;
  TForm Form_;
  std::string Cwd_ = "/";
  int ThreadIndex_ = 0;           // 0 on the main thread, 1.. in a parallel block
  std::vector<int> RepeatIndex_;  // innermost last
  TThreadCallbacks Callbacks_;
};

}  // namespace wfxhost
