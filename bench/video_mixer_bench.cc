// One 1280x720 composition of the video mixer with 2 and 4 inputs beside
// the bare work it cannot avoid: libyuv I420Scale of each 960x540 input into
// its 640x360 tile plus CopyPlane of the tiles into a canvas.
// Printed ratios (time of one composition over the bare work's):
//   ratio mixer_tick_2 <value> goal <= 1.5
//   ratio mixer_tick_4 <value> goal <= 1.5

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "libyuv.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/main/core/video/video_mixer_source.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace {

constexpr int kInW = 960;
constexpr int kInH = 540;
constexpr int kTileW = 640;
constexpr int kTileH = 360;
constexpr int kCanvasW = 1280;
constexpr int kCanvasH = 720;

webrtc::VideoFrame inputFrame(int seed) {
  auto buffer = webrtc::I420Buffer::Create(kInW, kInH);
  for (int y = 0; y < kInH; ++y) {
    for (int x = 0; x < kInW; ++x) {
      buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(x + y + seed);
    }
  }
  libyuv::SetPlane(buffer->MutableDataU(), buffer->StrideU(), kInW / 2, kInH / 2, 100);
  libyuv::SetPlane(buffer->MutableDataV(), buffer->StrideV(), kInW / 2, kInH / 2, 150);
  return webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 0);
}

class Discard : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { benchmark::DoNotOptimize(frame); }
};

void mixerTick(benchmark::State& state, int inputs) {
  auto mixer = qovix::rtc::makeVideoMixerSource();
  Discard sink;
  mixer->addVideoReceiver(&sink);
  std::vector<webrtc::VideoFrame> frames;
  for (int i = 0; i < inputs; ++i) frames.push_back(inputFrame(i));
  // Inputs are registered as the tracks would be, by owner uid.
  for (int i = 0; i < inputs; ++i) {
    struct Track : qovix::rtc::IRemoteVideoTrack {
      explicit Track(uint32_t uid) : uid_(uid) {}
      bool addVideoFilter(const qovix::qovix_refptr<qovix::rtc::IVideoFilter>&,
                          qovix::rtc::VIDEO_MODULE_POSITION) override {
        return false;
      }
      bool addRenderer(const qovix::qovix_refptr<qovix::rtc::IVideoSinkBase>&,
                       qovix::rtc::VIDEO_MODULE_POSITION) override {
        return true;
      }
      bool getStatistics(qovix::rtc::RemoteVideoTrackStats&) override { return false; }
      int registerVideoEncodedImageReceiver(qovix::rtc::IVideoEncodedImageReceiver*) override {
        return 0;
      }
      int unregisterVideoEncodedImageReceiver(qovix::rtc::IVideoEncodedImageReceiver*) override {
        return 0;
      }
      bool getTrackInfo(qovix::rtc::VideoTrackInfo& info) override {
        info.ownerUid = uid_;
        return true;
      }
      uint32_t uid_;
    };
    mixer->addVideoTrack(qovix::qovix_refptr<qovix::rtc::IRemoteVideoTrack>(
        new ::rtc::RefCountedObject<Track>(static_cast<uint32_t>(i + 1))));
    mixer->onInputFrame(static_cast<uint32_t>(i + 1), frames[i]);
  }
  for (auto _ : state) benchmark::DoNotOptimize(mixer->composeOnce());
  mixer->removeVideoReceiver(nullptr);
  state.SetItemsProcessed(state.iterations());
}

void bareScaleAndCopy(benchmark::State& state, int inputs) {
  std::vector<webrtc::VideoFrame> frames;
  for (int i = 0; i < inputs; ++i) frames.push_back(inputFrame(i));
  std::vector<uint8_t> canvas(kCanvasW * kCanvasH * 3 / 2);
  std::vector<uint8_t> tile(kTileW * kTileH * 3 / 2);
  for (auto _ : state) {
    for (int i = 0; i < inputs; ++i) {
      auto in = frames[i].video_frame_buffer()->ToI420();
      uint8_t* ty = tile.data();
      uint8_t* tu = ty + kTileW * kTileH;
      uint8_t* tv = tu + kTileW * kTileH / 4;
      libyuv::I420Scale(in->DataY(), in->StrideY(), in->DataU(), in->StrideU(), in->DataV(),
                        in->StrideV(), kInW, kInH, ty, kTileW, tu, kTileW / 2, tv, kTileW / 2,
                        kTileW, kTileH, libyuv::kFilterBox);
      const int left = (i % 2) * kTileW;
      const int top = (i / 2) * kTileH;
      uint8_t* cy = canvas.data();
      uint8_t* cu = cy + kCanvasW * kCanvasH;
      uint8_t* cv = cu + kCanvasW * kCanvasH / 4;
      libyuv::CopyPlane(ty, kTileW, cy + top * kCanvasW + left, kCanvasW, kTileW, kTileH);
      libyuv::CopyPlane(tu, kTileW / 2, cu + (top / 2) * (kCanvasW / 2) + left / 2, kCanvasW / 2,
                        kTileW / 2, kTileH / 2);
      libyuv::CopyPlane(tv, kTileW / 2, cv + (top / 2) * (kCanvasW / 2) + left / 2, kCanvasW / 2,
                        kTileW / 2, kTileH / 2);
    }
    benchmark::DoNotOptimize(canvas[kCanvasW]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MixerTick2(benchmark::State& state) { mixerTick(state, 2); }
void BM_MixerTick4(benchmark::State& state) { mixerTick(state, 4); }
void BM_BareScaleAndCopy2(benchmark::State& state) { bareScaleAndCopy(state, 2); }
void BM_BareScaleAndCopy4(benchmark::State& state) { bareScaleAndCopy(state, 4); }

BENCHMARK(BM_MixerTick2)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MixerTick4)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareScaleAndCopy2)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareScaleAndCopy4)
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
  for (const char* n : {"2", "4"}) {
    const double ours = reporter.rate(std::string("BM_MixerTick") + n);
    const double peer = reporter.rate(std::string("BM_BareScaleAndCopy") + n);
    if (ours > 0 && peer > 0)
      std::printf("ratio mixer_tick_%s %.2f goal <= 1.50\n", n, peer / ours);
  }
  benchmark::Shutdown();
  qovix::commons::uninitUtilities();
  return 0;
}
