// The top-reply analyzer: rule files, the line test and the split.
#include "mail/TopReplyAnalyzerUnit.h"

#include <algorithm>
#include <shared_mutex>

#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "core/StringTokens.h"
#include "mail/MimeText.h"
#include "system/WholeFile.h"

namespace mail {

// ---------------------------------------------------------------------------
// Regex rules

TTopReplyAnalyzer::TRegexItem::TRegexItem(std::string_view Pattern)
    : Regex(streams::RegexCompile(Pattern, 0)) {}

TTopReplyAnalyzer::TRegexItem::~TRegexItem() {
  streams::RegexFree(Regex);
}

// The zero-based start is raised by one so that 0 stays free for no match: a match on the first
// character gives 1. Results below 1 from the regex call, errors among them, count as no match.
int64_t TTopReplyAnalyzer::TRegexItem::Match(std::string_view Text) const {
  if (!Regex) return 0;
  streams::TRegexVector vector[32 / 3] = {};
  if (streams::RegexExec(Regex, Text, 0, vector, 32) < 1) return 0;
  return int64_t(vector[0].Start) + 1;
}

// ---------------------------------------------------------------------------
// The rule lock

void TTopReplyAnalyzer::TRuleLock::lock_shared() {
  // A thread that holds the shared side must not ask for it again: a writer that began to wait in
  // between would block the second request and itself wait for the first. Split takes it once, and
  // Match takes none.
  std::unique_lock<std::mutex> guard(Guard);
  Changed.wait(guard, [this] { return !Writing && WritersWaiting == 0; });
  ++Readers;
}

void TTopReplyAnalyzer::TRuleLock::unlock_shared() {
  std::lock_guard<std::mutex> guard(Guard);
  // Readers and writers sleep on the same condition variable, so all are woken; waking a single
  // one could pick a reader that has to go on waiting while the writer sleeps.
  if (--Readers == 0) Changed.notify_all();
}

void TTopReplyAnalyzer::TRuleLock::lock() {
  std::unique_lock<std::mutex> guard(Guard);
  // Counted before the wait, which is what turns new readers away. The count drops and Writing is
  // set under the same Guard, so no reader slips in between.
  ++WritersWaiting;
  Changed.wait(guard, [this] { return !Writing && Readers == 0; });
  --WritersWaiting;
  Writing = true;
}

void TTopReplyAnalyzer::TRuleLock::unlock() {
  std::lock_guard<std::mutex> guard(Guard);
  Writing = false;
  Changed.notify_all();
}

// ---------------------------------------------------------------------------
// The analyzer

TTopReplyAnalyzer::TTopReplyAnalyzer()
    : PrefixBuckets(core::MakeRef<core::THashGenericCollection<core::TAnsiStringList>>()),
      Regexes(core::MakeRef<core::TGenericList<TRegexItem>>()) {}

TTopReplyAnalyzer::~TTopReplyAnalyzer() {
  ClearRules();
}

// Expects the exclusive lock, except in the destructor, where no other thread may be using the
// object any more. PrefixLen describes the buckets and has to be reset with them.
void TTopReplyAnalyzer::ClearRules() {
  FullMatches.Clear();
  PrefixBuckets->ClearAndFree();
  Prefixes.Clear();
  Contains.Clear();
  Regexes->ClearAndFree();
  PrefixLen = 0;
}

void TTopReplyAnalyzer::Clear() {
  std::unique_lock<TRuleLock> guard(Lock);
  ClearRules();
}

void TTopReplyAnalyzer::Load(const std::string& FileName1, const std::string& FileName2) {
  std::unique_lock<TRuleLock> guard(Lock);
  ClearRules();
  LoadRules(FileName1);
  LoadRules(FileName2);
  // Built after both files are read, because the key length depends on the shortest startswith
  // text of the two together.
  BuildPrefixBuckets();
}

void TTopReplyAnalyzer::LoadRules(const std::string& FileName) {
  if (FileName.empty()) return;
  const std::string content = sys::LoadFileToString(FileName);
  core::TAnsiStringArray lines;
  core::SplitToArray(content, '\n', lines, true);
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    // Without an '=' the whole line is the kind, so a bare "contains" adds an empty text, which
    // Match passes over.
    const std::string_view kind = detail::TrimView(std::string_view(line).substr(0, equals));
    const std::string value =
        equals == std::string::npos
            ? std::string()
            : core::StripComments(detail::TrimView(std::string_view(line).substr(equals + 1)));
    if (kind == "fullmatch")
      FullMatches.Add(value, this);
    else if (kind == "startswith")
      Prefixes.Add(value);
    else if (kind == "contains")
      Contains.Add(value);
    else if (kind == "regex")
      Regexes->Add(new TRegexItem(value));
  }
}

// Groups the startswith texts by their first PrefixLen characters, so that Match compares a line
// with one group. "From:" and "-----Original" give a length of 5 and the keys "From:" and "-----".
// An empty text makes the length 0 and puts all texts under the empty key.
void TTopReplyAnalyzer::BuildPrefixBuckets() {
  PrefixLen = 0;
  const int32_t count = Prefixes.Count();
  if (count == 0) return;
  size_t shortest = Prefixes.Strings(0).size();
  for (int32_t i = 1; i < count; ++i) shortest = std::min(shortest, Prefixes.Strings(i).size());
  PrefixLen = int64_t(shortest);
  for (int32_t i = 0; i < count; ++i) {
    const std::string& text = Prefixes.Strings(i);
    const std::string_view key = std::string_view(text).substr(0, shortest);
    core::TAnsiStringList* bucket = PrefixBuckets->Get(key);
    if (!bucket) {
      bucket = new core::TAnsiStringList();
      PrefixBuckets->Add(key, bucket);
    }
    bucket->Add(text);
  }
}

// The trimmed line serves fullmatch and startswith, whose result of 1 places an indented
// separator's blanks in the quoted part too. Contains and regex rules search the untrimmed line,
// so their positions count from its real start.
int64_t TTopReplyAnalyzer::Match(std::string_view Line) {
  const std::string_view trimmed = detail::TrimView(Line);
  if (FullMatches.ContainsKey(trimmed)) return 1;
  if (Prefixes.Count() > 0) {
    // A line shorter than PrefixLen gives a shorter key, which no bucket has.
    if (core::TAnsiStringList* bucket = PrefixBuckets->Get(trimmed.substr(0, size_t(PrefixLen)))) {
      for (int32_t i = 0; i < bucket->Count(); ++i) {
        const std::string& prefix = bucket->Strings(i);
        // The bucket vouches for the first PrefixLen characters alone, so the whole text is
        // compared here.
        if (!prefix.empty() && trimmed.substr(0, prefix.size()) == prefix) return 1;
      }
    }
  }
  int64_t result = 0;
  for (int32_t i = 0; i < Contains.Count(); ++i) {
    const std::string& text = Contains.Strings(i);
    if (text.empty()) continue;  // an empty text would be found anywhere
    const size_t found = Line.find(text);
    if (found == std::string_view::npos) continue;
    const int64_t position = int64_t(found) + 1;
    if (result == 0 || position < result) result = position;
  }
  const int32_t regexes = Regexes->Count();
  // Every regex rule fails on a line that is not UTF-8: skip them at once.
  if (regexes > 0 && core::IsWellFormedUTF8(Line.substr(0, Line.find('\0')))) {
    for (int32_t i = 0; i < regexes; ++i) {
      const int64_t position = Regexes->GetItem(i)->Match(Line);
      if (position > 0 && (result == 0 || position < result)) result = position;
    }
  }
  return result;
}

// Text must not be a view of Top or Quoted, since both are emptied before it is read.
bool TTopReplyAnalyzer::Split(std::string_view Text, std::string& Top, std::string& Quoted) {
  Top.clear();
  Quoted.clear();
  std::shared_lock<TRuleLock> guard(Lock);
  size_t start = 0;
  // A final LF ends the last line and starts none.
  while (start < Text.size()) {
    size_t end = Text.find('\n', start);
    const std::string_view line =
        Text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const int64_t position = Match(line);
    if (position > 0) {
      // The position is 1-based within the line. In "Hi\nOn x:\n>a" a separator found at 1 in the
      // second line, which starts at 3, cuts at 3: Top is "Hi\n" and Quoted "On x:\n>a\n".
      const size_t cut = start + size_t(position) - 1;
      Top.assign(Text.substr(0, cut));
      Quoted.reserve(Text.size() - cut + 1);
      Quoted.assign(Text.substr(cut));
      if (Text.back() != '\n') Quoted += '\n';
      return true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace mail
