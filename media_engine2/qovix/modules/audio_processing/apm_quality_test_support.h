#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_QUALITY_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_QUALITY_TEST_SUPPORT_H_

// Signals and the reference module for the quality tests of the capture
// submodules: espeak-ng speech and sox pink noise at a rate, mixed at a
// speech-to-noise ratio, and webrtc-audio-processing 0.3 behind its C
// interface (testing/apm_peer).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "testing/apm_peer/webrtc_apm_peer.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace apm_test {

// Speech with pauses, 2-3 s long: two sentences with silence between them.
inline bool MakeSpeech(const qovix::testing::ScopedTempDir& dir, int rate,
                       std::vector<int16_t>* speech) {
  const std::string wav = dir.file("speech_" + std::to_string(rate) + ".wav");
  const std::string raw = dir.file("speech_" + std::to_string(rate) + ".raw");
  if (!qovix::testing::runAudioPeer({"espeak-ng", "-v", "en", "-s", "170", "-g", "12", "-w", wav,
                                     "Noise suppression keeps the voice. It removes the hiss."})) {
    return false;
  }
  // -R: sox dithers with a random seed otherwise, and every run would hear
  // slightly different speech (enough to move an echo canceller's figure by
  // several dB).
  std::vector<std::string> convert = {"sox", "-R", wav};
  for (const std::string& o : qovix::testing::rawPcmFormat(rate, 1)) convert.push_back(o);
  convert.insert(convert.end(), {raw, "pad", "0.5", "0.3"});
  if (!qovix::testing::runAudioPeer(convert) || !qovix::testing::readRawPcm(raw, speech)) {
    return false;
  }
  // Peak at a quarter of full scale.
  int peak = 1;
  for (int16_t v : *speech) peak = std::max(peak, std::abs(static_cast<int>(v)));
  for (int16_t& v : *speech) v = static_cast<int16_t>(v * 8192 / peak);
  return speech->size() > static_cast<size_t>(rate) * 2;
}

// Repeatable pink noise of `samples` samples.
inline bool MakePinkNoise(const qovix::testing::ScopedTempDir& dir, int rate, size_t samples,
                          std::vector<int16_t>* noise) {
  const std::string raw = dir.file("pink_" + std::to_string(rate) + ".raw");
  std::vector<std::string> args = {"sox", "-R", "-n"};
  for (const std::string& o : qovix::testing::rawPcmFormat(rate, 1)) args.push_back(o);
  const double seconds = static_cast<double>(samples) / rate + 0.1;
  args.insert(args.end(), {raw, "synth", std::to_string(seconds), "pinknoise", "vol", "0.3"});
  if (!qovix::testing::runAudioPeer(args) || !qovix::testing::readRawPcm(raw, noise)) return false;
  return noise->size() >= samples;
}

inline double Energy(const std::vector<float>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

// Whether each 10 ms frame of the clean speech holds speech: within 30 dB of
// the loudest frames.
inline std::vector<bool> SpeechFrames(const std::vector<int16_t>& speech, size_t frame) {
  std::vector<double> power(speech.size() / frame);
  for (size_t f = 0; f < power.size(); ++f) {
    for (size_t i = 0; i < frame; ++i) power[f] += std::pow(speech[f * frame + i], 2.0);
  }
  std::vector<double> sorted = power;
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted[sorted.size() * 95 / 100];
  std::vector<bool> active(power.size());
  for (size_t f = 0; f < power.size(); ++f) active[f] = power[f] >= loud / 1000;
  return active;
}

// Speech plus pink noise scaled so that the speech frames' power is `snr_db`
// above the noise's.
inline std::vector<int16_t> Mix(const std::vector<int16_t>& speech,
                                const std::vector<int16_t>& noise, double snr_db, size_t frame) {
  const std::vector<bool> active = SpeechFrames(speech, frame);
  double speech_power = 0;
  size_t count = 0;
  for (size_t f = 0; f < active.size(); ++f) {
    if (!active[f]) continue;
    for (size_t i = 0; i < frame; ++i) speech_power += std::pow(speech[f * frame + i], 2.0);
    count += frame;
  }
  speech_power /= std::max<size_t>(count, 1);
  double noise_power = 0;
  for (size_t i = 0; i < speech.size(); ++i) noise_power += std::pow(noise[i], 2.0);
  noise_power /= speech.size();
  const double gain = std::sqrt(speech_power / noise_power / std::pow(10.0, snr_db / 10));
  std::vector<int16_t> mixed(speech.size());
  for (size_t i = 0; i < speech.size(); ++i) {
    const double v = speech[i] + gain * noise[i];
    mixed[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return mixed;
}

// webrtc-audio-processing 0.3 with every submodule off until switched on.
class Reference {
 public:
  Reference(int rate, int channels) : peer_(apmPeerCreate(rate, channels)) {}
  ~Reference() {
    if (peer_ != nullptr) apmPeerDestroy(peer_);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  void* get() const { return peer_; }

 private:
  void* peer_;
};

// Our module with every submodule off until switched on.
inline AudioProcessing* CreateOurs() {
  KeyedOptionMap options;
  options.Set(std::make_unique<ExperimentalAgc>(false));
  AudioProcessing* apm = ApmBuilder().Create(options);
  if (apm == nullptr) return nullptr;
  apm->AddRef();
  ApmConfig config;
  config.residual_echo_detector.enabled = false;
  apm->ApplyConfig(config);
  return apm;
}

class Ours {
 public:
  Ours() : apm_(CreateOurs()) {}
  ~Ours() {
    if (apm_ != nullptr) apm_->Release();
  }
  Ours(const Ours&) = delete;
  Ours& operator=(const Ours&) = delete;
  AudioProcessing* operator->() const { return apm_; }
  AudioProcessing* get() const { return apm_; }

 private:
  AudioProcessing* apm_;
};

// Runs mono 16-bit `input` through a capture-only processor in 10 ms float
// frames, calling `after_frame` (frame index) after each; the output in
// 16-bit scale.
template <typename Process, typename AfterFrame>
std::vector<float> RunMono(const std::vector<int16_t>& input, int rate, Process process,
                           AfterFrame after_frame) {
  const size_t frame = static_cast<size_t>(rate) / 100;
  std::vector<float> in(frame);
  std::vector<float> out(frame);
  std::vector<float> result;
  result.reserve(input.size());
  for (size_t f = 0; f + 1 <= input.size() / frame; ++f) {
    for (size_t i = 0; i < frame; ++i) in[i] = input[f * frame + i] / 32768.0f;
    const float* src[] = {in.data()};
    float* dst[] = {out.data()};
    EXPECT_EQ(process(src, dst), 0) << "frame " << f;
    for (size_t i = 0; i < frame; ++i) result.push_back(out[i] * 32768.0f);
    after_frame(f);
  }
  return result;
}

}  // namespace apm_test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_QUALITY_TEST_SUPPORT_H_
