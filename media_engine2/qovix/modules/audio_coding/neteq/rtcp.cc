#include "media_engine2/qovix/modules/audio_coding/neteq/rtcp.h"

#include <algorithm>
#include <cstdlib>

namespace webrtc {

void Rtcp::Init(uint16_t start_sequence_number) {
  cycles_ = 0;
  max_seq_no_ = start_sequence_number;
  base_seq_no_ = start_sequence_number;
  received_packets_ = 0;
  received_packets_prior_ = 0;
  expected_prior_ = 0;
  jitter_ = 0;
  transit_ = 0;
}

void Rtcp::Update(const ReceivedPacketHeader& rtp_header, uint32_t receive_timestamp) {
  ++received_packets_;
  const int16_t sequence_number_diff =
      static_cast<int16_t>(rtp_header.sequence_number - max_seq_no_);
  if (sequence_number_diff >= 0) {
    if (rtp_header.sequence_number < max_seq_no_) ++cycles_;
    max_seq_no_ = rtp_header.sequence_number;
  }
  if (received_packets_ > 1) {
    const int32_t timestamp_diff =
        static_cast<int32_t>(receive_timestamp - (rtp_header.timestamp - transit_));
    const int64_t magnitude = std::llabs(static_cast<int64_t>(timestamp_diff));
    jitter_ += ((magnitude << 4) - jitter_ + 8) >> 4;
  }
  transit_ = rtp_header.timestamp - receive_timestamp;
}

void Rtcp::GetStatistics(bool no_reset, RtcpStatistics* stats) {
  const uint32_t extended_highest = (static_cast<uint32_t>(cycles_) << 16) + max_seq_no_;
  stats->extended_highest_sequence_number = extended_highest;
  const uint32_t expected = extended_highest - base_seq_no_ + 1;
  if (received_packets_ == 0) {
    stats->packets_lost = 0;
  } else if (expected > received_packets_) {
    stats->packets_lost =
        static_cast<int32_t>(std::min<uint32_t>(expected - received_packets_, 0xFFFFFF));
  } else {
    stats->packets_lost = 0;
  }
  const uint32_t expected_since_last = expected - expected_prior_;
  const uint32_t received_since_last = received_packets_ - received_packets_prior_;
  if (!no_reset) {
    expected_prior_ = expected;
    received_packets_prior_ = received_packets_;
  }
  const int32_t lost = static_cast<int32_t>(expected_since_last - received_since_last);
  if (expected_since_last == 0 || lost <= 0 || received_packets_ == 0) {
    stats->fraction_lost = 0;
  } else {
    stats->fraction_lost = static_cast<uint8_t>(
        std::min<int64_t>(255, (static_cast<int64_t>(lost) << 8) / expected_since_last));
  }
  stats->jitter = static_cast<uint32_t>(jitter_ >> 4);
}

}  // namespace webrtc
