#include "sek_sdk/src/utils/thread/worker_post_handle.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace commons {
namespace {

using qovix::testing::makeTestWorker;

// A task's captured token: the task was destroyed once its use count is
// back to one.
using Token = std::shared_ptr<int>;

// The handle keeps neither the worker nor its loop: once the worker is
// stopped or released, a post answers what the worker's own post answered
// after its stop, runs nothing and keeps nothing; a task made in the queue
// is never made.
TEST(WorkerPostHandleTest, OutlivesItsWorkerAndRunsNothingOnceItIsGone) {
  std::shared_ptr<BaseWorker> worker = makeTestWorker("PostHandleOwner");
  std::weak_ptr<BaseWorker> watch = worker;
  std::shared_ptr<WorkerPostHandle> handle = worker->postHandle();
  std::atomic<int> ran{0};
  EXPECT_EQ(handle->asyncCall(QOVIX_FROM_HERE, [&ran] { ++ran; }), kWorkerOk);
  EXPECT_EQ(worker->flushTasks(QOVIX_FROM_HERE), 0);
  EXPECT_EQ(ran.load(), 1);

  worker->stop();
  Token token = std::make_shared<int>(0);
  EXPECT_EQ(handle->asyncCall(QOVIX_FROM_HERE, [&ran, token] { ++ran; }), kWorkerNotValid)
      << "stopped, not yet released";
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(handle->closed());

  worker.reset();
  EXPECT_TRUE(watch.expired()) << "the handle does not keep the worker alive";
  EXPECT_TRUE(handle->closed());
  EXPECT_EQ(handle->asyncCall(QOVIX_FROM_HERE, [&ran, token] { ++ran; }), kWorkerNotValid);
  bool made = false;
  struct Nothing {
    void operator()() const {}
  };
  auto make = [&made](InlineTask* into) {
    made = true;
    into->emplace<Nothing>();
  };
  EXPECT_EQ(handle->asyncCallMade(QOVIX_FROM_HERE, InlineTaskMaker(make)), kWorkerNotValid);
  EXPECT_FALSE(made);
  EXPECT_EQ(token.use_count(), 1) << "a refused task is not kept";
  EXPECT_EQ(ran.load(), 1);
}

// Posts race the worker's release from several threads: each answers 0 and
// runs exactly once, or answers -7 and never runs, and once a thread has
// seen -7 it never sees 0 again. Run under ThreadSanitizer, this is also
// where a post touching the worker after its close would show.
TEST(WorkerPostHandleTest, PostsRacingTheReleaseEitherRunOnceOrAreRefused) {
  constexpr int kPosters = 4;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::shared_ptr<BaseWorker> worker = makeTestWorker("PostHandleRace");
    std::shared_ptr<WorkerPostHandle> handle = worker->postHandle();
    std::atomic<int> ran{0};
    std::atomic<int> accepted{0};
    std::atomic<int> started{0};
    std::atomic<bool> accepted_after_refusal{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i) {
      posters.emplace_back([&] {
        ++started;
        bool refused = false;
        // Until refused, and a few past it.
        for (int n = 0; n < 100000 && !refused; ++n) {
          const int posted = handle->asyncCall(QOVIX_FROM_HERE, [&ran] { ++ran; });
          if (posted == kWorkerOk) {
            ++accepted;
          } else {
            EXPECT_EQ(posted, kWorkerNotValid);
            refused = true;
          }
        }
        for (int n = 0; n < 10 && refused; ++n) {
          if (handle->asyncCall(QOVIX_FROM_HERE, [&ran] { ++ran; }) == kWorkerOk) {
            accepted_after_refusal = true;
          }
        }
      });
    }
    while (started.load() < kPosters) std::this_thread::yield();
    // Until some posts went through, so that the release meets posts in
    // progress.
    while (accepted.load() < 16 * kPosters) std::this_thread::yield();
    worker.reset();
    for (std::thread& poster : posters) poster.join();
    EXPECT_TRUE(handle->closed());
    EXPECT_FALSE(accepted_after_refusal.load());
    EXPECT_EQ(ran.load(), accepted.load()) << "round " << round;
  }
}

// The worker's last reference released by one of its own tasks (the loop
// goes on below that task): the handle is closed there without waiting for
// the task's own thread, and the posts after it are refused.
TEST(WorkerPostHandleTest, WorkerReleasedOnItsOwnThreadClosesTheHandle) {
  std::shared_ptr<BaseWorker> worker = makeTestWorker("PostHandleSelf");
  std::shared_ptr<WorkerPostHandle> handle = worker->postHandle();
  OneShotEvent test_released;
  OneShotEvent released;
  std::atomic<int> answer{1};
  // The task holds the worker's last reference once the test has let go of
  // its own.
  ASSERT_EQ(
      worker->asyncCall(QOVIX_FROM_HERE,
                        [last = worker, &test_released, &released, &answer, handle]() mutable {
                          test_released.wait(10000);
                          last.reset();
                          answer = handle->asyncCall(QOVIX_FROM_HERE, [] {});
                          released.set();
                        }),
      kWorkerOk);
  worker.reset();
  test_released.set();
  ASSERT_EQ(released.wait(10000), 0);
  EXPECT_EQ(answer.load(), kWorkerNotValid);
  EXPECT_TRUE(handle->closed());
  EXPECT_EQ(handle->asyncCall(QOVIX_FROM_HERE, [] {}), kWorkerNotValid);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
