// The local video track's built-in filters beside the bare libyuv calls
// they make, on the same I420 frames; each side allocates its output frame,
// as a pipeline must for every frame it hands on:
// - the frame adapter fitting 1080p into a fixed 1280x720 against
//   I420Scale (box filter);
// - the rotator turning a 720p frame marked 90 degrees upright against
//   I420Rotate.
// Printed ratios:
//   ratio adapter_scale <value> goal >= 0.9
//   ratio rotator <value> goal >= 0.9

#include <cstdio>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "libyuv.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/main/core/video/video_frame_filters.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/video_node_fakes/fake_camera.h"

namespace {

using qovix::testing::cameraPattern;

void BM_AdapterScale1080pTo720p(benchmark::State& state) {
  auto adapter = qovix::rtc::VideoFrameAdapter::create();
  // A frame interval far below one scale's time: no frame is dropped for
  // its rate.
  adapter->setOutputFormat({1280, 720, 100000}, true);
  adapter->setEnabled(true);
  const webrtc::VideoFrame in(cameraPattern(1920, 1080, 0), webrtc::kVideoRotation_0, 1000);
  int64_t kept = 0;
  for (auto _ : state) {
    webrtc::VideoFrame out = in;
    if (adapter->adaptFrame(in, out)) ++kept;
    benchmark::DoNotOptimize(out.video_frame_buffer().get());
  }
  state.SetItemsProcessed(kept);
}

void BM_BareI420Scale1080pTo720p(benchmark::State& state) {
  const ::rtc::scoped_refptr<webrtc::I420Buffer> in = cameraPattern(1920, 1080, 0);
  for (auto _ : state) {
    ::rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(1280, 720);
    libyuv::I420Scale(in->DataY(), in->StrideY(), in->DataU(), in->StrideU(), in->DataV(),
                      in->StrideV(), 1920, 1080, out->MutableDataY(), out->StrideY(),
                      out->MutableDataU(), out->StrideU(), out->MutableDataV(), out->StrideV(),
                      1280, 720, libyuv::kFilterBox);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Rotator720p(benchmark::State& state) {
  auto rotator = qovix::rtc::VideoFrameRotator::create();
  rotator->setOutputFormat({720, 1280, 30}, true);
  rotator->setEnabled(true);
  const webrtc::VideoFrame in(cameraPattern(1280, 720, 0), webrtc::kVideoRotation_90, 1000);
  int64_t kept = 0;
  for (auto _ : state) {
    webrtc::VideoFrame out = in;
    if (rotator->adaptFrame(in, out)) ++kept;
    benchmark::DoNotOptimize(out.video_frame_buffer().get());
  }
  state.SetItemsProcessed(kept);
}

void BM_BareI420Rotate720p(benchmark::State& state) {
  const ::rtc::scoped_refptr<webrtc::I420Buffer> in = cameraPattern(1280, 720, 0);
  for (auto _ : state) {
    ::rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(720, 1280);
    libyuv::I420Rotate(in->DataY(), in->StrideY(), in->DataU(), in->StrideU(), in->DataV(),
                       in->StrideV(), out->MutableDataY(), out->StrideY(), out->MutableDataU(),
                       out->StrideU(), out->MutableDataV(), out->StrideV(), 1280, 720,
                       libyuv::kRotate90);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AdapterScale1080pTo720p)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareI420Scale1080pTo720p)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Rotator720p)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareI420Rotate720p)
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
      reporter,
      {{"adapter_scale", "BM_AdapterScale1080pTo720p", "BM_BareI420Scale1080pTo720p", 0.9},
       {"rotator", "BM_Rotator720p", "BM_BareI420Rotate720p", 0.9}});
  benchmark::Shutdown();
  qovix::commons::uninitUtilities();
  return 0;
}
