/*
 * Carries out a daemon's start-up steps on the whole process: taking on a user's identity, cutting
 * capabilities down to two, sharing a semaphore across fork() and pointing the standard streams
 * elsewhere. The identity, capability and semaphore steps report a failed call through one path,
 * which joins a prefix, the call's name and the errno text and flushes the line to standard
 * output. The order matters: capabilities survive the change of user only if PR_SET_KEEPCAPS was
 * set before it, and KeepCapabilities then withdraws that request.
 */
#include "system/UserServices.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "core/StringEdits.h"
#include "system/SafeCalls.h"

namespace sys {

namespace detail {

// Writes by length because a string_view need not end in a null byte. Empty text still flushes
// what stdout holds.
void PrintStartupText(std::string_view Text) {
  if (!Text.empty()) std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fflush(stdout);
}

std::string ErrnoDetail(int Code) {
  char buffer[256];
  // The GNU strerror_r answers the text, in buffer or not.
  const char* text = strerror_r(Code, buffer, sizeof(buffer));
  return std::to_string(Code) + ": " + text;
}

}  // namespace detail

namespace {

using detail::ErrnoDetail;
using detail::PrintStartupText;

// "ERROR: <Call>(): <errno>: <text>" and a line feed.
void PrintCallError(std::string_view Prefix, std::string_view Call, int Code) {
  // Code arrives by value, so building the line cannot disturb the errno being reported.
  std::string line(Prefix);
  line.append(Call).append("(): ").append(ErrnoDetail(Code)).append("\n");
  PrintStartupText(line);
}

// The semaphore and the status word that share one mapping.
struct TSharedSemaphoreBlock {
  // Must stay the first member: callers hold only the sem_t pointer, and it is cast back to the
  // block to reach Status and to unmap the whole mapping.
  sem_t Semaphore;
  std::atomic<int32_t> Status;
};

}  // namespace

// ---------------------------------------------------------------------------
// User and rights

bool SwitchToUser(const std::string& UserName) {
  if (UserName.empty()) return false;
  // A look-up that finds no entry may leave errno untouched, so it is cleared first to keep an
  // older error out of the message.
  errno = 0;
  const passwd* entry = SafeGetPwNam(UserName.c_str());
  const int error = errno;
  if (entry == nullptr) {
    PrintCallError("ERROR: ", "getpwnam", error);
    return false;
  }
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  if (geteuid() == uid && getegid() == gid) return true;
  // The groups are set while the process still has the privilege to do so; after setuid to an
  // ordinary user, initgroups and setgid would be refused.
  if (initgroups(UserName.c_str(), gid) != 0) {
    PrintCallError("ERROR: ", "initgroups", errno);
    return false;
  }
  if (setgid(gid) != 0) {
    PrintCallError("ERROR: ", "setgid", errno);
    return false;
  }
  if (setuid(uid) != 0) {
    PrintCallError("ERROR: ", "setuid", errno);
    return false;
  }
  return true;
}

bool KeepCapabilities() {
  cap_t caps = cap_get_proc();
  if (caps == nullptr) {
    PrintCallError("Error ", "cap_get_proc", errno);
    prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    return false;
  }
  cap_value_t kept[2] = {CAP_NET_BIND_SERVICE, CAP_KILL};
  // Starts from an empty set, then raises the two kept capabilities in each of the three flags.
  // The first failure stops the later calls, and a half-built set is not applied.
  bool ok = cap_clear(caps) == 0;
  for (const cap_flag_t set : {CAP_EFFECTIVE, CAP_INHERITABLE, CAP_PERMITTED})
    ok = ok && cap_set_flag(caps, set, 2, kept, CAP_SET) == 0;
  if (!ok || cap_set_proc(caps) != 0) {
    PrintCallError("Error ", "cap_set_proc", errno);
    ok = false;
  }
  cap_free(caps);
  // Capabilities are kept across one switch only; a later one drops them.
  prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  return ok;
}

bool ChownToUser(const std::string& FileName, const std::string& UserName) {
  const passwd* entry = SafeGetPwNam(UserName.c_str());
  if (entry == nullptr) return false;
  return chown(FileName.c_str(), entry->pw_uid, entry->pw_gid) == 0;
}

std::string HomeDir() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry is not an error for getpwuid_r: it returns 0 and leaves found null, so both
  // are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  // The returned string copies the path, which lies in buffer and goes with it.
  return found->pw_dir;
}

std::string ExpandHome(const std::string& Path) {
  // "~/logs" becomes the home directory plus "/logs", while "~" alone and "~name/logs" stay as
  // they are.
  if (Path.size() >= 2 && Path[0] == '~' && Path[1] == '/') return HomeDir() + Path.substr(1);
  return Path;
}

// ---------------------------------------------------------------------------
// Shared semaphore

sem_t* CreateSharedSemaphore() {
  void* memory = mmap(nullptr, sizeof(TSharedSemaphoreBlock), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    PrintCallError("ERROR ", "mmap", errno);
    return nullptr;
  }
  auto* block = new (memory) TSharedSemaphoreBlock;
  block->Status.store(0);
  // The second argument, 1, makes the semaphore usable between processes and not just between
  // threads.
  if (sem_init(&block->Semaphore, 1, 0) != 0) {
    PrintCallError("ERROR ", "sem_init", errno);
    munmap(memory, sizeof(TSharedSemaphoreBlock));
    return nullptr;
  }
  return &block->Semaphore;
}

void DestroySharedSemaphore(sem_t* Semaphore) {
  if (Semaphore == nullptr) return;
  sem_destroy(Semaphore);
  munmap(reinterpret_cast<TSharedSemaphoreBlock*>(Semaphore), sizeof(TSharedSemaphoreBlock));
}

std::atomic<int32_t>& SharedSemaphoreStatus(sem_t* Semaphore) {
  return reinterpret_cast<TSharedSemaphoreBlock*>(Semaphore)->Status;
}

// ---------------------------------------------------------------------------
// Standard streams

void RedirectStream(FILE* Stream, std::string_view FileNameFormat) {
  // Text still buffered goes to the old destination before the descriptor changes.
  std::fflush(Stream);
  std::string name(FileNameFormat);
  if (const size_t at = name.find("%d"); at != std::string::npos)
    name.replace(at, 2, std::to_string(getpid()));
  int fd = -1;
  if (!name.empty()) fd = SafeOpen(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0640);
  if (fd < 0) fd = SafeOpen("/dev/null", O_WRONLY);
  const int target = fileno(Stream);
  if (fd >= 0 && target >= 0) {
    // The stream keeps its descriptor number and only what lies behind it changes, so the extra
    // descriptor can be closed.
    SafeDup2(fd, target);
    SafeClose(fd);
  }
  std::setvbuf(Stream, nullptr, _IONBF, 0);
}

bool RedirectStdIO(bool LogStdErr, bool LogStdOut) {
  const int zero = SafeOpen("/dev/zero", O_RDONLY);
  if (zero >= 0) {
    SafeDup2(zero, STDIN_FILENO);
    SafeClose(zero);
  }
  RedirectStream(stdout, LogStdOut ? "log_stdout_%d.txt" : "");
  RedirectStream(stderr, LogStdErr ? "log_stderr_%d.txt" : "");
  return true;
}

bool WriteConsoleLine(std::string_view Title, std::string_view Text, int32_t) {
  std::string line(Title);
  line.append(" ").append(Text);
  PrintStartupText(core::TrimFast(std::move(line)) + "\n");
  return true;
}

}  // namespace sys
