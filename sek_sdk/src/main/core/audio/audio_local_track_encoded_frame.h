#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_ENCODED_FRAME_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_ENCODED_FRAME_H_

// The local audio track fed with frames the application has already
// encoded, passed on without decoding: every frame pushed through its
// sender while the track is enabled and published goes to the encoded-frame
// input its audio stream manager's engine made for it on publishing.
//
//   qovix_refptr<IAudioEncodedFrameSender> sender(
//       new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>());
//   auto track = service->createCustomAudioTrack(sender, MIX_DISABLED);
//   track->setEnabled(true);
//   local_user->publishAudio(track);
//   sender->sendEncodedAudioFrame(opus, size, info);   // 20 ms of Opus
//
// The track is not registered with the statistics collector and keeps
// source id 0; once attached, enabling it reports state 2 even after an
// unpublish.
//
// Thread: attach, detach and the base's operations on the major worker;
// frames on the pushing thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sek_sdk/src/engine_adapter/base/audio_track_inputs.h"
#include "sek_sdk/src/main/core/audio/audio_local_track.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class LocalAudioTrackEncodedFrameImpl : public LocalAudioTrackImpl, public IAudioEncodedFrameSink {
 public:
  static constexpr const char* kTag = "[LAE]";

  explicit LocalAudioTrackEncodedFrameImpl(qovix_refptr<IAudioEncodedFrameSender> sender);

  // Keeps the node and marks the track attached; no statistics entry.
  void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
              const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) override;
  // The base's detach, and the input goes: nothing is sent once unpublished.
  void detach(DetachReason reason) override;
  // Takes a new encoded-frame input of the engine.
  void takeEngineInput(IAudioStreamEngine* engine) override;
  void setEncodedFrameInput(std::shared_ptr<IAudioEncodedFrameInput> input);

  // False when the frame went nowhere (not enabled, without an input, or
  // refused there).
  bool onEncodedAudioFrame(const uint8_t* payload, size_t size,
                           const EncodedAudioFrameInfo& info) override;

  bool hasInput() const;

 protected:
  ~LocalAudioTrackEncodedFrameImpl() override;

 private:
  const qovix_refptr<IAudioEncodedFrameSender> sender_;
  mutable commons::Mutex mutex_;
  std::shared_ptr<AudioNodeBase> node_ GUARDED_BY(mutex_);
  // Held so that the input outlives every push that reached it.
  std::shared_ptr<IAudioEncodedFrameInput> input_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_ENCODED_FRAME_H_
