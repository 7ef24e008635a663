// Joining and leaving, over and over: two new connections of one service
// join one channel through the loopback access-point, gateway and relay
// stand-ins, meet there, leave and are dropped, 100 times. What the process
// holds after the 100th leave is compared with what it held after the 10th
// (the first cycles make what the process keeps: workers, the service's own
// first requests). The stand-ins run in this process and record what they
// receive; their share is in the figures.
//
// Ratio lines printed:
//   ratio join_leave_rss_growth_kb_per_cycle <resident kB per cycle> goal <= 4
//   ratio join_leave_fd_growth <open descriptors more> goal <= 0
//   ratio join_leave_thread_growth <threads more> goal <= 0
//
// `--cycles=N` runs N cycles (2 in quick mode) and takes the first reading
// after cycle N/10; Google Benchmark's flags (scripts/bench.sh passes them)
// are ignored. The resident figure means something in a build without AddressSanitizer
// only: that holds freed memory back in quarantine.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/quick_mode.h"
#include "testing/join/join_fixture.h"
#include "testing/join/join_soak.h"

namespace {

using qovix::testing::JoinService;
using qovix::testing::JoinStandIns;
using qovix::testing::ProcessResources;

// The number of cycles asked for, or -1 when an argument is not understood.
int cyclesFromArguments(int argc, char** argv) {
  int cycles = qovix::bench::quickOr(2, 100);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_", 12) == 0) continue;
    if (std::strncmp(argv[i], "--cycles=", 9) == 0) {
      char* end = nullptr;
      const long n = std::strtol(argv[i] + 9, &end, 10);
      if (end != nullptr && *end == '\0' && n >= 2 && n <= 100000) {
        cycles = static_cast<int>(n);
        continue;
      }
    }
    std::fprintf(stderr, "usage: %s [--cycles=N] (N from 2)\n", argv[0]);
    return -1;
  }
  return cycles;
}

void print(const char* when, int cycle, const ProcessResources& r) {
  std::printf("%s cycle %d: resident %ld kB, %d descriptors, %d threads\n", when, cycle, r.rssKb,
              r.descriptors, r.threads);
}

// Runs the cycles; false when one broke off (reported).
bool soak(JoinStandIns& servers, JoinService& service, int cycles) {
  const int first_reading = cycles / 10 > 0 ? cycles / 10 : 1;
  ProcessResources first;
  std::string failure;
  const auto start = std::chrono::steady_clock::now();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    if (!qovix::testing::joinTwoAndLeave(servers, service, &failure)) {
      std::fprintf(stderr, "cycle %d broke off: %s\n", cycle, failure.c_str());
      return false;
    }
    if (cycle == first_reading) {
      first = qovix::testing::processResources();
      print("after", cycle, first);
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const ProcessResources last = qovix::testing::processResources();
  print("after", cycles, last);
  std::printf("%d cycles in %.1f s (%.0f ms each)\n", cycles, took.count(),
              took.count() * 1000.0 / cycles);
  const double per_cycle =
      static_cast<double>(last.rssKb - first.rssKb) / static_cast<double>(cycles - first_reading);
  std::printf("ratio join_leave_rss_growth_kb_per_cycle %.2f goal <= 4\n", per_cycle);
  std::printf("ratio join_leave_fd_growth %d goal <= 0\n", last.descriptors - first.descriptors);
  std::printf("ratio join_leave_thread_growth %d goal <= 0\n", last.threads - first.threads);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = cyclesFromArguments(argc, argv);
  if (cycles < 0) return 2;
  JoinStandIns servers;
  if (!servers.start()) {
    std::fprintf(stderr, "the stand-ins did not start\n");
    return 1;
  }
  char pattern[] = "/tmp/qovix_join_soak_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const std::string folder = pattern;
  bool ok = false;
  {
    JoinService service(folder);
    if (service.result() != 0) {
      std::fprintf(stderr, "the service did not start (%d)\n", service.result());
    } else {
      ok = soak(servers, service, cycles);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  servers.stop();
  return ok ? 0 : 1;
}
