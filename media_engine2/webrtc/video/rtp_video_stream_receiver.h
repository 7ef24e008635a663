#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_

// The packet side of one video receive stream: takes the stream's RTP
// packets (and its RTX stream's, unwrapped) from the call's demultiplexer,
// unwraps RED and recovers lost packets with ULPFEC, depacketises by codec,
// fixes H.264 parameter sets, assembles frames in the packet buffer, settles
// their references in the reference finder and hands complete frames to the
// receive stream. It owns the stream's receive-only RTP/RTCP module (receiver
// reports, NACK, PLI, decode feedback, the back channel's packet maps and
// bandwidth reports) and, with NACK configured, the NACK module. A small cache keeps the per-packet
// frame descriptors of RED packets so that packets rebuilt by ULPFEC regain them.
//
// Thread: packets, recovered packets, the buffer's and the finder's
// callbacks and DeliverRtcp on the call's network thread; MarkFrameDecoded
// on the decode thread; ReadSyncInfo on the process thread. `seq_num_lock_`
// guards the picture-id map and the sync info, `key_request_lock_` the last
// key-frame request (made on the network and the decode threads); the peer
// feedback and first-decoded flags are atomic; everything else belongs to the
// network thread.

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/call/rtp_demuxer.h"
#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/modules/congestion_controller/back_channel_reporter.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/remote_ntp_time_estimator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "media_engine2/webrtc/modules/video_coding/h264_sps_pps_tracker.h"
#include "media_engine2/webrtc/modules/video_coding/packet.h"
#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/rtp_frame_reference_finder.h"
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/numerics/sequence_number_util.h"
#include "media_engine2/webrtc/video/nack_module.h"

namespace webrtc {

class Clock;
class PacketRouter;
class ProcessThread;
class ReceiveStatistics;
class ReceiveStatisticsProxy;
class RtcpRttStats;
class Transport;
class VideoCodec;

// The per-packet frame descriptor as this receiver reads it from the
// receive metadata the call copies beside every video packet.
struct FrameDescriptor {
  int32_t frame_field = -1;
  int32_t fec_index = 0;  // the packet's place in its frame-FEC group
  int32_t kind = 4;
  uint8_t fec_mode = 0;  // 2: frame FEC
  int32_t fec_group_size = 0;
  int32_t fec_count = 0;
  int32_t playout_min_override_ms = -1;
  int32_t playout_max_override_ms = -1;
  uint8_t feedback_capable = 0;
  uint8_t extra_byte = 0;

  static FrameDescriptor FromMetadata(const RtpReceiveMetadata& metadata);
  void ToMetadata(RtpReceiveMetadata* metadata) const;
  bool UsesFrameFec() const { return fec_mode == 2 && fec_count > 0; }
};

// Caches RED packets' descriptors by RTP timestamp for packets ULPFEC
// rebuilds. Entries live 2000 ms; equal arrival times are kept apart and
// the cache holds at most kMaxEntries (the oldest go first), so a flood of
// timestamps cannot grow it.
class FrameDescriptorCache {
 public:
  static constexpr int64_t kMaxAgeMs = 2000;
  static constexpr size_t kMaxEntries = 512;

  void Store(const FrameDescriptor& descriptor, uint16_t seq_num, uint32_t rtp_timestamp,
             int64_t arrival_time_ms);
  // False when nothing is known for the packet (it keeps its descriptor).
  bool Restore(uint16_t seq_num, uint32_t rtp_timestamp, FrameDescriptor* descriptor) const;
  size_t size() const { return by_timestamp_.size(); }

 private:
  struct Entry {
    FrameDescriptor descriptor;
    uint16_t seq_num = 0;
  };
  bool has_last_red_ = false;
  FrameDescriptor last_red_descriptor_;
  uint16_t last_red_seq_num_ = 0;
  std::multimap<int64_t, uint32_t> by_arrival_;
  std::unordered_map<uint32_t, Entry> by_timestamp_;
};

class RtpVideoStreamReceiver : public RecoveredPacketReceiver,
                               public RtpPacketSinkInterface,
                               public KeyFrameRequestSender,
                               public VCMPacketRequestCallback,
                               public OnAssembledFrameCallback,
                               public OnCompleteFrameCallback {
 public:
  struct SyncData {
    uint32_t capture_ntp_secs = 0;
    uint32_t capture_ntp_frac = 0;
    uint32_t capture_rtp_timestamp = 0;  // the RTP timestamp of that report
    uint32_t latest_rtp_timestamp = 0;
    int64_t latest_receive_time_ms = 0;
  };

  // Nothing is owned but what the receiver creates. `rtt_stats`,
  // `packet_router` and `process_thread` may be null; the config, the
  // statistics and the callbacks outlive the receiver.
  RtpVideoStreamReceiver(Clock* clock, Transport* transport, RtcpRttStats* rtt_stats,
                         PacketRouter* packet_router, const VideoReceiveStream::Config* config,
                         ReceiveStatistics* rtp_receive_statistics,
                         ReceiveStatisticsProxy* receive_stats_proxy, ProcessThread* process_thread,
                         NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender,
                         OnCompleteFrameCallback* complete_frame_callback);
  ~RtpVideoStreamReceiver() override;
  RtpVideoStreamReceiver(const RtpVideoStreamReceiver&) = delete;
  RtpVideoStreamReceiver& operator=(const RtpVideoStreamReceiver&) = delete;

  // An existing entry for the payload type stays as it is.
  void AddReceiveCodec(const VideoCodec& codec,
                       const std::map<std::string, std::string>& codec_params);

  void StartReceiving();
  void StopReceiving();

  // RtpPacketSinkInterface: the demultiplexer's entry.
  void OnRtpPacket(const RtpPacketReceived& packet) override;
  // RecoveredPacketReceiver: from the ULPFEC receiver.
  void OnRecoveredPacket(const uint8_t* data, size_t length) override;
  // A depacketised payload; answers 0.
  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const VideoRtpHeader& rtp_header);

  bool DeliverRtcp(const uint8_t* rtcp_packet, size_t rtcp_packet_length);
  void SignalNetworkState(int state);  // 0 up, 1 down

  // KeyFrameRequestSender: an RTCP PLI (repeated until the first frame is
  // decoded, see kUnansweredKeyFrameRequestMs).
  void RequestKeyFrame() override;
  void RequestPacketRetransmit(const std::vector<uint16_t>& sequence_numbers);
  // VCMPacketRequestCallback: NACK with the module's own resend throttling.
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override;
  // The system's RTCP feedback, only while the peer said it takes it.
  void SendFeedbackMessage(uint16_t id, const std::vector<uint8_t>& message);
  // For the video receiver, whose key-frame callback answers a code.
  VCMFrameTypeCallback* frame_type_callback() { return &frame_type_adapter_; }

  void UpdateRtt(int64_t max_rtt_ms);
  // The packets, frames and NACKs of the path so far are given up: nothing
  // up to the newest packet is assembled or asked for again, and the
  // stream starts over from a key frame, asked for as a new stream's is
  // (network thread).
  void RestartFromKeyFrame();
  void FrameContinuous(int64_t picture_id);
  void FrameDecoded(int64_t picture_id);

  absl::optional<SyncData> GetSyncInfo() const;
  absl::optional<int64_t> LastReceivedPacketMs() const;
  absl::optional<int64_t> LastReceivedKeyframePacketMs() const;
  int UniqueFramesSeen() const;
  bool IsUlpfecEnabled() const { return config_.rtp.ulpfec_payload_type != -1; }
  bool IsRetransmissionsEnabled() const { return config_.rtp.nack.rtp_history_ms > 0; }

  void AddSecondarySink(RtpPacketSinkInterface* sink);
  void RemoveSecondarySink(const RtpPacketSinkInterface* sink);

  // OnAssembledFrameCallback and OnCompleteFrameCallback.
  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override;
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override;

  ModuleRtpRtcpImpl* rtp_rtcp() { return rtp_rtcp_.get(); }
  NackModule* nack_module() { return nack_module_.get(); }
  size_t DescriptorCacheSizeForTest() const { return descriptor_cache_.size(); }
  bool peer_feedback_capable() const { return peer_feedback_capable_.load(); }

 private:
  class FrameTypeAdapter : public VCMFrameTypeCallback {
   public:
    explicit FrameTypeAdapter(RtpVideoStreamReceiver* owner) : owner_(owner) {}
    int32_t RequestKeyFrame() override;

   private:
    RtpVideoStreamReceiver* const owner_;
  };

  void ReceivePacket(const RtpPacketReceived& packet);
  void ParseAndHandleEncapsulatingHeader(const RtpPacketReceived& packet);
  void NotifyPadding(uint16_t seq_num);
  void InsertSpsPpsIntoTracker(uint8_t payload_type);
  // OnReceivedPayloadData on a header the caller lets it fill in (the
  // receive path's own, so that it is not copied once more per packet).
  void InsertPayload(const uint8_t* payload_data, size_t payload_size, VideoRtpHeader* header);
  void InsertIntoPacketBuffer(VCMPacket* packet, const uint8_t* data, size_t size);
  void RequestKeyFrameAfterLostFrame(const RtpFrameObject& frame);
  // Once per stream: a first media packet that does not begin a key frame
  // asks for one at once.
  void AskForKeyFrameAtFirstPacket(const VCMPacket& packet);
  // With a packet: asks again for the key frame of a stream that never
  // decoded one, when its last request was refused or went unanswered.
  void RepeatFirstKeyFrameRequest(int64_t now_ms);
  void NoteArrival(uint16_t seq_num);
  // Notes the newest sequence number; false for a packet of the path a
  // restart gave up, which is dropped.
  bool TakeSequenceNumber(uint16_t seq_num);
  // Whether a packet of [first, last] (sequence order) did not arrive.
  bool AnyLost(uint16_t first, uint16_t last) const;
  void UpdateHistograms();

  Clock* const clock_;
  const VideoReceiveStream::Config& config_;
  PacketRouter* const packet_router_;
  ProcessThread* const process_thread_;

  RemoteNtpTimeEstimator ntp_estimator_;
  RtpHeaderExtensionMap rtp_header_extensions_;
  ReceiveStatistics* const rtp_receive_statistics_;
  std::unique_ptr<UlpfecReceiver> ulpfec_receiver_;

  std::atomic<bool> receiving_{false};
  int64_t last_packet_log_ms_ = -1;

  const std::unique_ptr<ModuleRtpRtcpImpl> rtp_rtcp_;
  // With back_channel_reports: what the sender's network controller hears
  // of this stream's packets (network thread).
  std::unique_ptr<BackChannelReporter> back_channel_;
  OnCompleteFrameCallback* const complete_frame_callback_;
  KeyFrameRequestSender* const keyframe_request_sender_;
  FrameTypeAdapter frame_type_adapter_{this};

  std::unique_ptr<NackModule> nack_module_;
  rtc::scoped_refptr<PacketBuffer> packet_buffer_;
  std::unique_ptr<RtpFrameReferenceFinder> reference_finder_;

  mutable rtc::Mutex seq_num_lock_;
  // Guarded by seq_num_lock_.
  std::map<int64_t, uint16_t> last_seq_num_for_pic_id_;
  bool has_last_received_rtp_timestamp_ = false;
  uint32_t last_received_rtp_timestamp_ = 0;
  bool has_last_received_rtp_system_time_ = false;
  int64_t last_received_rtp_system_time_ms_ = 0;

  std::map<uint8_t, VideoCodecType> payload_type_map_;
  std::map<uint8_t, std::map<std::string, std::string>> pt_codec_params_;
  int16_t last_payload_type_ = -1;
  H264SpsPpsTracker tracker_;
  bool has_received_frame_ = false;
  // Whether the first media packet was looked at, and whether it asked for a
  // key frame (network thread).
  bool first_packet_checked_ = false;
  bool asked_at_first_packet_ = false;
  // Without NACK a frame lost for good is noticed when the next one is
  // assembled, and a key frame is asked for at once rather than after the
  // decoder's wait (network thread).
  static constexpr int64_t kLostFrameKeyFrameIntervalMs = 300;
  static constexpr size_t kMaxArrivals = 1024;
  bool has_last_assembled_seq_ = false;
  uint16_t last_assembled_seq_ = 0;
  // The newest media or padding sequence number taken, and whether packets
  // up to it are dropped: from a restart until the first newer one (later
  // the NACK module and the buffers refuse them themselves). Network
  // thread.
  bool has_newest_seq_ = false;
  uint16_t newest_seq_ = 0;
  bool dropping_old_path_ = false;
  int64_t last_lost_frame_request_ms_ = -1;
  // Packets (padding too) newer than the last assembled frame, each in the
  // slot seq % kMaxArrivals: a fixed ring, so nothing is allocated per packet
  // and no ordering of sequence numbers far apart is needed. Stale entries at
  // or before the last assembled seq stay, as they are never asked for.
  std::array<uint16_t, kMaxArrivals> arrival_seq_{};
  std::bitset<kMaxArrivals> arrival_valid_;

  // Until the first frame is decoded, a key-frame request the transport
  // refused (the receiving pipeline may still be starting) goes again with a
  // packet kRefusedKeyFrameRetryMs later, and one sent but not answered by a
  // decoded frame after kUnansweredKeyFrameRequestMs: otherwise a joiner whose
  // only request was lost waits for the decoder's 2000 ms windows, two of
  // them while parts of a key frame it cannot complete keep arriving.
  // A transport that keeps refusing (RTCP off while the network is down)
  // is asked quickly kMaxQuickRetries times, then at the unanswered pace.
  static constexpr int64_t kRefusedKeyFrameRetryMs = 5;
  static constexpr int64_t kUnansweredKeyFrameRequestMs = 500;
  static constexpr int kMaxQuickRetries = 100;
  std::atomic<bool> first_frame_decoded_{false};
  rtc::Mutex key_request_lock_;
  // Guarded by key_request_lock_: the last request's time (-1: none yet),
  // whether the transport took it, and the refusals in a row.
  int64_t last_key_request_ms_ = -1;
  bool last_key_request_sent_ = false;
  int refusals_in_row_ = 0;

  std::vector<RtpPacketSinkInterface*> secondary_sinks_;
  FrameDescriptorCache descriptor_cache_;
  // The descriptor of the packet being received (network thread).
  FrameDescriptor current_descriptor_;
  std::atomic<bool> peer_feedback_capable_{false};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_
