// The workers against plain standard-library equivalents, side by side:
//   posting throughput into one worker from 1 and 4 producer threads, against
//   a mutex-and-condition-variable queue drained by one thread;
//   round-trip latency of a synchronous call, against a hand-off to a thread
//   with a promise and a future;
//   median lateness of 1000 one-shot 5 ms worker timers.
// The ratios are printed after the table, one "ratio" line per goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sek_sdk/src/utils/thread/base_worker.h"

namespace {

using qovix::commons::BaseWorker;
using qovix::commons::IoEngineFactory;
using qovix::commons::IoTimer;
using qovix::commons::NetworkEngine;
using qovix::commons::OneShotEvent;

constexpr int kPostsPerProducer = 20000;

IoEngineFactory* engineFactory() {
  static IoEngineFactory* factory = new IoEngineFactory{[] { return new NetworkEngine(false); }};
  return factory;
}

// The plain queue: a deque under a mutex, one thread draining it.
class PlainQueue {
 public:
  PlainQueue() : thread_([this] { drain(); }) {}
  ~PlainQueue() {
    post(nullptr);
    thread_.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cond_.notify_one();
  }

 private:
  void drain() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;
};

// The tasks' counter, touched only by the draining thread, on a cache line
// of its own: next to what the producers read, every task would pull that
// line away from them.
struct alignas(64) RunCount {
  uint64_t count = 0;
};

template <typename Post, typename Flush>
void runProducers(benchmark::State& state, Post post, Flush flush) {
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPostsPerProducer; ++i) post();
      });
    }
    for (auto& t : threads) t.join();
    flush();
  }
  state.SetItemsProcessed(state.iterations() * producers * kPostsPerProducer);
}

void BM_PlainQueuePost(benchmark::State& state) {
  PlainQueue queue;
  RunCount ran;
  runProducers(
      state, [&] { queue.post([&ran] { ++ran.count; }); },
      [&] {
        std::promise<void> done;
        queue.post([&done] { done.set_value(); });
        done.get_future().wait();
      });
  benchmark::DoNotOptimize(ran.count);
}

void BM_WorkerPost(benchmark::State& state) {
  auto worker = std::make_shared<BaseWorker>(engineFactory(), "BenchWorker", 1);
  RunCount ran;
  runProducers(
      state, [&] { worker->asyncCall(QOVIX_FROM_HERE, [&ran] { ++ran.count; }); },
      [&] { worker->flushTasks(QOVIX_FROM_HERE); });
  benchmark::DoNotOptimize(ran.count);
}

void BM_PromiseHandOff(benchmark::State& state) {
  PlainQueue queue;
  for (auto _ : state) {
    std::promise<int> result;
    queue.post([&result] { result.set_value(1); });
    benchmark::DoNotOptimize(result.get_future().get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SyncCallFromThread(benchmark::State& state) {
  auto worker = std::make_shared<BaseWorker>(engineFactory(), "BenchTarget", 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(worker->syncCall(QOVIX_FROM_HERE, [] { return 1; }));
  }
  state.SetItemsProcessed(state.iterations());
}

// Each iteration enters worker A once and makes 100 calls from A to B; the
// time per item is that of one worker-to-worker call.
void BM_SyncCallWorkerToWorker(benchmark::State& state) {
  constexpr int kCallsPerEntry = 100;
  auto a = std::make_shared<BaseWorker>(engineFactory(), "BenchCaller", 1);
  auto b = std::make_shared<BaseWorker>(engineFactory(), "BenchTarget", 1);
  for (auto _ : state) {
    a->syncCall(QOVIX_FROM_HERE, [&] {
      int sum = 0;
      for (int i = 0; i < kCallsPerEntry; ++i)
        sum += b->syncCall(QOVIX_FROM_HERE, [] { return 1; });
      return sum;
    });
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerEntry);
}

// The same shape with plain threads: a thread that hands 100 calls, each
// with a promise, to a second thread.
void BM_PromiseHandOffThreadToThread(benchmark::State& state) {
  constexpr int kCallsPerEntry = 100;
  PlainQueue a, b;
  for (auto _ : state) {
    std::promise<int> entry;
    a.post([&] {
      int sum = 0;
      for (int i = 0; i < kCallsPerEntry; ++i) {
        std::promise<int> result;
        b.post([&result] { result.set_value(1); });
        sum += result.get_future().get();
      }
      entry.set_value(sum);
    });
    benchmark::DoNotOptimize(entry.get_future().get());
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerEntry);
}

int64_t monotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 1000 one-shot 5 ms timers, one after the other, on an idle worker.
void BM_TimerLateness(benchmark::State& state) {
  constexpr int kTimers = 1000;
  constexpr int64_t kIntervalMs = 5;
  auto worker = std::make_shared<BaseWorker>(engineFactory(), "BenchTimers", 1);
  std::vector<int64_t> lateness;
  for (auto _ : state) {
    lateness.clear();
    lateness.reserve(kTimers);
    OneShotEvent done;
    IoTimer* timer = nullptr;
    int64_t armed_at = 0;
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      timer = worker->createTimer(
          [&] {
            lateness.push_back(monotonicUs() - armed_at - kIntervalMs * 1000);
            if (static_cast<int>(lateness.size()) == kTimers) {
              done.set();
              return;
            }
            armed_at = monotonicUs();
            timer->start(kIntervalMs);
          },
          kIntervalMs, false);
      armed_at = monotonicUs();
      return timer->start(kIntervalMs);
    });
    done.wait(-1);
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      delete timer;
      return 0;
    });
  }
  std::sort(lateness.begin(), lateness.end());
  state.counters["median_late_us"] = static_cast<double>(lateness[lateness.size() / 2]);
  state.counters["p99_late_us"] = static_cast<double>(lateness[lateness.size() * 99 / 100]);
}

// Keeps the median of every benchmark's repetitions (or its single result) to
// print the ratios at the end, one line per goal:
//   ratio <name> <value> goal <op> <goal>
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Result& result = results_[run.run_name.str()];
      // A median replaces the single results it summarises.
      if (!median && result.from_median) continue;
      result.from_median = median;
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) result.items_per_second = items->second.value;
      auto late = run.counters.find("median_late_us");
      if (late != run.counters.end()) result.median_late_us = late->second.value;
    }
  }
  void printRatios() {
    std::printf("\n");
    for (const char* producers : {"1", "4"}) {
      double plain = itemsPerSecond("BM_PlainQueuePost/" + std::string(producers));
      double worker = itemsPerSecond("BM_WorkerPost/" + std::string(producers));
      if (plain > 0 && worker > 0) {
        // The aim is 1.0; 0.8 is the least that is accepted.
        std::printf("  posting, %s producer(s): worker / plain queue throughput\n", producers);
        std::printf("ratio worker_post_%s_producer%s %.2f goal >= 1.00\n", producers,
                    producers[0] == '1' ? "" : "s", worker / plain);
      }
    }
    latencyRatio("thread to worker", "sync_call_thread_to_worker", "BM_SyncCallFromThread",
                 "BM_PromiseHandOff");
    latencyRatio("worker to worker", "sync_call_worker_to_worker", "BM_SyncCallWorkerToWorker",
                 "BM_PromiseHandOffThreadToThread");
    for (const auto& entry : results_) {
      if (entry.first.rfind("BM_TimerLateness", 0) == 0) {
        std::printf("timer: median lateness of 1000 one-shot 5 ms timers = %.0f us\n",
                    entry.second.median_late_us);
      }
    }
  }

 private:
  struct Result {
    double items_per_second = 0;
    double median_late_us = 0;
    bool from_median = false;
  };
  // The result of the benchmark named `prefix` (the name before any
  // "/min_time" or "/real_time" suffix).
  double itemsPerSecond(const std::string& prefix) {
    for (const auto& entry : results_) {
      const std::string& name = entry.first;
      if (name.compare(0, prefix.size(), prefix) == 0 &&
          (name.size() == prefix.size() || name[prefix.size()] == '/')) {
        return entry.second.items_per_second;
      }
    }
    return 0;
  }
  // Round-trip time of ours over the peer's.
  void latencyRatio(const char* label, const char* name, const std::string& ours_name,
                    const std::string& peer_name) {
    double ours = itemsPerSecond(ours_name);
    double peer = itemsPerSecond(peer_name);
    if (ours <= 0 || peer <= 0) return;
    std::printf("  synchronous call, %s: worker / promise round trip, %.1f us vs %.1f us\n", label,
                1e6 / ours, 1e6 / peer);
    std::printf("ratio %s %.2f goal <= 1.50\n", name, peer / ours);
  }
  std::map<std::string, Result> results_;
};

}  // namespace

// Each pair is measured side by side: the repetitions of all benchmarks are
// interleaved at random, so that a change in the machine's load hits both
// sides of a ratio alike, and the medians are compared.
constexpr int kRepetitions = 5;
BENCHMARK(BM_PlainQueuePost)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->MinTime(0.2)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_WorkerPost)->Arg(1)->Arg(4)->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions);
BENCHMARK(BM_PromiseHandOff)->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions);
BENCHMARK(BM_SyncCallFromThread)->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions);
BENCHMARK(BM_PromiseHandOffThreadToThread)->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions);
BENCHMARK(BM_SyncCallWorkerToWorker)->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions);
BENCHMARK(BM_TimerLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
