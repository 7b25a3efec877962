/*
 * Wraps PCRE2 so that a pattern is compiled once, matched under fixed limits and released by hand.
 * Compiling yields an object holding the code and a match context; RegexExec is the one place that
 * runs a match, and the match test and the replacement functions build on its result number. That
 * number is the library's code shifted by one on failure, so callers test only its sign. The
 * one-call functions compile, work and free within the call, while RegexReplaceCompiled leaves the
 * pattern to its owner.
 */
#include "streams/RegexUnit.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <set>

namespace streams {

// The compiled code and the match context that carries the limits. Both are
// only read while matching, so one pattern serves several threads at once.
struct TCompiledRegex {
  // RegexCompile hands out an object only when both pointers are set, so RegexExec uses them
  // without checking.
  pcre2_code* Code = nullptr;
  pcre2_match_context* Context = nullptr;
};

namespace {

// The text up to its first 0 byte: patterns and subjects are zero-terminated
// texts for the system's callers.
std::string_view UpToZero(std::string_view S) {
  const size_t zero = S.find('\0');
  return zero == std::string_view::npos ? S : S.substr(0, zero);
}

// UTF-8 is the one inverted bit: it is on unless reNoUTF8 is given. Options 0x9, for example,
// gives PCRE2_UTF, PCRE2_CASELESS and PCRE2_DOTALL.
uint32_t MapOptions(uint32_t Options) {
  uint32_t flags = 0;
  if (!(Options & reNoUTF8)) flags |= PCRE2_UTF;
  if (Options & reCaseless) flags |= PCRE2_CASELESS;
  if (Options & reMultiLine) flags |= PCRE2_MULTILINE;
  if (Options & reDotAll) flags |= PCRE2_DOTALL;
  if (Options & reExtended) flags |= PCRE2_EXTENDED;
  return flags;
}

int32_t ToOffset(PCRE2_SIZE Value) {
  return Value == PCRE2_UNSET ? -1 : int32_t(Value);
}

}  // namespace

TRegex RegexCompile(std::string_view Pattern, uint32_t Options) {
  const std::string_view pattern = UpToZero(Pattern);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   MapOptions(Options), &error_code, &error_offset, nullptr);
  if (!code) return nullptr;
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  // Without a context the limits could not be applied, so this counts as a failed compile and the
  // code is released first.
  if (!context) {
    pcre2_code_free(code);
    return nullptr;
  }
  pcre2_set_match_limit(context, RegexMatchLimit);
  pcre2_set_depth_limit(context, RegexDepthLimit);
  pcre2_set_heap_limit(context, RegexHeapLimitKiB);
  auto* regex = new TCompiledRegex;
  regex->Code = code;
  regex->Context = context;
  return regex;
}

void RegexFree(TRegex Regex) {
  if (!Regex) return;
  pcre2_match_context_free(Regex->Context);
  pcre2_code_free(Regex->Code);
  delete Regex;
}

int32_t RegexExec(TRegex Regex, std::string_view Subject, int32_t StartOffset, TRegexVector* Vector,
                  int32_t VectorInts) {
  // The added 1 matches the shift used for library failures below; the result stays negative and
  // cannot be taken for "no match".
  if (!Regex) return PCRE2_ERROR_NULL + 1;
  if (StartOffset < 0) return PCRE2_ERROR_BADOFFSET + 1;
  const std::string_view subject = UpToZero(Subject);
  // Two thirds of the integers take results, as pairs.
  const uint32_t pairs = (Vector && VectorInts > 0) ? uint32_t(VectorInts) / 3 : 0;
  // A match needs a result block even when the caller wants no offsets, hence at least one pair.
  pcre2_match_data* data = pcre2_match_data_create(pairs > 0 ? pairs : 1, nullptr);
  if (!data) return PCRE2_ERROR_NOMEMORY + 1;
  const int rc = pcre2_match(Regex->Code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), PCRE2_SIZE(StartOffset), 0, data, Regex->Context);
  int32_t result;
  if (rc >= 0) {
    // 0: the vector was too small for every group; the pairs it holds are set.
    const uint32_t set = rc == 0 ? pairs : uint32_t(rc);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // The bound on pairs also keeps a null Vector untouched: with pairs 0, a match of a pattern
    // without groups still returns 1.
    for (uint32_t i = 0; i < set && i < pairs; ++i) {
      Vector[i].Start = ToOffset(ovector[2 * i]);
      Vector[i].End = ToOffset(ovector[2 * i + 1]);
    }
    // Without room for results a match reads as "vector too small".
    result = (pairs == 0 || rc == 0) ? 1 : rc;
  } else {
    result = rc + 1;  // no match (-1) becomes 0
  }
  pcre2_match_data_free(data);
  return result;
}

int32_t RegexMatchOnce(TRegex Regex, std::string_view Subject) {
  return RegexExec(Regex, Subject, 0, nullptr, 0);
}

bool RegexIsMatch(std::string_view Pattern, std::string_view Subject, uint32_t Options) {
  TRegex regex = RegexCompile(Pattern, Options);
  if (!regex) return false;
  // Failures are negative, so a match stopped by a limit counts as not matched.
  const bool matched = RegexMatchOnce(regex, Subject) > 0;
  RegexFree(regex);
  return matched;
}

std::string RegexReplaceCompiled(TRegex Regex, std::string_view Subject,
                                 std::string_view Replacement, bool ClearIfNoMatch,
                                 bool ReplaceAll) {
  // Passing 32 integers makes RegexExec fill at most 10 of these 16 pairs; the others stay zero
  // and are not reached, because n is at most 10.
  constexpr int32_t kPairs = 16;
  TRegexVector vector[kPairs] = {};
  const int32_t n = Regex ? RegexExec(Regex, Subject, 0, vector, 2 * kPairs) : 0;
  if (n <= 0) return ClearIfNoMatch ? std::string() : std::string(Subject);

  const auto group_text = [&](int32_t i) -> std::string_view {
    const TRegexVector& pair = vector[i];
    // A group that took no part has -1 offsets and gives empty text. The order check matters
    // because \K inside a lookaround can put a match's start after its end.
    if (pair.Start < 0 || pair.End < pair.Start || size_t(pair.End) > Subject.size()) return {};
    return Subject.substr(size_t(pair.Start), size_t(pair.End - pair.Start));
  };

  if (Replacement.find('$') == std::string_view::npos) {
    std::string result(Subject);
    const TRegexVector& whole = vector[0];
    // Offsets found in the part before a 0 byte hold for the whole Subject too, so text after that
    // byte is kept in the result.
    if (whole.Start >= 0 && whole.End >= whole.Start && size_t(whole.End) <= Subject.size())
      result.replace(size_t(whole.Start), size_t(whole.End - whole.Start), Replacement);
    return result;
  }

  // One pass over the template: text put in from the subject is never looked
  // at again, and a token is the '$' with all the digits that follow it.
  std::string result;
  result.reserve(Replacement.size() + Subject.size());
  std::set<int64_t> expanded;
  size_t i = 0;
  while (i < Replacement.size()) {
    const char ch = Replacement[i];
    // A '$' at the end or before a non-digit is ordinary text. The length test comes first so that
    // the next character is not read past the end.
    if (ch != '$' || i + 1 >= Replacement.size() || Replacement[i + 1] < '0' ||
        Replacement[i + 1] > '9') {
      result += ch;
      ++i;
      continue;
    }
    size_t end = i + 1;
    int64_t number = 0;
    while (end < Replacement.size() && Replacement[end] >= '0' && Replacement[end] <= '9') {
      // Growth stops once number exceeds n, which prevents overflow on long digit runs while end
      // still moves past all digits. With n = 3, "$12345" stops at 12 and is copied unchanged.
      if (number <= int64_t(n)) number = number * 10 + (Replacement[end] - '0');
      ++end;
    }
    // Numbers are compared by value, so "$01" repeats "$1".
    const bool first = expanded.insert(number).second;
    // For a pattern whose single group matched, n is 2: "$1" gives the group, "$2" vanishes and
    // "$3" stays.
    if (number > n || (!ReplaceAll && !first)) {
      result.append(Replacement.substr(i, end - i));
    } else if (number < n) {
      result.append(group_text(int32_t(number)));
    }  // number == n: the token is deleted
    i = end;
  }
  return result;
}

std::string RegexReplace(std::string_view Pattern, std::string_view Subject,
                         std::string_view Replacement, uint32_t Options, bool ClearIfNoMatch,
                         bool ReplaceAll) {
  TRegex regex = RegexCompile(Pattern, Options);
  // This check comes before the replacement call because that would return "" for a null pattern
  // with ClearIfNoMatch set.
  if (!regex) return std::string(Subject);
  std::string result =
      RegexReplaceCompiled(regex, Subject, Replacement, ClearIfNoMatch, ReplaceAll);
  RegexFree(regex);
  return result;
}

std::string RegexReplaceAll(std::string_view Pattern, std::string_view Subject,
                            std::string_view Replacement, uint32_t Options) {
  return RegexReplace(Pattern, Subject, Replacement, Options, false, true);
}

}  // namespace streams
