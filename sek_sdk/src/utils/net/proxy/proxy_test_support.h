#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_TEST_SUPPORT_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_TEST_SUPPORT_H_

// Test helper of the proxy clients: an observer that counts what the client
// reports, for the test thread to wait on.

#include <condition_variable>
#include <mutex>

#include "sek_sdk/src/utils/net/proxy/proxy_client_observer.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace proxy_test {

class CountingObserver : public IProxyClientObserver {
 public:
  void OnProxyReady() override { bump(&ready_); }
  void OnProxyFailed() override { bump(&failed_); }
  int ready() {
    qovix::commons::MutexLock lock(&mutex_);
    return ready_;
  }
  int failed() {
    qovix::commons::MutexLock lock(&mutex_);
    return failed_;
  }
  // Waits, at most kWaitLimit, for the counts to reach the given values.
  bool waitFor(int ready, int failed) {
    std::unique_lock<std::mutex> lock(mutex_.native());
    return cond_.wait_for(lock, qovix::testing::kWaitLimit,
                          [&] { return ready_ >= ready && failed_ >= failed; });
  }

 private:
  void bump(int* count) {
    {
      qovix::commons::MutexLock lock(&mutex_);
      ++*count;
    }
    cond_.notify_all();
  }
  qovix::commons::Mutex mutex_;
  std::condition_variable cond_;
  int ready_ = 0;
  int failed_ = 0;
};

}  // namespace proxy_test
}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_TEST_SUPPORT_H_
