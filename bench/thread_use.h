#ifndef BENCH_THREAD_USE_H_
#define BENCH_THREAD_USE_H_

// The processor time, context switches and page faults of each thread of
// this process, from /proc, for benchmarks that count what a group of
// threads took (the SDK's and not the stand-in servers', say):
//
//   const auto before = qovix::bench::threadUse();
//   ...
//   const auto after = qovix::bench::threadUse();
//   double ours = qovix::bench::cpuOf(before, after, [](const ThreadUse& t) { ... });

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "testing/loopback/loopback.h"
#include "testing/runtime/thread_stats.h"

namespace qovix {
namespace bench {

struct ThreadUse {
  std::string name;
  double cpu = 0;             // seconds
  long long switches = 0;     // context switches, voluntary and not
  long long involuntary = 0;  // of those, the preempted ones
  long long migrations = 0;   // moves to another processor (0 where not shown)
  long long faults = 0;       // minor page faults
};

// Context switches of a thread so far, from its status file: all of them,
// and the involuntary ones.
inline std::pair<long long, long long> contextSwitches(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  long long total = 0;
  long long involuntary = 0;
  std::string line;
  while (std::getline(status, line)) {
    const bool preempted = line.rfind("nonvoluntary_ctxt_switches:", 0) == 0;
    if (preempted || line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      const long long n = std::atoll(line.c_str() + line.find(':') + 1);
      total += n;
      if (preempted) involuntary += n;
    }
  }
  return {total, involuntary};
}

// How often a thread moved to another processor, from the scheduler's file
// (kernels built without scheduler debugging have none: 0).
inline long long migrations(const std::filesystem::path& task) {
  std::ifstream sched(task / "sched");
  std::string line;
  while (std::getline(sched, line)) {
    if (line.rfind("se.nr_migrations", 0) == 0) {
      return std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  return 0;
}

// CPU seconds and context switches of each live thread of the process, by
// thread id, with the thread's name.
inline std::map<int, ThreadUse> threadUse() {
  std::map<int, ThreadUse> threads;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const testing::ThreadStat& t : testing::threadStats()) {
    // utime (14), stime (15) and minflt (10).
    const double user = std::atof(t.field(14).c_str());
    const double system = std::atof(t.field(15).c_str());
    const auto task = std::filesystem::path("/proc/self/task") / std::to_string(t.tid);
    const auto switches = contextSwitches(task);
    threads[t.tid] = {t.name,          (user + system) / tick, switches.first,
                      switches.second, migrations(task),       std::atoll(t.field(10).c_str())};
  }
  return threads;
}

inline bool standIn(const ThreadUse& thread) {
  return thread.name.rfind(testing::kStandInThreadPrefix, 0) == 0;
}

// CPU seconds the stand-in servers' threads took between two readings.
inline double standInCpu(const std::map<int, ThreadUse>& before,
                         const std::map<int, ThreadUse>& after) {
  double sum = 0;
  for (const auto& [tid, thread] : after) {
    if (!standIn(thread)) continue;
    const auto earlier = before.find(tid);
    sum += thread.cpu - (earlier != before.end() ? earlier->second.cpu : 0.0);
  }
  return sum;
}

// The threads other than the stand-ins' that took the most CPU between two
// readings, summed by name, as "name seconds" pairs, and the ones that
// switched most often, as "name switches-per-second" pairs over `seconds`,
// with the involuntary switches, migrations and page faults of all of them.
inline void busiestThreads(const std::map<int, ThreadUse>& before,
                           const std::map<int, ThreadUse>& after, double seconds,
                           std::string* by_cpu, std::string* by_switches) {
  std::map<std::string, std::pair<double, long long>> by_name;
  long long all_switches = 0;
  long long all_involuntary = 0;
  long long all_migrations = 0;
  long long all_faults = 0;
  for (const auto& [tid, thread] : after) {
    if (standIn(thread)) continue;
    const auto earlier = before.find(tid);
    auto& sum = by_name[thread.name];
    sum.first += thread.cpu - (earlier != before.end() ? earlier->second.cpu : 0.0);
    const long long switches =
        thread.switches - (earlier != before.end() ? earlier->second.switches : 0);
    sum.second += switches;
    all_switches += switches;
    all_involuntary +=
        thread.involuntary - (earlier != before.end() ? earlier->second.involuntary : 0);
    all_migrations +=
        thread.migrations - (earlier != before.end() ? earlier->second.migrations : 0);
    all_faults += thread.faults - (earlier != before.end() ? earlier->second.faults : 0);
  }
  std::vector<std::pair<double, std::string>> ranked;
  std::vector<std::pair<long long, std::string>> switching;
  for (const auto& [name, sum] : by_name) {
    ranked.emplace_back(sum.first, name);
    switching.emplace_back(sum.second, name);
  }
  std::sort(ranked.rbegin(), ranked.rend());
  std::sort(switching.rbegin(), switching.rend());
  by_cpu->clear();
  for (size_t i = 0; i < ranked.size() && i < 8; ++i) {
    char item[96];
    std::snprintf(item, sizeof(item), "%s%s %.2f", i ? ", " : "", ranked[i].second.c_str(),
                  ranked[i].first);
    *by_cpu += item;
  }
  char total[160];
  std::snprintf(
      total, sizeof(total),
      "all %.0f/s (involuntary %.0f/s, migrations %.0f/s, page faults %.0f/s)",
      static_cast<double>(all_switches) / seconds, static_cast<double>(all_involuntary) / seconds,
      static_cast<double>(all_migrations) / seconds, static_cast<double>(all_faults) / seconds);
  *by_switches = total;
  for (size_t i = 0; i < switching.size() && i < 8; ++i) {
    char item[96];
    std::snprintf(item, sizeof(item), ", %s %.0f/s", switching[i].second.c_str(),
                  static_cast<double>(switching[i].first) / seconds);
    *by_switches += item;
  }
}

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_THREAD_USE_H_
