/*
 * Joins plain words and quoted values into one command line and turns the finished line into a
 * device request.
 */
#include "plugin/CommandBuilder.h"

#include "plugin/ADBLib.h"

namespace plugin {

TShellCommand& TShellCommand::Add(std::string_view Words) {
  if (!text_.empty()) text_ += ' ';
  text_ += Words;
  return *this;
}

TShellCommand& TShellCommand::Append(std::string_view Words) {
  text_ += Words;
  return *this;
}

TShellCommand& TShellCommand::Arg(std::string_view Value) {
  return Add(QuoteShellArg(Value));
}

std::string QuoteShellArg(std::string_view Value) {
  return '"' + TADBClass::EscapeShellArg(Value) + '"';
}

std::string ShellRequest(const TShellCommand& Command) {
  return "shell:" + Command.Text();
}

// The inner line is escaped once more: rm "a" becomes shell:su -c "rm \"a\"".
std::string SuShellRequest(const TShellCommand& Command) {
  return ShellRequest(TShellCommand("su -c").Command(Command));
}

}  // namespace plugin
