#include "media_engine2/webrtc/api/audio_decoder.h"

#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {

AudioPayloadPart::AudioPayloadPart(uint32_t timestamp, int order,
                                   std::unique_ptr<AudioPayloadFrame> frame)
    : timestamp(timestamp), order(order), frame(std::move(frame)) {}
AudioPayloadPart::AudioPayloadPart(AudioPayloadPart&&) noexcept = default;
AudioPayloadPart& AudioPayloadPart::operator=(AudioPayloadPart&&) noexcept = default;
AudioPayloadPart::~AudioPayloadPart() = default;

WholePayloadFrame::WholePayloadFrame(AudioDecoder* decoder, rtc::Buffer&& payload)
    : decoder_(decoder), payload_(std::move(payload)) {}

size_t WholePayloadFrame::Duration() const {
  const int duration = decoder_->PayloadDuration(payload_.data(), payload_.size());
  return duration < 0 ? 0 : static_cast<size_t>(duration);
}

absl::optional<AudioPayloadFrame::DecodeResult> WholePayloadFrame::Decode(
    rtc::ArrayView<int16_t> decoded) const {
  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
  const int result =
      decoder_->Decode(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                       decoded.size() * sizeof(int16_t), decoded.data(), &speech_type);
  if (result < 0) return absl::nullopt;
  return DecodeResult{static_cast<size_t>(result), speech_type};
}

std::vector<AudioPayloadPart> AudioDecoder::ParsePayload(rtc::Buffer&& payload,
                                                         uint32_t timestamp) {
  std::vector<AudioPayloadPart> parts;
  parts.emplace_back(timestamp, 0, std::make_unique<WholePayloadFrame>(this, std::move(payload)));
  return parts;
}

bool AudioDecoder::HasConcealment() const { return false; }

size_t AudioDecoder::DecodeConcealment(size_t, int16_t*) { return 0; }

int AudioDecoder::IncomingPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) { return 0; }

int AudioDecoder::LastErrorCode() { return 0; }

int AudioDecoder::RedundantPayloadDuration(const uint8_t*, size_t) const { return -2; }

bool AudioDecoder::PayloadHasFec(const uint8_t*, size_t) const { return false; }

int AudioDecoder::DecodeRedundantBody(const uint8_t* encoded, size_t encoded_len,
                                      int sample_rate_hz, size_t max_decoded_samples,
                                      int16_t* decoded, SpeechType* speech_type) {
  return DecodeBody(encoded, encoded_len, sample_rate_hz, max_decoded_samples, decoded,
                    speech_type);
}

namespace {
// Whether a payload of `duration` samples per channel fits.
bool Fits(int duration, size_t channels, size_t max_decoded_bytes) {
  if (duration < 0) return true;  // unknown: let the codec decide
  const uint64_t needed = static_cast<uint64_t>(duration) * channels * sizeof(int16_t);
  return needed <= max_decoded_bytes;
}
}  // namespace

int AudioDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                         size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioDecoder::Decode");
  if (!Fits(PayloadDuration(encoded, encoded_len), ChannelCount(), max_decoded_bytes)) return -1;
  return DecodeBody(encoded, encoded_len, sample_rate_hz, max_decoded_bytes / sizeof(int16_t),
                    decoded, speech_type);
}

int AudioDecoder::DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                  size_t max_decoded_bytes, int16_t* decoded,
                                  SpeechType* speech_type) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioDecoder::DecodeRedundant");
  if (!Fits(RedundantPayloadDuration(encoded, encoded_len), ChannelCount(), max_decoded_bytes)) {
    return -1;
  }
  return DecodeRedundantBody(encoded, encoded_len, sample_rate_hz,
                             max_decoded_bytes / sizeof(int16_t), decoded, speech_type);
}

AudioDecoder::SpeechType AudioDecoder::ConvertSpeechType(int16_t type) {
  return type == 2 ? kComfortNoise : kSpeech;
}

}  // namespace webrtc
