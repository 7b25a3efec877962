// The one builder of shell command lines: the device's shell commands (sent
// as "shell:" requests) and the local command lines that the shell runner
// hands to "/bin/sh -c" (the ADB tool, the terminal). Part of ADBLib.
//
// A line is made of two kinds of text. Words are the plug-in's own text,
// appended as they are: program names, options, and command text the user
// configured as such (the terminal command, the ls options). Values are
// everything else: paths, file names, serials, addresses, package names,
// tool paths, filters, modes and owners; each becomes one double-quoted
// argument with a backslash put in front of every backslash, double quote,
// dollar sign and backquote (TADBClass::EscapeShellArg), so that no value
// can end its quotes, expand or run anything, in the device's shell and in
// "/bin/sh" alike. A command nested inside another (the argument of
// "su -c" or "sh -c") is itself one value of the outer line, so the values
// inside it are escaped once per level of quoting.
//
// Never build a command line by joining outside text to a template: give
// every value through Arg.
#pragma once

#include <string>
#include <string_view>

namespace plugin {

class TShellCommand {
 public:
  TShellCommand() = default;
  // A line that starts with Words.
  explicit TShellCommand(std::string_view Words) : text_(Words) {}

  // Appends a blank (unless the line is empty) and Words as they are.
  TShellCommand& Add(std::string_view Words);
  // Appends Words as they are, without a blank ("; ", "> ").
  TShellCommand& Append(std::string_view Words);
  // Appends a blank (unless the line is empty) and Value as one argument:
  // QuoteShellArg(Value).
  TShellCommand& Arg(std::string_view Value);
  // Appends a blank (unless the line is empty) and the whole of Inner as
  // one argument, quoted and escaped as a value.
  TShellCommand& Command(const TShellCommand& Inner) { return Arg(Inner.Text()); }

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Value in double quotes with every backslash, double quote, dollar sign and
// backquote escaped: one literal argument for one level of shell parsing.
std::string QuoteShellArg(std::string_view Value);

// The device request that runs Command in the device's shell:
// "shell:" + its text.
std::string ShellRequest(const TShellCommand& Command);
// The device request that runs Command as root: "shell:su -c " + the whole
// command as one quoted argument.
std::string SuShellRequest(const TShellCommand& Command);

}  // namespace plugin
