#ifndef TESTING_NETEQ_G711_TEST_DECODER_H_
#define TESTING_NETEQ_G711_TEST_DECODER_H_

// A G.711 decoder for the jitter buffer's tests and fuzz target: the engine
// sends G.711 but has no decoder of its own for it, so tests register this
// one as an external decoder (8 kHz, one byte per sample and channel).
// Header only, so that fuzz targets can use it without the test libraries.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/audio_decoder.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_decoder_pcm16b.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/g711.h"

namespace qovix {
namespace testing {

class G711TestDecoder final : public webrtc::AudioDecoder {
 public:
  enum class Law { kA, kMu };

  explicit G711TestDecoder(Law law, size_t channels = 1) : law_(law), channels_(channels) {}

  // Long payloads in chunks of 20 to 40 ms, as the L16 decoder does.
  std::vector<webrtc::AudioPayloadPart> ParsePayload(rtc::Buffer&& payload,
                                                     uint32_t timestamp) override {
    return webrtc::SplitBySamples(this, std::move(payload), timestamp, 8 * channels_, 8);
  }
  void ResetDecoder() override {}
  int PayloadDuration(const uint8_t*, size_t encoded_len) const override {
    return static_cast<int>(encoded_len / channels_);
  }
  int SampleRateHz() const override { return 8000; }
  size_t ChannelCount() const override { return channels_; }

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int, size_t max_decoded_samples,
                 int16_t* decoded, SpeechType* speech_type) override {
    if (encoded_len > max_decoded_samples) return -1;
    for (size_t i = 0; i < encoded_len; ++i) {
      decoded[i] =
          law_ == Law::kMu ? webrtc::ULawToLinear(encoded[i]) : webrtc::ALawToLinear(encoded[i]);
    }
    *speech_type = kSpeech;
    return static_cast<int>(encoded_len);
  }

 private:
  const Law law_;
  const size_t channels_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETEQ_G711_TEST_DECODER_H_
