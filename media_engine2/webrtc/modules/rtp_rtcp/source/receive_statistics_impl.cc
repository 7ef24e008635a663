#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <cmath>
#include <cstdlib>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/sequence_number_util.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr int64_t kStatisticsTimeoutMs = 8000;
constexpr int64_t kStatisticsProcessIntervalMs = 1000;
constexpr int kDefaultMaxReorderingThreshold = 50;
constexpr int32_t kMaxJitterJump = 450000;

// An NTP time in RTP units of `frequency` Hz, in wrapping 32-bit arithmetic.
uint32_t NtpToRtp(NtpTime ntp, uint32_t frequency) {
  const uint64_t fraction = (static_cast<uint64_t>(ntp.fractions) * frequency) >> 32;
  return ntp.seconds * frequency + static_cast<uint32_t>(fraction);
}

}  // namespace

StreamStatisticianImpl::StreamStatisticianImpl(uint32_t ssrc, Clock* clock,
                                               RtcpStatisticsCallback* rtcp_callback,
                                               StreamDataCountersCallback* rtp_callback)
    : ssrc_(ssrc),
      clock_(clock),
      incoming_bitrate_(kStatisticsProcessIntervalMs, 8000),
      max_reordering_threshold_(kDefaultMaxReorderingThreshold),
      rtcp_callback_(rtcp_callback),
      rtp_callback_(rtp_callback) {}

StreamStatisticianImpl::~StreamStatisticianImpl() = default;

bool StreamStatisticianImpl::InOrderPacket(uint16_t sequence_number) const {
  // The first packet of the stream is in order.
  if (last_receive_time_ms_ == 0) return true;
  if (IsNewerSequenceNumber(sequence_number, received_seq_max_)) return true;
  // A packet further back than the threshold means the remote side
  // restarted.
  return !IsNewerSequenceNumber(
      sequence_number, static_cast<uint16_t>(received_seq_max_ - max_reordering_threshold_));
}

void StreamStatisticianImpl::IncomingPacket(const RTPHeader& header, size_t packet_length,
                                            bool retransmitted) {
  StreamDataCounters counters;
  {
    rtc::ScopedMutexLock lock(&mutex_);
    counters = UpdateCounters(header, packet_length, retransmitted);
  }
  rtp_callback_->DataCountersUpdated(counters, ssrc_);
}

StreamDataCounters StreamStatisticianImpl::UpdateCounters(const RTPHeader& header,
                                                          size_t packet_length,
                                                          bool retransmitted) {
  const bool in_order = InOrderPacket(header.sequence_number);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  incoming_bitrate_.Update(static_cast<uint32_t>(packet_length), now_ms);
  receive_counters_.transmitted.AddPacket(packet_length, header.header_length,
                                          header.padding_length);
  if (!in_order && retransmitted) {
    receive_counters_.retransmitted.AddPacket(packet_length, header.header_length,
                                              header.padding_length);
  }
  if (receive_counters_.transmitted.packets == 1) {
    received_seq_first_ = header.sequence_number;
    receive_counters_.first_packet_time_ms = now_ms;
  }
  if (in_order) {
    const NtpTime receive_time = clock_->CurrentNtpTime();
    if (receive_counters_.transmitted.packets > 1 && received_seq_max_ > header.sequence_number) {
      ++received_seq_wraps_;
    }
    received_seq_max_ = header.sequence_number;
    if (header.timestamp != last_received_timestamp_ &&
        receive_counters_.transmitted.packets - receive_counters_.retransmitted.packets > 1) {
      UpdateJitter(header, receive_time);
    }
    last_received_timestamp_ = header.timestamp;
    last_receive_time_ntp_ = receive_time;
    last_receive_time_ms_ = now_ms;
  }
  return receive_counters_;
}

void StreamStatisticianImpl::UpdateJitter(const RTPHeader& header, NtpTime receive_time) {
  const uint32_t frequency = static_cast<uint32_t>(header.payload_type_frequency);
  const uint32_t receive_diff_rtp =
      NtpToRtp(receive_time, frequency) - NtpToRtp(last_receive_time_ntp_, frequency);
  const int32_t time_diff_samples =
      static_cast<int32_t>(receive_diff_rtp - (header.timestamp - last_received_timestamp_));
  const int64_t magnitude = std::llabs(static_cast<int64_t>(time_diff_samples));
  // A jump of more than 5 s at 90 kHz is a stream change, not jitter.
  if (magnitude < kMaxJitterJump) {
    const int32_t step = static_cast<int32_t>((magnitude << 4) - jitter_q4_ + 8) >> 4;
    jitter_q4_ = static_cast<uint32_t>(static_cast<int32_t>(jitter_q4_) + step);
  }
}

RtcpStatistics StreamStatisticianImpl::CalculateRtcpStatistics() {
  if (last_report_inorder_packets_ == 0) {
    last_report_seq_max_ = static_cast<uint16_t>(received_seq_first_ - 1);
  }
  const uint16_t expected = received_seq_max_ < last_report_seq_max_
                                ? 0
                                : static_cast<uint16_t>(received_seq_max_ - last_report_seq_max_);
  const uint32_t received = receive_counters_.transmitted.packets - last_report_inorder_packets_ -
                            last_report_old_packets_;
  const uint32_t missing = expected > received ? expected - received : 0;
  RtcpStatistics stats;
  stats.fraction_lost = expected == 0 ? 0 : static_cast<uint8_t>((255 * missing) / expected);
  cumulative_loss_ += missing;
  stats.packets_lost = static_cast<int32_t>(cumulative_loss_);
  stats.extended_highest_sequence_number =
      (static_cast<uint32_t>(received_seq_wraps_) << 16) | received_seq_max_;
  stats.jitter = jitter_q4_ >> 4;

  last_reported_statistics_ = stats;
  last_report_inorder_packets_ =
      receive_counters_.transmitted.packets - receive_counters_.retransmitted.packets;
  last_report_old_packets_ = receive_counters_.retransmitted.packets;
  last_report_seq_max_ = received_seq_max_;
  return stats;
}

bool StreamStatisticianImpl::HasReceived() const {
  return received_seq_first_ != 0 || receive_counters_.transmitted.payload_bytes != 0;
}

bool StreamStatisticianImpl::GetStatistics(RtcpStatistics* statistics, bool reset) {
  {
    rtc::ScopedMutexLock lock(&mutex_);
    if (!HasReceived()) return false;
    if (!reset) {
      if (last_report_inorder_packets_ == 0) return false;
      *statistics = last_reported_statistics_;
      return true;
    }
    *statistics = CalculateRtcpStatistics();
  }
  rtcp_callback_->StatisticsUpdated(*statistics, ssrc_);
  return true;
}

bool StreamStatisticianImpl::GetActiveStatisticsAndReset(RtcpStatistics* statistics) {
  {
    rtc::ScopedMutexLock lock(&mutex_);
    if (clock_->CurrentNtpInMilliseconds() - last_receive_time_ntp_.ToMs() >=
        kStatisticsTimeoutMs) {
      return false;
    }
    if (!HasReceived()) return false;
    *statistics = CalculateRtcpStatistics();
  }
  rtcp_callback_->StatisticsUpdated(*statistics, ssrc_);
  return true;
}

void StreamStatisticianImpl::GetDataCounters(size_t* bytes_received,
                                             uint32_t* packets_received) const {
  rtc::ScopedMutexLock lock(&mutex_);
  if (bytes_received) *bytes_received = receive_counters_.transmitted.TotalBytes();
  if (packets_received) *packets_received = receive_counters_.transmitted.packets;
}

void StreamStatisticianImpl::GetReceiveStreamDataCounters(StreamDataCounters* data_counters) const {
  rtc::ScopedMutexLock lock(&mutex_);
  *data_counters = receive_counters_;
}

uint32_t StreamStatisticianImpl::BitrateReceived() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return incoming_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0);
}

bool StreamStatisticianImpl::IsRetransmitOfOldPacket(const RTPHeader& header) const {
  rtc::ScopedMutexLock lock(&mutex_);
  if (InOrderPacket(header.sequence_number)) return false;
  const int32_t frequency_khz = header.payload_type_frequency / 1000;
  // Below 1 kHz there is no millisecond divisor: not judged a retransmission.
  if (frequency_khz <= 0) return false;
  const int64_t time_diff_ms = clock_->TimeInMilliseconds() - last_receive_time_ms_;
  const uint32_t timestamp_diff = header.timestamp - last_received_timestamp_;
  const int64_t rtp_time_stamp_diff_ms = timestamp_diff / static_cast<uint32_t>(frequency_khz);
  const float jitter_std = std::sqrt(static_cast<float>(jitter_q4_ >> 4));
  int64_t max_delay_ms = static_cast<int64_t>((2 * jitter_std) / frequency_khz);
  if (max_delay_ms == 0) max_delay_ms = 1;
  return time_diff_ms > rtp_time_stamp_diff_ms + max_delay_ms;
}

void StreamStatisticianImpl::FecPacketReceived(const RTPHeader& header, size_t packet_length) {
  StreamDataCounters counters;
  {
    rtc::ScopedMutexLock lock(&mutex_);
    receive_counters_.fec.AddPacket(packet_length, header.header_length, header.padding_length);
    counters = receive_counters_;
  }
  rtp_callback_->DataCountersUpdated(counters, ssrc_);
}

void StreamStatisticianImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  rtc::ScopedMutexLock lock(&mutex_);
  max_reordering_threshold_ = max_reordering_threshold;
}

std::unique_ptr<ReceiveStatistics> ReceiveStatistics::Create(Clock* clock) {
  return std::make_unique<ReceiveStatisticsImpl>(clock);
}

ReceiveStatisticsImpl::ReceiveStatisticsImpl(Clock* clock) : clock_(clock) {}

ReceiveStatisticsImpl::~ReceiveStatisticsImpl() {
  for (auto& entry : statisticians_) delete entry.second;
}

void ReceiveStatisticsImpl::IncomingPacket(const RTPHeader& header, size_t packet_length,
                                           bool retransmitted) {
  StreamStatisticianImpl* statistician;
  {
    rtc::ScopedMutexLock lock(&mutex_);
    auto it = statisticians_.find(header.ssrc);
    if (it != statisticians_.end()) {
      statistician = it->second;
    } else {
      statistician = new StreamStatisticianImpl(header.ssrc, clock_, this, this);
      statisticians_[header.ssrc] = statistician;
    }
  }
  statistician->IncomingPacket(header, packet_length, retransmitted);
}

void ReceiveStatisticsImpl::FecPacketReceived(const RTPHeader& header, size_t packet_length) {
  StreamStatisticianImpl* statistician;
  {
    rtc::ScopedMutexLock lock(&mutex_);
    auto it = statisticians_.find(header.ssrc);
    if (it == statisticians_.end()) return;
    statistician = it->second;
  }
  statistician->FecPacketReceived(header, packet_length);
}

StreamStatistician* ReceiveStatisticsImpl::GetStatistician(uint32_t ssrc) const {
  rtc::ScopedMutexLock lock(&mutex_);
  auto it = statisticians_.find(ssrc);
  return it == statisticians_.end() ? nullptr : it->second;
}

void ReceiveStatisticsImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  rtc::ScopedMutexLock lock(&mutex_);
  for (auto& entry : statisticians_) {
    entry.second->SetMaxReorderingThreshold(max_reordering_threshold);
  }
}

void ReceiveStatisticsImpl::RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  rtc::ScopedMutexLock lock(&mutex_);
  rtcp_stats_callback_ = callback;
}

void ReceiveStatisticsImpl::RegisterRtpStatisticsCallback(StreamDataCountersCallback* callback) {
  rtc::ScopedMutexLock lock(&mutex_);
  rtp_stats_callback_ = callback;
}

void ReceiveStatisticsImpl::StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (rtcp_stats_callback_) rtcp_stats_callback_->StatisticsUpdated(statistics, ssrc);
}

void ReceiveStatisticsImpl::CNameChanged(const char* cname, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (rtcp_stats_callback_) rtcp_stats_callback_->CNameChanged(cname, ssrc);
}

void ReceiveStatisticsImpl::DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (rtp_stats_callback_) rtp_stats_callback_->DataCountersUpdated(counters, ssrc);
}

std::vector<rtcp::ReportBlock> ReceiveStatisticsImpl::RtcpReportBlocks(size_t max_blocks) {
  std::map<uint32_t, StreamStatisticianImpl*> statisticians;
  {
    rtc::ScopedMutexLock lock(&mutex_);
    statisticians = statisticians_;
  }
  std::vector<rtcp::ReportBlock> result;
  if (statisticians.empty() || max_blocks == 0) return result;
  // Start after the last stream reported, wrap around to it.
  auto start = statisticians.upper_bound(last_returned_ssrc_);
  if (start == statisticians.end()) start = statisticians.begin();
  auto it = start;
  do {
    RtcpStatistics stats;
    if (it->second->GetActiveStatisticsAndReset(&stats)) {
      rtcp::ReportBlock block;
      block.SetSourceSsrc(it->first);
      block.SetFractionLost(stats.fraction_lost);
      if (!block.SetCumulativeLost(stats.packets_lost)) {
        RTC_LOG(LS_WARNING) << "Cumulative lost is oversized.";
      } else {
        block.SetExtHighestSeqNum(stats.extended_highest_sequence_number);
        block.SetJitter(stats.jitter);
        result.push_back(block);
      }
    }
    if (++it == statisticians.end()) it = statisticians.begin();
  } while (it != start && result.size() < max_blocks);
  if (!result.empty()) last_returned_ssrc_ = result.back().source_ssrc();
  return result;
}

}  // namespace webrtc
