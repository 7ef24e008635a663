#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/windowed_rate.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

// One SSRC's statistics.
// Thread: the receive path, the RTCP sender's thread and statistics readers;
// its own lock guards every field, and its observers are called after the
// lock is released.
class StreamStatisticianImpl : public StreamStatistician {
 public:
  StreamStatisticianImpl(uint32_t ssrc, Clock* clock, RtcpStatisticsCallback* rtcp_callback,
                         StreamDataCountersCallback* rtp_callback);
  ~StreamStatisticianImpl() override;

  bool GetStatistics(RtcpStatistics* statistics, bool reset) override;
  void GetDataCounters(size_t* bytes_received, uint32_t* packets_received) const override;
  void GetReceiveStreamDataCounters(StreamDataCounters* data_counters) const override;
  uint32_t BitrateReceived() const override;
  bool IsRetransmitOfOldPacket(const RTPHeader& header) const override;

  // A new report period when the stream is active and has received data.
  bool GetActiveStatisticsAndReset(RtcpStatistics* statistics);
  void IncomingPacket(const RTPHeader& header, size_t packet_length, bool retransmitted);
  void FecPacketReceived(const RTPHeader& header, size_t packet_length);
  void SetMaxReorderingThreshold(int max_reordering_threshold);

 private:
  bool InOrderPacket(uint16_t sequence_number) const;  // lock held
  StreamDataCounters UpdateCounters(const RTPHeader& header, size_t packet_length,
                                    bool retransmitted);             // lock held
  void UpdateJitter(const RTPHeader& header, NtpTime receive_time);  // lock held
  RtcpStatistics CalculateRtcpStatistics();                          // lock held
  bool HasReceived() const;                                          // lock held

  const uint32_t ssrc_;
  Clock* const clock_;
  mutable rtc::Mutex mutex_;
  mutable WindowedRate incoming_bitrate_;
  int max_reordering_threshold_ = 50;
  uint32_t jitter_q4_ = 0;
  uint32_t cumulative_loss_ = 0;
  int64_t last_receive_time_ms_ = 0;
  NtpTime last_receive_time_ntp_;
  uint32_t last_received_timestamp_ = 0;
  uint16_t received_seq_first_ = 0;
  uint16_t received_seq_max_ = 0;
  uint16_t received_seq_wraps_ = 0;
  StreamDataCounters receive_counters_;
  uint32_t last_report_inorder_packets_ = 0;
  uint32_t last_report_old_packets_ = 0;
  uint16_t last_report_seq_max_ = 0;
  RtcpStatistics last_reported_statistics_;
  RtcpStatisticsCallback* const rtcp_callback_;
  StreamDataCountersCallback* const rtp_callback_;
};

// The receive statistics of one receive stream group: the SSRC map and the
// observers under its own lock, taken before a statistician's lock and never
// while one is held by this object's paths.
class ReceiveStatisticsImpl : public ReceiveStatistics,
                              public RtcpStatisticsCallback,
                              public StreamDataCountersCallback {
 public:
  explicit ReceiveStatisticsImpl(Clock* clock);
  ~ReceiveStatisticsImpl() override;

  std::vector<rtcp::ReportBlock> RtcpReportBlocks(size_t max_blocks) override;
  void IncomingPacket(const RTPHeader& header, size_t packet_length, bool retransmitted) override;
  void FecPacketReceived(const RTPHeader& header, size_t packet_length) override;
  StreamStatistician* GetStatistician(uint32_t ssrc) const override;
  void SetMaxReorderingThreshold(int max_reordering_threshold) override;
  void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) override;
  void RegisterRtpStatisticsCallback(StreamDataCountersCallback* callback) override;

  // Forwarded from the statisticians to the registered observers.
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override;
  void CNameChanged(const char* cname, uint32_t ssrc) override;
  void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override;

 private:
  Clock* const clock_;
  mutable rtc::Mutex mutex_;
  uint32_t last_returned_ssrc_ = 0;
  std::map<uint32_t, StreamStatisticianImpl*> statisticians_;
  RtcpStatisticsCallback* rtcp_stats_callback_ = nullptr;
  StreamDataCountersCallback* rtp_stats_callback_ = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_
