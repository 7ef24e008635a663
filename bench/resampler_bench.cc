// PushResampler beside libspeexdsp's resampler at quality 3, side by side on
// the same 10 ms blocks of 16-bit audio:
//   48 kHz -> 16 kHz mono, 44.1 kHz -> 48 kHz stereo (interleaved):
//   goal 0.8 or more of libspeexdsp's blocks per second.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/ratio_reporter.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"

namespace {

constexpr int kBlocks = 100;  // one second of audio, cycled

struct Conversion {
  int src_rate;
  int dst_rate;
  int channels;
  size_t srcFrames() const { return static_cast<size_t>(src_rate / 100); }
  size_t dstFrames() const { return static_cast<size_t>(dst_rate / 100); }
};

constexpr Conversion k48To16Mono = {48000, 16000, 1};
constexpr Conversion k44To48Stereo = {44100, 48000, 2};

// One second of interleaved speech-band tones with a little noise.
std::vector<int16_t> signal(const Conversion& c) {
  std::vector<int16_t> samples(c.srcFrames() * c.channels * kBlocks);
  uint32_t seed = 12345;
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t frame = i / c.channels;  // interleaved: one time per frame
    const double t = static_cast<double>(frame) / c.src_rate;
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 20) - 2048.0;
    samples[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) +
                                      6000 * std::sin(2 * M_PI * 2300 * t + (i % 2)) + noise);
  }
  return samples;
}

void runPushResampler(benchmark::State& state, const Conversion& c) {
  const std::vector<int16_t> src = signal(c);
  const size_t src_length = c.srcFrames() * c.channels;
  std::vector<int16_t> dst(c.dstFrames() * c.channels);
  webrtc::PushResampler<int16_t> resampler;
  if (resampler.InitializeIfNeeded(c.src_rate, c.dst_rate, c.channels) != 0) {
    state.SkipWithError("set-up refused");
    return;
  }
  size_t block = 0;
  for (auto _ : state) {
    const int written =
        resampler.Resample(&src[block * src_length], src_length, dst.data(), dst.size());
    if (written != static_cast<int>(dst.size())) {
      state.SkipWithError("short block");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}

void runSpeex(benchmark::State& state, const Conversion& c) {
  const std::vector<int16_t> src = signal(c);
  const size_t src_length = c.srcFrames() * c.channels;
  std::vector<int16_t> dst(c.dstFrames() * c.channels);
  int error = 0;
  SpeexResamplerState* resampler =
      speex_resampler_init(c.channels, c.src_rate, c.dst_rate, 3, &error);
  if (resampler == nullptr) {
    state.SkipWithError("speex_resampler_init failed");
    return;
  }
  size_t block = 0;
  for (auto _ : state) {
    spx_uint32_t in_frames = static_cast<spx_uint32_t>(c.srcFrames());
    spx_uint32_t out_frames = static_cast<spx_uint32_t>(c.dstFrames());
    speex_resampler_process_interleaved_int(resampler, &src[block * src_length], &in_frames,
                                            dst.data(), &out_frames);
    benchmark::DoNotOptimize(dst.data());
    block = (block + 1) % kBlocks;
  }
  speex_resampler_destroy(resampler);
  state.SetItemsProcessed(state.iterations());
}

void BM_PushResampler48To16Mono(benchmark::State& state) { runPushResampler(state, k48To16Mono); }
void BM_Speex48To16Mono(benchmark::State& state) { runSpeex(state, k48To16Mono); }
void BM_PushResampler44To48Stereo(benchmark::State& state) {
  runPushResampler(state, k44To48Stereo);
}
void BM_Speex44To48Stereo(benchmark::State& state) { runSpeex(state, k44To48Stereo); }

// Each side runs five times; the ratio compares medians.
#define PAIR(ours, peer)                          \
  BENCHMARK(ours)                                 \
      ->UseRealTime()                             \
      ->Repetitions(qovix::bench::repetitions(5)) \
      ->ReportAggregatesOnly(true);               \
  BENCHMARK(peer)                                 \
      ->UseRealTime()                             \
      ->Repetitions(qovix::bench::repetitions(5)) \
      ->ReportAggregatesOnly(true)

PAIR(BM_PushResampler48To16Mono, BM_Speex48To16Mono);
PAIR(BM_PushResampler44To48Stereo, BM_Speex44To48Stereo);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");  // the console reporter leaves a colour reset at the line start
  const struct {
    const char* name;
    const char* ours;
    const char* peer;
  } ratios[] = {
      {"push_resampler_48k_16k_mono_vs_speex", "BM_PushResampler48To16Mono", "BM_Speex48To16Mono"},
      {"push_resampler_44k1_48k_stereo_vs_speex", "BM_PushResampler44To48Stereo",
       "BM_Speex44To48Stereo"},
  };
  for (const auto& r : ratios) {
    const double ours = reporter.rate(r.ours);
    const double peer = reporter.rate(r.peer);
    if (ours > 0 && peer > 0) printf("ratio %s %.2f goal >= 0.80\n", r.name, ours / peer);
  }
  benchmark::Shutdown();
  return 0;
}
