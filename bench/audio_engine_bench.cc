// One 10 ms record block and one 10 ms playout block through the audio
// engine's wrappers: the device's 16 kHz mono recording passes the transport
// wrapper and its "pre_apm_proc" stage, which mixes in a 48 kHz stereo frame,
// to the engine's recording callback; the playout asks the playback mixer's
// 48 kHz audio for a 16 kHz mono device. Against the bare work of the same
// blocks: the PushResampler conversions and a memcpy of the recording. Then
// the heap allocations per record and playout block after warm-up.
// Prints:
//   ratio audio_transport_10ms <ours/bare> goal >= 0.5
//   ratio audio_engine_allocations <per block pair> goal <= 0
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"

namespace {

using qovix::rtc::AudioFrameProcessor;
using qovix::rtc::AudioTransportWrapper;

// The engine's recording callback: keeps a checksum of what it gets.
class SumTransport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel, size_t,
                                  size_t channels, uint32_t, uint32_t, int32_t, uint32_t, bool,
                                  uint32_t&) override {
    const int16_t* pcm = static_cast<const int16_t*>(samples);
    sum += pcm[0] + pcm[samples_per_channel * channels - 1];
    return 0;
  }
  int32_t NeedMorePlayData(size_t, size_t, size_t, uint32_t, void*, size_t& out, int64_t*,
                           int64_t*) override {
    out = 0;
    return -1;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  int SendChannelCount() const override { return 1; }
  int SendSampleRate() const override { return 16000; }
  int64_t sum = 0;
};

// 48 kHz audio in the asked channel count, a fixed ramp.
class RampMixer : public qovix::rtc::IPlaybackMixer {
 public:
  bool addSource(qovix::rtc::IAudioMixerSource*) override { return true; }
  void removeSource(qovix::rtc::IAudioMixerSource*) override {}
  void mix(size_t channels, webrtc::AudioFrame* frame) override {
    frame->samples_per_channel_ = 480;
    frame->sample_rate_hz_ = 48000;
    frame->num_channels_ = channels;
    int16_t* out = frame->WritableSamples();
    for (size_t i = 0; i < 480 * channels; ++i) out[i] = static_cast<int16_t>(i * 13);
  }
};

// A 48 kHz stereo frame mixed into each recorded block.
class StereoInput : public qovix::rtc::IAudioMixInput {
 public:
  StereoInput() {
    std::vector<int16_t> samples(960);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
    frame_.Fill(0, samples.data(), 480, 48000, webrtc::AudioFrame::kNormalSpeech,
                webrtc::AudioFrame::kVadUnknown, 2);
  }
  webrtc::AudioFrame* takeFrame() override { return &frame_; }
  void returnFrame(webrtc::AudioFrame*) override {}

 private:
  webrtc::AudioFrame frame_;
};

struct Engine {
  Engine()
      : record_stats(new qovix::util::ResampleStatistic()),
        playout_stats(new qovix::util::ResampleStatistic()),
        pre_apm("pre_apm_proc", record_stats),
        atw(record_stats, playout_stats) {
    pre_apm.setMixInput(&input);
    atw.setRecordedFrameProcessor(&pre_apm);
    atw.setRecordingCallback(&engine);
    atw.setPlaybackMixer(&mixer);
    for (size_t i = 0; i < recorded.size(); ++i) recorded[i] = static_cast<int16_t>(i * 3);
  }
  void block() {
    uint32_t level = 0;
    atw.RecordedDataIsAvailable(recorded.data(), 160, 2, 1, 16000, 0, 0, 0, false, level);
    size_t written = 0;
    int64_t elapsed = 0;
    int64_t ntp = 0;
    atw.NeedMorePlayData(160, 2, 1, 16000, played.data(), written, &elapsed, &ntp);
  }

  ::rtc::scoped_refptr<qovix::util::ResampleStatistic> record_stats;
  ::rtc::scoped_refptr<qovix::util::ResampleStatistic> playout_stats;
  // What the wrapper and the stage are wired to outlives them.
  SumTransport engine;
  RampMixer mixer;
  StereoInput input;
  AudioFrameProcessor pre_apm;
  AudioTransportWrapper atw;
  std::vector<int16_t> recorded = std::vector<int16_t>(160);
  std::vector<int16_t> played = std::vector<int16_t>(160);
};

void BM_AudioEngineWrappers(benchmark::State& state) {
  Engine engine;
  for (auto _ : state) engine.block();
  benchmark::DoNotOptimize(engine.engine.sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_BareResampleAndCopy(benchmark::State& state) {
  webrtc::PushResampler<int16_t> record_resampler;
  webrtc::PushResampler<int16_t> playout_resampler;
  record_resampler.InitializeIfNeeded(48000, 16000, 2);
  playout_resampler.InitializeIfNeeded(48000, 16000, 1);
  std::vector<int16_t> stereo48(960);
  std::vector<int16_t> mono48(480);
  for (size_t i = 0; i < stereo48.size(); ++i) stereo48[i] = static_cast<int16_t>(i * 7);
  for (size_t i = 0; i < mono48.size(); ++i) mono48[i] = static_cast<int16_t>(i * 13);
  std::vector<int16_t> recorded(160, 3);
  std::vector<int16_t> delivered(160);
  std::vector<int16_t> stereo16(320);
  std::vector<int16_t> played(160);
  for (auto _ : state) {
    record_resampler.Resample(stereo48.data(), stereo48.size(), stereo16.data(), stereo16.size());
    std::memcpy(delivered.data(), recorded.data(), recorded.size() * sizeof(int16_t));
    playout_resampler.Resample(mono48.data(), mono48.size(), played.data(), played.size());
    benchmark::DoNotOptimize(delivered.data());
    benchmark::DoNotOptimize(played.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Heap allocations of one record and one playout block after warm-up.
double allocationsPerBlock() {
  constexpr int kBlocks = 2000;
  Engine engine;
  for (int i = 0; i < 200; ++i) engine.block();
  const uint64_t before = qovix::bench::allocationCount();
  for (int i = 0; i < kBlocks; ++i) engine.block();
  return static_cast<double>(qovix::bench::allocationCount() - before) / kBlocks;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("audio_engine_wrappers", BM_AudioEngineWrappers)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("bare_resample_and_copy", BM_BareResampleAndCopy)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(
      reporter, {{"audio_transport_10ms", "audio_engine_wrappers", "bare_resample_and_copy", 0.5}});
  std::printf("ratio audio_engine_allocations %.2f goal <= 0\n", allocationsPerBlock());
  benchmark::Shutdown();
  return 0;
}
