#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_

// The output half of RTCP in an RTP/RTCP module. It builds compound packets
// (a sender or receiver report with up to 31 report blocks, SDES, and what
// was asked for: PLI, NACK, FIR, TMMBR/TMMBN, APP, the REMB list, XR, BYE)
// and hands them to the send transport; regular reports go out at randomised
// intervals the module polls with TimeToSendRtcpReport. Transport-wide
// feedback and the FMT 17 message are sent on their own.
//
//   RtcpSender sender(false, clock, receive_statistics, nullptr, nullptr, &transport, 1000, 5000);
//   sender.SetSsrc(ssrc);
//   sender.SetRtcpMode(RtcpMode::kCompound);
//   if (sender.TimeToSendRtcpReport(false)) sender.SendRtcp(state, kRtcpReport);
//
// Setters refuse what could never be sent (a CNAME of 256 bytes or more, a
// negative REMB bitrate, a packet size above 1500) instead of failing later.
//
// Thread: the module's process thread, the media sending path, the RTCP
// receive path and the packet router. One lock guards all state; the
// transport and the event log are called with it released.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/rtp_config.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/dlrr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/voip_metric.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/random_generator.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

class ReceiveStatistics;
class RtcEventLog;
class Transport;
namespace rtcp {
class RtcpPacket;
class TransportFeedback;
}  // namespace rtcp

// RtcpMode comes with the stream configuration records (api/rtp_config.h).

// Where a TMMBR request learns the bounding set the remote side announced.
class RtcpBoundingSetSource {
 public:
  virtual std::vector<rtcp::TmmbItem> BoundingSet(bool* tmmbr_owner) = 0;

 protected:
  virtual ~RtcpBoundingSetSource() = default;
};

// What the module knows at the moment of a send.
struct FeedbackState {
  uint32_t packets_sent = 0;
  uint32_t media_bytes_sent = 0;
  uint32_t send_bitrate = 0;  // bps
  // Arrival of the last received sender report; both 0 when none.
  uint32_t last_rr_ntp_secs = 0;
  uint32_t last_rr_ntp_frac = 0;
  uint32_t remote_sr = 0;  // compact NTP time stated in that report
  std::vector<rtcp::ReceiveTimeInfo> last_xr_rtis;
  RtcpBoundingSetSource* module = nullptr;
};

class RtcpSender {
 public:
  static constexpr size_t kMaxMixedCnames = 30;
  static constexpr size_t kMaxPacketSize = 1500;
  static constexpr size_t kMaxReportBlocks = 31;

  // `receive_statistics`, the observer, the event log and the transport may
  // be null; none is owned.
  RtcpSender(bool audio, Clock* clock, ReceiveStatistics* receive_statistics,
             RtcpPacketTypeCounterObserver* packet_type_counter_observer, RtcEventLog* event_log,
             Transport* outgoing_transport, int64_t video_report_interval_ms,
             int64_t audio_report_interval_ms);
  virtual ~RtcpSender();
  RtcpSender(const RtcpSender&) = delete;
  RtcpSender& operator=(const RtcpSender&) = delete;

  webrtc::RtcpMode RtcpMode() const;
  void SetRtcpMode(webrtc::RtcpMode mode);

  bool Sending() const;
  // Leaving the sending state sends a BYE; its result is returned.
  int32_t SetSendingStatus(const FeedbackState& feedback_state, bool sending);

  void SetSsrc(uint32_t ssrc);
  uint32_t Ssrc() const;
  void SetRemoteSsrc(uint32_t ssrc);

  // -1 (an error line) for null or a CNAME of 256 bytes or more.
  int32_t SetCname(const char* cname);
  int32_t AddMixedCname(uint32_t ssrc, const char* cname);
  int32_t RemoveMixedCname(uint32_t ssrc);
  void SetCsrcs(const std::vector<uint32_t>& csrcs);

  void SetTimestampOffset(uint32_t timestamp_offset);
  // A negative capture time stands for now.
  void SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms);
  // -1 (an error line) above 1500 bytes.
  int32_t SetMaxRtpPacketSize(size_t max_packet_size);

  bool TimeToSendRtcpReport(bool send_keyframe_before_rtp) const;

  int32_t SendRtcp(const FeedbackState& feedback_state, uint32_t packet_type, int32_t nack_size = 0,
                   const uint16_t* nack_list = nullptr);
  int32_t SendCompoundRtcp(const FeedbackState& feedback_state,
                           const std::vector<uint32_t>& packet_types, int32_t nack_size = 0,
                           const uint16_t* nack_list = nullptr);

  // -1 (an error line) for a negative bitrate or an empty SSRC list.
  int32_t SetRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs);
  void UnsetRemb();

  bool Tmmbr() const;
  void SetTmmbrStatus(bool enable);
  void SetTargetBitrate(unsigned int target_bitrate);
  void SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set);

  int32_t SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                     uint16_t length);
  int32_t SetRtcpVoipMetrics(const RTCPVoIPMetric* voip_metric);
  void SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate);
  void SetRtcpXrRrtrStatus(bool enable);
  bool RtcpXrRrtrStatus() const;

  bool SendFeedbackPacket(const rtcp::TransportFeedback& packet);
  bool SendRemoteFeedback(uint16_t id, const std::vector<uint8_t>& payload);
  bool SendRemoteFeedbackMessage(uint16_t id, uint8_t type, const std::vector<uint8_t>& payload);
  // The system's opaque feedback (FMT 20) about the remote stream, at once;
  // false while RTCP is off.
  bool SendQovixFeedback(std::string data);

  int64_t RtcpAudioReportInterval() const { return audio_report_interval_ms_; }
  int64_t RtcpVideoReportInterval() const { return video_report_interval_ms_; }

  // Time of the next regular report, for tests of the schedule.
  int64_t NextReportTimeForTesting() const;
  // When the next regular report is due: `now_ms` when it is due already,
  // absent with RTCP off.
  absl::optional<int64_t> NextReportTimeMs(int64_t now_ms) const;
  // Told whenever the next regular report is brought forward (RTCP switched
  // on, a new SSRC, a REMB, a compound packet sent early), with the sender's
  // lock held: it must not call into the sender.
  void SetReportTimeObserver(std::function<void()> observer);

 private:
  class RtcpContext;
  using BuilderFunc = std::unique_ptr<rtcp::RtcpPacket> (RtcpSender::*)(const RtcpContext&);

  // Under lock_.
  void PrepareReport(const FeedbackState& feedback_state);
  // Sets the next regular report's time, telling the observer when it comes
  // earlier (or always, with `tell` set); lock_ held.
  void ScheduleReport(int64_t time_ms, bool tell);
  std::vector<rtcp::ReportBlock> CreateReportBlocks(const FeedbackState& feedback_state);
  std::unique_ptr<rtcp::RtcpPacket> BuildSR(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildRR(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildSDES(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildPLI(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildREMB(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildTMMBR(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildTMMBN(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildAPP(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildExtendedReports(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildBYE(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildFIR(const RtcpContext& context);
  std::unique_ptr<rtcp::RtcpPacket> BuildNACK(const RtcpContext& context);

  void SetFlag(uint32_t type, bool is_volatile);
  bool IsFlagPresent(uint32_t type) const;
  bool ConsumeFlag(uint32_t type, bool forced = false);
  bool AllVolatileFlagsConsumed() const;

  // Sends `packet` in buffers of `max_packet_size`; false when a buffer was
  // refused or the packet could not be built. Without the lock.
  bool SendStandalone(const rtcp::RtcpPacket& packet, size_t max_packet_size);

  const bool audio_;
  Clock* const clock_;
  RtcEventLog* const event_log_;
  Transport* const transport_;
  const int64_t video_report_interval_ms_;
  const int64_t audio_report_interval_ms_;
  ReceiveStatistics* const receive_statistics_;
  RtcpPacketTypeCounterObserver* const packet_type_counter_observer_;

  // Everything below is guarded by lock_.
  mutable rtc::Mutex lock_;
  RandomGenerator random_;
  webrtc::RtcpMode method_ = webrtc::RtcpMode::kOff;
  bool sending_ = false;
  int64_t next_time_to_send_rtcp_ = 0;
  std::function<void()> report_time_observer_;
  uint32_t timestamp_offset_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_frame_capture_time_ms_ = -1;
  uint32_t ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  std::string cname_;
  std::map<uint32_t, std::string> csrc_cnames_;
  std::vector<uint32_t> csrcs_;
  uint8_t sequence_number_fir_ = 0;
  std::vector<rtcp::TmmbItem> tmmbn_to_send_;
  uint32_t tmmbr_send_bps_ = 0;
  size_t max_packet_size_ = 1472;
  uint8_t app_sub_type_ = 0;
  uint32_t app_name_ = 0;
  std::vector<uint8_t> app_data_;
  bool xr_send_receiver_reference_time_enabled_ = false;
  absl::optional<RTCPVoIPMetric> xr_voip_metric_;
  RtcpPacketTypeCounter packet_type_counter_;
  RtcpNackStats nack_stats_;
  absl::optional<VideoBitrateAllocation> video_bitrate_allocation_;
  std::map<uint32_t, bool> report_flags_;  // packet type -> volatile
  std::map<uint32_t, BuilderFunc> builders_;
  std::map<uint32_t, int64_t> remb_bitrates_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
