// Two paths of the video tracks beside their bare peers:
// - a 720p I420 frame through the frame observer sink (the observer's own
//   copy, then the observer call) beside a bare libyuv I420Copy of the same
//   frame;
// - 10,000 notifications through the stream managers' notifier (queued on
//   the callback worker, reaching one observer there) beside 10,000 bare
//   asyncCall()s of the same work.
// Printed ratios:
//   ratio video_observer_720p <value> goal >= 0.8
//   ratio video_notifier <value> goal >= 0.5

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "libyuv.h"
#include "sek_sdk/src/main/core/video/stream_manager_notifier.h"
#include "sek_sdk/src/main/core/video/video_frame_observer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kPosts = 10000;

struct Planes {
  Planes() : data(kWidth * kHeight * 3 / 2) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  }
  qovix::media::base::VideoFrame frame() {
    qovix::media::base::VideoFrame f;
    f.type = 1;
    f.width = kWidth;
    f.height = kHeight;
    f.yStride = kWidth;
    f.uStride = kWidth / 2;
    f.vStride = kWidth / 2;
    f.yBuffer = data.data();
    f.uBuffer = f.yBuffer + kWidth * kHeight;
    f.vBuffer = f.uBuffer + kWidth * kHeight / 4;
    return f;
  }
  std::vector<uint8_t> data;
};

class TouchingObserver : public qovix::media::IVideoFrameObserver {
 public:
  bool onCaptureVideoFrame(qovix::media::base::VideoFrame& frame) override {
    benchmark::DoNotOptimize(frame.yBuffer[frame.yStride]);
    return true;
  }
  bool onRenderVideoFrame(qovix::rtc::uid_t, qovix::rtc::conn_id_t,
                          qovix::media::base::VideoFrame& frame) override {
    return onCaptureVideoFrame(frame);
  }
};

void BM_FrameObserver720p(benchmark::State& state) {
  Planes planes;
  const qovix::media::base::VideoFrame frame = planes.frame();
  TouchingObserver observer;
  qovix::rtc::VideoTrackInfo info;
  info.ownerUid = 5;
  auto sink = qovix::rtc::VideoFrameObserverImpl::create(&observer, info);
  for (auto _ : state) sink->onFrame(frame);
  state.SetItemsProcessed(state.iterations());
}

void BM_I420Copy720p(benchmark::State& state) {
  Planes planes;
  const qovix::media::base::VideoFrame in = planes.frame();
  std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
  for (auto _ : state) {
    uint8_t* y = out.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    libyuv::I420Copy(in.yBuffer, in.yStride, in.uBuffer, in.uStride, in.vBuffer, in.vStride, y,
                     kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
    benchmark::DoNotOptimize(out[kWidth]);
  }
  state.SetItemsProcessed(state.iterations());
}

struct Counter {
  std::atomic<int> seen{0};
};

// Waits until the callback worker has run everything queued so far.
void drain(const std::shared_ptr<qovix::commons::BaseWorker>& worker) {
  worker->syncCall(QOVIX_FROM_HERE, [] { return 0; });
}

void BM_NotifierFanOut(benchmark::State& state) {
  std::shared_ptr<qovix::commons::BaseWorker> worker = qovix::commons::processCallbackWorker();
  auto observers = qovix::commons::ObserverManager<Counter>::create(worker);
  Counter counter;
  observers->addObserver(&counter);
  qovix::rtc::StreamManagerNotifier<Counter> notifier(observers);
  for (auto _ : state) {
    for (int i = 0; i < kPosts; ++i) notifier.post(QOVIX_FROM_HERE, [](Counter* c) { c->seen++; });
    drain(worker);
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}

void BM_BareAsyncCall(benchmark::State& state) {
  std::shared_ptr<qovix::commons::BaseWorker> worker = qovix::commons::processCallbackWorker();
  Counter counter;
  for (auto _ : state) {
    for (int i = 0; i < kPosts; ++i)
      worker->asyncCall(QOVIX_FROM_HERE, [&counter] { counter.seen++; });
    drain(worker);
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}

BENCHMARK(BM_FrameObserver720p)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_I420Copy720p)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_NotifierFanOut)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareAsyncCall)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::commons::initUtilities();
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  qovix::bench::printRatios(
      reporter, {{"video_observer_720p", "BM_FrameObserver720p", "BM_I420Copy720p", 0.8},
                 {"video_notifier", "BM_NotifierFanOut", "BM_BareAsyncCall", 0.5}});
  benchmark::Shutdown();
  qovix::commons::uninitUtilities();
  return 0;
}
