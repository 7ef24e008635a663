#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_PCM_TRACK_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_PCM_TRACK_H_

// The local audio track fed by an application's PCM sender: every frame
// pushed while the track is enabled and published goes to the PCM input its
// audio stream manager gave it on publishing (the connection's send node).
//
//   auto sender = factory->createAudioPcmDataSender();
//   auto track = service->createCustomAudioTrack(sender);
//   local_user->publishAudio(track);
//   sender->sendAudioPcmData(samples, 0, 480, 2, 1, 48000);   // 10 ms mono
//
// As with the sender, the bytes per sample cover every channel: 16-bit
// stereo is 4.
//
// Threads: the base track's operations on the major worker; frames on the
// pushing thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sek_sdk/src/engine_adapter/audio_pcm_input.h"
#include "sek_sdk/src/main/core/audio/audio_local_track.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class LocalAudioPcmTrack : public LocalAudioTrackImpl, public IAudioPcmDataSink {
 public:
  static constexpr const char* kPcmTag = "[LAC]";

  // A null sender: none until setAudioPcmDataSender.
  explicit LocalAudioPcmTrack(const qovix_refptr<IAudioPcmDataSender>& sender);

  // Becomes a sink of `sender` and stops being one of the previous sender
  // (that removal waits for a push inside this track). Not with a lock
  // held that a push takes.
  void setAudioPcmDataSender(const qovix_refptr<IAudioPcmDataSender>& sender);
  qovix_refptr<IAudioPcmDataSender> getAudioPcmDataSender() const;

  void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
              const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) override;
  // Drops the PCM input too. A track that is not attached only warns: it
  // has nothing to give back.
  void detach(DetachReason reason) override;
  // Takes the engine's PCM input.
  void takeEngineInput(IAudioStreamEngine* engine) override;
  // Where frames go while attached; null: nowhere.
  void setPcmInput(std::shared_ptr<IAudioPcmInput> input);

  // False when the frame went nowhere (not enabled, not attached, without a
  // PCM input, or refused there).
  bool onAudioPcmData(const void* data, uint32_t capture_timestamp, size_t samples_per_channel,
                      size_t bytes_per_sample, size_t number_of_channels,
                      uint32_t sample_rate_hz) override;

  bool hasPcmInput() const;

 protected:
  ~LocalAudioPcmTrack() override;

 private:
  mutable commons::Mutex sender_mutex_;
  qovix_refptr<IAudioPcmDataSender> sender_ GUARDED_BY(sender_mutex_);
  mutable commons::Mutex mutex_;
  // Held so that the input outlives every push that reached it.
  std::shared_ptr<IAudioPcmInput> input_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_PCM_TRACK_H_
