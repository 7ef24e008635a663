#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_

// The send half of an RTP/RTCP module for one media stream: its RTP identity
// (SSRC, CSRCs, sequence numbers, timestamp offset, MID), payload types,
// header-extension map, packet histories and send statistics. The media
// sender of the stream (audio or video) cuts frames into packets it gets
// from AllocatePacket, numbers them with AssignSequenceNumber and hands them
// back through SendToNetwork; they then either wait in the history for the
// pacer's TimeToSendPacket or go straight to the transport. NACKed packets
// are resent (over RTX when configured) and the pacer's padding budget is
// filled with redundant payloads and padding packets.
//
//   RTPSender::Configuration config;
//   config.audio = true;
//   config.clock = clock;
//   config.outgoing_transport = &transport;
//   RTPSender sender(config);
//   sender.SetSsrc(0x1234);
//   sender.RegisterPayload("opus", 111, 48000, 2, 0);
//   sender.SendOutgoingData(kAudioFrameSpeech, 111, rtp_ts, -1, data, size, nullptr, nullptr,
//                           nullptr, 0);
//
// Thread: the encoder thread (SendOutgoingData and the media sender's calls
// back), the pacer thread (TimeToSendPacket, TimeToSendPadding), the RTCP
// receive path (OnReceivedNack, OnReceivedRtcpReportBlocks), the module's
// process thread (ProcessBitrate, SendKeepAlive, SetRtt) and set-up threads.
// Two locks of its own, never held together nor while calling out, except
// that the transport-wide sequence number is allocated under the send lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/playout_delay_oracle.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_history.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/send_delay_window.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/windowed_rate.h"

namespace webrtc {

class Clock;
class FlexfecSender;
class RateLimiter;
class RtcEventLog;
class RtpFragmentationHeader;
class RTPSender;
class RTPSenderAudio;
class Transport;
struct VideoPacketHeader;

// The video half of an RTP sender, as the sender sees it. The video sender
// implements it; the sender owns it and calls it outside its locks.
class RtpVideoSenderInterface {
 public:
  virtual ~RtpVideoSenderInterface() = default;

  // A payload record for the codec `name`; null refuses the registration.
  virtual std::unique_ptr<Payload> CreateVideoPayload(const char* name, int8_t payload_type) = 0;
  virtual int32_t VideoCodecType() const = 0;
  virtual void SetVideoCodecType(int32_t codec_type) = 0;
  virtual bool SendVideo(int32_t codec_type, FrameType frame_type, int8_t payload_type,
                         uint32_t rtp_timestamp, int64_t capture_time_ms, const uint8_t* payload,
                         size_t size, const RtpFragmentationHeader* fragmentation,
                         const VideoPacketHeader* video_header,
                         int64_t expected_retransmission_time_ms) = 0;
  virtual uint32_t VideoBitrateSent() const = 0;
  virtual uint32_t FecOverheadRate() const = 0;
  virtual absl::optional<uint32_t> FlexfecSsrc() const = 0;
  // -1 when ULPFEC is not configured.
  virtual int RedPayloadType() const = 0;
  virtual int UlpfecPayloadType() const = 0;
  virtual int SelectiveRetransmissions() const = 0;
  virtual void SetSelectiveRetransmissions(uint8_t settings) = 0;
  virtual void SetUlpfecConfig(int red_payload_type, int ulpfec_payload_type) = 0;
  virtual void SetRsfecConfig(int payload_type, int minimum_level) = 0;
  virtual void SetFecParameters(const FecProtectionParams& delta_params,
                                const FecProtectionParams& key_params) = 0;
  virtual void SetSendEndToEndTime(bool enabled) = 0;
};

// Sequence numbers and timestamps of a stream, carried across a restart.
struct RtpState {
  uint16_t sequence_number = 0;
  uint32_t start_timestamp = 0;
  uint32_t timestamp = 0;
  int64_t capture_time_ms = -1;
  int64_t last_timestamp_time_ms = -1;
  bool media_has_been_sent = false;
};

class RTPSender {
 public:
  // RTX mode bits.
  enum RtxMode : int {
    kRtxOff = 0,
    kRtxRetransmitted = 1,      // resends go over RTX
    kRtxRedundantPayloads = 2,  // padding is filled with stored packets over RTX
  };

  // Header-extension sizes of padding and FEC packets, and of video packets.
  static const std::vector<ExtensionSize>& FecOrPaddingExtensionSizes();
  static const std::vector<ExtensionSize>& VideoExtensionSizes();

  // A first sequence number in 1..32767 from the secure random source.
  static uint16_t RandomStartSequenceNumber();

  using VideoSenderFactory =
      std::function<std::unique_ptr<RtpVideoSenderInterface>(RTPSender*, FlexfecSender*)>;

  // Everything but `clock` may be null. None is owned; all outlive the
  // sender.
  struct Configuration {
    bool audio = false;
    Clock* clock = nullptr;
    Transport* outgoing_transport = nullptr;
    RtpPacketSender* paced_sender = nullptr;
    FlexfecSender* flexfec_sender = nullptr;
    TransportSequenceNumberAllocator* transport_sequence_number_allocator = nullptr;
    TransportFeedbackObserver* transport_feedback_observer = nullptr;
    BitrateStatisticsObserver* send_bitrate_observer = nullptr;
    FrameCountObserver* frame_count_observer = nullptr;
    SendSideDelayObserver* send_side_delay_observer = nullptr;
    RtcEventLog* event_log = nullptr;
    SendPacketObserver* send_packet_observer = nullptr;
    RateLimiter* retransmission_rate_limiter = nullptr;
    OverheadObserver* overhead_observer = nullptr;
    bool network2_timing = false;
    // Makes the video half of a video stream; a video stream without one
    // sends no frames.
    VideoSenderFactory video_sender_factory;
  };

  explicit RTPSender(const Configuration& config);
  ~RTPSender();
  RTPSender(const RTPSender&) = delete;
  RTPSender& operator=(const RTPSender&) = delete;

  // Payload types.
  int32_t RegisterPayload(const char* payload_name, int8_t payload_type, uint32_t frequency,
                          size_t channels, uint32_t rate);
  int32_t DeregisterPayload(int8_t payload_type);
  int32_t CheckPayloadType(int8_t payload_type, int32_t* video_codec_type);

  // Identity and numbering.
  void SetSsrc(uint32_t ssrc);
  uint32_t Ssrc() const;
  void SetSequenceNumber(uint16_t sequence_number);
  uint16_t SequenceNumber() const;
  uint16_t AllocateSequenceNumber(uint16_t count);
  uint32_t TimestampOffset() const;
  void SetTimestampOffset(uint32_t timestamp);
  void SetRtpState(const RtpState& state);
  RtpState GetRtpState() const;
  void SetRtxState(const RtpState& state);
  RtpState GetRtxState() const;
  int64_t LastTimestampTimeMs() const;
  void SetMid(const std::string& mid);
  void SetCsrcs(const std::vector<uint32_t>& csrcs);
  void SetMaxRtpPacketSize(size_t max_packet_size);
  size_t MaxRtpPacketSize() const;
  void SetSendingMediaStatus(bool enabled);
  bool SendingMedia() const;

  // RTX configuration.
  void SetRtxStatus(int mode);
  int RtxStatus() const;
  void SetRtxSsrc(uint32_t ssrc);
  uint32_t RtxSsrc() const;
  void SetRtxPayloadType(int payload_type, int associated_payload_type);

  // Header extensions.
  int32_t RegisterRtpHeaderExtension(RtpExtensionType type, uint8_t id);
  bool IsRtpHeaderExtensionRegistered(RtpExtensionType type) const;
  int32_t DeregisterRtpHeaderExtension(RtpExtensionType type);
  // 12 + 4 per CSRC + the room of the padding/FEC extensions.
  size_t RtpHeaderLength() const;

  // Sending.
  bool SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                        int64_t capture_time_ms, const uint8_t* payload_data, size_t payload_size,
                        const RtpFragmentationHeader* fragmentation,
                        const VideoPacketHeader* video_header, uint32_t* transport_frame_id_out,
                        int64_t expected_retransmission_time_ms);
  // A packet for the media senders: SSRC, CSRCs and the extensions that are
  // stamped at send time already laid out. Null before an SSRC is set. The
  // last packet sent without being kept (no pacer, no retransmission) is
  // reused, so a steady audio stream allocates none.
  std::unique_ptr<RtpPacketToSend> AllocatePacket() const;
  // False when media sending is off or no SSRC is set.
  bool AssignSequenceNumber(RtpPacketToSend* packet);
  bool SendToNetwork(std::unique_ptr<RtpPacketToSend> packet, RtpPacketHistory::StorageType storage,
                     RtpPacketSender::Priority priority);
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission, const PacedPacketInfo& pacing_info);
  size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info);
  void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers, int64_t avg_rtt);
  // Bytes queued or sent, 0 when there is nothing to resend, -1 when the
  // NACK's processing must stop.
  int32_t ReSendPacket(uint16_t sequence_number);
  std::unique_ptr<RtpPacketToSend> BuildRtxPacket(const RtpPacketToSend& packet);
  void SendKeepAlive(uint8_t payload_type);
  void ProcessBitrate();

  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;
  void SetRtt(int64_t rtt_ms);

  // Statistics.
  void GetDataCounters(StreamDataCounters* rtp_stats, StreamDataCounters* rtx_stats) const;
  uint32_t ActualSendBitrate() const;
  uint32_t NackOverheadRate() const;
  uint32_t VideoBitrateSent() const;
  uint32_t FecOverheadRate() const;
  void RegisterRtpStatisticsCallback(StreamDataCountersCallback* callback);
  StreamDataCountersCallback* GetRtpStatisticsCallback() const;

  // Forwarded to the media sender.
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  int32_t SetAudioLevel(uint8_t level_dbov);
  bool SetAudioPacketMark(uint8_t value);
  void SetUlpfecConfig(int red_payload_type, int ulpfec_payload_type);
  void SetRsfecConfig(int payload_type, int minimum_level);
  bool SetFecParameters(const FecProtectionParams& delta_params,
                        const FecProtectionParams& key_params);
  int SelectiveRetransmissions() const;
  int SetSelectiveRetransmissions(uint8_t settings);
  void SetSendEndToEndTime(bool enabled);
  absl::optional<uint32_t> FlexfecSsrc() const;
  void OnReceivedRtcpReportBlocks(const std::vector<RtcpReportBlock>& report_blocks);

 private:
  // Padding and redundant payloads (the filler of the pacer's budget).
  size_t TrySendRedundantPayloads(size_t bytes, const PacedPacketInfo& pacing_info);
  size_t SendPadData(size_t bytes, const PacedPacketInfo& pacing_info);

  bool PrepareAndSendPacket(std::unique_ptr<RtpPacketToSend> packet, bool send_over_rtx,
                            bool is_retransmit, const PacedPacketInfo& pacing_info);
  // Under the send lock.
  bool AssignTransportSequenceNumber(RtpPacketToSend* packet, int* packet_id)
      /* RTC_LOCKS_REQUIRED(send_lock_) */;
  void AddPacketToTransportFeedback(uint16_t packet_id, const RtpPacketToSend& packet,
                                    const PacedPacketInfo& pacing_info);
  bool SendPacketToNetwork(const RtpPacketToSend& packet, const PacketOptions& options,
                           const PacedPacketInfo& pacing_info);
  void UpdateRtpStats(const RtpPacketToSend& packet, bool is_rtx, bool is_retransmit);
  bool IsFecPacket(const RtpPacketToSend& packet) const;
  void UpdateDelayStatistics(int64_t capture_time_ms, int64_t now_ms);
  void UpdateOnSendPacket(int packet_id, int64_t capture_time_ms, uint32_t ssrc);
  RtpPacketHistory* HistoryFor(uint32_t ssrc);

  Clock* const clock_;
  const int64_t clock_delta_ms_;
  const bool audio_configured_;
  std::unique_ptr<RTPSenderAudio> audio_;
  std::unique_ptr<RtpVideoSenderInterface> video_;
  RtpPacketSender* const paced_sender_;
  TransportSequenceNumberAllocator* const transport_sequence_number_allocator_;
  TransportFeedbackObserver* const transport_feedback_observer_;
  Transport* const transport_;
  FrameCountObserver* const frame_count_observer_;
  SendSideDelayObserver* const send_side_delay_observer_;
  RtcEventLog* const event_log_;
  SendPacketObserver* const send_packet_observer_;
  BitrateStatisticsObserver* const bitrate_callback_;
  RateLimiter* const retransmission_rate_limiter_;
  OverheadObserver* const overhead_observer_;
  const bool network2_timing_;
  const bool send_side_bwe_with_overhead_;
  const bool unlimited_screenshare_retransmission_;

  mutable rtc::Mutex send_lock_;
  bool sending_media_ = true;
  size_t max_packet_size_;
  int8_t last_payload_type_ = -1;
  std::map<int8_t, std::unique_ptr<Payload>> payload_type_map_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  uint32_t timestamp_offset_ = 0;
  bool sequence_number_forced_ = false;
  uint16_t sequence_number_ = 0;
  uint16_t sequence_number_rtx_ = 0;
  absl::optional<uint32_t> ssrc_;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t capture_time_ms_ = 0;
  int64_t last_timestamp_time_ms_ = 0;
  bool media_has_been_sent_ = false;
  bool last_packet_marker_bit_ = false;
  std::string mid_;
  std::vector<uint32_t> csrcs_;
  mutable std::unique_ptr<RtpPacketToSend> spare_packet_;  // guarded by send_lock_
  int rtx_ = kRtxOff;
  absl::optional<uint32_t> ssrc_rtx_;
  std::map<int8_t, int8_t> rtx_payload_type_map_;
  size_t rtp_overhead_bytes_per_packet_ = 0;
  absl::optional<uint8_t> last_video_content_type_;

  mutable rtc::Mutex statistics_lock_;
  // The packets sent in the last second.
  SendDelayWindow send_delays_{1000};
  FrameCounts frame_counts_;
  StreamDataCounters rtp_stats_;
  StreamDataCounters rtx_rtp_stats_;
  StreamDataCountersCallback* rtp_stats_callback_ = nullptr;
  mutable WindowedRate total_bitrate_sent_;
  mutable WindowedRate nack_bitrate_sent_;

  RtpPacketHistory packet_history_;
  RtpPacketHistory flexfec_packet_history_;
  PlayoutDelayOracle playout_delay_oracle_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
