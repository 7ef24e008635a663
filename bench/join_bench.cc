// Time from the join call to "connected" for one client against the loopback
// access-point, gateway and relay stand-ins: 20 joins (each followed by a
// leave), their median and worst. Every millisecond above the goal is a
// timer or a wait the road does not need.
//
// Ratio lines printed:
//   ratio join_ms_per_100ms <median ms / 100> goal <= 1.0

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "testing/join/join_fixture.h"

namespace {

using qovix::testing::JoinClient;
using qovix::testing::JoinService;
using qovix::testing::JoinStandIns;

constexpr int kJoins = 20;
std::vector<double> g_join_ms;

void runJoins(benchmark::State& state, JoinClient& client) {
  for (auto _ : state) {
    client.clearLines();
    const auto start = std::chrono::steady_clock::now();
    if (client.join("bench-room") != 0 || !client.waitForLine("connected 1")) {
      state.SkipWithError("the join did not complete");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    g_join_ms.push_back(took.count() * 1000.0);
    client.leave();
    client.waitForState(1);
  }
}

void BM_JoinToConnected(benchmark::State& state) {
  JoinStandIns servers;
  if (!servers.start()) {
    state.SkipWithError("the stand-ins did not start");
    return;
  }
  char pattern[] = "/tmp/qovix_join_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string folder = pattern;
  {
    JoinService service(folder);
    if (service.result() != 0) {
      state.SkipWithError("the service did not start");
    } else {
      JoinClient client(service, 1001);
      runJoins(state, client);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  servers.stop();
}
BENCHMARK(BM_JoinToConnected)->UseManualTime()->Iterations(kJoins)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_join_ms.empty()) return 0;
  const double median = qovix::bench::median(g_join_ms);
  const double worst = *std::max_element(g_join_ms.begin(), g_join_ms.end());
  std::printf("join to connected over %zu joins: median %.1f ms, worst %.1f ms\n", g_join_ms.size(),
              median, worst);
  std::printf("ratio join_ms_per_100ms %.2f goal <= 1.0\n", median / 100.0);
  return 0;
}
