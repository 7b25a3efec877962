// The hash classes and digest routines used from many threads at once: the
// descriptors are made on first use, the compression choice is read by every
// call, and nothing else is shared.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/DigestUnit.h"
#include "crypto/Hash.h"
#include "crypto/HashCores.h"

using namespace crypto;

TEST(HashThreaded, ClassesAndRoutinesFromManyThreads) {
  const std::string data(5000, 'q');
  const std::string sha256 = SHA256OfString(data, true);
  const std::string md5 = MD5OfString(data, true);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // The first threads make the descriptors while others use them.
        for (const THashClass* cls : {&THash_RipeMD320::Class(), &THash_Haval192::Class(),
                                      &THash_Sapphire224::Class(), &THash_Snefru::Class()}) {
          if (!cls->SelfTest()) ++failures;
        }
        if (t == 0) cores::SetHardwareShaEnabled(round % 2 == 0);
        if (SHA256OfString(data, true) != sha256) ++failures;
        if (THash_MD5::Class().CalcString(nullptr, data) !=
            BufferToBase64(MD5OfString(data, false))) {
          ++failures;
        }
        if (MD5OfString(data, true) != md5) ++failures;
        if (RandomSHA1Token().size() != 40) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  cores::SetHardwareShaEnabled(true);
  EXPECT_EQ(failures.load(), 0);
}
