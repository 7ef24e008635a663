// The session's write scheduler against a std::priority_queue of the same
// stream ids: each round marks 64 streams of mixed priorities ready and
// pops them all, as the session does when the connection may write.
// Prints "ratio scheduler_pop_vs_priority_queue <our time / std time>
// goal <= 2.0".

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <queue>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "qovix_universal_transport/zorvat/core/session/priority_write_scheduler.h"

namespace {

using qovix::zorvat::kFifoScheduler;
using qovix::zorvat::PriorityWriteScheduler;

constexpr uint16_t kStreams = 64;

uint8_t priorityOf(uint16_t id) { return static_cast<uint8_t>((id * 7) % 9); }

void BM_Scheduler(benchmark::State& state) {
  PriorityWriteScheduler scheduler(kFifoScheduler);
  for (uint16_t id = 1; id <= kStreams; ++id) scheduler.AddStream(id, priorityOf(id));
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint16_t id = 1; id <= kStreams; ++id) scheduler.SetStreamReady(id, 100, false);
    while (scheduler.AnyStreamReady()) sum += scheduler.PopReadyStreamId();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreams);
}

// Priority first, then arrival order: what the FIFO levels give.
void BM_PriorityQueue(benchmark::State& state) {
  using Entry = std::pair<uint32_t, uint16_t>;  // (priority << 24 | arrival, id)
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  uint64_t sum = 0;
  uint32_t arrival = 0;
  for (auto _ : state) {
    for (uint16_t id = 1; id <= kStreams; ++id) {
      queue.emplace(static_cast<uint32_t>(priorityOf(id)) << 24 | (arrival++ & 0xFFFFFF), id);
    }
    while (!queue.empty()) {
      sum += queue.top().second;
      queue.pop();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreams);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("scheduler_pop", BM_Scheduler)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("priority_queue_pop", BM_PriorityQueue)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("scheduler_pop");
  const double peer = reporter.rate("priority_queue_pop");
  std::printf("ratio scheduler_pop_vs_priority_queue %.2f goal <= 2.0\n",
              ours > 0 ? peer / ours : 0.0);
  benchmark::Shutdown();
  return 0;
}
