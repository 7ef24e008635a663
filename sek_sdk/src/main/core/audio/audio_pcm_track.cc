#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"

#include <utility>

#include "sek_sdk/src/main/core/media_sender_nodes.h"

namespace qovix {
namespace rtc {

LocalAudioPcmTrack::LocalAudioPcmTrack(qovix_refptr<IAudioPcmDataSender> sender)
    : sender_(std::move(sender)) {
  if (sender_) sender_->addSink(this);
}

LocalAudioPcmTrack::~LocalAudioPcmTrack() {
  // Once the removal returns no push is inside this track any more.
  if (auto* own = dynamic_cast<AudioPcmDataSenderImpl*>(sender_.get())) {
    own->removeSink(this);
  } else if (sender_) {
    sender_->clearSinks();
  }
}

void LocalAudioPcmTrack::attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                                const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) {
  LocalAudioTrackImpl::attach(audio_state, node, source_id);
  attached_.store(true);
}

void LocalAudioPcmTrack::setPcmInput(std::shared_ptr<IAudioPcmInput> input) {
  commons::MutexLock lock(&mutex_);
  input_ = std::move(input);
}

void LocalAudioPcmTrack::detach(DetachReason reason) {
  {
    commons::MutexLock lock(&mutex_);
    input_.reset();
    attached_.store(false);
  }
  LocalAudioTrackImpl::detach(reason);
}

bool LocalAudioPcmTrack::hasPcmInput() const {
  commons::MutexLock lock(&mutex_);
  return input_ != nullptr;
}

bool LocalAudioPcmTrack::onAudioPcmData(const void* data, uint32_t capture_timestamp,
                                        size_t samples_per_channel, size_t bytes_per_sample,
                                        size_t number_of_channels, uint32_t sample_rate_hz) {
  (void)capture_timestamp;
  // As the PCM sender counts it, one sample covers every channel.
  if (!enabled_.load() || data == nullptr ||
      bytes_per_sample != sizeof(int16_t) * number_of_channels) {
    return false;
  }
  commons::MutexLock lock(&mutex_);
  if (input_ == nullptr || !attached_.load()) return false;
  return input_->pushPcm(static_cast<const int16_t*>(data), samples_per_channel, number_of_channels,
                         sample_rate_hz) == 0;
}

}  // namespace rtc
}  // namespace qovix
