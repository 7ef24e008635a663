// Fan-out of 10,000 channel proxy events to the application's handler on
// the callback worker, typed and packed (pass-through, record taken),
// against a bare asyncCall of the same 10,000 handler calls on the same
// worker. The proxy's cost over the bare post is the copy of the event's
// values, the record packing and the observer-set snapshot per event.
//
// Prints "ratio channel_event_fanout <proxy rate / bare rate> goal >= 0.5"
// for the typed and the packed form.

#include <cstdio>
#include <memory>
#include <string>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/main/engine/channel_proxy.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/utilities_context.h"

namespace {

using qovix::rtc::ChannelProxy;
using qovix::rtc::ChannelProxyDeps;
using qovix::rtc::IRtcEngineEventHandler;

constexpr int kEvents = 10000;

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

std::shared_ptr<qovix::commons::BaseWorker> callbackWorker() {
  return qovix::commons::processCallbackWorker();
}

void runProxy(benchmark::State& state, bool pass_through) {
  CountingHandler handler;
  ChannelProxy proxy(ChannelProxyDeps(), nullptr, &handler, pass_through, true);
  auto worker = callbackWorker();
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) proxy.onUserJoined("1234567");
    worker->flushTasks(QOVIX_FROM_HERE);
  }
  benchmark::DoNotOptimize(handler.sum + handler.bytes);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ProxyTyped(benchmark::State& state) { runProxy(state, false); }
void BM_ProxyPacked(benchmark::State& state) { runProxy(state, true); }

void BM_BareAsyncCall(benchmark::State& state) {
  CountingHandler handler;
  auto worker = callbackWorker();
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      worker->asyncCall(QOVIX_FROM_HERE, [&handler] { handler.onUserJoinedUid(1234567, 0); });
    }
    worker->flushTasks(QOVIX_FROM_HERE);
  }
  benchmark::DoNotOptimize(handler.sum);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_ProxyTyped)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ProxyPacked)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_BareAsyncCall)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::commons::initUtilities();
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(
      reporter, {{"channel_event_fanout", "BM_ProxyTyped", "BM_BareAsyncCall", 0.5},
                 {"channel_event_fanout_packed", "BM_ProxyPacked", "BM_BareAsyncCall", 0.5}});
  benchmark::Shutdown();
  qovix::commons::uninitUtilities();
  return 0;
}
