// An engine API round trip from an application thread — getConnectionState
// of the main connection of an engine joined to a channel (through the
// loopback access-point, gateway and relay stand-ins), as an application
// asks it during a call: the facade's checks and trace, one synchronous hop
// to the major worker, the connection lookup and the state read — against a
// bare synchronous call on the same major worker that reads one value.
//
// Prints "ratio engine_api_roundtrip <facade rate / bare rate> goal >= 0.3".

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"

namespace {

constexpr int kCalls = 1000;

// The main connection's state once joined.
constexpr int kConnected = 3;

qovix::rtc::RtcEngine* g_engine = nullptr;

void BM_FacadeConnectionState(benchmark::State& state) {
  int sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) sum += g_engine->getConnectionState(0);
  }
  // Every call must have found the connection (a miss takes the slower,
  // logging path and would flatter nothing but mislead).
  if (sum != static_cast<int>(state.iterations()) * kCalls * kConnected) {
    state.SkipWithError("the main connection was not connected throughout");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_BareMajorCall(benchmark::State& state) {
  std::shared_ptr<qovix::commons::BaseWorker> major = qovix::commons::majorWorker();
  std::atomic<int> value{1};
  int sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      sum += major->syncCall(QOVIX_FROM_HERE, [&value] { return value.load(); }).value;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_FacadeConnectionState)
    ->Repetitions(qovix::bench::repetitions(7))
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_BareMajorCall)
    ->Repetitions(qovix::bench::repetitions(7))
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::testing::JoinStandIns servers;
  if (!servers.start()) {
    std::fprintf(stderr, "the stand-ins did not start\n");
    return 1;
  }
  // The engine's logs go to a private folder.
  char folder[] = "/tmp/qovix_engine_api_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  auto provider = std::make_shared<qovix::platform::LinuxContextProvider>();
  provider->setFolders(folder, folder, "");
  qovix::platform::setContextProvider(provider);
  qovix::testing::EngineEventRecorder handler;
  qovix::rtc::RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = qovix::testing::kEngineAppId;
  g_engine = qovix::rtc::createQovixRtcEngine();
  if (g_engine == nullptr || g_engine->initializeEx(context) != 0) {
    std::fprintf(stderr, "engine did not start\n");
    return 1;
  }
  int code = 0;
  if (g_engine->joinChannel(nullptr, qovix::testing::kEngineChannel, "", 1001) != 0 ||
      !handler.waitForLine("state 3 1")) {
    std::fprintf(stderr, "the engine did not join\n");
    code = 1;
  } else {
    qovix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    qovix::bench::printRatios(
        reporter, {{"engine_api_roundtrip", "BM_FacadeConnectionState", "BM_BareMajorCall", 0.3}});
    g_engine->leaveChannel();
    handler.waitForLine("leave");
  }
  benchmark::Shutdown();
  g_engine->release(true);
  qovix::platform::setContextProvider(nullptr);
  servers.stop();
  return code;
}
