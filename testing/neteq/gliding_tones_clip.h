#ifndef TESTING_NETEQ_GLIDING_TONES_CLIP_H_
#define TESTING_NETEQ_GLIDING_TONES_CLIP_H_

// The jitter buffer's benchmark clip, shared by the benchmark and the golden
// runs that hold NetEq's output still while it is made faster: 10 s of a
// stereo 48 kHz signal with some life in it (two gliding harmonic tones under
// a slow envelope, and a little noise), as 20 ms packets of 64 kbps Opus, and
// the random loss masks both use. Header only: the benchmark builds without
// the test libraries.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace qovix {
namespace testing {

constexpr size_t kGlidingTonesChannels = 2;
constexpr size_t kGlidingTonesPackets = 500;  // 10 s
constexpr uint32_t kGlidingTonesPacketSamples = 960;

// Interleaved stereo samples of the whole clip.
inline std::vector<int16_t> glidingTonesSignal() {
  constexpr size_t kChannels = kGlidingTonesChannels;
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 200);
  std::vector<int16_t> pcm(kGlidingTonesPackets * kGlidingTonesPacketSamples * kChannels);
  double phase[kChannels] = {0, 0};
  for (size_t i = 0; i < pcm.size() / kChannels; ++i) {
    const double t = static_cast<double>(i) / 48000;
    const double envelope = 0.5 + 0.5 * std::fabs(std::sin(2 * M_PI * 0.8 * t));
    for (size_t c = 0; c < kChannels; ++c) {
      phase[c] += 2 * M_PI * (150 + 50 * c + 40 * std::sin(2 * M_PI * 0.5 * t)) / 48000;
      pcm[i * kChannels + c] = static_cast<int16_t>(
          envelope * (6000 * std::sin(phase[c]) + 2500 * std::sin(3 * phase[c])) + noise(random));
    }
  }
  return pcm;
}

// The clip as 20 ms packets of 64 kbps stereo Opus; empty when no encoder
// could be made.
inline std::vector<std::vector<uint8_t>> glidingTonesOpusPackets() {
  std::vector<std::vector<uint8_t>> out;
  webrtc::AudioEncoderOpusConfig config;
  config.sample_rate = 48000;
  config.num_channels = kGlidingTonesChannels;
  config.bitrate_bps = 64000;
  auto encoder = webrtc::AudioEncoderOpusImpl::MakeAudioEncoder(config, 111, absl::nullopt);
  if (encoder == nullptr) return out;
  const std::vector<int16_t> pcm = glidingTonesSignal();
  const size_t block = 480 * kGlidingTonesChannels;
  for (size_t offset = 0; offset + block <= pcm.size(); offset += block) {
    rtc::Buffer buffer;
    const webrtc::AudioEncodeResult info =
        encoder->Encode(static_cast<uint32_t>(offset / kGlidingTonesChannels),
                        rtc::ArrayView<const int16_t>(pcm.data() + offset, block), &buffer);
    if (info.encoded_bytes > 0) out.emplace_back(buffer.data(), buffer.data() + buffer.size());
  }
  return out;
}

// Which of `packets` packets are lost at `percent` random loss: the same
// mask for the same arguments.
inline std::vector<bool> glidingTonesLossMask(int percent, size_t packets) {
  std::mt19937 random(static_cast<uint32_t>(percent) + 1);
  std::uniform_int_distribution<int> roll(0, 99);
  std::vector<bool> lost(packets);
  for (size_t i = 0; i < lost.size(); ++i) lost[i] = roll(random) < percent;
  return lost;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETEQ_GLIDING_TONES_CLIP_H_
