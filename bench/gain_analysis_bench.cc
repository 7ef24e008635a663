// The gain control analysis (voice activity detector plus level histogram)
// against webrtc-audio-processing 0.3 with its experimental gain control on
// (its gain control manager, whose level analysis this measures, plus the
// legacy gain control it drives). The same 16 kHz mono 10 ms chunks of
// voiced bursts in noise, on the same thread, runs interleaved.
//   goal: our time per chunk at most 1.5 times the peer's;
//   no allocation per chunk once warmed up (counted in unsanitized builds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "media_engine2/qovix/modules/audio_processing/agc/agc_level_analysis.h"
#include "testing/apm_peer/webrtc_apm_peer.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kChunk = kRate / 100;
constexpr int kChunks = 300;  // three seconds, cycled
constexpr double kPi = 3.14159265358979323846;

// Alternating half seconds of a vowel-like voiced signal and of noise alone,
// with low noise throughout.
struct Signal {
  Signal() : samples(kChunk * kChunks) {
    uint32_t seed = 99;
    for (size_t n = 0; n < samples.size(); ++n) {
      seed = seed * 1664525u + 1013904223u;
      double v = (static_cast<double>(seed >> 20) - 2048.0) / 4.0;
      if ((n / (kRate / 2)) % 2 == 0) {
        const double f0 = 120.0 + 30.0 * std::sin(2 * kPi * 0.7 * n / kRate);
        for (int h = 1; h * f0 < 3500; ++h) {
          const double f = h * f0;
          v +=
              2500.0 * std::sin(2 * kPi * f * n / kRate) / (1.0 + std::pow((f - 700.0) / 350.0, 2));
        }
      }
      samples[n] = static_cast<int16_t>(std::lrint(std::max(-32000.0, std::min(32000.0, v))));
    }
  }
  const int16_t* chunk(int i) const { return &samples[(i % kChunks) * kChunk]; }
  std::vector<int16_t> samples;
};

const Signal& signal() {
  static const Signal kSignal;
  return kSignal;
}

void BM_QovixGainAnalysis16k(benchmark::State& state) {
  webrtc::AgcLevelAnalysis analysis;
  int16_t frame[kChunk];
  int i = 0;
  int estimates = 0;
  for (auto _ : state) {
    std::memcpy(frame, signal().chunk(i++), sizeof(frame));
    if (analysis.Process(frame, kChunk, kRate) != 0) {
      state.SkipWithError("analysis refused a chunk");
      break;
    }
    int error = 0;
    estimates += analysis.LevelErrorDb(&error) ? 1 : 0;
    benchmark::DoNotOptimize(analysis.VoiceProbability());
  }
  benchmark::DoNotOptimize(estimates);
  state.SetItemsProcessed(state.iterations());
}

void BM_WebrtcGainControl16k(benchmark::State& state) {
  void* peer = apmPeerCreate(kRate, 1);
  if (peer == nullptr || apmPeerEnableExperimentalGainControl(peer) != 0) {
    state.SkipWithError("peer set-up failed");
    if (peer != nullptr) apmPeerDestroy(peer);
    return;
  }
  int16_t frame[kChunk];
  int level = 128;
  int i = 0;
  for (auto _ : state) {
    std::memcpy(frame, signal().chunk(i++), sizeof(frame));
    apmPeerSetAnalogLevel(peer, level);
    if (apmPeerProcessInt16(peer, nullptr, frame, 0) != 0) {
      state.SkipWithError("peer processing failed");
      break;
    }
    level = apmPeerAnalogLevel(peer);
  }
  apmPeerDestroy(peer);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_QovixGainAnalysis16k)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcGainControl16k)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

// Allocations per chunk once warmed up; -1 when the build's sanitizer owns
// the allocator.
double allocationsPerChunk() {
#ifdef QOVIX_BENCH_SANITIZED
  return -1;
#else
  webrtc::AgcLevelAnalysis analysis;
  int error = 0;
  for (int i = 0; i < 30; ++i) analysis.Process(signal().chunk(i), kChunk, kRate);
  const uint64_t before = qovix::bench::allocationCount();
  constexpr int kCounted = 1000;
  for (int i = 0; i < kCounted; ++i) {
    analysis.Process(signal().chunk(i), kChunk, kRate);
    analysis.LevelErrorDb(&error);
  }
  return static_cast<double>(qovix::bench::allocationCount() - before) / kCounted;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double ours = reporter.rate("BM_QovixGainAnalysis16k");
  const double peer = reporter.rate("BM_WebrtcGainControl16k");
  // Time per chunk, ours over the peer's: the inverse of the rates.
  if (ours > 0 && peer > 0)
    std::printf("ratio gain_analysis_vs_apm_peer %.2f goal <= 1.5\n", peer / ours);
  const double allocations = allocationsPerChunk();
  if (allocations >= 0) std::printf("allocations per chunk (goal 0): %.3f\n", allocations);
  return 0;
}
