// Costs of the media engine's message-loop thread: posting a batch of
// messages and waiting until the last has run, and synchronous calls
// (Invoke) from a thread that has a Thread of its own and from a plain OS
// thread, which gets a temporary one for each call. Each is measured beside
// its plain peer: the batch against a mutex-and-condition-variable queue, the
// calls against a hand-off to a thread with a promise and a future.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>
#include <memory>

#include "bench/plain_queue.h"
#include "bench/ratio_reporter.h"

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
BENCHMARK(BM_ThreadPostBatch)->UseRealTime()->Repetitions(qovix::bench::repetitions(5));

void BM_PlainQueuePostBatch(benchmark::State& state) {
  qovix::bench::PlainQueue queue;
  int ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue.post([&ran] { ++ran; });
    queue.flush();
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainQueuePostBatch)->UseRealTime()->Repetitions(qovix::bench::repetitions(5));

void BM_PromiseHandOff(benchmark::State& state) {
  qovix::bench::PlainQueue queue;
  int value = 0;
  for (auto _ : state) {
    std::promise<int> result;
    queue.post([&result] { result.set_value(1); });
    value += result.get_future().get();
  }
  benchmark::DoNotOptimize(value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PromiseHandOff)->UseRealTime()->Repetitions(qovix::bench::repetitions(5));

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
BENCHMARK(BM_InvokeFromThread)->UseRealTime()->Repetitions(qovix::bench::repetitions(5));

void BM_InvokeFromPlainOsThread(benchmark::State& state) {
  std::unique_ptr<rtc::Thread> target = rtc::Thread::Create();
  target->Start();
  int value = 0;
  for (auto _ : state) value += target->Invoke<int>(RTC_FROM_HERE, [] { return 1; });
  benchmark::DoNotOptimize(value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeFromPlainOsThread)->UseRealTime()->Repetitions(qovix::bench::repetitions(5));

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* peer) {
    const double denominator = reporter.rate(peer);
    return denominator > 0 ? reporter.rate(ours) / denominator : 0.0;
  };
  std::printf("ratio thread_post_batch %.2f goal >= 1.00\n",
              ratio("BM_ThreadPostBatch", "BM_PlainQueuePostBatch"));
  // Latency ratios: the peer's rate over ours is our time per call over its.
  std::printf("ratio thread_invoke_from_thread %.2f goal <= 1.50\n",
              ratio("BM_PromiseHandOff", "BM_InvokeFromThread"));
  std::printf("ratio thread_invoke_from_plain_thread %.2f goal <= 1.50\n",
              ratio("BM_PromiseHandOff", "BM_InvokeFromPlainOsThread"));
  benchmark::Shutdown();
  return 0;
}
