// am: the device's activity manager, as far as the file manager's companion
// app needs it. "startservice" starts the app's service (profile am=security:
// refused with a SecurityException unless "--user 0" is given); "broadcast"
// with the app's action is answered as the installed companion app answers:
//   command=version                        data "value=<version>"
//   command=clipboard                      data "value=<url-encoded clipboard>"
//   command=clipboard&type=set&value=X     sets the clipboard
//   command=package&value=PATH             writes tmp/quillaide.xml and
//                                          tmp/quillaide.png to external storage
//   command=package&type=add_shortcut&value=PKG   records the shortcut
// Whether the app is installed, and its version, is the package manager's
// state, so installing or replacing it with pm changes the answers.
#include <sys/stat.h>
#include <unistd.h>

#include "ApkFile.h"
#include "DeviceEnv.h"
#include "PackageState.h"

using namespace emu;

namespace {

std::string g_outcome;

struct Intent {
  std::string action;
  std::string component;
  std::vector<std::pair<std::string, std::string>> extras;
  std::string user;  // value of --user, empty when not given
};

bool ParseIntent(const std::vector<std::string>& args, Intent& intent) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "-a") {
      intent.action = next();
    } else if (a == "-n") {
      intent.component = next();
    } else if (a == "-e" || a == "--es" || a == "--ei" || a == "--ez" || a == "--el") {
      std::string key = next();
      intent.extras.emplace_back(key, next());
    } else if (a == "--user") {
      intent.user = next();
    } else if (a == "-f" || a == "-c" || a == "-d" || a == "-t") {
      next();
    } else if (!a.empty() && a[0] == '-') {
      continue;
    } else if (intent.component.empty()) {
      intent.component = a;
    }
  }
  return true;
}

std::string Describe(const Intent& intent) {
  std::string text = "Intent {";
  if (!intent.action.empty()) text += " act=" + intent.action;
  if (!intent.component.empty()) text += " cmp=" + intent.component;
  if (!intent.action.empty()) text += " flg=0x400000";
  if (!intent.extras.empty()) text += " (has extras)";
  return text + " }";
}

// The companion app's package entry, or nullptr when it is not installed.
const Package* Companion(const std::vector<Package>& packages) {
  const Package* p = FindPackage(packages, kCompanionPackage);
  return p && p->kind != "uninstalled" ? p : nullptr;
}

std::string ExternalStorage() {
  const char* env = getenv("EXTERNAL_STORAGE");
  std::string path = env && *env ? env : "/sdcard";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The metadata file in the format the file manager caches: a "root" element
// with name, package, version, size, permission and (with an icon) icon,
// indented by two blanks, CR LF line breaks, no declaration.
std::string MetadataXml(const ApkInfo& info, size_t size, bool has_icon) {
  auto element = [](const std::string& name, const std::string& value) {
    if (value.empty()) return "  <" + name + "/>\r\n";
    return "  <" + name + ">" + XmlEscape(value) + "</" + name + ">\r\n";
  };
  std::string permissions;
  for (const std::string& p : info.permissions) {
    if (!permissions.empty()) permissions += "\r\n";
    permissions += p;
  }
  std::string xml = "<root>\r\n";
  xml += element("name", info.label);
  xml += element("package", info.package);
  xml += element("version", info.version_name);
  xml += element("size", std::to_string(size));
  xml += element("permission", permissions);
  if (has_icon) xml += element("icon", "1");
  return xml + "</root>\r\n";
}

// Answers one command of the companion app; returns the result code and sets
// data (empty: no data field).
int CompanionCommand(const std::string& command, const Package& app, std::string& data) {
  std::string what = UrlParameter(command, "command");
  std::string type = UrlParameter(command, "type");
  std::string value = UrlParameter(command, "value");
  std::string clipboard_file = std::string(kStateDir) + "/clipboard";
  if (what == "version") {
    data = "value=" + app.version_name;
    return 1;
  }
  if (what == "clipboard" && type == "set") {
    return WriteFile(clipboard_file, value, 0666) ? 1 : 0;
  }
  if (what == "clipboard") {
    data = "value=" + UrlEncode(ReadFile(clipboard_file).value_or(std::string()));
    return 1;
  }
  if (what == "package" && type == "add_shortcut") {
    std::vector<Package> packages = LoadPackages();
    const Package* p = FindPackage(packages, value);
    if (!p || p->kind == "uninstalled") return 0;
    Record("launcher", "add_shortcut " + value);
    return 1;
  }
  if (what == "package") {
    auto apk = ReadFile(value);
    if (!apk) return 0;
    auto info = ReadApk(*apk);
    if (!info) return 0;
    std::string dir = ExternalStorage() + "/tmp";
    if (!MakeDirs(dir, 0775)) return 0;
    std::string icon;
    if (!info->icon_entry.empty()) icon = ZipEntry(*apk, info->icon_entry).value_or(std::string());
    std::string png = dir + "/quillaide.png";
    bool has_icon = !icon.empty() && WriteFile(png, icon, 0664);
    if (!has_icon) unlink(png.c_str());
    return WriteFile(dir + "/quillaide.xml", MetadataXml(*info, apk->size(), has_icon), 0664) ? 1
                                                                                              : 0;
  }
  return 0;
}

int Broadcast(const std::vector<std::string>& args) {
  Intent intent;
  ParseIntent(args, intent);
  Out("Broadcasting: " + Describe(intent) + "\n");
  int result = 0;
  std::string data;
  std::vector<Package> packages = LoadPackages();
  const Package* app = Companion(packages);
  if (app && intent.action == kCompanionPackage) {
    std::string command;
    for (const auto& [key, value] : intent.extras)
      if (key == "data") command = value;
    result = CompanionCommand(command, *app, data);
  }
  std::string line = "Broadcast completed: result=" + std::to_string(result);
  if (!data.empty()) line += ", data=\"" + data + "\"";
  g_outcome = line;
  Out(line + "\n");
  return 0;
}

int StartService(const std::vector<std::string>& args) {
  Intent intent;
  ParseIntent(args, intent);
  Out("Starting service: " + Describe(intent) + "\n");
  if (Profile::Get().Is("am", "security", "plain") && intent.user != "0") {
    g_outcome = "java.lang.SecurityException";
    Out("Exception occurred while executing 'startservice':\n"
        "java.lang.SecurityException: Permission Denial: startService asks to run as user -2 "
        "but is calling from user 0; this requires android.permission.INTERACT_ACROSS_USERS_FULL "
        "or android.permission.INTERACT_ACROSS_USERS\n"
        "\tat com.android.server.am.UserController.handleIncomingUser(UserController.java:2404)\n"
        "\tat com.android.server.am.ActiveServices.startServiceLocked(ActiveServices.java:489)\n"
        "\tat com.android.server.am.ActivityManagerService.startService("
        "ActivityManagerService.java:14562)\n");
    return 255;
  }
  std::vector<Package> packages = LoadPackages();
  std::string package = intent.component.substr(0, intent.component.find('/'));
  const Package* p = FindPackage(packages, package);
  if (!p || p->kind == "uninstalled") {
    g_outcome = "not found";
    Out("Error: Not found; no service started.\n");
    return 0;
  }
  g_outcome = "started";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int rc = 0;
  std::string command = args.empty() ? std::string() : args[0];
  std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  if (command == "broadcast") {
    rc = Broadcast(rest);
  } else if (command == "startservice" || command == "start-service") {
    rc = StartService(rest);
  } else if (command == "start") {
    Intent intent;
    ParseIntent(rest, intent);
    Out("Starting: " + Describe(intent) + "\n");
  } else if (command == "force-stop" || command == "kill") {
    // nothing to stop on the emulated device
  } else if (command.empty()) {
    Err("usage: am [subcommand] [options]\n");
    rc = 1;
  } else {
    Err("Error: Unknown command: " + command + "\n");
    rc = 1;
  }
  Record("am", RecordText(args, g_outcome));
  return rc;
}
