// An ini file held in memory as the lines it was read from, so that writing
// keys changes only those key lines and gives every other byte back as it
// was. The plug-in's settings live in one section of the host's shared ini
// file through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plugin {

// The text of an ini file as lines. Sections ("[name]") and keys are matched
// without ASCII case; the first section of a name and the first key of a name
// in it count. A key line is split at its first "=", blanks and control bytes
// around key and value trimmed; lines beginning with ";" or "#" are comments.
// Lines end at LF (CR LF kept as it is); a UTF-8 byte-order mark in front of
// the first line is kept and skipped when the line is read.
//
// Writing replaces the first key line of the name in place (its line end
// kept), appends a missing key after the last key line of its section (or
// after the section's header) and a missing section at the end of the text.
// New lines take the line end that the text already uses (LF for a text
// without any). Nothing else changes: other sections, comments, blank lines,
// later duplicates and line ends come back byte for byte. Copyable value.
class TIniText {
 public:
  // Reads Text (the whole file; "" for an empty or missing file).
  explicit TIniText(std::string_view Text = {});

  // True when a section header of that name is present.
  bool SectionExists(std::string_view Section) const;
  // True when the section holds a key line of that name.
  bool ValueExists(std::string_view Section, std::string_view Key) const;

  // The trimmed value of the key, Default when the section or the key is
  // missing (an empty value is "", not Default).
  std::string ReadString(std::string_view Section, std::string_view Key,
                         std::string_view Default) const;
  // The decimal value of ReadString (core::StrToIntVal: text that is no
  // 32-bit number, or of 256 bytes or more, gives 0); Default when the key is
  // missing.
  int32_t ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const;
  // ReadInteger(...) != 0; Default when the key is missing.
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

  // Sets the key to Value as described above. A line break cannot be part
  // of an ini value: Value is written up to its first CR or LF, so no text
  // can add lines, keys or sections of its own. Blanks at either end of a
  // value are lost on the next read (values are trimmed).
  void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
  // WriteString of the decimal text.
  void WriteInteger(std::string_view Section, std::string_view Key, int32_t Value);
  // WriteString of "1" or "0".
  void WriteBool(std::string_view Section, std::string_view Key, bool Value);

  // The whole text, as read with the writes applied.
  std::string ToString() const;

 private:
  struct TLine {
    std::string Body;  // the line without its line end
    std::string End;   // "\r\n", "\n", or "" for a last line without one
  };
  // Lines [Begin, End) of a section: Begin is its header, or npos.
  struct TRange {
    size_t Begin;
    size_t End;
  };

  // The text of the line that the parser reads (the byte-order mark skipped).
  std::string_view Content(size_t Index) const;
  TRange FindSection(std::string_view Section) const;
  // The index of the key line in the range, or npos.
  size_t FindKey(const TRange& Range, std::string_view Key) const;
  // Puts a line end behind a last line that has none, before a line follows.
  void EndLastLine(size_t Index);

  std::vector<TLine> Lines;
  std::string LineEnd;  // the line end for new lines
};

}  // namespace plugin
