// The microphone track's 10 ms frame paths: the transmit mixer's frame
// through the TxMixerFrameProvider to the capture side, and a processed
// 16 kHz frame through the LocalPlaybackSource to a 48 kHz playout mixer.
// Beside them the least the same work needs: a bare PushResampler and
// memcpy. Allocations per frame after warm-up are counted. Printed ratio:
//   ratio audio_track_10ms <value> goal >= 0.5

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/main/core/audio/local_playback_source.h"
#include "sek_sdk/src/main/core/audio/tx_mixer_frame_provider.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kSamples = 160;
constexpr int kPlayoutRate = 48000;

std::vector<int16_t> toneBlock() {
  std::vector<int16_t> pcm(kSamples);
  for (size_t i = 0; i < kSamples; ++i) pcm[i] = static_cast<int16_t>((i * 397) % 20000 - 10000);
  return pcm;
}

void BM_TrackPaths(benchmark::State& state) {
  qovix::rtc::TxMixerFrameProvider provider;
  qovix::rtc::LocalPlaybackSource playback;
  playback.setVolume(0.8f);
  const std::vector<int16_t> pcm = toneBlock();
  webrtc::AudioFrame captured;
  captured.Fill(0, pcm.data(), kSamples, kRate, webrtc::AudioFrame::kNormalSpeech,
                webrtc::AudioFrame::kVadActive, 1);
  webrtc::AudioFrame out;
  auto step = [&] {
    provider.deliverMixedFrame(pcm.data(), kSamples, 2, 1, kRate);
    webrtc::AudioFrame* mixed = provider.takeFrame();
    if (mixed != nullptr) provider.returnFrame(mixed);
    playback.onFrame(captured);
    playback.GetAudioFrameWithInfo(kPlayoutRate, &out);
    benchmark::DoNotOptimize(out.ReadSamples());
  };
  for (int i = 0; i < 20; ++i) step();  // warm-up: pools, resampler
  const uint64_t allocations = qovix::bench::allocationCount();
  for (auto _ : state) step();
  state.counters["allocs_per_frame"] =
      static_cast<double>(qovix::bench::allocationCount() - allocations) /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_PushResamplerMemcpy(benchmark::State& state) {
  webrtc::PushResampler<int16_t> resampler;
  resampler.InitializeIfNeeded(kRate, kPlayoutRate, 1);
  const std::vector<int16_t> pcm = toneBlock();
  std::vector<int16_t> mixed(kSamples);
  std::vector<int16_t> queued(kSamples);
  std::vector<int16_t> out(kPlayoutRate / 100);
  for (auto _ : state) {
    // The mixer's frame in and out of a queue, the captured frame into the
    // playback queue, its conversion to the playout rate.
    std::memcpy(mixed.data(), pcm.data(), kSamples * sizeof(int16_t));
    std::memcpy(queued.data(), mixed.data(), kSamples * sizeof(int16_t));
    resampler.Resample(queued.data(), kSamples, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TrackPaths)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PushResamplerMemcpy)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  qovix::bench::printRatios(reporter,
                            {{"audio_track_10ms", "BM_TrackPaths", "BM_PushResamplerMemcpy", 0.5}});
  benchmark::Shutdown();
  return 0;
}
