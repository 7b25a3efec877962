/*
 * Checks the text an exception chain produces: its class and message, a stack block, then the same
 * for each cause behind it, joined by CRLF. A test builds a chain while the cause is alive, takes
 * the chain's text, cuts it with Blocks and compares the pieces by index. Stack blocks are
 * compared only by their start, because addresses differ between builds and runs. The switch for
 * exception details is global, so the fixture turns it on again after each test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "system/ExceptionChainUnit.h"
#include "system/ExceptionText.h"

using namespace sys;

namespace {

const std::string kCRLF = "\r\n";

// Cuts only at CRLF, so the LF-separated lines of a stack block stay together as one element. A
// text with n separators gives n + 1 blocks, empty ones included.
std::vector<std::string> Blocks(const std::string& text) {
  std::vector<std::string> blocks;
  size_t start = 0;
  for (size_t at; (at = text.find(kCRLF, start)) != std::string::npos; start = at + 2)
    blocks.push_back(text.substr(start, at - start));
  blocks.push_back(text.substr(start));
  return blocks;
}

// The form of one "at:" block made by ExceptionToText of an exception.
void ExpectStackBlock(const std::string& block, const std::string& class_name,
                      const std::string& message) {
  // The head runs into the first address line, so a block without one fails. rfind from position 0
  // can match only at the start of the block.
  const std::string head = "Exception class: " + class_name + "\nMessage: " + message + "\n  $";
  EXPECT_EQ(block.rfind(head, 0), 0u) << block;
}

// A disk error caught and wrapped twice: C (outer) caused by B caused by A.
EExceptionChain ThreeLevels() {
  try {
    try {
      throw core::EInOutError(101);
    } catch (const std::exception& a) {
      throw EExceptionChain(&a, "writing the cache");
    }
  } catch (const std::exception& b) {
    // Both handlers have ended when the caller reads the result, so a and b no longer exist by
    // then and the chain has to live on its snapshots.
    return EExceptionChain(&b, "saving the settings");
  }
}

class ExceptionChainFixture : public testing::Test {
 protected:
  void TearDown() override { EnableExceptionDetails(); }
};
using ExceptionChain = ExceptionChainFixture;

TEST_F(ExceptionChain, ChainOfAnOrdinaryException) {
  // The chain must be built inside the handler, where e is alive, but is read after it; optional
  // allows both.
  std::optional<EExceptionChain> chain;
  try {
    throw core::EInOutError(101);
  } catch (const std::exception& e) {
    chain.emplace(&e, "Copy failed");
  }
  const std::vector<std::string> blocks = Blocks(chain->GetChainText());
  // Three blocks for the chain, one for "caused by:" and three for the cause.
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks[0], "EExceptionChain: Copy failed");
  EXPECT_EQ(blocks[1], "at:");
  ExpectStackBlock(blocks[2], "EExceptionChain", "Copy failed");
  EXPECT_EQ(blocks[3], "caused by:");
  EXPECT_EQ(blocks[4], "EInOutError: Disk Full");
  EXPECT_EQ(blocks[5], "at:");
  ExpectStackBlock(blocks[6], "EInOutError", "Disk Full");
  // Stack text uses bare line feeds; a CRLF inside it would make Blocks split one stack block in
  // two.
  EXPECT_EQ(chain->GetParent()->StackText.find('\r'), std::string::npos);
}

TEST_F(ExceptionChain, ThreeLevelsInOrder) {
  const EExceptionChain c = ThreeLevels();
  const std::string text = c.GetChainText();
  const std::vector<std::string> blocks = Blocks(text);
  // Three levels of three blocks and two "caused by:" lines: 3 * 3 + 2 = 11. Level k, counted from
  // 0, starts at index 4 * k.
  ASSERT_EQ(blocks.size(), 11u);
  EXPECT_EQ(blocks[0], "EExceptionChain: saving the settings");
  EXPECT_EQ(blocks[3], "caused by:");
  EXPECT_EQ(blocks[4], "EExceptionChain: writing the cache");
  ExpectStackBlock(blocks[6], "EExceptionChain", "writing the cache");
  EXPECT_EQ(blocks[7], "caused by:");
  EXPECT_EQ(blocks[8], "EInOutError: Disk Full");
  ExpectStackBlock(blocks[10], "EInOutError", "Disk Full");
  // The oldest snapshot is shared with the middle chain's, not copied.
  ASSERT_TRUE(c.GetParent()->Parent);
  EXPECT_EQ(c.GetParent()->Parent->Message, "Disk Full");
  // The details the logger appends are the chain text.
  EXPECT_EQ(GetExceptionDetails(c), text);
}

TEST_F(ExceptionChain, CauseGivenAsText) {
  const EExceptionChain chain("Upload failed", "the server said: 550 denied");
  const std::vector<std::string> blocks = Blocks(chain.GetChainText());
  // A cause given as text has no "at:" and no stack block, so it adds only one block after "caused
  // by:".
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0], "EExceptionChain: Upload failed");
  EXPECT_EQ(blocks[3], "caused by:");
  EXPECT_EQ(blocks[4], "the server said: 550 denied");
  EXPECT_FALSE(chain.GetParent());

  // As a cause, such a chain shows its class and message, not its text.
  const EExceptionChain outer(&chain, "Sync failed");
  const std::string text = outer.GetChainText();
  EXPECT_NE(text.find("caused by:\r\nEExceptionChain: Upload failed\r\nat:\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("550 denied"), std::string::npos);
}

TEST_F(ExceptionChain, NoCause) {
  const EExceptionChain chain(nullptr, "alone");
  const std::vector<std::string> blocks = Blocks(chain.GetChainText());
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], "EExceptionChain: alone");
  EXPECT_EQ(blocks[1], "at:");
  ExpectStackBlock(blocks[2], "EExceptionChain", "alone");
}

TEST_F(ExceptionChain, SnapshotOutlivesTheCause) {
  std::optional<EExceptionChain> chain;
  std::string while_handled;
  {
    auto cause = std::make_unique<std::runtime_error>("socket closed");
    chain.emplace(cause.get(), "Reading the reply");
    while_handled = chain->GetChainText();
  }  // the cause is gone
  EXPECT_EQ(chain->GetChainText(), while_handled);
  EXPECT_NE(while_handled.find("caused by:\r\nstd::runtime_error: socket closed\r\nat:\r\n"),
            std::string::npos);

  // Copies of a chain share one snapshot.
  const EExceptionChain copy = *chain;
  EXPECT_EQ(copy.GetParent().get(), chain->GetParent().get());
  // One reference belongs to chain and one to copy; a deep copy would leave the count at 1.
  EXPECT_EQ(chain->GetParent()->RefCount(), 2);
}

TEST_F(ExceptionChain, DetailsOfPlainExceptions) {
  const core::EConvertError plain("bad number");
  EXPECT_EQ(GetExceptionDetails(plain), ExceptionToText(&plain));
  const std::logic_error foreign("foreign");
  EXPECT_EQ(GetExceptionDetails(foreign), ExceptionToText(&foreign));
}

TEST_F(ExceptionChain, DetailsSwitchedOffLeaveEmptyBlocks) {
  // Comes before ThreeLevels, because the snapshots of the causes are made while the chain is
  // being built.
  DisableExceptionDetails();
  const EExceptionChain c = ThreeLevels();
  // The stack blocks become empty but their separators stay, so the text still has 11 blocks and
  // ends in CRLF.
  EXPECT_EQ(c.GetChainText(),
            "EExceptionChain: saving the settings\r\nat:\r\n\r\ncaused by:\r\n"
            "EExceptionChain: writing the cache\r\nat:\r\n\r\ncaused by:\r\n"
            "EInOutError: Disk Full\r\nat:\r\n");
}

TEST_F(ExceptionChain, FormattedMessage) {
  const core::EInOutError cause(100);
  const EExceptionChain chain = EExceptionChain::CreateFmt(&cause, "reading %s at %d", {"f", 12});
  EXPECT_EQ(chain.Message(), "reading f at 12");
  EXPECT_EQ(chain.GetParent()->ExceptionClassName, "EInOutError");
  // A format that does not match its arguments raises the formatting error.
  EXPECT_THROW(EExceptionChain::CreateFmt(&cause, "%d", {"text"}), core::EConvertError);
  // Too few arguments fail like one of the wrong type, and having no cause makes no difference.
  EXPECT_THROW(EExceptionChain::CreateFmt(nullptr, "%s %s", {"one"}), core::EConvertError);
}

TEST_F(ExceptionChain, ClassChosenAtRunTime) {
  const ExceptionChainClass raise = &RaiseChain<EExceptionChain>;
  const core::Exception cause("inner");
  try {
    raise(&cause, "outer");
    // Reached only if raise returns; without it the test would pass with nothing checked.
    ADD_FAILURE();
  } catch (const EExceptionChain& e) {
    EXPECT_EQ(e.Message(), "outer");
    EXPECT_EQ(e.GetParent()->Message, "inner");
  }
}

}  // namespace
