#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_TX_MIXER_FRAME_PROVIDER_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_TX_MIXER_FRAME_PROVIDER_H_

// Joins the transmit mixer's timer thread to the capture thread while a
// microphone track is published: the mixer delivers its mixed frames here,
// and the capture processor takes them one per processed microphone frame.
// Nothing is handed out until 5 frames are queued (once per provider); at
// most 15 wait, the oldest going first. Frames are recycled through the
// audio frame pool (at most 1000, the newest returned handed out first).
//
//   provider.registerTrack(&track.stateLog());
//   transmit_mixer->setFrameOutput(&provider);
//   capture_processor->setMixInput(&provider);
//
// Thread: the mixer's thread delivers, the capture thread takes; the
// queue, pool and tracks each have their own lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/facilities/tools/audio_tools.h"
#include "sek_sdk/src/main/core/audio/bounded_ring.h"
#include "sek_sdk/src/main/core/audio/track_state_log.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class TxMixerFrameProvider : public IMixedFrameOutput, public IAudioMixInput {
 public:
  static constexpr size_t kPreBufferFrames = 5;
  static constexpr size_t kMaxQueuedFrames = 15;
  static constexpr size_t kMaxPooledFrames = util::AudioFramePool::kMaxFrames;

  TxMixerFrameProvider() = default;
  ~TxMixerFrameProvider() override;
  TxMixerFrameProvider(const TxMixerFrameProvider&) = delete;
  TxMixerFrameProvider& operator=(const TxMixerFrameProvider&) = delete;

  // A frame larger than an AudioFrame holds is refused and counted.
  void deliverMixedFrame(const int16_t* samples, size_t samples_per_channel,
                         size_t bytes_per_sample, size_t channels, uint32_t sample_rate) override;
  // Null while pre-buffering or when nothing is queued.
  webrtc::AudioFrame* takeFrame() override;
  void returnFrame(webrtc::AudioFrame* frame) override;

  // A registered track is told, through its state log, that audio flows
  // (state 2) on the next take.
  void registerTrack(TrackStateLog* log);
  void unregisterTrack(TrackStateLog* log);

  size_t queued();
  size_t pooled();
  uint64_t refusedFrames() const { return refused_.load(); }
  uint64_t droppedFrames() const { return dropped_.load(); }

 private:
  std::atomic<int32_t> pending_notifications_{0};
  commons::Mutex mutex_;
  bool pre_buffering_ GUARDED_BY(mutex_) = true;
  BoundedRing<webrtc::AudioFrame*, kMaxQueuedFrames> queue_ GUARDED_BY(mutex_);
  util::AudioFramePool pool_;
  commons::Mutex tracks_mutex_;
  std::set<TrackStateLog*> tracks_ GUARDED_BY(tracks_mutex_);
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_TX_MIXER_FRAME_PROVIDER_H_
