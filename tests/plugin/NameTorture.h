// The name torture table: file names, serials and other outside values that
// break command lines and paths built carelessly. Every test of a plug-in
// operation that puts outside text into a command or a path runs its
// command over these (the builder and the host paths here; device
// operations on an emulated device).
//
// Each name is a valid file name on Linux and Android (no "/", no zero
// byte, at most 255 bytes).
#pragma once

#include <string>
#include <vector>

namespace quilltest {

struct TTortureName {
  const char* Label;  // what the name tries to break
  std::string Name;
};

inline const std::vector<TTortureName>& TortureNames() {
  static const std::vector<TTortureName> names = {
      {"double quote", "say \"hi\".txt"},
      {"dollar", "cost $HOME $1 ${PATH}.txt"},
      {"backquote", "run `id` now"},
      {"backslash", "back\\slash\\"},
      {"semicolon", "a; touch pwned; b"},
      {"single quote", "it's 'quoted'"},
      {"command substitution", "$(touch pwned)"},
      {"leading dash", "-rf"},
      {"blanks at both ends", "  padded name  "},
      {"non-ASCII UTF-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x93\xB1"},
      {"line feed", "first\nsecond"},
      {"glob and redirection", "*?[a] > out < in | cat &"},
      {"255 bytes", std::string(251, 'n') + ".txt"},
  };
  return names;
}

}  // namespace quilltest
