// Application metadata without a device: cache keys, aapt's badging output
// (both permission forms, whole-word fields, quotes in labels), the cache
// file's text (the companion app's writer included), real packages built
// with Debian's aapt read back through ReadLocalAPK (icons unpacked, odd
// tool and file names, a missing, failing and hanging aapt, unsafe icon
// entries) and the icon decoder's limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/APKCache.h"
#include "plugin/APKLib.h"
#include "plugin/SharedUnit.h"
#include "tests/plugin/NameTorture.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace quilltest {
namespace {

using plugin::TAPKClass;
using plugin::TAPKMetaData;

// A PNG of Width x Height pixels of one colour.
std::string MakePng(uint32_t Width, uint32_t Height) {
  png_image image;
  // libpng's simplified API needs the whole structure zeroed before its version is set, because it
  // keeps an internal pointer in there that must start out null.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = Width;
  image.height = Height;
  image.format = PNG_FORMAT_RGBA;
  // Four bytes per pixel, all 0x7f, so red, green, blue and alpha are alike. The buffer has no
  // padding between rows, which is what the row stride of 0 in the write call stands for.
  const std::string pixels(size_t(Width) * Height * 4, '\x7f');
  // This is only an upper bound for the encoded size. The write call replaces size with the bytes
  // really used, and the resize afterwards drops the unused tail, which would otherwise follow the
  // image as zero bytes.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string png(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr));
  png.resize(size);
  return png;
}

// Fixture for the tests that run a tool and touch the cache folder. The plug-in's settings and the
// aapt time limit are shared by the whole process, so SetUp starts from default settings and
// TearDown puts both back. A test may therefore change them freely, even if an assertion ends it
// early.
class AppMetadataTest : public testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash matters: the tests form cache paths by plain concatenation, such as cache
    // + "com.example.maps.png".
    cache = dir.file("cache/");
    plugin::ChangeSettings([&](plugin::TPluginSettings& s) {
      s = plugin::TPluginSettings{};
      s.APKCacheDir = cache;
    });
  }
  void TearDown() override {
    // Undoes the short limit of the hanging-tool test, so that later tests with the real aapt get
    // the normal time.
    plugin::SetAAPTTimeOut(plugin::AAPTTimeOutMs);
    plugin::ChangeSettings([](plugin::TPluginSettings& s) { s = plugin::TPluginSettings{}; });
  }
  static void UseAapt(const std::string& Tool) {
    // Changes only the tool; the cache folder chosen in SetUp stays. The choice lasts until the
    // next call or TearDown.
    plugin::ChangeSettings([&](plugin::TPluginSettings& s) { s.AAPTBinary = Tool; });
  }
  // Builds a package with make-apk and Args at Path.
  static void MakeApk(const std::string& Path, const std::vector<std::string>& Args) {
    // The command is a list of arguments, so labels with quotes or blanks need no escaping by the
    // caller.
    std::vector<std::string> command = {QUILL_MAKE_APK, Path};
    command.insert(command.end(), Args.begin(), Args.end());
    const ToolResult made = RunTool(command);
    // A fatal assertion in a helper leaves only the helper. The calling test goes on and then
    // fails at its first use of the package.
    ASSERT_TRUE(made.Ok()) << made.Out << made.Err;
  }
  // The names in the cache folder.
  std::vector<std::string> CacheEntries() const {
    // With -A hidden entries are listed too, so a leftover that begins with a dot would show. The
    // output is taken as one name per line; a folder that does not exist gives no names.
    const ToolResult listed = RunTool({"ls", "-A", cache});
    std::vector<std::string> names;
    size_t start = 0;
    while (start < listed.Out.size()) {
      const size_t end = listed.Out.find('\n', start);
      // For "a\nb\n" the first round takes 0 to 1, "a", the second 2 to 3, "b", and start then
      // equals the size, 4, which ends the loop. Without a final line break, end is npos and
      // substr takes the rest.
      names.push_back(listed.Out.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return names;
  }

  TempDir dir;
  std::string cache;
};

// A file named base.apk in a package's own folder takes its key from that folder, others from the
// file name. The endings -1 and -2 are dropped while -12 and a random suffix stay, so
// com.example-1 gives com.example but com.example-12 is kept whole. The extension is matched by
// case: notes.APK comes back as its full path.
TEST(AppCacheKey, KeysOfFlatFilesAndPerPackageFolders) {
  const struct {
    const char* Path;
    const char* Key;
  } cases[] = {
      {"/data/app/com.example-1.apk", "com.example"},
      {"/data/app/com.example-12.apk", "com.example-12"},
      {"/data/app/base.apk", "base"},
      {"/data/app/com.example.apk", "com.example"},
      {"/data/app/com.example-1/base.apk", "com.example"},
      {"/data/app/com.example-12/base.apk", "com.example-12"},
      {"/data/app/~~Xy3_ab==/com.example-Q9z_==/base.apk", "com.example-Q9z_=="},
      {"/data/app/~~Xy3_ab==/com.example-2/base.apk", "com.example"},
      {"/system/app/Settings/Settings.apk", "Settings"},
      {"/data/app/com.example-1/split_config.apk", "split_config"},
      {"/sdcard/notes.APK", "/sdcard/notes.APK"},
      {"base.apk", "base"},
  };
  for (const auto& c : cases) EXPECT_EQ(TAPKClass::APKCacheKey(c.Path), c.Key) << c.Path;
}

// Expected values are in the order name, version, label, icon entry, permissions. The hard cases
// are values that look like syntax: in 'Rock 'n' roll icon' neither the inner apostrophes end the
// label nor does its last word start the icon field. The name inside versionName or
// platformBuildVersionName must not be taken for the field name.
TEST(AppBadging, FieldsOfBothPermissionFormsAndQuotedLabels) {
  const struct {
    const char* Label;
    const char* Output;
    const char* Name;
    const char* Version;
    const char* AppLabel;
    const char* Icon;
    const char* Permissions;
  } cases[] = {
      {"current aapt",
       "package: name='com.ex.maps' versionCode='3' versionName='10.4.1' "
       "platformBuildVersionName='10.0.0'\n"
       "uses-permission: name='android.permission.INTERNET'\n"
       "uses-permission: name='android.permission.CAMERA' maxSdkVersion='28'\n"
       "application-label:'Maps'\n"
       "application: label='Maps' icon='res/drawable/icon.png'\n",
       "com.ex.maps", "10.4.1", "Maps", "res/drawable/icon.png",
       "android.permission.INTERNET\r\nandroid.permission.CAMERA"},
      {"older aapt, CR LF lines",
       "package: name='com.ex' versionCode='1' versionName='1.0'\r\n"
       "uses-permission:'android.permission.INTERNET'\r\n"
       "uses-permission:'android.permission.CAMERA'\r\n"
       "application: label='Maps' icon='res/drawable/icon.png'\r\n",
       "com.ex", "1.0", "Maps", "res/drawable/icon.png",
       "android.permission.INTERNET\r\nandroid.permission.CAMERA"},
      {"name only after versionName and platformBuildVersionName",
       "package: versionName='2.0' platformBuildVersionName='x' name='com.late'\n", "com.late",
       "2.0", "", "", ""},
      {"no versionName: name is not taken for it", "package: name='com.ex' versionCode='1'\n",
       "com.ex", "", "", "", ""},
      {"apostrophe, quotes and backslash in a label",
       "package: name='a.b' versionName='1'\n"
       "application: label='It's \\\"Maps\\\" \\\\ x' icon=''\n",
       "a.b", "1", "It's \"Maps\" \\ x", "", ""},
      {"a quoted blank and a word inside a label",
       "package: name='a.b' versionName='1 beta'\n"
       "application: label='Rock 'n' roll icon' icon='res/i.png'\n",
       "a.b", "1 beta", "Rock 'n' roll icon", "res/i.png", ""},
      {"other permission lines are not permissions",
       "package: name='a.b'\nuses-permission-sdk-23: name='android.permission.X'\n"
       "  uses-permission: name='indented'\nuses-permission: name=''\n",
       "a.b", "", "", "", ""},
      {"only the first package and application lines",
       "package: name='first'\npackage: name='second'\napplication: label='One'\n"
       "application: label='Two'\n",
       "first", "", "One", "", ""},
      {"an escaped line break inside a permission",
       "package: name='a.b'\nuses-permission: name='p.ONE\\n'\r\r\nuses-permission: "
       "name='p.\\nTWO'\n",
       "a.b", "", "", "", "p.ONE\r\np.TWO"},
      {"nothing", "", "", "", "", "", ""},
      {"an error text", "ERROR: dump failed because no AndroidManifest.xml found\n", "", "", "", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const plugin::TBadging badging = plugin::ParseBadging(c.Output);
    EXPECT_EQ(badging.Meta.Name, c.Name);
    EXPECT_EQ(badging.Meta.Version, c.Version);
    EXPECT_EQ(badging.Meta.Label, c.AppLabel);
    EXPECT_EQ(badging.IconEntry, c.Icon);
    // Permissions are joined with CR LF and have none at the end. Escaped line breaks within one
    // permission vanish, so 'p.ONE\n' and 'p.\nTWO' still make exactly two lines.
    EXPECT_EQ(badging.Meta.Permissions, c.Permissions);
  }
}

TEST(AppCacheText, WrittenAndReadBackAndTheCompanionsForm) {
  // The label holds markup characters and quotes, and the permissions hold a CR LF, so the round
  // trip below proves that both survive being written as XML text.
  TAPKMetaData meta{"com.ex", "A <b> & \"c\"", "1.0", "p.ONE\r\np.TWO", 4096, true};
  const std::string text = plugin::APKCacheText(meta);
  EXPECT_EQ(text.find("<?xml"), std::string::npos) << text;
  EXPECT_LT(text.find("<name>"), text.find("<package>"));
  // The icon flag is written as 1, but the reader takes other non-empty text for true as well, as
  // the "yes" case below shows.
  EXPECT_LT(text.find("<size>4096</size>"), text.find("<icon>1</icon>")) << text;
  TAPKMetaData back;
  ASSERT_TRUE(plugin::APKCacheFromText(text, back));
  EXPECT_EQ(back.Name, meta.Name);
  EXPECT_EQ(back.Label, meta.Label);
  EXPECT_EQ(back.Permissions, meta.Permissions);
  EXPECT_EQ(back.Size, 4096);
  EXPECT_TRUE(back.HasIcon);

  const struct {
    const char* Label;
    const char* Text;
    bool Read;
    const char* Permissions;
    int64_t Size;
    bool HasIcon;
  } cases[] = {
      // The companion app writes the line breaks of the permissions as
      // they are.
      {"raw line breaks", "<root>\r\n  <permission>p.ONE\r\np.TWO</permission>\r\n</root>\r\n",
       true, "p.ONE\r\np.TWO", 0, false},
      {"missing elements, a size that is no number, an empty icon",
       "<root><size>12ab</size><icon></icon></root>", true, "", 0, false},
      {"any icon text", "<root><icon>yes</icon><size> 77 </size></root>", true, "", 77, true},
      {"no root", "<other><package>x</package></other>", false, "", 0, false},
      {"half a file", "<ro", false, "", 0, false},
      {"empty", "", false, "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // Every field starts with a leftover value, so the checks also prove that reading clears what
    // the text does not supply, even when it fails. A size must be a number as a whole: "12ab"
    // gives 0, not 12, while the blanks around 77 are ignored.
    TAPKMetaData read{"stale", "stale", "stale", "stale", 9, true};
    EXPECT_EQ(plugin::APKCacheFromText(c.Text, read), c.Read);
    EXPECT_EQ(read.Permissions, c.Permissions);
    EXPECT_EQ(read.Size, c.Size);
    EXPECT_EQ(read.HasIcon, c.HasIcon);
    if (!c.Read) {
      EXPECT_EQ(read.Name, "");
    }
  }
}

TEST_F(AppMetadataTest, RealPackagesReadWithAaptAndTheirIconsUnpacked) {
  const std::string apk = dir.file("maps.apk");
  MakeApk(apk, {"--package", "com.example.maps", "--version-name", "10.4.1", "--label",
                "It's \"Maps\"", "--permission", "android.permission.INTERNET", "--permission",
                "android.permission.CAMERA"});
  TAPKMetaData meta;
  // The arguments are the serial, the path on the device, the local copy and the result. The cache
  // key comes from the device path, not from the local maps.apk, which is why the icon is expected
  // below as com.example.maps.png.
  ASSERT_TRUE(TAPKClass::ReadLocalAPK("SERIAL", "/data/app/com.example.maps-1.apk", apk, meta));
  EXPECT_EQ(meta.Name, "com.example.maps");
  EXPECT_EQ(meta.Label, "It's \"Maps\"");
  EXPECT_EQ(meta.Version, "10.4.1");
  EXPECT_EQ(meta.Permissions, "android.permission.INTERNET\r\nandroid.permission.CAMERA");
  EXPECT_EQ(meta.Size, int64_t(ReadFileBytes(apk).size()));
  EXPECT_TRUE(meta.HasIcon);
  const std::string png = ReadFileBytes(cache + "com.example.maps.png");
  ASSERT_FALSE(png.empty());
  // A file in the cache is not enough: it must also be an image that the plug-in's own decoder
  // accepts.
  EXPECT_NE(plugin::DecodeIconPng(png), nullptr);
  // Only the cache's own files stay: the working folder is gone.
  EXPECT_THAT(CacheEntries(), testing::ElementsAre("com.example.maps.png"));

  // Without a device nothing is unpacked (the shortcut after an install).
  TAPKMetaData local;
  ASSERT_TRUE(TAPKClass::ReadLocalAPK("", "", apk, local));
  EXPECT_FALSE(local.HasIcon);
  // A package without an icon, and a large padded one.
  const std::string plain = dir.file("plain.apk");
  MakeApk(plain, {"--package", "org.plain", "--no-icon", "--pad", "3000000"});
  ASSERT_TRUE(TAPKClass::ReadLocalAPK("SERIAL", "/data/app/org.plain-1.apk", plain, local));
  // No label was passed to make-apk here; the package name is what comes back as the label.
  EXPECT_EQ(local.Label, "org.plain");
  EXPECT_FALSE(local.HasIcon);
  // The padding alone is 3000000 bytes and the package adds its own, so the size must be larger
  // than that.
  EXPECT_GT(local.Size, 3000000);
}

// Two kinds of failure are told apart: aroNotRun when the tool is missing or exceeds its time
// limit, and aroUnreadable when it ran but gave no usable package data.
TEST_F(AppMetadataTest, AaptMissingFailingOrHangingReadsNothingAndSaysWhy) {
  const std::string apk = dir.file("a.apk");
  MakeApk(apk, {"--package", "com.example.a", "--no-icon"});
  const std::string hang = dir.file("hang");
  // With exec the sleep takes over the script's own process, so ending that process leaves no
  // child behind that holds the output open.
  TPluginSandbox::WriteScript(hang, "exec sleep 30\n");
  const std::string silent = dir.file("silent");
  // The message goes to standard error only, so standard output stays empty and there is nothing
  // to parse.
  TPluginSandbox::WriteScript(silent, "echo 'ERROR: not a package' >&2; exit 1\n");
  plugin::SetAAPTTimeOut(500);
  const struct {
    const char* Label;
    std::string Tool;
    std::string File;
    plugin::TAPKReadOutcome Outcome;
  } cases[] = {
      {"aapt missing", dir.file("no-aapt"), apk, plugin::aroNotRun},
      {"aapt hangs", hang, apk, plugin::aroNotRun},
      {"aapt prints nothing", silent, apk, plugin::aroUnreadable},
      {"no package", "aapt", dir.file("wincmd.ini"), plugin::aroUnreadable},
  };
  // The table above holds only the path, so it is enough that the file exists before the loop
  // runs.
  WriteFileBytes(dir.file("wincmd.ini"), "[Quillfs]\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    UseAapt(c.Tool);
    // Filled with old values to show that a failed read leaves neither a name nor an icon flag
    // behind.
    TAPKMetaData meta{"stale", "stale", "", "", 0, true};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TAPKClass::ReadLocalAPKOutcome("S", "/data/app/a.apk", c.File, meta), c.Outcome);
    // The bound lies well above the limit of 500 ms, to allow for slow machines, and below the 30
    // seconds of the sleep, so waiting for the script to end by itself would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(meta.Name, "");
    EXPECT_FALSE(meta.HasIcon);
  }
}

TEST_F(AppMetadataTest, ToolPathsAndPackageNamesAreOneArgumentEach) {
  // The tool lies in a folder whose name breaks careless command lines; it
  // records its arguments and answers as aapt would.
  for (const TTortureName& t : TortureNames()) {
    // The record file has one argument per line, so a name with a line break could not be told
    // from two arguments.
    if (std::string(t.Name).find('\n') != std::string::npos) continue;
    SCOPED_TRACE(t.Label);
    TempDir case_dir;
    const std::string folder = case_dir.file(t.Name);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string tool = folder + "/aapt";
    const std::string record = case_dir.file("args");
    // printf repeats its format for each argument, so an argument split by a shell would show up
    // as extra lines in the record. The echoed package line is what makes the read succeed.
    TPluginSandbox::WriteScript(tool, "printf '%s\\n' \"$@\" > '" + record +
                                          "'\necho \"package: name='com.ok' versionName='1'\"\n");
    UseAapt(tool);
    const std::string apk = folder + "/" + t.Name;
    // The script never opens the package, so its content does not matter. The torture name is used
    // for both the folder and the file, which puts it into the tool's path and into its last
    // argument.
    WriteFileBytes(apk, "x");
    TAPKMetaData meta;
    EXPECT_TRUE(TAPKClass::ReadLocalAPK("", "", apk, meta));
    EXPECT_EQ(ReadFileBytes(record), "dump\nbadging\n" + apk + "\n");
    EXPECT_FALSE(PathExists(case_dir.file("pwned")));
  }
}

TEST_F(AppMetadataTest, IconEntriesWithWildcardsOrOutsideTheFolderGiveNoIcon) {
  const std::string apk = dir.file("icon.apk");
  MakeApk(apk, {"--package", "com.example.icon"});
  const std::string tool = dir.file("fake-aapt");
  // The script reads this file at each run, so the loop can change the entry without writing the
  // script again. The entry ends up in a sed replacement delimited by |, so new cases must avoid
  // |, & and the backslash.
  const std::string entry_file = dir.file("entry");
  // The badging of the real package with the icon entry of the case.
  TPluginSandbox::WriteScript(
      tool, "aapt \"$@\" | sed \"s|icon='[^']*'|icon='$(cat '" + entry_file + "')'|\"\n");
  UseAapt(tool);
  const struct {
    const char* Entry;
    bool HasIcon;
  } cases[] = {
      {"res/drawable/icon.png", true},  {"res/drawable/*.png", false},
      {"res/drawable/icon.pn?", false}, {"res/drawable/icon.png;*", false},
      {"../../outside.png", false},     {"res/drawable/missing.png", false},
      {"RES/DRAWABLE/ICON.PNG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    WriteFileBytes(entry_file, c.Entry);
    // Removes the icon of an earlier case, which would otherwise make the check for the file pass
    // or fail for the wrong reason. Nothing is there in the first round, and the result is
    // ignored.
    std::remove((cache + "com.example.icon.png").c_str());
    TAPKMetaData meta;
    // An icon entry that is refused or missing does not fail the read: the other metadata is still
    // returned, only without an icon.
    ASSERT_TRUE(TAPKClass::ReadLocalAPK("S", "/data/app/com.example.icon-1.apk", apk, meta));
    EXPECT_EQ(meta.HasIcon, c.HasIcon);
    EXPECT_EQ(PathExists(cache + "com.example.icon.png"), c.HasIcon);
    // From a working folder directly inside the cache folder, "../../outside.png" would lead to
    // this path: one step up to cache/, one more to the test's folder.
    EXPECT_FALSE(PathExists(dir.file("outside.png")));
  }
  EXPECT_THAT(CacheEntries(), testing::Each(testing::Not(testing::StartsWith("temp-"))));
}

// A side of 1024 pixels is accepted and 1025 is refused, in width and height alike. The oversized
// images are only 4 pixels in the other direction, 4100 pixels in all, so it is the side and not
// the area that gets them refused. The 60 bytes of the cut image include the full signature and
// header chunk (8 + 25 bytes), so the failure comes from the data after them.
TEST(AppIconDecoder, SizesBrokenDataAndNoPng) {
  const struct {
    const char* Label;
    std::string Data;
    bool Decoded;
  } cases[] = {
      {"48 x 48", MakePng(48, 48), true},
      {"1024 x 1024", MakePng(1024, 1024), true},
      {"1025 wide", MakePng(1025, 4), false},
      {"1025 high", MakePng(4, 1025), false},
      {"cut short", MakePng(48, 48).substr(0, 60), false},
      {"no PNG", "GIF89a", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const auto icon = plugin::DecodeIconPng(c.Data);
    EXPECT_EQ(icon != nullptr, c.Decoded);
    if (icon) {
      // Four bytes per pixel without row padding: 48 x 48 must give 9216 bytes.
      EXPECT_EQ(icon->Rgba.size(), size_t(icon->Width) * icon->Height * 4);
    }
  }
}

}  // namespace
}  // namespace quilltest
