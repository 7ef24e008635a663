// One 10 ms recorded block and one 10 ms playout block through the audio
// device buffer and the ear monitor (16 kHz mono recording monitored into
// 48 kHz stereo playout), beside the same conversion done with libspeexdsp's
// resampler (quality 3) and plain copies. Printed ratio:
//   ratio audio_device_ear_monitor_vs_speex_memcpy <value> goal >= 0.70
// The counter allocs_per_block must stay 0 after warm-up (it counts nothing
// in sanitized builds).
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer.h"
#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer_ex.h"

namespace {

constexpr int kRecordRate = 16000;
constexpr int kPlayoutRate = 48000;
constexpr size_t kRecordSamples = kRecordRate / 100;        // mono
constexpr size_t kPlayoutSamples = kPlayoutRate / 100 * 2;  // stereo
constexpr int kBlocks = 100;

// The engine's side: takes recorded audio, plays silence.
class SilentTransport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t, size_t, size_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t&) override {
    benchmark::DoNotOptimize(samples);
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t, size_t channels, uint32_t,
                           void* audio_samples, size_t& samples_out, int64_t*, int64_t*) override {
    std::memset(audio_samples, 0, samples_per_channel * channels * sizeof(int16_t));
    samples_out = samples_per_channel * channels;
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  int SendChannelCount() const override { return 1; }
  int SendSampleRate() const override { return kRecordRate; }
};

std::vector<int16_t> speechSamples() {
  std::vector<int16_t> samples(kRecordSamples * kBlocks);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRecordRate;
    samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 300 * t) +
                                      4000 * std::sin(2 * M_PI * 2100 * t));
  }
  return samples;
}

void BM_EarMonitor(benchmark::State& state) {
  SilentTransport transport;
  auto buffer = std::make_shared<webrtc::AudioDeviceBuffer>();
  buffer->RegisterAudioCallback(&transport);
  buffer->SetRecordingSampleRate(kRecordRate);
  buffer->SetRecordingChannels(1);
  buffer->SetPlayoutSampleRate(kPlayoutRate);
  buffer->SetPlayoutChannels(2);
  webrtc::FineAudioBuffer playout(buffer);
  webrtc::FineAudioBuffer record(buffer);
  webrtc::FineAudioBufferEx ex;
  ex.SetMaxBufferedRecordedFrames(10);
  ex.SetPlayoutFineAudioBuffer(&playout, kPlayoutRate, 2);
  ex.SetRecordFineAudioBuffer(&record, kRecordRate, 1);
  const std::vector<int16_t> speech = speechSamples();
  std::vector<int16_t> out(kPlayoutSamples);
  size_t block = 0;
  for (int i = 0; i < 3; ++i) {  // warm-up: buffers and resampler sized
    ex.DeliverRecordedData(&speech[0], kRecordSamples, 0);
    ex.GetPlayoutData(out.data(), out.size(), 0);
  }
  const uint64_t allocations = qovix::bench::allocationCount();
  for (auto _ : state) {
    ex.DeliverRecordedData(&speech[block * kRecordSamples], kRecordSamples, 0);
    ex.GetPlayoutData(out.data(), out.size(), 0);
    benchmark::DoNotOptimize(out.data());
    block = (block + 1) % kBlocks;
  }
  state.counters["allocs_per_block"] =
      static_cast<double>(qovix::bench::allocationCount() - allocations) /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_SpeexMemcpy(benchmark::State& state) {
  int error = 0;
  SpeexResamplerState* resampler = speex_resampler_init(1, kRecordRate, kPlayoutRate, 3, &error);
  if (resampler == nullptr) {
    state.SkipWithError("speex_resampler_init failed");
    return;
  }
  const std::vector<int16_t> speech = speechSamples();
  std::vector<int16_t> engine_copy(kRecordSamples);
  std::vector<int16_t> resampled(kPlayoutSamples / 2);
  std::vector<int16_t> playout(kPlayoutSamples);
  std::vector<int16_t> out(kPlayoutSamples);
  size_t block = 0;
  for (auto _ : state) {
    // The recorded block to the engine, the monitor's conversion, the
    // playout block to the device, and the mix.
    std::memcpy(engine_copy.data(), &speech[block * kRecordSamples],
                kRecordSamples * sizeof(int16_t));
    spx_uint32_t in_frames = kRecordSamples;
    spx_uint32_t out_frames = static_cast<spx_uint32_t>(resampled.size());
    speex_resampler_process_int(resampler, 0, &speech[block * kRecordSamples], &in_frames,
                                resampled.data(), &out_frames);
    std::memset(playout.data(), 0, playout.size() * sizeof(int16_t));
    std::memcpy(out.data(), playout.data(), playout.size() * sizeof(int16_t));
    for (size_t i = 0; i < resampled.size(); ++i) {
      out[2 * i] = static_cast<int16_t>(out[2 * i] + resampled[i]);
      out[2 * i + 1] = static_cast<int16_t>(out[2 * i + 1] + resampled[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(engine_copy.data());
    block = (block + 1) % kBlocks;
  }
  speex_resampler_destroy(resampler);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EarMonitor)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SpeexMemcpy)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  qovix::bench::printRatios(reporter, {{"audio_device_ear_monitor_vs_speex_memcpy", "BM_EarMonitor",
                                        "BM_SpeexMemcpy", 0.70}});
  benchmark::Shutdown();
  return 0;
}
