#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_STREAM_BUILDER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_STREAM_BUILDER_H_

// Creates and destroys the media engine's audio streams of one connection's
// call: send streams from the codec table entry of a payload type and
// profile, receive streams from the decoder table and the jitter-buffer
// audio options. Every stream made is registered with the statistics
// collector until it is destroyed. Once the call is gone nothing is made and
// nothing is destroyed (the streams went with the call).
//
// Thread: no worker of its own; called on the tracks' and the tx mixer's
// workers. The call is held for the length of each operation.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/audio/audio_receive_stream.h"
#include "media_engine2/webrtc/audio/audio_send_stream.h"
#include "media_engine2/webrtc/audio/audio_state.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio/audio_node_base.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"

namespace qovix {
namespace rtc {

// What the builder needs of the local user's audio engine core.
struct AudioEngineCore {
  ::rtc::scoped_refptr<webrtc::AudioEncoderFactory> encoderFactory;
  ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoderFactory;
  ::rtc::scoped_refptr<webrtc::AudioState> audioState;
};

// The audio stream operations of the media engine's call.
class IAudioStreamCall {
 public:
  virtual ~IAudioStreamCall() = default;
  virtual webrtc::CallAudioSendStream* createAudioSendStream(
      const webrtc::AudioSendStream::Config& config) = 0;
  virtual void destroyAudioSendStream(webrtc::CallAudioSendStream* stream) = 0;
  virtual webrtc::CallAudioReceiveStream* createAudioReceiveStream(
      const webrtc::AudioReceiveStream::Config& config) = 0;
  virtual void destroyAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) = 0;
};

// The process-wide statistics collector's view of audio streams.
class IAudioStreamStatsRegistry {
 public:
  virtual void registerAudioSendStream(webrtc::CallAudioSendStream* stream) = 0;
  virtual void unregisterAudioSendStream(webrtc::CallAudioSendStream* stream) = 0;
  virtual void registerAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) = 0;
  virtual void unregisterAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) = 0;

 protected:
  virtual ~IAudioStreamStatsRegistry() = default;
};

// Makes and ends the send streams of a connection (the connection's audio
// stream builder).
class IAudioSendProcessor {
 public:
  virtual ~IAudioSendProcessor() = default;
  virtual webrtc::CallAudioSendStream* createSendStream(uint32_t ssrc, int payload_type,
                                                        webrtc::Transport* transport, int profile,
                                                        int mode) = 0;
  virtual void destroySendStream(webrtc::CallAudioSendStream* stream) = 0;
};

class AudioStreamBuilder : public AudioNodeBase, public IAudioSendProcessor {
 public:
  // The send mode without pacing: packets leave at once and audio FEC is on.
  static constexpr int kDirectSendMode = 3;
  static constexpr int kMinSendBitrate = 10000;

  using OptionsReader = std::function<AudioOptions()>;

  // `stats` may be null; `options` reads the audio engine's current options.
  AudioStreamBuilder(AudioEngineCore core, std::weak_ptr<IAudioStreamCall> call,
                     IAudioStreamStatsRegistry* stats, OptionsReader options);
  ~AudioStreamBuilder() override;

  // Null without a codec table entry, without the call or when the call
  // refuses.
  webrtc::CallAudioSendStream* createSendStream(uint32_t ssrc, int payload_type,
                                                webrtc::Transport* transport, int profile,
                                                int mode) override;
  void destroySendStream(webrtc::CallAudioSendStream* stream) override;
  webrtc::CallAudioReceiveStream* createReceiveStream(uint32_t local_ssrc, uint32_t remote_ssrc,
                                                      const std::string& sync_group,
                                                      webrtc::Transport* rtcp_transport);
  void destroyReceiveStream(webrtc::CallAudioReceiveStream* stream);

 private:
  AudioEngineCore core_;
  std::weak_ptr<IAudioStreamCall> call_;
  IAudioStreamStatsRegistry* const stats_;
  const OptionsReader options_;
};

// Serves the builder from a media-engine call (or anything with the same
// four operations) that `owner` keeps alive.
template <typename Call>
class AudioStreamCallAdapter : public IAudioStreamCall {
 public:
  explicit AudioStreamCallAdapter(Call* call) : call_(call) {}
  webrtc::CallAudioSendStream* createAudioSendStream(
      const webrtc::AudioSendStream::Config& config) override {
    return call_->CreateAudioSendStream(config);
  }
  void destroyAudioSendStream(webrtc::CallAudioSendStream* stream) override {
    call_->DestroyAudioSendStream(stream);
  }
  webrtc::CallAudioReceiveStream* createAudioReceiveStream(
      const webrtc::AudioReceiveStream::Config& config) override {
    return call_->CreateAudioReceiveStream(config);
  }
  void destroyAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) override {
    call_->DestroyAudioReceiveStream(stream);
  }

 private:
  Call* const call_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_STREAM_BUILDER_H_
