// The audio processing module against webrtc-audio-processing 0.3, both set
// up alike with every submodule off: 48 kHz stereo planar float, one render
// frame then one capture frame per item, the same frames on the same thread.
//   goal 0.8 or more of the peer's frames per second;
//   no allocation per frame after warm-up (counted in unsanitized builds).
// Then noise suppression alone, at level 2 on both sides, on capture frames
// of noisy tones: 16 kHz mono and 48 kHz stereo.
//   goal 0.67 or more of the peer's frames per second at each;
//   no allocation per frame with noise suppression on.
// Then the mobile echo canceller alone and the gain control alone (adaptive
// digital), 16 kHz mono 16-bit frames, one render then one capture frame per
// item, on both sides.
//   goal 0.67 or more of the peer's frames per second at each;
//   no allocation per frame with either on.
// Then two capture stages alone, 48 kHz mono 16-bit speech-like frames, time
// per frame ours over the peer's:
//   the transient suppressor with a key press every 200 ms (so it is on),
//   goal 1.5 or less;
//   the low-cut filter with the level estimator, goal 1.2 or less.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/apm_bench_gain_control.h"
#include "bench/ratio_reporter.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "testing/apm_peer/webrtc_apm_peer.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr size_t kFrames = kRate / 100;
constexpr size_t kSamples = kFrames * kChannels;
constexpr int kBlocks = 100;  // one second, cycled

// One second of planar tones with a little noise, in [-1, 1]: kBlocks
// blocks of kChannels planes of kFrames samples.
struct Signal {
  explicit Signal(double frequency) : samples(kSamples * kBlocks) {
    uint32_t seed = 777;
    for (size_t i = 0; i < samples.size(); ++i) {
      const size_t channel = (i / kFrames) % kChannels;
      const size_t block = i / kSamples;
      const double t = static_cast<double>(block * kFrames + i % kFrames) / kRate;
      seed = seed * 1664525u + 1013904223u;
      samples[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * frequency * t + channel) +
                                      (static_cast<double>(seed >> 21) - 1024.0) / 32768.0);
    }
    for (int block = 0; block < kBlocks; ++block) {
      for (int ch = 0; ch < kChannels; ++ch)
        planes[block][ch] = &samples[block * kSamples + ch * kFrames];
    }
  }
  std::vector<float> samples;
  const float* planes[kBlocks][kChannels];
};

// Output planes of one frame.
struct Output {
  Output() : samples(kSamples) {
    for (int ch = 0; ch < kChannels; ++ch) planes[ch] = &samples[ch * kFrames];
  }
  std::vector<float> samples;
  float* planes[kChannels];
};

// Every submodule off: no gain control manager, no residual echo detector.
webrtc::AudioProcessing* createOurs() {
  webrtc::KeyedOptionMap options;
  options.Set(std::make_unique<webrtc::ExperimentalAgc>(false));
  webrtc::AudioProcessing* apm = webrtc::ApmBuilder().Create(options);
  if (apm == nullptr) return nullptr;
  apm->AddRef();
  webrtc::ApmConfig config;
  config.residual_echo_detector.enabled = false;
  apm->ApplyConfig(config);
  return apm;
}

class Ours {
 public:
  Ours() : apm_(createOurs()), config_(kRate, kChannels) {}
  ~Ours() {
    if (apm_ != nullptr) apm_->Release();
  }
  bool ok() const { return apm_ != nullptr; }
  int process(const float* const* capture, const float* const* render, Output* capture_out,
              Output* render_out) {
    const int error = apm_->ProcessReverseStream(render, config_, config_, render_out->planes);
    if (error != 0) return error;
    return apm_->ProcessStream(capture, config_, config_, capture_out->planes);
  }

 private:
  webrtc::AudioProcessing* apm_;
  webrtc::StreamConfig config_;
};

class Peer {
 public:
  Peer() : peer_(apmPeerCreate(kRate, kChannels)) {}
  ~Peer() {
    if (peer_ != nullptr) apmPeerDestroy(peer_);
  }
  bool ok() const { return peer_ != nullptr; }
  int process(const float* const* capture, const float* const* render, Output* capture_out,
              Output* render_out) {
    return apmPeerProcess(peer_, capture, render, capture_out->planes, render_out->planes);
  }

 private:
  void* peer_;
};

template <typename Module>
void run(benchmark::State& state) {
  const Signal capture(440);
  const Signal render(1000);
  Output capture_out, render_out;
  Module module;
  if (!module.ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t block = 0;
  for (auto _ : state) {
    if (module.process(capture.planes[block], render.planes[block], &capture_out, &render_out) !=
        0) {
      state.SkipWithError("processing failed");
      break;
    }
    benchmark::DoNotOptimize(capture_out.samples.data());
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}

// Capture frames of `rate` and `channels` for the noise suppression runs:
// one second of noisy tones, cycled.
struct NsSignal {
  NsSignal(int rate, int channels)
      : frames(static_cast<size_t>(rate) / 100),
        samples(frames * channels * kBlocks),
        planes(kBlocks, std::vector<const float*>(channels)) {
    uint32_t seed = 4242;
    for (size_t i = 0; i < samples.size(); ++i) {
      const size_t t = (i / (frames * channels)) * frames + i % frames;
      seed = seed * 1664525u + 1013904223u;
      samples[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 300.0 * t / rate) +
                                      (static_cast<double>(seed >> 21) - 1024.0) / 8192.0);
    }
    for (int block = 0; block < kBlocks; ++block) {
      for (int ch = 0; ch < channels; ++ch)
        planes[block][ch] = &samples[(block * channels + ch) * frames];
    }
  }
  size_t frames;
  std::vector<float> samples;
  std::vector<std::vector<const float*>> planes;
};

constexpr int kNsLevel = 2;

class OursNs {
 public:
  OursNs(int rate, int channels) : apm_(createOurs()), config_(rate, channels) {
    if (apm_ != nullptr) {
      apm_->noise_suppression()->set_level(kNsLevel);
      apm_->noise_suppression()->Enable(true);
    }
  }
  ~OursNs() {
    if (apm_ != nullptr) apm_->Release();
  }
  bool ok() const { return apm_ != nullptr; }
  int process(const float* const* capture, float* const* out) {
    return apm_->ProcessStream(capture, config_, config_, out);
  }

 private:
  webrtc::AudioProcessing* apm_;
  webrtc::StreamConfig config_;
};

class PeerNs {
 public:
  PeerNs(int rate, int channels) : peer_(apmPeerCreate(rate, channels)) {
    if (peer_ != nullptr && apmPeerSetNoiseSuppression(peer_, kNsLevel) != 0) {
      apmPeerDestroy(peer_);
      peer_ = nullptr;
    }
  }
  ~PeerNs() {
    if (peer_ != nullptr) apmPeerDestroy(peer_);
  }
  bool ok() const { return peer_ != nullptr; }
  int process(const float* const* capture, float* const* out) {
    return apmPeerProcessCapture(peer_, capture, out);
  }

 private:
  void* peer_;
};

template <typename Module, int kNsRate, int kNsChannels>
void runNs(benchmark::State& state) {
  const NsSignal capture(kNsRate, kNsChannels);
  std::vector<float> out(capture.frames * kNsChannels);
  std::vector<float*> out_planes(kNsChannels);
  for (int ch = 0; ch < kNsChannels; ++ch) out_planes[ch] = &out[ch * capture.frames];
  Module module(kNsRate, kNsChannels);
  if (!module.ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t block = 0;
  for (auto _ : state) {
    if (module.process(capture.planes[block].data(), out_planes.data()) != 0) {
      state.SkipWithError("processing failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}

// 16 kHz mono 16-bit speech-like frames (a tone in bursts with noise) for
// the capture and a different one for the render side: one second, cycled.
constexpr size_t kFrame16k = 160;

struct Int16Signal {
  explicit Int16Signal(double frequency) : samples(kFrame16k * kBlocks) {
    uint32_t seed = 99;
    for (size_t i = 0; i < samples.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double burst = (i / 4800) % 3 == 2 ? 0.05 : 1.0;
      samples[i] = static_cast<int16_t>(burst * 6000 * std::sin(2 * M_PI * frequency * i / 16000) +
                                        static_cast<double>(seed >> 24) - 128);
    }
  }
  const int16_t* frame(size_t block) const { return &samples[block * kFrame16k]; }
  std::vector<int16_t> samples;
};

enum class Submodule { kMobileEcho, kGainControl };

template <Submodule kWhich>
class OursSub {
 public:
  OursSub() : apm_(createOurs()) {
    if (apm_ == nullptr) return;
    if (kWhich == Submodule::kMobileEcho) {
      webrtc::ApmConfig config = apm_->GetConfig();
      config.echo_canceller.enabled = true;
      config.echo_canceller.mobile_mode = true;
      apm_->ApplyConfig(config);
    } else {
      apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
      apm_->gain_control()->Enable(true);
    }
  }
  ~OursSub() {
    if (apm_ != nullptr) apm_->Release();
  }
  bool ok() const { return apm_ != nullptr; }
  int process(const int16_t* render, const int16_t* capture) {
    fill(render);
    int error = apm_->ProcessReverseStream(&frame_);
    if (error != 0) return error;
    fill(capture);
    if (kWhich == Submodule::kMobileEcho) apm_->SetStreamDelayMs(20);
    error = apm_->ProcessStream(&frame_);
    benchmark::DoNotOptimize(frame_.ReadSamples());
    return error;
  }

 private:
  void fill(const int16_t* data) {
    frame_.sample_rate_hz_ = 16000;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kFrame16k;
    std::memcpy(frame_.WritableSamples(), data, kFrame16k * sizeof(int16_t));
  }
  webrtc::AudioProcessing* apm_;
  webrtc::AudioFrame frame_;
};

template <Submodule kWhich>
class PeerSub {
 public:
  PeerSub() : peer_(apmPeerCreate(16000, 1)), capture_(kFrame16k) {
    if (peer_ == nullptr) return;
    // Like ours, without the experimental gain control: its manager would
    // run the gain control in another mode, with analyses of its own.
    int error = apmPeerDisableExperimentalGainControl(peer_);
    if (error == 0) {
      error = kWhich == Submodule::kMobileEcho ? apmPeerSetMobileEcho(peer_, 3, 1)
                                               : apmPeerSetGainControl(peer_, 1, 3, 9, 1);
    }
    if (error != 0) {
      apmPeerDestroy(peer_);
      peer_ = nullptr;
    }
  }
  ~PeerSub() {
    if (peer_ != nullptr) apmPeerDestroy(peer_);
  }
  bool ok() const { return peer_ != nullptr; }
  int process(const int16_t* render, const int16_t* capture) {
    std::memcpy(capture_.data(), capture, kFrame16k * sizeof(int16_t));
    const int error = apmPeerProcessInt16(peer_, render, capture_.data(), 20);
    benchmark::DoNotOptimize(capture_.data());
    return error;
  }

 private:
  void* peer_;
  std::vector<int16_t> capture_;
};

template <typename Module>
void runSub(benchmark::State& state) {
  const Int16Signal render(700);
  const Int16Signal capture(300);
  Module module;
  if (!module.ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t block = 0;
  for (auto _ : state) {
    if (module.process(render.frame(block), capture.frame(block)) != 0) {
      state.SkipWithError("processing failed");
      break;
    }
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QovixAecm16k(benchmark::State& state) { runSub<OursSub<Submodule::kMobileEcho>>(state); }
void BM_WebrtcAecm16k(benchmark::State& state) { runSub<PeerSub<Submodule::kMobileEcho>>(state); }
void BM_QovixAgc16k(benchmark::State& state) { runSub<OursSub<Submodule::kGainControl>>(state); }
void BM_WebrtcAgc16k(benchmark::State& state) { runSub<PeerSub<Submodule::kGainControl>>(state); }
BENCHMARK(BM_QovixAecm16k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcAecm16k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_QovixAgc16k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcAgc16k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

// Allocations per frame pair of our module with one submodule on, once
// warmed up; -1 when the build's sanitizer owns the allocator.
template <Submodule kWhich>
double subAllocationsPerFrame() {
#ifdef QOVIX_BENCH_SANITIZED
  return -1;
#else
  const Int16Signal render(700);
  const Int16Signal capture(300);
  OursSub<kWhich> ours;
  if (!ours.ok()) return -1;
  for (int i = 0; i < 200; ++i) ours.process(render.frame(i % kBlocks), capture.frame(i % kBlocks));
  const uint64_t before = qovix::bench::allocationCount();
  constexpr int kCounted = 500;
  for (int i = 0; i < kCounted; ++i) {
    ours.process(render.frame(i % kBlocks), capture.frame(i % kBlocks));
  }
  return static_cast<double>(qovix::bench::allocationCount() - before) / kCounted;
#endif
}

// One second of 48 kHz mono speech-like frames: a voiced buzz (pitch 140 Hz
// and its harmonics) in syllables, with a little noise, cycled.
constexpr size_t kFrame48k = 480;

struct Speech48k {
  Speech48k() : samples(kFrame48k * kBlocks) {
    uint32_t seed = 17;
    for (size_t i = 0; i < samples.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double t = static_cast<double>(i) / 48000.0;
      const double syllable = std::fabs(std::sin(M_PI * 4.0 * t));
      double voiced = 0.0;
      for (int h = 1; h <= 8; ++h) voiced += std::sin(2 * M_PI * 140.0 * h * t) / h;
      samples[i] =
          static_cast<int16_t>(3000.0 * syllable * voiced + static_cast<double>(seed >> 25) - 64.0);
    }
  }
  const int16_t* frame(size_t block) const { return &samples[block * kFrame48k]; }
  std::vector<int16_t> samples;
};

enum class Stage { kTransient, kLowCutLevel };

template <Stage kWhich>
class OursStage {
 public:
  OursStage() {
    webrtc::KeyedOptionMap options;
    options.Set(std::make_unique<webrtc::ExperimentalAgc>(false));
    if (kWhich == Stage::kTransient) options.Set(std::make_unique<webrtc::ExperimentalNs>(true));
    apm_ = webrtc::ApmBuilder().Create(options);
    if (apm_ == nullptr) return;
    apm_->AddRef();
    webrtc::ApmConfig config;
    config.residual_echo_detector.enabled = false;
    apm_->ApplyConfig(config);
    if (kWhich == Stage::kLowCutLevel) {
      apm_->high_pass_filter()->Enable(true);
      apm_->level_estimator()->Enable(true);
    }
  }
  ~OursStage() {
    if (apm_ != nullptr) apm_->Release();
  }
  bool ok() const { return apm_ != nullptr; }
  int process(const int16_t* capture, bool key_pressed) {
    frame_.sample_rate_hz_ = 48000;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kFrame48k;
    std::memcpy(frame_.WritableSamples(), capture, kFrame48k * sizeof(int16_t));
    apm_->SetStreamKeyPressed(key_pressed);
    const int error = apm_->ProcessStream(&frame_);
    benchmark::DoNotOptimize(frame_.ReadSamples());
    return error;
  }

 private:
  webrtc::AudioProcessing* apm_ = nullptr;
  webrtc::AudioFrame frame_;
};

template <Stage kWhich>
class PeerStage {
 public:
  PeerStage() : peer_(apmPeerCreate(48000, 1)), capture_(kFrame48k) {
    if (peer_ == nullptr) return;
    const int error =
        kWhich == Stage::kTransient
            ? apmPeerEnableTransientSuppression(peer_)
            : (apmPeerSetHighPassFilter(peer_, 1) | apmPeerSetLevelEstimator(peer_, 1));
    if (error != 0) {
      apmPeerDestroy(peer_);
      peer_ = nullptr;
    }
  }
  ~PeerStage() {
    if (peer_ != nullptr) apmPeerDestroy(peer_);
  }
  bool ok() const { return peer_ != nullptr; }
  int process(const int16_t* capture, bool key_pressed) {
    std::memcpy(capture_.data(), capture, kFrame48k * sizeof(int16_t));
    apmPeerSetKeyPressed(peer_, key_pressed ? 1 : 0);
    const int error = apmPeerProcessInt16(peer_, nullptr, capture_.data(), 0);
    benchmark::DoNotOptimize(capture_.data());
    return error;
  }

 private:
  void* peer_;
  std::vector<int16_t> capture_;
};

template <typename Module>
void runStage(benchmark::State& state) {
  const Speech48k speech;
  Module module;
  if (!module.ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t block = 0;
  for (auto _ : state) {
    // Two presses 10 ms apart every 200 ms keep the suppressor switched on.
    const bool pressed = block % 20 == 0 || block % 20 == 1;
    if (module.process(speech.frame(block), pressed) != 0) {
      state.SkipWithError("processing failed");
      break;
    }
    block = (block + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QovixTransient48k(benchmark::State& state) {
  runStage<OursStage<Stage::kTransient>>(state);
}
void BM_WebrtcTransient48k(benchmark::State& state) {
  runStage<PeerStage<Stage::kTransient>>(state);
}
void BM_QovixLowCutLevel48k(benchmark::State& state) {
  runStage<OursStage<Stage::kLowCutLevel>>(state);
}
void BM_WebrtcLowCutLevel48k(benchmark::State& state) {
  runStage<PeerStage<Stage::kLowCutLevel>>(state);
}
BENCHMARK(BM_QovixTransient48k)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcTransient48k)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_QovixLowCutLevel48k)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcLowCutLevel48k)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

void BM_QovixApm(benchmark::State& state) { run<Ours>(state); }
void BM_QovixNs16k(benchmark::State& state) { runNs<OursNs, 16000, 1>(state); }
void BM_WebrtcNs16k(benchmark::State& state) { runNs<PeerNs, 16000, 1>(state); }
void BM_QovixNs48kStereo(benchmark::State& state) { runNs<OursNs, 48000, 2>(state); }
void BM_WebrtcNs48kStereo(benchmark::State& state) { runNs<PeerNs, 48000, 2>(state); }
void BM_WebrtcAudioProcessing(benchmark::State& state) { run<Peer>(state); }

BENCHMARK(BM_QovixApm)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcAudioProcessing)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_QovixNs16k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcNs16k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_QovixNs48kStereo)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcNs48kStereo)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

// Allocations of our module per frame pair once warmed up; -1 when the
// build's sanitizer owns the allocator.
double allocationsPerFrame() {
#ifdef QOVIX_BENCH_SANITIZED
  return -1;
#else
  const Signal capture(440);
  const Signal render(1000);
  Output capture_out, render_out;
  Ours ours;
  if (!ours.ok()) return -1;
  for (int i = 0; i < 10; ++i)
    ours.process(capture.planes[i], render.planes[i], &capture_out, &render_out);
  const uint64_t before = qovix::bench::allocationCount();
  constexpr int kCounted = 1000;
  for (int i = 0; i < kCounted; ++i) {
    ours.process(capture.planes[i % kBlocks], render.planes[i % kBlocks], &capture_out,
                 &render_out);
  }
  return static_cast<double>(qovix::bench::allocationCount() - before) / kCounted;
#endif
}

// Allocations per capture frame of our module with noise suppression on,
// at both formats, once warmed up; -1 when the build's sanitizer owns the
// allocator.
double nsAllocationsPerFrame() {
#ifdef QOVIX_BENCH_SANITIZED
  return -1;
#else
  double total = 0;
  const int formats[][2] = {{16000, 1}, {48000, 2}};
  constexpr int kCounted = 500;
  for (const auto& format : formats) {
    const NsSignal capture(format[0], format[1]);
    std::vector<float> out(capture.frames * format[1]);
    std::vector<float*> out_planes(format[1]);
    for (int ch = 0; ch < format[1]; ++ch) out_planes[ch] = &out[ch * capture.frames];
    OursNs ours(format[0], format[1]);
    if (!ours.ok()) return -1;
    for (int i = 0; i < 10; ++i) ours.process(capture.planes[i].data(), out_planes.data());
    const uint64_t before = qovix::bench::allocationCount();
    for (int i = 0; i < kCounted; ++i) {
      ours.process(capture.planes[i % kBlocks].data(), out_planes.data());
    }
    total += static_cast<double>(qovix::bench::allocationCount() - before);
  }
  return total / (2 * kCounted);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");  // the console reporter leaves a colour reset at the line start
  const double ours = reporter.rate("BM_QovixApm");
  const double peer = reporter.rate("BM_WebrtcAudioProcessing");
  if (ours > 0 && peer > 0) {
    printf("ratio apm_48k_stereo_all_off_vs_webrtc_audio_processing %.2f goal >= 0.80\n",
           ours / peer);
  }
  const double ns16 = reporter.rate("BM_QovixNs16k") / reporter.rate("BM_WebrtcNs16k");
  const double ns48 = reporter.rate("BM_QovixNs48kStereo") / reporter.rate("BM_WebrtcNs48kStereo");
  if (std::isfinite(ns16) && ns16 > 0) printf("ratio ns_16k %.2f goal >= 0.67\n", ns16);
  if (std::isfinite(ns48) && ns48 > 0) printf("ratio ns_48k %.2f goal >= 0.67\n", ns48);
  const double ns_allocations = nsAllocationsPerFrame();
  if (ns_allocations >= 0) {
    printf("ratio ns_allocations_per_frame %.2f goal <= 0.00\n", ns_allocations);
  }
  const double aecm = reporter.rate("BM_QovixAecm16k") / reporter.rate("BM_WebrtcAecm16k");
  const double agc = reporter.rate("BM_QovixAgc16k") / reporter.rate("BM_WebrtcAgc16k");
  if (std::isfinite(aecm) && aecm > 0) printf("ratio aecm_vs_reference %.2f goal >= 0.67\n", aecm);
  if (std::isfinite(agc) && agc > 0) printf("ratio agc_vs_reference %.2f goal >= 0.67\n", agc);
  const double aecm_allocations = subAllocationsPerFrame<Submodule::kMobileEcho>();
  if (aecm_allocations >= 0) {
    printf("ratio aecm_allocations_per_frame %.2f goal <= 0.00\n", aecm_allocations);
  }
  const double agc_allocations = subAllocationsPerFrame<Submodule::kGainControl>();
  if (agc_allocations >= 0) {
    printf("ratio agc_allocations_per_frame %.2f goal <= 0.00\n", agc_allocations);
  }
  // Time per frame, ours over the peer's: the inverse of the rate ratio.
  const double transient =
      reporter.rate("BM_WebrtcTransient48k") / reporter.rate("BM_QovixTransient48k");
  const double lowcut =
      reporter.rate("BM_WebrtcLowCutLevel48k") / reporter.rate("BM_QovixLowCutLevel48k");
  if (std::isfinite(transient) && transient > 0) {
    printf("ratio transient_vs_peer %.2f goal <= 1.5\n", transient);
  }
  if (std::isfinite(lowcut) && lowcut > 0)
    printf("ratio lowcut_level_vs_peer %.2f goal <= 1.2\n", lowcut);
  const double allocations = allocationsPerFrame();
  if (allocations >= 0) printf("ratio apm_allocations_per_frame %.2f goal <= 0.00\n", allocations);
  gain_control_bench::printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
