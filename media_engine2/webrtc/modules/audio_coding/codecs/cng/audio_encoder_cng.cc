#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/audio_encoder_cng.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

AudioEncoderCng::Config::Config() = default;
AudioEncoderCng::Config::Config(Config&&) noexcept = default;
AudioEncoderCng::Config::~Config() = default;

bool AudioEncoderCng::Config::IsOk() const {
  if (num_channels != 1 || !speech_encoder || speech_encoder->NumChannels() != 1) return false;
  if (speech_encoder->MaxBlocksPerPacket() * 10 > static_cast<size_t>(kMaxFrameSizeMs)) {
    return false;
  }
  if (sid_frame_interval_ms < static_cast<int>(speech_encoder->MaxBlocksPerPacket() * 10)) {
    return false;
  }
  if (speech_encoder->SampleRateHz() % 100 != 0) return false;
  return num_cng_coefficients > 0 && num_cng_coefficients <= kCngMaxLpcOrder;
}

std::unique_ptr<AudioEncoderCng> AudioEncoderCng::Make(Config&& config) {
  if (!config.IsOk()) {
    RTC_LOG(LS_ERROR) << "Invalid configuration.";
    return nullptr;
  }
  return std::unique_ptr<AudioEncoderCng>(new AudioEncoderCng(std::move(config)));
}

AudioEncoderCng::AudioEncoderCng(Config&& config)
    : speech_encoder_(std::move(config.speech_encoder)),
      cng_payload_type_(config.payload_type),
      num_cng_coefficients_(config.num_cng_coefficients),
      sid_frame_interval_ms_(config.sid_frame_interval_ms),
      vad_(config.vad ? std::move(config.vad) : CreateVad(config.vad_mode)),
      cng_encoder_(
          new ComfortNoiseEncoder(SampleRateHz(), sid_frame_interval_ms_, num_cng_coefficients_)) {}

AudioEncoderCng::~AudioEncoderCng() = default;

int AudioEncoderCng::SampleRateHz() const { return speech_encoder_->SampleRateHz(); }

size_t AudioEncoderCng::NumChannels() const { return 1; }

int AudioEncoderCng::TimestampRateHz() const { return speech_encoder_->TimestampRateHz(); }

size_t AudioEncoderCng::BlocksInNextPacket() const { return speech_encoder_->BlocksInNextPacket(); }

size_t AudioEncoderCng::MaxBlocksPerPacket() const { return speech_encoder_->MaxBlocksPerPacket(); }

int AudioEncoderCng::TargetBitrate() const { return speech_encoder_->TargetBitrate(); }

void AudioEncoderCng::ResetEncoder() {
  speech_encoder_->ResetEncoder();
  speech_buffer_.clear();
  rtp_timestamps_.clear();
  last_frame_active_ = true;
  vad_->Reset();
  cng_encoder_.reset(
      new ComfortNoiseEncoder(SampleRateHz(), sid_frame_interval_ms_, num_cng_coefficients_));
}

bool AudioEncoderCng::SetFec(bool enable) { return speech_encoder_->SetFec(enable); }

bool AudioEncoderCng::SetDtx(bool enable) { return speech_encoder_->SetDtx(enable); }

bool AudioEncoderCng::SetApplicationMode(Application application) {
  return speech_encoder_->SetApplicationMode(application);
}

void AudioEncoderCng::SetMaxPlaybackRate(int frequency_hz) {
  speech_encoder_->SetMaxPlaybackRate(frequency_hz);
}

rtc::ArrayView<std::unique_ptr<AudioEncoder>> AudioEncoderCng::ContainedEncoders() {
  return rtc::ArrayView<std::unique_ptr<AudioEncoder>>(&speech_encoder_, 1);
}

void AudioEncoderCng::OnUplinkPacketLoss(float fraction) {
  speech_encoder_->OnUplinkPacketLoss(fraction);
}

void AudioEncoderCng::OnUplinkRecoverablePacketLoss(float fraction) {
  speech_encoder_->OnUplinkRecoverablePacketLoss(fraction);
}

void AudioEncoderCng::OnUplinkBandwidth(int target_bps, absl::optional<int64_t> bwe_period_ms) {
  speech_encoder_->OnUplinkBandwidth(target_bps, bwe_period_ms);
}

size_t AudioEncoderCng::SamplesPer10msFrame() const {
  return static_cast<size_t>(SampleRateHz() / 100);
}

AudioEncodeResult AudioEncoderCng::EncodeBody(uint32_t rtp_timestamp,
                                              rtc::ArrayView<const int16_t> audio,
                                              rtc::Buffer* encoded) {
  const size_t samples_per_10ms_frame = SamplesPer10msFrame();
  RTC_CHECK_EQ(speech_buffer_.size(), rtp_timestamps_.size() * samples_per_10ms_frame);
  rtp_timestamps_.push_back(rtp_timestamp);
  speech_buffer_.insert(speech_buffer_.end(), audio.data(), audio.data() + audio.size());
  const size_t frames_to_encode = speech_encoder_->BlocksInNextPacket();
  if (rtp_timestamps_.size() < frames_to_encode) return AudioEncodeResult();
  RTC_CHECK_LE(frames_to_encode * 10, static_cast<size_t>(kMaxFrameSizeMs))
      << "Frame size cannot be larger than " << kMaxFrameSizeMs << " ms when using VAD/CNG.";

  // The VAD takes 10, 20 or 30 ms at a time: 40 ms is split 20 + 20, 50 ms
  // 30 + 20 and 60 ms 30 + 30; the second part is analysed only when the
  // first is silent.
  const size_t blocks_in_first_vad_call =
      frames_to_encode == 4 ? 2 : std::min<size_t>(frames_to_encode, 3);
  const size_t blocks_in_second_vad_call = frames_to_encode - blocks_in_first_vad_call;
  Vad::Activity activity = vad_->VoiceActivity(
      speech_buffer_.data(), samples_per_10ms_frame * blocks_in_first_vad_call, SampleRateHz());
  if (activity == Vad::kPassive && blocks_in_second_vad_call > 0) {
    activity =
        vad_->VoiceActivity(&speech_buffer_[samples_per_10ms_frame * blocks_in_first_vad_call],
                            samples_per_10ms_frame * blocks_in_second_vad_call, SampleRateHz());
  }

  AudioEncodeResult info;
  if (activity == Vad::kPassive) {
    info = EncodePassive(frames_to_encode, encoded);
    last_frame_active_ = false;
  } else {
    if (activity == Vad::kError) {
      // Sending the packet as speech loses nothing; silence would.
      RTC_LOG(LS_ERROR) << "VAD failed; the packet is sent as speech.";
    }
    info = EncodeActive(frames_to_encode, encoded);
    last_frame_active_ = true;
  }

  speech_buffer_.erase(speech_buffer_.begin(),
                       speech_buffer_.begin() + frames_to_encode * samples_per_10ms_frame);
  rtp_timestamps_.erase(rtp_timestamps_.begin(), rtp_timestamps_.begin() + frames_to_encode);
  return info;
}

AudioEncodeResult AudioEncoderCng::EncodePassive(size_t frames_to_encode, rtc::Buffer* encoded) {
  bool force_sid = last_frame_active_;
  bool output_produced = false;
  const size_t samples_per_10ms_frame = SamplesPer10msFrame();
  AudioEncodeResult info;
  for (size_t i = 0; i < frames_to_encode; ++i) {
    const size_t encoded_bytes = cng_encoder_->Encode(
        rtc::ArrayView<const int16_t>(&speech_buffer_[i * samples_per_10ms_frame],
                                      samples_per_10ms_frame),
        force_sid, encoded);
    if (encoded_bytes > 0) {
      // The SID interval is at least one packet long.
      RTC_CHECK(!output_produced);
      info.encoded_bytes = encoded_bytes;
      output_produced = true;
      force_sid = false;
    }
  }
  info.encoded_timestamp = rtp_timestamps_.front();
  info.payload_type = cng_payload_type_;
  info.send_even_if_empty = true;
  info.speech = false;
  return info;
}

AudioEncodeResult AudioEncoderCng::EncodeActive(size_t frames_to_encode, rtc::Buffer* encoded) {
  const size_t samples_per_10ms_frame = SamplesPer10msFrame();
  AudioEncodeResult info;
  for (size_t i = 0; i < frames_to_encode; ++i) {
    info = speech_encoder_->Encode(
        rtp_timestamps_.front(),
        rtc::ArrayView<const int16_t>(&speech_buffer_[i * samples_per_10ms_frame],
                                      samples_per_10ms_frame),
        encoded);
    if (i + 1 == frames_to_encode) {
      RTC_CHECK_GT(info.encoded_bytes, 0u) << "Encoder didn't deliver data.";
    } else {
      RTC_CHECK_EQ(info.encoded_bytes, 0u) << "Encoder delivered data too early.";
    }
  }
  return info;
}

}  // namespace webrtc
