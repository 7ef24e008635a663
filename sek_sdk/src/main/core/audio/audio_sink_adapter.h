#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_SINK_ADAPTER_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_SINK_ADAPTER_H_

// Hands a frame processor's frames to an application audio sink in the
// rate and channel count the sink wants (the frame's own where a want is
// 0), as 16-bit PCM.
//
// Thread: frames arrive on the capture thread only.

#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

class AudioSinkAdapter : public IAudioFrameSink {
 public:
  AudioSinkAdapter(qovix_refptr<IAudioSinkBase> sink, const AudioSinkWants& wants);
  ~AudioSinkAdapter() override = default;
  AudioSinkAdapter(const AudioSinkAdapter&) = delete;
  AudioSinkAdapter& operator=(const AudioSinkAdapter&) = delete;

  void onFrame(const webrtc::AudioFrame& frame) override;

 private:
  const qovix_refptr<IAudioSinkBase> sink_;
  const AudioSinkWants wants_;
  webrtc::PushResampler<int16_t> resampler_;
  AudioPcmFrame pcm_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_SINK_ADAPTER_H_
