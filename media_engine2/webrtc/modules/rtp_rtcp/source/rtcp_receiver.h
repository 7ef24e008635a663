#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_

// The input half of RTCP in an RTP/RTCP module. The module hands it every
// received compound packet; it walks the blocks, files what they say (the
// remote sender report, report blocks about our streams with RTTs, CNAMEs,
// TMMBR/TMMBN state, FIR de-duplication, XR reference times) and, after
// releasing its lock, tells the module and the observers:
//
//   RtcpReceiver receiver(clock, false, nullptr, &bwe, &key_frames, &feedback, nullptr, &module);
//   receiver.SetSsrcs(main_ssrc, {main_ssrc, rtx_ssrc});
//   receiver.SetRemoteSsrc(remote_ssrc);
//   receiver.IncomingPacket(data, size);
//
// Every map keyed by an SSRC the remote side chooses is capped (least
// recently used entry dropped), so RTCP from thousands of invented SSRCs
// leaves memory flat.
//
// Thread: IncomingPacket runs on the network receive path, the queries on
// the module's process thread and statistics code. Two locks: receiver_lock_
// (all state) and feedbacks_lock_ (the statistics observer), taken in that
// order. Observers and the owner are called with receiver_lock_ released,
// except the packet-type counter observer.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/capped_ssrc_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/packet_loss_stats.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/dlrr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

namespace rtcp {
class CommonHeader;
}  // namespace rtcp

// RTCP packet kinds, one bit each; the RTCP sender uses the same values for
// what it is asked to send.
enum RtcpPacketTypeFlag : uint32_t {
  kRtcpReport = 0x1,
  kRtcpSr = 0x2,
  kRtcpRr = 0x4,
  kRtcpSdes = 0x8,
  kRtcpBye = 0x10,
  kRtcpPli = 0x20,
  kRtcpNack = 0x40,
  kRtcpFir = 0x80,
  kRtcpTmmbr = 0x100,
  kRtcpTmmbn = 0x200,
  kRtcpSrReq = 0x400,
  kRtcpXrVoipMetric = 0x800,
  kRtcpApp = 0x1000,
  kRtcpRemb = 0x10000,
  kRtcpXrReceiverReferenceTime = 0x40000,
  kRtcpXrDlrrReportBlock = 0x80000,
  kRtcpTransportFeedback = 0x100000,
  kRtcpXrTargetBitrate = 0x200000,
  kRtcpQovixFeedback = 0x400000,
};
constexpr uint32_t kRtcpAnyExtendedReports = kRtcpXrVoipMetric | kRtcpXrReceiverReferenceTime |
                                             kRtcpXrDlrrReportBlock | kRtcpXrTargetBitrate;

// The middle 32 bits of an NTP time, in 1/65536 s.
inline uint32_t CompactNtp(NtpTime ntp) { return (ntp.seconds << 16) | (ntp.fractions >> 16); }
// A round-trip interval in compact NTP units as milliseconds, at least 1;
// intervals above 0x80000000 (negative ones) count as 1.
int64_t CompactNtpRttToMs(uint32_t compact_ntp_interval);

// Duplicate-aware count of NACKed sequence numbers.
class RtcpNackStats {
 public:
  void ReportRequest(uint16_t sequence_number);
  // The same as ReportRequest for each of `count` numbers in turn.
  void ReportRequests(const uint16_t* sequence_numbers, size_t count);
  uint32_t requests() const { return requests_; }
  uint32_t unique_requests() const { return unique_requests_; }

 private:
  uint16_t max_sequence_number_ = 0;
  uint32_t requests_ = 0;
  uint32_t unique_requests_ = 0;
};

// What the RTCP receiver tells its module; the module implements it.
class ModuleRtpRtcp {
 public:
  virtual void SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) = 0;
  virtual void OnRequestSendReport() = 0;
  // The numbers to resend; the receiver has counted them in its send loss
  // statistics already (SendLossCounts).
  virtual void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) = 0;
  virtual void OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) = 0;

 protected:
  virtual ~ModuleRtpRtcp() = default;
};

// Layer target bitrates announced by the remote side in XR.
class VideoBitrateAllocationObserver {
 public:
  virtual ~VideoBitrateAllocationObserver() = default;
  virtual void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) = 0;
};

class RtcpReceiver {
 public:
  // At most this many RRTRs are kept (the oldest are answered first).
  static constexpr size_t kMaxStoredRrtrs = 200;
  // Entries kept per map keyed by a remote SSRC: reporters per source,
  // last FIRs, CNAMEs, TMMBR senders and TMMBR requesters per sender.
  static constexpr size_t kMaxRemoteSsrcEntries = 200;
  static constexpr int64_t kTmmbrTimeoutMs = 25000;

  // Any observer and the owner may be null; none is owned.
  RtcpReceiver(Clock* clock, bool receiver_only,
               RtcpPacketTypeCounterObserver* packet_type_counter_observer,
               RtcpBandwidthObserver* bandwidth_observer,
               RtcpIntraFrameObserver* intra_frame_observer,
               TransportFeedbackObserver* transport_feedback_observer,
               VideoBitrateAllocationObserver* bitrate_allocation_observer, ModuleRtpRtcp* owner);
  virtual ~RtcpReceiver();
  RtcpReceiver(const RtcpReceiver&) = delete;
  RtcpReceiver& operator=(const RtcpReceiver&) = delete;

  void IncomingPacket(const uint8_t* packet, size_t packet_size);

  void SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs);
  void SetRemoteSsrc(uint32_t ssrc);
  uint32_t RemoteSsrc() const;

  // The last sender report of the remote SSRC; false when none arrived
  // since SetRemoteSsrc. Any output may be null.
  bool Ntp(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
           uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
           uint32_t* rtcp_timestamp) const;

  int64_t LastReceivedReportBlockMs() const;
  // RTTs that `remote_ssrc` reported for our main SSRC; -1 when none.
  int32_t Rtt(uint32_t remote_ssrc, int64_t* last_rtt_ms, int64_t* avg_rtt_ms, int64_t* min_rtt_ms,
              int64_t* max_rtt_ms) const;
  // Every stored report block, ordered by source, then reporter.
  int32_t StatisticsReceived(std::vector<RtcpReportBlock>* receive_blocks) const;
  // At most 50 of the oldest stored RRTRs, which are then forgotten.
  std::vector<rtcp::ReceiveTimeInfo> ConsumeReceivedXrReferenceTimeInfo();

  void SetRtcpXrRrtrStatus(bool enable);
  bool GetAndResetXrRrRtt(int64_t* rtt_ms);

  // True once when no report block (or no increase of the extended highest
  // sequence number) came for three intervals.
  bool RtcpRrTimeout(int64_t rtcp_interval_ms);
  bool RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms);

  bool UpdateTmmbrTimers();
  std::vector<rtcp::TmmbItem> BoundingSet(bool* tmmbr_owner);
  void NotifyTmmbrUpdated();

  void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback);
  RtcpStatisticsCallback* GetRtcpStatisticsCallback();

  // Isolated losses, loss bursts and the packets in them among the numbers
  // the remote side NACKed of our main SSRC (PacketLossStats' counts).
  struct LossCounts {
    int single = 0;
    int multiple_events = 0;
    int multiple_packets = 0;
  };
  LossCounts SendLossCounts() const;

  // Copies at most 255 characters and a terminating zero into `cname`
  // (256 bytes); -1 when no CNAME of `remote_ssrc` is known.
  int32_t Cname(uint32_t remote_ssrc, char cname[256]) const;

  // Sizes of the remote-keyed maps, for tests of the caps.
  struct MapSizes {
    size_t report_block_reporters = 0;  // the largest per source
    size_t last_firs = 0;
    size_t cnames = 0;
    size_t tmmbr_senders = 0;
    size_t tmmbr_requesters = 0;  // the largest per sender
    size_t rrtrs = 0;
  };
  MapSizes SizesForTesting() const;

 private:
  struct PacketInformation;
  struct ReportBlockWithRtt {
    RtcpReportBlock report_block;
    int64_t last_rtt_ms = 0;
    int64_t min_rtt_ms = 0;
    int64_t max_rtt_ms = 0;
    int64_t sum_rtt_ms = 0;
    uint32_t num_rtts = 0;
  };
  struct TmmbrInformation {
    struct TimedTmmbrItem {
      rtcp::TmmbItem tmmbr_item;
      int64_t last_updated_ms = 0;
    };
    std::vector<rtcp::TmmbItem> tmmbn;
    CappedSsrcMap<TimedTmmbrItem> tmmbr{kMaxRemoteSsrcEntries};
    int64_t last_time_received_ms = 0;
    bool ready_for_delete = false;
  };
  struct LastFirStatus {
    int64_t request_ms = 0;
    uint8_t sequence_number = 0;
  };
  struct RrtrInformation {
    uint32_t ssrc = 0;
    uint32_t received_remote_mid_ntp_time = 0;
    uint32_t local_receive_mid_ntp_time = 0;
  };

  // All under receiver_lock_.
  bool ParseCompoundPacket(const uint8_t* begin, const uint8_t* end,
                           PacketInformation* packet_information);
  // Any block, by its type.
  void HandleBlock(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleSenderReport(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleReceiverReport(const rtcp::CommonHeader& block, PacketInformation* info);
  // A block about one of our SSRCs (the caller checks).
  void HandleReportBlock(const rtcp::ReportBlock& report_block, PacketInformation* info,
                         uint32_t remote_ssrc);
  void HandleSdes(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleBye(const rtcp::CommonHeader& block);
  void HandleXr(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleXrReceiveReferenceTime(uint32_t sender_ssrc, uint32_t ntp_seconds,
                                    uint32_t ntp_fractions);
  void HandleXrDlrrItem(const rtcp::ReceiveTimeInfo& item);
  void HandleNack(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleTmmbr(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleTmmbn(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleFir(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandlePli(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandlePsfbApp(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleTransportFeedback(const rtcp::CommonHeader& block, PacketInformation* info);
  void HandleQovixFeedback(const rtcp::CommonHeader& block, PacketInformation* info);
  bool IsRegistered(uint32_t ssrc) const {
    return std::binary_search(registered_ssrcs_.begin(), registered_ssrcs_.end(), ssrc);
  }
  TmmbrInformation* FindOrCreateTmmbrInfo(uint32_t remote_ssrc);
  std::vector<rtcp::TmmbItem> TmmbrReceived();
  void SkipBlock() { ++num_skipped_blocks_; }

  // Not const: a feedback the observer wants decoded is decoded into the
  // information's own object.
  void TriggerCallbacksFromRtcpPacket(PacketInformation& packet_information);

  // The scratch of one incoming compound packet, one per thread and kept
  // between packets so that its lists and the feedback object keep their
  // room (no atomic operation per packet); a nested call on the same thread
  // gets a fresh one.
  static PacketInformation* TakePacketInformation();
  static void ReturnPacketInformation(PacketInformation* info);

  Clock* const clock_;
  const bool receiver_only_;
  ModuleRtpRtcp* const owner_;

  rtc::Mutex feedbacks_lock_;
  RtcpStatisticsCallback* stats_callback_ = nullptr;  // Guarded by feedbacks_lock_.
  // Whether stats_callback_ is set, read without the lock: packets take it
  // only when there is a callback to call.
  std::atomic<bool> has_stats_callback_{false};

  RtcpBandwidthObserver* const bandwidth_observer_;
  RtcpIntraFrameObserver* const intra_frame_observer_;
  TransportFeedbackObserver* const transport_feedback_observer_;
  VideoBitrateAllocationObserver* const bitrate_allocation_observer_;

  // Everything below is guarded by receiver_lock_.
  mutable rtc::Mutex receiver_lock_;
  uint32_t main_ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  // Sorted: a handful of SSRCs, looked up for every report block.
  std::vector<uint32_t> registered_ssrcs_;

  NtpTime remote_sender_ntp_time_;
  uint32_t remote_sender_rtp_time_ = 0;
  NtpTime last_received_sr_ntp_;  // arrival; 0 when none

  std::list<RrtrInformation> received_rrtrs_;
  std::map<uint32_t, std::list<RrtrInformation>::iterator> received_rrtrs_ssrc_it_;
  bool xr_rrtr_status_ = false;
  int64_t xr_rr_rtt_ms_ = 0;

  int64_t oldest_tmmbr_info_ms_ = 0;
  CappedSsrcMap<TmmbrInformation> tmmbr_infos_{kMaxRemoteSsrcEntries};

  // Source SSRC (one of ours, so bounded by registered_ssrcs_) to reporters.
  std::map<uint32_t, CappedSsrcMap<ReportBlockWithRtt>> received_report_blocks_;
  CappedSsrcMap<LastFirStatus> last_fir_{kMaxRemoteSsrcEntries};
  CappedSsrcMap<std::string> received_cnames_{kMaxRemoteSsrcEntries};

  int64_t last_received_rb_ms_ = 0;
  int64_t last_increased_sequence_number_ms_ = 0;

  RtcpPacketTypeCounterObserver* const packet_type_counter_observer_;
  RtcpPacketTypeCounter packet_type_counter_;
  RtcpNackStats nack_stats_;
  // Counted while the NACK is parsed, under the lock already held.
  PacketLossStats send_loss_stats_;

  uint32_t num_skipped_blocks_ = 0;
  int64_t last_skipped_blocks_warning_ms_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
