// Fan-out of 10,000 channel proxy events to the application's handler on
// the callback worker, typed and packed (pass-through, record taken),
// against a bare asyncCall of the same 10,000 handler calls on the same
// worker. The proxy's cost over the bare post is the copy of the event's
// values, the record packing and the observer-set snapshot per event.
//
// A round posts 10,000 events of one side and waits until the worker has
// run them all (flushTasks). Each iteration runs one round of each side, in
// an order that rotates from iteration to iteration, so that all three meet
// the machine in the same state: on a shared machine the bare side's round
// swings between about 1 and 2 ms for stretches of tens of rounds, the
// proxy's with it. A side's ratio is the median of the per-round ratios
// (bare round time / proxy round time, i.e. proxy rate / bare rate).
//
// The stretches are the scheduler's placement: when it runs the posting
// thread and the worker on one processor, the two take turns and a round
// costs the instructions of both (the ratio is then that of the sides'
// instruction counts); on two processors they overlap and a round is set by
// the posting thread's work and the cache lines the post hands over. So the
// posting thread and the worker are pinned, for every round of every side,
// to two processors: the one the posting thread started on and the next one
// the process may use (both to one where it may use only one); "--free"
// leaves them to the scheduler. The share of rounds
// ended with both threads on one processor and the worker's wake-ups per
// round (the same on all sides: 0 to 1) are printed.
//
// Prints "ratio channel_event_fanout <v> goal >= 0.5" for the typed form and
// "ratio channel_event_fanout_packed <v> goal >= 0.5" for the packed one.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "bench/processor_pinning.h"
#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/main/engine/channel_proxy.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/queue_wake_ups.h"

namespace {

using qovix::bench::allowedCpus;
using qovix::bench::median;
using qovix::bench::pinTo;
using qovix::rtc::ChannelProxy;
using qovix::rtc::ChannelProxyDeps;
using qovix::rtc::IRtcEngineEventHandler;

constexpr int kEvents = 10000;
// Rounds of each side; "--rounds=N" sets another count (a short run for a
// profiler), "--only=typed|packed|bare" runs that side alone (a profile of
// one side; no ratio is printed then), "--free" leaves the two threads where
// the scheduler puts them.
constexpr int kRounds = 1500;
constexpr double kGoal = 0.5;

class CountingHandler : public IRtcEngineEventHandler {
 public:
  bool onEvent(int, const std::string* record) override {
    bytes += record != nullptr ? record->size() : 0;
    return true;
  }
  void onUserJoinedUid(uint32_t uid, int elapsed) override { sum += uid + elapsed; }
  uint64_t sum = 0;
  uint64_t bytes = 0;
};

enum Side { kTyped, kPacked, kBare, kSides };
const char* const kSideNames[kSides] = {"typed", "packed", "bare asyncCall"};

struct Outcome {
  std::array<std::vector<double>, kSides> round_us;
  std::array<std::vector<double>, 2> ratios;  // typed, packed
  // The worker's wake-ups each round of a side cost.
  std::array<std::vector<double>, kSides> wake_ups;
  // Rounds that ended with the posting thread and the worker on one
  // processor.
  int shared_rounds = 0;
  int rounds = 0;
};
Outcome g_outcome;
// The one side run, or kSides for all of them.
int g_only = kSides;
// Whether the posting thread and the worker stay where the scheduler puts
// them ("--free") instead of on two processors of their own.
bool g_free = false;

void BM_EventFanout(benchmark::State& state) {
  CountingHandler handler;
  ChannelProxy typed(ChannelProxyDeps(), nullptr, &handler, false, true);
  ChannelProxy packed(ChannelProxyDeps(), nullptr, &handler, true, true);
  std::shared_ptr<qovix::commons::BaseWorker> worker = qovix::commons::processCallbackWorker();
  // Left to the scheduler, the two threads share a processor for stretches
  // of a run and sit on two for others, and a side's figure follows the
  // stretch it met: each side then measures the placement, not its cost.
  // Pinned, every round of every side runs on the same two processors (one,
  // where the process may use only one), as a producer thread of the SDK
  // and its callback worker most often run.
  if (!g_free) {
    const std::vector<int> cpus = allowedCpus();
    if (!cpus.empty()) {
      // The processor the scheduler chose for the posting thread (the least
      // busy one, as a rule) and the next one the process may use.
      const auto here = std::find(cpus.begin(), cpus.end(), sched_getcpu());
      const size_t at = here != cpus.end() ? static_cast<size_t>(here - cpus.begin()) : 0;
      const int poster_cpu = cpus[at];
      const int worker_cpu = cpus[(at + 1) % cpus.size()];
      bool pinned = pinTo(poster_cpu);
      worker->syncCall(QOVIX_FROM_HERE, [&pinned, worker_cpu] {
        pinned = pinTo(worker_cpu) && pinned;
        return 0;
      });
      std::printf("    posting thread on processor %d, worker on %d%s\n", poster_cpu, worker_cpu,
                  pinned ? "" : " (pinning failed: left to the scheduler)");
    }
  }
  // Rounds that ended with both threads on one processor.
  int shared = 0;
  // One round of `side`, in microseconds.
  auto round = [&](int side, double* wake_ups) {
    const uint64_t wakes = qovix::commons::queueWakeUps();
    const auto start = std::chrono::steady_clock::now();
    if (side == kTyped) {
      for (int i = 0; i < kEvents; ++i) typed.onUserJoined("1234567");
    } else if (side == kPacked) {
      for (int i = 0; i < kEvents; ++i) packed.onUserJoined("1234567");
    } else {
      for (int i = 0; i < kEvents; ++i) {
        worker->asyncCall(QOVIX_FROM_HERE, [&handler] { handler.onUserJoinedUid(1234567, 0); });
      }
    }
    // What flushTasks() does, with the worker's processor read on the way.
    int worker_cpu = -1;
    worker->syncCall(QOVIX_FROM_HERE, [&worker_cpu] {
      worker_cpu = sched_getcpu();
      return 0;
    });
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    shared += worker_cpu == sched_getcpu() ? 1 : 0;
    *wake_ups = static_cast<double>(qovix::commons::queueWakeUps() - wakes);
    return us;
  };
  Outcome outcome;
  int first = 0;
  for (auto _ : state) {
    double us[kSides] = {};
    double wakes[kSides] = {};
    for (int k = 0; k < kSides; ++k) {
      const int side = (first + k) % kSides;
      if (g_only == kSides || g_only == side) us[side] = round(side, &wakes[side]);
    }
    first = (first + 1) % kSides;
    state.SetIterationTime((us[kTyped] + us[kPacked] + us[kBare]) * 1e-6);
    for (int side = 0; side < kSides; ++side) {
      outcome.round_us[side].push_back(us[side]);
      outcome.wake_ups[side].push_back(wakes[side]);
    }
    outcome.ratios[0].push_back(us[kBare] / us[kTyped]);
    outcome.ratios[1].push_back(us[kBare] / us[kPacked]);
  }
  benchmark::DoNotOptimize(handler.sum + handler.bytes);
  outcome.shared_rounds = shared;
  for (const std::vector<double>& us : outcome.round_us) {
    for (double v : us) outcome.rounds += v > 0 ? 1 : 0;
  }
  g_outcome = std::move(outcome);
}

// The value at fraction `q` of the sorted values.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = qovix::bench::quickOr(10, kRounds);
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--free") == 0) {
      g_free = true;
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      const char* const names[kSides] = {"typed", "packed", "bare"};
      for (int side = 0; side < kSides; ++side) {
        if (std::strcmp(argv[i] + 7, names[side]) == 0) g_only = side;
      }
      if (g_only == kSides) {
        std::fprintf(stderr, "--only= takes typed, packed or bare\n");
        return 1;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::RegisterBenchmark("BM_EventFanout", BM_EventFanout)
      ->UseManualTime()
      ->Iterations(rounds)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qovix::commons::initUtilities();
  benchmark::RunSpecifiedBenchmarks();
  const Outcome& outcome = g_outcome;
  if (g_only == kSides && !outcome.round_us[kBare].empty()) {
    for (int side = 0; side < kSides; ++side) {
      const std::vector<double>& us = outcome.round_us[side];
      const std::vector<double>& wakes = outcome.wake_ups[side];
      std::printf(
          "    %-14s us per 10,000 events: median %.0f (quartiles %.0f-%.0f), worker wake-ups "
          "per round: median %.0f (quartiles %.0f-%.0f)\n",
          kSideNames[side], median(us), quantile(us, 0.25), quantile(us, 0.75), median(wakes),
          quantile(wakes, 0.25), quantile(wakes, 0.75));
    }
    std::printf("    rounds ended with both threads on one processor: %d of %d\n",
                outcome.shared_rounds, outcome.rounds);
    const char* const names[2] = {"channel_event_fanout", "channel_event_fanout_packed"};
    for (int form = 0; form < 2; ++form) {
      const std::vector<double>& ratios = outcome.ratios[form];
      std::printf("    %s: per-round ratios quartiles %.2f-%.2f\n", names[form],
                  quantile(ratios, 0.25), quantile(ratios, 0.75));
    }
    for (int form = 0; form < 2; ++form) {
      std::printf("ratio %s %.2f goal >= %.2f\n", names[form], median(outcome.ratios[form]), kGoal);
    }
  }
  benchmark::Shutdown();
  qovix::commons::uninitUtilities();
  return 0;
}
