#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_OBSERVERS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_OBSERVERS_H_

// The interfaces through which an RTP/RTCP module reaches its neighbours:
// the pacer it announces packets to, the transport-wide sequence allocator,
// the congestion controller's feedback and bandwidth faces, the RTT sink, the
// key-frame requester and the statistics observers of the send and receive
// streams. The module receives them in its configuration and does not own
// them.
//
// Thread: each says who calls it. Observers called under the caller's lock
// (noted below) must not call back into the caller.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

namespace rtcp {
class TransportFeedback;
class TransportFeedbackView;
}  // namespace rtcp

// The pacer as the RTP senders see it: packets are announced, not handed
// over; the pacer later asks the module to send them. Called from the
// encoder and network task queues.
class RtpPacketSender {
 public:
  enum Priority {
    kHighPriority = 0,    // audio
    kNormalPriority = 2,  // retransmissions
    kLowPriority = 3,     // video and other media
  };

  virtual ~RtpPacketSender() = default;
  // A negative `capture_time_ms` stands for "now".
  virtual void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                            int64_t capture_time_ms, size_t bytes, bool retransmission) = 0;
  // Whether audio packets count against the pacing budget.
  virtual void SetAccountForAudioPackets(bool account_for_audio) = 0;
};

// Hands out transport-wide sequence numbers; any RTP sender thread.
class TransportSequenceNumberAllocator {
 public:
  virtual ~TransportSequenceNumberAllocator() = default;
  virtual uint16_t AllocateSequenceNumber() = 0;
};

// The send-side congestion controller's view of sent packets and their
// feedback. AddPacket comes from the pacer's thread, the rest from the RTCP
// receive path.
class TransportFeedbackObserver {
 public:
  virtual ~TransportFeedbackObserver() = default;
  // A packet with a transport-wide sequence number goes to the network.
  virtual void AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                         const PacedPacketInfo& pacing_info) = 0;
  virtual void OnTransportFeedback(const rtcp::TransportFeedback& feedback) = 0;
  // An observer that answers true here gets each feedback read in place
  // through OnTransportFeedbackView instead of decoded into
  // OnTransportFeedback, which then is not called. The view points into the
  // received packet: it is valid only during the call.
  virtual bool TakesTransportFeedbackView() const { return false; }
  virtual void OnTransportFeedbackView(const rtcp::TransportFeedbackView& feedback) {
    (void)feedback;
  }
  // The system's own feedback message (RTCP FMT 20) as received; an empty
  // message is ignored.
  virtual void OnQovixFeedbackMessage(const std::string& message) = 0;
  // The same with the SSRC of the receiver that sent it; the RTCP receiver
  // calls this form.
  virtual void OnQovixFeedbackMessageFrom(uint32_t sender_ssrc, const std::string& message) {
    (void)sender_ssrc;
    OnQovixFeedbackMessage(message);
  }
};

// Receiver estimates and report blocks, from the RTCP receiver outside its
// locks.
class RtcpBandwidthObserver {
 public:
  // A REMB or TMMBR estimate.
  virtual void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) = 0;
  virtual void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                            int64_t now_ms) = 0;
  virtual ~RtcpBandwidthObserver() = default;
};

// The call statistics' RTT: the module reports what it measures and reads
// the smoothed value back.
class RtcpRttStats {
 public:
  virtual ~RtcpRttStats() = default;
  virtual void OnRttUpdate(int64_t rtt_ms) = 0;
  // Negative when there is none yet.
  virtual int64_t LastProcessedRtt() const = 0;
};

// A PLI or FIR for the stream; called once per compound packet that carried
// one, outside the receiver's locks.
class RtcpIntraFrameObserver {
 public:
  virtual ~RtcpIntraFrameObserver() = default;
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
};

// Called by the RTCP receiver and sender under their own locks.
class RtcpPacketTypeCounterObserver {
 public:
  virtual ~RtcpPacketTypeCounterObserver() = default;
  virtual void RtcpPacketTypesCounterUpdated(uint32_t ssrc,
                                             const RtcpPacketTypeCounter& packet_counter) = 0;
};

// Report-block statistics and CNAMEs of received streams.
class RtcpStatisticsCallback {
 public:
  virtual ~RtcpStatisticsCallback() = default;
  virtual void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) = 0;
  virtual void CNameChanged(const char* cname, uint32_t ssrc) = 0;
};

class StreamDataCountersCallback {
 public:
  virtual ~StreamDataCountersCallback() = default;
  virtual void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) = 0;
};

// Send rates, every 10 ms from the module. Video streams also get the second
// call.
class BitrateStatisticsObserver {
 public:
  virtual ~BitrateStatisticsObserver() = default;
  virtual void Notify(uint32_t total_bitrate_bps, uint32_t retransmit_bitrate_bps,
                      uint32_t ssrc) = 0;
  virtual void NotifyFecAndVideo(uint32_t fec_bitrate_bps, uint32_t video_bitrate_bps,
                                 uint32_t ssrc) = 0;
};

class FrameCountObserver {
 public:
  virtual ~FrameCountObserver() = default;
  virtual void FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) = 0;
};

// Capture-to-send delay over the last second.
class SendSideDelayObserver {
 public:
  virtual ~SendSideDelayObserver() = default;
  virtual void SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint32_t ssrc) = 0;
};

// A packet with a transport-wide sequence number was handed to the
// transport; from the threads that run the RTP senders.
class SendPacketObserver {
 public:
  virtual ~SendPacketObserver() = default;
  virtual void OnPacketToTransport(uint16_t packet_id, int64_t capture_time_ms, uint32_t ssrc) = 0;
};

// The RTP header size of the stream's packets changed.
class OverheadObserver {
 public:
  virtual ~OverheadObserver() = default;
  virtual void OnPacketOverhead(size_t overhead_bytes_per_packet) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_OBSERVERS_H_
