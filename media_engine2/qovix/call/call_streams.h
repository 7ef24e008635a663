#ifndef MEDIA_ENGINE2_QOVIX_CALL_CALL_STREAMS_H_
#define MEDIA_ENGINE2_QOVIX_CALL_CALL_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/rtp_config.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/audio/audio_receive_stream.h"
#include "media_engine2/webrtc/audio/audio_send_stream.h"
#include "media_engine2/webrtc/call/packet_receiver.h"
#include "media_engine2/webrtc/call/rtp_payload_params.h"
#include "media_engine2/webrtc/call/sync_source.h"
#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "media_engine2/webrtc/modules/congestion_controller/send_side_congestion_controller.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

class BitrateAllocator;
class CallStatsObserver;
class RemoteBitrateObserver;
class RtpPacketSinkInterface;
class RtpStreamReceiverController;
class TransportFeedbackSenderInterface;

// What the call needs of its streams. The streams themselves are built by an
// injected factory, so the call can run before (and without) the real ones.

// Every stream gets every RTCP packet of its media kind.
class CallRtcpSink {
 public:
  // Whether the stream took the packet.
  virtual bool DeliverRtcp(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~CallRtcpSink() = default;
};

class CallAudioSendStream : public CallRtcpSink {
 public:
  virtual ~CallAudioSendStream() = default;
  virtual const AudioSendStream::Config& config() const = 0;
  virtual void Stop() = 0;
  virtual RtpState GetRtpState() const = 0;
  virtual void SetTransportOverhead(int overhead_bytes) = 0;
};

class CallAudioReceiveStream : public CallRtcpSink {
 public:
  virtual ~CallAudioReceiveStream() = default;
  virtual const AudioReceiveStream::Config& config() const = 0;
  // null: the send stream is gone.
  virtual void AssociateSendStream(CallAudioSendStream* send_stream) = 0;
  // What lip sync of a video stream in the same sync group reads and moves;
  // null when the stream cannot take part (then the video plays unsynced).
  // Lives as long as the stream; the call unpairs the video before the
  // audio stream goes.
  virtual SyncSource* sync_source() { return nullptr; }
};

class CallVideoSendStream : public CallRtcpSink {
 public:
  virtual ~CallVideoSendStream() = default;
  virtual const VideoSendStream::Config& config() const = 0;
  virtual void Stop() = 0;
  // Stops for good and hands back the numbering state of every SSRC.
  virtual void StopPermanentlyAndGetRtpStates(
      std::map<uint32_t, RtpState>* rtp_states,
      std::map<uint32_t, RtpPayloadState>* payload_states) = 0;
  virtual void SetTransportOverhead(int overhead_bytes) = 0;
  // The statistic the call hands to its rate observer: the stream's
  // encoder target (bps).
  virtual uint32_t RateObserverStatistic() const = 0;
  virtual std::string track_id() const = 0;
  // A feedback source's bandwidth report (`value` names the source) in its
  // 32-byte form.
  virtual void ApplyStreamRate(int32_t value, const uint8_t record[32]) = 0;
  // A receiver's back-channel message: its source, the 16-bit identifier and
  // the payload, which the stream copies if it keeps it.
  virtual void ForwardSignal(int32_t source, uint16_t identifier, const uint8_t* payload,
                             size_t size) = 0;
};

class CallVideoReceiveStream : public CallRtcpSink {
 public:
  virtual ~CallVideoReceiveStream() = default;
  virtual const VideoReceiveStream::Config& config() const = 0;
  // null: no partner.
  virtual void SetSyncPartner(CallAudioReceiveStream* audio_stream) = 0;
  virtual void SignalNetworkState(NetworkState state) = 0;
  // Every RTP packet the stream took, recovered ones too, also goes to each
  // tap, in order, on the delivering thread. False: the stream cannot tap
  // (then a FlexFEC stream protecting it sees only its own packets).
  virtual bool AddPacketTap(RtpPacketSinkInterface* sink) {
    (void)sink;
    return false;
  }
  virtual void RemovePacketTap(RtpPacketSinkInterface* sink) { (void)sink; }
  // The path the packets came by is gone: what it left is dropped and the
  // picture goes on from the next key frame. A stream that keeps nothing
  // across packets has nothing to do.
  virtual void RestartFromKeyFrame() {}
};

// A FlexFEC receive stream as the call sees it.
struct FlexfecReceiveConfig {
  int32_t payload_type = -1;
  uint32_t remote_ssrc = 0;
  std::vector<uint32_t> protected_media_ssrcs;
  uint32_t local_ssrc = 0;
  RtcpMode rtcp_mode = RtcpMode::kCompound;
  // Where the stream's receiver reports go; not owned, may be null.
  Transport* rtcp_send_transport = nullptr;
  bool transport_cc = false;
  std::vector<RtpHeaderExtensionEntry> extensions;

  // "{payload_type: 118, remote_ssrc: 1, local_ssrc: 2, protected_media_ssrcs:
  // [3], transport_cc: off, rtp_header_extensions: []}"
  std::string ToString() const;
};

class CallFlexfecReceiveStream {
 public:
  virtual ~CallFlexfecReceiveStream() = default;
  virtual const FlexfecReceiveConfig& config() const = 0;
  // Where the media packets of the protected stream go; null when the stream
  // cannot rebuild anything.
  virtual RtpPacketSinkInterface* MediaPacketSink() { return nullptr; }
};

// Builds the call's streams. Receive streams open their receiver on the
// controller they are given; send streams register with the allocator.
class CallStreamFactory {
 public:
  virtual ~CallStreamFactory() = default;
  virtual std::unique_ptr<CallAudioSendStream> CreateAudioSendStream(
      const AudioSendStream::Config& config, const absl::optional<RtpState>& suspended_state,
      BitrateAllocator* allocator) = 0;
  virtual std::unique_ptr<CallAudioReceiveStream> CreateAudioReceiveStream(
      const AudioReceiveStream::Config& config, RtpStreamReceiverController* controller) = 0;
  virtual std::unique_ptr<CallVideoSendStream> CreateVideoSendStream(
      VideoSendStream::Config config, const std::map<uint32_t, RtpState>& suspended_states,
      const std::map<uint32_t, RtpPayloadState>& suspended_payload_states,
      BitrateAllocator* allocator) = 0;
  virtual std::unique_ptr<CallVideoReceiveStream> CreateVideoReceiveStream(
      const VideoReceiveStream::Config& config, RtpStreamReceiverController* controller) = 0;
  // `recovered` is where rebuilt media packets go.
  virtual std::unique_ptr<CallFlexfecReceiveStream> CreateFlexfecReceiveStream(
      const FlexfecReceiveConfig& config, RtpStreamReceiverController* controller,
      RecoveredPacketReceiver* recovered) = 0;
  // How long (ms) the audio send streams made so far sent RTP, from the
  // first packet of any to the last; -1 when none sent or the factory does
  // not keep it. Read once every stream is gone.
  virtual int64_t AudioSendingSpanMs() const { return -1; }
};

// The call's view of the send-side transport controller.
class CallTransportController {
 public:
  // Told every new target transfer rate, on the controller's queue.
  class TargetRateObserver {
   public:
    virtual void HandleTargetRateUpdate(const TargetTransferRate& rate) = 0;

   protected:
    virtual ~TargetRateObserver() = default;
  };

  virtual ~CallTransportController() = default;
  virtual void SetTargetRateObserver(TargetRateObserver* observer) = 0;
  virtual void SetNetworkAvailable(bool available) = 0;
  virtual void SetSendBitrateLimits(int32_t min_send_bitrate_bps, int32_t max_padding_bitrate_bps,
                                    int32_t total_bitrate_bps) = 0;
  virtual void SetPacketFeedbackAvailable(bool available) = 0;
  virtual int64_t PacerQueueDelayMs() const = 0;
  // The congestion controller's statistics block, carried unread into the
  // call's statistics.
  using CongestionBlock = SendSideCongestionController::CongestionStatsRecord;
  virtual CongestionBlock CongestionStats() const { return CongestionBlock(); }
  virtual int64_t FirstPacketTimeMs() const = 0;
  virtual void HandleSentPacket(int64_t packet_id, int64_t send_time_ms) = 0;
  virtual void NotifySequenceSent(int32_t sequence_number) = 0;
  // The receive-side controller's two ways back to the network.
  virtual RemoteBitrateObserver* RemoteBitrateObserverFace() = 0;
  virtual TransportFeedbackSenderInterface* FeedbackSenderFace() = 0;
  // Told the call's round-trip times; null when the controller has no use
  // for them.
  virtual CallStatsObserver* RttObserver() { return nullptr; }
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_CALL_CALL_STREAMS_H_
