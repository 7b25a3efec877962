// The command language of wfxhost: lines split into words, and blocks
// ("parallel N" / "repeat N" ... "end") read into one command with a body.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace wfxhost {

// One command of a script; a block command carries the commands up to its
// "end" in Body.
struct ScriptCommand {
  int Line = 0;                     // line number in its source, from 1
  std::string Text;                 // the line as written
  std::vector<std::string> Words;   // the command name, then its arguments
  std::vector<ScriptCommand> Body;  // commands of a parallel or repeat block
};

// Splits Line into words: blanks separate words; "..." quotes with the
// escapes \\ \" \n \r \t \xHH \uXXXX \UXXXXXXXX (code points, written as
// UTF-8); '...' quotes literally; outside quotes a backslash takes the next
// character as it is; a word starting with # ends the line. Returns false with
// Error for an unterminated quote or a bad escape.
bool SplitWords(std::string_view Line, std::vector<std::string>& Words, std::string& Error);

// True for the command names that open a block.
bool IsBlockCommand(const std::string& Name);

// Reads commands one at a time from a stream or from a list of lines, so
// that a script on standard input runs line by line.
class ScriptReader {
 public:
  explicit ScriptReader(std::istream& In) : In_(&In) {}
  explicit ScriptReader(std::vector<std::string> Lines) : Lines_(std::move(Lines)) {}

  enum TReadResult { rrCommand, rrEnd, rrError };
  // The next command (a whole block for parallel and repeat). rrError comes
  // with Error naming the line; reading may go on after it.
  TReadResult Next(ScriptCommand& Cmd, std::string& Error);

 private:
  bool NextLine(std::string& Line);
  // Reads the body of the block opened by Cmd up to its "end".
  bool ReadBody(ScriptCommand& Cmd, std::string& Error);

  std::istream* In_ = nullptr;
  std::vector<std::string> Lines_;
  size_t NextIndex_ = 0;
  int LineNumber_ = 0;
};

}  // namespace wfxhost
