#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_decoder_opus.h"

#include <strings.h>

#include "media_engine2/qovix/modules/audio_coding/codecs/opus/qovix_rtc_opus.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

bool NameIs(const AudioCodecFormat& format, const char* name) {
  return strcasecmp(format.name.c_str(), name) == 0;
}

// One frame of an Opus payload: the primary data or the FEC copy of the
// previous frame.
class OpusFrame : public AudioPayloadFrame {
 public:
  OpusFrame(AudioDecoderOpusImpl* decoder, rtc::Buffer&& payload, bool is_primary)
      : decoder_(decoder), payload_(std::move(payload)), is_primary_(is_primary) {}

  size_t Duration() const override {
    const int duration = is_primary_
                             ? decoder_->PayloadDuration(payload_.data(), payload_.size())
                             : decoder_->RedundantPayloadDuration(payload_.data(), payload_.size());
    return duration < 0 ? 0 : static_cast<size_t>(duration);
  }

  bool IsDtx() const override { return payload_.size() <= 2; }

  absl::optional<DecodeResult> Decode(rtc::ArrayView<int16_t> decoded) const override {
    AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
    const size_t capacity_bytes = decoded.size() * sizeof(int16_t);
    const int result =
        is_primary_
            ? decoder_->Decode(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                               capacity_bytes, decoded.data(), &speech_type)
            : decoder_->DecodeRedundant(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                                        capacity_bytes, decoded.data(), &speech_type);
    if (result < 0) return absl::nullopt;
    return DecodeResult{static_cast<size_t>(result), speech_type};
  }

 private:
  AudioDecoderOpusImpl* const decoder_;
  const rtc::Buffer payload_;
  const bool is_primary_;
};

}  // namespace

absl::optional<AudioDecoderOpusConfig> AudioDecoderOpusImpl::SdpToConfig(
    const AudioCodecFormat& format) {
  if ((NameIs(format, "opus") && format.clockrate_hz == 16000 && format.num_channels == 1) ||
      (NameIs(format, "opusswb") && format.clockrate_hz == 32000 && format.num_channels == 1)) {
    return AudioDecoderOpusConfig{16000, 1};
  }
  if (NameIs(format, "opusfb") && format.clockrate_hz == 48000 &&
      (format.num_channels == 1 || format.num_channels == 2)) {
    return AudioDecoderOpusConfig{48000, static_cast<int>(format.num_channels)};
  }
  RTC_LOG(LS_WARNING) << "Invalid format name:" << format.name
                      << " clockrate_hz:" << format.clockrate_hz
                      << " num_channels:" << format.num_channels;
  return absl::nullopt;
}

std::unique_ptr<AudioDecoderOpusImpl> AudioDecoderOpusImpl::MakeAudioDecoder(
    const AudioDecoderOpusConfig& config) {
  if (config.num_channels < 1) return nullptr;
  QovixRtcOpusDecInst* inst = nullptr;
  if (QovixRtcOpus_DecoderCreate(&inst, config.sample_rate,
                                 static_cast<size_t>(config.num_channels)) != 0) {
    RTC_LOG(LS_ERROR) << "cannot create an Opus decoder at " << config.sample_rate << " Hz, "
                      << config.num_channels << " channels";
    return nullptr;
  }
  if (QovixRtcOpus_DecoderInit(inst) != 0) {
    QovixRtcOpus_DecoderFree(inst);
    return nullptr;
  }
  return std::unique_ptr<AudioDecoderOpusImpl>(new AudioDecoderOpusImpl(inst, config));
}

AudioDecoderOpusImpl::AudioDecoderOpusImpl(QovixRtcOpusDecInst* inst,
                                           const AudioDecoderOpusConfig& config)
    : inst_(inst),
      sample_rate_hz_(config.sample_rate),
      channels_(static_cast<size_t>(config.num_channels)) {}

AudioDecoderOpusImpl::~AudioDecoderOpusImpl() { QovixRtcOpus_DecoderFree(inst_); }

std::vector<AudioPayloadPart> AudioDecoderOpusImpl::ParsePayload(rtc::Buffer&& payload,
                                                                 uint32_t timestamp) {
  std::vector<AudioPayloadPart> parts;
  if (PayloadHasFec(payload.data(), payload.size())) {
    const int duration = RedundantPayloadDuration(payload.data(), payload.size());
    rtc::Buffer copy(payload.data(), payload.size());
    parts.emplace_back(timestamp - static_cast<uint32_t>(duration), 1,
                       std::make_unique<OpusFrame>(this, std::move(copy), false));
  }
  parts.emplace_back(timestamp, 0, std::make_unique<OpusFrame>(this, std::move(payload), true));
  return parts;
}

void AudioDecoderOpusImpl::ResetDecoder() {
  if (QovixRtcOpus_DecoderInit(inst_) != 0) {
    RTC_LOG(LS_ERROR) << "cannot reset the Opus decoder";
  }
}

// The handle counts at 48 kHz; the jitter buffer counts at the decoder's
// rate (the RTP clock of our 16 kHz Opus formats is 16 kHz).
int AudioDecoderOpusImpl::AtDecoderRate(int samples_at_48khz) const {
  return static_cast<int>(static_cast<int64_t>(samples_at_48khz) * sample_rate_hz_ / 48000);
}

int AudioDecoderOpusImpl::PayloadDuration(const uint8_t* encoded, size_t encoded_len) const {
  return AtDecoderRate(QovixRtcOpus_DurationEst(inst_, encoded, encoded_len));
}

int AudioDecoderOpusImpl::RedundantPayloadDuration(const uint8_t* encoded,
                                                   size_t encoded_len) const {
  if (!PayloadHasFec(encoded, encoded_len)) return PayloadDuration(encoded, encoded_len);
  return AtDecoderRate(QovixRtcOpus_FecDurationEst(encoded, encoded_len));
}

bool AudioDecoderOpusImpl::PayloadHasFec(const uint8_t* encoded, size_t encoded_len) const {
  return QovixRtcOpus_PacketHasFec(encoded, encoded_len) == 1;
}

int AudioDecoderOpusImpl::SampleRateHz() const { return sample_rate_hz_; }

size_t AudioDecoderOpusImpl::ChannelCount() const { return channels_; }

int AudioDecoderOpusImpl::DecodeBody(const uint8_t* encoded, size_t encoded_len, int,
                                     size_t max_decoded_samples, int16_t* decoded,
                                     SpeechType* speech_type) {
  int16_t audio_type = 1;
  int samples =
      QovixRtcOpus_Decode(inst_, encoded, encoded_len, decoded, max_decoded_samples, &audio_type);
  if (samples > 0) samples *= static_cast<int>(channels_);
  *speech_type = ConvertSpeechType(audio_type);
  return samples;
}

int AudioDecoderOpusImpl::DecodeRedundantBody(const uint8_t* encoded, size_t encoded_len,
                                              int sample_rate_hz, size_t max_decoded_samples,
                                              int16_t* decoded, SpeechType* speech_type) {
  if (!PayloadHasFec(encoded, encoded_len)) {
    return DecodeBody(encoded, encoded_len, sample_rate_hz, max_decoded_samples, decoded,
                      speech_type);
  }
  int16_t audio_type = 1;
  int samples = QovixRtcOpus_DecodeFec(inst_, encoded, encoded_len, decoded, max_decoded_samples,
                                       &audio_type);
  if (samples > 0) samples *= static_cast<int>(channels_);
  *speech_type = ConvertSpeechType(audio_type);
  return samples;
}

}  // namespace webrtc
