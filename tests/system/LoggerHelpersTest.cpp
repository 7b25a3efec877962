/*
 * Checks which text and severity reach the logger service when exceptions, formatted texts and
 * plain lines are logged through free functions, helper objects or a logging base class. The
 * fixture registers a recording service for each of its tests, and the test reads the entries
 * back. Two more classes cut in earlier: a helper that keeps lines instead of passing them on, and
 * a logger that hands its calls to a chosen helper or to none. The registered service and the
 * switch for exception details outlive a test, so TearDown resets both.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Exceptions.h"
#include "system/ExceptionChainUnit.h"
#include "system/ExceptionText.h"
#include "system/LoggerHelpers.h"
#include "system/PerformanceLog.h"

using namespace sys;

namespace {

// A logger service that keeps what reaches it.
class TRecordingService : public TLoggerService {
 public:
  void LogMessage(std::string_view Text, TLoggingSeverity Severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The view is copied, as the caller's text may be gone when the test reads the entries.
    entries_.emplace_back(std::string(Text), Severity);
  }
  std::vector<std::pair<std::string, TLoggingSeverity>> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 protected:
  ~TRecordingService() override = default;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, TLoggingSeverity>> entries_;
};

// Registers a recording service for one test and unregisters it afterwards.
class LoggerHelpersFixture : public testing::Test {
 protected:
  void SetUp() override {
    service_ = core::MakeRef<TRecordingService>();
    TLoggerService::RegisterService(service_.get());
  }
  void TearDown() override {
    TLoggerService::UnregisterService(nullptr);
    EnableExceptionDetails();
  }
  std::vector<std::pair<std::string, TLoggingSeverity>> Entries() { return service_->Entries(); }

  core::Ref<TRecordingService> service_;
};
using LoggerHelpers = LoggerHelpersFixture;

// A helper that records instead of logging; overrides only the two-argument
// exception form to show that the one-argument form goes through it.
class TRecordingHelper : public TLoggerHelper {
 public:
  using TLoggerHelper::LogException;
  // The inherited LogException ends in this method, so exception texts land in lines too and do
  // not reach the service.
  void Log(std::string_view Text, TLoggingSeverity Severity) override {
    lines.emplace_back(std::string(Text), Severity);
  }
  // The brackets mark the passage through this override: an empty prefix arrives at the base form
  // as [].
  void LogException(std::string_view Prefix, const std::exception& E) override {
    TLoggerHelper::LogException(std::string("[") + std::string(Prefix) + "]", E);
  }
  std::vector<std::pair<std::string, TLoggingSeverity>> lines;

 protected:
  ~TRecordingHelper() override = default;
};

// Logs through a helper of its own, or through none.
class TRedirectedLogger : public TLogBaseClass {
 public:
  // Keeps a reference to the helper for as long as the logger lives. A null helper is allowed and
  // makes the logger drop what it is given.
  explicit TRedirectedLogger(TLoggerHelper* Helper) : helper_(Helper) {}
  TLoggerHelper* GetLogger() override { return helper_.get(); }

 protected:
  ~TRedirectedLogger() override = default;

 private:
  core::Ref<TLoggerHelper> helper_;
};

// Uses no fixture, as the registry must be empty here; the first assertion ends the test if a
// service was left behind.
TEST(LoggerHelpersUnregistered, NothingIsWritten) {
  ASSERT_EQ(TLoggerService::GetService(), nullptr);
  const core::EInOutError e(101);
  LogException("", e);
  LogFmt("%d", {1}, lsInfo);
  EXPECT_TRUE(LogErrorFmt("%s", {"x"}));
  LogErrorException(e);
  auto base = core::MakeRef<TLogBaseClass>();
  base->Log("x", lsError);
  base->LogException(e);
}

TEST_F(LoggerHelpers, ExceptionLogText) {
  const core::EInOutError e(101);
  LogException("Copy failed", e);
  LogException(e);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, lsError);
  // The message comes twice: after the prefix, and again after the class name. A blank joins
  // prefix and message, and a CRLF precedes the details.
  EXPECT_EQ(entries[0].first,
            "Copy failed Disk Full Exception: EInOutError Disk Full\r\n" + ExceptionToText(&e));
  // No prefix: the text begins with the message, without a blank.
  EXPECT_EQ(entries[1].first.rfind("Disk Full Exception: EInOutError Disk Full\r\n", 0), 0u);

  // A chain brings its whole chain text.
  const EExceptionChain chain(&e, "Backup failed");
  // The message of the chain stands in the first part; the text of the wrapped exception comes
  // with the chain text that replaces the usual details.
  EXPECT_EQ(ExceptionLogText("", chain),
            "Backup failed Exception: EExceptionChain Backup failed\r\n" + chain.GetChainText());
  // Without details only the first part remains.
  DisableExceptionDetails();
  EXPECT_EQ(ExceptionLogText("P", e), "P Disk Full Exception: EInOutError Disk Full");
}

TEST_F(LoggerHelpers, FormattedForms) {
  LogFmt("%s has %d items", {"list", 3}, lsDebug);
  EXPECT_TRUE(LogErrorFmt("code %d", {42}));
  const auto entries = Entries();
  // The size must be asserted first, because the entries are indexed below.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("list has 3 items"), lsDebug));
  EXPECT_EQ(entries[1], std::make_pair(std::string("code 42"), lsError));
}

TEST_F(LoggerHelpers, BadFormatStillLogsTheFormat) {
  // The format wants two numbers and gets one. The call still answers true, and the raw format
  // takes the place of the text.
  EXPECT_TRUE(LogErrorFmt("%d and %d", {1}));
  const auto entries = Entries();
  ASSERT_FALSE(entries.empty());
  // The formatter's own report may come first; the format text is logged last.
  EXPECT_EQ(entries.back(), std::make_pair(std::string("%d and %d"), lsError));
}

TEST_F(LoggerHelpers, HelperObjects) {
  auto global = core::MakeRef<TGlobalLoggerHelper>();
  global->Log("plain", lsInfo);
  global->LogFmt("n=%d", {7}, lsExtended);
  const core::Exception e("boom");
  global->LogException("ctx", e);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("plain"), lsInfo));
  EXPECT_EQ(entries[1], std::make_pair(std::string("n=7"), lsExtended));
  EXPECT_EQ(entries[2].first, ExceptionLogText("ctx", e));
  EXPECT_EQ(entries[2].second, lsError);

  // The one-argument form goes through an override of the two-argument one.
  auto recording = core::MakeRef<TRecordingHelper>();
  recording->LogException(e);
  ASSERT_EQ(recording->lines.size(), 1u);
  EXPECT_EQ(recording->lines[0].first, ExceptionLogText("[]", e));
}

TEST_F(LoggerHelpers, LogBaseClassUsesItsLogger) {
  auto base = core::MakeRef<TLogBaseClass>();
  // Without an override of GetLogger the base class logs through the registered service.
  base->LogFmt("%s", {"through the service"}, lsInfo);
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].first, "through the service");

  auto helper = core::MakeRef<TRecordingHelper>();
  auto redirected = core::MakeRef<TRedirectedLogger>(helper.get());
  redirected->Log("to the helper", lsDebug);
  redirected->LogException(core::Exception("x"));
  EXPECT_EQ(Entries().size(), 1u);  // nothing more reached the service
  ASSERT_EQ(helper->lines.size(), 2u);
  EXPECT_EQ(helper->lines[0].first, "to the helper");

  auto silent = core::MakeRef<TRedirectedLogger>(nullptr);
  silent->Log("dropped", lsError);
  silent->LogException("p", core::Exception("x"));
  EXPECT_EQ(Entries().size(), 1u);
}

}  // namespace
