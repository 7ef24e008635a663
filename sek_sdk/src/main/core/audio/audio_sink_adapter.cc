#include "sek_sdk/src/main/core/audio/audio_sink_adapter.h"

#include <utility>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"

namespace qovix {
namespace rtc {

AudioSinkAdapter::AudioSinkAdapter(qovix_refptr<IAudioSinkBase> sink, const AudioSinkWants& wants)
    : sink_(std::move(sink)), wants_(wants) {}

void AudioSinkAdapter::onFrame(const webrtc::AudioFrame& frame) {
  if (!sink_ || frame.num_channels_ == 0 || frame.sample_rate_hz_ <= 0) return;
  const int rate = wants_.samplesPerSec > 0 ? wants_.samplesPerSec : frame.sample_rate_hz_;
  const size_t channels = wants_.channels > 0 ? wants_.channels : frame.num_channels_;
  if (channels > 2 ||
      static_cast<size_t>(rate / 100) * channels > AudioPcmFrame::kMaxDataSizeSamples) {
    return;
  }
  int written = resampleAudioFrame(frame, rate, &resampler_, pcm_.data);
  if (written <= 0) return;
  size_t frames = static_cast<size_t>(written) / frame.num_channels_;
  convertChannelsInPlace(frames, frame.num_channels_, channels, pcm_.data,
                         AudioPcmFrame::kMaxDataSizeSamples);
  pcm_.captureTimestamp = frame.timestamp_;
  pcm_.samplesPerChannel = static_cast<uint32_t>(frames);
  pcm_.sampleRateHz = rate;
  pcm_.numChannels = static_cast<uint32_t>(channels);
  pcm_.bytesPerSample = 2;
  sink_->onAudioFrame(pcm_);
}

}  // namespace rtc
}  // namespace qovix
