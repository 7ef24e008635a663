#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_H_

// Statistics of incoming RTP streams, one statistician per SSRC: counters,
// received bitrate, interarrival jitter, sequence numbers and loss. The
// source of the reception report blocks of every RTCP SR and RR.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"

namespace webrtc {

class Clock;

class StreamStatistician {
 public:
  virtual ~StreamStatistician() = default;

  // Without `reset` the statistics of the last report (false before the
  // first one); with `reset` a new report period: its statistics, also
  // handed to the report-statistics observer. False while nothing was
  // received.
  virtual bool GetStatistics(RtcpStatistics* statistics, bool reset) = 0;
  // Either pointer may be null.
  virtual void GetDataCounters(size_t* bytes_received, uint32_t* packets_received) const = 0;
  virtual void GetReceiveStreamDataCounters(StreamDataCounters* data_counters) const = 0;
  // Bits per second over the last second; 0 without a value.
  virtual uint32_t BitrateReceived() const = 0;
  // Whether an out-of-order packet arrived later than jitter explains.
  virtual bool IsRetransmitOfOldPacket(const RTPHeader& header) const = 0;
};

class ReceiveStatistics {
 public:
  static std::unique_ptr<ReceiveStatistics> Create(Clock* clock);

  virtual ~ReceiveStatistics() = default;

  // Report blocks of up to `max_blocks` active streams; successive calls
  // rotate through the streams. Not to be called on two threads at once.
  virtual std::vector<rtcp::ReportBlock> RtcpReportBlocks(size_t max_blocks) = 0;
  virtual void IncomingPacket(const RTPHeader& header, size_t packet_length,
                              bool retransmitted) = 0;
  virtual void FecPacketReceived(const RTPHeader& header, size_t packet_length) = 0;
  // Null before the SSRC's first packet; valid as long as this object.
  virtual StreamStatistician* GetStatistician(uint32_t ssrc) const = 0;
  virtual void SetMaxReorderingThreshold(int max_reordering_threshold) = 0;
  // Observers (or null), not owned.
  virtual void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) = 0;
  virtual void RegisterRtpStatisticsCallback(StreamDataCountersCallback* callback) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_H_
