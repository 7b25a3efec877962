// wfxprobe: a test plug-in for the host. It serves the local folder named by
// the key Root of section [wfxprobe] in the ini file that FsSetDefaultParams
// names, exports the wide form of every operation and the ANSI form of some,
// and reports each call it gets (name and arguments) through the log callback
// unless the key Trace is 0. A few names and verbs make it break the
// interface on purpose, so that tests can see the host catch it:
//   listing a folder named ".overflow" (ANSI form) writes sizeof() bytes of
//   the find record, 2 more than the host's record holds;
//   listing a folder named ".unterminated" returns a name without a zero;
//   content field 9 ("overflow") writes 8 bytes past maxlen.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/wfxhost/TextCodec.h"
#include "tools/wfxhost/WfxInterface.h"

// C linkage keeps the plain function name, which the host needs to look the entry point up;
// default visibility keeps the symbol exported even when the build hides symbols by default.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace wfx;

namespace {

// What the plug-in remembers between calls; Lock guards every other field. FsInit and FsInitW set
// the callbacks of one form and clear the other, and FsSetDefaultParams sets Root and Trace. The
// helpers below copy what they need under Lock and release it before they call the host. While
// Root is empty, LocalOf refuses every path.
struct TProbeState {
  std::mutex Lock;
  int32_t PluginNr = 0;
  TProgressProc Progress = nullptr;
  TProgressProcW ProgressW = nullptr;
  TLogProc Log = nullptr;
  TLogProcW LogW = nullptr;
  TRequestProc Request = nullptr;
  TRequestProcW RequestW = nullptr;
  std::string Root;
  bool Trace = true;
};

// A local static is built on first use, and the language guarantees that this happens once even
// when two threads arrive together.
TProbeState& State() {
  static TProbeState state;
  return state;
}

// Text must end with a zero unless it is null. Null gives a readable word, so a trace line can be
// built from a missing argument.
std::string U8(const WCHAR* Text) {
  return Text == nullptr ? std::string("(null)") : wfxhost::Utf16ToUtf8(std::u16string_view(Text));
}

// Text that is not well-formed UTF-8 is converted byte by byte instead: ASCII stays, and each
// other byte becomes U+FFFD, even one from a valid sequence. The bytes 61 C3 A9 FF give "a" and
// three replacement characters.
std::u16string U16(const std::string& Text) {
  std::u16string out;
  if (wfxhost::Utf8ToUtf16(Text, out)) return out;
  // The failed conversion leaves out unspecified, so it may hold part of the text.
  out.clear();
  for (unsigned char c : Text) out += c < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD';
  return out;
}

// Sends the text through whichever callback is set, the wide one first; with neither, the text is
// dropped. Lock is released before the call because the mutex is not recursive: a host that called
// back into the plug-in from its log callback would otherwise block on it.
void Log(const std::string& Text, int32_t MsgType = lmDetails) {
  TLogProc log;
  TLogProcW log_w;
  int32_t nr;
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    log = State().Log;
    log_w = State().LogW;
    nr = State().PluginNr;
  }
  if (log_w != nullptr) {
    std::u16string text = U16(Text);
    log_w(nr, MsgType, text.data());
  } else if (log != nullptr) {
    // The callback takes a non-const pointer, so it gets a copy of its own.
    std::string text = Text;
    log(nr, MsgType, text.data());
  }
}

// Log takes the same lock, so the flag is read in a block that ends first. Code that calls Log
// directly, such as the verb "log", is heard even when Trace is 0.
void Trace(const std::string& Text) {
  bool trace;
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    trace = State().Trace;
  }
  if (trace) Log(Text);
}

// Non-zero when the host asks to cancel.
int32_t Progress(const std::string& Source, const std::string& Target, int32_t Percent) {
  // The same pattern as in Log: copy under the lock, call without it. With no callback set the
  // answer is 0, so a copy runs through without being cancelled.
  TProgressProc progress;
  TProgressProcW progress_w;
  int32_t nr;
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    progress = State().Progress;
    progress_w = State().ProgressW;
    nr = State().PluginNr;
  }
  if (progress_w != nullptr) {
    std::u16string source = U16(Source), target = U16(Target);
    return progress_w(nr, source.data(), target.data(), Percent);
  }
  if (progress != nullptr) {
    std::string source = Source, target = Target;
    return progress(nr, source.data(), target.data(), Percent);
  }
  return 0;
}

// Asks the host; Answer (when given) is the return buffer of MaxLen
// characters, pre-filled with its text and replaced by the host's answer.
bool Request(int32_t Type, const std::string& Title, const std::string& Text, std::string* Answer,
             int32_t MaxLen) {
  // Returns false when no request callback is set, which callers cannot tell from a refusal. When
  // Answer is given, MaxLen must be at least 1, because one character is kept for the terminating
  // zero.
  TRequestProc request;
  TRequestProcW request_w;
  int32_t nr;
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    request = State().Request;
    request_w = State().RequestW;
    nr = State().PluginNr;
  }
  if (request_w != nullptr) {
    std::u16string title = U16(Title), text = U16(Text);
    // Zero-filled, so the suggested text is terminated wherever it ends. Without Answer the host
    // gets a null pointer and length 0 instead of this buffer.
    std::vector<WCHAR> buffer(Answer != nullptr ? MaxLen : 1, 0);
    if (Answer != nullptr) {
      // Cut to leave room for the zero: "suggested" with MaxLen 4 reaches the host as "sug".
      std::u16string initial = U16(*Answer).substr(0, MaxLen - 1);
      std::copy(initial.begin(), initial.end(), buffer.begin());
    }
    const BOOL ok =
        request_w(nr, Type, title.data(), text.data(), Answer != nullptr ? buffer.data() : nullptr,
                  Answer != nullptr ? MaxLen : 0);
    // The answer is taken over even when the host refused. BoundedLength stops at MaxLen, so a
    // buffer that comes back without a zero is not read past its end.
    if (Answer != nullptr) {
      *Answer = wfxhost::Utf16ToUtf8(
          std::u16string_view(buffer.data(), wfxhost::BoundedLength(buffer.data(), MaxLen)));
    }
    return ok != 0;
  }
  if (request != nullptr) {
    std::string title = Title, text = Text;
    std::vector<char> buffer(Answer != nullptr ? MaxLen : 1, 0);
    if (Answer != nullptr) {
      // The ANSI form hands over the UTF-8 bytes unconverted, so MaxLen counts bytes here and
      // UTF-16 units above.
      memcpy(buffer.data(), Answer->data(), std::min<size_t>(Answer->size(), MaxLen - 1));
    }
    const BOOL ok =
        request(nr, Type, title.data(), text.data(), Answer != nullptr ? buffer.data() : nullptr,
                Answer != nullptr ? MaxLen : 0);
    if (Answer != nullptr) {
      *Answer = std::string(buffer.data(), wfxhost::BoundedLength(buffer.data(), MaxLen));
    }
    return ok != 0;
  }
  return false;
}

// The local path of a host path; false for paths outside the root.
bool LocalOf(const std::string& Remote, std::string& Local) {
  std::string root;
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    root = State().Root;
  }
  // Host paths start with a slash. On this and the other false return Local is left unchanged.
  if (root.empty() || Remote.empty() || Remote[0] != '/') return false;
  // Checks one component at a time, so "/a/../b" is refused while "/a..b" passes as an ordinary
  // name. After the last component start becomes size + 1, which ends the loop.
  size_t start = 0;
  while (start < Remote.size()) {
    size_t slash = Remote.find('/', start);
    if (slash == std::string::npos) slash = Remote.size();
    if (Remote.compare(start, slash - start, "..") == 0) return false;
    start = slash + 1;
  }
  // With the root /srv, "/a/b" becomes "/srv/a/b". "/" gives the root alone, so no slash is added
  // at its end.
  Local = Remote == "/" ? root : root + Remote;
  return true;
}

// "/a/b" gives "b", a path that ends in a slash gives the empty string, and a name without a slash
// comes back whole.
std::string LastComponent(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Seconds count as 10,000,000 steps and nanoseconds as a hundredth of a step: 1 s and 500 ns after
// the epoch is 116444736010000005. A time before 1970 has negative seconds; the unsigned
// arithmetic wraps and the sum still comes out right for dates back to 1601.
FILETIME ToFileTime(const struct timespec& Time) {
  const uint64_t value = FileTimeUnixEpoch + static_cast<uint64_t>(Time.tv_sec) * 10000000ULL +
                         static_cast<uint64_t>(Time.tv_nsec) / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<uint32_t>(value);
  ft.dwHighDateTime = static_cast<uint32_t>(value >> 32);
  return ft;
}

// Info comes from lstat, so a link is described as the link itself and not as its target.
struct TEntry {
  std::string Name;
  struct stat Info;
};

// One open listing: a snapshot taken by OpenListing, with Next as the index of the entry to hand
// out next. Its address is the HANDLE the host holds, and the host owns it until FsFindClose
// deletes it.
struct TFindHandle {
  std::vector<TEntry> Entries;
  size_t Next = 0;
  bool Overflow = false;      // write sizeof() bytes of the ANSI record
  bool Unterminated = false;  // leave the name without a terminating zero
};

// Shared by both record forms, which differ only in their name fields. It expects a zeroed record
// and leaves the creation and access times at zero.
void FillCommon(const TEntry& Entry, uint32_t& Attr, FILETIME& Write, uint32_t& SizeHigh,
                uint32_t& SizeLow, uint32_t& Reserved0) {
  // This bit tells the host that Reserved0 carries a Unix mode, so the two must be set together.
  Attr = FILE_ATTRIBUTE_UNIX_MODE;
  if (S_ISDIR(Entry.Info.st_mode)) Attr |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(Entry.Info.st_mode)) Attr |= FILE_ATTRIBUTE_REPARSE_POINT;
  Write = ToFileTime(Entry.Info.st_mtim);
  // Folders are listed with size 0 whatever lstat says. The size is split into two words: 5 GiB is
  // 0x140000000, so SizeHigh is 1 and SizeLow 0x40000000.
  const uint64_t size = S_ISDIR(Entry.Info.st_mode) ? 0 : static_cast<uint64_t>(Entry.Info.st_size);
  SizeHigh = static_cast<uint32_t>(size >> 32);
  SizeLow = static_cast<uint32_t>(size);
  // Keeps the permission, set-id and sticky bits and drops the file type, which the attribute bits
  // above express.
  Reserved0 = Entry.Info.st_mode & 07777;
}

void FillA(const TFindHandle& Find, const TEntry& Entry, WIN32_FIND_DATAA* Data) {
  // The host's record is 4154 bytes long while sizeof gives 4156 because of padding, so the
  // ordinary case must clear FindDataASize bytes only.
  memset(Data, 0, Find.Overflow ? sizeof(WIN32_FIND_DATAA) : FindDataASize);
  FillCommon(Entry, Data->dwFileAttributes, Data->ftLastWriteTime, Data->nFileSizeHigh,
             Data->nFileSizeLow, Data->dwReserved0);
  if (Find.Unterminated) {
    // Fills the whole name field, so the first zero lies beyond it, in cAlternateFileName.
    memset(Data->cFileName, 'A', MAX_PATH);
    return;
  }
  // At most 4095 bytes are copied into the zeroed record, so the name keeps its terminating zero.
  const size_t n = std::min<size_t>(Entry.Name.size(), MAX_PATH - 1);
  memcpy(Data->cFileName, Entry.Name.data(), n);
}

// The wide record has no padding, so sizeof is its true size and Find.Overflow has no effect here.
void FillW(const TFindHandle& Find, const TEntry& Entry, WIN32_FIND_DATAW* Data) {
  memset(Data, 0, sizeof(*Data));
  FillCommon(Entry, Data->dwFileAttributes, Data->ftLastWriteTime, Data->nFileSizeHigh,
             Data->nFileSizeLow, Data->dwReserved0);
  if (Find.Unterminated) {
    std::fill(Data->cFileName, Data->cFileName + MAX_PATH, u'A');
    return;
  }
  // The limit applies after conversion, because the field holds UTF-16 units and their number can
  // differ from the number of bytes.
  const std::u16string name = U16(Entry.Name);
  const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::copy(name.begin(), name.begin() + n, Data->cFileName);
}

// Reads the folder of a host path; null with errno set when there is nothing
// to list (2 for a missing folder, 18 for an empty one).
TFindHandle* OpenListing(const std::string& Remote) {
  // The caller gets ownership through release(); on each error return the unique_ptr frees the
  // listing. A listing that is returned holds at least one entry, which FsFindFirst and
  // FsFindFirstW rely on.
  auto find = std::make_unique<TFindHandle>();
  const std::string last = LastComponent(Remote);
  // Tested before the path is resolved, so these folders need not exist and work without a Root.
  // Only the last component counts: "/x/.overflow" is enough.
  if (last == ".overflow" || last == ".unterminated") {
    find->Overflow = last == ".overflow";
    find->Unterminated = last == ".unterminated";
    TEntry entry;
    entry.Name = "entry";
    // Zeroed, so the entry has size 0 and the Unix epoch as its time.
    memset(&entry.Info, 0, sizeof(entry.Info));
    entry.Info.st_mode = S_IFREG | 0644;
    find->Entries.push_back(entry);
    return find.release();
  }
  std::string local;
  if (!LocalOf(Remote, local)) {
    errno = ENOENT;
    return nullptr;
  }
  DIR* dir = opendir(local.c_str());
  if (dir == nullptr) {
    // Every failure of opendir, a missing permission included, is reported as a missing folder.
    errno = ENOENT;
    return nullptr;
  }
  while (struct dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    TEntry entry;
    entry.Name = name;
    // An entry that vanished between readdir and lstat is left out and does not fail the listing.
    if (lstat((local + "/" + name).c_str(), &entry.Info) != 0) continue;
    find->Entries.push_back(entry);
  }
  closedir(dir);
  // readdir promises no order; sorting by the bytes of the name makes the output of a test
  // repeatable.
  std::sort(find->Entries.begin(), find->Entries.end(),
            [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
  if (find->Entries.empty()) {
    // Set after closedir, which may itself change errno.
    errno = 18;  // no more files
    return nullptr;
  }
  return find.release();
}

// Gives the trace form of the record. The high word is widened before the shift, since shifting a
// 32-bit value by 32 is undefined: SizeHigh 1 with SizeLow 0 prints size=4294967296.
std::string InfoText(const tRemoteInfo* Info) {
  if (Info == nullptr) return "null";
  const uint64_t size = (static_cast<uint64_t>(Info->SizeHigh) << 32) | Info->SizeLow;
  char attr[16];
  snprintf(attr, sizeof(attr), "0x%08X", static_cast<uint32_t>(Info->Attr));
  return "size=" + std::to_string(size) + " attr=" + attr;
}

// Copies From to To in ten steps, reporting progress as Source -> Target.
int32_t CopyWithProgress(const std::string& From, const std::string& To, const std::string& Source,
                         const std::string& Target) {
  // From and To are local paths; Source and Target are the names shown to the host. The caller
  // must already have decided that To may be replaced.
  const int in = open(From.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return frReadError;
  struct stat info;
  // Checked before the target is opened, so a folder or device as the source fails without
  // creating or emptying anything.
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return frReadError;
  }
  const int out = open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return frWriteError;
  }
  const int64_t size = info.st_size;
  // Rounded up so that ten full reads suffice, and at least 1 so that the buffer is not empty. A
  // file of 25 bytes has a chunk of 3 and takes nine reads, with the progress going 12, 24, 36 and
  // so on to 100.
  const int64_t chunk = std::max<int64_t>(1, (size + 9) / 10);
  std::vector<char> buffer(static_cast<size_t>(chunk));
  int32_t result = frOk;
  if (Progress(Source, Target, 0) != 0) result = frUserAbort;
  int64_t done = 0;
  while (result == frOk && done < size) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    // An early end of file counts as an error as well, since fewer bytes came than fstat promised.
    if (got <= 0) {
      result = frReadError;
      break;
    }
    // A short write is treated as a failure and not continued.
    if (write(out, buffer.data(), static_cast<size_t>(got)) != got) {
      result = frWriteError;
      break;
    }
    done += got;
    // size is above 0 inside the loop, so the division is defined. A cancel at 100 percent still
    // counts: the result is frUserAbort and the finished copy is removed.
    if (Progress(Source, Target, static_cast<int32_t>(done * 100 / size)) != 0)
      result = frUserAbort;
  }
  // An empty file skips the loop, so its closing 100 is reported here.
  if (result == frOk && size == 0 && Progress(Source, Target, 100) != 0) result = frUserAbort;
  close(in);
  close(out);
  // No partial target stays behind. A file that was being replaced is gone as well, since opening
  // it had already emptied it.
  if (result != frOk) unlink(To.c_str());
  return result;
}

// Uses lstat, so a link whose target is missing counts as existing and needs cfOverwrite to be
// replaced.
bool Exists(const std::string& Path) {
  struct stat info;
  return lstat(Path.c_str(), &info) == 0;
}

int32_t GetFile(const std::string& Remote, const std::string& Local, int32_t CopyFlags) {
  std::string source;
  if (!LocalOf(Remote, source) || !Exists(source)) return frNotFound;
  if (Exists(Local)) {
    // Tested before cfOverwrite, so both flags together give frNotSupported. When there is no
    // target yet, cfResume is ignored and the whole file is copied.
    if (CopyFlags & cfResume) return frNotSupported;
    if (!(CopyFlags & cfOverwrite)) return frExists;
  }
  const int32_t result = CopyWithProgress(source, Local, Remote, Local);
  // The source goes only after a complete copy, so an error or a cancel leaves it in place.
  if (result == frOk && (CopyFlags & cfMove)) unlink(source.c_str());
  return result;
}

int32_t PutFile(const std::string& Local, const std::string& Remote, int32_t CopyFlags) {
  std::string target;
  // A remote path that LocalOf refuses is a write error here, while GetFile reports it as
  // frNotFound.
  if (!LocalOf(Remote, target)) return frWriteError;
  if (!Exists(Local)) return frNotFound;
  if (Exists(target)) {
    if (CopyFlags & cfResume) return frNotSupported;
    if (!(CopyFlags & cfOverwrite)) return frExists;
  }
  // Reads Local and writes the resolved target, but shows the host the names it passed in.
  const int32_t result = CopyWithProgress(Local, target, Local, Remote);
  if (result == frOk && (CopyFlags & cfMove)) unlink(Local.c_str());
  return result;
}

// The verbs of FsExecuteFile; WriteBack replaces the host's remote name.
template <class TWriteBack>
int32_t Execute(const std::string& Remote, const std::string& Verb, TWriteBack WriteBack) {
  if (Verb == "open") {
    // The answer to the message is not used: the verb succeeds whether or not the user confirms.
    Request(rtMsgOK, Remote, Verb, nullptr, 0);
    return erOk;
  }
  if (Verb == "ask" || Verb == "ask-short") {
    std::string answer = "suggested";
    // The short form offers a buffer of 4 characters, so "suggested" arrives as "sug" and at most
    // three characters can come back with a terminator.
    const bool ok = Request(rtOther, "Question", "Your answer?", &answer, Verb == "ask" ? 64 : 4);
    Log(std::string("answered ") + (ok ? "true" : "false") + " text=" + answer);
    return ok ? erOk : erError;
  }
  // rfind with position 0 tests for a prefix. "goto /dir" hands "/dir" to WriteBack, and erSymlink
  // tells the host to go there.
  if (Verb.rfind("goto ", 0) == 0) {
    WriteBack(Verb.substr(5));
    return erSymlink;
  }
  if (Verb.rfind("log ", 0) == 0) {
    Log(Verb.substr(4));
    return erOk;
  }
  if (Verb == "thread") {
    // Lets a test see a callback arrive from a thread other than the one that made the call. The
    // join keeps the thread from outliving the call.
    std::thread worker([]() { Log("from a thread of the plug-in"); });
    worker.join();
    return erOk;
  }
  return erError;
}

// One content field: its name, its TFieldType and its units separated by |, empty when it has
// none.
struct TField {
  const char* Name;
  int32_t Type;
  const char* Units;
};

// The position is the field number that the host uses, and the switch in ContentValue relies on
// the same numbers. A field inserted in the middle shifts the later ones and needs the cases
// renumbered.
const TField Fields[] = {
    {"size", ftNumeric64, "bytes|kbytes"},
    {"name16", ftStringW, ""},
    {"mtime", ftDateTime, ""},
    {"isdir", ftBoolean, ""},
    {"name8", ftString, ""},
    {"ratio", ftNumericFloating, ""},
    {"date", ftDate, ""},
    {"time", ftTime, ""},
    {"namelen", ftNumeric32, ""},
    {"overflow", ftString, ""},
    {"slow", ftString, ""},
    {"empty", ftString, ""},
};
constexpr int32_t FieldCount = sizeof(Fields) / sizeof(Fields[0]);

// Serves both forms of FsContentGetValue. MaxLen is the size of FieldValue in bytes, for the wide
// string field too.
int32_t ContentValue(const std::string& Remote, int32_t FieldIndex, int32_t UnitIndex,
                     void* FieldValue, int32_t MaxLen, int32_t Flags) {
  if (FieldIndex < 0 || FieldIndex >= FieldCount) return ftNoSuchField;
  std::string local;
  struct stat info;
  // Comes before the switch, so every field, even a constant one such as "slow", needs an existing
  // file.
  if (!LocalOf(Remote, local) || lstat(local.c_str(), &info) != 0) return ftFileError;
  const std::string name = LastComponent(Remote);
  // Copies the whole value or nothing, since half a number would be worthless. memcpy asks no
  // alignment of the host's buffer.
  const auto put = [&](const void* Data, size_t Size) {
    if (Size > static_cast<size_t>(MaxLen)) return false;
    memcpy(FieldValue, Data, Size);
    return true;
  };
  // Text is cut instead of refused: "report.txt" with MaxLen 5 gives "repo" and a zero.
  const auto put_text = [&](const std::string& Text) {
    if (MaxLen <= 0) return false;
    const size_t n = std::min<size_t>(Text.size(), MaxLen - 1);
    memcpy(FieldValue, Text.data(), n);
    static_cast<char*>(FieldValue)[n] = '\0';
    return true;
  };
  struct tm parts;
  // Splits the time in UTC, so the date and time fields do not depend on the time zone of the
  // machine.
  gmtime_r(&info.st_mtim.tv_sec, &parts);
  switch (FieldIndex) {
    case 0: {
      int64_t size = info.st_size;
      // Unit 1 is kbytes, the second name in the field's unit list. The division drops the
      // remainder: 1536 gives 1 and 1023 gives 0.
      if (UnitIndex == 1) size /= 1024;
      return put(&size, 8) ? ftNumeric64 : ftNotSupported;
    }
    case 1: {
      // The terminating zero alone needs two bytes. With MaxLen 10 the buffer holds five units, so
      // at most four of the name are copied.
      if (MaxLen < 2) return ftNotSupported;
      const std::u16string text = U16(name);
      const size_t n = std::min<size_t>(text.size(), MaxLen / 2 - 1);
      memcpy(FieldValue, text.data(), 2 * n);
      static_cast<WCHAR*>(FieldValue)[n] = u'\0';
      return ftStringW;
    }
    case 2: {
      const FILETIME time = ToFileTime(info.st_mtim);
      return put(&time, 8) ? ftDateTime : ftNotSupported;
    }
    case 3: {
      const int32_t dir = S_ISDIR(info.st_mode) ? 1 : 0;
      return put(&dir, 4) ? ftBoolean : ftNotSupported;
    }
    case 4:
      return put_text(name) ? ftString : ftNotSupported;
    case 5: {
      const double ratio = static_cast<double>(info.st_size) / 8.0;
      return put(&ratio, 8) ? ftNumericFloating : ftNotSupported;
    }
    case 6: {
      // struct tm counts years from 1900 and months from 0: 124 and 1 become 2024 and February.
      const TFieldDate date = {static_cast<uint16_t>(parts.tm_year + 1900),
                               static_cast<uint16_t>(parts.tm_mon + 1),
                               static_cast<uint16_t>(parts.tm_mday)};
      return put(&date, sizeof(date)) ? ftDate : ftNotSupported;
    }
    case 7: {
      const TFieldTime time = {static_cast<uint16_t>(parts.tm_hour),
                               static_cast<uint16_t>(parts.tm_min),
                               static_cast<uint16_t>(parts.tm_sec)};
      return put(&time, sizeof(time)) ? ftTime : ftNotSupported;
    }
    case 8: {
      // Counts bytes of the name, not characters: an "é" in UTF-8 counts as 2.
      const int32_t length = static_cast<int32_t>(name.size());
      return put(&length, 4) ? ftNumeric32 : ftNotSupported;
    }
    case 9:
      // Deliberately past the end of the host's buffer.
      memset(FieldValue, 'X', static_cast<size_t>(MaxLen) + 8);
      return ftString;
    case 10:
      // The first half of a two-step exchange: a call with cfDelayIfSlow gets ftDelayed, and a
      // repeated call without it gets the text.
      if (Flags & cfDelayIfSlow) return ftDelayed;
      return put_text("ready") ? ftString : ftNotSupported;
    default:
      // The range check above leaves only number 11, "empty", for this branch.
      return ftFieldEmpty;
  }
}

// MaxLen counts UTF-16 units including the zero. Longer text is cut, and a null buffer or a length
// of 0 or less is skipped without a word.
void CopyText(WCHAR* Buffer, int32_t MaxLen, const std::string& Text) {
  if (Buffer == nullptr || MaxLen <= 0) return;
  const std::u16string text = U16(Text);
  const size_t n = std::min<size_t>(text.size(), MaxLen - 1);
  std::copy(text.begin(), text.begin() + n, Buffer);
  Buffer[n] = u'\0';
}

// Removing the carriage return as well lets ini files with CR LF line ends work. Text of blanks
// alone gives the empty string; otherwise the second search finds at least the character at first.
std::string Trimmed(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return Text.substr(first, Text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

PROBE_EXPORT int32_t FsInit(int32_t PluginNr, TProgressProc pProgressProc, TLogProc pLogProc,
                            TRequestProc pRequestProc) {
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().PluginNr = PluginNr;
    State().Progress = pProgressProc;
    State().Log = pLogProc;
    State().Request = pRequestProc;
    // The helpers prefer the wide callbacks, so ones left from an earlier FsInitW would win over
    // those just set.
    State().ProgressW = nullptr;
    State().LogW = nullptr;
    State().RequestW = nullptr;
  }
  // Outside the block above, since Trace takes the lock itself. On a first start the ini file has
  // not been read yet, so this line is logged even if the file sets Trace to 0.
  Trace("FsInit nr=" + std::to_string(PluginNr));
  return 0;
}

PROBE_EXPORT int32_t FsInitW(int32_t PluginNr, TProgressProcW pProgressProc, TLogProcW pLogProc,
                             TRequestProcW pRequestProc) {
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().PluginNr = PluginNr;
    State().ProgressW = pProgressProc;
    State().LogW = pLogProc;
    State().RequestW = pRequestProc;
    // Clears the ANSI callbacks so that one form at most is in force.
    State().Progress = nullptr;
    State().Log = nullptr;
    State().Request = nullptr;
  }
  Trace("FsInitW nr=" + std::to_string(PluginNr));
  return 0;
}

// Both settings are replaced together. A missing file or key gives an empty Root and tracing on,
// whatever an earlier call had set.
PROBE_EXPORT void FsSetDefaultParams(tFsDefaultParamStruct* dps) {
  const std::string ini(dps->DefaultIniName, wfxhost::BoundedLength(dps->DefaultIniName, MAX_PATH));
  std::string root;
  bool trace = true, in_section = false;
  std::ifstream file(ini);
  std::string line;
  while (std::getline(file, line)) {
    line = Trimmed(line);
    if (!line.empty() && line[0] == '[') {
      // The section name must match exactly, case included; keys ahead of it or in other sections
      // are skipped.
      in_section = line == "[wfxprobe]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_section || equals == std::string::npos) continue;
    // The line is split at its first equals sign, so a value may contain more of them. When a key
    // is repeated, the last one counts.
    const std::string key = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    if (key == "Root") root = value;
    if (key == "Trace") trace = value != "0";
  }
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Root = root;
    State().Trace = trace;
  }
  Trace("FsSetDefaultParams ini=" + ini + " size=" + std::to_string(dps->size) +
        " version=" + std::to_string(dps->PluginInterfaceVersionHi) + "." +
        std::to_string(dps->PluginInterfaceVersionLow) + " root=" + root);
}

PROBE_EXPORT void FsGetDefRootName(char* DefRootName, int32_t maxlen) {
  if (DefRootName == nullptr || maxlen <= 0) return;
  const char name[] = "Probe";
  // maxlen includes the terminating zero: with 4 the host gets "Pro".
  const size_t n = std::min<size_t>(sizeof(name) - 1, static_cast<size_t>(maxlen) - 1);
  memcpy(DefRootName, name, n);
  DefRootName[n] = '\0';
}

PROBE_EXPORT HANDLE FsFindFirst(char* Path, WIN32_FIND_DATAA* FindData) {
  Trace(std::string("FsFindFirst ") + Path);
  TFindHandle* find = OpenListing(Path);
  if (find == nullptr) return INVALID_HANDLE_VALUE;
  // The first entry is delivered with the handle, without a test, because OpenListing does not
  // return an empty listing. Next then stands at 1 for FsFindNext.
  FillA(*find, find->Entries[find->Next++], FindData);
  return reinterpret_cast<HANDLE>(find);
}

PROBE_EXPORT HANDLE FsFindFirstW(WCHAR* Path, WIN32_FIND_DATAW* FindData) {
  Trace("FsFindFirstW " + U8(Path));
  TFindHandle* find = OpenListing(U8(Path));
  if (find == nullptr) return INVALID_HANDLE_VALUE;
  // The handle is of the same type as in the ANSI form, so one FsFindClose serves both.
  FillW(*find, find->Entries[find->Next++], FindData);
  return reinterpret_cast<HANDLE>(find);
}

PROBE_EXPORT BOOL FsFindNext(HANDLE Hdl, WIN32_FIND_DATAA* FindData) {
  auto* find = reinterpret_cast<TFindHandle*>(Hdl);
  // At the end of the listing the host's record is left untouched. Hdl must come from a find-first
  // call and not be closed yet.
  if (find->Next >= find->Entries.size()) return 0;
  FillA(*find, find->Entries[find->Next++], FindData);
  return 1;
}

PROBE_EXPORT BOOL FsFindNextW(HANDLE Hdl, WIN32_FIND_DATAW* FindData) {
  auto* find = reinterpret_cast<TFindHandle*>(Hdl);
  if (find->Next >= find->Entries.size()) return 0;
  FillW(*find, find->Entries[find->Next++], FindData);
  return 1;
}

PROBE_EXPORT int32_t FsFindClose(HANDLE Hdl) {
  // Frees the listing, so each handle may be passed here once and not used afterwards.
  delete reinterpret_cast<TFindHandle*>(Hdl);
  return 0;
}

PROBE_EXPORT BOOL FsMkDir(char* Path) {
  Trace(std::string("FsMkDir ") + Path);
  std::string local;
  // mkdir creates the last component only: a missing parent or an existing name gives false.
  return LocalOf(Path, local) && mkdir(local.c_str(), 0755) == 0;
}

PROBE_EXPORT BOOL FsMkDirW(WCHAR* Path) {
  Trace("FsMkDirW " + U8(Path));
  std::string local;
  return LocalOf(U8(Path), local) && mkdir(local.c_str(), 0755) == 0;
}

PROBE_EXPORT BOOL FsRemoveDirW(WCHAR* RemoteName) {
  Trace("FsRemoveDirW " + U8(RemoteName));
  std::string local;
  // rmdir removes empty folders only, so the host has to delete the contents first.
  return LocalOf(U8(RemoteName), local) && rmdir(local.c_str()) == 0;
}

PROBE_EXPORT BOOL FsDeleteFileW(WCHAR* RemoteName) {
  Trace("FsDeleteFileW " + U8(RemoteName));
  std::string local;
  // unlink removes a link itself and leaves its target alone.
  return LocalOf(U8(RemoteName), local) && unlink(local.c_str()) == 0;
}

PROBE_EXPORT int32_t FsRenMovFileW(WCHAR* OldName, WCHAR* NewName, BOOL Move, BOOL OverWrite,
                                   tRemoteInfo* RemoteInfo) {
  const std::string old_name = U8(OldName), new_name = U8(NewName);
  Trace("FsRenMovFileW " + old_name + " -> " + new_name + " move=" + std::to_string(Move) +
        " overwrite=" + std::to_string(OverWrite) + " info=" + InfoText(RemoteInfo));
  std::string from, to;
  // A new name that LocalOf refuses gives the same result as a missing source.
  if (!LocalOf(old_name, from) || !LocalOf(new_name, to) || !Exists(from)) return frNotFound;
  if (Exists(to) && !OverWrite) return frExists;
  // rename replaces an existing file in one step. When it fails, for example across file systems,
  // the host gets frNotSupported and both names stay as they were.
  if (Move) return rename(from.c_str(), to.c_str()) == 0 ? frOk : frNotSupported;
  // A copy goes through CopyWithProgress, which takes regular files only; copying a folder gives
  // frReadError.
  return CopyWithProgress(from, to, old_name, new_name);
}

PROBE_EXPORT int32_t FsGetFileW(WCHAR* RemoteName, WCHAR* LocalName, int32_t CopyFlags,
                                tRemoteInfo* RemoteInfo) {
  const std::string remote = U8(RemoteName), local = U8(LocalName);
  Trace("FsGetFileW " + remote + " -> " + local + " flags=" + std::to_string(CopyFlags) +
        " info=" + InfoText(RemoteInfo));
  // RemoteInfo serves the trace line only; the copy takes its size from the file itself.
  return GetFile(remote, local, CopyFlags);
}

PROBE_EXPORT int32_t FsPutFileW(WCHAR* LocalName, WCHAR* RemoteName, int32_t CopyFlags) {
  const std::string local = U8(LocalName), remote = U8(RemoteName);
  Trace("FsPutFileW " + local + " -> " + remote + " flags=" + std::to_string(CopyFlags));
  return PutFile(local, remote, CopyFlags);
}

PROBE_EXPORT int32_t FsExecuteFile(HWND /*MainWin*/, char* RemoteName, char* Verb) {
  Trace(std::string("FsExecuteFile ") + RemoteName + " verb=" + Verb);
  // RemoteName is input and output at once, so it must have room for MAX_PATH characters. Execute
  // works on a string made from it and does not see this overwrite.
  return Execute(RemoteName, Verb, [&](const std::string& Target) {
    const size_t n = std::min<size_t>(Target.size(), MAX_PATH - 1);
    memcpy(RemoteName, Target.data(), n);
    RemoteName[n] = '\0';
  });
}

PROBE_EXPORT int32_t FsExecuteFileW(HWND /*MainWin*/, WCHAR* RemoteName, WCHAR* Verb) {
  Trace("FsExecuteFileW " + U8(RemoteName) + " verb=" + U8(Verb));
  return Execute(U8(RemoteName), U8(Verb),
                 [&](const std::string& Target) { CopyText(RemoteName, MAX_PATH, Target); });
}

PROBE_EXPORT void FsStatusInfoW(WCHAR* RemoteDir, int32_t InfoStartEnd, int32_t InfoOperation) {
  Trace("FsStatusInfoW " + U8(RemoteDir) + " startend=" + std::to_string(InfoStartEnd) +
        " op=" + std::to_string(InfoOperation));
}

PROBE_EXPORT int32_t FsExtractCustomIconW(WCHAR* RemoteName, int32_t ExtractFlags, HICON* TheIcon) {
  const std::string name = U8(RemoteName);
  Trace("FsExtractCustomIconW " + name + " flags=" + std::to_string(ExtractFlags));
  // The length is compared first, because the subtraction would wrap for a name shorter than the
  // suffix.
  const auto ends_with = [&](const std::string& Suffix) {
    return name.size() >= Suffix.size() &&
           name.compare(name.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
  };
  if (ends_with(".txt")) {
    *TheIcon = 0x7e57;
    return irExtracted;
  }
  if (ends_with(".slow")) {
    // Like the content field "slow": the first answer is irDelayed with TheIcon untouched, and a
    // call with ifBackground then gets the icon.
    if (!(ExtractFlags & ifBackground)) return irDelayed;
    *TheIcon = 0x5105;
    return irExtracted;
  }
  // Lets a test see the host pick up a changed name although the result asks for the default icon.
  if (name == "/rename-me") CopyText(RemoteName, MAX_PATH, "/renamed");
  return irUseDefault;
}

PROBE_EXPORT BOOL FsDisconnectW(WCHAR* DisconnectRoot) {
  Trace("FsDisconnectW " + U8(DisconnectRoot));
  return 1;
}

PROBE_EXPORT int32_t FsGetBackgroundFlags() {
  return bfDownload | bfUpload;
}

PROBE_EXPORT int32_t FsContentGetSupportedField(int32_t FieldIndex, char* FieldName, char* Units,
                                                int32_t maxlen) {
  // The host can count up from 0 until it gets ftNoMoreFields, here at index 12. FieldName and
  // Units are left unwritten in that case.
  if (FieldIndex < 0 || FieldIndex >= FieldCount || maxlen <= 0) return ftNoMoreFields;
  const TField& field = Fields[FieldIndex];
  const auto copy = [&](char* To, const char* From) {
    const size_t n = std::min<size_t>(strlen(From), static_cast<size_t>(maxlen) - 1);
    memcpy(To, From, n);
    To[n] = '\0';
  };
  copy(FieldName, field.Name);
  copy(Units, field.Units);
  return field.Type;
}

PROBE_EXPORT int32_t FsContentGetValue(char* FileName, int32_t FieldIndex, int32_t UnitIndex,
                                       void* FieldValue, int32_t maxlen, int32_t flags) {
  Trace(std::string("FsContentGetValue ") + FileName + " field=" + std::to_string(FieldIndex) +
        " flags=" + std::to_string(flags));
  return ContentValue(FileName, FieldIndex, UnitIndex, FieldValue, maxlen, flags);
}

PROBE_EXPORT int32_t FsContentGetValueW(WCHAR* FileName, int32_t FieldIndex, int32_t UnitIndex,
                                        void* FieldValue, int32_t maxlen, int32_t flags) {
  Trace("FsContentGetValueW " + U8(FileName) + " field=" + std::to_string(FieldIndex) +
        " flags=" + std::to_string(flags));
  // The wide form differs only in how the file name arrives; the value and its size in bytes are
  // handled alike.
  return ContentValue(U8(FileName), FieldIndex, UnitIndex, FieldValue, maxlen, flags);
}

PROBE_EXPORT void FsContentStopGetValueW(WCHAR* FileName) {
  // Only reported: ContentValue does its work within the call, so there is nothing to stop.
  Trace("FsContentStopGetValueW " + U8(FileName));
}

PROBE_EXPORT BOOL FsContentGetDefaultViewW(WCHAR* ViewContents, WCHAR* ViewHeaders,
                                           WCHAR* ViewWidths, WCHAR* ViewOptions, int32_t maxlen) {
  // The doubled backslash puts a backslash and an n into the text as two characters, not a line
  // break. Text longer than maxlen is cut, and the result is still 1.
  CopyText(ViewContents, maxlen, "[=<fs>.size]\\n[=<fs>.name16]");
  CopyText(ViewHeaders, maxlen, "Size\\nName");
  CopyText(ViewWidths, maxlen, "80,40,-20");
  CopyText(ViewOptions, maxlen, "-1|0");
  return 1;
}

PROBE_EXPORT void FsContentPluginUnloading() {
  // Only reports the call; the callbacks and Root stay set.
  Trace("FsContentPluginUnloading");
}
