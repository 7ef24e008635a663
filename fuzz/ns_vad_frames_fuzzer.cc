// Drives noise suppression, voice detection, the fixed gain controller with
// its limiter and the multi-rate resampler with arbitrary frames, rates,
// levels and gains. Every output sample must stay finite and within 16-bit
// range (full scale 1 for the module's float frames); refusals must leave
// frames alone.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/fixed_gain_controller.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/noise_suppression_impl.h"
#include "media_engine2/qovix/modules/audio_processing/ns/ns_core.h"
#include "media_engine2/qovix/modules/audio_processing/voice_detection_impl.h"
#include "media_engine2/webrtc/common_audio/resampler/resampler.h"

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
};

constexpr int kRates[] = {8000, 16000, 32000, 48000};

// Frames through the noise suppression and voice detection submodules the
// way the module's capture path runs them.
void submodules(Input* in) {
  const int rate = kRates[in->byte() % 4];
  const size_t channels = 1 + in->byte() % 2;
  const size_t frames = static_cast<size_t>(rate) / 100;
  NoiseSuppressionImpl ns;
  VoiceDetectionImpl vad;
  ns.Initialize(channels, rate);
  vad.Initialize(rate > 16000 ? 16000 : rate);
  ns.Enable(true);
  vad.Enable(true);
  ns.set_level(static_cast<int>(in->byte() % 7) - 2);
  ns.set_scenario_level(static_cast<int>(in->byte() % 8) - 1);
  vad.set_likelihood(static_cast<int>(in->byte() % 6) - 1);
  AudioBuffer buffer(frames, channels, frames, channels, frames);
  std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
  std::vector<const float*> in_planes(channels);
  std::vector<float*> out_planes(channels);
  for (size_t ch = 0; ch < channels; ++ch) {
    in_planes[ch] = planes[ch].data();
    out_planes[ch] = planes[ch].data();
  }
  const StreamConfig config(rate, channels);
  const int count = 1 + in->byte() % 64;
  for (int f = 0; f < count && in->more(); ++f) {
    const uint8_t shape = in->byte();
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t i = 0; i < frames; ++i) {
        // Runs of silence, full scale and arbitrary samples.
        const int16_t v = shape < 32 ? 0 : shape < 64 ? (i % 2 ? 32767 : -32768) : in->sample();
        planes[ch][i] = v / 32768.0f;
      }
    }
    ns.SetMusicProbability(static_cast<float>(in->byte()) / 200.0f);
    buffer.CopyFrom(in_planes.data(), config);
    if (rate > 16000) buffer.SplitBands();
    ns.AnalyzeCaptureAudio(&buffer);
    ns.ProcessCaptureAudio(&buffer);
    if (shape % 5 == 0) vad.set_stream_has_voice(shape % 2 == 0);
    require(vad.ProcessCaptureAudio(&buffer) == 0);
    if (rate > 16000) buffer.MergeBands();
    buffer.CopyTo(config, out_planes.data());
    for (size_t ch = 0; ch < channels; ++ch) {
      for (float v : planes[ch]) require(std::isfinite(v) && v >= -1.0f && v <= 1.0f);
    }
    const float probability = ns.speech_probability();
    require(std::isfinite(probability) && probability >= 0.0f && probability <= 1.0f);
    for (float v : ns.NoiseEstimate()) require(std::isfinite(v) && v >= 0.0f);
  }
}

// Arbitrary float bands straight into the core, within 16-bit range.
void core(Input* in) {
  const int rate = kRates[in->byte() % 4];
  NsCoreState* state = nsCoreCreate();
  require(state != nullptr);
  require(nsCoreInit(state, static_cast<uint32_t>(rate)) == 0);
  nsCoreSetPolicy(state, static_cast<int>(in->byte() % 5) - 1);
  nsCoreSetScenarioLevel(state, in->byte() % 4);
  const size_t bands = rate > 16000 ? static_cast<size_t>(rate / 16000) : 1;
  const size_t block = state->block_length;
  std::vector<std::vector<float>> data(bands, std::vector<float>(block));
  std::vector<const float*> in_bands(bands);
  std::vector<float*> out_bands(bands);
  for (size_t b = 0; b < bands; ++b) {
    in_bands[b] = data[b].data();
    out_bands[b] = data[b].data();
  }
  const int count = 1 + in->byte() % 64;
  for (int f = 0; f < count && in->more(); ++f) {
    const float music = static_cast<float>(in->byte()) / 255.0f;
    nsCoreSetMusicValue(state, &music);
    for (auto& band : data) {
      for (float& v : band) v = static_cast<float>(in->sample()) * (in->byte() % 2 ? 1.0f : 0.01f);
    }
    nsCoreAnalyze(state, data[0].data());
    nsCoreProcess(state, in_bands.data(), bands, out_bands.data());
    for (const auto& band : data) {
      for (float v : band) require(std::isfinite(v) && v >= -32768.0f && v <= 32767.0f);
    }
    require(std::isfinite(nsCoreSpeechProbability(state)));
  }
  nsCoreFree(state);
}

void limiter(Input* in) {
  FixedGainController controller(nullptr, "Fuzz");
  const int rates[] = {8000, 16000, 32000, 48000, 44100, 96000, 0};
  const int rate = rates[in->byte() % 7];
  const bool usable = controller.SetSampleRate(rate) == 0;
  const size_t frame = usable ? static_cast<size_t>(rate) / 100 : 480;
  const size_t channels = 1 + in->byte() % 3;
  const int count = 1 + in->byte() % 32;
  for (int f = 0; f < count && in->more(); ++f) {
    controller.SetGain(static_cast<float>(static_cast<int8_t>(in->byte())) / 2.0f);
    // Sometimes a length the controller must refuse.
    const size_t length = in->byte() % 8 == 0 ? 1 + in->byte() * 3 : frame;
    std::vector<std::vector<float>> data(channels, std::vector<float>(length));
    std::vector<float*> pointers(channels);
    for (size_t ch = 0; ch < channels; ++ch) {
      for (float& v : data[ch]) v = static_cast<float>(in->sample()) * (1.0f + in->byte() / 64.0f);
      pointers[ch] = data[ch].data();
    }
    const std::vector<std::vector<float>> before = data;
    const int result = controller.Process(FloatFrameView{pointers.data(), channels, length});
    if (result != 0) {
      require(data == before);
      continue;
    }
    for (const auto& channel : data) {
      for (float v : channel) require(std::isfinite(v) && v >= -32768.0f && v <= 32767.0f);
    }
  }
}

void multiRate(Input* in) {
  const int rates[] = {4000, 8000, 11000, 16000, 22000, 32000, 44000, 44100, 48000};
  Resampler resampler;
  const int from = rates[in->byte() % 9];
  const int to = rates[in->byte() % 9];
  const size_t channels = 1 + in->byte() % 3;
  if (resampler.Reset(from, to, channels) != 0) return;
  const int count = 1 + in->byte() % 8;
  for (int f = 0; f < count && in->more(); ++f) {
    const size_t length = (in->byte() | (in->byte() << 8)) % 4000;
    const std::vector<int16_t> input = [&] {
      std::vector<int16_t> v(length);
      for (int16_t& s : v) s = in->sample();
      return v;
    }();
    const size_t capacity = (in->byte() | (in->byte() << 8)) % 30000;
    std::vector<int16_t> output(capacity + 1, 0x5a5a);
    size_t written = 0;
    if (resampler.Push(input.data(), length, output.data(), capacity, written) == 0) {
      require(written <= capacity);
    }
    require(output[capacity] == 0x5a5a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  switch (in.byte() % 4) {
    case 0:
      submodules(&in);
      break;
    case 1:
      core(&in);
      break;
    case 2:
      limiter(&in);
      break;
    default:
      multiRate(&in);
      break;
  }
  return 0;
}
