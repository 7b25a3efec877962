// pm: the device's package manager. It runs set-user-id and set-group-id
// system (as the real one runs inside the system server) so that it can
// place packages in /data/app; the package file to install is opened with the
// caller's own rights. The profile key "pm" chooses the generation:
//   android11  package:/data/app/~~R==/NAME-R==/base.apk=NAME; install
//              replaces an installed package, prints "Success"
//   folder     package:/data/app/NAME-1/base.apk=NAME; install prints the
//              "pkg:" line and refuses an installed package without -r
//   flat       package:/data/app/NAME-1.apk=NAME; as folder
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "ApkFile.h"
#include "DeviceEnv.h"
#include "PackageState.h"

using namespace emu;

namespace {

enum Generation { genAndroid11, genFolder, genFlat };

// An unknown value of the key counts as android11.
Generation CurrentGeneration() {
  std::string value = Profile::Get().Value("pm", "android11");
  if (value == "flat") return genFlat;
  if (value == "folder") return genFolder;
  return genAndroid11;
}

// Say sets it once and later answers leave it alone; ListPackages, which does not use Say, sets it
// directly.
std::string g_outcome;  // first line of the answer, for the record

void Say(const std::string& text) {
  if (g_outcome.empty()) g_outcome = text.substr(0, text.find('\n'));
  Out(text + "\n");
}

// Reads a file with the caller's rights rather than the program's.
std::optional<std::string> ReadAsCaller(const std::string& path) {
  uid_t euid = geteuid();
  gid_t egid = getegid();
  // Only the effective ids change. The saved ids keep the program's own, which is what lets the
  // lines below switch back.
  if (setegid(getgid()) != 0 || seteuid(getuid()) != 0) return std::nullopt;
  auto data = ReadFile(path);
  // Going on with half-restored ids would make later file work run under the wrong user, so the
  // process ends instead.
  if (seteuid(euid) != 0 || setegid(egid) != 0) _exit(1);
  return data;
}

// Yields 22 characters and "==", the shape of 16 bytes in base64. The table holds exactly 64
// characters, so the remainder reaches each of them and never the terminating zero.
std::string RandomTag() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device rd;
  std::string tag;
  for (int i = 0; i < 22; ++i) tag += kChars[rd() % 64];
  return tag + "==";
}

// Removes a package file and, for the folder forms, its folders below /data/app.
void RemovePackageFiles(const std::string& path) {
  unlink(path.c_str());
  if (!StartsWith(path, "/data/app/")) return;
  // Climbs from the file's folder and stops at /data/app or at the first folder that is not empty,
  // where rmdir fails. For /data/app/com.a-1/base.apk it removes com.a-1; a flat package starts at
  // /data/app itself, so the loop does not run.
  std::string dir = path.substr(0, path.rfind('/'));
  while (dir.size() > std::string("/data/app").size() && rmdir(dir.c_str()) == 0)
    dir = dir.substr(0, dir.rfind('/'));
}

std::string NewPackagePath(Generation gen, const std::string& name, const Package* old) {
  // Older systems alternate the suffixes -1 and -2 on every update.
  std::string suffix = "1";
  // The new path thus differs from the one in use: com.a-1 is followed by com.a-2, and com.a-2 by
  // com.a-1. Without an old package, or with one stored elsewhere, it is 1.
  if (old && (old->path.find(name + "-1") != std::string::npos)) suffix = "2";
  switch (gen) {
    case genFlat:
      return "/data/app/" + name + "-" + suffix + ".apk";
    case genFolder:
      return "/data/app/" + name + "-" + suffix + "/base.apk";
    case genAndroid11:
      break;
  }
  return "/data/app/~~" + RandomTag() + "/" + name + "-" + RandomTag() + "/base.apk";
}

// Creates the folders, then sets their mode by chmod, which the umask does not narrow, on every
// level below /data/app. The flat form has no such level.
bool PlaceFile(const std::string& path, const std::string& data) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (!MakeDirs(dir, 0755)) return false;
  for (std::string d = dir; d.size() > std::string("/data/app").size();
       d = d.substr(0, d.rfind('/')))
    chmod(d.c_str(), 0755);
  return ReplaceFile(path, data, 0644);
}

// Checks run from cheap to costly: arguments, reading the file, parsing it, then the state under
// its lock. Nothing on disk changes before PlaceFile.
int Install(const std::vector<std::string>& args) {
  Generation gen = CurrentGeneration();
  bool replace = false, downgrade = false;
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-r")
      replace = true;
    else if (a == "-d")
      downgrade = true;
    else if (a == "-t" || a == "-g" || a == "-f" || a == "-l" || a == "-s")
      continue;
    else if (a == "-i" || a == "--user" || a == "--install-location")
      ++i;
    else if (!a.empty() && a[0] == '-') {
      Say("Error: Unknown option: " + a);
      return 1;
    } else {
      file = a;
    }
  }
  if (file.empty()) {
    Say("Error: no package specified");
    return 1;
  }
  // Only android11 prints the detail. Returns 1, so callers can return its result directly.
  auto fail = [&](const std::string& code, const std::string& detail) {
    if (gen == genAndroid11 && !detail.empty())
      Say("Failure [" + code + ": " + detail + "]");
    else
      Say("Failure [" + code + "]");
    return 1;
  };
  // Written past Say, so that the record gets the outcome and not this line.
  if (gen != genAndroid11) Out("\tpkg: " + file + "\n");
  auto data = ReadAsCaller(file);
  if (!data) {
    if (gen != genAndroid11) return fail("INSTALL_FAILED_INVALID_URI", "");
    Say("Error: Unable to open file: " + file);
    Out("Consider using a file under /data/local/tmp/\nError: Can't open file: " + file + "\n");
    return 1;
  }
  auto info = ReadApk(*data);
  if (!info) {
    if (gen != genAndroid11) return fail("INSTALL_FAILED_INVALID_APK", "");
    return fail("INSTALL_PARSE_FAILED_NOT_APK", "Failed to parse " + file);
  }
  // Held until the function returns, covering load, file changes and save. The package was read
  // and parsed before, so others do not wait for that.
  PackageLock lock;
  std::vector<Package> packages = LoadPackages();
  Package* old = FindPackage(packages, info->package);
  // A record left by "uninstall -k" counts as not installed: it needs no -r, skips the version
  // check, and its entry is reused below.
  bool installed = old && old->kind != "uninstalled";
  if (installed && !replace && gen != genAndroid11)
    return fail("INSTALL_FAILED_ALREADY_EXISTS", "");
  // Equal versions pass: 15 over 15 installs, 12 over 15 is refused unless -d is given.
  if (installed && !downgrade && info->version_code < old->version_code) {
    return fail("INSTALL_FAILED_VERSION_DOWNGRADE",
                "Downgrade detected: Update version code " + std::to_string(info->version_code) +
                    " is older than current " + std::to_string(old->version_code));
  }
  std::string path = NewPackagePath(gen, info->package, installed ? old : nullptr);
  if (!PlaceFile(path, *data)) return fail("INSTALL_FAILED_INSUFFICIENT_STORAGE", "");
  // Comes after the new file is in place, so a failed write leaves the old package untouched. A
  // system package's original outside /data/app stays.
  if (installed && old->path != path && StartsWith(old->path, "/data/app/"))
    RemovePackageFiles(old->path);
  Package updated;
  updated.name = info->package;
  updated.path = path;
  updated.version_code = info->version_code;
  updated.version_name = info->version_name;
  // An updated system package remains "system" although its file now lies in /data/app, so
  // Uninstall goes on refusing it.
  updated.kind = installed && old->kind == "system" ? "system" : "user";
  // old still points into packages, as nothing was added or erased since the search.
  if (old)
    *old = updated;
  else
    packages.push_back(updated);
  if (!SavePackages(packages)) return fail("INSTALL_FAILED_INTERNAL_ERROR", "");
  Say("Success");
  return 0;
}

int Uninstall(const std::vector<std::string>& args) {
  Generation gen = CurrentGeneration();
  bool keep = false;
  std::string name;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-k")
      keep = true;
    else if (args[i] == "--user")
      ++i;
    else
      name = args[i];
  }
  // The flat generation gives no reason in its answer.
  auto failure = [&] {
    Say(gen == genFlat ? "Failure" : "Failure [DELETE_FAILED_INTERNAL_ERROR]");
    return 1;
  };
  PackageLock lock;
  std::vector<Package> packages = LoadPackages();
  Package* p = FindPackage(packages, name);
  // Refuses system packages and those already removed with -k. A call without a name ends here
  // too, because loaded packages never have an empty one.
  if (!p || p->kind != "user") return failure();
  RemovePackageFiles(p->path);
  if (keep) {
    // The entry keeps its version and old path, though the file is gone; "list packages -u" still
    // shows it.
    p->kind = "uninstalled";
  } else {
    packages.erase(std::remove_if(packages.begin(), packages.end(),
                                  [&](const Package& q) { return q.name == name; }),
                   packages.end());
  }
  if (!SavePackages(packages)) return failure();
  Say("Success");
  return 0;
}

int ListPackages(const std::vector<std::string>& args) {
  bool paths = false, system_only = false, user_only = false, with_uninstalled = false;
  bool installer = false, uids = false;
  std::string filter;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--user") {
      // Skips the user number, which would otherwise become the filter.
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      // Letters may be joined, so "-f3" equals "-f -3". A lone "-" is taken as the filter instead.
      for (size_t k = 1; k < a.size(); ++k) {
        switch (a[k]) {
          case 'f':
            paths = true;
            break;
          case 's':
            system_only = true;
            break;
          case '3':
            user_only = true;
            break;
          case 'u':
            with_uninstalled = true;
            break;
          case 'i':
            installer = true;
            break;
          case 'U':
            uids = true;
            break;
          // Accepted without effect, as no enabled or disabled state is kept.
          case 'd':
          case 'e':
          case 'a':
            break;
          default:
            Say("Error: Unknown option: " + a);
            return 1;
        }
      }
    } else {
      filter = a;
    }
  }
  std::vector<Package> packages = LoadPackages();
  // The order also settles the uids below, so it must not depend on the filters.
  std::sort(packages.begin(), packages.end(),
            [](const Package& a, const Package& b) { return a.name < b.name; });
  std::string out;
  int uid = 10050;
  for (const Package& p : packages) {
    // Counted before the filters, so a package shows the same uid in every listing of the same
    // state: the second by name gets 10052 even when the first is filtered out.
    ++uid;
    if (p.kind == "uninstalled" && !with_uninstalled) continue;
    if (system_only && p.kind != "system") continue;
    if (user_only && p.kind == "system") continue;
    if (!filter.empty() && p.name.find(filter) == std::string::npos) continue;
    out += "package:";
    if (paths) out += p.path + "=";
    out += p.name;
    if (installer) out += "  installer=null";
    if (uids) out += " uid:" + std::to_string(p.kind == "system" ? 1000 : uid);
    out += "\n";
  }
  Out(out);
  // The record gets the number of lines, such as "3 lines", in place of the listing.
  g_outcome = std::to_string(std::count(out.begin(), out.end(), '\n')) + " lines";
  return 0;
}

int PathOf(const std::vector<std::string>& args) {
  std::vector<Package> packages = LoadPackages();
  // Taking the last word lets "--user 0" in front go unparsed.
  const Package* p = args.empty() ? nullptr : FindPackage(packages, args.back());
  // Fails without a message; main then records "(nothing)".
  if (!p || p->kind == "uninstalled") return 1;
  Say("package:" + p->path);
  return 0;
}

void Usage() {
  Err("usage: pm path [--user USER_ID] PACKAGE\n"
      "       pm list packages [-f] [-d] [-e] [-s] [-3] [-i] [-u] [--user USER_ID] [FILTER]\n"
      "       pm install [-r] [-t] [-i INSTALLER] [-d] [-g] PATH\n"
      "       pm uninstall [-k] [--user USER_ID] PACKAGE\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Stays 1 for each branch that only prints an error.
  int rc = 1;
  if (args.empty()) {
    Usage();
  } else if (args[0] == "list" && args.size() > 1 && args[1] == "packages") {
    rc = ListPackages({args.begin() + 2, args.end()});
  } else if (args[0] == "list") {
    Say("Error: unknown list type '" + (args.size() > 1 ? args[1] : std::string()) + "'");
  } else if (args[0] == "install") {
    rc = Install({args.begin() + 1, args.end()});
  } else if (args[0] == "uninstall") {
    rc = Uninstall({args.begin() + 1, args.end()});
  } else if (args[0] == "path") {
    rc = PathOf({args.begin() + 1, args.end()});
  } else {
    Say("Unknown command: " + args[0]);
  }
  Record("pm", RecordText(args, g_outcome.empty() ? "(nothing)" : g_outcome));
  return rc;
}
