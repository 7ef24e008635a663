#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_FRAME_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_FRAME_H_

// The local audio track fed with encoded frames that are decoded and then
// sent as PCM, as the PCM track sends its frames. Each publishing gives the
// track a new PCM data sender from the node factory; the decoder's PCM goes
// into that sender, and from it into the PCM track's path.
//
//   auto track = service->createCustomAudioTrack(sender, MIX_ENABLED);
//   track->setEnabled(true);
//   local_user->publishAudio(track);
//   sender->sendEncodedAudioFrame(opus, size, info);   // decoded, sent
//
// Thread: attach and detach on the major worker; frames on the pushing
// thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sek_sdk/src/engine_adapter/base/audio_track_inputs.h"
#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

class LocalAudioTrackFrameImpl : public LocalAudioPcmTrack, public IAudioEncodedFrameSink {
 public:
  static constexpr const char* kTag = "[LAF]";

  // A null factory: the track makes its PCM data senders itself.
  LocalAudioTrackFrameImpl(qovix_refptr<IMediaNodeFactory> factory,
                           qovix_refptr<IAudioEncodedFrameSender> sender,
                           std::unique_ptr<IAudioFrameDecoder> decoder);

  // A new PCM data sender, the PCM track's attach, and the decoder's PCM
  // into that sender.
  void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
              const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) override;
  // The decoder's PCM goes nowhere, then the PCM track's detach.
  void detach(DetachReason reason) override;

  // True when the frame went to the decoder.
  bool onEncodedAudioFrame(const uint8_t* payload, size_t size,
                           const EncodedAudioFrameInfo& info) override;

 protected:
  ~LocalAudioTrackFrameImpl() override;

 private:
  class SenderOutput;

  void detachOutput();

  const qovix_refptr<IMediaNodeFactory> factory_;
  const qovix_refptr<IAudioEncodedFrameSender> frame_sender_;
  const std::unique_ptr<IAudioFrameDecoder> decoder_;
  // Major worker: the decoder's output into the current PCM data sender.
  std::unique_ptr<SenderOutput> output_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_FRAME_H_
