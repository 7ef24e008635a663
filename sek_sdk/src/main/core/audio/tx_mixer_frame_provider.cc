#include "sek_sdk/src/main/core/audio/tx_mixer_frame_provider.h"

#include "media_engine2/webrtc/api/audio_frame.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

TxMixerFrameProvider::~TxMixerFrameProvider() {
  commons::MutexLock lock(&mutex_);
  while (!queue_.empty()) delete queue_.popFront();
}

void TxMixerFrameProvider::deliverMixedFrame(const int16_t* samples, size_t samples_per_channel,
                                             size_t bytes_per_sample, size_t channels,
                                             uint32_t sample_rate) {
  (void)bytes_per_sample;
  // Checked before anything is copied: Fill would read past `samples` and
  // overrun the frame for a count the frame cannot hold.
  if (samples == nullptr || channels == 0 ||
      samples_per_channel > webrtc::AudioFrame::kMaxDataSizeSamples / channels) {
    refused_.fetch_add(1);
    return;
  }
  webrtc::AudioFrame* frame = pool_.get().release();
  frame->Fill(0, samples, samples_per_channel, static_cast<int>(sample_rate),
              webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, channels);
  webrtc::AudioFrame* dropped = nullptr;
  {
    commons::MutexLock lock(&mutex_);
    if (queue_.full()) dropped = queue_.popFront();
    queue_.pushBack(frame);
  }
  if (dropped != nullptr) {
    dropped_.fetch_add(1);
    returnFrame(dropped);
  }
}

webrtc::AudioFrame* TxMixerFrameProvider::takeFrame() {
  if (pending_notifications_.load() > 0) {
    commons::MutexLock lock(&tracks_mutex_);
    // Re-checked under the lock so that two takers notify once per
    // registration.
    if (pending_notifications_.load() > 0) {
      for (TrackStateLog* log : tracks_) {
        log->setState(static_cast<int64_t>(commons::tickMs()), LOCAL_AUDIO_STREAM_STATE_ENCODING,
                      0);
      }
      pending_notifications_.fetch_sub(1);
    }
  }
  commons::MutexLock lock(&mutex_);
  if (pre_buffering_) {
    if (queue_.size() < kPreBufferFrames) return nullptr;
    pre_buffering_ = false;
  }
  if (queue_.empty()) return nullptr;
  return queue_.popFront();
}

void TxMixerFrameProvider::returnFrame(webrtc::AudioFrame* frame) {
  pool_.put(std::unique_ptr<webrtc::AudioFrame>(frame));
}

void TxMixerFrameProvider::registerTrack(TrackStateLog* log) {
  commons::MutexLock lock(&tracks_mutex_);
  if (tracks_.insert(log).second) pending_notifications_.fetch_add(1);
}

void TxMixerFrameProvider::unregisterTrack(TrackStateLog* log) {
  commons::MutexLock lock(&tracks_mutex_);
  tracks_.erase(log);
}

size_t TxMixerFrameProvider::queued() {
  commons::MutexLock lock(&mutex_);
  return queue_.size();
}

size_t TxMixerFrameProvider::pooled() { return pool_.size(); }

}  // namespace rtc
}  // namespace qovix
