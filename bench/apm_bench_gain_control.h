#ifndef BENCH_APM_BENCH_GAIN_CONTROL_H_
#define BENCH_APM_BENCH_GAIN_CONTROL_H_

// Part of apm_bench: gain controller 2's mixed-radix FFT against libavutil's
// av_tx at N = 480, and the module's experimental gain control (the gain
// control manager, with the legacy gain control in fixed-digital mode)
// against webrtc-audio-processing 0.3's, on the same 48 kHz mono capture
// frames: 60 s of a voiced, speech-like signal with pauses, cycled.
//   goal: our FFT takes at most 2 times av_tx's time;
//   goal: our manager's frames take at most 1.5 times the peer's time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/tx.h>
}

#include "bench/ratio_reporter.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/mixed_radix_fft.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "testing/apm_peer/webrtc_apm_peer.h"

namespace gain_control_bench {

constexpr int kFftSize = 480;
constexpr int kRate = 48000;
constexpr size_t kFrame = kRate / 100;
constexpr size_t kSeconds = 60;

std::vector<std::complex<float>> fftInput() {
  std::vector<std::complex<float>> x(kFftSize);
  for (int i = 0; i < kFftSize; ++i) {
    x[i] = std::complex<float>(std::sin(0.37f * i) + 0.3f * std::cos(2.1f * i), 0.0f);
  }
  return x;
}

inline void BM_MixedRadixFft480(benchmark::State& state) {
  webrtc::MixedRadixFft fft;
  fft.initialise(kFftSize);
  const std::vector<std::complex<float>> in = fftInput();
  std::vector<std::complex<float>> out(kFftSize);
  for (auto _ : state) {
    fft.forward(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

inline void BM_AvTxFft480(benchmark::State& state) {
  AVTXContext* context = nullptr;
  av_tx_fn transform = nullptr;
  const float scale = 1.0f;
  if (av_tx_init(&context, &transform, AV_TX_FLOAT_FFT, 0, kFftSize, &scale, 0) != 0) {
    state.SkipWithError("av_tx_init failed");
    return;
  }
  std::vector<std::complex<float>> in = fftInput();
  std::vector<std::complex<float>> out(kFftSize);
  for (auto _ : state) {
    transform(context, out.data(), in.data(), sizeof(std::complex<float>));
    benchmark::DoNotOptimize(out.data());
  }
  av_tx_uninit(&context);
  state.SetItemsProcessed(state.iterations());
}

// Vowels on a 120..220 Hz pitch glide, 300 ms on, 150 ms off, in [-1, 1].
inline const std::vector<float>& speechLike() {
  static const std::vector<float> kSignal = [] {
    std::vector<float> x(kSeconds * kRate);
    double phase = 0;
    uint32_t seed = 99;
    for (size_t i = 0; i < x.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double cycle = std::fmod(t, 0.45);
      const double pitch = 120.0 + 100.0 * cycle / 0.45;
      phase += 2 * M_PI * pitch / kRate;
      double v = 0;
      for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 21) - 1024.0) / 1024.0 * 0.002;
      x[i] = static_cast<float>((cycle < 0.3 ? 0.05 * v : 0.0) + noise);
    }
    return x;
  }();
  return kSignal;
}

class OursManager {
 public:
  OursManager() : apm_(webrtc::ApmBuilder().Create(webrtc::KeyedOptionMap())), config_(kRate, 1) {
    if (apm_ == nullptr) return;
    apm_->AddRef();
    webrtc::ApmConfig config;
    config.residual_echo_detector.enabled = false;
    apm_->ApplyConfig(config);
    apm_->gain_control()->Enable(true);
  }
  ~OursManager() {
    if (apm_ != nullptr) apm_->Release();
  }
  bool ok() const { return apm_ != nullptr; }
  int process(const float* in, float* out) {
    apm_->gain_control()->set_stream_analog_level(128);
    const float* src[] = {in};
    float* dst[] = {out};
    const int error = apm_->ProcessStream(src, config_, config_, dst);
    apm_->gain_control()->stream_analog_level();
    return error;
  }

 private:
  webrtc::AudioProcessing* apm_;
  webrtc::StreamConfig config_;
};

class PeerManager {
 public:
  PeerManager() : peer_(apmPeerCreate(kRate, 1)) {
    if (peer_ != nullptr && apmPeerEnableExperimentalGainControl(peer_) != 0) {
      apmPeerDestroy(peer_);
      peer_ = nullptr;
    }
  }
  ~PeerManager() {
    if (peer_ != nullptr) apmPeerDestroy(peer_);
  }
  bool ok() const { return peer_ != nullptr; }
  int process(const float* in, float* out) {
    apmPeerSetAnalogLevel(peer_, 128);
    const float* src[] = {in};
    float* dst[] = {out};
    const int error = apmPeerProcessCapture(peer_, src, dst);
    apmPeerAnalogLevel(peer_);
    return error;
  }

 private:
  void* peer_;
};

template <typename Side>
void runManager(benchmark::State& state) {
  Side side;
  if (!side.ok()) {
    state.SkipWithError("cannot set up");
    return;
  }
  const std::vector<float>& signal = speechLike();
  const size_t frames = signal.size() / kFrame;
  std::vector<float> out(kFrame);
  size_t frame = 0;
  for (auto _ : state) {
    if (side.process(&signal[frame * kFrame], out.data()) != 0) {
      state.SkipWithError("processing failed");
      return;
    }
    frame = (frame + 1) % frames;
  }
  state.SetItemsProcessed(state.iterations());
}

inline void BM_QovixAgcManager48k(benchmark::State& state) { runManager<OursManager>(state); }
inline void BM_WebrtcAgcManager48k(benchmark::State& state) { runManager<PeerManager>(state); }

BENCHMARK(BM_MixedRadixFft480)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AvTxFft480)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QovixAgcManager48k)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcAgcManager48k)->Repetitions(5)->ReportAggregatesOnly(true);

// Time ratios (ours over theirs) from the rates.
inline void printRatios(const qovix::bench::RatioReporter& reporter) {
  const double fft = reporter.rate("BM_AvTxFft480") / reporter.rate("BM_MixedRadixFft480");
  if (std::isfinite(fft) && fft > 0)
    printf("ratio mixed_radix_fft_vs_avtx %.2f goal <= 2.0\n", fft);
  const double manager =
      reporter.rate("BM_WebrtcAgcManager48k") / reporter.rate("BM_QovixAgcManager48k");
  if (std::isfinite(manager) && manager > 0) {
    printf("ratio agc_manager_vs_peer %.2f goal <= 1.5\n", manager);
  }
}

}  // namespace gain_control_bench

#endif  // BENCH_APM_BENCH_GAIN_CONTROL_H_
