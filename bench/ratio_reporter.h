#ifndef BENCH_RATIO_REPORTER_H_
#define BENCH_RATIO_REPORTER_H_

// A console reporter that also remembers each benchmark's median items per
// second (or its single result when it ran without repetitions), so that a
// program can print one benchmark's rate as a ratio of its peer's.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/quick_mode.h"
#include "benchmark/benchmark.h"

namespace qovix {
namespace bench {

// The median of `values`; 0 when there are none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds of CPU time on `clock` (a thread's or the process's).
inline double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The schedule of the paired lines: one warm-up round of each side, then
// `rounds` pairs with the first side alternating; each pair's times on
// `clock`, ours first: the thread's processor time, or CLOCK_MONOTONIC for a
// round whose work runs on another thread while this one waits.
template <typename Ours, typename Peer>
std::vector<std::pair<double, double>> pairedRoundTimes(int rounds, Ours& ours, Peer& peer,
                                                        clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  rounds = quickOr(1, rounds);
  const auto timed = [clock](auto& round) {
    const double start = cpuSeconds(clock);
    round();
    return cpuSeconds(clock) - start;
  };
  timed(ours);
  timed(peer);
  std::vector<std::pair<double, double>> pairs;
  for (int i = 0; i < rounds; ++i) {
    double ours_s = 0;
    double peer_s = 0;
    if (i % 2 == 0) {
      ours_s = timed(ours);
      peer_s = timed(peer);
    } else {
      peer_s = timed(peer);
      ours_s = timed(ours);
    }
    pairs.emplace_back(ours_s, peer_s);
  }
  return pairs;
}

// A line from pairs of rounds: `ours` and `peer` each run one round of their
// side's work on objects that live across all rounds; the sides of a pair
// run back to back (which goes first alternates, ours first in the first
// pair) after one warm-up round each, and each pair gives the ratio of the
// peer's thread processor time to ours. Returns the median of `rounds`
// pairs. This machine's speed drifts by tens of percent over seconds; a
// pair shares its moment where separate runs of each side do not.
template <typename Ours, typename Peer>
double pairedRoundsRatio(int rounds, Ours&& ours, Peer&& peer) {
  std::vector<double> ratios;
  for (const auto& [ours_s, peer_s] : pairedRoundTimes(rounds, ours, peer)) {
    if (ours_s > 0) ratios.push_back(peer_s / ours_s);
  }
  return median(ratios);
}

// pairedRoundsRatio where a round is `steps` calls of one side's `step`.
template <typename OursStep, typename PeerStep>
double pairedStepsRatio(int rounds, int steps, OursStep&& ours_step, PeerStep&& peer_step) {
  return pairedRoundsRatio(
      rounds,
      [&] {
        for (int i = 0; i < steps; ++i) ours_step();
      },
      [&] {
        for (int i = 0; i < steps; ++i) peer_step();
      });
}

// pairedRoundsRatio's schedule, summarised as the peer's total time on
// `clock` over ours instead of the median of the pairs. For a line
// whose sides differ in kind of work (one heavy on memory, the other on
// arithmetic): bursts of other programs' load slow one side more than the
// other, and the median drops the pairs they hit, where a total keeps them
// as longer runs of each side do.
template <typename Ours, typename Peer>
double pairedRoundsTotalRatio(int rounds, Ours&& ours, Peer&& peer,
                              clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  double ours_total = 0;
  double peer_total = 0;
  for (const auto& [ours_s, peer_s] : pairedRoundTimes(rounds, ours, peer, clock)) {
    ours_total += ours_s;
    peer_total += peer_s;
  }
  return ours_total > 0 ? peer_total / ours_total : 0;
}

// benchmark::Initialize with the runs of all benchmarks interleaved at
// random, so that a shared machine's load falls on each side of a ratio
// alike. False when an argument is not understood (it has been reported).
inline bool initializeInterleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
    }
  }
  // The rate of the benchmark function `name`; 0 when it did not run.
  double rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it != rates_.end() ? it->second : 0;
  }

 private:
  std::map<std::string, double> rates_;
};

// One "ours over peer" line of a benchmark's summary.
struct RatioGoal {
  const char* name;
  const char* ours;
  const char* peer;
  double goal;  // at least
};

// Prints "ratio <name> <value> goal >= <goal>" for each pair that ran.
inline void printRatios(const RatioReporter& reporter, std::initializer_list<RatioGoal> goals) {
  for (const RatioGoal& r : goals) {
    const double ours = reporter.rate(r.ours);
    const double peer = reporter.rate(r.peer);
    if (ours > 0 && peer > 0)
      std::printf("ratio %s %.2f goal >= %.2f\n", r.name, ours / peer, r.goal);
  }
}

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_RATIO_REPORTER_H_
