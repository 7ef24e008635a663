#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_RECEIVE_STREAM_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_RECEIVE_STREAM_IMPL_H_

// One incoming audio stream of a call: its receive VoiceChannel behind a
// proxy, a source of the mixer while started, and the audio side of
// audio/video synchronisation.
//
// Thread: configuration, Start, Stop, statistics and destruction on the
// worker thread; RTP and RTCP arrive on the network thread; the mixer calls
// the source operations on the playout thread; the synchroniser calls the
// sync operations on its own thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/audio/audio_receive_stream.h"
#include "media_engine2/webrtc/audio/voice_channel_proxy.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer.h"

namespace webrtc {

class PacketRouter;
class ProcessThread;
class RtcEventLog;

namespace internal {

class AudioSendStream;
class AudioState;

class AudioReceiveStream final : public webrtc::AudioReceiveStream, public AudioMixer::Source {
 public:
  // What the synchroniser reads: the channel's sync info with the current
  // delay added.
  struct SyncInfo {
    AudioSyncInfo info;
    int current_delay_ms = 0;
  };

  // The stream does not open its RTP receiver itself: the call routes the
  // remote SSRC's packets to DeliverRtp.
  AudioReceiveStream(PacketRouter* packet_router, ProcessThread* module_process_thread,
                     const webrtc::AudioReceiveStream::Config& config,
                     const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                     RtcEventLog* event_log);
  ~AudioReceiveStream() override;
  AudioReceiveStream(const AudioReceiveStream&) = delete;
  AudioReceiveStream& operator=(const AudioReceiveStream&) = delete;

  // webrtc::AudioReceiveStream.
  void Reconfigure(const Config& config) override;
  void Start() override;
  void Stop() override;
  Stats GetStats() const override;
  void SetGain(float gain) override;
  void SetSink(AudioSinkInterface* sink);
  std::vector<RtpSource> GetSources() const;
  void SetRtpPacketInterceptor(RtpPacketInterceptor* interceptor);

  // AudioMixer::Source, on the playout thread.
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* audio_frame) override;
  int Ssrc() const override { return static_cast<int>(config_.rtp.remote_ssrc); }
  int PreferredSampleRate() const override;

  // Synchronisation.
  absl::optional<SyncInfo> GetInfo() const;
  uint32_t GetPlayoutTimestamp() const;
  // Clamped to 0..10000 ms.
  void SetMinimumPlayoutDelay(int delay_ms);

  // For the call.
  void DeliverRtp(const RtpPacketReceived& packet);
  bool DeliverRtcp(const uint8_t* packet, size_t length);
  void AssociateSendStream(const AudioSendStream* send_stream);
  const Config& config() const { return config_; }
  bool playing() const { return playing_; }

 private:
  void ConfigureStream(const Config& new_config, bool first_time);
  internal::AudioState* audio_state() const;

  Config config_;
  rtc::scoped_refptr<webrtc::AudioState> audio_state_;
  std::unique_ptr<VoiceChannelProxy> channel_proxy_;
  const AudioSendStream* associated_send_stream_ = nullptr;
  bool playing_ = false;
};

}  // namespace internal
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_RECEIVE_STREAM_IMPL_H_
