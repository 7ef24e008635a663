#ifndef MEDIA_ENGINE2_QOVIX_CALL_AUDIO_CALL_STREAMS_H_
#define MEDIA_ENGINE2_QOVIX_CALL_AUDIO_CALL_STREAMS_H_

// The call's audio streams made of the real audio send and receive streams:
// a stream factory that wraps each in the face the call expects, opens the
// receive stream's receiver on the call's controller, and gathers the send
// streams' active spans into the call's lifetime. Video and FlexFEC streams
// come from another factory.
//
// Thread: the call's configuration thread uses the factory and its streams;
// received RTP reaches a receive stream on the network thread through the
// controller.

#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/webrtc/audio/audio_receive_stream_impl.h"
#include "media_engine2/webrtc/audio/audio_send_stream_impl.h"
#include "media_engine2/webrtc/audio/timed_transport.h"
#include "media_engine2/webrtc/call/rtp_demuxer.h"
#include "media_engine2/webrtc/call/rtp_stream_receiver_controller.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioCallStreamFactory : public CallStreamFactory {
 public:
  // Everything outlives the factory and the streams it made.
  struct Dependencies {
    rtc::scoped_refptr<AudioState> audio_state;
    RtpTransportControllerSendInterface* transport = nullptr;
    ProcessThread* process_thread = nullptr;
    PacketRouter* packet_router = nullptr;
    RtcEventLog* event_log = nullptr;
    RtcpRttStats* rtt_stats = nullptr;
    // Makes the video and FlexFEC streams. Without it the call must be
    // asked for audio streams only: the others come back null.
    CallStreamFactory* other = nullptr;
  };

  explicit AudioCallStreamFactory(const Dependencies& dependencies);

  std::unique_ptr<CallAudioSendStream> CreateAudioSendStream(
      const AudioSendStream::Config& config, const absl::optional<RtpState>& suspended_state,
      BitrateAllocator* allocator) override;
  std::unique_ptr<CallAudioReceiveStream> CreateAudioReceiveStream(
      const AudioReceiveStream::Config& config, RtpStreamReceiverController* controller) override;
  std::unique_ptr<CallVideoSendStream> CreateVideoSendStream(
      VideoSendStream::Config config, const std::map<uint32_t, RtpState>& suspended_states,
      const std::map<uint32_t, RtpPayloadState>& suspended_payload_states,
      BitrateAllocator* allocator) override;
  std::unique_ptr<CallVideoReceiveStream> CreateVideoReceiveStream(
      const VideoReceiveStream::Config& config, RtpStreamReceiverController* controller) override;
  std::unique_ptr<CallFlexfecReceiveStream> CreateFlexfecReceiveStream(
      const FlexfecReceiveConfig& config, RtpStreamReceiverController* controller,
      RecoveredPacketReceiver* recovered) override;

  // The span over which any send stream already destroyed was sending.
  const TimeInterval& call_lifetime() const { return call_lifetime_; }
  int64_t AudioSendingSpanMs() const override {
    return call_lifetime_.Empty() ? -1 : call_lifetime_.Length();
  }

 private:
  const Dependencies dependencies_;
  TimeInterval call_lifetime_;
};

// A send stream as the call sees it.
class AudioCallSendStream final : public CallAudioSendStream {
 public:
  explicit AudioCallSendStream(std::unique_ptr<internal::AudioSendStream> stream)
      : stream_(std::move(stream)) {}
  const AudioSendStream::Config& config() const override { return stream_->GetConfig(); }
  void Stop() override { stream_->Stop(); }
  RtpState GetRtpState() const override { return stream_->GetRtpState(); }
  void SetTransportOverhead(int overhead_bytes) override {
    stream_->SetTransportOverhead(overhead_bytes);
  }
  bool DeliverRtcp(const uint8_t* packet, size_t length) override {
    return stream_->DeliverRtcp(packet, length);
  }
  internal::AudioSendStream* stream() { return stream_.get(); }

 private:
  const std::unique_ptr<internal::AudioSendStream> stream_;
};

// A receive stream as the call sees it; its receiver goes before it does.
// It is also the audio side of lip sync.
// Thread: the configuration thread; the video stream's synchroniser reads
// and moves it on the process thread.
class AudioCallReceiveStream final : public CallAudioReceiveStream,
                                     public RtpPacketSinkInterface,
                                     public SyncSource {
 public:
  AudioCallReceiveStream(std::unique_ptr<internal::AudioReceiveStream> stream,
                         RtpStreamReceiverController* controller);
  ~AudioCallReceiveStream() override;
  const AudioReceiveStream::Config& config() const override { return stream_->config(); }
  // `send_stream` must be one of AudioCallStreamFactory's, or null.
  void AssociateSendStream(CallAudioSendStream* send_stream) override;
  bool DeliverRtcp(const uint8_t* packet, size_t length) override {
    return stream_->DeliverRtcp(packet, length);
  }
  void OnRtpPacket(const RtpPacketReceived& packet) override { stream_->DeliverRtp(packet); }
  SyncSource* sync_source() override { return this; }
  internal::AudioReceiveStream* stream() { return stream_.get(); }

  // SyncSource: the channel's newest packet and sender report, its delay
  // estimate and its minimum playout delay.
  int GetSyncId() const override { return static_cast<int>(config().rtp.remote_ssrc); }
  absl::optional<SyncInfo> ReadSyncInfo() const override;
  uint32_t PlayoutRtpTimestamp() const override { return stream_->GetPlayoutTimestamp(); }
  // Lip sync's floor (process thread); never below the base below.
  void SetPlayoutDelayFloor(int delay_ms) override;
  // The least delay the jitter buffer holds whatever lip sync asks (the
  // receiving user's role decides it); 0 for none. Any thread.
  void SetBasePlayoutDelay(int delay_ms);

 private:
  // With delay_mutex_ held.
  void ApplyMinimumDelay();

  const std::unique_ptr<internal::AudioReceiveStream> stream_;
  std::unique_ptr<RtpStreamReceiverInterface> receiver_;
  // Both callers set the one minimum of the jitter buffer, so the larger
  // wins.
  rtc::Mutex delay_mutex_;
  int base_delay_ms_ = 0;  // guarded by delay_mutex_
  int sync_floor_ms_ = 0;  // guarded by delay_mutex_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_CALL_AUDIO_CALL_STREAMS_H_
