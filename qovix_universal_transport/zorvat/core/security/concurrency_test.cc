// The primitives that promise to work from any thread at once: the log
// entry with its rate-limited sites, and the curve and hash functions, which
// keep their state on the caller's stack.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/b163_curve.h"
#include "qovix_universal_transport/zorvat/core/security/p256_curve.h"
#include "qovix_universal_transport/zorvat/core/security/sha224.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int kThreads = 4;

int CountingHook(uint8_t* destination, unsigned length, void* context) {
  auto* counter = static_cast<std::atomic<uint32_t>*>(context);
  for (unsigned i = 0; i < length; ++i) {
    destination[i] = static_cast<uint8_t>(counter->fetch_add(1) * 131 + 7);
  }
  return 1;
}

TEST(TransportCryptoThreadsTest, ThreadsComputeTheSameResultsAsOne) {
  uECC_set_random_hook(&CountingHook);
  uint8_t private_key[32];
  uint8_t peer[64];
  uint8_t peer_private[32];
  std::atomic<uint32_t> source{1};
  ASSERT_EQ(uECC_generate_key_pair(peer, peer_private, uECC_p256(), &source), 1);
  for (int i = 0; i < 32; ++i) private_key[i] = static_cast<uint8_t>(i + 1);
  uint8_t expected_secret[32];
  ASSERT_EQ(uECC_compute_shared_secret(peer, private_key, expected_secret, uECC_p256(), nullptr),
            1);

  uint8_t tidh_private[24];
  for (int i = 0; i < 24; ++i) tidh_private[i] = static_cast<uint8_t>(3 * i + 1);
  uint8_t tidh_public[48];
  ASSERT_EQ(tidh_generate_public_key(tidh_public, tidh_private), 1);
  uint8_t expected_point[48];
  ASSERT_EQ(tidh_compute_shared_point(tidh_private, tidh_public, expected_point), 1);

  uint8_t expected_keys[80];
  ASSERT_TRUE(HkdfSha224(expected_keys, sizeof(expected_keys), "secret", 6, "nonces", 6, "", 0));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      uint8_t secret[32];
      uint8_t point[48];
      uint8_t keys[80];
      std::atomic<uint32_t> own_source{77};
      for (int round = 0; round < 2; ++round) {
        // With a random Z drawn through the shared hook, the same secret.
        if (!uECC_compute_shared_secret(peer, private_key, secret, uECC_p256(), &own_source) ||
            memcmp(secret, expected_secret, sizeof(secret)) != 0) {
          ++mismatches;
        }
        if (!tidh_compute_shared_point(tidh_private, tidh_public, point) ||
            memcmp(point, expected_point, sizeof(point)) != 0) {
          ++mismatches;
        }
        if (!HkdfSha224(keys, sizeof(keys), "secret", 6, "nonces", 6, "", 0) ||
            memcmp(keys, expected_keys, sizeof(keys)) != 0) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uECC_set_random_hook(nullptr);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(TransportCryptoThreadsTest, LogSitesAreSharedSafely) {
  testing::LogCapture log;
  const int64_t start = static_cast<int64_t>(commons::tickMs());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning) << "shared site";
        ZORVAT_LOG(kTransportLogInfo) << "thread " << t << " line " << i;
        ZORVAT_CHECK_EQ(i, -1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const int64_t windows = (static_cast<int64_t>(commons::tickMs()) - start) / 1000 + 1;
  EXPECT_EQ(log.count("line 49"), kThreads);
  EXPECT_EQ(log.count("Check failed: (i) == (-1)"), kThreads * 50);
  EXPECT_GE(log.count("shared site"), 10);
  // One budget for all threads: ten lines in each second the loops lasted.
  EXPECT_LE(log.count("shared site"), 10 * (windows + 1));
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
