// What the device services read, on bytes in memory: framebuffer headers
// (both versions, refused pictures, sizes that overflow 32 bits), channel
// orders and pixel conversion, the PNG encoding (decoded again with libpng),
// the package manager's lists and answers, the exit-status marker of the
// command ladder, package cache keys and the companion app's reply fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/ADBLib.h"
#include "plugin/APKLib.h"
#include "plugin/CommandLadder.h"
#include "plugin/Quillaide.h"
#include "tests/plugin/ByteReaders.h"
#include "tests/plugin/PngDecode.h"

namespace {

using quilltest::Le32;
using quilltest::TMemoryReader;

// The bytes of a literal, zero bytes included.
template <size_t N>
std::string B(const char (&Literal)[N]) {
  // N counts the closing zero byte of the literal, so N - 1 drops it. Passing the length matters:
  // building the string from the pointer alone would stop at the first zero, and B("\x00\xF8")
  // would come out empty instead of two bytes long.
  return std::string(Literal, N - 1);
}

// A header of Version with the fields after the version in their order:
// bpp, [colour space], size, width, height, red, blue, green, alpha
// (offset and length each).
std::string Header(uint32_t Version, uint32_t Bpp, uint32_t Size, uint32_t Width, uint32_t Height,
                   std::vector<uint32_t> Channels = {16, 8, 0, 8, 8, 8, 24, 8}) {
  // The lengths expected in the cases follow from this layout: 13 words of 4 bytes make 52, and
  // the colour space makes it 56. Version 0 falls in the short layout too.
  std::string out = Le32(Version) + Le32(Bpp);
  if (Version > 1) out += Le32(7);
  out += Le32(Size) + Le32(Width) + Le32(Height);
  for (uint32_t value : Channels) out += Le32(value);
  return out;
}

TEST(FramebufferHeaders, BothVersionsAndEveryRefusal) {
  struct Case {
    const char* Label;
    std::string Bytes;
    bool Accepted;
    // How far the reader has moved afterwards. A cut header stops at 4 because the version was
    // read and the failed read of the rest does not advance. A complete header with refused values
    // still consumes all 52 bytes, as its fields have to be read before they can be judged.
    size_t Consumed;
  };
  const uint32_t max = plugin::MaxFrameSize;
  // Sizes sit on the edge of the rule that width x height x bytes per pixel must fit in the frame:
  // 2 x 2 x 4 is 16, so 16 passes and 15 is refused. Likewise 4096 x 2048 x 4 is exactly 32 MiB,
  // the largest frame accepted.
  const Case cases[] = {
      {"version 1", Header(1, 32, 16, 2, 2), true, 52},
      {"version 2 with its colour space", Header(2, 32, 16, 2, 2), true, 56},
      {"version 0 reads the short header", Header(0, 16, 8, 2, 2), true, 52},
      {"24 bits", Header(1, 24, 12, 2, 2), true, 52},
      {"a frame larger than the picture", Header(1, 16, 100, 2, 2), true, 52},
      {"the largest frame", Header(1, 32, max, 4096, 2048), true, 52},
      {"cut in the version", Le32(1).substr(0, 3), false, 0},
      {"cut in the version 1 header", Header(1, 32, 16, 2, 2).substr(0, 51), false, 4},
      {"cut in the version 2 header", Header(2, 32, 16, 2, 2).substr(0, 55), false, 4},
      {"8 bits", Header(1, 8, 4, 2, 2), false, 52},
      {"width 0", Header(1, 32, 16, 0, 2), false, 52},
      {"height 0", Header(1, 32, 16, 2, 0), false, 52},
      {"size 0", Header(1, 32, 0, 2, 2), false, 52},
      {"a frame above 32 MiB", Header(1, 32, max + 1, 4096, 2048), false, 52},
      {"a picture larger than the frame", Header(1, 32, 15, 2, 2), false, 52},
      // 65536 x 65536 x 4 is 2^34: 0 in 32 bits.
      {"a picture whose size overflows 32 bits", Header(1, 32, 16, 65536, 65536), false, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TMemoryReader memory(c.Bytes);
    const plugin::TFramebufferHeader header = plugin::ReadFramebufferHeader(memory.Reader());
    // An empty Fault means the header was accepted; otherwise its text is printed, so a wrong
    // refusal shows its reason.
    EXPECT_EQ(header.Fault.empty(), c.Accepted) << header.Fault;
    EXPECT_EQ(memory.Position, c.Consumed);
  }
  // The channel values all differ, so two fields read in the wrong order would show; note that
  // blue comes before green. The picture needs 2 x 3 x 4 = 24 bytes against a size of 16, so the
  // fields have to be filled in even when the picture does not fit. Fault is left unchecked here.
  TMemoryReader v2(Header(2, 32, 16, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8}));
  const plugin::TFramebufferHeader header = plugin::ReadFramebufferHeader(v2.Reader());
  EXPECT_EQ(header.Version, 2u);
  EXPECT_EQ(header.Width, 2u);
  EXPECT_EQ(header.Height, 3u);
  EXPECT_EQ(header.RedOffset, 1u);
  EXPECT_EQ(header.RedLength, 2u);
  EXPECT_EQ(header.BlueOffset, 3u);
  EXPECT_EQ(header.GreenOffset, 5u);
  EXPECT_EQ(header.AlphaOffset, 7u);
  EXPECT_EQ(header.AlphaLength, 8u);
}

TEST(FramebufferHeaders, ChannelOrders) {
  struct Case {
    const char* Label;
    uint32_t Bpp;
    std::vector<uint32_t> Channels;  // red, blue, green, alpha (offset, length)
    int32_t Order;
  };
  // An offset divided by 8 is the place of the channel's byte in the pixel. For ARGB, alpha is at
  // 0, red at 8, green at 16 and blue at 24, which gives order 0. Order 0 is also the answer when
  // no rule fits and for 16 bits, so it does not prove that the channels were recognised.
  const Case cases[] = {
      {"ARGB", 32, {8, 8, 24, 8, 16, 8, 0, 8}, 0},
      {"ABGR", 32, {24, 8, 8, 8, 16, 8, 0, 8}, 1},
      {"RGBA", 32, {0, 8, 16, 8, 8, 8, 24, 8}, 2},
      {"BGRA", 32, {16, 8, 0, 8, 8, 8, 24, 8}, 3},
      {"no rule fits", 32, {8, 8, 16, 8, 24, 8, 4, 8}, 0},
      {"16 bits", 16, {11, 5, 0, 5, 5, 6, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TMemoryReader memory(Header(1, c.Bpp, 64, 2, 2, c.Channels));
    EXPECT_EQ(plugin::FrameChannelOrder(plugin::ReadFramebufferHeader(memory.Reader())), c.Order);
  }
}

TEST(ScreenImages, PixelsOfEveryDepthAndOrder) {
  struct Case {
    const char* Label;
    std::string Raw;
    uint32_t Bpp;
    int32_t Order;
    std::string Rgb;
  };
  // Four different bytes show which one lands in which channel: order 0 skips the first byte and
  // takes the next three, order 1 takes the last three backwards, order 2 takes the first three
  // and order 3 takes those backwards.
  const std::string pixel32 = B("\x11\x22\x33\x44");
  // The 16-bit pixels are little-endian with 5 bits of red, 6 of green and 5 of blue. Widening
  // repeats the top bits below, so full intensity reaches FF. The grey is 0x8410: red and blue are
  // 16, giving 128 + 4 = 0x84, and green is 32, giving 128 + 2 = 0x82.
  const Case cases[] = {
      {"16-bit red", B("\x00\xF8"), 16, 0, B("\xFF\x00\x00")},
      {"16-bit green", B("\xE0\x07"), 16, 0, B("\x00\xFF\x00")},
      {"16-bit blue", B("\x1F\x00"), 16, 0, B("\x00\x00\xFF")},
      {"16-bit white", B("\xFF\xFF"), 16, 0, B("\xFF\xFF\xFF")},
      {"16-bit middle grey", B("\x10\x84"), 16, 0, B("\x84\x82\x84")},
      {"24 bits", B("\x01\x02\x03"), 24, 0, B("\x01\x02\x03")},
      {"32 bits, order 0", pixel32, 32, 0, B("\x22\x33\x44")},
      {"32 bits, order 1", pixel32, 32, 1, B("\x44\x33\x22")},
      {"32 bits, order 2", pixel32, 32, 2, B("\x11\x22\x33")},
      {"32 bits, order 3", pixel32, 32, 3, B("\x33\x22\x11")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    plugin::TRGBImage image;
    // The pixels mean nothing if the conversion failed, so a failure here ends the whole test,
    // later cases included.
    ASSERT_TRUE(plugin::FrameToImage(c.Raw, 1, 1, c.Bpp, c.Order, image));
    EXPECT_EQ(image.Pixels, c.Rgb);
  }
  // A new image, so that the check for empty pixels below speaks of the failed call alone. Two
  // pixels of 32 bits need 8 bytes, one more than the 7 given.
  plugin::TRGBImage image;
  EXPECT_FALSE(plugin::FrameToImage(std::string(7, '\0'), 2, 1, 32, 0, image)) << "short frame";
  EXPECT_TRUE(image.Pixels.empty());
  EXPECT_FALSE(plugin::FrameToImage(std::string(8, '\0'), 0, 1, 32, 0, image)) << "width 0";
  EXPECT_FALSE(plugin::FrameToImage(std::string(8, '\0'), 2, 1, 8, 0, image)) << "8 bits";
  EXPECT_FALSE(plugin::FrameToImage(std::string(8, '\0'), 2, 1, 32, 4, image)) << "order 4";
  // Only the picture is read; a longer frame is fine.
  EXPECT_TRUE(plugin::FrameToImage(std::string(9, '\0'), 2, 1, 32, 0, image));
}

TEST(ScreenImages, ThePngDecodesToThePicture) {
  plugin::TRGBImage image;
  image.Width = 3;
  image.Height = 2;
  // Six pixels of 3 bytes, the top row red, green and blue. Width and height differ, so swapping
  // them would not go unnoticed.
  image.Pixels = B("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x01\x02\x03\x80\x80\x80\xFF\xFF\xFF");
  const std::string png = plugin::EncodePNG(image);
  // The eight bytes of the PNG signature.
  ASSERT_EQ(png.substr(0, 8), B("\x89PNG\r\n\x1A\n"));
  const quilltest::TDecodedPng decoded = quilltest::DecodePng(png);
  ASSERT_TRUE(decoded.Ok);
  EXPECT_EQ(decoded.Width, 3u);
  EXPECT_EQ(decoded.Height, 2u);
  EXPECT_EQ(decoded.Rgb, image.Pixels);
  // Leaves 17 bytes where 3 x 2 x 3 = 18 are needed. This must come after the comparison above,
  // which uses the full picture.
  image.Pixels.pop_back();
  EXPECT_EQ(plugin::EncodePNG(image), "") << "pixels that do not fill the picture";
  EXPECT_EQ(plugin::EncodePNG(plugin::TRGBImage()), "");
}

TEST(PackageLists, NamesAndPathsOfEveryLayout) {
  // The first path holds equals signs of its own, so the name begins after the last one on the
  // line. Carriage returns and outer blanks are trimmed, and lines without the package prefix are
  // skipped. A line with a bare name counts for the names but not for the paths; one with a path
  // and no name counts for neither.
  const std::string output =
      "package:/data/app/~~Ab1==/com.example.notes-Cd2==/base.apk=com.example.notes\r\n"
      "package:/data/app/com.example.notes.pro-1/base.apk=com.example.notes.pro\n"
      "package:/system/app/Settings.apk=com.android.settings\n"
      "\n"
      "  package:/data/app/com.example.maps-2.apk=com.example.maps  \n"
      "Error: could not access the Package Manager.  Is the system running?\n"
      "package:org.example.bare\n"
      "package:/data/app/nameless.apk=\n"
      "package:\n";
  using Items = core::TAnsiStringArray;
  struct Case {
    const char* Label;
    // 0 asks for names and 1 for paths; another value gives an empty list.
    int32_t Kind;
    // Empty keeps all entries; otherwise the whole name must match, in the list of paths as well.
    std::string ExactName;
    Items Expected;
  };
  const Case cases[] = {
      {"names",
       0,
       "",
       {"com.example.notes", "com.example.notes.pro", "com.android.settings", "com.example.maps",
        "org.example.bare"}},
      {"paths",
       1,
       "",
       {"/data/app/~~Ab1==/com.example.notes-Cd2==/base.apk",
        "/data/app/com.example.notes.pro-1/base.apk", "/system/app/Settings.apk",
        "/data/app/com.example.maps-2.apk"}},
      {"the name alone, not its longer namesake", 0, "com.example.notes", {"com.example.notes"}},
      {"the path of the name alone",
       1,
       "com.example.notes",
       {"/data/app/~~Ab1==/com.example.notes-Cd2==/base.apk"}},
      {"a name that is only a part of others", 0, "example", {}},
      {"another kind", 2, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(plugin::ParsePackageList(output, c.Kind, c.ExactName), c.Expected);
  }
}

TEST(PackageLists, OnlyALineBeginningWithSuccessIsSuccess) {
  // The word must open a line, which need not be the first, and its case counts. A failure whose
  // text mentions Success further along stays a failure.
  const std::pair<const char*, bool> cases[] = {
      {"Success\n", true},
      {"\tpkg: /data/local/tmp/A1.apk\r\nSuccess\r\n", true},
      {"Failure [INSTALL_FAILED_ALREADY_EXISTS]\n", false},
      {"Failure [DELETE_FAILED_INTERNAL_ERROR]: no Success here\n", false},
      {"Error: Unknown option: -x (not a success)\n", false},
      {"success\n", false},
      {"", false},
  };
  for (const auto& [output, success] : cases)
    EXPECT_EQ(plugin::HasSuccessLine(output), success) << output;
}

TEST(CommandLadder, TheExitStatusMarkerEndsTheOutput) {
  const std::string& marker = plugin::StatusMarker();
  // The prefix, a token of 16 characters and the closing equals sign.
  ASSERT_EQ(marker.size(), std::string("quillfs-exit-").size() + 16 + 1);
  // The semicolon runs echo even when the command fails, and the shell still expands $? inside
  // double quotes, so the status printed is that of the command.
  EXPECT_EQ(plugin::WithExitStatus(plugin::TShellCommand("busybox rm -f").Arg("/a")).Text(),
            "busybox rm -f \"/a\"; echo \"" + marker + "$?\"");
  struct Case {
    const char* Label;
    std::string Output;
    int32_t Status;
    std::string Stripped;
  };
  // The marker may follow text on the same line, but after it only a number and the line end may
  // come. If that does not hold, the status is -1 and the output stays as it was, so a caller
  // loses nothing.
  const Case cases[] = {
      {"success", marker + "0\n", 0, ""},
      {"a message first", "rm: can't remove '/a': No such file or directory\n" + marker + "1\n", 1,
       "rm: can't remove '/a': No such file or directory\n"},
      {"CR LF", marker + "127\r\n", 127, ""},
      {"after output without a line feed", "text" + marker + "2\n", 2, "text"},
      {"no marker", "done\n", -1, "done\n"},
      {"a marker without a status", marker + "\n", -1, marker + "\n"},
      {"a marker followed by more", marker + "0\nmore\n", -1, marker + "0\nmore\n"},
      {"a status that is no number", marker + "0x\n", -1, marker + "0x\n"},
      {"the prefix without this process's token", "quillfs-exit-0000000000000000=0\n", -1,
       "quillfs-exit-0000000000000000=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // StripExitStatus cuts the marker out of the string it is given, so it works on a copy of the
    // constant case.
    std::string output = c.Output;
    EXPECT_EQ(plugin::StripExitStatus(output), c.Status);
    EXPECT_EQ(output, c.Stripped);
  }
}

TEST(CommandLadder, TheClassifiersReadTheFirstLine) {
  struct Case {
    std::string Output;
    bool NotFound, ReadOnly, Permission;
  };
  // A failed exec counts as not found, and an operation not permitted counts as a permission
  // error. The denial on the second line of one output must not be noticed, since the first line
  // is fine.
  const Case cases[] = {
      {"/system/bin/sh: busybox: not found\n", true, false, false},
      {"su: exec failed for /x\n", true, false, false},
      {"rm: /system/a: Read-only file system\n", false, true, false},
      {"mkdir: '/data/x': Permission denied\n", false, false, true},
      {"dmesg: klogctl: Operation not permitted\n", false, false, true},
      {"fine\nrm: /a: Permission denied\n", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Output);
    EXPECT_EQ(plugin::IsNotFoundError(c.Output), c.NotFound);
    EXPECT_EQ(plugin::IsReadOnlyError(c.Output), c.ReadOnly);
    EXPECT_EQ(plugin::IsPermissionError(c.Output), c.Permission);
  }
}

TEST(APKCacheKeys, NamesWithoutTheInstallerSuffix) {
  // With a lower-case .apk ending, the directory and the ending go. A final -1 or -2 is then
  // dropped, with or without a path, while -12 stays. The upper-case ending is not recognised, so
  // that path comes back whole, directory included.
  const std::pair<const char*, const char*> cases[] = {
      {"/data/app/com.example-1.apk", "com.example"},
      {"/data/app/com.example-2.apk", "com.example"},
      {"/data/app/com.example-12.apk", "com.example-12"},
      {"/data/app/base.apk", "base"},
      {"com.example.notes", "com.example.notes"},
      {"com.example-1", "com.example"},
      {"/data/app/x.APK", "/data/app/x.APK"},
      {"-1", ""},
      {"", ""},
  };
  for (const auto& [path, key] : cases)
    EXPECT_EQ(plugin::TAPKClass::APKCacheKey(path), key) << path;
}

TEST(QuillaideReplies, FieldsOfTheBroadcastAnswer) {
  using plugin::TQuillaideClass;
  const std::string reply =
      "Broadcasting: Intent { act=org.tarvek.quillaide flg=0x400000 (has extras) }\n"
      "Broadcast completed: result=1, data=\"value=abc\"\n";
  // The quotes are removed, and the equals sign inside them belongs to the value.
  EXPECT_EQ(TQuillaideClass::ReplyField("data", reply), "value=abc");
  // An unquoted value ends at the comma.
  EXPECT_EQ(TQuillaideClass::ReplyField("result", reply), "1");
  EXPECT_EQ(TQuillaideClass::ReplyField("data", "Broadcast completed: result=0\n"), "");
  // The field name must match as a whole: the end of metadata is not taken for data.
  EXPECT_EQ(TQuillaideClass::ReplyField("data", "result=1, metadata=\"x\""), "");
  // Percent escapes come back undecoded, so decoding is left to the caller.
  EXPECT_EQ(TQuillaideClass::ReplyField("data", "result=1, data=\"value=a%2Cb%20c\""),
            "value=a%2Cb%20c");
  EXPECT_EQ(TQuillaideClass::ReplyField("data", "result=1, data=\"cut"), "cut") << "unterminated";
  EXPECT_EQ(TQuillaideClass::ReplyField("result", ""), "");
}

}  // namespace
