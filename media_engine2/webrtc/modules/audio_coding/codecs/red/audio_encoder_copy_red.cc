#include "media_engine2/webrtc/modules/audio_coding/codecs/red/audio_encoder_copy_red.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

AudioEncoderCopyRed::Config::Config() = default;
AudioEncoderCopyRed::Config::Config(Config&&) noexcept = default;
AudioEncoderCopyRed::Config::~Config() = default;

AudioEncoderCopyRed::AudioEncoderCopyRed(Config&& config)
    : speech_encoder_(std::move(config.speech_encoder)), red_payload_type_(config.payload_type) {
  RTC_CHECK(speech_encoder_) << "Speech encoder not provided.";
}

AudioEncoderCopyRed::~AudioEncoderCopyRed() = default;

int AudioEncoderCopyRed::SampleRateHz() const { return speech_encoder_->SampleRateHz(); }

size_t AudioEncoderCopyRed::NumChannels() const { return speech_encoder_->NumChannels(); }

int AudioEncoderCopyRed::TimestampRateHz() const { return speech_encoder_->TimestampRateHz(); }

size_t AudioEncoderCopyRed::BlocksInNextPacket() const {
  return speech_encoder_->BlocksInNextPacket();
}

size_t AudioEncoderCopyRed::MaxBlocksPerPacket() const {
  return speech_encoder_->MaxBlocksPerPacket();
}

int AudioEncoderCopyRed::TargetBitrate() const { return speech_encoder_->TargetBitrate(); }

void AudioEncoderCopyRed::ResetEncoder() {
  speech_encoder_->ResetEncoder();
  secondary_encoded_.Clear();
  secondary_info_.encoded_bytes = 0;
}

bool AudioEncoderCopyRed::SetFec(bool enable) { return speech_encoder_->SetFec(enable); }

bool AudioEncoderCopyRed::SetDtx(bool enable) { return speech_encoder_->SetDtx(enable); }

bool AudioEncoderCopyRed::SetApplicationMode(Application application) {
  return speech_encoder_->SetApplicationMode(application);
}

void AudioEncoderCopyRed::SetMaxPlaybackRate(int frequency_hz) {
  speech_encoder_->SetMaxPlaybackRate(frequency_hz);
}

rtc::ArrayView<std::unique_ptr<AudioEncoder>> AudioEncoderCopyRed::ContainedEncoders() {
  return rtc::ArrayView<std::unique_ptr<AudioEncoder>>(&speech_encoder_, 1);
}

void AudioEncoderCopyRed::OnUplinkPacketLoss(float fraction) {
  speech_encoder_->OnUplinkPacketLoss(fraction);
}

void AudioEncoderCopyRed::OnUplinkRecoverablePacketLoss(float fraction) {
  speech_encoder_->OnUplinkRecoverablePacketLoss(fraction);
}

void AudioEncoderCopyRed::OnUplinkBandwidth(int target_bps, absl::optional<int64_t> bwe_period_ms) {
  speech_encoder_->OnUplinkBandwidth(target_bps, bwe_period_ms);
}

AudioEncodeResult AudioEncoderCopyRed::EncodeBody(uint32_t rtp_timestamp,
                                                  rtc::ArrayView<const int16_t> audio,
                                                  rtc::Buffer* encoded) {
  const size_t primary_offset = encoded->size();
  AudioEncodeResult info = speech_encoder_->Encode(rtp_timestamp, audio, encoded);
  RTC_CHECK(info.redundant.empty()) << "Cannot use nested redundant encoders.";
  if (info.encoded_bytes == 0) {
    info.payload_type = red_payload_type_;
    info.encoded_bytes = 0;
    return info;
  }

  const AudioEncodeResultLeaf primary = info;
  info.redundant.push_back(primary);
  if (secondary_info_.encoded_bytes > 0) {
    encoded->AppendData(secondary_encoded_.data(), secondary_encoded_.size());
    info.redundant.push_back(secondary_info_);
  }
  secondary_encoded_.SetData(encoded->data() + primary_offset, primary.encoded_bytes);
  secondary_info_ = primary;

  info.payload_type = red_payload_type_;
  info.encoded_bytes = 0;
  for (const AudioEncodeResultLeaf& part : info.redundant) info.encoded_bytes += part.encoded_bytes;
  return info;
}

}  // namespace webrtc
