#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "streams/iconvunit.h"
#include "system/LoggerHelperUnit.h"
#include "tests/streams/PeerTools.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace streams;
using core::MakeRef;
using core::Ref;
using quilltest::MessageOf;

namespace {

// A logger service that keeps every line it is given.
class TCaptureLogger : public sys::TLoggerService {
 public:
  void LogMessage(std::string_view Text, sys::TLoggingSeverity) override {
    std::lock_guard<std::mutex> lock(mutex);
    Lines.emplace_back(Text);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return Lines.size();
  }
  std::mutex mutex;
  std::vector<std::string> Lines;

 protected:
  ~TCaptureLogger() override = default;
};

class IconvLog : public testing::Test {
 protected:
  void SetUp() override {
    LastLoggedIconvPair().SetValue("");
    Logger = MakeRef<TCaptureLogger>();
    sys::TLoggerService::RegisterService(Logger.get());
  }
  void TearDown() override { sys::TLoggerService::UnregisterService(nullptr); }
  Ref<TCaptureLogger> Logger;
};

// A handler with a fixed answer that counts its calls.
class TFixedHandler : public core::TRetainable, public virtual IIconvErrorHandler {
 public:
  explicit TFixedHandler(TIconvErrorHandlerResult Answer) : answer_(Answer) {}
  TIconvErrorHandlerResult HandleError(IIconvErrorInfo*) override {
    ++Calls;
    return answer_;
  }
  int Calls = 0;

 protected:
  ~TFixedHandler() override = default;
  void* GetInterface(const core::TGUID& IID) override {
    if (void* p = InterfaceOf<IIconvErrorHandler>(IID)) return p;
    return TRetainable::GetInterface(IID);
  }

 private:
  TIconvErrorHandlerResult answer_;
};

std::string Normalized(std::string Name) {
  NormalizeCharsetName(Name);
  return Name;
}

}  // namespace

TEST(Iconv, NormalizeCharsetName) {
  const struct {
    std::string Name, Expected;
  } cases[] = {
      {"UTF-8", "utf-8"},
      {"GB2312", "gbk"},
      {"gb18030", "gbk"},
      {"X-GBK", "gbk"},
      {"Unicode", "ucs-2le"},
      {"KS_C_5601-1987", "euc-kr"},
      {"8859-1", "iso-8859-1"},
      {"ISO-8859-8-I", "iso-8859-8"},
      {"Big5", "big5-hkscs"},
      {"BIG5-HKSCS", "big5-hkscs"},
      {"UTF-16LE//IGNORE", "utf-16le//ignore"},
      {"Big5//TRANSLIT//IGNORE", "big5-hkscs//translit//ignore"},
      {"gb2312/", "gbk/"},
      {"/gb2312", "/gb2312"},  // only the first part is mapped
      {"", ""},
      {"\xC3\x84-Latin", "\xC3\x84-latin"},  // only ASCII letters change
  };
  for (const auto& c : cases) EXPECT_EQ(Normalized(c.Name), c.Expected) << c.Name;

  std::string upper = "GB2312";
  MapCharsetAlias(upper);  // the table holds lower-case names
  EXPECT_EQ(upper, "GB2312");
}

TEST(Iconv, Conversions) {
  const struct {
    const char* From;
    const char* To;
    std::string Text, Expected;
  } cases[] = {
      {"ISO-8859-1", "UTF-8", "caf\xE9", "caf\xC3\xA9"},
      {"utf-8", "latin1", "caf\xC3\xA9", "caf\xE9"},
      {"GB2312", "UTF-8", "\xB0\xA1", "\xE5\x95\x8A"},
      {"big5", "utf-8", "\xA4\xA4", "\xE4\xB8\xAD"},
      // One letter to UTF-32 takes more room than five times its length.
      {"iso-8859-1", "utf-32", "a", std::string("\xFF\xFE\0\0a\0\0\0", 8)},
      // Text that grows twelvefold, several doublings of the output room.
      {"TSCII", "UTF-32LE", std::string(100, '\x82'), ""},
      // A stateful target ends in its initial shift state.
      {"UTF-8", "ISO-2022-JP", "\xE3\x81\x82", "\x1B$B$\"\x1B(B"},
      {"UTF-8", "iso-2022-jp", "a\xE3\x81\x82z", "a\x1B$B$\"\x1B(Bz"},
      // "//ignore" drops what cannot be converted, an incomplete end too.
      {"utf-8", "UTF-8//IGNORE",
       "ab\xFF"
       "cd",
       "abcd"},
      {"utf-8", "utf-8//ignore",
       "ab\xFF"
       "cd\xE3\x81",
       "abcd"},
      {"utf-8", "ISO-8859-1//IGNORE",
       "a\xE2\x82\xAC"
       "b",
       "ab"},
      {"utf-8", "ascii//translit,ignore",
       "a\xE2\x80\x9C"
       "b",
       "a\"b"},
      // Without it, such text comes back as it was.
      {"utf-8", "utf-16le",
       "ab\xFF"
       "cd",
       "ab\xFF"
       "cd"},
      {"utf-8", "utf-16le", "abc\xE3\x81", "abc\xE3\x81"},
      {"utf-8", "iso-8859-1",
       "a\xE2\x82\xAC"
       "b",
       "a\xE2\x82\xAC"
       "b"},
      // UTF-32 input is converted as it is: no extra zero at the end.
      {"utf-32", "utf-8", std::string("\xFF\xFE\0\0a\0\0\0", 8), "a"},
      {"UTF-32LE", "utf-8", std::string("a\0\0\0", 4), "a"},
      {"utf-8", "utf-16le", "", ""},
      // The locale's encoding (UTF-8 in the tests).
      {"", "utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.From) + " -> " + c.To);
    const std::string result = ConvertCharsetRaw(c.From, c.To, c.Text);
    if (c.Expected.empty() && !c.Text.empty()) {
      EXPECT_EQ(result.size(), c.Text.size() * 16);
    } else {
      EXPECT_EQ(result, c.Expected);
    }
    // A cached descriptor gives the same result again.
    EXPECT_EQ(ConvertCharset(c.From, c.To, c.Text), result);
  }
}

TEST(Iconv, CachedDescriptorsStartFresh) {
  // An invalid end leaves the ISO-2022-JP encoder mid-way; the next text on
  // the same pair starts from the initial state again.
  EXPECT_EQ(ConvertCharset("utf-8", "iso-2022-jp", "\xE3\x81\x82\xFF"), "\xE3\x81\x82\xFF");
  EXPECT_EQ(ConvertCharset("utf-8", "iso-2022-jp", "a"), "a");
  // A byte-order mark read once does not decide how the next text is read.
  EXPECT_EQ(ConvertCharset("utf-16", "utf-8", std::string("\xFE\xFF\0a", 4)), "a");
  EXPECT_EQ(ConvertCharset("utf-16", "utf-8", std::string("a\0", 2)), "a");
  EXPECT_EQ(ConvertCharset("UTF-32", "utf-8", std::string("\0\0\xFE\xFF\0\0\0a", 8)), "a");
  EXPECT_EQ(ConvertCharset("UTF-32", "utf-8", std::string("a\0\0\0", 4)), "a");
  // More pairs than the cache holds, round and round.
  const char* const targets[] = {"utf-16le", "utf-16be", "utf-32le",    "utf-32be", "ucs-2le",
                                 "latin1",   "cp1252",   "iso-8859-15", "utf-7",    "ucs-4le"};
  for (int round = 0; round < 3; ++round) {
    for (const char* to : targets) {
      const std::string there = ConvertCharsetRaw("utf-8", to, "caf\xC3\xA9");
      EXPECT_EQ(ConvertCharsetRaw(to, "utf-8", there), "caf\xC3\xA9") << to;
    }
  }
}

TEST_F(IconvLog, UnknownSetsAreLoggedOncePerPair) {
  EXPECT_EQ(ConvertCharset("no-such-set", "UTF-8", "T"), "T");
  ASSERT_EQ(Logger->Count(), 1u);
  EXPECT_NE(Logger->Lines[0].find("iconv could not init conversion from 'no-such-set' to 'utf-8'"),
            std::string::npos)
      << Logger->Lines[0];
  EXPECT_EQ(ConvertCharset("no-such-set", "utf-8", "T"), "T");
  EXPECT_EQ(Logger->Count(), 1u);
  EXPECT_EQ(ConvertCharset("utf-8", "other-set//IGNORE", "T"), "T");
  ASSERT_EQ(Logger->Count(), 2u);
  EXPECT_NE(Logger->Lines[1].find("from 'utf-8' to 'other-set//ignore'"), std::string::npos);
  EXPECT_EQ(ConvertCharset("no-such-set", "utf-8", "T"), "T");
  EXPECT_EQ(Logger->Count(), 3u);
  // A name with a zero byte cannot be handed to iconv.
  EXPECT_EQ(ConvertCharset(std::string("utf-8\0x", 7), "utf-16le", "T"), "T");
  EXPECT_EQ(Logger->Count(), 4u);
}

TEST_F(IconvLog, HandlersDecide) {
  auto saver = MakeRef<TSaveIconvErrorHandler>();
  EXPECT_FALSE(saver->HadError());
  EXPECT_EQ(ConvertCharset("GB2312", "no-such-set", "T", saver.get()), "T");
  EXPECT_EQ(ConvertCharset("utf-8", "another-set", "U", saver.get()), "U");
  EXPECT_TRUE(saver->HadError());
  ASSERT_TRUE(saver->ErrorInfo());
  EXPECT_EQ(saver->ErrorInfo()->Source(), "gbk");  // the first failure, normalised
  EXPECT_EQ(saver->ErrorInfo()->Target(), "no-such-set");
  EXPECT_TRUE(core::Supports<IIconvErrorInfo>(saver->ErrorInfo().get()));
  EXPECT_TRUE(core::Supports<IIconvErrorHandler>(saver.get()));

  auto ignore = MakeRef<TFixedHandler>(iehrIgnore);
  EXPECT_EQ(ConvertCharset("no-such-set", "utf-8", "T", ignore.get()), "T");
  EXPECT_EQ(ignore->Calls, 1);
  EXPECT_EQ(Logger->Count(), 0u);

  auto log = MakeRef<TFixedHandler>(iehrLog);
  EXPECT_EQ(ConvertCharset("no-such-set", "utf-8", "T", log.get()), "T");
  EXPECT_EQ(Logger->Count(), 1u);

  auto raise = MakeRef<TFixedHandler>(iehrRaise);
  try {
    ConvertCharset("no-such-set", "utf-8", "T", raise.get());
    ADD_FAILURE() << "no exception";
  } catch (const EIconvError& e) {
    EXPECT_EQ(e.Message(), "iconv could not init conversion from 'no-such-set' to 'utf-8'");
    EXPECT_EQ(e.ErrorInfo->Source(), "no-such-set");
    EXPECT_EQ(e.ErrorInfo->Target(), "utf-8");
  }
  EXPECT_EQ(MessageOf([] { ConvertCharsetRaw("utf-8", "no-such-set", "T"); }),
            "EIconvError: iconv could not init conversion from 'utf-8' to 'no-such-set'");
  // A handler is asked only when the conversion cannot start.
  EXPECT_EQ(ConvertCharset("utf-8", "latin1", "\xFF", raise.get()), "\xFF");
  EXPECT_EQ(raise->Calls, 1);
}

// Several threads convert on their own descriptors, and log failing pairs
// through the one shared last-pair record.
class IconvThreaded : public IconvLog {};

TEST_F(IconvThreaded, ConvertAndLogFromSeveralThreads) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      const char* const targets[] = {"utf-16le", "latin1", "utf-32be", "cp1252", "ucs-2le"};
      for (int i = 0; i < 300; ++i) {
        const char* to = targets[(i + t) % 5];
        const std::string there = ConvertCharset("utf-8", to, "caf\xC3\xA9");
        if (ConvertCharset(to, "utf-8", there) != "caf\xC3\xA9") ++wrong;
        if (ConvertCharset(i % 2 ? "bad-a" : "bad-b", "utf-8", "x") != "x") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(Logger->Count(), 2u);
}

// iconv(1) and Python's codecs over a corpus of texts and the names of the
// alias table: the same bytes out, the same text back.
TEST(IconvPeers, IconvToolAndPythonCodecs) {
  if (!streamstest::HaveTool("iconv")) GTEST_SKIP() << "iconv is not installed";
  const bool python = streamstest::HaveTool(streamstest::Python());
  quilltest::TempDir dir;
  const std::string latin =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln";
  const std::string japanese =
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
      "\xE3\x83\x88 ABC";
  const std::string chinese =
      "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAE\x80\xE4\xBD\x93\xEF\xBC\x8C\xE7\xB9\x81\xE9\xAB\x94";
  const std::string hongkong = "\xE9\xA6\x99\xE6\xB8\xAF \xE3\x97\x8E \xE5\x98\x85 \xE5\x92\x97";
  const std::string korean =
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8";
  const std::string hebrew = "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA 123";
  const std::string russian = "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9";
  const std::string emoji = "smile \xF0\x9F\x98\x80!";
  const std::string all = latin + japanese + chinese + korean + hebrew + russian + emoji;
  const struct {
    const char* Name;       // as a caller passes it
    const char* IconvName;  // what iconv(1) is given
    const char* Python;     // Python's codec for the same bytes
    std::vector<std::string> Texts;
  } sets[] = {
      {"UTF-16", "UTF-16", "utf-16", {all}},
      {"UTF-16LE", "UTF-16LE", "utf-16-le", {all}},
      {"utf-16be", "UTF-16BE", "utf-16-be", {all}},
      {"UTF-32", "UTF-32", "utf-32", {all}},
      {"utf-32le", "UTF-32LE", "utf-32-le", {all}},
      {"UTF-32BE", "UTF-32BE", "utf-32-be", {all}},
      {"ISO-2022-JP", "ISO-2022-JP", "iso2022_jp", {japanese, "plain ascii"}},
      {"GB18030", "GBK", "gb18030", {chinese}},
      {"gb2312", "GBK", "gbk", {chinese}},
      {"x-gbk", "GBK", "gbk", {chinese}},
      {"Big5", "BIG5-HKSCS", "big5hkscs", {hongkong}},
      {"EUC-KR", "EUC-KR", "euc_kr", {korean}},
      {"ks_c_5601-1987", "EUC-KR", "euc_kr", {korean}},
      {"8859-1", "ISO-8859-1", "latin-1", {latin}},
      {"ISO-8859-8-I", "ISO-8859-8", "iso8859_8", {hebrew}},
      {"unicode", "UCS-2LE", "utf-16-le", {latin + japanese + korean}},
      {"windows-1251", "CP1251", "cp1251", {russian}},
  };
  const char* const kScript = R"(import sys
mode, codec, source, target = sys.argv[1:5]
data = open(source, 'rb').read()
out = data.decode('utf-8').encode(codec) if mode == 'encode' else data.decode(codec).encode('utf-8')
open(target, 'wb').write(out)
)";
  for (const auto& set : sets) {
    for (const std::string& text : set.Texts) {
      SCOPED_TRACE(set.Name);
      quilltest::WriteFileBytes(dir.file("text"), text);
      ASSERT_EQ(streamstest::RunShell(
                    dir, std::string("iconv -f UTF-8 -t ") + set.IconvName + " text > theirs"),
                0);
      const std::string theirs = quilltest::ReadFileBytes(dir.file("theirs"));
      const std::string ours = ConvertCharset("UTF-8", set.Name, text);
      EXPECT_EQ(ours, theirs);
      EXPECT_EQ(ConvertCharset(set.Name, "utf-8", theirs), text);
      if (!python) continue;
      // Python's bytes read back to the text, and ours read by Python.
      ASSERT_EQ(streamstest::RunPython(dir, "codec.py", kScript,
                                       std::string("encode ") + set.Python + " text py"),
                0);
      EXPECT_EQ(ConvertCharset(set.Name, "UTF-8", quilltest::ReadFileBytes(dir.file("py"))), text);
      quilltest::WriteFileBytes(dir.file("ours"), ours);
      ASSERT_EQ(streamstest::RunPython(dir, "codec.py", kScript,
                                       std::string("decode ") + set.Python + " ours back"),
                0);
      EXPECT_EQ(quilltest::ReadFileBytes(dir.file("back")), text);
    }
  }
  // Without a byte-order mark UTF-16 and UTF-32 are read little-endian;
  // a mark of either order is honoured.
  const std::string le16 = ConvertCharset("utf-8", "utf-16le", all);
  const std::string be16 = ConvertCharset("utf-8", "utf-16be", all);
  EXPECT_EQ(ConvertCharset("utf-16", "utf-8", le16), all);
  EXPECT_EQ(ConvertCharset("utf-16", "utf-8", "\xFF\xFE" + le16), all);
  EXPECT_EQ(ConvertCharset("utf-16", "utf-8", "\xFE\xFF" + be16), all);
  const std::string be32 = ConvertCharset("utf-8", "utf-32be", all);
  EXPECT_EQ(ConvertCharset("utf-32", "utf-8", std::string("\0\0\xFE\xFF", 4) + be32), all);
  EXPECT_EQ(ConvertCharset("utf-32", "utf-8", ConvertCharset("utf-8", "utf-32le", all)), all);
}
