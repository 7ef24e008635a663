// Costs of the media engine's message-loop thread: posting a batch of
// messages and waiting until the last has run, and synchronous calls
// (Invoke) from a thread that has a Thread of its own and from a plain OS
// thread, which gets a temporary one for each call.
#include <benchmark/benchmark.h>

#include <memory>

#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/thread.h"

namespace {

constexpr int kBatch = 10000;

class CountingHandler : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    if (msg->message_id == 1) done.Set();
  }
  rtc::Event done{false, false};
};

void BM_ThreadPostBatch(benchmark::State& state) {
  std::unique_ptr<rtc::Thread> thread = rtc::Thread::Create();
  thread->Start();
  CountingHandler handler;
  for (auto _ : state) {
    for (int i = 0; i < kBatch - 1; ++i) thread->Post(RTC_FROM_HERE, &handler, 0);
    thread->Post(RTC_FROM_HERE, &handler, 1);
    handler.done.Wait(rtc::Event::kForever);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  thread->Stop();
}
BENCHMARK(BM_ThreadPostBatch)->UseRealTime();

void BM_InvokeFromThread(benchmark::State& state) {
  std::unique_ptr<rtc::Thread> target = rtc::Thread::Create();
  target->Start();
  std::unique_ptr<rtc::Thread> caller = rtc::Thread::Create();
  caller->Start();
  // The loop runs on the caller's thread, so each call has a Thread to wait on.
  caller->Invoke<void>(RTC_FROM_HERE, [&] {
    int value = 0;
    for (auto _ : state) value += target->Invoke<int>(RTC_FROM_HERE, [] { return 1; });
    benchmark::DoNotOptimize(value);
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeFromThread)->UseRealTime();

void BM_InvokeFromPlainOsThread(benchmark::State& state) {
  std::unique_ptr<rtc::Thread> target = rtc::Thread::Create();
  target->Start();
  int value = 0;
  for (auto _ : state) value += target->Invoke<int>(RTC_FROM_HERE, [] { return 1; });
  benchmark::DoNotOptimize(value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeFromPlainOsThread)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
