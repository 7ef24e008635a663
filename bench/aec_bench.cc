// The desktop echo canceller inside the audio processing module against
// webrtc-audio-processing 0.3 set up alike (echo cancellation alone, high
// suppression, extended filter and delay-agnostic mode asked for), mono
// planar float 10 ms frames of a speech-like far end and its echo in a
// room, one render then one capture frame per item, on the same frames and
// thread:
//   goal 0.67 or more of the peer's frames per second at 16 and 48 kHz;
//   no allocation per frame after warm-up (counted in unsanitized builds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_test_signals.h"
#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "testing/apm_peer/webrtc_apm_peer.h"

namespace {

constexpr int kSeconds = 2;  // cycled
constexpr int kDelayMs = 40;

// A speech-like far end and its echo (40 ms path, 50 ms room), in [-1, 1].
struct EchoSignal {
  explicit EchoSignal(int rate) : frame(static_cast<size_t>(rate / 100)) {
    const size_t n = static_cast<size_t>(rate) * kSeconds;
    render = webrtc::aec_test::SpeechLike(n, rate, 5000.f, 17);
    capture = webrtc::aec_test::Convolve(
        render, webrtc::aec_test::RoomResponse(rate * kDelayMs / 1000, rate / 20, 0.5f, 18));
    for (size_t i = 0; i < n; ++i) {
      render[i] = std::fmax(-1.f, std::fmin(1.f, render[i] / 32768.f));
      capture[i] = std::fmax(-1.f, std::fmin(1.f, capture[i] / 32768.f));
    }
  }
  size_t frames() const { return render.size() / frame; }
  const float* renderFrame(size_t i) const { return &render[i * frame]; }
  const float* captureFrame(size_t i) const { return &capture[i * frame]; }
  size_t frame;
  std::vector<float> render;
  std::vector<float> capture;
};

class Ours {
 public:
  explicit Ours(int rate) : config_(rate, 1), out_(static_cast<size_t>(rate / 100)) {
    webrtc::KeyedOptionMap options;
    options.Set(std::make_unique<webrtc::ExperimentalAgc>(false));
    options.Set(std::make_unique<webrtc::ExtendedFilter>(true));
    options.Set(std::make_unique<webrtc::DelayAgnostic>(true));
    apm_ = webrtc::ApmBuilder().Create(options);
    if (apm_ == nullptr) return;
    apm_->AddRef();
    webrtc::ApmConfig config;
    config.residual_echo_detector.enabled = false;
    config.echo_canceller.enabled = true;
    config.echo_canceller.mobile_mode = false;
    apm_->ApplyConfig(config);
  }
  ~Ours() {
    if (apm_ != nullptr) apm_->Release();
  }
  bool ok() const { return apm_ != nullptr; }
  int process(const float* render, const float* capture) {
    float* out[1] = {out_.data()};
    int error = apm_->ProcessReverseStream(&render, config_, config_, out);
    if (error != 0) return error;
    apm_->SetStreamDelayMs(kDelayMs);
    error = apm_->ProcessStream(&capture, config_, config_, out);
    benchmark::DoNotOptimize(out_.data());
    return error;
  }

 private:
  webrtc::AudioProcessing* apm_ = nullptr;
  webrtc::StreamConfig config_;
  std::vector<float> out_;
};

class Peer {
 public:
  explicit Peer(int rate)
      : peer_(apmPeerCreate(rate, 1)),
        capture_out_(static_cast<size_t>(rate / 100)),
        render_out_(static_cast<size_t>(rate / 100)) {
    if (peer_ != nullptr && apmPeerSetEchoCancellation(peer_, 2, 1, 1) != 0) {
      apmPeerDestroy(peer_);
      peer_ = nullptr;
    }
  }
  ~Peer() {
    if (peer_ != nullptr) apmPeerDestroy(peer_);
  }
  bool ok() const { return peer_ != nullptr; }
  int process(const float* render, const float* capture) {
    float* capture_out[1] = {capture_out_.data()};
    float* render_out[1] = {render_out_.data()};
    const int error = apmPeerSetStreamDelay(peer_, kDelayMs);
    if (error != 0) return error;
    const int result = apmPeerProcess(peer_, &capture, &render, capture_out, render_out);
    benchmark::DoNotOptimize(capture_out_.data());
    return result;
  }

 private:
  void* peer_;
  std::vector<float> capture_out_;
  std::vector<float> render_out_;
};

template <typename Module, int kRate>
void run(benchmark::State& state) {
  static const EchoSignal kSignal(kRate);
  Module module(kRate);
  if (!module.ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    if (module.process(kSignal.renderFrame(i), kSignal.captureFrame(i)) != 0) {
      state.SkipWithError("processing failed");
      break;
    }
    i = (i + 1) % kSignal.frames();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QovixAec16k(benchmark::State& state) { run<Ours, 16000>(state); }
void BM_WebrtcAec16k(benchmark::State& state) { run<Peer, 16000>(state); }
void BM_QovixAec48k(benchmark::State& state) { run<Ours, 48000>(state); }
void BM_WebrtcAec48k(benchmark::State& state) { run<Peer, 48000>(state); }
BENCHMARK(BM_QovixAec16k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcAec16k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_QovixAec48k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_WebrtcAec48k)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

// Allocations per frame pair once warmed up; -1 when the build's sanitizer
// owns the allocator.
double allocationsPerFrame(int rate) {
#ifdef QOVIX_BENCH_SANITIZED
  (void)rate;
  return -1;
#else
  const EchoSignal signal(rate);
  Ours ours(rate);
  if (!ours.ok()) return -1;
  for (size_t i = 0; i < 300; ++i) {
    ours.process(signal.renderFrame(i % signal.frames()), signal.captureFrame(i % signal.frames()));
  }
  const uint64_t before = qovix::bench::allocationCount();
  constexpr int kCounted = 500;
  for (size_t i = 0; i < kCounted; ++i) {
    ours.process(signal.renderFrame(i % signal.frames()), signal.captureFrame(i % signal.frames()));
  }
  return static_cast<double>(qovix::bench::allocationCount() - before) / kCounted;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");  // the console reporter leaves a colour reset at the line start
  qovix::bench::printRatios(reporter, {{"aec_16k", "BM_QovixAec16k", "BM_WebrtcAec16k", 0.67},
                                       {"aec_48k", "BM_QovixAec48k", "BM_WebrtcAec48k", 0.67}});
  for (const int rate : {16000, 48000}) {
    const double allocations = allocationsPerFrame(rate);
    if (allocations >= 0) {
      printf("ratio aec_%dk_allocations_per_frame %.2f goal <= 0.00\n", rate / 1000, allocations);
    }
  }
  return 0;
}
