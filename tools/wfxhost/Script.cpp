/*
 * Turns script text into commands that carry their words and, for blocks, their nested commands.
 * Next pulls lines through NextLine, splits them with SplitWords and skips those without words; a
 * block command then goes through ReadBody, which calls itself for a block inside a block. Lines
 * are taken only as a command needs them. Next and ReadBody share one line count, so commands and
 * errors carry their position in the source at any depth. Failures come back as a return value
 * with the text in Error.
 */
#include "tools/wfxhost/Script.h"

#include <cstdint>

namespace wfxhost {
namespace {

// Gives -1 for a character that is no hex digit, which tells ReadHex to give up.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes a code point up to 0x10FFFF that is no surrogate; SplitWords checks both first. The lead
// byte holds the top bits and each further byte six more: 0x20AC gives E2 82 AC.
void AppendCodePoint(std::string& Out, uint32_t cp) {
  if (cp < 0x80) {
    Out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    Out += static_cast<char>(0xC0 | (cp >> 6));
    Out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    Out += static_cast<char>(0xE0 | (cp >> 12));
    Out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (cp >> 18));
    Out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads Digits hex digits at Line[Pos]; false when they are not there.
bool ReadHex(std::string_view Line, size_t Pos, size_t Digits, uint32_t& Value) {
  if (Pos + Digits > Line.size()) return false;
  Value = 0;
  for (size_t i = 0; i < Digits; ++i) {
    const int v = HexValue(Line[Pos + i]);
    if (v < 0) return false;
    // Digits is at most 8, so the result fits 32 bits: 1F gives 1 * 16 + 15 = 31.
    Value = Value * 16 + static_cast<uint32_t>(v);
  }
  return true;
}

}  // namespace

bool SplitWords(std::string_view Line, std::vector<std::string>& Words, std::string& Error) {
  Words.clear();
  size_t pos = 0;
  const size_t n = Line.size();
  while (true) {
    while (pos < n && (Line[pos] == ' ' || Line[pos] == '\t' || Line[pos] == '\r')) ++pos;
    // A # counts only where a word would start, so a#b stays one word.
    if (pos >= n || Line[pos] == '#') return true;
    // Quoted and plain pieces append to the same word until a blank outside quotes: a"b c"'d'
    // gives the one word ab cd. A pair of quotes with nothing inside still yields an empty word.
    std::string word;
    while (pos < n && Line[pos] != ' ' && Line[pos] != '\t' && Line[pos] != '\r') {
      const char c = Line[pos];
      if (c == '\'') {
        const size_t close = Line.find('\'', pos + 1);
        if (close == std::string_view::npos) {
          Error = "unterminated single quote";
          return false;
        }
        word.append(Line.substr(pos + 1, close - pos - 1));
        pos = close + 1;
      } else if (c == '"') {
        ++pos;
        while (true) {
          if (pos >= n) {
            Error = "unterminated double quote";
            return false;
          }
          const char q = Line[pos];
          if (q == '"') {
            ++pos;
            break;
          }
          if (q != '\\') {
            word += q;
            ++pos;
            continue;
          }
          if (pos + 1 >= n) {
            Error = "backslash at the end of the line";
            return false;
          }
          const char e = Line[pos + 1];
          pos += 2;
          uint32_t value;
          switch (e) {
            case '\\':
              word += '\\';
              break;
            case '"':
              word += '"';
              break;
            case 'n':
              word += '\n';
              break;
            case 'r':
              word += '\r';
              break;
            case 't':
              word += '\t';
              break;
            case 'x':
              if (!ReadHex(Line, pos, 2, value)) {
                Error = "\\x needs two hex digits";
                return false;
              }
              word += static_cast<char>(value);
              pos += 2;
              break;
            case 'u':
            case 'U': {
              const size_t digits = e == 'u' ? 4 : 8;
              if (!ReadHex(Line, pos, digits, value)) {
                Error = std::string("\\") + e + " needs " + std::to_string(digits) + " hex digits";
                return false;
              }
              // Surrogate halves and values above 0x10FFFF have no valid UTF-8 form.
              if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
                Error = "\\" + std::string(1, e) + " names no character";
                return false;
              }
              AppendCodePoint(word, value);
              pos += digits;
              break;
            }
            default:
              Error = std::string("unknown escape \\") + e;
              return false;
          }
        }
      } else if (c == '\\') {
        if (pos + 1 >= n) {
          Error = "backslash at the end of the line";
          return false;
        }
        // Outside quotes the escape letters have no meaning: \n gives the letter n, and \# starts
        // a word with # instead of ending the line.
        word += Line[pos + 1];
        pos += 2;
      } else {
        word += c;
        ++pos;
      }
    }
    Words.push_back(std::move(word));
  }
}

bool IsBlockCommand(const std::string& Name) {
  return Name == "parallel" || Name == "repeat";
}

bool ScriptReader::NextLine(std::string& Line) {
  if (In_ != nullptr) {
    if (!std::getline(*In_, Line)) return false;
  } else {
    if (NextIndex_ >= Lines_.size()) return false;
    Line = Lines_[NextIndex_++];
  }
  // Blank and comment lines are counted too, so the number matches the source.
  ++LineNumber_;
  return true;
}

// On an error the bad line is already used up, so a further call starts at the line after it.
ScriptReader::TReadResult ScriptReader::Next(ScriptCommand& Cmd, std::string& Error) {
  std::string line;
  while (NextLine(line)) {
    Cmd = ScriptCommand();
    Cmd.Line = LineNumber_;
    Cmd.Text = line;
    if (!SplitWords(line, Cmd.Words, Error)) {
      Error = "line " + std::to_string(LineNumber_) + ": " + Error;
      return rrError;
    }
    if (Cmd.Words.empty()) continue;
    // ReadBody consumes the end of the block it reads, so one seen here closes nothing.
    if (Cmd.Words[0] == "end") {
      Error = "line " + std::to_string(LineNumber_) + ": end without parallel or repeat";
      return rrError;
    }
    if (IsBlockCommand(Cmd.Words[0]) && !ReadBody(Cmd, Error)) return rrError;
    return rrCommand;
  }
  return rrEnd;
}

bool ScriptReader::ReadBody(ScriptCommand& Cmd, std::string& Error) {
  std::string line;
  while (NextLine(line)) {
    ScriptCommand inner;
    inner.Line = LineNumber_;
    inner.Text = line;
    if (!SplitWords(line, inner.Words, Error)) {
      Error = "line " + std::to_string(LineNumber_) + ": " + Error;
      return false;
    }
    if (inner.Words.empty()) continue;
    if (inner.Words[0] == "end") {
      if (inner.Words.size() > 1) {
        Error = "line " + std::to_string(LineNumber_) + ": end takes no arguments";
        return false;
      }
      return true;
    }
    // The inner call stops at its own end, so the next end belongs to this level again.
    if (IsBlockCommand(inner.Words[0]) && !ReadBody(inner, Error)) return false;
    Cmd.Body.push_back(std::move(inner));
  }
  // The input ran out. The message names the line that opened the block; with nested blocks that
  // is the innermost open one, whose call fails first.
  Error = "line " + std::to_string(Cmd.Line) + ": " + Cmd.Words[0] + " block has no end";
  return false;
}

}  // namespace wfxhost
