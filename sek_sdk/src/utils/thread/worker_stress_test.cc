// Several workers post to and call each other synchronously at random for a
// bounded time; every task must run exactly once and nothing may deadlock.
//
// The run's seed is printed; QOVIX_STRESS_SEED=<seed> repeats its choices
// (each thread draws from its own stream, derived from the seed and the
// thread's name), though not the threads' timing.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {
namespace {

constexpr int kWorkers = 4;
constexpr int kMaxTasks = 400000;
constexpr int kMaxDepth = 4;
constexpr auto kRunFor = std::chrono::milliseconds(2000);

uint32_t stressSeed() {
  const char* given = getenv("QOVIX_STRESS_SEED");
  if (given != nullptr && *given != '\0') return static_cast<uint32_t>(strtoul(given, nullptr, 10));
  return std::random_device()();
}

// The seed of the calling thread's stream: the run's seed and a name that is
// the same in every run (a worker's, or a driver's number).
thread_local std::string t_stream_name;

class Stress {
 public:
  explicit Stress(uint32_t seed) : seed_(seed), runs_(kMaxTasks) {
    for (int i = 0; i < kWorkers; ++i) {
      workers_.push_back(std::make_shared<BaseWorker>(&factory_, "Stress" + std::to_string(i), 1));
    }
    deadline_ = std::chrono::steady_clock::now() + kRunFor;
  }

  ~Stress() {
    for (auto& worker : workers_) worker->stop();
  }

  bool running() const { return std::chrono::steady_clock::now() < deadline_; }

  // Does one random thing from the calling thread (a driver or a task).
  void act(int depth) {
    std::mt19937& rng = random();
    BaseWorker* target = workers_[rng() % kWorkers].get();
    int id = newTask();
    if (id < 0) return;
    auto body = [this, id, depth] {
      runs_[id].fetch_add(1);
      if (depth < kMaxDepth && running()) {
        int more = random()() % 3;
        for (int i = 0; i < more; ++i) act(depth + 1);
      }
      outstanding_.subtract(1);
      return id;
    };
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: {
        if (target->asyncCall(QOVIX_FROM_HERE, [body] { body(); }) != 0) refused_.fetch_add(1);
        break;
      }
      case 4: {
        // A short limit: the call may give up, the task still runs once.
        SyncCallResult result = target->syncCall(QOVIX_FROM_HERE, body, 1);
        const bool timed_out = result.status == SyncCallStatus::kTimedOut;
        if (!(result.ran() && result.value == id) && !timed_out) wrong_results_.fetch_add(1);
        break;
      }
      default: {
        if (target->syncCall(QOVIX_FROM_HERE, body).valueOr(-1) != id) wrong_results_.fetch_add(1);
        break;
      }
    }
  }

  int created() const { return std::min(next_id_.load(), kMaxTasks); }
  WaitableCounter& outstanding() { return outstanding_; }
  int runsOf(int id) const { return runs_[id].load(); }
  int wrongResults() const { return wrong_results_.load(); }
  int refused() const { return refused_.load(); }

 private:
  std::mt19937& random() {
    thread_local std::mt19937 rng = [this] {
      std::string name = t_stream_name;
      if (name.empty()) name = currentThreadName();
      std::seed_seq sequence(name.begin(), name.end());
      std::vector<uint32_t> words(1);
      sequence.generate(words.begin(), words.end());
      return std::mt19937(seed_ ^ words[0]);
    }();
    return rng;
  }

  int newTask() {
    // Keeps the queues from growing without bound.
    if (outstanding_.value() > 2000) return -1;
    int id = next_id_.fetch_add(1);
    if (id >= kMaxTasks) return -1;
    outstanding_.add(1);
    return id;
  }

  const uint32_t seed_;
  IoEngineFactory factory_{[] { return new NetworkEngine(false); }};
  std::vector<std::shared_ptr<BaseWorker>> workers_;
  std::vector<std::atomic<int>> runs_;
  std::atomic<int> next_id_{0};
  WaitableCounter outstanding_;
  std::atomic<int> wrong_results_{0};
  std::atomic<int> refused_{0};
  std::chrono::steady_clock::time_point deadline_;
};

TEST(WorkerStressTest, RandomPostsAndCallsRunEveryTaskExactlyOnce) {
  const uint32_t seed = stressSeed();
  std::printf("worker stress seed: %u (QOVIX_STRESS_SEED=%u repeats it)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("QOVIX_STRESS_SEED=" + std::to_string(seed));
  Stress stress(seed);
  std::vector<std::thread> drivers;
  for (int d = 0; d < 2; ++d) {
    drivers.emplace_back([&, d] {
      t_stream_name = "driver" + std::to_string(d);
      while (stress.running()) {
        stress.act(0);
        std::this_thread::yield();
      }
    });
  }
  for (auto& driver : drivers) driver.join();
  ASSERT_EQ(stress.outstanding().waitUntil(0, 60000), 0)
      << "tasks still outstanding a minute after the drivers stopped: deadlock";
  EXPECT_GT(stress.created(), 100);
  EXPECT_EQ(stress.refused(), 0);
  EXPECT_EQ(stress.wrongResults(), 0);
  int wrong = 0;
  for (int id = 0; id < stress.created(); ++id) wrong += stress.runsOf(id) != 1;
  EXPECT_EQ(wrong, 0) << "of " << stress.created() << " tasks";
}

}  // namespace
}  // namespace commons
}  // namespace qovix
