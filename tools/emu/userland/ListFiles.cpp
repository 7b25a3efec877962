/*
 * Lists files and folders in the output forms of three ls dialects. RunLs hands the arguments to
 * the dialect's parser, which fills one LsOptions and the path list through a shared option table,
 * and then gives both to a Lister. The Lister loads each path into an Entry, prints the files
 * first and then walks the folders, choosing the row format by dialect. Listing text goes through
 * stdio while errors go through Err, which flushes stdout first, so the two stay in order.
 * Problems with single entries are kept in one sticky status that becomes the exit code.
 */
#include "ListFiles.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "DeviceEnv.h"

namespace emu {

namespace {

// The option letters set these flags, and the parsers then adjust them for the terminal and the
// profile. The Lister works on its own copy and does not change them, so rules that combine
// options belong in the parsers.
struct LsOptions {
  bool longfmt = false;
  int long_count = 0;  // toybox: -ll is the long form with nanoseconds and zone
  bool all = false;
  bool almost_all = false;
  bool dir_itself = false;
  bool recursive = false;
  bool slash = false;
  bool classify = false;
  bool numeric = false;
  bool inode = false;
  bool blocks = false;
  bool human = false;
  bool reverse = false;
  bool by_time = false;
  bool by_size = false;
  bool unsorted = false;
  bool escape = false;
  bool no_escape = false;  // toybox -N, --show-control-chars: never escape
  bool quote_unprintable = false;
  bool color = false;
  bool full_time = false;  // toybox --full-time, busybox -e
  bool zone = false;       // toybox: the zone after the time (profile lszone=yes)
  bool follow_all = false;
  bool follow_cmdline = false;
  bool one_per_line = false;
  bool columns = false;
  char time_kind = 'm';  // m: modification, c: status change (-c), a: access (-u)
};

// Sort and Time both pick the timestamp here, so the order of a listing by time matches the times
// it shows.
const struct timespec& ShownTime(const struct stat& st, char kind) {
  if (kind == 'c') return st.st_ctim;
  if (kind == 'a') return st.st_atim;
  return st.st_mtim;
}

// Load fills an entry. The link and target fields are set only for symbolic links, and only when
// the form needs them: the long form, or toolbox in either form.
struct Entry {
  std::string name;  // what is printed
  std::string path;  // what is looked at
  struct stat st = {};
  std::string link;  // target of a symbolic link
  // False for a dangling link, in which case Colour paints the target in its error colour and the
  // mode in target is not relied on.
  bool target_ok = false;
  struct stat target = {};
};

class Lister {
 public:
  Lister(LsDialect dialect, LsOptions opts) : d_(dialect), o_(opts) {}

  int Run(std::vector<std::string> paths);

 private:
  bool Load(const std::string& name, const std::string& path, bool follow, Entry& e);
  void Sort(std::vector<Entry>& entries) const;
  void PrintGroup(const std::vector<Entry>& entries, const std::vector<Entry>* widths = nullptr);
  // Lists one folder; short_name is how toybox names it in an error while recursing.
  void ListDir(const Entry& dir, const std::string& short_name, bool header, bool& printed);
  void ReportMissing(const std::string& name, int err);

  std::string Name(const std::string& text) const;
  std::string Colour(mode_t mode, bool ok) const;
  // text between the colour of mode and the reset, or text alone without colour.
  std::string Painted(const std::string& text, mode_t mode, bool ok) const;
  std::string TypeChar(mode_t mode) const;
  std::string Owner(const struct stat& st) const;
  std::string Group(const struct stat& st) const;
  std::string Time(const struct stat& st) const;
  std::string Human(long long size) const;

  // widths: the entries whose columns set the widths (toybox measures every
  // command-line argument, folders too, for the group of files).
  void PrintToybox(const std::vector<Entry>& entries, const std::vector<Entry>& widths);
  void PrintToolbox(const std::vector<Entry>& entries);
  void PrintBusybox(const std::vector<Entry>& entries);
  void PrintShort(const std::vector<Entry>& entries);
  std::string NameColumn(const Entry& e) const;

  LsDialect d_;
  LsOptions o_;
  // Becomes 1 at the first path that cannot be shown and is not reset, so the listing goes on and
  // the exit code still tells of the failure.
  int status_ = 0;
  // Taken once per listing, so the busybox choice between clock time and year uses the same moment
  // for each entry.
  time_t now_ = time(nullptr);
};

// The set-id and sticky bits share a position with an execute bit: lower case means that both are
// set, upper case that execute is missing. A regular file with 04755 gives "-rwsr-xr-x", with
// 04644 "-rwSr--r--", and a folder with 01777 ends in "t".
std::string ModeString(mode_t mode) {
  char s[11];
  switch (mode & S_IFMT) {
    case S_IFDIR:
      s[0] = 'd';
      break;
    case S_IFLNK:
      s[0] = 'l';
      break;
    case S_IFCHR:
      s[0] = 'c';
      break;
    case S_IFBLK:
      s[0] = 'b';
      break;
    case S_IFSOCK:
      s[0] = 's';
      break;
    case S_IFIFO:
      s[0] = 'p';
      break;
    default:
      s[0] = '-';
  }
  s[1] = (mode & S_IRUSR) ? 'r' : '-';
  s[2] = (mode & S_IWUSR) ? 'w' : '-';
  s[3] = (mode & S_ISUID) ? ((mode & S_IXUSR) ? 's' : 'S') : ((mode & S_IXUSR) ? 'x' : '-');
  s[4] = (mode & S_IRGRP) ? 'r' : '-';
  s[5] = (mode & S_IWGRP) ? 'w' : '-';
  s[6] = (mode & S_ISGID) ? ((mode & S_IXGRP) ? 's' : 'S') : ((mode & S_IXGRP) ? 'x' : '-');
  s[7] = (mode & S_IROTH) ? 'r' : '-';
  s[8] = (mode & S_IWOTH) ? 'w' : '-';
  s[9] = (mode & S_ISVTX) ? ((mode & S_IXOTH) ? 't' : 'T') : ((mode & S_IXOTH) ? 'x' : '-');
  s[10] = '\0';
  return s;
}

// The attribute lets the compiler check the arguments of each call against the format string, as
// it does for printf.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf has used up the argument list, so it is started again for the second pass.
  // That pass runs only for text that does not fit the stack buffer, such as a row with a very
  // long name.
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Zero counts as one digit, which is what printf prints for it, so a column that holds only zeros
// still gets a width of 1.
int NumLen(unsigned long long n) {
  int len = 1;
  while (n >= 10) {
    n /= 10;
    ++len;
  }
  return len;
}

void Print(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // A folder that already ends in a slash gets no second one: "/" and "x" give "/x".
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// -------------------------------------------------------------------------
// Option parsing: one table of the single-letter options of every dialect,
// one loop over the arguments, and per dialect its long options and errors.

// The dialects a letter belongs to.
enum : unsigned {
  // Each dialect gets the bit at its own enum value, the same shift FindShortOption uses to test
  // an entry. A new dialect needs its bit here and in the combined masks it belongs to.
  kToybox = 1u << lsToybox,
  kToolbox = 1u << lsToolbox,
  kBusybox = 1u << lsBusybox,
  kGnuStyle = kToybox | kBusybox,
  kEvery = kToybox | kToolbox | kBusybox,
};

struct ShortOption {
  char letter;
  unsigned dialects;
  void (*apply)(LsOptions&);  // nullptr: accepted and ignored
  bool takes_value = false;   // the value is the rest of the cluster or the next argument
};

// A letter may stand twice where dialects give it different meanings.
const ShortOption kShortOptions[] = {
    {'l', kEvery,
     [](LsOptions& o) {
       o.longfmt = true;
       // The count goes over all arguments, so "-l -l" has the same effect as "-ll".
       ++o.long_count;
     }},
    {'n', kEvery, [](LsOptions& o) { o.longfmt = o.numeric = true; }},
    {'o', kToybox, [](LsOptions& o) { o.longfmt = true; }},
    {'g', kToybox, [](LsOptions& o) { o.longfmt = true; }},
    {'a', kToybox,
     [](LsOptions& o) {
       // In toybox -a and -A cancel each other and the later one wins. Without the reset, "-a -A"
       // would still show "." and "..", because ListDir looks at all first.
       o.all = true;
       o.almost_all = false;
     }},
    {'a', kToolbox | kBusybox, [](LsOptions& o) { o.all = true; }},
    {'A', kToybox,
     [](LsOptions& o) {
       o.almost_all = true;
       o.all = false;
     }},
    {'A', kBusybox, [](LsOptions& o) { o.almost_all = true; }},
    {'d', kEvery, [](LsOptions& o) { o.dir_itself = true; }},
    {'R', kEvery, [](LsOptions& o) { o.recursive = true; }},
    {'p', kGnuStyle, [](LsOptions& o) { o.slash = true; }},
    {'F', kEvery, [](LsOptions& o) { o.classify = true; }},
    {'i', kEvery, [](LsOptions& o) { o.inode = true; }},
    {'s', kEvery, [](LsOptions& o) { o.blocks = true; }},
    {'h', kGnuStyle, [](LsOptions& o) { o.human = true; }},
    {'r', kGnuStyle, [](LsOptions& o) { o.reverse = true; }},
    {'t', kGnuStyle, [](LsOptions& o) { o.by_time = true; }},
    {'S', kGnuStyle, [](LsOptions& o) { o.by_size = true; }},
    {'f', kToybox, [](LsOptions& o) { o.unsorted = o.all = true; }},
    {'b', kToybox, [](LsOptions& o) { o.escape = true; }},
    {'N', kToybox, [](LsOptions& o) { o.no_escape = true; }},
    {'q', kToybox, [](LsOptions& o) { o.quote_unprintable = true; }},
    {'e', kBusybox, [](LsOptions& o) { o.full_time = true; }},
    {'L', kGnuStyle, [](LsOptions& o) { o.follow_all = true; }},
    {'H', kGnuStyle, [](LsOptions& o) { o.follow_cmdline = true; }},
    {'1', kGnuStyle, [](LsOptions& o) { o.one_per_line = true; }},
    {'C', kGnuStyle, [](LsOptions& o) { o.columns = true; }},
    {'x', kGnuStyle, [](LsOptions& o) { o.columns = true; }},
    {'c', kGnuStyle, [](LsOptions& o) { o.time_kind = 'c'; }},
    {'u', kGnuStyle, [](LsOptions& o) { o.time_kind = 'a'; }},
    {'k', kToybox, nullptr},
    {'m', kToybox, nullptr},
    {'w', kToybox, nullptr},
    {'w', kBusybox, nullptr, true},
    {'Z', kToybox | kToolbox, nullptr},
    {'X', kBusybox, nullptr},
    {'v', kBusybox, nullptr},
};

// The letter alone is not enough, since an entry must also carry the dialect's bit. So "w" finds
// the plain flag for toybox and the form with a value for busybox, and "t" finds nothing for
// toolbox.
const ShortOption* FindShortOption(LsDialect dialect, char letter) {
  for (const ShortOption& option : kShortOptions) {
    if (option.letter == letter && (option.dialects & (1u << dialect))) return &option;
  }
  return nullptr;
}

void BusyboxUsage() {
  Err("BusyBox v1.22.1 bionic (2015-02-10 12:00 +0100) multi-call binary.\n"
      "\n"
      "Usage: ls [-1AaCxdLHRFplinsehrSXvctu] [-w WIDTH] [FILE]...\n"
      "\n"
      "List directory contents\n");
}

void ReportUnknownLetter(LsDialect dialect, char letter) {
  switch (dialect) {
    case lsToybox:
      Err(std::string("ls: Unknown option '") + letter + "' (see \"ls --help\")\n");
      break;
    case lsToolbox:
      Err(std::string("ls: Unknown option '-") + letter + "'. Aborting.\n");
      break;
    case lsBusybox:
      Err(std::string("ls: invalid option -- '") + letter + "'\n");
      BusyboxUsage();
      break;
  }
}

// Leaves color as it was when the word is unknown, so the caller can report the word. "auto" and
// its synonyms follow the terminal test made by the parser.
bool ColourArgument(const std::string& value, bool tty, bool& color) {
  if (value == "always" || value == "yes" || value == "force")
    color = true;
  else if (value == "never" || value == "no" || value == "none")
    color = false;
  else if (value == "auto" || value == "tty" || value == "if-tty")
    color = tty;
  else
    return false;
  return true;
}

// A long option "--name" or "--name=value"; arg is the whole argument.
struct LongOption {
  std::string name;
  std::optional<std::string> value;
  // A reference into the argument list, good only while the on_long call that receives it runs.
  const std::string& arg;
};

// Sorts args into options and paths. Toybox and busybox take options
// anywhere before "--" and hand "--name[=value]" to on_long (false stops
// with a failure); toolbox takes every argument that starts with "-" as a
// cluster of letters. A letter the dialect does not know is reported.
template <class OnLong>
bool ParseArguments(LsDialect dialect, const std::vector<std::string>& args, LsOptions& o,
                    std::vector<std::string>& paths, OnLong on_long) {
  const bool gnu_style = dialect != lsToolbox;
  bool options_done = false;
  for (size_t a = 0; a < args.size(); ++a) {
    const std::string& arg = args[a];
    // A lone "-" is a path to toybox and busybox, but to toolbox a cluster without letters, which
    // has no effect. The empty string is a path in all three dialects. This check also ensures
    // that arg[1] exists in the long option test below.
    const bool is_path =
        gnu_style ? options_done || arg.size() < 2 || arg[0] != '-' : arg.empty() || arg[0] != '-';
    if (is_path) {
      paths.push_back(arg);
      continue;
    }
    if (gnu_style && arg == "--") {
      options_done = true;
      continue;
    }
    if (gnu_style && arg[1] == '-') {
      LongOption option{arg.substr(2), std::nullopt, arg};
      size_t eq = option.name.find('=');
      if (eq != std::string::npos) {
        // The value is copied out before the name is cut at the "=". "--color=auto" gives "color"
        // and "auto"; "--color=" gives an empty value, which is different from having none.
        option.value = option.name.substr(eq + 1);
        option.name.resize(eq);
      }
      if (!on_long(option)) return false;
      continue;
    }
    for (size_t i = 1; i < arg.size(); ++i) {
      const ShortOption* option = FindShortOption(dialect, arg[i]);
      if (!option) {
        ReportUnknownLetter(dialect, arg[i]);
        return false;
      }
      if (option->apply) option->apply(o);
      if (option->takes_value) {
        // When the letter ends its cluster, the value is the next argument and is stepped over, as
        // in "-w 80". In "-w80" the break discards the rest of the cluster. If nothing follows,
        // the outer loop simply ends.
        if (i + 1 == arg.size()) ++a;
        break;
      }
    }
  }
  return true;
}

bool ParseToybox(const std::vector<std::string>& args, LsOptions& o,
                 std::vector<std::string>& paths) {
  bool tty = isatty(STDOUT_FILENO);
  const Profile& profile = Profile::Get();
  bool color_seen = false, color_argued = false, color_never = false;
  auto on_long = [&](const LongOption& option) {
    if (option.name == "color") {
      color_seen = true;
      color_argued = option.value.has_value();
      bool wanted = true;
      if (option.value && !ColourArgument(*option.value, tty, wanted)) {
        Err("ls: --color: bad argument '" + *option.value + "'\n");
        return false;
      }
      // Remembers an explicit refusal only. "auto" on a pipe also ends up unwanted, but it must
      // not count as one.
      color_never = option.value && !wanted && *option.value != "auto" && *option.value != "tty" &&
                    *option.value != "if-tty";
    } else if (option.name == "full-time") {
      o.longfmt = true;
      // Set to two, as if -ll had been given, so that the check after parsing turns on the full
      // time for both spellings.
      o.long_count = 2;
    } else if (option.name == "show-control-chars") {
      o.no_escape = true;
    } else if (option.name == "help") {
      Out("usage: ls [-ACFHLRSZacdfhiklmnpqrstuwx1] [--color[=auto]] [FILE...]\n");
      exit(0);
    } else {
      Err("ls: Unknown option '" + option.name + "' (see \"ls --help\")\n");
      return false;
    }
    return true;
  };
  if (!ParseArguments(lsToybox, args, o, paths, on_long)) return false;
  if (o.long_count > 1) o.full_time = true;
  o.zone = profile.Is("lszone", "yes", "no");
  // Toybox escapes names on a terminal; the profile can make it do so always.
  if ((tty || profile.Is("lsescape", "yes", "no")) && !o.no_escape) o.escape = true;
  // Columns are the default only on a terminal; in a pipe each name gets its own line unless
  // columns are asked for. The long form and -1 prevent the default.
  if (tty && !o.longfmt && !o.one_per_line) o.columns = true;
  // The device may colour by default (an alias); any --color turns colour on,
  // except that toybox turns an argued --color off when not on a terminal. An
  // explicit "never" always wins.
  o.color = profile.Is("lscolor", "yes", "no");
  // In a pipe a bare "--color" therefore colours, while "--color=always" does not. On a terminal
  // both do.
  if (color_seen) o.color = tty || !color_argued;
  if (color_never) o.color = false;
  return true;
}

bool ParseToolbox(const std::vector<std::string>& args, LsOptions& o,
                  std::vector<std::string>& paths) {
  // The callback only satisfies the template: the parser hands out long options in the other two
  // dialects alone. Here "--all" is read as letters and fails at the second dash.
  if (!ParseArguments(lsToolbox, args, o, paths, [](const LongOption&) { return false; })) {
    return false;
  }
  o.one_per_line = true;
  return true;
}

bool ParseBusybox(const std::vector<std::string>& args, LsOptions& o,
                  std::vector<std::string>& paths) {
  bool tty = isatty(STDOUT_FILENO);
  // The profile sets the starting value before parsing, and each --color then writes over it, so
  // the last one on the command line decides.
  o.color = Profile::Get().Is("lscolor", "yes", "no");
  auto on_long = [&](const LongOption& option) {
    if (option.name == "color") {
      const std::string value = option.value.value_or("always");
      if (!ColourArgument(value, tty, o.color)) {
        Err("ls: invalid argument '" + value + "' for '--color'\n");
        return false;
      }
    } else if (option.name == "full-time") {
      o.longfmt = true;
      o.full_time = true;
    } else {
      Err("ls: unrecognized option '" + option.arg + "'\n");
      BusyboxUsage();
      return false;
    }
    return true;
  };
  if (!ParseArguments(lsBusybox, args, o, paths, on_long)) return false;
  if (tty && !o.longfmt && !o.one_per_line) o.columns = true;
  return true;
}

// -------------------------------------------------------------------------

bool Lister::Load(const std::string& name, const std::string& path, bool follow, Entry& e) {
  e.name = name;
  e.path = path;
  int rc = follow ? stat(path.c_str(), &e.st) : lstat(path.c_str(), &e.st);
  // Following fails for a link whose target is gone. The second look takes the link itself, so it
  // is still listed. When this fails too, errno holds the reason for the caller.
  if (rc != 0 && follow) rc = lstat(path.c_str(), &e.st);  // a dangling link
  if (rc != 0) return false;
  if (S_ISLNK(e.st.st_mode) && (o_.longfmt || d_ == lsToolbox)) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n < 0 && d_ != lsBusybox) {
      // Toybox reports a link it cannot read and leaves it out; toolbox
      // leaves it out silently.
      if (d_ == lsToybox) {
        status_ = 1;
        Err("ls: " + path + ": " + std::strerror(errno) + "\n");
      }
      // Zero tells the caller that nothing is left to report. Callers look at errno after a failed
      // load and would otherwise print a second message, or one where toolbox stays silent.
      errno = 0;
      return false;
    }
    // readlink does not end the text with a zero byte, so the length has to come from its result.
    // In busybox a link that cannot be read stays in the listing with an empty target.
    if (n >= 0) e.link.assign(buf, static_cast<size_t>(n));
    e.target_ok = stat(path.c_str(), &e.target) == 0;
  }
  return true;
}

void Lister::Sort(std::vector<Entry>& entries) const {
  // Leaving here skips the reversal at the end as well, so -r has no effect together with -f.
  if (o_.unsorted) return;
  std::stable_sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
    const struct timespec& ta = ShownTime(a.st, o_.time_kind);
    const struct timespec& tb = ShownTime(b.st, o_.time_kind);
    // Newest first, down to the nanosecond. Equal times fall through to the size when that is
    // asked for too, and then to the name.
    if (o_.by_time && (ta.tv_sec != tb.tv_sec || ta.tv_nsec != tb.tv_nsec))
      return ta.tv_sec != tb.tv_sec ? ta.tv_sec > tb.tv_sec : ta.tv_nsec > tb.tv_nsec;
    if (o_.by_size && a.st.st_size != b.st.st_size) return a.st.st_size > b.st.st_size;
    // Names compare byte by byte and not by locale, so "B" comes before "a".
    return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  if (o_.reverse) std::reverse(entries.begin(), entries.end());
}

// The caller passes errno on as a value, before any output made here can change it.
void Lister::ReportMissing(const std::string& name, int err) {
  status_ = 1;
  if (d_ == lsToolbox)
    Err(name + ": " + std::strerror(err) + "\n");
  else if (d_ == lsBusybox && err == ENOENT)
    Err("ls: " + name + ": No such file or directory\n");
  else
    Err("ls: " + name + ": " + std::strerror(err) + "\n");
}

std::string Lister::Name(const std::string& text) const {
  if (d_ == lsToybox && o_.escape) {
    std::string out;
    for (unsigned char c : text) {
      static const char kSpecial[] = "\\\a\b\033\f\n\r\t\v";
      static const char kLetters[] = "\\abefnrtv";
      // strchr also finds the zero byte that ends a string, so a zero character must not be looked
      // up.
      const char* hit = c ? std::strchr(kSpecial, c) : nullptr;
      if (c == ' ' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (hit) {
        out += '\\';
        // Both strings have the same order, so the position in one selects the letter in the
        // other. A tab stands at position 7, where the letters have "t", and is printed as "\t".
        out += kLetters[hit - kSpecial];
      } else if (c < 32 || c == 127) {
        // Control characters without a letter of their own become three octal digits: byte 1 gives
        // "\001" and 127 gives "\177". Bytes from 128 up pass unchanged, which keeps UTF-8 names
        // readable.
        out += Format("\\%03o", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
  // Toybox gets here only when it does not escape, so escaping takes precedence over -q. Each
  // control byte becomes one "?", which leaves the length of the name unchanged.
  if (d_ == lsBusybox || o_.quote_unprintable) {
    std::string out = text;
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
  }
  return text;
}

std::string Lister::Colour(mode_t mode, bool ok) const {
  if (!o_.color || d_ == lsToolbox) return std::string();
  if (d_ == lsBusybox) {
    static const unsigned char kFg[16] = {31, 35, 35, 37, 34, 37, 35, 37,
                                          0,  37, 36, 37, 35, 37, 37, 32};
    static const unsigned char kBold[16] = {1, 0, 1, 7, 1, 7, 1, 7, 0, 7, 1, 7, 1, 7, 7, 1};
    // The top four bits of the mode are the file type and index both tables. A folder is 040000 >>
    // 12 = 4 and gives bold 34; an executable regular file uses slot 15, and a missing target slot
    // 0, bold 31.
    unsigned index = ok ? (mode >> 12) & 15 : 0;
    if (ok && S_ISREG(mode) && (mode & 0111)) index = 15;
    return Format("\033[%u;%um", kBold[index], kFg[index]);
  }
  // One number holds both parts of the code: 256 stands for bold and the low byte is the colour. A
  // folder has 256 + 34 = 290, which splits into 1 and 34 again.
  int color = 0;
  if (!ok)
    color = 256 + 31;
  else if (S_ISDIR(mode))
    color = 256 + 34;
  else if (S_ISLNK(mode))
    color = 256 + 36;
  else if (S_ISBLK(mode) || S_ISCHR(mode))
    color = 256 + 33;
  else if (S_ISREG(mode) && (mode & 0111))
    color = 256 + 32;
  else if (S_ISFIFO(mode))
    color = 33;
  else if (S_ISSOCK(mode))
    color = 256 + 35;
  // Plain files have no colour, and an empty result makes Painted leave out the reset sequence
  // too.
  if (!color) return std::string();
  return Format("\033[%d;%dm", color >> 8, color & 255);
}

std::string Lister::Painted(const std::string& text, mode_t mode, bool ok) const {
  std::string colour = Colour(mode, ok);
  return colour.empty() ? text : colour + text + "\033[0m";
}

// -p marks folders only, while -F marks the other kinds too. The folder test has to come first
// because -p alone leaves at the next line.
std::string Lister::TypeChar(mode_t mode) const {
  if (S_ISDIR(mode) && (o_.slash || o_.classify)) return "/";
  if (!o_.classify) return std::string();
  if (S_ISLNK(mode)) return "@";
  if (S_ISSOCK(mode)) return "=";
  if (S_ISFIFO(mode)) return "|";
  if (S_ISREG(mode) && (mode & 0111)) return "*";
  return std::string();
}

std::string Lister::Owner(const struct stat& st) const {
  if (!o_.numeric)
    if (auto name = UserName(st.st_uid)) return *name;
  // An id that has no name in the table is shown as a number, just as with -n.
  return std::to_string(st.st_uid);
}

std::string Lister::Group(const struct stat& st) const {
  if (!o_.numeric)
    if (auto name = GroupName(st.st_gid)) return *name;
  return std::to_string(st.st_gid);
}

std::string Lister::Human(long long size) const {
  unsigned long long num = static_cast<unsigned long long>(size), snap = 0;
  if (d_ == lsToybox) {
    // Toybox: at most three digits, dividing by 1024 with rounding, and one
    // decimal when a single digit is left.
    int unit = 0;
    while (std::to_string(num).size() > 3) {
      snap = num;
      // Adding 512 rounds to the nearest unit. For 1500000 the steps are 1465 and then 1, with
      // snap holding 1465, the value before the last division.
      num = (num + 512) / 1024;
      ++unit;
    }
    std::string out = std::to_string(num);
    if (unit && out.size() == 1) {
      num = snap / 1024;
      snap -= num * 1024;
      // Turns the remainder into one decimal. With snap at 1465 the whole part is 1 and 441 is
      // left; 44150 / 1024 is 43, and 43 / 10 is 4, so 1500000 prints as "1.4M".
      snap = ((snap * 100) + 50) / 1024 / 10;
      out = std::to_string(num) + "." + std::to_string(snap);
    }
    // The blank at index 0 stands for plain bytes and is not printed, so unit 1 selects "K".
    if (unit) out += " KMGTPEZY"[unit];
    return out;
  }
  static const char kUnits[] = "KMGTPE";
  if (size < 1024) return std::to_string(size);
  double value = static_cast<double>(size);
  int unit = -1;
  // The size is at least 1024 here, so the first round lifts unit from -1 to 0, the "K". The limit
  // of 5 keeps it inside the table. For example, 20480 gives "20K" and 1500000 gives "1.4M".
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  if (value < 10) return Format("%.1f%c", value, kUnits[unit]);
  return Format("%.0f%c", value, kUnits[unit]);
}

std::string Lister::Time(const struct stat& st) const {
  const struct timespec& when = ShownTime(st, o_.time_kind);
  struct tm tm;
  localtime_r(&when.tv_sec, &tm);
  char buf[128];
  if (d_ == lsBusybox) {
    char ct[32];
    std::strftime(ct, sizeof ct, "%a %b %e %H:%M:%S %Y", &tm);  // the ctime() form
    // The text has fixed positions, as in "Tue Feb 10 12:00:00 2015", and the cuts below depend on
    // them: offset 4 starts the month and offset 20 the year.
    if (o_.full_time) return std::string(ct, 24);
    time_t age = now_ - when.tv_sec;
    // Half a year is 15768000 seconds. A younger file, or one less than 15 minutes ahead of the
    // clock, shows "Feb 10 12:00". Anything else shows "Feb 10  2015", which has the same width.
    if (age < 3600L * 24 * 365 / 2 && age > -15 * 60) return std::string(ct + 4, 12);
    return std::string(ct + 4, 6) + "  " + std::string(ct + 20, 4);
  }
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  std::string out = buf;
  if (d_ == lsToybox && o_.full_time) {
    std::strftime(buf, sizeof buf, "%z", &tm);
    // Extends the minute form to a time such as "2015-02-10 12:00:07.000000000 +0100".
    out += Format(":%02d.%09ld %s", tm.tm_sec, when.tv_nsec, buf);
  } else if (d_ == lsToybox && o_.zone) {
    std::strftime(buf, sizeof buf, " %z", &tm);
    out += buf;
  }
  return out;
}

// Serves the toybox and busybox long rows; toolbox builds its name part itself, without colours.
std::string Lister::NameColumn(const Entry& e) const {
  std::string out = Painted(Name(e.name), e.st.st_mode, true);
  if (S_ISLNK(e.st.st_mode) && o_.longfmt) {
    out += " -> ";
    // The link and its target are coloured separately, so a dangling link keeps its own colour
    // while the missing target gets the error colour.
    out += Painted(Name(e.link), e.target.st_mode, e.target_ok);
    // Busybox marks what the link points at, toybox the link itself.
    if (d_ == lsBusybox && e.target_ok) out += TypeChar(e.target.st_mode);
    if (d_ == lsToybox) out += TypeChar(e.st.st_mode);
  } else {
    out += TypeChar(e.st.st_mode);
  }
  return out;
}

// Works in two passes: the first finds the widest value of each column, the second prints with
// those widths. Every entry to be printed has to be among widths, or its columns may run over.
void Lister::PrintToybox(const std::vector<Entry>& entries, const std::vector<Entry>& widths) {
  int w_ino = 0, w_blocks = 0, w_links = 0, w_user = 0, w_group = 0, w_size = 0;
  for (const Entry& e : widths) {
    w_ino = std::max(w_ino, NumLen(e.st.st_ino));
    // st_blocks counts units of 512 bytes, so half of it is the number of kilobytes shown.
    w_blocks = std::max(w_blocks, NumLen(static_cast<unsigned long long>(e.st.st_blocks / 2)));
    w_links = std::max(w_links, NumLen(e.st.st_nlink));
    w_user = std::max(w_user, static_cast<int>(Owner(e.st).size()));
    w_group = std::max(w_group, static_cast<int>(Group(e.st).size()));
    int size_len;
    // Device numbers take the place of the size. The 5 extra characters are the comma and the
    // minor number printed four wide.
    if (S_ISCHR(e.st.st_mode) || S_ISBLK(e.st.st_mode))
      size_len = NumLen(major(e.st.st_rdev)) + 5;
    else if (o_.human)
      size_len = static_cast<int>(Human(e.st.st_size).size());
    else
      size_len = NumLen(static_cast<unsigned long long>(e.st.st_size));
    w_size = std::max(w_size, size_len);
  }
  for (const Entry& e : entries) {
    std::string line;
    if (o_.inode) line += Format("%*lu ", w_ino, static_cast<unsigned long>(e.st.st_ino));
    if (o_.blocks) line += Format("%*lld ", w_blocks, static_cast<long long>(e.st.st_blocks / 2));
    line += ModeString(e.st.st_mode);
    // The added 1 is the blank that separates this column from the mode, so the format itself has
    // none.
    line += Format("% *ld", w_links + 1, static_cast<long>(e.st.st_nlink));
    line += Format(" %-*s", w_user, Owner(e.st).c_str());
    line += Format(" %-*s", w_group, Group(e.st).c_str());
    // Both forms fill w_size + 1 characters. For device 10, 229 alone the width is 7: the major
    // takes 3, the comma 1 and the minor 4, which makes 8.
    if (S_ISCHR(e.st.st_mode) || S_ISBLK(e.st.st_mode))
      line += Format("% *d,% 4d", w_size - 4, static_cast<int>(major(e.st.st_rdev)),
                     static_cast<int>(minor(e.st.st_rdev)));
    else if (o_.human)
      line += Format(" %*s", w_size, Human(e.st.st_size).c_str());
    else
      line += Format("% *lld", w_size + 1, static_cast<long long>(e.st.st_size));
    line += " " + Time(e.st) + " " + NameColumn(e) + "\n";
    Print(line);
  }
}

// Uses fixed column widths instead of measuring. Device numbers fill the 8 characters of the size
// field, and rows without a size have ten blanks there, the field and its two separators, so the
// dates line up.
void Lister::PrintToolbox(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    std::string line;
    if (o_.inode) line += Format("%lu ", static_cast<unsigned long>(e.st.st_ino));
    if (o_.blocks) line += Format("%lld ", static_cast<long long>(e.st.st_blocks / 2));
    std::string mode = ModeString(e.st.st_mode);
    std::string user = Owner(e.st), group = Group(e.st);
    std::string date = Time(e.st);
    std::string name = Name(e.name) + (o_.classify ? TypeChar(e.st.st_mode) : "");
    switch (e.st.st_mode & S_IFMT) {
      case S_IFBLK:
      case S_IFCHR:
        line += Format("%s %-8s %-8s %3u, %3u %s %s\n", mode.c_str(), user.c_str(), group.c_str(),
                       major(e.st.st_rdev), minor(e.st.st_rdev), date.c_str(), name.c_str());
        break;
      case S_IFREG:
        line += Format("%s %-8s %-8s %8lld %s %s\n", mode.c_str(), user.c_str(), group.c_str(),
                       static_cast<long long>(e.st.st_size), date.c_str(), name.c_str());
        break;
      case S_IFLNK: {
        // Toolbox reads at most 255 bytes of a link target.
        std::string target = e.link.size() > 255 ? e.link.substr(0, 252) + "..." : e.link;
        line += Format("%s %-8s %-8s          %s %s -> %s\n", mode.c_str(), user.c_str(),
                       group.c_str(), date.c_str(), name.c_str(), target.c_str());
        break;
      }
      default:
        line += Format("%s %-8s %-8s          %s %s\n", mode.c_str(), user.c_str(), group.c_str(),
                       date.c_str(), name.c_str());
    }
    Print(line);
  }
}

void Lister::PrintBusybox(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    std::string line;
    if (o_.inode) line += Format("%7llu ", static_cast<unsigned long long>(e.st.st_ino));
    if (o_.blocks) line += Format("%6lld ", static_cast<long long>(e.st.st_blocks / 2));
    line += Format("%-10s ", ModeString(e.st.st_mode).c_str());
    line += Format("%4lu ", static_cast<unsigned long>(e.st.st_nlink));
    // Names are cut at 8 characters to hold the column, but numeric ids are printed in full, since
    // a shortened number would be a different id.
    if (o_.numeric)
      line += Format("%-8u %-8u ", e.st.st_uid, e.st.st_gid);
    else
      line += Format("%-8.8s %-8.8s ", Owner(e.st).c_str(), Group(e.st).c_str());
    if (S_ISCHR(e.st.st_mode) || S_ISBLK(e.st.st_mode))
      line += Format("%4u, %3u ", major(e.st.st_rdev), minor(e.st.st_rdev));
    else if (o_.human)
      line += Format("%5s ", Human(e.st.st_size).c_str());
    else
      line += Format("%9llu ", static_cast<unsigned long long>(e.st.st_size));
    line += Time(e.st) + " " + NameColumn(e) + "\n";
    Print(line);
  }
}

// Prints names without the long columns, either one per line or in columns that run downwards.
void Lister::PrintShort(const std::vector<Entry>& entries) {
  std::vector<std::string> cells;
  std::vector<size_t> widths;
  for (const Entry& e : entries) {
    std::string prefix;
    if (o_.inode) prefix += Format("%lu ", static_cast<unsigned long>(e.st.st_ino));
    if (o_.blocks) prefix += Format("%lld ", static_cast<long long>(e.st.st_blocks / 2));
    std::string shown = Name(e.name) + TypeChar(e.st.st_mode);
    cells.push_back(prefix + Painted(Name(e.name), e.st.st_mode, true) + TypeChar(e.st.st_mode));
    // Measured without the colour codes. They take bytes but no room on the screen, so counting
    // them would make the columns too wide.
    widths.push_back(prefix.size() + shown.size());
  }
  if (!o_.columns || o_.one_per_line || cells.empty()) {
    for (const std::string& c : cells) Print(c + "\n");
    return;
  }
  // Columns sorted downwards, as wide as the terminal allows.
  size_t width = 80;
  struct winsize ws;
  // The call fails when the output is no terminal, and some terminals report zero columns. The
  // width then stays at 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
  size_t n = cells.size(), rows = n;
  // Tries row counts from 1 upwards and stops at the first that fits, which gives the lowest
  // listing. If even a single column is too wide, rows keeps its start value n and each name gets
  // a line.
  for (size_t r = 1; r <= n; ++r) {
    // Rounds up, so 7 names in 3 rows need (7 + 2) / 3 = 3 columns, the last one partly filled.
    size_t cols = (n + r - 1) / r, total = 0;
    for (size_t c = 0; c < cols; ++c) {
      size_t w = 0;
      for (size_t i = c * r; i < std::min(n, (c + 1) * r); ++i) w = std::max(w, widths[i]);
      // Two blanks separate the columns, and none follow the last one.
      total += w + (c + 1 < cols ? 2 : 0);
    }
    if (total <= width) {
      rows = r;
      break;
    }
  }
  size_t cols = (n + rows - 1) / rows;
  std::vector<size_t> colw(cols, 0);
  for (size_t i = 0; i < n; ++i) colw[i / rows] = std::max(colw[i / rows], widths[i]);
  for (size_t r = 0; r < rows; ++r) {
    std::string line;
    for (size_t c = 0; c < cols; ++c) {
      // Goes down the columns: with 7 names in 3 rows, the first line shows items 0, 3 and 6, the
      // second 1 and 4. Once an index is past the end, the columns to its right are as well, so
      // the line is finished.
      size_t i = c * rows + r;
      if (i >= n) break;
      line += cells[i];
      // Pads only when another cell follows, so lines have no trailing blanks. The column width is
      // the largest of its cells, so the unsigned subtraction cannot wrap.
      if (c + 1 < cols && (c + 1) * rows + r < n) line += std::string(colw[c] - widths[i] + 2, ' ');
    }
    Print(line + "\n");
  }
}

void Lister::PrintGroup(const std::vector<Entry>& entries, const std::vector<Entry>* widths) {
  if (!o_.longfmt) {
    PrintShort(entries);
    return;
  }
  switch (d_) {
    case lsToybox:
      // For a group of files Run passes a wider set that includes the folders. A folder's own
      // content is measured by itself.
      PrintToybox(entries, widths ? *widths : entries);
      break;
    case lsToolbox:
      PrintToolbox(entries);
      break;
    case lsBusybox:
      PrintBusybox(entries);
      break;
  }
}

void Lister::ListDir(const Entry& dir, const std::string& short_name, bool header, bool& printed) {
  DIR* handle = opendir(dir.path.c_str());
  // Saved at once because the header and the messages below make calls that may change errno.
  int open_error = handle ? 0 : errno;
  if (!handle && d_ == lsToybox) {
    // Toybox reports a folder it cannot read without a header.
    status_ = 1;
    Err("ls: " + short_name + ": " + std::strerror(open_error) + "\n");
    return;
  }
  if (header) {
    std::string shown = dir.name;
    if (d_ == lsToybox) {  // toybox drops trailing slashes, even of "/"
      while (!shown.empty() && shown.back() == '/') shown.pop_back();
      shown = Name(shown);
    }
    Print(std::string(printed ? "\n" : "") + shown + ":\n");
  }
  // Shared with the caller and with the recursive calls. It puts a blank line before each header
  // except that of the first block.
  printed = true;
  std::vector<Entry> entries;
  if (!handle) {
    status_ = 1;
    if (d_ == lsToolbox)
      Err(std::string("opendir failed, ") + std::strerror(open_error) + "\n");
    else
      Err("ls: can't open '" + dir.path + "': " + std::strerror(open_error) + "\n");
    // Busybox still prints the (empty) total line of a folder it cannot read.
    if (d_ == lsBusybox && o_.longfmt) Print("total 0\n");
    return;
  }
  while (struct dirent* de = readdir(handle)) {
    std::string name = de->d_name;
    bool dot = name == "." || name == "..";
    // Hidden names appear with -a, and with -A as long as they are not "." or "..".
    if (name[0] == '.' && !o_.all && !(o_.almost_all && !dot)) continue;
    Entry e;
    // An entry may vanish between readdir and this call, or be unreadable. It is reported unless
    // Load has already dealt with it, and the rest of the folder is still listed.
    if (!Load(name, JoinPath(dir.path, name), o_.follow_all, e)) {
      if (errno) ReportMissing(JoinPath(dir.path, name), errno);
      continue;
    }
    entries.push_back(std::move(e));
  }
  // Closed before any recursion, so a deep tree does not keep one descriptor open per level.
  closedir(handle);
  Sort(entries);
  if (o_.longfmt && d_ != lsToolbox) {
    unsigned long long blocks = 0;
    // Only the listed entries count, so hidden files raise the total only when they are shown. For
    // 16 blocks the sum is 8 kilobytes, printed as "8" or, in the human form of toybox, as "8.0K".
    for (const Entry& e : entries) blocks += static_cast<unsigned long long>(e.st.st_blocks);
    if (o_.human && d_ == lsToybox)
      Print("total " + Human(static_cast<long long>(blocks / 2 * 1024)) + "\n");
    else
      Print(Format("total %llu\n", blocks / 2));
  }
  PrintGroup(entries);
  if (!o_.recursive) return;
  for (const Entry& e : entries) {
    // Entering "." or ".." would recurse without end. A link to a folder was loaded as a link and
    // is not entered, unless -L made Load follow it.
    if (!S_ISDIR(e.st.st_mode) || e.name == "." || e.name == "..") continue;
    Entry sub = e;
    // The header of a subfolder shows its whole path, while the plain name is passed on for the
    // toybox error message.
    sub.name = sub.path;
    ListDir(sub, e.name, true, printed);
  }
}

int Lister::Run(std::vector<std::string> paths) {
  if (paths.empty()) paths.push_back(".");
  std::vector<Entry> files, dirs;
  for (const std::string& p : paths) {
    // Links named on the command line are followed unless the listing shows
    // the entries themselves; toolbox never follows them.
    bool follow = d_ != lsToolbox && (o_.follow_all || o_.follow_cmdline ||
                                      (!o_.longfmt && !o_.dir_itself && !o_.classify));
    Entry e;
    if (!Load(p, p, follow, e)) {
      if (errno) ReportMissing(p, errno);
      continue;
    }
    // With -d a folder is treated like a file: it is printed as a row and not opened.
    if (S_ISDIR(e.st.st_mode) && !o_.dir_itself)
      dirs.push_back(std::move(e));
    else
      files.push_back(std::move(e));
  }
  // Files and folders are sorted apart, because all files come first whatever order the command
  // line had.
  Sort(files);
  Sort(dirs);
  bool printed = false;
  if (!files.empty()) {
    std::vector<Entry> all = files;
    if (d_ == lsToybox) {
      // Only the copy gets the folders. It sets the column widths and is not printed; sorting it
      // shows which argument would come first.
      all.insert(all.end(), dirs.begin(), dirs.end());
      Sort(all);
      // Toybox opens a mixed listing with a blank line when a folder sorts first.
      if (!dirs.empty() && S_ISDIR(all.front().st.st_mode)) Print("\n");
    }
    PrintGroup(files, &all);
    printed = true;
  }
  // Counts the paths given and not those found, so a folder named beside a missing path still gets
  // its header.
  bool headers = o_.recursive || paths.size() > 1;
  for (const Entry& dir : dirs) ListDir(dir, dir.name, headers, printed);
  fflush(stdout);
  return status_;
}

}  // namespace

// An unknown value counts as toybox, the same as a missing key.
LsDialect LsDialectOfProfile() {
  std::string value = Profile::Get().Value("ls", "toybox");
  if (value == "toolbox") return lsToolbox;
  if (value == "busybox") return lsBusybox;
  return lsToybox;
}

int RunLs(LsDialect dialect, const std::vector<std::string>& args) {
  LsOptions opts;
  std::vector<std::string> paths;
  bool ok = false;
  switch (dialect) {
    case lsToybox:
      ok = ParseToybox(args, opts, paths);
      break;
    case lsToolbox:
      ok = ParseToolbox(args, opts, paths);
      break;
    case lsBusybox:
      ok = ParseBusybox(args, opts, paths);
      break;
  }
  // The parser has already printed its message, so a bad option ends the run before anything is
  // listed.
  if (!ok) return 1;
  Lister lister(dialect, opts);
  return lister.Run(std::move(paths));
}

}  // namespace emu
