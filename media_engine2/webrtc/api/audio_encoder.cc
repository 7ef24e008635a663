#include "media_engine2/webrtc/api/audio_encoder.h"

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {

int AudioEncoder::TimestampRateHz() const { return SampleRateHz(); }

bool AudioEncoder::SetFec(bool enable) { return !enable; }

bool AudioEncoder::SetDtx(bool enable) { return !enable; }

bool AudioEncoder::DtxEnabled() const { return false; }

bool AudioEncoder::SetApplicationMode(Application) { return false; }

void AudioEncoder::SetMaxPlaybackRate(int) {}

void AudioEncoder::SetTargetBitrate(int) {}

rtc::ArrayView<std::unique_ptr<AudioEncoder>> AudioEncoder::ContainedEncoders() { return {}; }

bool AudioEncoder::EnableNetworkAdaptor(const std::string&, RtcEventLog*) { return false; }

void AudioEncoder::DisableNetworkAdaptor() {}

void AudioEncoder::OnUplinkPacketLoss(float) {}

void AudioEncoder::OnUplinkRecoverablePacketLoss(float) {}

void AudioEncoder::OnTargetAudioBitrate(int target_bps) {
  OnUplinkBandwidth(target_bps, absl::nullopt);
}

void AudioEncoder::OnUplinkBandwidth(int, absl::optional<int64_t>) {}

void AudioEncoder::OnRtt(int) {}

void AudioEncoder::OnOverhead(size_t) {}

void AudioEncoder::SetFrameLengthRange(int, int) {}

AudioNetworkAdaptorStats AudioEncoder::NetworkAdaptorStats() const { return {}; }

AudioEncodeResult AudioEncoder::Encode(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                                       rtc::Buffer* encoded) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioEncoder::Encode");
  RTC_CHECK_EQ(audio.size(), static_cast<size_t>(NumChannels() * SampleRateHz() / 100));
  const size_t old_size = encoded->size();
  AudioEncodeResult info = EncodeBody(rtp_timestamp, audio, encoded);
  RTC_CHECK_EQ(encoded->size() - old_size, info.encoded_bytes);
  return info;
}

}  // namespace webrtc
