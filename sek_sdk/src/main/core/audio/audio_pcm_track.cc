#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"

#include <utility>

#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

// Once the removal returns no push is inside `sink` any more.
void leaveSender(IAudioPcmDataSender* sender, IAudioPcmDataSink* sink) {
  if (auto* own = dynamic_cast<AudioPcmDataSenderImpl*>(sender)) {
    own->removeSink(sink);
  } else if (sender != nullptr) {
    sender->clearSinks();
  }
}

}  // namespace

LocalAudioPcmTrack::LocalAudioPcmTrack(const qovix_refptr<IAudioPcmDataSender>& sender) {
  setAudioPcmDataSender(sender);
}

LocalAudioPcmTrack::~LocalAudioPcmTrack() {
  // A track still published goes with its publication; otherwise this only
  // says so.
  detach(TRACK_DESTROYED);
  setAudioPcmDataSender(nullptr);
}

void LocalAudioPcmTrack::setAudioPcmDataSender(const qovix_refptr<IAudioPcmDataSender>& sender) {
  qovix_refptr<IAudioPcmDataSender> old;
  {
    commons::MutexLock lock(&sender_mutex_);
    if (sender_ == sender) return;
    old = sender_;
    sender_ = sender;
  }
  leaveSender(old.get(), this);
  if (sender) sender->addSink(this);
}

qovix_refptr<IAudioPcmDataSender> LocalAudioPcmTrack::getAudioPcmDataSender() const {
  commons::MutexLock lock(&sender_mutex_);
  return sender_;
}

void LocalAudioPcmTrack::attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                                const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) {
  LocalAudioTrackImpl::attach(audio_state, node, source_id);
  attached_.store(true);
}

void LocalAudioPcmTrack::takeEngineInput(IAudioStreamEngine* engine) {
  setPcmInput(engine != nullptr ? engine->pcmInput() : nullptr);
}

void LocalAudioPcmTrack::setPcmInput(std::shared_ptr<IAudioPcmInput> input) {
  commons::MutexLock lock(&mutex_);
  input_ = std::move(input);
}

void LocalAudioPcmTrack::detach(DetachReason reason) {
  bool was_attached = false;
  {
    commons::MutexLock lock(&mutex_);
    input_.reset();
    was_attached = attached_.exchange(false);
  }
  if (!was_attached) {
    commons::log(commons::kLogWarning, "%s: Local audio pcm track has not been published", kPcmTag);
    return;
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
