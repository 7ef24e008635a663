#ifndef BENCH_PROCESSOR_PINNING_H_
#define BENCH_PROCESSOR_PINNING_H_

// Placing a benchmark's threads: both sides of a comparison on the same
// processors, so that neither pays for the scheduler's choice alone.

#include <pthread.h>
#include <sched.h>

#include <vector>

namespace qovix {
namespace bench {

// Pins the calling thread to `cpu`; false when it may not run there.
inline bool pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// The processors the process may run on, in order.
inline std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_PROCESSOR_PINNING_H_
