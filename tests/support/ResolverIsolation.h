// Keeps the system's own resolver of a test program off the host's
// configuration: for the whole run, the resolver configuration and the hosts
// file it reads are empty files in a temporary folder, so a lookup that falls
// back to the host's name servers fails at once and never leaves the
// machine. Test programs that can reach the resolver register it once:
//
//   static auto* const kResolverIsolation =
//       ::testing::AddGlobalTestEnvironment(new quilltest::ResolverIsolation);
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quilltest {

class ResolverIsolation : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  // The empty files of the run ("" before SetUp).
  static const std::string& ResolvConf();
  static const std::string& Hosts();
};

}  // namespace quilltest
