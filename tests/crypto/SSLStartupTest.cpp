// The start-up count of the TLS library.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crypto/SSLStartup.h"

namespace {

TEST(SSLStartup, CountsReferences) {
  // The count belongs to the whole process and may already be above zero, so the checks are
  // relative to this value.
  const int32_t before = crypto::SSLStartupCount();
  EXPECT_TRUE(crypto::InitSSL());
  EXPECT_TRUE(crypto::InitSSL("/ignored/path"));
  EXPECT_EQ(crypto::SSLStartupCount(), before + 2);
  crypto::DoneSSL();
  EXPECT_EQ(crypto::SSLStartupCount(), before + 1);
  crypto::DoneSSL();
  EXPECT_EQ(crypto::SSLStartupCount(), before);
  // Unloading has no effect on the loaded state, which is still true afterwards.
  EXPECT_TRUE(crypto::LoadSSLLibrary("x"));
  EXPECT_TRUE(crypto::IsSSLLibraryLoaded());
  crypto::UnloadSSLLibrary();
  EXPECT_TRUE(crypto::IsSSLLibraryLoaded());
}

TEST(SSLStartupThreaded, CountStaysExactAcrossThreads) {
  const int32_t before = crypto::SSLStartupCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      // Each pass adds one reference net (+1, -1, +1), so 8 threads with 1000 passes leave 8000. A
      // lost update would change that sum.
      for (int i = 0; i < 1000; ++i) {
        crypto::InitSSL();
        crypto::DoneSSL();
        crypto::InitSSL();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(crypto::SSLStartupCount(), before + 8000);
  // Gives the references back for later tests.
  for (int i = 0; i < 8000; ++i) crypto::DoneSSL();
  EXPECT_EQ(crypto::SSLStartupCount(), before);
}

}  // namespace
