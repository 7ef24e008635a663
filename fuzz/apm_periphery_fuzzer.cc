// Drives the capture path's peripheral stages (low-cut filter, capture gain,
// level estimator, residual echo detector, pitch smoother, tone remover,
// howling control through the effect filter registry, transient suppressor)
// with arbitrary rates,
// channel counts, band splits, gains and samples. Nothing may read or write outside the frames,
// every level stays in range and the echo metrics stay finite and within [0, 1].
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/effect_filter_registry.h"
#include "media_engine2/qovix/modules/audio_processing/level_estimator_impl.h"
#include "media_engine2/qovix/modules/audio_processing/low_cut_filter.h"
#include "media_engine2/qovix/modules/audio_processing/pitch_smoother.h"
#include "media_engine2/qovix/modules/audio_processing/residual_echo_detector.h"
#include "media_engine2/qovix/modules/audio_processing/tone/tone_remover.h"
#include "media_engine2/qovix/modules/audio_processing/transient/transient_suppressor.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace {

using namespace webrtc;  // NOLINT: the parts under test

void require(bool condition) {
  if (!condition) abort();
}

class Input : public qovix::fuzzing::FuzzReader {
 public:
  using FuzzReader::FuzzReader;
  uint8_t byte() { return static_cast<uint8_t>(read(1)); }
  int16_t sample() { return static_cast<int16_t>(read(2)); }
  float value() {
    const uint32_t bits = read(4);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
  }
};

constexpr int kRates[] = {8000, 16000, 32000, 48000};

void stages(Input* in) {
  const int rate = kRates[in->byte() % 4];
  const size_t channels = 1 + in->byte() % 3;
  const size_t frames = static_cast<size_t>(rate) / 100;
  // The filter may be built for fewer or more channels than a frame has.
  LowCutFilter filter(in->byte() % 4, rate);
  LevelEstimatorImpl level;
  level.Enable(in->byte() % 2 == 0);
  auto* detector = new rtc::RefCountedObject<ResidualEchoDetector>();
  detector->AddRef();
  detector->Initialize(rate, channels, rate, 1);
  PitchSmoother smoother;
  smoother.SetEnabled(in->byte() % 2 == 0);
  ToneRemover tone;
  tone.SetEnabled(true);
  EffectFilterRegistry effects;
  effects.Enable(in->byte() % 4 != 0);
  TransientSuppressor transient;
  const int detection_rate = rate > 16000 ? 16000 : rate;
  require(transient.Initialize(rate, detection_rate, channels) == 0);
  const size_t detection_frames = static_cast<size_t>(detection_rate) / 100;
  AudioBuffer buffer(frames, channels, frames, channels, frames);
  while (in->more()) {
    int16_t* const* samples = buffer.MutableChannels16();
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t i = 0; i < frames; ++i) samples[ch][i] = in->sample();
    }
    const uint8_t op = in->byte();
    if (op & 1) {
      if (rate > 16000) buffer.SplitBands();
      filter.Process(&buffer);
      if (rate > 16000) buffer.MergeBands();
    }
    if (op & 2) ApplyCaptureGain(in->value(), &buffer);
    level.ProcessStream(&buffer);
    if (op & 4) {
      const size_t count = in->byte() % (frames + 1);
      detector->AnalyzeRenderAudio(buffer.ChannelsFloat()[0], count);
    }
    if (op & 8) detector->AnalyzeCaptureAudio(buffer.ChannelsFloat()[0], frames);
    if (op & 32) smoother.SetEnabled(!smoother.IsActive());
    if (op & 64) require(smoother.Process(&buffer, in->value()) == 0);
    if (op & 128) {
      // Mostly the noise suppressor's 129 bins, sometimes another length.
      const size_t bins = in->byte() < 224 ? 129 : in->byte();
      std::vector<float> spectrum(bins);
      for (float& v : spectrum) v = in->byte() * 400.0f;
      require(tone.AnalyzeNoiseSpectrum(spectrum.data(), spectrum.size()) == 0);
      if (rate > 16000) buffer.SplitBands();
      int16_t* const* bands = buffer.MutableBands16(0);
      const size_t high = buffer.BandCount() > 0 ? buffer.BandCount() - 1 : 0;
      require(tone.Process(bands[0], buffer.FramesPerBand(), bands + 1, high) == 0);
      if (rate > 16000) buffer.MergeBands();
    }
    if (op & 16) {
      if (rate > 16000) buffer.SplitBands();
      require(effects.ProcessCaptureAudio(&buffer, in->byte() / 255.0f) == 0);
      if (rate > 16000) buffer.MergeBands();
      const int statistics = effects.FilterStatistics();
      require(statistics >= 0);
      const int rms = level.RMS();
      require(rms == LevelEstimatorImpl::kNotEnabled || (rms >= 0 && rms <= 127));
    }
    const uint8_t more = in->byte();
    if (more & 1) {
      // Lengths are right most of the time; a wrong one must be refused.
      const size_t length = (more & 4) ? in->byte() : frames;
      const size_t detection_length = (more & 8) ? in->byte() : detection_frames;
      const std::vector<float> detection(std::max<size_t>(detection_length, 1),
                                         in->byte() * 100.0f);
      const size_t reference_length = (more & 16) ? in->byte() % (frames + 1) : 0;
      const std::vector<float> reference(frames, in->byte() * 50.0f);
      const float voice = (more & 32) ? in->value() : in->byte() / 255.0f;
      float* data = buffer.MutableChannelsFloat()[0];
      const int result = transient.Suppress(
          data, length, channels, (more & 64) ? nullptr : detection.data(), detection_length,
          reference_length > 0 ? reference.data() : nullptr, reference_length, voice, more & 2);
      const bool valid = length == frames && detection_length == detection_frames &&
                         voice >= 0.0f && voice <= 1.0f;
      require(result == (valid ? 0 : -1));
    }
    const EchoDetector::Metrics metrics = detector->GetMetrics();
    require(std::isfinite(metrics.echo_likelihood) && metrics.echo_likelihood >= 0.0 &&
            metrics.echo_likelihood <= 1.0);
    require(std::isfinite(metrics.echo_likelihood_recent_max));
  }
  detector->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  stages(&in);
  return 0;
}
