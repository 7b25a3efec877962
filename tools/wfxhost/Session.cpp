/*
 * Runs script commands against a loaded file-system plug-in and prints what it returned. Run
 * catches a command's errors and either expands a block or passes the command to Execute, which
 * replaces placeholders, sorts the words by the command table and calls the handler. A typical
 * handler resolves paths, picks the ANSI or wide export, hands over guarded buffers and checks
 * them before printing a result line. Result codes of the plug-in are printed, not treated as
 * failures; a command fails by throwing. Workers of a parallel block use copies of the session but
 * share the entries remembered from listings.
 */
#include "tools/wfxhost/Session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tools/wfxhost/TextCodec.h"

namespace wfxhost {
namespace {

// Bytes behind every buffer handed to the plug-in, to catch writes past it.
constexpr size_t GuardBytes = 64;
// Must differ from zero, so that a terminating zero written one place too far changes a guard byte
// and is noticed.
constexpr uint8_t GuardByte = 0xA5;
// A listing longer than this is taken for a plug-in that never ends one.
constexpr int MaxEntries = 1000000;
// Interface version handed to FsSetDefaultParams.
constexpr uint32_t InterfaceVersionHi = 2;
constexpr uint32_t InterfaceVersionLow = 10;

// A buffer for the plug-in to read or write, followed by guard bytes.
class GuardedBuffer {
 public:
  // Size_ keeps the usable length, as Bytes_ is longer by the guard: a buffer of 256 bytes takes
  // 320, with the guard at offsets 256 to 319. With Bytes = 0 the vector still holds the guard, so
  // Data() points at real memory and Check can tell when the plug-in changed even its first byte.
  explicit GuardedBuffer(size_t Bytes, uint8_t Fill = 0) : Bytes_(Bytes, Fill), Size_(Bytes) {
    Bytes_.insert(Bytes_.end(), GuardBytes, GuardByte);
  }
  void* Data() { return Bytes_.data(); }
  const uint8_t* Bytes() const { return Bytes_.data(); }
  char* Chars() { return reinterpret_cast<char*>(Bytes_.data()); }
  wfx::WCHAR* Units() { return reinterpret_cast<wfx::WCHAR*>(Bytes_.data()); }
  size_t Size() const { return Size_; }
  // Resets the usable part only; the guard has to stay as it is for the next Check.
  void Fill(uint8_t Value) { std::fill_n(Bytes_.begin(), Size_, Value); }
  // Throws when the plug-in wrote behind the buffer.
  void Check(const std::string& What) const {
    for (size_t i = Size_; i < Bytes_.size(); ++i) {
      if (Bytes_[i] != GuardByte) {
        throw CommandError("the plug-in wrote past the end of the " + What + " (" +
                           std::to_string(Size_) + " bytes)");
      }
    }
  }
  // Reads up to the first zero but not beyond Size_, so a text the plug-in left unterminated ends
  // with the buffer and does not run into the guard. A handler that must tell the two cases apart
  // asks AnsiTerminated or WideTerminated first.
  std::string Ansi() const {
    const char* text = reinterpret_cast<const char*>(Bytes_.data());
    return std::string(text, BoundedLength(text, Size_));
  }
  std::u16string Wide() const {
    const auto* text = reinterpret_cast<const char16_t*>(Bytes_.data());
    // The bound counts 16-bit units, half the byte size: 512 bytes hold at most 255 units and
    // their zero.
    return std::u16string(text, BoundedLength(text, Size_ / 2));
  }
  // A text that fills all Size_ bytes has no place for its zero and counts as not terminated. Such
  // a text passes Check, since the guard is untouched, so the two tests complement each other.
  bool AnsiTerminated() const {
    return BoundedLength(reinterpret_cast<const char*>(Bytes_.data()), Size_) < Size_;
  }
  bool WideTerminated() const {
    return BoundedLength(reinterpret_cast<const char16_t*>(Bytes_.data()), Size_ / 2) < Size_ / 2;
  }

 private:
  std::vector<uint8_t> Bytes_;
  size_t Size_;
};

// A writable copy of Text for the plug-in, at least Units characters long.
GuardedBuffer AnsiArg(const std::string& Text, size_t Units = wfx::MAX_PATH) {
  // The plug-in reads up to the first zero, so one inside the text would silently cut it short.
  if (Text.find('\0') != std::string::npos)
    throw CommandError("text holds a zero byte: " + QuoteBytes(Text));
  // The buffer starts zeroed and is at least one byte longer than the text, which terminates the
  // copy below. The larger minimum leaves the plug-in room to write back a longer name.
  GuardedBuffer buffer(std::max(Units, Text.size() + 1));
  memcpy(buffer.Data(), Text.data(), Text.size());
  return buffer;
}

// Script words are held as UTF-8 and become UTF-16 here. Text that does not convert fails the
// command, whereas AnsiArg passes its bytes on without looking at their encoding.
GuardedBuffer WideArg(const std::string& Text, size_t Units = wfx::MAX_PATH) {
  std::u16string wide;
  if (!Utf8ToUtf16(Text, wide)) throw CommandError("text is not UTF-8: " + QuoteBytes(Text));
  if (wide.find(u'\0') != std::u16string::npos)
    throw CommandError("text holds a zero character: " + QuoteBytes(Text));
  // Units counts characters, so the larger of the minimum and the text with its zero is doubled to
  // get bytes: a text of three characters with Units = 1 takes 2 * 4 = 8 bytes.
  GuardedBuffer buffer(2 * std::max(Units, wide.size() + 1));
  memcpy(buffer.Data(), wide.data(), 2 * wide.size());
  return buffer;
}

// A path argument: it and its terminating zero must fit the host's buffer.
GuardedBuffer PathArg(bool Wide, const std::string& Path) {
  std::u16string wide;
  // The limit counts what the plug-in will see, UTF-16 units for the wide form and bytes for the
  // ANSI one: 200 letters of two UTF-8 bytes each are 200 units but 400 bytes. Text that is not
  // UTF-8 passes this test and is refused by WideArg.
  if (Wide && Utf8ToUtf16(Path, wide) && wide.size() >= wfx::MAX_PATH)
    throw CommandError("path longer than " + std::to_string(wfx::MAX_PATH - 1) + " characters");
  if (!Wide && Path.size() >= wfx::MAX_PATH)
    throw CommandError("path longer than " + std::to_string(wfx::MAX_PATH - 1) + " bytes");
  return Wide ? WideArg(Path) : AnsiArg(Path);
}

// Takes decimal or 0x-prefixed hex with an optional sign in front, so -0x10 gives -16, and accepts
// Min and Max themselves. The callers cast the result to narrower types; the range they pass is
// what keeps those casts from losing bits.
int64_t ParseNumber(const std::string& Text, int64_t Min, int64_t Max, const std::string& What) {
  int64_t value = 0;
  std::string_view digits = Text;
  bool negative = false;
  // std::from_chars takes neither a plus sign nor a 0x prefix, so both are removed by hand before
  // it runs.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // Needs at least one character after the prefix: a bare 0x stays decimal, stops at the x and is
  // refused below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The end test refuses trailing text: 12abc parses as 12 but stops before the a.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    throw CommandError(What + " is not a number: " + QuoteBytes(Text));
  if (negative) value = -value;
  if (value < Min || value > Max) {
    throw CommandError(What + " out of range " + std::to_string(Min) + ".." + std::to_string(Max) +
                       ": " + Text);
  }
  return value;
}

// Copies the bytes instead of casting the pointer, so Offset needs no alignment. The value is
// taken in the machine's own byte order.
uint32_t ReadU32(const uint8_t* Bytes, size_t Offset) {
  uint32_t value;
  memcpy(&value, Bytes + Offset, 4);
  return value;
}

wfx::FILETIME ReadFileTime(const uint8_t* Bytes, size_t Offset) {
  wfx::FILETIME time;
  memcpy(&time, Bytes + Offset, sizeof(time));
  return time;
}

std::string Hex32(uint32_t Value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08X", Value);
  return text;
}

// 0 for no time, "unknown" for the interface's no-time mark, otherwise the
// UTC time in ISO form (with the 100-ns fraction when there is one).
std::string FormatFileTime(const wfx::FILETIME& Time) {
  const uint64_t value = (static_cast<uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
  if (value == 0) return "0";
  if (Time.dwLowDateTime == wfx::FileTimeUnknownLow &&
      Time.dwHighDateTime == wfx::FileTimeUnknownHigh)
    return "unknown";
  const std::string raw = "filetime:" + std::to_string(value);
  // Such a value would not fit the signed arithmetic below, so it is shown as the raw number.
  if (value > static_cast<uint64_t>(INT64_MAX)) return raw;
  const int64_t since_epoch =
      static_cast<int64_t>(value) - static_cast<int64_t>(wfx::FileTimeUnixEpoch);
  // The count runs in steps of 100 ns, 10000000 to the second. Division truncates toward zero, so
  // a time before 1970 leaves a negative rest, which borrows one second: -1 gives 0 seconds and
  // -1, then -1 second and 9999999, printed as 1969-12-31T23:59:59.9999999Z.
  int64_t seconds = since_epoch / 10000000;
  int64_t fraction = since_epoch % 10000000;
  if (fraction < 0) fraction += 10000000, --seconds;
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  // The ISO form here has four digits for the year, so a later year falls back to the raw number
  // as well.
  if (gmtime_r(&t, &parts) == nullptr || parts.tm_year + 1900 > 9999) return raw;
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  std::string out = text;
  if (fraction != 0) {
    snprintf(text, sizeof(text), ".%07lld", static_cast<long long>(fraction));
    out += text;
  }
  return out + "Z";
}

std::string FileResultName(int32_t Code) {
  static const char* const names[] = {
      "ok",         "exists",    "notfound",     "readerror",
      "writeerror", "userabort", "notsupported", "existsresumeallowed"};
  // The code itself is the index, so the order of the table has to follow codes 0 to 7 and the
  // bound has to follow its length.
  if (Code >= 0 && Code <= 7) return names[Code];
  return "unknown";
}

// A code outside the list is no error; CmdExec prints the number beside the name, so nothing is
// lost.
std::string ExecResultName(int32_t Code) {
  switch (Code) {
    case wfx::erOk:
      return "ok";
    case wfx::erError:
      return "error";
    case wfx::erYourself:
      return "yourself";
    case wfx::erSymlink:
      return "symlink";
    default:
      return "unknown";
  }
}

std::string IconResultName(int32_t Code) {
  switch (Code) {
    case wfx::irUseDefault:
      return "default";
    case wfx::irExtracted:
      return "extracted";
    case wfx::irExtractedDestroy:
      return "extracted_destroy";
    case wfx::irDelayed:
      return "delayed";
    default:
      return "unknown";
  }
}

// Names of field types; Value selects the name of 0 (delayed value or end of
// the field list).
std::string FieldTypeName(int32_t Type, bool Value) {
  switch (Type) {
    case 0:
      return Value ? "delayed" : "nomorefields";
    case wfx::ftNumeric32:
      return "numeric32";
    case wfx::ftNumeric64:
      return "numeric64";
    case wfx::ftNumericFloating:
      return "floating";
    case wfx::ftDate:
      return "date";
    case wfx::ftTime:
      return "time";
    case wfx::ftBoolean:
      return "boolean";
    case wfx::ftMultipleChoice:
      return "multiplechoice";
    case wfx::ftString:
      return "string";
    case wfx::ftFullText:
      return "fulltext";
    case wfx::ftDateTime:
      return "datetime";
    case wfx::ftStringW:
      return "stringw";
    case wfx::ftNoSuchField:
      return "nosuchfield";
    case wfx::ftFileError:
      return "fileerror";
    case wfx::ftFieldEmpty:
      return "fieldempty";
    case wfx::ftOnDemand:
      return "ondemand";
    case wfx::ftNotSupported:
      return "notsupported";
    case wfx::ftSetCancel:
      return "setcancel";
    default:
      return "unknown";
  }
}

// Built once on first use and only read afterwards, so threads can share it without a lock.
// CmdStatus falls back to a plain number for an operation that has no name here.
const std::map<std::string, int32_t>& StatusOperations() {
  static const std::map<std::string, int32_t> ops = {
      {"list", wfx::soList},
      {"get_single", wfx::soGetSingle},
      {"get_multi", wfx::soGetMulti},
      {"put_single", wfx::soPutSingle},
      {"put_multi", wfx::soPutMulti},
      {"renmov_single", wfx::soRenMovSingle},
      {"renmov_multi", wfx::soRenMovMulti},
      {"delete", wfx::soDelete},
      {"attrib", wfx::soAttrib},
      {"mkdir", wfx::soMkDir},
      {"exec", wfx::soExec},
      {"calcsize", wfx::soCalcSize},
      {"search", wfx::soSearch},
      {"search_text", wfx::soSearchText},
      {"sync_search", wfx::soSyncSearch},
      {"sync_get", wfx::soSyncGet},
      {"sync_put", wfx::soSyncPut},
      {"sync_delete", wfx::soSyncDelete},
      {"get_multi_thread", wfx::soGetMultiThread},
      {"put_multi_thread", wfx::soPutMultiThread},
  };
  return ops;
}

// What the listings told about each entry, for the remote information of
// later downloads, renames and moves. Shared by all host threads.
struct TKnownEntries {
  // Held for each access to Entries, as one thread may list a folder while another looks up a
  // file.
  std::mutex Lock;
  // The key is the full remote path, with the name in UTF-8 from a wide listing and as raw bytes
  // from an ANSI one. A later listing of the same entry replaces its record.
  std::map<std::string, wfx::tRemoteInfo> Entries;
};

// The static is created on first use, and only once even when several threads arrive together.
TKnownEntries& Known() {
  static TKnownEntries known;
  return known;
}

// Returns a copy, so the lock is not held while the plug-in works with the record. A path that no
// listing has shown gives an all-zero record, which the callers pass on like a known one.
wfx::tRemoteInfo KnownInfo(const std::string& Path) {
  std::lock_guard<std::mutex> guard(Known().Lock);
  const auto it = Known().Entries.find(Path);
  if (it != Known().Entries.end()) return it->second;
  wfx::tRemoteInfo info;
  memset(&info, 0, sizeof(info));
  return info;
}

// The root is the one resolved path that ends in a slash. Without the special case an entry there
// would be stored as //name, and a lookup of /name would miss it.
std::string JoinRemote(const std::string& Dir, const std::string& Name) {
  return Dir == "/" ? "/" + Name : Dir + "/" + Name;
}

std::string Quote(const std::string& Utf8) {
  return QuoteBytes(Utf8);
}

// std::to_chars picks the shortest text that reads back as the same double, so 0.1 prints as 0.1.
// It writes no terminating zero, so the length has to come from result.ptr.
std::string FormatDouble(double Value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof(text), Value);
  return std::string(text, result.ptr);
}

}  // namespace

// Parsed arguments of one command.
struct Session::TArgs {
  // Words taken by position, placeholders already replaced. Execute makes sure of at least MinArgs
  // of them, so handlers index the required ones without a test and check the size only for
  // optional ones.
  std::vector<std::string> Pos;
  // Holds only keys that the command's table row lists; when one is given twice, the last value
  // stays.
  std::map<std::string, std::string> Keys;
  std::set<std::string> Flags;

  bool Has(const std::string& Flag) const { return Flags.count(Flag) != 0; }
  bool HasKey(const std::string& Key) const { return Keys.count(Key) != 0; }
  // Throws when the key is missing, so HasKey has to be asked first.
  const std::string& Key(const std::string& Name) const { return Keys.at(Name); }
  std::string Word(size_t Index, const std::string& Default = "") const {
    return Index < Pos.size() ? Pos[Index] : Default;
  }
};

// One row of the command table. MinArgs is more than a lower limit: that many words are taken by
// position whatever they look like, and only later words are tried as key=value options or flags.
struct Session::TCommandInfo {
  const char* Name;
  int MinArgs;
  int MaxArgs;  // -1: every further word is an argument (no options)
  std::vector<std::string> Keys;
  std::vector<std::string> Flags;
  const char* Usage;
  void (Session::*Handler)(const TArgs&);
};

// Execute and CmdHelp both work from this table, so a new row brings the command and its help line
// together. The usage text is written by hand and has to be kept in step with the counts, keys and
// flags of its row. parallel and repeat are absent because Run handles them before any lookup.
const std::vector<Session::TCommandInfo>& Session::Commands() {
  static const std::vector<TCommandInfo> commands = {
      {"init", 0, 1, {}, {}, "init [NR]", &Session::CmdInit},
      {"params", 0, 1, {}, {}, "params [INIFILE]", &Session::CmdParams},
      {"root", 0, 1, {}, {}, "root [MAXLEN]", &Session::CmdRoot},
      {"list", 0, 1, {"fill"}, {}, "list [PATH] [fill=BYTE]", &Session::CmdList},
      {"get",
       2,
       2,
       {"flags"},
       {"overwrite", "resume", "move", "noinfo"},
       "get REMOTE LOCAL [overwrite] [resume] [move] [flags=N] [noinfo]",
       &Session::CmdGet},
      {"put",
       2,
       2,
       {"flags"},
       {"overwrite", "resume", "move"},
       "put LOCAL REMOTE [overwrite] [resume] [move] [flags=N]",
       &Session::CmdPut},
      {"mkdir", 1, 1, {}, {}, "mkdir PATH", &Session::CmdMkDir},
      {"rmdir", 1, 1, {}, {}, "rmdir PATH", &Session::CmdRmDir},
      {"delete", 1, 1, {}, {}, "delete PATH", &Session::CmdDelete},
      {"rename",
       2,
       2,
       {},
       {"overwrite", "noinfo"},
       "rename OLD NEW [overwrite] [noinfo]",
       &Session::CmdRename},
      {"copy",
       2,
       2,
       {},
       {"overwrite", "noinfo"},
       "copy OLD NEW [overwrite] [noinfo]",
       &Session::CmdCopy},
      {"exec", 2, -1, {}, {}, "exec PATH VERB...", &Session::CmdExec},
      {"fields", 0, 0, {"maxlen"}, {}, "fields [maxlen=N]", &Session::CmdFields},
      {"value",
       2,
       2,
       {"unit", "maxlen"},
       {"delay", "unicode"},
       "value PATH FIELD [unit=N] [maxlen=N] [delay] [unicode]",
       &Session::CmdValue},
      {"columns", 1, 1, {}, {"delay"}, "columns PATH [delay]", &Session::CmdColumns},
      {"view", 0, 0, {"maxlen"}, {}, "view [maxlen=N]", &Session::CmdView},
      {"icon",
       1,
       1,
       {},
       {"small", "background"},
       "icon PATH [small] [background]",
       &Session::CmdIcon},
      {"status", 3, 3, {}, {}, "status PATH start|end OPERATION", &Session::CmdStatus},
      {"disconnect", 1, 1, {}, {}, "disconnect PATH", &Session::CmdDisconnect},
      {"stopvalue", 1, 1, {}, {}, "stopvalue PATH", &Session::CmdStopValue},
      {"setvalue",
       3,
       3,
       {"unit", "flags"},
       {},
       "setvalue PATH FIELD TEXT [unit=N] [flags=N]",
       &Session::CmdSetValue},
      {"fieldflags", 1, 1, {}, {}, "fieldflags FIELD", &Session::CmdFieldFlags},
      {"bgflags", 0, 0, {}, {}, "bgflags", &Session::CmdBgFlags},
      {"unloading", 0, 0, {}, {}, "unloading", &Session::CmdUnloading},
      {"exports", 0, 0, {}, {}, "exports", &Session::CmdExports},
      {"form", 1, 1, {}, {}, "form auto|ansi|wide", &Session::CmdForm},
      {"cd", 1, 1, {}, {}, "cd PATH", &Session::CmdCd},
      {"pwd", 0, 0, {}, {}, "pwd", &Session::CmdPwd},
      {"answer",
       1,
       2,
       {},
       {},
       "answer yes|no [TEXT] | answer default auto|yes|no | answer clear",
       &Session::CmdAnswer},
      {"cancel", 1, 1, {}, {}, "cancel off|at=PERCENT|after=CALLS", &Session::CmdCancel},
      {"progress", 1, 1, {}, {}, "progress show|quiet", &Session::CmdProgress},
      {"log", 1, 1, {}, {}, "log show|quiet", &Session::CmdLog},
      {"echo", 0, -1, {}, {}, "echo TEXT...", &Session::CmdEcho},
      {"sleep", 1, 1, {}, {}, "sleep MILLISECONDS", &Session::CmdSleep},
      {"help", 0, 0, {}, {}, "help", &Session::CmdHelp},
  };
  return commands;
}

// Form_ only starts from the options; the form command changes it later without touching Options_.
Session::Session(Plugin& P, const THostOptions& Options)
    : Plugin_(P), Options_(Options), Form_(Options.Form) {}

// Returns false when the command threw or when a command inside a block failed. Errors end here as
// one printed line, and the caller decides from the return value whether to go on. RunParallel and
// RunRepeat come back in through this method for each inner command, so those errors carry their
// own line numbers.
bool Session::Run(const ScriptCommand& Cmd) {
  if (Options_.Echo) OutLine("> " + Cmd.Text);
  ResetCallTime();
  const std::string name = Cmd.Words.empty() ? "" : Cmd.Words[0];
  try {
    if (name == "parallel" || name == "repeat") {
      // The count is the only argument. It may hold placeholders, so an inner repeat can depend on
      // an outer one: repeat %i runs once in the first outer round, twice in the second, and so
      // on.
      if (Cmd.Words.size() != 2) throw CommandError("usage: " + name + " N ... end");
      if (name == "parallel") {
        return RunParallel(
            Cmd, static_cast<int>(ParseNumber(Substitute(Cmd.Words[1]), 1, 64, "thread count")));
      }
      return RunRepeat(
          Cmd, static_cast<int>(ParseNumber(Substitute(Cmd.Words[1]), 0, 1000000, "repeat count")));
    }
    // Execute reads Words[0], so a command needs at least one word here; ScriptReader::Next
    // returns no other kind.
    Execute(Cmd);
    return true;
  } catch (const CommandError& e) {
    OutLine("error line " + std::to_string(Cmd.Line) + ": " + name + ": " + e.what());
  } catch (const std::exception& e) {
    OutLine("error line " + std::to_string(Cmd.Line) + ": " + name + ": " + e.what());
  }
  return false;
}

// Replaces %% by a percent sign, %t by the thread number (0 outside a parallel block) and %i by
// the counter of the innermost repeat (0 outside one). A % before anything else stays as written.
// In thread 2 and round 5, f%t_%i%% becomes f2_5%.
std::string Session::Substitute(const std::string& Word) const {
  if (Word.find('%') == std::string::npos) return Word;
  std::string out;
  for (size_t i = 0; i < Word.size(); ++i) {
    if (Word[i] == '%' && i + 1 < Word.size()) {
      const char c = Word[i + 1];
      if (c == '%') {
        out += '%';
        // Steps over the second percent sign so that it cannot open another placeholder: %%t gives
        // %t and not a thread number.
        ++i;
        continue;
      }
      if (c == 't') {
        out += std::to_string(ThreadIndex_);
        ++i;
        continue;
      }
      if (c == 'i') {
        out += std::to_string(RepeatIndex_.empty() ? 0 : RepeatIndex_.back());
        ++i;
        continue;
      }
    }
    out += Word[i];
  }
  return out;
}

// Looks the command up, sorts its words into positions, keys and flags, and calls the handler; a
// wrong word throws before the plug-in is reached. With get /a b.bin flags=4 move, the first two
// words become positions, Keys gets 4 under flags, and Flags gets move.
void Session::Execute(const ScriptCommand& Cmd) {
  const std::string& name = Cmd.Words[0];
  const TCommandInfo* command = nullptr;
  for (const TCommandInfo& candidate : Commands()) {
    if (name == candidate.Name) command = &candidate;
  }
  if (command == nullptr) throw CommandError("unknown command (try help)");
  TArgs args;
  const auto usage = [&]() { return std::string("usage: ") + command->Usage; };
  for (size_t i = 1; i < Cmd.Words.size(); ++i) {
    std::string word = Substitute(Cmd.Words[i]);
    const int position = static_cast<int>(args.Pos.size());
    // Required and free-form words skip the option tests. A local file named a=b or overwrite can
    // thus be given to get, and cancel receives at=50 as it stands.
    if (command->MaxArgs < 0 || position < command->MinArgs) {
      args.Pos.push_back(std::move(word));
      continue;
    }
    const size_t equals = word.find('=');
    // An unknown key is no error yet: with list a=b the word falls through to the end and becomes
    // the path, since MaxArgs leaves a place for it.
    if (equals != std::string::npos) {
      const std::string key = word.substr(0, equals);
      bool known = false;
      for (const std::string& k : command->Keys) known = known || k == key;
      if (known) {
        args.Keys[key] = word.substr(equals + 1);
        continue;
      }
    }
    bool flag = false;
    for (const std::string& f : command->Flags) flag = flag || f == word;
    if (flag) {
      args.Flags.insert(word);
      continue;
    }
    // position is the count before this word, so reaching MaxArgs means that the places are taken.
    if (position >= command->MaxArgs)
      throw CommandError("unexpected " + Quote(word) + "; " + usage());
    args.Pos.push_back(std::move(word));
  }
  if (static_cast<int>(args.Pos.size()) < command->MinArgs) throw CommandError(usage());
  // Has to come before the handler, so that the progress count it prints belongs to this command
  // alone.
  BeginCallbacks();
  (this->*command->Handler)(args);
}

// Clears the counters but leaves Callbacks_.Cancel alone, so a rule set by the cancel command
// stays in force for later commands. The registered pointer leads into this session, so it must be
// replaced before the session goes away; RunParallel does that for its workers.
void Session::BeginCallbacks() {
  Callbacks_.ProgressCalls = 0;
  Callbacks_.LastPercent = -1;
  Callbacks_.Cancelled = false;
  SetThreadCallbacks(&Callbacks_);
}

// Starts Threads workers that each run the whole body, waits for them and reports how many failed.
// Each worker is a copy of this session, so a cd, form or cancel inside the block ends with its
// thread. The repeat counters are copied along, so %i still shows the round of a repeat around the
// block.
bool Session::RunParallel(const ScriptCommand& Cmd, int Threads) {
  // Only workers have a nonzero index, so this also catches a parallel block that sits in a repeat
  // inside another parallel block.
  if (ThreadIndex_ != 0) throw CommandError("parallel blocks do not nest");
  std::vector<std::thread> threads;
  // One byte per worker, written by its own thread and read after the join. std::vector<bool>
  // would pack several flags into one byte and turn those writes into a data race.
  std::vector<char> failed(Threads, 0);
  for (int k = 1; k <= Threads; ++k) {
    threads.emplace_back([this, &Cmd, &failed, k]() {
      // The copy is made in the new thread, so this session must not change until the joins are
      // done; the starting thread only starts and joins threads meanwhile.
      Session worker(*this);
      // Workers count from 1, as 0 marks a session outside any block. The index into failed is one
      // lower for that reason.
      worker.ThreadIndex_ = k;
      SetHostThread("[t" + std::to_string(k) + "] ");
      for (const ScriptCommand& inner : Cmd.Body) {
        if (!worker.Run(inner)) {
          failed[k - 1] = 1;
          // Stops this worker only; the others go on with their own run of the body.
          if (!Options_.KeepGoing) break;
        }
      }
      // worker is destroyed on leaving the lambda, and the pointer registered by its last command
      // leads into it.
      SetThreadCallbacks(nullptr);
    });
  }
  int failures = 0;
  for (int k = 0; k < Threads; ++k) {
    threads[k].join();
    failures += failed[k];
  }
  SetThreadCallbacks(&Callbacks_);
  OutLine("result parallel threads=" + std::to_string(Threads) +
          " failed=" + std::to_string(failures));
  return failures == 0;
}

// Runs the body Times times with a counter starting at 1; zero times succeeds without running
// anything. The counters form a stack because the body may hold another repeat, and %i reads the
// top one. With KeepGoing a failed command does not end the rounds, but the result is still false.
bool Session::RunRepeat(const ScriptCommand& Cmd, int Times) {
  bool ok = true;
  RepeatIndex_.push_back(0);
  for (int i = 1; i <= Times; ++i) {
    RepeatIndex_.back() = i;
    for (const ScriptCommand& inner : Cmd.Body) {
      if (!Run(inner)) {
        ok = false;
        if (!Options_.KeepGoing) {
          // The early way out has to remove the counter too, or commands after the block would
          // still see a round number in %i.
          RepeatIndex_.pop_back();
          return false;
        }
      }
    }
  }
  RepeatIndex_.pop_back();
  return ok;
}

// Sends the opening calls through Run as if a script held them, so they print and fail like other
// commands; being no script lines, they carry line number 0. init comes first, and params follows
// only when the plug-in exports that call. A nonzero code from init does not stop the start,
// because CmdInit just prints it.
bool Session::Start() {
  if (Plugin_.FsInit == nullptr && Plugin_.FsInitW == nullptr) {
    OutLine("error start: init: the plug-in exports neither FsInitW nor FsInit");
    return false;
  }
  ScriptCommand init;
  init.Words = {"init"};
  init.Text = "init";
  if (!Run(init)) return false;
  if (Plugin_.FsSetDefaultParams == nullptr) return true;
  ScriptCommand params;
  params.Words = {"params"};
  params.Text = "params";
  return Run(params);
}

// The call is optional, so a plug-in without it is left alone. The result of Run is dropped: a
// failure has already printed its line, and nothing in this method depends on it.
void Session::Finish() {
  if (Plugin_.FsContentPluginUnloading == nullptr) return;
  ScriptCommand unloading;
  unloading.Words = {"unloading"};
  unloading.Text = "unloading";
  Run(unloading);
}

// Makes an absolute path without empty, . or .. parts, so that different spellings of one path
// give the same key for the remembered entries. With Cwd_ = /a/b, the argument ../c//./d becomes
// /a/b/../c//./d; the .. drops b, and the result is /a/c/d.
std::string Session::ResolveRemote(const std::string& Arg) const {
  if (Arg.empty()) throw CommandError("empty remote path");
  const std::string full = Arg[0] == '/' ? Arg : Cwd_ + "/" + Arg;
  std::vector<std::string> parts;
  size_t start = 0;
  // The last part has no slash behind it: slash is then set to the size and start moves past it,
  // which ends the loop.
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(start, slash - start);
    if (part == "..") {
      // A .. at the root is ignored, so /../x gives /x.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// Puts the working folder in front of a relative name and changes nothing else: . and .. stay in
// the path, unlike in ResolveRemote.
std::string Session::ResolveLocal(const std::string& Arg) {
  if (Arg.empty()) throw CommandError("empty local path");
  if (Arg[0] == '/') return Arg;
  // getcwd fails when the folder name does not fit this buffer, and the command then ends before
  // the plug-in is called.
  char cwd[wfx::MAX_PATH];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) throw CommandError("cannot read the current folder");
  return std::string(cwd) + "/" + Arg;
}

// Chooses between the two exports of one function and returns true for the wide one. A forced form
// fails when its export is missing and does not fall back; fmAuto prefers wide and takes ANSI
// otherwise. Name is the ANSI name, to which the messages add a W. On return the chosen pointer is
// not null, and the handlers rely on that when they call it.
template <class TAnsi, class TWide>
bool Session::PickWide(TAnsi Ansi, TWide Wide, const char* Name) const {
  switch (Form_) {
    case fmWide:
      if (Wide == nullptr)
        throw CommandError(std::string("the plug-in does not export ") + Name + "W");
      return true;
    case fmAnsi:
      if (Ansi == nullptr) throw CommandError(std::string("the plug-in does not export ") + Name);
      return false;
    case fmAuto:
      break;
  }
  if (Wide != nullptr) return true;
  if (Ansi != nullptr) return false;
  throw CommandError(std::string("the plug-in exports neither ") + Name + "W nor " + Name);
}

// ---- commands that call the plug-in ----

void Session::CmdInit(const TArgs& A) {
  const int32_t nr =
      A.Pos.empty()
          ? Options_.PluginNr
          : static_cast<int32_t>(ParseNumber(A.Pos[0], INT32_MIN, INT32_MAX, "plug-in number"));
  const bool wide = PickWide(Plugin_.FsInit, Plugin_.FsInitW, "FsInit");
  // The callbacks have to match the form of the call: FsInitW gets the wide set and FsInit the
  // ANSI one. The code is printed as it comes, and a nonzero one does not fail the command.
  const int32_t code = wide ? Plugin_.FsInitW(nr, HostProgressW, HostLogW, HostRequestW)
                            : Plugin_.FsInit(nr, HostProgress, HostLog, HostRequest);
  OutLine("result init form=" + FormName(wide) + " nr=" + std::to_string(nr) +
          " code=" + std::to_string(code));
}

void Session::CmdParams(const TArgs& A) {
  if (Plugin_.FsSetDefaultParams == nullptr)
    throw CommandError("the plug-in does not export FsSetDefaultParams");
  const std::string ini = ResolveLocal(A.Pos.empty() ? Options_.IniFile : A.Pos[0]);
  // The copy below takes the characters without their zero; the terminator comes from the memset,
  // so the name has to stay shorter than MAX_PATH.
  if (ini.size() >= wfx::MAX_PATH) throw CommandError("ini file name too long");
  GuardedBuffer record(sizeof(wfx::tFsDefaultParamStruct));
  wfx::tFsDefaultParamStruct params;
  memset(&params, 0, sizeof(params));
  params.size = sizeof(params);
  params.PluginInterfaceVersionLow = InterfaceVersionLow;
  params.PluginInterfaceVersionHi = InterfaceVersionHi;
  memcpy(params.DefaultIniName, ini.data(), ini.size());
  // The record is built in a typed local and then copied in front of the guard bytes, so a write
  // behind the structure shows in the check after the call.
  memcpy(record.Data(), &params, sizeof(params));
  Plugin_.FsSetDefaultParams(static_cast<wfx::tFsDefaultParamStruct*>(record.Data()));
  record.Check("default-parameters record");
  OutLine("result params ini=" + Quote(ini));
}

void Session::CmdRoot(const TArgs& A) {
  if (Plugin_.FsGetDefRootName == nullptr)
    throw CommandError("the plug-in does not export FsGetDefRootName");
  const int32_t maxlen =
      A.Pos.empty() ? wfx::MAX_PATH
                    : static_cast<int32_t>(ParseNumber(A.Pos[0], INT32_MIN, 1 << 20, "maxlen"));
  // A zero or negative maxlen reaches the plug-in unchanged, while the buffer then has no usable
  // bytes, so even one stray terminating zero lands in the guard and fails the command.
  GuardedBuffer buffer(maxlen > 0 ? static_cast<size_t>(maxlen) : 0);
  Plugin_.FsGetDefRootName(buffer.Chars(), maxlen);
  buffer.Check("root-name buffer");
  std::string line = "result root maxlen=" + std::to_string(maxlen) + " text=";
  // With no usable bytes there is no text to look at, and testing for a terminator would fail
  // every such call.
  if (maxlen <= 0) {
    line += "none";
  } else {
    if (!buffer.AnsiTerminated()) throw CommandError("root name not terminated within maxlen");
    line += Quote(buffer.Ansi());
  }
  OutLine(line);
}

// Walks one folder with find-first, find-next and find-close, prints the entries and remembers
// them for KnownInfo. Once a handle is open, a broken record is noted in failure and not thrown at
// once, so that the handle is closed before the command fails.
void Session::CmdList(const TArgs& A) {
  const std::string path = ResolveRemote(A.Word(0, Cwd_));
  const uint8_t fill =
      A.HasKey("fill") ? static_cast<uint8_t>(ParseNumber(A.Key("fill"), 0, 255, "fill")) : 0;
  const bool wide = PickWide(Plugin_.FsFindFirst, Plugin_.FsFindFirstW, "FsFindFirst");
  // The calls that continue and close a listing are tested before it is opened, so no handle is
  // obtained that could not be used or closed.
  if (wide ? Plugin_.FsFindNextW == nullptr : Plugin_.FsFindNext == nullptr)
    throw CommandError(std::string("the plug-in does not export ") +
                       (wide ? "FsFindNextW" : "FsFindNext"));
  if (Plugin_.FsFindClose == nullptr) throw CommandError("the plug-in does not export FsFindClose");

  GuardedBuffer path_arg = PathArg(wide, path);
  // The fill value makes fields visible that the plug-in does not set: with fill=255 an untouched
  // attribute field prints as 0xFFFFFFFF instead of a plausible zero.
  GuardedBuffer record(wide ? wfx::FindDataWSize : wfx::FindDataASize, fill);
  // A successful call need not reset errno, so it is cleared here to keep an older error out of
  // the result line, and read right after the call before anything else can change it.
  errno = 0;
  const wfx::HANDLE handle =
      wide ? Plugin_.FsFindFirstW(path_arg.Units(),
                                  static_cast<wfx::WIN32_FIND_DATAW*>(record.Data()))
           : Plugin_.FsFindFirst(path_arg.Chars(),
                                 static_cast<wfx::WIN32_FIND_DATAA*>(record.Data()));
  const int error_code = errno;
  path_arg.Check("path buffer");
  const std::string head = "result list form=" + FormName(wide) + " path=" + Quote(path);
  // A failed find-first gives no handle, so there is nothing to close. The command itself still
  // succeeds, with the error number in its line.
  if (handle == wfx::INVALID_HANDLE_VALUE) {
    record.Check("find record");
    OutLine(head + " handle=-1 entries=0 errno=" + std::to_string(error_code));
    return;
  }

  // Prints the entry in the record; a record that breaks the interface ends
  // the listing (the handle is closed all the same).
  std::string failure;
  // Returns whether the listing may go on; on false the reason is in failure. The guard is tested
  // before any field is read, so a record that was overrun is neither printed nor remembered.
  const auto print_entry = [&]() {
    try {
      record.Check("find record");
    } catch (const CommandError& e) {
      failure = e.what();
      return false;
    }
    // Fields are read by byte offset. The attributes (4 bytes), three times (24), the size (8) and
    // two reserved words (8) put the name at offset 44 in both forms; the short name of 14
    // characters follows after MAX_PATH characters.
    const uint8_t* bytes = record.Bytes();
    std::string name, shown_name, alt;
    if (wide) {
      const auto* units = reinterpret_cast<const char16_t*>(bytes + 44);
      const size_t length = BoundedLength(units, wfx::MAX_PATH);
      if (length == wfx::MAX_PATH) {
        failure =
            "entry name not terminated within " + std::to_string(wfx::MAX_PATH) + " characters";
        return false;
      }
      const std::u16string_view text(units, length);
      name = Utf16ToUtf8(text);
      shown_name = QuoteUtf16(text);
      const auto* alt_units = units + wfx::MAX_PATH;
      // A short name without a zero is shown with all its 14 units and does not end the listing,
      // unlike an unterminated long name.
      alt = QuoteUtf16(std::u16string_view(alt_units, BoundedLength(alt_units, 14)));
    } else {
      const auto* chars = reinterpret_cast<const char*>(bytes + 44);
      const size_t length = BoundedLength(chars, wfx::MAX_PATH);
      if (length == wfx::MAX_PATH) {
        failure = "entry name not terminated within " + std::to_string(wfx::MAX_PATH) + " bytes";
        return false;
      }
      name.assign(chars, length);
      shown_name = Quote(name);
      const char* alt_chars = chars + wfx::MAX_PATH;
      alt = Quote(std::string(alt_chars, BoundedLength(alt_chars, 14)));
    }
    const uint32_t attr = ReadU32(bytes, 0);
    // The high half comes first in the record: 1 at offset 28 and 2 at offset 32 give 4294967298.
    const uint64_t size = (static_cast<uint64_t>(ReadU32(bytes, 28)) << 32) | ReadU32(bytes, 32);
    const uint32_t reserved0 = ReadU32(bytes, 36);
    std::string line = "entry name=" + shown_name + " attr=" + Hex32(attr) +
                       " size=" + std::to_string(size) +
                       " create=" + FormatFileTime(ReadFileTime(bytes, 4)) +
                       " access=" + FormatFileTime(ReadFileTime(bytes, 12)) +
                       " write=" + FormatFileTime(ReadFileTime(bytes, 20)) +
                       " reserved0=" + Hex32(reserved0) + " reserved1=" + Hex32(ReadU32(bytes, 40));
    // Only with this attribute bit is reserved0 read as a Unix mode. It is printed in octal, so
    // 420 gives 0644.
    if (attr & wfx::FILE_ATTRIBUTE_UNIX_MODE) {
      char mode[16];
      snprintf(mode, sizeof(mode), "0%o", reserved0);
      line += std::string(" mode=") + mode;
    }
    line += " alt=" + alt;
    OutLine(line);
    wfx::tRemoteInfo info;
    info.SizeLow = ReadU32(bytes, 32);
    info.SizeHigh = ReadU32(bytes, 28);
    info.LastWriteTime = ReadFileTime(bytes, 20);
    info.Attr = static_cast<int32_t>(attr);
    // Taken after the line is printed, so other threads wait only for the insertion and not for
    // the output.
    std::lock_guard<std::mutex> guard(Known().Lock);
    Known().Entries[JoinRemote(path, name)] = info;
    return true;
  };

  int entries = 0;
  // Find-first has already filled the record, so its entry is printed before the first find-next.
  // entries goes up only after an entry was printed.
  bool more = print_entry();
  while (more) {
    ++entries;
    if (entries > MaxEntries) {
      failure = "the listing did not end after " + std::to_string(MaxEntries) + " entries";
      break;
    }
    // Wiped before each call, so a field the plug-in skips shows the fill value and not that of
    // the entry before.
    record.Fill(fill);
    const wfx::BOOL next =
        wide ? Plugin_.FsFindNextW(handle, static_cast<wfx::WIN32_FIND_DATAW*>(record.Data()))
             : Plugin_.FsFindNext(handle, static_cast<wfx::WIN32_FIND_DATAA*>(record.Data()));
    if (!next) {
      // The call that ends the listing gets the record too and can overrun it, so the guard is
      // tested once more.
      try {
        record.Check("find record");
      } catch (const CommandError& e) {
        failure = e.what();
      }
      break;
    }
    more = print_entry();
  }
  const int32_t closed = Plugin_.FsFindClose(handle);
  // Thrown only after the close. Entries printed so far stay in the output, but no result line
  // follows them.
  if (!failure.empty()) throw CommandError(failure);
  OutLine(head + " handle=" + std::to_string(handle) + " entries=" + std::to_string(entries) +
          " close=" + std::to_string(closed));
}

namespace {

// The number from flags=N is the base and the named flags are added to it, so both can be mixed
// and bits without a name can be sent as well. CmdGet and CmdPut share this.
int32_t CopyFlagsOf(const std::map<std::string, std::string>& Keys,
                    const std::set<std::string>& Flags) {
  int32_t flags = 0;
  const auto it = Keys.find("flags");
  if (it != Keys.end())
    flags = static_cast<int32_t>(ParseNumber(it->second, 0, INT32_MAX, "flags"));
  if (Flags.count("overwrite")) flags |= wfx::cfOverwrite;
  if (Flags.count("resume")) flags |= wfx::cfResume;
  if (Flags.count("move")) flags |= wfx::cfMove;
  return flags;
}

}  // namespace

void Session::CmdGet(const TArgs& A) {
  const std::string remote = ResolveRemote(A.Pos[0]);
  const std::string local = ResolveLocal(A.Pos[1]);
  const int32_t flags = CopyFlagsOf(A.Keys, A.Flags);
  const bool wide = PickWide(Plugin_.FsGetFile, Plugin_.FsGetFileW, "FsGetFile");
  GuardedBuffer remote_arg = PathArg(wide, remote);
  GuardedBuffer local_arg = PathArg(wide, local);
  // This is a copy, so the plug-in can write to it without changing the remembered entry. With
  // noinfo the plug-in gets a null pointer instead, which is a different case from the zero record
  // of a file not listed before.
  wfx::tRemoteInfo info = KnownInfo(remote);
  wfx::tRemoteInfo* info_arg = A.Has("noinfo") ? nullptr : &info;
  const int32_t code =
      wide ? Plugin_.FsGetFileW(remote_arg.Units(), local_arg.Units(), flags, info_arg)
           : Plugin_.FsGetFile(remote_arg.Chars(), local_arg.Chars(), flags, info_arg);
  // Both names are checked before anything is printed: an overrun fails the command whatever code
  // the plug-in returned.
  remote_arg.Check("remote-name buffer");
  local_arg.Check("local-name buffer");
  // BeginCallbacks set ProgressCalls to 0 just before this handler ran, so the number does not
  // include earlier transfers.
  OutLine("result get form=" + FormName(wide) + " code=" + std::to_string(code) + " name=" +
          FileResultName(code) + " progress=" + std::to_string(Callbacks_.ProgressCalls));
}

// The mirror of CmdGet, with the local name as the first argument. The put call has no parameter
// for remote information, so there is no lookup and no noinfo flag.
void Session::CmdPut(const TArgs& A) {
  const std::string local = ResolveLocal(A.Pos[0]);
  const std::string remote = ResolveRemote(A.Pos[1]);
  const int32_t flags = CopyFlagsOf(A.Keys, A.Flags);
  const bool wide = PickWide(Plugin_.FsPutFile, Plugin_.FsPutFileW, "FsPutFile");
  GuardedBuffer local_arg = PathArg(wide, local);
  GuardedBuffer remote_arg = PathArg(wide, remote);
  const int32_t code = wide ? Plugin_.FsPutFileW(local_arg.Units(), remote_arg.Units(), flags)
                            : Plugin_.FsPutFile(local_arg.Chars(), remote_arg.Chars(), flags);
  remote_arg.Check("remote-name buffer");
  local_arg.Check("local-name buffer");
  OutLine("result put form=" + FormName(wide) + " code=" + std::to_string(code) + " name=" +
          FileResultName(code) + " progress=" + std::to_string(Callbacks_.ProgressCalls));
}

// Shared by mkdir, rmdir, delete and disconnect, whose exports take one name and return yes or no;
// the function types of FsMkDir serve for all four. A false from the plug-in is printed as the
// result and does not fail the command.
void Session::OneNameBool(const TArgs& A, const char* Command, wfx::TFsMkDir Ansi,
                          wfx::TFsMkDirW Wide, const char* Name) {
  const std::string path = ResolveRemote(A.Pos[0]);
  const bool wide = PickWide(Ansi, Wide, Name);
  GuardedBuffer path_arg = PathArg(wide, path);
  const wfx::BOOL value = wide ? Wide(path_arg.Units()) : Ansi(path_arg.Chars());
  path_arg.Check("path buffer");
  OutLine(std::string("result ") + Command + " form=" + FormName(wide) +
          " value=" + (value ? "true" : "false"));
}

void Session::CmdMkDir(const TArgs& A) {
  OneNameBool(A, "mkdir", Plugin_.FsMkDir, Plugin_.FsMkDirW, "FsMkDir");
}

void Session::CmdRmDir(const TArgs& A) {
  OneNameBool(A, "rmdir", Plugin_.FsRemoveDir, Plugin_.FsRemoveDirW, "FsRemoveDir");
}

void Session::CmdDelete(const TArgs& A) {
  OneNameBool(A, "delete", Plugin_.FsDeleteFile, Plugin_.FsDeleteFileW, "FsDeleteFile");
}

void Session::CmdDisconnect(const TArgs& A) {
  OneNameBool(A, "disconnect", Plugin_.FsDisconnect, Plugin_.FsDisconnectW, "FsDisconnect");
}

// One export does both jobs, and Move tells a rename from a copy. The remembered information is
// looked up under the old name, as it describes the source and the new name need not exist yet.
void Session::RenMov(const TArgs& A, bool Move, const char* Command) {
  const std::string old_name = ResolveRemote(A.Pos[0]);
  const std::string new_name = ResolveRemote(A.Pos[1]);
  const bool wide = PickWide(Plugin_.FsRenMovFile, Plugin_.FsRenMovFileW, "FsRenMovFile");
  GuardedBuffer old_arg = PathArg(wide, old_name);
  GuardedBuffer new_arg = PathArg(wide, new_name);
  wfx::tRemoteInfo info = KnownInfo(old_name);
  wfx::tRemoteInfo* info_arg = A.Has("noinfo") ? nullptr : &info;
  const wfx::BOOL overwrite = A.Has("overwrite") ? 1 : 0;
  const int32_t code =
      wide ? Plugin_.FsRenMovFileW(old_arg.Units(), new_arg.Units(), Move, overwrite, info_arg)
           : Plugin_.FsRenMovFile(old_arg.Chars(), new_arg.Chars(), Move, overwrite, info_arg);
  old_arg.Check("old-name buffer");
  new_arg.Check("new-name buffer");
  OutLine(std::string("result ") + Command + " form=" + FormName(wide) +
          " code=" + std::to_string(code) + " name=" + FileResultName(code) +
          " progress=" + std::to_string(Callbacks_.ProgressCalls));
}

void Session::CmdRename(const TArgs& A) {
  RenMov(A, true, "rename");
}

void Session::CmdCopy(const TArgs& A) {
  RenMov(A, false, "copy");
}

void Session::CmdExec(const TArgs& A) {
  const std::string path = ResolveRemote(A.Pos[0]);
  std::string verb;
  // The table sets no upper limit for exec, so the words after the path arrive one by one and are
  // joined with single blanks. Blanks inside a quoted word are kept as they are.
  for (size_t i = 1; i < A.Pos.size(); ++i) verb += (i > 1 ? " " : "") + A.Pos[i];
  const bool wide = PickWide(Plugin_.FsExecuteFile, Plugin_.FsExecuteFileW, "FsExecuteFile");
  // The name goes both ways: the plug-in may replace it within MAX_PATH characters, and what
  // stands there after the call is printed as remote.
  GuardedBuffer remote_arg = PathArg(wide, path);
  // Unlike a path, the verb has no length limit; its buffer grows when the text and its zero need
  // more than MAX_PATH characters.
  GuardedBuffer verb_arg = wide ? WideArg(verb) : AnsiArg(verb);
  const int32_t code = wide ? Plugin_.FsExecuteFileW(0, remote_arg.Units(), verb_arg.Units())
                            : Plugin_.FsExecuteFile(0, remote_arg.Chars(), verb_arg.Chars());
  remote_arg.Check("remote-name buffer");
  verb_arg.Check("verb buffer");
  // A name that fills the buffer exactly and lacks its zero leaves the guard untouched, so it
  // needs this test of its own.
  if (wide ? !remote_arg.WideTerminated() : !remote_arg.AnsiTerminated())
    throw CommandError("remote name not terminated after the call");
  OutLine("result exec form=" + FormName(wide) + " code=" + std::to_string(code) +
          " name=" + ExecResultName(code) +
          " remote=" + (wide ? QuoteUtf16(remote_arg.Wide()) : Quote(remote_arg.Ansi())));
}

// Asks for field 0, 1, 2 and so on until the plug-in answers ftNoMoreFields. count is then both
// the index that ended the list and the number of fields.
void Session::CmdFields(const TArgs& A) {
  if (Plugin_.FsContentGetSupportedField == nullptr)
    throw CommandError("the plug-in does not export FsContentGetSupportedField");
  const int32_t maxlen =
      A.HasKey("maxlen") ? static_cast<int32_t>(ParseNumber(A.Key("maxlen"), 1, 1 << 20, "maxlen"))
                         : 256;
  int32_t count = 0;
  for (;; ++count) {
    // Ends a list that has no end of its own: indexes 0 to 999 are asked for, and the next round
    // fails the command.
    if (count >= 1000) throw CommandError("the field list did not end after 1000 fields");
    // Each field gets new zeroed buffers, so a text the plug-in leaves unset prints empty and not
    // as that of the field before.
    GuardedBuffer name(maxlen), units(maxlen);
    const int32_t type =
        Plugin_.FsContentGetSupportedField(count, name.Chars(), units.Chars(), maxlen);
    name.Check("field-name buffer");
    units.Check("units buffer");
    // Placed after the guard checks, so an overrun in the closing call is still caught, and before
    // the terminator test, as the closing call need not supply texts.
    if (type == wfx::ftNoMoreFields) break;
    if (!name.AnsiTerminated() || !units.AnsiTerminated())
      throw CommandError("field name or units not terminated within maxlen");
    OutLine("field index=" + std::to_string(count) + " type=" + std::to_string(type) +
            " typename=" + FieldTypeName(type, false) + " name=" + Quote(name.Ansi()) +
            " units=" + Quote(units.Ansi()));
  }
  OutLine("result fields count=" + std::to_string(count));
}

// Returns the code and, for types that carry data, the value as text; printing is left to the
// caller. The caller has to choose Wide through PickWide first, since it decides which pointer is
// called here. An overrun or a value that does not fit throws, so no part of the text is returned.
std::string Session::ContentValue(bool Wide, const std::string& Path, int32_t Field, int32_t Unit,
                                  int32_t MaxLen, int32_t Flags) {
  GuardedBuffer path_arg = PathArg(Wide, Path);
  // MaxLen counts bytes in both forms, so a wide string gets half as many characters: 512 leaves
  // room for 255 and the zero.
  GuardedBuffer value(static_cast<size_t>(MaxLen));
  const int32_t code =
      Wide ? Plugin_.FsContentGetValueW(path_arg.Units(), Field, Unit, value.Data(), MaxLen, Flags)
           : Plugin_.FsContentGetValue(path_arg.Chars(), Field, Unit, value.Data(), MaxLen, Flags);
  path_arg.Check("file-name buffer");
  value.Check("field-value buffer");
  std::string out = "code=" + std::to_string(code) + " type=" + FieldTypeName(code, true);
  const uint8_t* bytes = value.Bytes();
  // The returned type may need more bytes than the buffer has; without this test the copies below
  // would take guard bytes for data. With maxlen 4, a 64-bit number needs 8 bytes and fails the
  // command.
  const auto need = [&](size_t Size) {
    if (Size > value.Size()) {
      throw CommandError("a value of " + std::to_string(Size) + " bytes does not fit maxlen " +
                         std::to_string(MaxLen));
    }
  };
  switch (code) {
    case wfx::ftNumeric32:
    case wfx::ftBoolean: {
      need(4);
      int32_t v;
      memcpy(&v, bytes, 4);
      // Any nonzero number counts as true for a boolean, while the other type prints the signed
      // number itself.
      out += " value=" +
             (code == wfx::ftBoolean ? std::string(v ? "true" : "false") : std::to_string(v));
      break;
    }
    case wfx::ftNumeric64: {
      need(8);
      int64_t v;
      memcpy(&v, bytes, 8);
      out += " value=" + std::to_string(v);
      break;
    }
    case wfx::ftNumericFloating: {
      need(8);
      double v;
      memcpy(&v, bytes, 8);
      out += " value=" + FormatDouble(v);
      break;
    }
    case wfx::ftDate:
    case wfx::ftTime: {
      need(6);
      // Three 16-bit numbers in the order they are printed: as a date, 2024, 3 and 9 give
      // 2024-03-09; as a time they are hours, minutes and seconds.
      uint16_t v[3];
      memcpy(v, bytes, 6);
      char text[32];
      snprintf(text, sizeof(text), code == wfx::ftDate ? "%04u-%02u-%02u" : "%02u:%02u:%02u", v[0],
               v[1], v[2]);
      out += std::string(" value=") + text;
      break;
    }
    case wfx::ftDateTime: {
      // The eight bytes are a FILETIME, so the value prints in the same form as the times of a
      // listing.
      need(8);
      out += " value=" + FormatFileTime(ReadFileTime(bytes, 0));
      break;
    }
    case wfx::ftMultipleChoice:
    case wfx::ftString:
    case wfx::ftFullText:
      if (!value.AnsiTerminated()) throw CommandError("string value not terminated within maxlen");
      out += " value=" + Quote(value.Ansi());
      break;
    // The returned type decides how the text is read, not the form of the call: this one is
    // UTF-16, while ftString is read as bytes even when it comes from the wide export.
    case wfx::ftStringW:
      if (!value.WideTerminated()) throw CommandError("string value not terminated within maxlen");
      out += " value=" + QuoteUtf16(value.Wide());
      break;
    // The remaining codes, such as delayed or no such field, have no data to read; the type name
    // already in the line is the whole result.
    default:
      break;
  }
  return out;
}

void Session::CmdValue(const TArgs& A) {
  const std::string path = ResolveRemote(A.Pos[0]);
  const int32_t field = static_cast<int32_t>(ParseNumber(A.Pos[1], INT32_MIN, INT32_MAX, "field"));
  const int32_t unit =
      A.HasKey("unit")
          ? static_cast<int32_t>(ParseNumber(A.Key("unit"), INT32_MIN, INT32_MAX, "unit"))
          : 0;
  // Zero is allowed and leaves the plug-in no room at all. The default is counted in bytes and
  // holds MAX_PATH wide characters.
  const int32_t maxlen =
      A.HasKey("maxlen") ? static_cast<int32_t>(ParseNumber(A.Key("maxlen"), 0, 1 << 20, "maxlen"))
                         : 2 * wfx::MAX_PATH;
  int32_t flags = 0;
  if (A.Has("delay")) flags |= wfx::cfDelayIfSlow;
  if (A.Has("unicode")) flags |= wfx::cfPassUnicode;
  const bool wide =
      PickWide(Plugin_.FsContentGetValue, Plugin_.FsContentGetValueW, "FsContentGetValue");
  // ContentValue runs while the line is still being put together, so when it throws, nothing of
  // the line has been printed.
  OutLine("result value form=" + FormName(wide) + " path=" + Quote(path) + " field=" +
          std::to_string(field) + " " + ContentValue(wide, path, field, unit, maxlen, flags));
}

// Joins the work of CmdFields and CmdValue: each field is asked for and its value read for the one
// path before the next field follows. An error in one value ends the command, while the columns
// printed before it stay in the output.
void Session::CmdColumns(const TArgs& A) {
  if (Plugin_.FsContentGetSupportedField == nullptr)
    throw CommandError("the plug-in does not export FsContentGetSupportedField");
  const std::string path = ResolveRemote(A.Pos[0]);
  const bool wide =
      PickWide(Plugin_.FsContentGetValue, Plugin_.FsContentGetValueW, "FsContentGetValue");
  const int32_t flags = A.Has("delay") ? wfx::cfDelayIfSlow : 0;
  int32_t count = 0;
  for (;; ++count) {
    if (count >= 1000) throw CommandError("the field list did not end after 1000 fields");
    // The size has to match the 256 passed in the call below, as the plug-in may use all of it.
    GuardedBuffer name(256), units(256);
    const int32_t type =
        Plugin_.FsContentGetSupportedField(count, name.Chars(), units.Chars(), 256);
    name.Check("field-name buffer");
    units.Check("units buffer");
    if (type == wfx::ftNoMoreFields) break;
    // The index in the field list is also the field number of the value call. Unit 0 is used
    // throughout.
    OutLine("column index=" + std::to_string(count) + " name=" + Quote(name.Ansi()) + " " +
            ContentValue(wide, path, count, 0, 2 * wfx::MAX_PATH, flags));
  }
  OutLine("result columns form=" + FormName(wide) + " path=" + Quote(path) +
          " count=" + std::to_string(count));
}

void Session::CmdView(const TArgs& A) {
  const int32_t maxlen =
      A.HasKey("maxlen") ? static_cast<int32_t>(ParseNumber(A.Key("maxlen"), 1, 1 << 20, "maxlen"))
                         : 1024;
  const bool wide = PickWide(Plugin_.FsContentGetDefaultView, Plugin_.FsContentGetDefaultViewW,
                             "FsContentGetDefaultView");
  // Here maxlen counts characters, unlike in CmdValue, so the wide form needs two bytes for each:
  // the default of 1024 gives buffers of 2048 bytes.
  const size_t bytes = static_cast<size_t>(maxlen) * (wide ? 2 : 1);
  GuardedBuffer contents(bytes), headers(bytes), widths(bytes), options(bytes);
  const wfx::BOOL value =
      wide ? Plugin_.FsContentGetDefaultViewW(contents.Units(), headers.Units(), widths.Units(),
                                              options.Units(), maxlen)
           : Plugin_.FsContentGetDefaultView(contents.Chars(), headers.Chars(), widths.Chars(),
                                             options.Chars(), maxlen);
  contents.Check("view-contents buffer");
  headers.Check("view-headers buffer");
  widths.Check("view-widths buffer");
  options.Check("view-options buffer");
  std::string line = "result view form=" + FormName(wide) + " value=" + (value ? "true" : "false");
  // The texts are examined only after a true result. After a false one the buffers are ignored, so
  // a missing terminator does not matter then.
  if (value) {
    const auto text = [&](const GuardedBuffer& b) {
      if (wide ? !b.WideTerminated() : !b.AnsiTerminated())
        throw CommandError("view text not terminated within maxlen");
      return wide ? QuoteUtf16(b.Wide()) : Quote(b.Ansi());
    };
    line += " contents=" + text(contents) + " headers=" + text(headers) +
            " widths=" + text(widths) + " options=" + text(options);
  }
  OutLine(line);
}

void Session::CmdIcon(const TArgs& A) {
  const std::string path = ResolveRemote(A.Pos[0]);
  int32_t flags = 0;
  if (A.Has("small")) flags |= wfx::ifSmall;
  if (A.Has("background")) flags |= wfx::ifBackground;
  const bool wide =
      PickWide(Plugin_.FsExtractCustomIcon, Plugin_.FsExtractCustomIconW, "FsExtractCustomIcon");
  GuardedBuffer remote_arg = PathArg(wide, path);
  // Preset to 0, so a plug-in that stores no handle makes the line show 0x0 instead of a random
  // value.
  wfx::HICON icon = 0;
  const int32_t code = wide ? Plugin_.FsExtractCustomIconW(remote_arg.Units(), flags, &icon)
                            : Plugin_.FsExtractCustomIcon(remote_arg.Chars(), flags, &icon);
  remote_arg.Check("remote-name buffer");
  // The name is printed as it stands after the call, so it has to be terminated, just as in
  // CmdExec.
  if (wide ? !remote_arg.WideTerminated() : !remote_arg.AnsiTerminated())
    throw CommandError("remote name not terminated after the call");
  char handle[32];
  snprintf(handle, sizeof(handle), "0x%llx", static_cast<unsigned long long>(icon));
  OutLine("result icon form=" + FormName(wide) + " code=" + std::to_string(code) +
          " name=" + IconResultName(code) + " icon=" + handle +
          " remote=" + (wide ? QuoteUtf16(remote_arg.Wide()) : Quote(remote_arg.Ansi())));
}

void Session::CmdStatus(const TArgs& A) {
  const std::string path = ResolveRemote(A.Pos[0]);
  // Phase and operation can be given by name or by number, so the plug-in can also be sent values
  // outside the named ones. A word that is neither fails in ParseNumber before any call.
  int32_t start_end;
  if (A.Pos[1] == "start") {
    start_end = wfx::ssStart;
  } else if (A.Pos[1] == "end") {
    start_end = wfx::ssEnd;
  } else {
    start_end = static_cast<int32_t>(ParseNumber(A.Pos[1], INT32_MIN, INT32_MAX, "start|end"));
  }
  const auto& ops = StatusOperations();
  const auto op_it = ops.find(A.Pos[2]);
  const int32_t op =
      op_it != ops.end()
          ? op_it->second
          : static_cast<int32_t>(ParseNumber(A.Pos[2], INT32_MIN, INT32_MAX, "operation"));
  const bool wide = PickWide(Plugin_.FsStatusInfo, Plugin_.FsStatusInfoW, "FsStatusInfo");
  GuardedBuffer path_arg = PathArg(wide, path);
  if (wide) {
    Plugin_.FsStatusInfoW(path_arg.Units(), start_end, op);
  } else {
    Plugin_.FsStatusInfo(path_arg.Chars(), start_end, op);
  }
  path_arg.Check("path buffer");
  OutLine("result status form=" + FormName(wide) + " path=" + Quote(path) +
          " startend=" + std::to_string(start_end) + " op=" + std::to_string(op));
}

// The export returns nothing, so the result line confirms only that the call came back and left
// the guard behind the path intact.
void Session::CmdStopValue(const TArgs& A) {
  const std::string path = ResolveRemote(A.Pos[0]);
  const bool wide = PickWide(Plugin_.FsContentStopGetValue, Plugin_.FsContentStopGetValueW,
                             "FsContentStopGetValue");
  GuardedBuffer path_arg = PathArg(wide, path);
  if (wide) {
    Plugin_.FsContentStopGetValueW(path_arg.Units());
  } else {
    Plugin_.FsContentStopGetValue(path_arg.Chars());
  }
  path_arg.Check("path buffer");
  OutLine("result stopvalue form=" + FormName(wide) + " path=" + Quote(path));
}

void Session::CmdSetValue(const TArgs& A) {
  const std::string path = ResolveRemote(A.Pos[0]);
  const int32_t field = static_cast<int32_t>(ParseNumber(A.Pos[1], INT32_MIN, INT32_MAX, "field"));
  const int32_t unit =
      A.HasKey("unit")
          ? static_cast<int32_t>(ParseNumber(A.Key("unit"), INT32_MIN, INT32_MAX, "unit"))
          : 0;
  const int32_t flags =
      A.HasKey("flags")
          ? static_cast<int32_t>(ParseNumber(A.Key("flags"), INT32_MIN, INT32_MAX, "flags"))
          : 0;
  const bool wide =
      PickWide(Plugin_.FsContentSetValue, Plugin_.FsContentSetValueW, "FsContentSetValue");
  GuardedBuffer path_arg = PathArg(wide, path);
  // With a minimum of 1 the buffer ends right behind the terminating zero, so the guard starts
  // next to the text: abc takes 4 bytes, or 8 in the wide form. The value is sent as a string
  // whatever type the field has.
  GuardedBuffer value = wide ? WideArg(A.Pos[2], 1) : AnsiArg(A.Pos[2], 1);
  const int32_t code = wide ? Plugin_.FsContentSetValueW(path_arg.Units(), field, unit,
                                                         wfx::ftStringW, value.Data(), flags)
                            : Plugin_.FsContentSetValue(path_arg.Chars(), field, unit,
                                                        wfx::ftString, value.Data(), flags);
  path_arg.Check("file-name buffer");
  value.Check("field-value buffer");
  OutLine("result setvalue form=" + FormName(wide) + " path=" + Quote(path) +
          " field=" + std::to_string(field) + " code=" + std::to_string(code));
}

// The number is not compared with the field list, so negative and too high fields reach the
// plug-in as given.
void Session::CmdFieldFlags(const TArgs& A) {
  if (Plugin_.FsContentGetSupportedFieldFlags == nullptr)
    throw CommandError("the plug-in does not export FsContentGetSupportedFieldFlags");
  const int32_t field = static_cast<int32_t>(ParseNumber(A.Pos[0], INT32_MIN, INT32_MAX, "field"));
  OutLine("result fieldflags field=" + std::to_string(field) +
          " value=" + std::to_string(Plugin_.FsContentGetSupportedFieldFlags(field)));
}

void Session::CmdBgFlags(const TArgs&) {
  if (Plugin_.FsGetBackgroundFlags == nullptr)
    throw CommandError("the plug-in does not export FsGetBackgroundFlags");
  OutLine("result bgflags value=" + std::to_string(Plugin_.FsGetBackgroundFlags()));
}

// Finish runs this same command, so a script that uses it itself makes the plug-in receive the
// call again when Finish runs.
void Session::CmdUnloading(const TArgs&) {
  if (Plugin_.FsContentPluginUnloading == nullptr)
    throw CommandError("the plug-in does not export FsContentPluginUnloading");
  Plugin_.FsContentPluginUnloading();
  OutLine("result unloading");
}

void Session::CmdExports(const TArgs&) {
  const std::vector<std::string> names = Plugin_.ExportedNames();
  for (const std::string& name : names) OutLine("export name=" + name);
  OutLine("result exports count=" + std::to_string(names.size()));
}

// ---- the host's own commands ----

void Session::CmdForm(const TArgs& A) {
  // Changes only this session, for the calls that follow. A form the plug-in lacks is accepted
  // here and fails in PickWide with the first command that needs it.
  const std::string& form = A.Pos[0];
  if (form == "auto") {
    Form_ = fmAuto;
  } else if (form == "ansi") {
    Form_ = fmAnsi;
  } else if (form == "wide") {
    Form_ = fmWide;
  } else {
    throw CommandError("usage: form auto|ansi|wide");
  }
}

// The plug-in is not asked, so a folder that does not exist is accepted. What is stored is
// absolute and normalized, as ResolveRemote puts it in front of later relative paths.
void Session::CmdCd(const TArgs& A) {
  Cwd_ = ResolveRemote(A.Pos[0]);
}

void Session::CmdPwd(const TArgs&) {
  OutLine("result pwd path=" + Quote(Cwd_));
}

void Session::CmdAnswer(const TArgs& A) {
  const std::string& what = A.Pos[0];
  if (what == "yes" || what == "ok" || what == "true" || what == "no" || what == "cancel" ||
      what == "false") {
    TScriptedAnswer answer;
    answer.Confirm = what == "yes" || what == "ok" || what == "true";
    // HasText tells an empty text from a missing one: answer yes '' sets it, answer yes alone does
    // not.
    if (A.Pos.size() > 1) {
      if (!answer.Confirm) throw CommandError("a cancelled request returns no text");
      answer.HasText = true;
      answer.Text = A.Pos[1];
    }
    PushAnswer(std::move(answer));
  } else if (what == "default" && A.Pos.size() == 2) {
    const std::string& mode = A.Pos[1];
    if (mode == "auto") {
      SetDefaultAnswer(daAuto);
    } else if (mode == "yes") {
      SetDefaultAnswer(daYes);
    } else if (mode == "no") {
      SetDefaultAnswer(daNo);
    } else {
      throw CommandError("usage: answer default auto|yes|no");
    }
  } else if (what == "clear" && A.Pos.size() == 1) {
    ClearAnswers();
  } else {
    throw CommandError("usage: answer yes|no [TEXT] | answer default auto|yes|no | answer clear");
  }
}

void Session::CmdCancel(const TArgs& A) {
  const std::string& rule = A.Pos[0];
  if (rule == "off") {
    Callbacks_.Cancel = TCancelRule();
  } else if (rule.rfind("at=", 0) == 0) {
    // The rule lives in this session's callback state, so in a parallel block each thread can set
    // its own.
    Callbacks_.Cancel.Kind = TCancelRule::ckAt;
    // Drops the three characters of at=, so at=50 leaves 50; both 0 and 100 are accepted.
    Callbacks_.Cancel.Value = static_cast<int32_t>(ParseNumber(rule.substr(3), 0, 100, "percent"));
  } else if (rule.rfind("after=", 0) == 0) {
    Callbacks_.Cancel.Kind = TCancelRule::ckAfter;
    // Drops the six characters of after=; the count has to be at least 1.
    Callbacks_.Cancel.Value =
        static_cast<int32_t>(ParseNumber(rule.substr(6), 1, INT32_MAX, "call count"));
  } else {
    throw CommandError("usage: cancel off|at=PERCENT|after=CALLS");
  }
}

void Session::CmdProgress(const TArgs& A) {
  // Tested before anything is changed, so a mistyped word leaves the setting as it was.
  if (A.Pos[0] != "show" && A.Pos[0] != "quiet") throw CommandError("usage: progress show|quiet");
  SetProgressShown(A.Pos[0] == "show");
}

void Session::CmdLog(const TArgs& A) {
  if (A.Pos[0] != "show" && A.Pos[0] != "quiet") throw CommandError("usage: log show|quiet");
  SetLogShown(A.Pos[0] == "show");
}

// Execute has replaced the placeholders by now, so echo round %i shows the counter of the repeat.
// The words are joined with single blanks; blanks inside quotes are kept.
void Session::CmdEcho(const TArgs& A) {
  std::string text;
  for (size_t i = 0; i < A.Pos.size(); ++i) text += (i ? " " : "") + A.Pos[i];
  OutLine("echo " + text);
}

// Holds up only the calling thread, for ten minutes at most; other workers of a parallel block go
// on.
void Session::CmdSleep(const TArgs& A) {
  const int64_t ms = ParseNumber(A.Pos[0], 0, 600000, "milliseconds");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Session::CmdHelp(const TArgs&) {
  for (const TCommandInfo& command : Commands()) OutLine(std::string("usage ") + command.Usage);
  // The block commands are written out because the table does not hold them.
  OutLine("usage parallel THREADS ... end");
  OutLine("usage repeat TIMES ... end");
}

}  // namespace wfxhost
