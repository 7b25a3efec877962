// Finds where the new text of a reply ends and the quoted earlier message
// begins: separator rules read from two rule files, a line test, and the
// split of a plain-text body at its first separator line. Mail and MIME.
//
// Rule files are split at LF into trimmed lines "kind=value": the kind
// (before the first '=') is exactly "fullmatch", "startswith", "contains" or
// "regex", other lines are ignored; the value (after the first '=', empty
// without one) is trimmed and loses its comments ("// ", '#', "/* */"; "##"
// stands for '#').
//
// How rules compare:
// - fullmatch: the trimmed line equals the text, ignoring ASCII case;
// - startswith: the trimmed line begins with the text, with case (an empty
//   text never matches);
// - contains: the line holds the text, with case (an empty text never
//   matches);
// - regex: the pattern (UTF-8 mode, case-sensitive) matches in the line, as
//   far as its first zero byte; a line that is not valid UTF-8 matches no
//   regex rule (the other rules still apply), and every match runs under the
//   limits of streams/RegexUnit.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/GenericList.h"
#include "core/ObjectCollection.h"
#include "streams/RegexUnit.h"

namespace mail {

// Thread-safe: Split and Load may run in several threads at once; a Load
// waits for the splits in progress (splits that start later wait for it, so
// steady splitting cannot keep a Load out) and each split sees one rule set.
// Match
// takes no lock: a caller that runs it while another thread loads must hold
// off the load itself.
class TTopReplyAnalyzer : public core::TObject {
 public:
  QUILL_CLASS_NAME(TTopReplyAnalyzer)

  // One regex rule: its compiled pattern, or none when it did not compile.
  class TRegexItem : public core::TObject {
   public:
    QUILL_CLASS_NAME(TRegexItem)

    // Compiles Pattern in UTF-8 mode, case-sensitive (options 0).
    explicit TRegexItem(std::string_view Pattern);
    ~TRegexItem() override;

    // The 1-based position where the first match in Text begins; 0 without
    // a pattern, without a match, or when matching fails (invalid UTF-8, a
    // limit reached).
    int64_t Match(std::string_view Text) const;
    bool Compiled() const { return Regex != nullptr; }

   private:
    streams::TRegex Regex;
  };

  // No rules.
  TTopReplyAnalyzer();
  ~TTopReplyAnalyzer() override;

  // Replaces every rule by those of FileName1, then FileName2. A missing or
  // unreadable file gives no rules; nothing is reported.
  void Load(const std::string& FileName1, const std::string& FileName2);
  // 1 when the line is a fullmatch or startswith separator; else the smallest
  // 1-based position in Line where a contains text or a regex match begins;
  // 0 when no rule fits. Takes no lock.
  int64_t Match(std::string_view Line);
  // Splits Text (at LF, lines untrimmed) at its first separator line: Top is
  // the lines before it, each with its LF, and the part of that line before
  // the separator's position; Quoted is the rest of that line, an LF, and
  // every later line with its LF. True when a separator was found; false with
  // Top and Quoted empty otherwise.
  bool Split(std::string_view Text, std::string& Top, std::string& Quoted);
  // Removes every rule.
  void Clear();

  // The length of the shortest startswith text; 0 without one.
  int64_t PrefixLength() const { return PrefixLen; }

 private:
  // Shared for a whole Split, exclusive for Load and Clear; a waiting
  // exclusive side keeps new shared ones out. Named for std::unique_lock and
  // std::shared_lock.
  class TRuleLock {
   public:
    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

   private:
    std::mutex Guard;
    std::condition_variable Changed;
    int32_t Readers = 0;
    int32_t WritersWaiting = 0;
    bool Writing = false;
  };

  void ClearRules();
  void LoadRules(const std::string& FileName);
  void BuildPrefixBuckets();

  TRuleLock Lock;
  // The fullmatch texts as keys (ASCII case ignored); every value is this.
  core::THashObjectCollection FullMatches;
  // The startswith texts by their first PrefixLength characters; owns its
  // lists.
  core::Ref<core::THashGenericCollection<core::TAnsiStringList>> PrefixBuckets;
  core::TAnsiStringList Prefixes;
  core::TAnsiStringList Contains;
  // The regex rules in file order; owns its items.
  core::Ref<core::TGenericList<TRegexItem>> Regexes;
  int64_t PrefixLen = 0;
};

}  // namespace mail
