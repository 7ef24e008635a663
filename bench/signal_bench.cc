// Emitting a call-engine signal with three slots against a loop over a
// std::vector<std::function> holding the same three slots, in one run. The
// program prints the signal's emit rate as a fraction of the loop's
// (goal: 0.8 or more).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace {

using qovix::rtc::Signal;
using qovix::rtc::SignalSubscriber;

// The slots: small work on their argument, as a typical handler does.
struct Sinks {
  int64_t sum = 0;
  int64_t max = 0;
  int64_t count = 0;
};

std::vector<std::function<void(int)>> makeSlots(Sinks& sinks) {
  return {[&sinks](int value) { sinks.sum += value; },
          [&sinks](int value) { sinks.max = value > sinks.max ? value : sinks.max; },
          [&sinks](int) { ++sinks.count; }};
}

void BM_FunctionVector(benchmark::State& state) {
  Sinks sinks;
  std::vector<std::function<void(int)>> slots = makeSlots(sinks);
  int value = 0;
  for (auto _ : state) {
    for (auto& slot : slots) slot(value);
    ++value;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sinks.sum + sinks.max + sinks.count);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FunctionVector)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

void BM_SignalEmit(benchmark::State& state) {
  Sinks sinks;
  Signal<int> signal;
  SignalSubscriber subscribers[3];
  std::vector<std::function<void(int)>> slots = makeSlots(sinks);
  for (int i = 0; i < 3; ++i) signal.connect(&subscribers[i], slots[i]);
  int value = 0;
  for (auto _ : state) {
    signal.emit(value);
    ++value;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sinks.sum + sinks.max + sinks.count);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignalEmit)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double signal = reporter.rate("BM_SignalEmit");
  const double baseline = reporter.rate("BM_FunctionVector");
  if (signal > 0 && baseline > 0) {
    printf("ratio signal_emit_vs_function_vector %.2f goal >= 0.8\n", signal / baseline);
  }
  benchmark::Shutdown();
  return 0;
}
