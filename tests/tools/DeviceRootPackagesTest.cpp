// The device's package manager (pm) and activity manager (am), with the
// companion app's broadcasts, over real packages built with aapt.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/tools/DeviceRootTest.h"

using devroot::DeviceRoot;
using devroot::Lines;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Ends in a blank so that a test can append the data argument. That argument has to be quoted,
// because an unquoted & between its fields would end the command in the shell.
const char* kBroadcast = "am broadcast -a org.tarvek.quillaide -e data ";

// The package line of name in "pm list packages -f" output ("" when missing).
std::string PackageLine(const std::string& listing, const std::string& name) {
  // The line must end in "=" plus the name, so asking for com.example.maps does not find
  // com.example.maps2. The length test comes first because the subtraction is unsigned and would
  // wrap around on a shorter line.
  for (const std::string& line : Lines(listing))
    if (line.size() > name.size() &&
        line.compare(line.size() - name.size() - 1, std::string::npos, "=" + name) == 0)
      return line;
  return std::string();
}

// Puts a package built with make-apk into /data/local/tmp, owned by the shell user.
std::string PushApk(const DeviceRoot& dev, const std::string& file,
                    const std::vector<std::string>& args) {
  std::string device_path = "/data/local/tmp/" + file;
  std::string host = dev.HostPath(device_path);
  // An empty result means the package could not be built; a caller can test for it before using
  // the path.
  if (!devroot::MakeApk(host, args)) return std::string();
  // The tests run as root on the host, so the new file is handed to uid 2000, the user the
  // device's shell runs as. Otherwise pm's access would depend on the umask.
  EXPECT_EQ(chown(host.c_str(), 2000, 2000), 0);
  return device_path;
}

}  // namespace

TEST(DeviceRootPackages, ListFormsOfEachGeneration) {
  DEVROOT_REQUIRE_ROOT();
  struct Case {
    std::string pm;
    std::string pattern;  // of the companion app's line
  };
  // The shape of 16 bytes in URL-safe base64: 22 characters and two padding signs. The values
  // differ from root to root, so a pattern is matched instead of fixed text.
  const std::string tag = "[A-Za-z0-9_-]{22}==";
  const Case cases[] = {
      {"android11", "package:/data/app/~~" + tag + "/org\\.tarvek\\.quillaide-" + tag +
                        "/base\\.apk=org\\.tarvek\\.quillaide"},
      {"folder",
       "package:/data/app/org\\.tarvek\\.quillaide-1/base\\.apk=org\\.tarvek\\.quillaide"},
      {"flat", "package:/data/app/org\\.tarvek\\.quillaide-1\\.apk=org\\.tarvek\\.quillaide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pm);
    DeviceRoot dev({"--set", "pm=" + c.pm});
    ASSERT_TRUE(dev.ok());
    auto r = dev.Shell("pm list packages -f");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string line = PackageLine(r.output, "org.tarvek.quillaide");
    EXPECT_TRUE(devroot::FullMatch(line, c.pattern)) << r.output;
    EXPECT_FALSE(PackageLine(r.output, "com.android.settings").empty()) << r.output;

    // The path is a real package of that name, readable by the shell user.
    std::string path = line.substr(8, line.rfind('=') - 8);
    // aapt runs on the host against the listed file, so name, version, label and icon come from
    // the package itself and not from pm's own records.
    auto badging = devroot::RunHost({"aapt", "dump", "badging", dev.HostPath(path)});
    EXPECT_TRUE(Contains(badging.output,
                         "package: name='org.tarvek.quillaide' versionCode='105' "
                         "versionName='1.0.5'"))
        << badging.output;
    EXPECT_TRUE(
        Contains(badging.output, "application: label='Quillaide' icon='res/drawable/icon.png'"))
        << badging.output;
    // Reading through the device's shell proves that its user has access, and comparing the byte
    // count with the host's stat proves that both sides mean the same file.
    r = dev.Shell("cat '" + path + "' | wc -c");
    EXPECT_EQ(std::stoul(r.output),
              std::stoul(devroot::RunHost({"stat", "-c", "%s", dev.HostPath(path)}).output));

    // Filters, names only, user and system packages.
    EXPECT_EQ(dev.Shell("pm list packages -u org.tarvek.quillaide").output,
              "package:org.tarvek.quillaide\n");
    EXPECT_EQ(
        dev.Shell("pm list packages -3").output,
        "package:com.example.maps\npackage:com.example.notes\npackage:org.tarvek.quillaide\n");
    EXPECT_EQ(dev.Shell("pm list packages -s").output,
              "package:com.android.settings\npackage:com.android.shell\n");
    // The five lines are the three user packages and the two system packages listed by the filters
    // above.
    EXPECT_TRUE(Contains(dev.Records("pm"), " uid=2000 list packages -f -> 5 lines"));
  }
  DeviceRoot missing({"--set", "app=missing"});
  ASSERT_TRUE(missing.ok());
  // A filter without a match prints nothing at all, not even an error.
  EXPECT_EQ(missing.Shell("pm list packages -u org.tarvek.quillaide").output, "");
}

TEST(DeviceRootPackages, InstallReinstallAndUninstall) {
  DEVROOT_REQUIRE_ROOT();
  struct Case {
    std::string pm;
    bool refuses_installed;  // older systems need -r to replace
  };
  for (const Case& c : {Case{"folder", true}, Case{"flat", true}, Case{"android11", false}}) {
    SCOPED_TRACE(c.pm);
    DeviceRoot dev({"--set", "pm=" + c.pm});
    ASSERT_TRUE(dev.ok());
    std::string apk = PushApk(dev, "new.apk",
                              {"--package", "com.example.newapp", "--version-name", "3.0",
                               "--version-code", "3", "--label", "New App"});
    ASSERT_FALSE(apk.empty());
    // The older package managers first echo the path they were given; android11 prints just the
    // result.
    std::string pkg_line = c.pm == "android11" ? "" : "\tpkg: " + apk + "\n";

    auto r = dev.Shell("pm install \"" + apk + "\"");
    EXPECT_EQ(r.output, pkg_line + "Success\n");
    std::string first =
        PackageLine(dev.Shell("pm list packages -f newapp").output, "com.example.newapp");
    ASSERT_FALSE(first.empty());

    // Installing again without -r is where the generations differ: folder and flat refuse,
    // android11 replaces the package.
    r = dev.Shell("pm install \"" + apk + "\"");
    EXPECT_EQ(r.output,
              pkg_line + (c.refuses_installed ? "Failure [INSTALL_FAILED_ALREADY_EXISTS]\n"
                                              : "Success\n"));
    r = dev.Shell("pm install -r \"" + apk + "\"");
    EXPECT_EQ(r.output, pkg_line + "Success\n");
    std::string second =
        PackageLine(dev.Shell("pm list packages -f newapp").output, "com.example.newapp");
    // The path of an update has to change, and the checks below make sure that the old file is
    // gone and the new one is in place.
    EXPECT_NE(first, second) << "an update moves the package";
    struct stat st;
    std::string first_file = first.substr(8, first.rfind('=') - 8);
    std::string second_file = second.substr(8, second.rfind('=') - 8);
    EXPECT_NE(stat(dev.HostPath(first_file).c_str(), &st), 0) << "old copy removed";
    ASSERT_EQ(stat(dev.HostPath(second_file).c_str(), &st), 0);
    // The installed copy belongs to system (1000) with mode 0644, although the pushed file
    // belonged to the shell user. So ownership is set by the installation and not taken over from
    // the source.
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The suffix goes from -1 to -2 even though a refused install lies in between, so a refusal
    // must not use up a number. android11 has no counter to check; there the differing paths have
    // to do.
    if (c.pm == "folder") {
      EXPECT_TRUE(Contains(second, "com.example.newapp-2/base.apk")) << second;
    } else if (c.pm == "flat") {
      EXPECT_TRUE(Contains(second, "/data/app/com.example.newapp-2.apk")) << second;
    }

    r = dev.Shell("pm uninstall \"com.example.newapp\"");
    EXPECT_EQ(r.output, "Success\n");
    EXPECT_TRUE(PackageLine(dev.Shell("pm list packages -f").output, "com.example.newapp").empty());
    // Uninstalling must delete the package file as well as the entry in the list.
    EXPECT_NE(stat(dev.HostPath(second_file).c_str(), &st), 0);
    r = dev.Shell("pm uninstall \"com.example.newapp\"");
    // The package is gone by now, and the flat generation reports that without a reason in
    // brackets.
    EXPECT_EQ(r.output, c.pm == "flat" ? "Failure\n" : "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
    // System packages stay.
    r = dev.Shell("pm uninstall com.android.settings");
    EXPECT_TRUE(Contains(r.output, "Failure")) << r.output;

    // The log keeps the caller's uid, the arguments after the shell has removed their quotes, and
    // the outcome, which shows how a command really arrived.
    std::string records = dev.Records("pm");
    EXPECT_TRUE(Contains(records, " uid=2000 install " + apk + " -> Success\n")) << records;
    EXPECT_TRUE(Contains(records, " uid=2000 install -r " + apk + " -> Success\n")) << records;
    EXPECT_TRUE(Contains(records, " uid=2000 uninstall com.example.newapp -> Success\n"))
        << records;
  }
}

TEST(DeviceRootPackages, InstallRefusals) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev;
  ASSERT_TRUE(dev.ok());
  // A file the shell user may not read is not read for it by pm.
  std::string secret = PushApk(dev, "secret.apk", {"--package", "com.example.secret"});
  // Owned by root with mode 0600, the file is closed to uid 2000. The message must name the file,
  // and the list afterwards shows that nothing was installed.
  ASSERT_EQ(chown(dev.HostPath(secret).c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dev.HostPath(secret).c_str(), 0600), 0);
  auto r = dev.Shell("pm install " + secret);
  EXPECT_TRUE(Contains(r.output, "Error: Unable to open file: " + secret)) << r.output;
  EXPECT_EQ(dev.Shell("pm list packages secret").output, "");

  // This file is readable by the shell user, so the failure has to come from parsing and not from
  // access. The closing bracket is left out of the expected text because more may follow the code.
  dev.WriteDeviceFile("/data/local/tmp/junk.apk", "not a zip", 0644, 2000, 2000);
  r = dev.Shell("pm install /data/local/tmp/junk.apk");
  EXPECT_TRUE(Contains(r.output, "Failure [INSTALL_PARSE_FAILED_NOT_APK")) << r.output;

  // com.example.notes is already on the device, and version code 2 is lower than the installed
  // one, so -r alone must not replace it.
  std::string older =
      PushApk(dev, "old.apk",
              {"--package", "com.example.notes", "--version-name", "1.0", "--version-code", "2"});
  r = dev.Shell("pm install -r " + older);
  EXPECT_TRUE(Contains(r.output, "Failure [INSTALL_FAILED_VERSION_DOWNGRADE")) << r.output;
  // Adding -d permits the downgrade. The listing runs just when pm exits with 0, so the exit
  // status counts here as well as the text.
  r = dev.Shell("pm install -r -d " + older + " && pm list packages -f notes");
  EXPECT_TRUE(Contains(r.output, "Success\n")) << r.output;
}

TEST(DeviceRootCompanion, StartServiceByProfile) {
  DEVROOT_REQUIRE_ROOT();
  const std::string start = "am startservice org.tarvek.quillaide/.Service";
  const std::string banner = "Starting service: Intent { cmp=org.tarvek.quillaide/.Service }\n";
  DeviceRoot plain;
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.Shell(start).output, banner);

  // On this profile the call is refused unless a user is named; with --user 0 the same service
  // starts.
  DeviceRoot security({"--set", "am=security"});
  ASSERT_TRUE(security.ok());
  auto r = security.Shell(start);
  EXPECT_TRUE(Contains(r.output, "java.lang.SecurityException")) << r.output;
  EXPECT_EQ(security.Shell("am startservice --user 0 org.tarvek.quillaide/.Service").output,
            "Starting service: Intent { cmp=org.tarvek.quillaide/.Service }\n");

  DeviceRoot missing({"--set", "app=missing"});
  ASSERT_TRUE(missing.ok());
  // The banner comes before the error, since am announces the intent before it finds out that the
  // service does not exist.
  EXPECT_EQ(missing.Shell(start).output, banner + "Error: Not found; no service started.\n");
  EXPECT_TRUE(Contains(security.Records("am"),
                       "startservice --user 0 org.tarvek.quillaide/.Service -> started"));
}

TEST(DeviceRootCompanion, VersionFollowsTheInstalledApp) {
  DEVROOT_REQUIRE_ROOT();
  const std::string version = std::string(kBroadcast) + "\"command=version\"";
  // This line is printed whether or not the app answers; just the completion line after it depends
  // on the installed version.
  const std::string intent =
      "Broadcasting: Intent { act=org.tarvek.quillaide flg=0x400000 (has extras) }\n";
  struct Case {
    std::string app;
    std::string answer;
  };
  for (const Case& c : {Case{"current", "Broadcast completed: result=1, data=\"value=1.0.5\"\n"},
                        Case{"1.0.4", "Broadcast completed: result=1, data=\"value=1.0.4\"\n"},
                        Case{"missing", "Broadcast completed: result=0\n"}}) {
    SCOPED_TRACE(c.app);
    DeviceRoot dev({"--set", "app=" + c.app});
    ASSERT_TRUE(dev.ok());
    EXPECT_EQ(dev.Shell(version).output, intent + c.answer);
    // The remaining cases, an older app and none at all, must both answer 1.0.5 after the
    // installation. For 1.0.4 that means a plain install without -r replaces the old package.
    if (c.app == "current") continue;
    // Installing the app (as the file manager does) makes it answer.
    std::string apk = PushApk(dev, "quillaide.apk",
                              {"--package", "org.tarvek.quillaide", "--version-name", "1.0.5",
                               "--version-code", "105", "--label", "Quillaide"});
    // With && the version is asked for after a successful install alone, and both outputs arrive
    // as one string.
    auto r = dev.Shell("pm install " + apk + " && " + version);
    EXPECT_EQ(r.output,
              "Success\n" + intent + "Broadcast completed: result=1, data=\"value=1.0.5\"\n");
  }
}

TEST(DeviceRootCompanion, ClipboardRoundTrip) {
  DEVROOT_REQUIRE_ROOT();
  // The builder seeds the clipboard, so reading can be checked before anything has been set.
  DeviceRoot dev({"--clipboard", "first text"});
  ASSERT_TRUE(dev.ok());
  const std::string get = std::string(kBroadcast) + "\"command=clipboard\"";
  EXPECT_TRUE(Contains(dev.Shell(get).output,
                       "Broadcast completed: result=1, data=\"value=first%20text\"\n"));
  // A text with blanks, separators, quotes and non-ASCII letters, URL-encoded.
  auto r = dev.Shell(std::string(kBroadcast) +
                     "\"command=clipboard&type=set&value=a%20b%26c%3Dd%22%C3%BC%0A\"");
  EXPECT_TRUE(Contains(r.output, "Broadcast completed: result=1\n")) << r.output;
  // The state file holds the decoded bytes, and the next read encodes them again into the same
  // text that was sent. So both directions are checked apart from each other.
  EXPECT_EQ(dev.ReadDeviceFile("/emu/state/clipboard"), "a b&c=d\"\xC3\xBC\n");
  EXPECT_TRUE(Contains(dev.Shell(get).output, "data=\"value=a%20b%26c%3Dd%22%C3%BC%0A\""));
  // Emptying it.
  dev.Shell(std::string(kBroadcast) + "\"command=clipboard&type=set&value=\"");
  EXPECT_TRUE(Contains(dev.Shell(get).output, "Broadcast completed: result=1, data=\"value=\"\n"));
}

TEST(DeviceRootCompanion, PackageMetadataFiles) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev;
  ASSERT_TRUE(dev.ok());
  std::string line = PackageLine(dev.Shell("pm list packages -f maps").output, "com.example.maps");
  std::string path = line.substr(8, line.rfind('=') - 8);
  // The path goes URL-encoded, as the file manager sends it.
  std::string encoded;
  // Encodes just the two special characters that package paths here can contain, so "~~x=="
  // becomes "%7E%7Ex%3D%3D". It is no general URL encoder.
  for (char ch : path)
    encoded += ch == '~' ? std::string("%7E") : ch == '=' ? "%3D" : std::string(1, ch);
  auto r = dev.Shell(std::string(kBroadcast) + "\"command=package&value=" + encoded + "\"");
  EXPECT_TRUE(Contains(r.output, "Broadcast completed: result=1\n")) << r.output;

  struct stat st;
  // The size in the XML is compared with the package file as the host sees it, so it does not
  // depend on how large the built package happens to be.
  ASSERT_EQ(stat(dev.HostPath(path).c_str(), &st), 0);
  EXPECT_EQ(dev.ReadDeviceFile("/sdcard/tmp/quillaide.xml"),
            "<root>\r\n"
            "  <name>Maps</name>\r\n"
            "  <package>com.example.maps</package>\r\n"
            "  <version>10.4.1</version>\r\n"
            "  <size>" +
                std::to_string(st.st_size) +
                "</size>\r\n"
                "  <permission>android.permission.INTERNET\r\n"
                "android.permission.ACCESS_FINE_LOCATION\r\n"
                "android.permission.CAMERA</permission>\r\n"
                "  <icon>1</icon>\r\n"
                "</root>\r\n");
  // The icon is the package's own image.
  auto icon =
      devroot::RunHost({"busybox", "unzip", "-p", dev.HostPath(path), "res/drawable/icon.png"});
  ASSERT_EQ(icon.status, 0);
  EXPECT_EQ(dev.ReadDeviceFile("/sdcard/tmp/quillaide.png"), icon.output);
  // The eight signature bytes of a PNG. Without this check two empty results would also pass as
  // equal.
  EXPECT_EQ(icon.output.substr(0, 8), "\x89PNG\r\n\x1a\n");

  // A package without an icon: no icon element, and no icon file left over.
  std::string bare = PushApk(
      dev, "bare.apk", {"--package", "com.example.bare", "--no-icon", "--label", "Bare & <Plain>"});
  r = dev.Shell(std::string(kBroadcast) + "\"command=package&value=" + bare + "\"");
  EXPECT_TRUE(Contains(r.output, "result=1")) << r.output;
  std::string xml = dev.ReadDeviceFile("/sdcard/tmp/quillaide.xml");
  EXPECT_TRUE(Contains(xml, "  <name>Bare &amp; &lt;Plain&gt;</name>\r\n")) << xml;
  EXPECT_TRUE(Contains(xml, "  <permission/>\r\n")) << xml;
  EXPECT_FALSE(Contains(xml, "<icon>")) << xml;
  // The image written for Maps must be removed here, or a reader would pair it with the package
  // that has no icon.
  EXPECT_NE(stat(dev.HostPath("/sdcard/tmp/quillaide.png").c_str(), &st), 0);

  // No such package: result 0.
  r = dev.Shell(std::string(kBroadcast) + "\"command=package&value=/data/app/none.apk\"");
  EXPECT_TRUE(Contains(r.output, "Broadcast completed: result=0\n")) << r.output;
}

TEST(DeviceRootCompanion, ShortcutsAreRecorded) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev;
  ASSERT_TRUE(dev.ok());
  // Two broadcasts in one shell, the first for an installed package and the second for an unknown
  // one.
  auto r = dev.Shell(std::string(kBroadcast) +
                     "\"command=package&type=add_shortcut&value=com.example.notes\"; " +
                     kBroadcast + "\"command=package&type=add_shortcut&value=com.example.none\"");
  auto lines = Lines(r.output);
  // Each broadcast prints an intent line and a completion line, which makes four; the results are
  // therefore at indexes 1 and 3.
  ASSERT_EQ(lines.size(), 4u) << r.output;
  EXPECT_EQ(lines[1], "Broadcast completed: result=1");
  EXPECT_EQ(lines[3], "Broadcast completed: result=0");
  std::string launcher = dev.Records("launcher");
  EXPECT_TRUE(Contains(launcher, " uid=2000 add_shortcut com.example.notes\n")) << launcher;
  // The refused shortcut must not reach the launcher's log, not even as a failed entry.
  EXPECT_FALSE(Contains(launcher, "com.example.none"));
}
