// The sync packets on bytes in memory: requests as the server reads them,
// STAT and STA2 replies (64-bit sizes, FAIL texts, cut-off and foreign
// replies) and the headers of a pull's stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/SyncReplies.h"
#include "tests/plugin/ByteReaders.h"

namespace {

using quilltest::Le32;
using quilltest::Le64;
using TMemory = quilltest::TMemoryReader;

TEST(SyncReplies, Requests) {
  // A request is a four-byte ID, a little-endian 32-bit number and the path. The number is the
  // length of the path, here 2 for "/a", while the DONE request below carries a time in its place.
  EXPECT_EQ(plugin::BuildSyncRequest("STAT", "/a"), "STAT" + Le32(2) + "/a");
  EXPECT_EQ(plugin::BuildSyncRequest("DONE", "", 1700000000), "DONE" + Le32(1700000000));
  // IDs are fitted to four bytes: "SENDX" loses its last letter and "ID" gets two zero bytes. The
  // expected text needs an explicit length, as it would otherwise end at the first zero.
  EXPECT_EQ(plugin::BuildSyncRequest("SENDX", "p"), "SEND" + Le32(1) + "p");
  EXPECT_EQ(plugin::BuildSyncRequest("ID", ""), std::string("ID\0\0", 4) + Le32(0));
}

TEST(SyncReplies, StatReplies) {
  // The parts add up to 72 bytes: 8 for the ID and the first number, 16 for two 64-bit numbers, 16
  // for four 32-bit ones and 32 for the last four. The size of 5 GiB does not fit 32 bits.
  const std::string sta2 = "STA2" + Le32(0) + Le64(1) + Le64(2) + Le32(0100644) + Le32(1) +
                           Le32(2000) + Le32(1015) + Le64(5368709120ULL) + Le64(10) +
                           Le64(1700000000) + Le64(12);
  ASSERT_EQ(sta2.size(), 72u);
  struct Case {
    const char* Label;
    std::string Bytes;
    bool V2;
    bool Complete;
    bool Failed;
    int64_t Size;
    int64_t MTime;
    uint32_t Mode;
    std::string FailText;
    size_t Consumed;
  };
  // Consumed shows where reading stops. The cut-off STA2 has 36 of the 68 bytes that follow its
  // ID, and the position stays at 4. A FAIL text of 65537 bytes is refused after the length, at 8,
  // although the text is there.
  const Case cases[] = {
      {"STAT", "STAT" + Le32(0100644) + Le32(1234) + Le32(1500000000), false, true, false, 1234,
       1500000000, 0100644, "", 16},
      {"STAT of a missing path", "STAT" + Le32(0) + Le32(0) + Le32(0), false, true, false, 0, 0, 0,
       "", 16},
      {"STA2 with 64 bits", sta2, true, true, false, 5368709120LL, 1700000000, 0100644, "", 72},
      {"FAIL to STA2", "FAIL" + Le32(24) + "unknown command 32415453", true, false, true, 0, 0, 0,
       "unknown command 32415453", 32},
      {"FAIL to STAT", "FAIL" + Le32(13) + "path too long", false, false, true, 0, 0, 0,
       "path too long", 21},
      {"STA2 cut off", sta2.substr(0, 40), true, false, false, 0, 0, 0, "", 4},
      {"a STAT reply to STA2", "STAT" + Le32(0100644) + Le32(1) + Le32(2), true, false, false, 0, 0,
       0, "", 4},
      {"a FAIL text cut off", "FAIL" + Le32(100) + "short", true, false, false, 0, 0, 0, "", 8},
      {"a FAIL text too long", "FAIL" + Le32(65537) + std::string(65537, 'x'), true, false, false,
       0, 0, 0, "", 8},
      {"nothing", "", false, false, false, 0, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TMemory memory(c.Bytes);
    const plugin::TStatReply reply = plugin::ReadStatReply(memory.Reader(), c.V2);
    EXPECT_EQ(reply.Complete, c.Complete);
    EXPECT_EQ(reply.Failed, c.Failed);
    // A FAIL is a proper answer with its own text. Fault is filled just when the reply is neither
    // complete nor a FAIL.
    EXPECT_EQ(reply.Fault.empty(), c.Complete || c.Failed);
    EXPECT_EQ(reply.FailText, c.FailText);
    EXPECT_EQ(memory.Position, c.Consumed);
    EXPECT_EQ(reply.Raw, c.Bytes.substr(0, c.Consumed));
    if (c.Complete) {
      EXPECT_EQ(reply.Stat.Size, c.Size);
      EXPECT_EQ(reply.Stat.MTime, c.MTime);
      EXPECT_EQ(reply.Stat.Mode, c.Mode);
    }
  }
}

TEST(SyncReplies, DataHeaders) {
  using H = plugin::TSyncDataHeader;
  struct Case {
    std::string Bytes;
    H::TKind Kind;
    uint32_t Length;
    std::string FailText;
  };
  // 65536 is the largest accepted data length. The DATA cases have no bytes after the header, so
  // reading the header must not reach for them, whereas a FAIL text is read at once. A refused
  // length is still reported, as with 65537 and 9.
  const Case cases[] = {
      {"DATA" + Le32(65535), H::shData, 65535, ""},
      {"DATA" + Le32(65536), H::shData, 65536, ""},
      {"DATA" + Le32(65537), H::shFault, 65537, ""},
      {"DONE" + Le32(0), H::shDone, 0, ""},
      {"FAIL" + Le32(5) + "nope!", H::shFail, 5, "nope!"},
      {"FAIL" + Le32(9) + "cut", H::shFault, 9, ""},
      {"OKAY" + Le32(0), H::shFault, 0, ""},
      {"DAT", H::shFault, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bytes.substr(0, 4));
    TMemory memory(c.Bytes);
    const H header = plugin::ReadSyncDataHeader(memory.Reader());
    EXPECT_EQ(header.Kind, c.Kind);
    EXPECT_EQ(header.Length, c.Length);
    EXPECT_EQ(header.FailText, c.FailText);
    EXPECT_EQ(header.Fault.empty(), c.Kind != H::shFault);
  }
}

}  // namespace
