#include "media_engine2/qovix/modules/audio_coding/neteq/nack_tracker.h"

namespace webrtc {

namespace {

bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  if (static_cast<uint16_t>(a - b) == 0x8000) return a > b;
  return a != b && static_cast<int16_t>(a - b) > 0;
}

}  // namespace

bool NackTracker::NackListCompare::operator()(uint16_t a, uint16_t b) const {
  return IsNewerSequenceNumber(b, a);
}

NackTracker* NackTracker::Create(int nack_threshold_packets) {
  return new NackTracker(nack_threshold_packets);
}

NackTracker::NackTracker(int nack_threshold_packets)
    : nack_threshold_packets_(nack_threshold_packets) {}

NackTracker::~NackTracker() = default;

void NackTracker::UpdateSampleRate(int sample_rate_hz) { sample_rate_khz_ = sample_rate_hz / 1000; }

void NackTracker::UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (!any_rtp_received_) {
    sequence_num_last_received_rtp_ = sequence_number;
    timestamp_last_received_rtp_ = timestamp;
    any_rtp_received_ = true;
    if (!any_rtp_decoded_) {
      sequence_num_last_decoded_rtp_ = sequence_number;
      timestamp_last_decoded_rtp_ = timestamp;
    }
    return;
  }
  if (sequence_number == sequence_num_last_received_rtp_) return;
  nack_list_.erase(sequence_number);
  if (IsNewerSequenceNumber(sequence_num_last_received_rtp_, sequence_number)) return;

  const uint16_t gap = static_cast<uint16_t>(sequence_number - sequence_num_last_received_rtp_);
  samples_per_packet_ = static_cast<int>((timestamp - timestamp_last_received_rtp_) / gap);
  UpdateList(sequence_number);
  sequence_num_last_received_rtp_ = sequence_number;
  timestamp_last_received_rtp_ = timestamp;
  LimitNackListSize();
}

void NackTracker::UpdateList(uint16_t sequence_number_current_received_rtp) {
  ChangeFromLateToMissing(sequence_number_current_received_rtp);
  if (IsNewerSequenceNumber(sequence_number_current_received_rtp,
                            static_cast<uint16_t>(sequence_num_last_received_rtp_ + 1))) {
    AddToList(sequence_number_current_received_rtp);
  }
}

void NackTracker::ChangeFromLateToMissing(uint16_t sequence_number_current_received_rtp) {
  const uint16_t limit =
      static_cast<uint16_t>(sequence_number_current_received_rtp - nack_threshold_packets_);
  for (auto it = nack_list_.begin(); it != nack_list_.end() && NackListCompare()(it->first, limit);
       ++it) {
    it->second.is_missing = true;
  }
}

void NackTracker::AddToList(uint16_t sequence_number_current_received_rtp) {
  // Only the newest max_nack_list_size numbers of a gap could survive the
  // size limit: older ones are not inserted at all, which bounds the work a
  // sequence-number jump can cause.
  const uint16_t gap = static_cast<uint16_t>(sequence_number_current_received_rtp -
                                             sequence_num_last_received_rtp_ - 1);
  uint16_t first = static_cast<uint16_t>(sequence_num_last_received_rtp_ + 1);
  if (gap > max_nack_list_size_) {
    first = static_cast<uint16_t>(sequence_number_current_received_rtp - max_nack_list_size_);
  }
  const uint16_t missing_limit =
      static_cast<uint16_t>(sequence_number_current_received_rtp - nack_threshold_packets_);
  for (uint16_t n = first; IsNewerSequenceNumber(sequence_number_current_received_rtp, n); ++n) {
    const bool is_missing = IsNewerSequenceNumber(missing_limit, n);
    const uint32_t timestamp = EstimateTimestamp(n);
    nack_list_[n] = NackElement{TimeToPlay(timestamp), timestamp, is_missing};
  }
}

uint32_t NackTracker::EstimateTimestamp(uint16_t sequence_num) {
  const uint16_t delta = static_cast<uint16_t>(sequence_num - sequence_num_last_received_rtp_);
  return static_cast<uint32_t>(delta) * static_cast<uint32_t>(samples_per_packet_) +
         timestamp_last_received_rtp_;
}

int64_t NackTracker::TimeToPlay(uint32_t timestamp) const {
  const uint32_t timestamp_increase = timestamp - timestamp_last_decoded_rtp_;
  return sample_rate_khz_ > 0 ? timestamp_increase / static_cast<uint32_t>(sample_rate_khz_) : 0;
}

void NackTracker::UpdateEstimatedPlayoutTimeBy10ms() {
  while (!nack_list_.empty() && nack_list_.begin()->second.time_to_play_ms <= 10) {
    nack_list_.erase(nack_list_.begin());
  }
  for (auto& entry : nack_list_) entry.second.time_to_play_ms -= 10;
}

void NackTracker::UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (IsNewerSequenceNumber(sequence_number, sequence_num_last_decoded_rtp_) || !any_rtp_decoded_) {
    sequence_num_last_decoded_rtp_ = sequence_number;
    timestamp_last_decoded_rtp_ = timestamp;
    nack_list_.erase(nack_list_.begin(), nack_list_.upper_bound(sequence_num_last_decoded_rtp_));
    for (auto& entry : nack_list_) {
      entry.second.time_to_play_ms = TimeToPlay(entry.second.estimated_timestamp);
    }
  } else {
    // The same packet again: another 10 ms of it was played.
    UpdateEstimatedPlayoutTimeBy10ms();
    timestamp_last_decoded_rtp_ += static_cast<uint32_t>(sample_rate_khz_ * 10);
  }
  any_rtp_decoded_ = true;
}

void NackTracker::Reset() {
  nack_list_.clear();
  sequence_num_last_received_rtp_ = 0;
  timestamp_last_received_rtp_ = 0;
  any_rtp_received_ = false;
  sequence_num_last_decoded_rtp_ = 0;
  timestamp_last_decoded_rtp_ = 0;
  any_rtp_decoded_ = false;
  sample_rate_khz_ = 48;
  samples_per_packet_ = 960;
}

bool NackTracker::SetMaxNackListSize(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > kNackListSizeLimit) return false;
  max_nack_list_size_ = max_nack_list_size;
  LimitNackListSize();
  return true;
}

void NackTracker::LimitNackListSize() {
  const uint16_t limit = static_cast<uint16_t>(sequence_num_last_received_rtp_ -
                                               static_cast<uint16_t>(max_nack_list_size_) - 1);
  nack_list_.erase(nack_list_.begin(), nack_list_.upper_bound(limit));
}

std::vector<uint16_t> NackTracker::GetNackList(int64_t round_trip_time_ms) const {
  std::vector<uint16_t> sequence_numbers;
  for (const auto& entry : nack_list_) {
    if (entry.second.is_missing && entry.second.time_to_play_ms > round_trip_time_ms) {
      sequence_numbers.push_back(entry.first);
    }
  }
  return sequence_numbers;
}

}  // namespace webrtc
