#ifndef TESTING_RUNTIME_TEST_WORKER_H_
#define TESTING_RUNTIME_TEST_WORKER_H_

// A worker of its own for one test (makeTestWorker), bound to its thread, for
// objects that live on a worker (links, proxy clients, HTTP requests,
// pingers). The test thread hands it work with run() and waits a bounded
// time.

#include <event2/event.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/test_workers.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

class TestWorker {
 public:
  explicit TestWorker(const std::string& name = "TestWorker") : worker_(makeTestWorker(name)) {
    commons::bindWorkerThread(worker_, QOVIX_FROM_HERE);
  }
  ~TestWorker() {
    worker_->asyncCall(QOVIX_FROM_HERE, [] { commons::unbindCurrentThread(); });
    worker_->stop();
  }
  TestWorker(const TestWorker&) = delete;
  TestWorker& operator=(const TestWorker&) = delete;

  commons::BaseWorker* get() const { return worker_.get(); }
  const std::shared_ptr<commons::BaseWorker>& shared() const { return worker_; }
  commons::NetworkEngine* engine() const { return worker_->ioEngine(); }

  // Runs `task` on the worker and waits for it. A task still running after
  // kWaitLimit ends the test process: it may use the caller's frame, which
  // must not go away under it, and a hang would only end at CTest's time-out.
  void run(std::function<void()> task) {
    commons::SyncCallResult call = worker_->syncCall(
        QOVIX_FROM_HERE,
        [&task] {
          task();
          return 0;
        },
        kWaitLimitMs);
    if (!call.ran()) {
      fprintf(stderr, "TestWorker: a task did not finish within %d ms (status %d)\n", kWaitLimitMs,
              call.statusCode());
      abort();
    }
  }

  // Returns once every event already active on the worker's loop has run
  // (libevent runs active events in the order they were activated), such as
  // a release deferred from inside a callback.
  void drain() {
    auto drained = std::make_shared<commons::OneShotEvent>();
    run([&] {
      event_base_once(
          engine()->base(), -1, EV_TIMEOUT,
          [](evutil_socket_t, short, void* arg) {
            static_cast<commons::OneShotEvent*>(arg)->set();
          },
          drained.get(), nullptr);
    });
    if (drained->wait(kWaitLimitMs) != 0) {
      fprintf(stderr, "TestWorker: the loop did not drain within %d ms\n", kWaitLimitMs);
      abort();
    }
  }

 private:
  std::shared_ptr<commons::BaseWorker> worker_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_TEST_WORKER_H_
