// The top-reply analyzer on any bytes, as a body split with a fixed rule set
// and as both rule files of Load: a split cuts at the first line a rule
// fits, so Top and Quoted give back the whole text (with a final LF) and no
// line before the cut matches; without a split no line matches at all.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/TopReplyAnalyzerUnit.h"
#include "system/WholeFile.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// A private folder for the rule files of this process, removed at exit
// (its name is a plain array, so no destructor runs before the removal).
char scratch_dir[] = "/tmp/quill-topreply-fuzz-XXXXXX";

std::string ScratchDir() {
  static const bool made = [] {
    Check(mkdtemp(scratch_dir) != nullptr);
    std::atexit([] {
      for (const char* file : {"/fixed.rules", "/input.rules"})
        unlink((std::string(scratch_dir) + file).c_str());
      rmdir(scratch_dir);
    });
    return true;
  }();
  (void)made;
  return scratch_dir;
}

void WriteFile(const std::string& Name, std::string_view Data) {
  Check(sys::SaveStringToFile(Data, Name, false, false, false, false));
}

void CheckSplit(mail::TTopReplyAnalyzer& Analyzer, std::string_view Text) {
  std::string top, quoted;
  const bool found = Analyzer.Split(Text, top, quoted);
  size_t start = 0;
  const size_t cut = found ? top.size() : Text.size();
  if (found) {
    std::string whole(Text);
    if (whole.empty() || whole.back() != '\n') whole += '\n';
    Check(top + quoted == whole);
  } else {
    Check(top.empty() && quoted.empty());
  }
  // every line that ends before the cut's line matches no rule
  while (start < Text.size()) {
    const size_t end = Text.find('\n', start);
    if (end == std::string_view::npos || end >= cut) break;
    Check(Analyzer.Match(Text.substr(start, end - start)) == 0);
    start = end + 1;
  }
  if (!found && start < Text.size()) Check(Analyzer.Match(Text.substr(start)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);

  static mail::TTopReplyAnalyzer* fixed = [] {
    const std::string rules = ScratchDir() + "/fixed.rules";
    WriteFile(rules,
              "fullmatch=-----Original Message-----\nstartswith=>\nstartswith=From:\n"
              "contains=wrote:\nregex=^On .* wrote:$\nregex=(?i)sent from my\nregex=(a+)+$\n");
    auto* analyzer = new mail::TTopReplyAnalyzer();
    analyzer->Load(rules, "");
    return analyzer;
  }();
  CheckSplit(*fixed, input);

  const std::string rules = ScratchDir() + "/input.rules";
  WriteFile(rules, input);
  mail::TTopReplyAnalyzer loaded;
  loaded.Load(rules, rules);
  CheckSplit(loaded,
             "Thanks!\n\nOn Mon, Ann wrote:\n> earlier\n-----Original Message-----\nFrom: x\n");
  CheckSplit(loaded, input);
  return 0;
}
