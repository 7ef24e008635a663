// The workers against plain standard-library equivalents, side by side:
//   posting throughput into one worker from 1 and 4 producer threads, against
//   a mutex-and-condition-variable queue drained by one thread;
//   round-trip cost of a synchronous call, from a thread and from another
//   worker, against a hand-off to a thread with a promise and a future;
//   median lateness of 1000 one-shot 5 ms worker timers.
//
// Both sides are measured in steady state alike: the worker, the plain
// queues and the producer threads live across all rounds of a comparison,
// and each side runs one untimed round first. Each round runs both sides, in
// alternating order, so that both meet the same load.
//
// A goal's figure is the cost per task (or call) in CPU time of the threads
// involved: the producers (or callers) plus the thread that runs the tasks.
// That is the rate when each thread has a core of its own, and it does not
// move with the load of a shared machine, where the wall clock mostly
// measures how long a woken thread waits for a processor. Wall-clock figures
// are printed beside it. A ratio is the median of the per-round ratios.
//
// The posting comparisons pin their threads, both sides alike: the worker's
// thread and the plain queue's draining thread to one processor, the
// producers to others (see postPlacement()). "--free" leaves them to the
// scheduler.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/plain_queue.h"
#include "bench/processor_pinning.h"
#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/queue_wake_ups.h"

namespace {

using qovix::bench::allowedCpus;
using qovix::bench::cpuClock;
using qovix::bench::pinTo;
using qovix::bench::PlainQueue;

using qovix::bench::cpuSeconds;
using qovix::bench::median;

using qovix::commons::BaseWorker;
using qovix::commons::IoEngineFactory;
using qovix::commons::IoTimerPtr;
using qovix::commons::NetworkEngine;
using qovix::commons::OneShotEvent;

constexpr int kPostsPerProducer = 20000;
constexpr int kCallsPerRound = 1000;
const int kRounds = qovix::bench::quickOr(2, 30);

using Clock = std::chrono::steady_clock;

// Whether "--free" left the posting threads to the scheduler.
bool g_free = false;

IoEngineFactory* engineFactory() {
  static IoEngineFactory* factory = new IoEngineFactory{[] { return new NetworkEngine(false); }};
  return factory;
}

clockid_t workerClock(BaseWorker& worker) {
  pthread_t thread = 0;
  worker.syncCall(QOVIX_FROM_HERE, [&thread] {
    thread = pthread_self();
    return 0;
  });
  return cpuClock(thread);
}

// Producer threads that live across rounds: run() hands each the same body
// and answers the CPU time they spent in it.
class Producers {
 public:
  explicit Producers(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~Producers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
  }
  double run(const std::function<void()>& body) {
    std::unique_lock<std::mutex> lock(mutex_);
    body_ = &body;
    cpu_ = 0;
    running_ = static_cast<int>(threads_.size());
    ++generation_;
    start_.notify_all();
    done_.wait(lock, [this] { return running_ == 0; });
    return cpu_;
  }

 private:
  void serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      const std::function<void()>& body = *body_;
      lock.unlock();
      double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      body();
      double spent = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
      lock.lock();
      cpu_ += spent;
      if (--running_ == 0) done_.notify_one();
    }
  }
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void()>* body_ = nullptr;
  uint64_t generation_ = 0;
  int running_ = 0;
  bool quit_ = false;
  double cpu_ = 0;
  std::vector<std::thread> threads_;
};

// The tasks' counter, touched only by the draining thread, on a cache line
// of its own: next to what the producers read, every task would pull that
// line away from them.
struct alignas(64) RunCount {
  uint64_t count = 0;
};

// One side's cost over some rounds.
struct Cost {
  int64_t items = 0;
  double wall = 0;
  double cpu = 0;
  // Of a round of calls: the caller's and the target's share of `cpu`, and
  // how often a worker's loop had to be woken.
  double caller_cpu = 0;
  double target_cpu = 0;
  uint64_t wake_ups = 0;
  void add(const Cost& other) {
    items += other.items;
    wall += other.wall;
    cpu += other.cpu;
    caller_cpu += other.caller_cpu;
    target_cpu += other.target_cpu;
    wake_ups += other.wake_ups;
  }
  double cpuNsPerItem() const { return items > 0 ? cpu / items * 1e9 : 0; }
  double wallNsPerItem() const { return items > 0 ? wall / items * 1e9 : 0; }
};

// A comparison of the worker against its plain peer: per-round ratios of
// the worker's cost per item over the peer's.
struct Outcome {
  Cost worker;
  Cost plain;
  std::vector<double> cpu_ratios;
  std::vector<double> wall_ratios;
};
std::map<std::string, Outcome> g_outcomes;

// Runs `rounds` rounds of both sides, alternating which goes first, after an
// untimed round of each.
template <typename WorkerRound, typename PlainRound>
Outcome compare(benchmark::State& state, WorkerRound worker_round, PlainRound plain_round) {
  worker_round();
  plain_round();
  Outcome outcome;
  bool worker_first = true;
  for (auto _ : state) {
    Cost worker;
    Cost plain;
    if (worker_first) {
      worker = worker_round();
      plain = plain_round();
    } else {
      plain = plain_round();
      worker = worker_round();
    }
    worker_first = !worker_first;
    state.SetIterationTime(worker.wall + plain.wall);
    outcome.worker.add(worker);
    outcome.plain.add(plain);
    if (worker.cpu > 0 && plain.cpu > 0)
      outcome.cpu_ratios.push_back(worker.cpuNsPerItem() / plain.cpuNsPerItem());
    if (worker.wall > 0 && plain.wall > 0)
      outcome.wall_ratios.push_back(worker.wallNsPerItem() / plain.wallNsPerItem());
  }
  state.counters["worker_cpu_ns"] = outcome.worker.cpuNsPerItem();
  state.counters["plain_cpu_ns"] = outcome.plain.cpuNsPerItem();
  return outcome;
}

// The processors the process may use, from the one the calling thread runs
// on (the scheduler's choice, the least busy one as a rule) on, in turn.
std::vector<int> cpusFromHere() {
  std::vector<int> cpus = allowedCpus();
  auto here = std::find(cpus.begin(), cpus.end(), sched_getcpu());
  if (here != cpus.end()) std::rotate(cpus.begin(), here, cpus.end());
  return cpus;
}

// The round trip (ns) of a word handed between a thread on `a` and one on
// `b` and back: what a cache line's trip between the two processors costs.
// On a virtual machine that differs by several times from one pair of
// processors to another, and for one pair as the host moves them: the
// median of a few batches, after a warm-up one. Each batch stops at a
// deadline, so that a processor busy with other programs (where the echo
// waits for its turn) costs milliseconds, not seconds; it then reads as
// far as its batch's trips took.
double handOffNs(int a, int b) {
  constexpr int kTrips = 2000;
  constexpr int kBatches = 5;
  constexpr auto kBatchLimit = std::chrono::milliseconds(2);
  alignas(64) std::atomic<int> word{0};
  std::atomic<bool> quit{false};
  std::atomic<bool> started{false};
  std::thread echo([&] {
    pinTo(b);
    started = true;
    while (!quit.load(std::memory_order_relaxed)) {
      const int v = word.load(std::memory_order_acquire);
      if (v & 1) word.store(v + 1, std::memory_order_release);
    }
  });
  cpu_set_t before;
  CPU_ZERO(&before);
  pthread_getaffinity_np(pthread_self(), sizeof(before), &before);
  pinTo(a);
  while (!started) std::this_thread::yield();
  // One batch's time per trip; false when it met its deadline (the word
  // may then be on its way back: no further batch starts).
  auto batch = [&](double* ns) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + kBatchLimit;
    int made = 0;
    bool in_time = true;
    while (made < kTrips && in_time) {
      const int v = word.load(std::memory_order_relaxed);
      word.store(v + 1, std::memory_order_release);
      for (uint32_t spins = 1; word.load(std::memory_order_acquire) == v + 1; ++spins) {
        if (spins % 4096 == 0 && Clock::now() > deadline) {
          in_time = false;
          break;
        }
      }
      if (in_time) ++made;
      if (made % 16 == 0 && Clock::now() > deadline) in_time = false;
    }
    *ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / std::max(made, 1);
    return made == kTrips;
  };
  std::vector<double> batches;
  double ns = 0;
  if (batch(&ns)) {
    for (int i = 0; i < kBatches; ++i) {
      const bool whole = batch(&ns);
      batches.push_back(ns);
      if (!whole) break;
    }
  } else {
    batches.push_back(ns);
  }
  quit = true;
  echo.join();
  pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
  return median(batches);
}

// Where a posting comparison's threads run. Left to the scheduler, each
// side's draining thread (the worker's, the plain queue's: two threads) was
// placed on its own, beside the producer for some rounds and apart from it
// for others, and a side's cost followed its placement more than its code:
// a drain that shares the producer's processor takes the round's tasks in
// one late batch, one on a processor of its own keeps up with the posts,
// and the two cost differently on both sides. Pinned, both sides meet the
// same placement: both drains on one processor, the producers on the
// others in turn (all on one other where the process may use two, every
// thread on one where it may use one).
//
// The pair matters too: both sides hand every task from the producer's
// processor to the drain's, and their costs follow that hand-off's, each in
// its own way (this machine's pairs took 70 to 460 ns a round trip, and the
// ratio about 5 at the one, about 1.2 at the other). The drain goes on the
// processor nearest the first producer's, measured, so that a start meets
// the same hand-off as the one before wherever the pairs lie; the round
// trip is printed beside the figures.
struct PostPlacement {
  int drain = -1;
  std::vector<int> producers;
  double hand_off_ns = 0;
};

PostPlacement postPlacement(int producers) {
  PostPlacement placement;
  const std::vector<int> cpus = cpusFromHere();
  if (cpus.empty()) return placement;
  const int first = cpus[0];
  placement.drain = first;
  for (size_t i = 1; i < cpus.size(); ++i) {
    const double ns = handOffNs(first, cpus[i]);
    if (placement.drain == first || ns < placement.hand_off_ns) {
      placement.drain = cpus[i];
      placement.hand_off_ns = ns;
    }
  }
  std::vector<int> others{first};
  for (int cpu : cpus) {
    if (cpu != placement.drain && cpu != first) others.push_back(cpu);
  }
  if (placement.drain == first) others = {first};
  for (int i = 0; i < producers; ++i) {
    placement.producers.push_back(others[static_cast<size_t>(i) % others.size()]);
  }
  return placement;
}

// One round of posting: the producers post, then the caller waits until the
// queue has run everything; the draining thread's CPU time is counted over
// the whole round.
template <typename Post, typename Flush>
Cost postRound(Producers& producers, int count, clockid_t drain_clock, Post post, Flush flush) {
  Cost cost;
  Clock::time_point start = Clock::now();
  double drain_start = cpuSeconds(drain_clock);
  cost.cpu = producers.run([&] {
    for (int i = 0; i < kPostsPerProducer; ++i) post();
  });
  flush();
  cost.cpu += cpuSeconds(drain_clock) - drain_start;
  cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
  cost.items = static_cast<int64_t>(count) * kPostsPerProducer;
  return cost;
}

void BM_Post(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Producers producers(count);
  auto worker = std::make_shared<BaseWorker>(engineFactory(), "BenchWorker", 1);
  PlainQueue plain;
  clockid_t worker_clock = workerClock(*worker);
  clockid_t plain_clock = plain.clock();
  if (!g_free) {
    const PostPlacement placement = postPlacement(count);
    if (placement.drain >= 0) {
      std::atomic<bool> pinned{true};
      std::atomic<size_t> next{0};
      producers.run([&] {
        if (!pinTo(placement.producers[next.fetch_add(1) % placement.producers.size()]))
          pinned = false;
      });
      worker->syncCall(QOVIX_FROM_HERE, [&] {
        if (!pinTo(placement.drain)) pinned = false;
        return 0;
      });
      plain.post([&] {
        if (!pinTo(placement.drain)) pinned = false;
      });
      plain.flush();
      std::string list;
      for (int cpu : placement.producers) list += (list.empty() ? "" : ",") + std::to_string(cpu);
      char trip[64] = " (one processor: no hand-off between two)";
      if (placement.hand_off_ns > 0)
        std::snprintf(trip, sizeof(trip), " (hand-off round trip %.0f ns)", placement.hand_off_ns);
      std::printf("    %d producer(s) on processor(s) %s, both drains on %d%s%s\n", count,
                  list.c_str(), placement.drain, trip,
                  pinned ? "" : " (pinning failed: left to the scheduler)");
    }
  }
  RunCount ran;
  Outcome outcome = compare(
      state,
      [&] {
        return postRound(
            producers, count, worker_clock,
            [&] { worker->asyncCall(QOVIX_FROM_HERE, [&ran] { ++ran.count; }); },
            [&] { worker->flushTasks(QOVIX_FROM_HERE); });
      },
      [&] {
        return postRound(
            producers, count, plain_clock, [&] { plain.post([&ran] { ++ran.count; }); },
            [&] { plain.flush(); });
      });
  benchmark::DoNotOptimize(ran.count);
  g_outcomes["post/" + std::to_string(count)] = outcome;
}

// One round of synchronous calls made by `caller` (which runs on the thread
// of `caller_clock`, measured from there) to the thread of `target_clock`.
template <typename Calls>
Cost callRound(clockid_t caller_clock, clockid_t target_clock, Calls calls) {
  Cost cost;
  Clock::time_point start = Clock::now();
  const uint64_t wake_ups = qovix::commons::queueWakeUps();
  double caller_start = cpuSeconds(caller_clock);
  double target_start = cpuSeconds(target_clock);
  calls();
  cost.caller_cpu = cpuSeconds(caller_clock) - caller_start;
  cost.target_cpu = cpuSeconds(target_clock) - target_start;
  cost.cpu = cost.caller_cpu + cost.target_cpu;
  cost.wake_ups = qovix::commons::queueWakeUps() - wake_ups;
  cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
  cost.items = kCallsPerRound;
  return cost;
}

// From a plain thread: the benchmark's own thread calls the worker, against
// a hand-off of each call to a thread with a promise.
void BM_SyncCallFromThread(benchmark::State& state) {
  auto worker = std::make_shared<BaseWorker>(engineFactory(), "BenchTarget", 1);
  PlainQueue plain;
  clockid_t self = cpuClock(pthread_self());
  clockid_t worker_clock = workerClock(*worker);
  clockid_t plain_clock = plain.clock();
  int sum = 0;
  g_outcomes["sync/thread"] = compare(
      state,
      [&] {
        return callRound(self, worker_clock, [&] {
          for (int i = 0; i < kCallsPerRound; ++i)
            sum += worker->syncCall(QOVIX_FROM_HERE, [] { return 1; }).value;
        });
      },
      [&] {
        return callRound(self, plain_clock, [&] {
          for (int i = 0; i < kCallsPerRound; ++i) {
            std::promise<int> result;
            plain.post([&result] { result.set_value(1); });
            sum += result.get_future().get();
          }
        });
      });
  benchmark::DoNotOptimize(sum);
}

// From worker A to worker B, against a thread that hands each call, with a
// promise, to a second thread. The benchmark's own thread only starts the
// round and waits for it.
void BM_SyncCallWorkerToWorker(benchmark::State& state) {
  auto a = std::make_shared<BaseWorker>(engineFactory(), "BenchCaller", 1);
  auto b = std::make_shared<BaseWorker>(engineFactory(), "BenchTarget", 1);
  PlainQueue plain_a, plain_b;
  clockid_t a_clock = workerClock(*a), b_clock = workerClock(*b);
  clockid_t plain_a_clock = plain_a.clock(), plain_b_clock = plain_b.clock();
  int sum = 0;
  g_outcomes["sync/worker"] = compare(
      state,
      [&] {
        return callRound(a_clock, b_clock, [&] {
          a->syncCall(QOVIX_FROM_HERE, [&] {
            for (int i = 0; i < kCallsPerRound; ++i)
              sum += b->syncCall(QOVIX_FROM_HERE, [] { return 1; }).value;
            return 0;
          });
        });
      },
      [&] {
        return callRound(plain_a_clock, plain_b_clock, [&] {
          std::promise<void> entry;
          plain_a.post([&] {
            for (int i = 0; i < kCallsPerRound; ++i) {
              std::promise<int> result;
              plain_b.post([&result] { result.set_value(1); });
              sum += result.get_future().get();
            }
            entry.set_value();
          });
          entry.get_future().wait();
        });
      });
  benchmark::DoNotOptimize(sum);
}

int64_t monotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double g_median_late_us = -1;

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
    IoTimerPtr timer;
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
      timer.reset();
      return 0;
    });
  }
  std::sort(lateness.begin(), lateness.end());
  g_median_late_us = static_cast<double>(lateness[lateness.size() / 2]);
  state.counters["median_late_us"] = g_median_late_us;
  state.counters["p99_late_us"] = static_cast<double>(lateness[lateness.size() * 99 / 100]);
}

BENCHMARK(BM_Post)->ArgName("producers")->Arg(1)->Arg(4)->Iterations(kRounds)->UseManualTime();
BENCHMARK(BM_SyncCallFromThread)->Iterations(kRounds)->UseManualTime();
BENCHMARK(BM_SyncCallWorkerToWorker)->Iterations(kRounds)->UseManualTime();
BENCHMARK(BM_TimerLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void printRange(const char* what, const std::vector<double>& ratios) {
  if (ratios.empty()) return;
  auto range = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("    %s ratio %.2f (rounds %.2f-%.2f)\n", what, median(ratios), *range.first,
              *range.second);
}

// Prints one comparison: each side's cost per item, the ratios, and the
// goal's line, whose figure is the peer's cost over the worker's
// (`throughput`) or the worker's over the peer's.
void printOutcome(const char* title, const char* key, const char* ratio_name, bool throughput,
                  const char* goal) {
  auto found = g_outcomes.find(key);
  if (found == g_outcomes.end()) return;
  const Outcome& outcome = found->second;
  std::printf("%s:\n", title);
  for (const auto& side :
       {std::make_pair("worker", &outcome.worker), std::make_pair("plain ", &outcome.plain)}) {
    std::printf("  %s %7.0f ns of CPU time, %7.0f ns wall clock per item\n", side.first,
                side.second->cpuNsPerItem(), side.second->wallNsPerItem());
  }
  auto invert = [throughput](std::vector<double> ratios) {
    if (throughput)
      for (double& r : ratios) r = 1 / r;
    return ratios;
  };
  std::vector<double> cpu = invert(outcome.cpu_ratios);
  if (outcome.worker.caller_cpu > 0) {
    auto per_call = [](const Cost& cost, double cpu) { return cpu / cost.items * 1e9; };
    std::printf(
        "    CPU per call: worker caller %.0f ns + target %.0f ns, plain caller %.0f ns + "
        "target %.0f ns; worker loop wake-ups per call %.2f\n",
        per_call(outcome.worker, outcome.worker.caller_cpu),
        per_call(outcome.worker, outcome.worker.target_cpu),
        per_call(outcome.plain, outcome.plain.caller_cpu),
        per_call(outcome.plain, outcome.plain.target_cpu),
        static_cast<double>(outcome.worker.wake_ups) / outcome.worker.items);
  }
  printRange("wall-clock", invert(outcome.wall_ratios));
  printRange("CPU-time  ", cpu);
  std::printf("ratio %s %.2f goal %s\n", ratio_name, median(cpu), goal);
}

}  // namespace

int main(int argc, char** argv) {
  // "--free" is ours: the benchmark library is handed the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--free") == 0) {
      g_free = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  // Throughput: the plain queue's cost per post over the worker's.
  printOutcome("posting, 1 producer: worker / plain queue throughput", "post/1",
               "worker_post_1_producer", true, ">= 1.00");
  printOutcome("posting, 4 producers: worker / plain queue throughput", "post/4",
               "worker_post_4_producers", true, ">= 1.00");
  // Round trip: the worker's cost per call over the promise hand-off's.
  printOutcome("synchronous call, thread to worker: worker / promise round trip", "sync/thread",
               "sync_call_thread_to_worker", false, "<= 1.50");
  printOutcome("synchronous call, worker to worker: worker / promise round trip", "sync/worker",
               "sync_call_worker_to_worker", false, "<= 1.50");
  if (g_median_late_us >= 0) {
    std::printf("timer: median lateness of 1000 one-shot 5 ms timers = %.0f us\n",
                g_median_late_us);
  }
  return 0;
}
