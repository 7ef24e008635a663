#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_

// The one RTP/RTCP object per media stream. It owns the RTP sender (absent
// in a receive-only module), the RTCP sender and the RTCP receiver and ties
// them together: the RTCP sender's timestamp offset follows the RTP
// sender's, received NACKs trigger resends, report blocks feed the RTT. A
// process thread drives it through TimeUntilNextProcess and Process.
//
//   ModuleRtpRtcpImpl::Configuration config;
//   config.clock = clock;
//   config.send_transport = &transport;
//   config.receive_statistics = receive_statistics;
//   auto module = ModuleRtpRtcpImpl::Create(config);
//   module->SetSsrc(0x1234);
//   module->SetRtcpMode(RtcpMode::kCompound);
//   module->RegisterVideoSendPayload(96, "H264");
//   module->SetSendingStatus(true);
//   module->SetSendingMediaStatus(true);
//   process_thread->RegisterModule(module.get());
//
// Process runs when the earliest of its own work is due (the sender's
// bitrate update every 10 ms, a keep-alive, the RTT update every second, the
// next RTCP report; every 5 ms with TMMBR on), not on a fixed tick; whatever
// brings the report forward (REMB, a new SSRC, RTCP switched on, a compound
// packet sent early) or turns TMMBR on wakes the module on its process thread.
//
// Thread: the process thread (TimeUntilNextProcess, Process), the encoder
// (SendOutgoingData), the pacer (TimeToSendPacket, TimeToSendPadding), the
// network receive path (IncomingRtcpPacket and the RTCP receiver's calls
// back) and set-up threads. The module's own state is the RTT (rtt_lock_),
// the key-frame request method (atomic) and the NACK bookkeeping, used by
// the receive path only; everything else is locked by the owned parts.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/packet_loss_stats.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class FlexfecSender;
class RateLimiter;
class ReceiveStatistics;
class RtcEventLog;
class RtpFragmentationHeader;
class Transport;
struct VideoPacketHeader;

// Losses seen on one stream, by shape.
struct RtpPacketLossStats {
  int64_t single_packet_loss_count = 0;
  int64_t multiple_packet_loss_event_count = 0;
  int64_t multiple_packet_loss_packet_count = 0;
};

class ModuleRtpRtcpImpl : public RtpRtcp,
                          public ProcessModule,
                          public ModuleRtpRtcp,
                          public RtcpBoundingSetSource {
 public:
  // Pointers are borrowed; all may be null except as noted.
  struct Configuration {
    bool is_audio = false;
    bool receive_only = false;
    bool use_pacer = true;
    Clock* clock = nullptr;  // null: the process-wide real-time clock
    ReceiveStatistics* receive_statistics = nullptr;
    Transport* send_transport = nullptr;
    RtcpIntraFrameObserver* key_frame_request_observer = nullptr;
    RtcpBandwidthObserver* bandwidth_observer = nullptr;
    TransportFeedbackObserver* transport_feedback_observer = nullptr;
    VideoBitrateAllocationObserver* bitrate_allocation_observer = nullptr;
    RtcpRttStats* rtt_observer = nullptr;
    RtcpPacketTypeCounterObserver* rtcp_packet_counter_observer = nullptr;
    // The receive-side estimator's latest estimate (the SSRCs it covers and
    // the bitrate); it becomes the TMMBR target. A function rather than the
    // estimator itself, which lives above this folder:
    //   config.remote_bitrate_estimate = [&](auto* ssrcs, auto* bps) {
    //     return estimator.LatestEstimate(ssrcs, bps); };
    std::function<bool(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps)>
        remote_bitrate_estimate;
    RtpPacketSender* pacer = nullptr;
    FlexfecSender* flexfec_sender = nullptr;
    TransportSequenceNumberAllocator* transport_sequence_allocator = nullptr;
    BitrateStatisticsObserver* send_bitrate_observer = nullptr;
    FrameCountObserver* frame_count_observer = nullptr;
    SendSideDelayObserver* send_delay_observer = nullptr;
    RtcEventLog* event_log = nullptr;
    SendPacketObserver* send_packet_observer = nullptr;
    RateLimiter* retransmission_limiter = nullptr;
    OverheadObserver* overhead_observer = nullptr;
    int64_t keepalive_interval_ms = -1;
    uint8_t keepalive_payload_type = 20;
    int64_t rtcp_video_interval_ms = 1000;
    int64_t rtcp_audio_interval_ms = 5000;
    bool network2_timing = false;
    bool send_end_to_end_time = true;
    // Makes the video half of a video module's RTP sender; unset uses
    // RTPSenderVideo.
    RTPSender::VideoSenderFactory video_sender_factory;
    // The Reed-Solomon frame FEC generator of the default video half; unset:
    // the module sends no RS-FEC.
    std::function<std::unique_ptr<RsFecFrameGenerator>()> rsfec_generator_factory;
  };

  static constexpr size_t kDefaultMaxPacketSize = 1460;  // 1500 minus TCP/IPv4 headers
  static constexpr int64_t kProcessIntervalMs = 5;       // with TMMBR on
  static constexpr int64_t kBitrateProcessIntervalMs = 10;
  static constexpr size_t kMaxNackNumbersPerPacket = 253;

  static std::unique_ptr<ModuleRtpRtcpImpl> Create(const Configuration& configuration);
  explicit ModuleRtpRtcpImpl(const Configuration& configuration);
  ~ModuleRtpRtcpImpl() override;
  ModuleRtpRtcpImpl(const ModuleRtpRtcpImpl&) = delete;
  ModuleRtpRtcpImpl& operator=(const ModuleRtpRtcpImpl&) = delete;

  // ProcessModule.
  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void ProcessThreadAttached(ProcessThread* process_thread) override;

  void IncomingRtcpPacket(const uint8_t* rtcp_packet, size_t length);
  void SetRemoteSsrc(uint32_t ssrc);

  void SetMaxRtpPacketSize(size_t size);
  size_t MaxRtpPacketSize() const;

  // Payload types and header extensions.
  int32_t RegisterAudioSendPayload(const char* name, int8_t payload_type, uint32_t frequency,
                                   size_t channels, int32_t rate);
  // -1 (an error line) when the RTP sender refuses the payload type.
  int32_t RegisterVideoSendPayload(int payload_type, const char* payload_name);
  int32_t DeregisterSendPayload(int8_t payload_type);
  int32_t RegisterSendRtpHeaderExtension(RtpExtensionType type, uint8_t id);
  int32_t DeregisterSendRtpHeaderExtension(RtpExtensionType type);

  // Identity and numbering.
  uint32_t StartTimestamp() const;
  void SetStartTimestamp(uint32_t timestamp);
  uint16_t SequenceNumber() const;
  void SetSequenceNumber(uint16_t sequence_number);
  void SetRtpState(const RtpState& rtp_state);
  void SetRtxState(const RtpState& rtp_state);
  RtpState GetRtpState() const;
  RtpState GetRtxState() const;
  void SetSsrc(uint32_t ssrc);
  void SetMid(const std::string& mid);
  void SetCsrcs(const std::vector<uint32_t>& csrcs);
  void SetRtxSendStatus(int mode);
  void SetRtxSsrc(uint32_t ssrc);
  void SetRtxPayloadType(int payload_type, int associated_payload_type);

  // Sending.
  int32_t SetSendingStatus(bool sending);
  bool Sending() const;
  void SetSendingMediaStatus(bool sending);
  void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                   uint32_t* nack_rate) const;
  bool SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                        int64_t capture_time_ms, const uint8_t* payload_data, size_t payload_size,
                        const RtpFragmentationHeader* fragmentation,
                        const VideoPacketHeader* rtp_video_header,
                        uint32_t* transport_frame_id_out);
  void RegisterSendStatisticsCallback(StreamDataCountersCallback* callback);
  StreamDataCountersCallback* SendStatisticsCallback() const;

  // RTCP.
  webrtc::RtcpMode RtcpMode() const;
  void SetRtcpMode(webrtc::RtcpMode method);
  int32_t SetCname(const char* cname);
  int32_t RemoteCname(uint32_t remote_ssrc, char cname[256]) const;
  int32_t RemoteNtp(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                    uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                    uint32_t* rtcp_timestamp) const;
  int32_t AddMixedCname(uint32_t ssrc, const char* cname);
  int32_t RemoveMixedCname(uint32_t ssrc);
  int32_t Rtt(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
              int64_t* max_rtt) const;
  int32_t SendRtcp(uint32_t rtcp_packet_type);
  int32_t SendCompoundRtcp(const std::vector<uint32_t>& rtcp_packet_types);
  int32_t DataCountersRtp(size_t* bytes_sent, uint32_t* packets_sent) const;
  void GetSendStreamDataCounters(StreamDataCounters* rtp_counters,
                                 StreamDataCounters* rtx_counters) const;
  void GetRtpPacketLossStats(bool outgoing, uint32_t ssrc, RtpPacketLossStats* loss_stats) const;
  int32_t RemoteRtcpStat(std::vector<RtcpReportBlock>* receive_blocks) const;
  int32_t SetRtcpApplicationData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                 uint16_t length);
  int32_t SetRtcpVoipMetrics(const RTCPVoIPMetric* voip_metric);
  void SetRtcpXrRrtrStatus(bool enable);
  bool RtcpXrRrtrStatus() const;
  bool Tmmbr() const;
  void SetTmmbrStatus(bool enable);
  int SelectiveRetransmissions() const;
  int SetSelectiveRetransmissions(uint8_t settings);
  // NACKs the numbers with the list rules: the full list at most once per
  // 5 + 1.5 RTT ms, otherwise only the numbers added since.
  int32_t SendNackList(const uint16_t* nack_list, uint16_t size);
  void SendNack(const std::vector<uint16_t>& sequence_numbers);
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;
  void RegisterRtcpStatisticsCallback(webrtc::RtcpStatisticsCallback* callback);
  webrtc::RtcpStatisticsCallback* RtcpStatisticsCallback();
  void SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate);

  // Media-kind specifics.
  int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level);
  int32_t SetAudioLevel(uint8_t level_dbov);
  void SetUlpfecConfig(int red_payload_type, int ulpfec_payload_type);
  void SetRsfecConfig(int payload_type, int minimum_level);
  bool SetFecParameters(const FecProtectionParams& delta_params,
                        const FecProtectionParams& key_params);
  int32_t SetKeyFrameRequestMethod(int method);
  int32_t RequestKeyFrame();
  bool SetAudioPacketMark(uint8_t value);
  void SetSendEndToEndTime(bool enabled);
  int32_t SendRemoteFeedback(uint16_t id, const std::vector<uint8_t>& payload);
  // The system's opaque feedback (FMT 20) about the remote stream.
  bool SendQovixFeedback(std::string data);

  // RtpRtcp and the feedback-sender face.
  uint32_t SSRC() const override;
  uint32_t Ssrc() const { return SSRC(); }
  bool SendFeedbackPacket(const rtcp::TransportFeedback& packet) override;
  void SetRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs) override;
  void UnsetRemb() override;
  bool SendingMedia() const override;
  absl::optional<uint32_t> FlexfecSsrc() const override;
  int RtxSendStatus() const override;
  bool HasBweExtensions() const override;
  bool HasBandwidthExtensions() const { return HasBweExtensions(); }
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission, const PacedPacketInfo& pacing_info) override;
  size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) override;

  // What the RTCP receiver calls back.
  void SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) override;
  void OnRequestSendReport() override;
  void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) override;
  void OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) override;
  std::vector<rtcp::TmmbItem> BoundingSet(bool* tmmbr_owner) override;

  int64_t rtt_ms() const;
  void set_rtt_ms(int64_t rtt_ms);

  RTPSender* rtp_sender() { return rtp_sender_.get(); }
  RtcpSender* rtcp_sender() { return &rtcp_sender_; }
  RtcpReceiver* rtcp_receiver() { return &rtcp_receiver_; }

 private:
  FeedbackState GetFeedbackState();
  void SetRtcpReceiverSsrcs(uint32_t main_ssrc);
  bool TimeToSendFullNackList(int64_t now) const;
  // Asks the process thread to call Process at once (for work brought
  // forward); nothing when no thread drives the module.
  void WakeProcessThread();
  // The module RTT, else the RTCP receiver's average for the remote SSRC.
  int64_t ExpectedRttMs() const;

  Clock* const clock_;
  const bool audio_;
  std::unique_ptr<RTPSender> rtp_sender_;
  RtcpSender rtcp_sender_;
  RtcpReceiver rtcp_receiver_;

  const int64_t keepalive_interval_ms_;
  const uint8_t keepalive_payload_type_;
  int64_t last_bitrate_process_time_;
  int64_t last_rtt_process_time_;
  int64_t next_process_time_;  // process thread
  rtc::Mutex process_thread_lock_;
  ProcessThread* process_thread_ = nullptr;  // Guarded by process_thread_lock_.
  int64_t next_keepalive_time_ = -1;

  // NACK bookkeeping, on the receive path only.
  int64_t nack_last_time_sent_full_ = 0;
  uint32_t nack_last_time_sent_full_prev_ = 0;
  uint16_t nack_last_seq_number_sent_ = 0;

  // 0 PLI, 1 FIR; set by set-up threads, read by the receive path.
  std::atomic<int> key_frame_req_method_{0};
  const std::function<bool(std::vector<uint32_t>*, uint32_t*)> remote_bitrate_estimate_;
  RtcpRttStats* const rtt_stats_;

  mutable rtc::Mutex loss_stats_lock_;
  // The send side's loss statistics are the RTCP receiver's.
  PacketLossStats receive_loss_stats_;  // Guarded by loss_stats_lock_.

  mutable rtc::Mutex rtt_lock_;
  int64_t rtt_ms_ = 0;  // Guarded by rtt_lock_.
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
