#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_history.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

RtpPacketHistory::RtpPacketHistory(Clock* clock) : clock_(clock) {}

RtpPacketHistory::~RtpPacketHistory() = default;

void RtpPacketHistory::SetStorePacketsStatus(StorageMode mode, size_t number_to_store) {
  rtc::ScopedMutexLock lock(&lock_);
  if (mode != StorageMode::kDisabled && mode_ != StorageMode::kDisabled) {
    RTC_LOG(LS_WARNING) << "Purging packet history in order to re-set status.";
  }
  Reset();
  mode_ = mode;
  number_to_store_ = std::min(kMaxCapacity, number_to_store);
}

RtpPacketHistory::StorageMode RtpPacketHistory::GetStorageMode() const {
  return mode_.load(std::memory_order_acquire);
}

void RtpPacketHistory::SetRtt(int64_t rtt_ms) {
  rtc::ScopedMutexLock lock(&lock_);
  rtt_ms_ = rtt_ms;
}

void RtpPacketHistory::PutRtpPacket(std::unique_ptr<RtpPacketToSend> packet, StorageType type,
                                    absl::optional<int64_t> send_time_ms) {
  if (packet == nullptr) return;
  rtc::ScopedMutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  Cull(now_ms);

  const uint16_t sequence_number = packet->SequenceNumber();
  if (packet->capture_time_ms() <= 0) packet->set_capture_time_ms(now_ms);
  StoredPacket& stored = packets_[sequence_number];
  stored.send_time_ms = send_time_ms;
  stored.storage_type = type;
  stored.times_retransmitted = 0;
  stored.packet = std::move(packet);
  if (!oldest_sequence_number_) oldest_sequence_number_ = sequence_number;
}

std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetPacketAndSetSendTime(uint16_t sequence_number,
                                                                           bool verify_rtt) {
  rtc::ScopedMutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return nullptr;
  const auto entry = packets_.find(sequence_number);
  if (entry == packets_.end()) return nullptr;
  StoredPacket& stored = entry->second;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (verify_rtt && !VerifyRtt(stored, now_ms)) return nullptr;

  if (stored.send_time_ms) ++stored.times_retransmitted;
  stored.send_time_ms = now_ms;
  if (stored.storage_type == kDontRetransmit) return RemovePacket(entry);
  return std::make_unique<RtpPacketToSend>(*stored.packet);
}

absl::optional<RtpPacketHistory::PacketState> RtpPacketHistory::GetPacketState(
    uint16_t sequence_number, bool verify_rtt) const {
  rtc::ScopedMutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return absl::nullopt;
  const auto entry = packets_.find(sequence_number);
  if (entry == packets_.end()) return absl::nullopt;
  if (verify_rtt && !VerifyRtt(entry->second, clock_->TimeInMilliseconds())) {
    return absl::nullopt;
  }
  return ToPacketState(sequence_number, entry->second);
}

std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetBestFittingPacket(size_t packet_size) const {
  rtc::ScopedMutexLock lock(&lock_);
  if (packet_size < kMinBestFitRequestBytes || packets_.empty()) return nullptr;
  const RtpPacketToSend* best = nullptr;
  size_t best_difference = std::numeric_limits<size_t>::max();
  for (const auto& entry : packets_) {
    const size_t size = entry.second.packet->size();
    const size_t difference = size > packet_size ? size - packet_size : packet_size - size;
    if (difference < best_difference) {
      best = entry.second.packet.get();
      best_difference = difference;
      if (difference == 0) break;
    }
  }
  return std::make_unique<RtpPacketToSend>(*best);
}

void RtpPacketHistory::Reset() {
  packets_.clear();
  oldest_sequence_number_.reset();
}

void RtpPacketHistory::Cull(int64_t now_ms) {
  const int64_t keep_time_ms = std::max(kKeepTimeRttFactor * rtt_ms_, kMinKeepTimeMs);
  while (!packets_.empty()) {
    const auto oldest = packets_.find(*oldest_sequence_number_);
    if (packets_.size() >= kMaxCapacity) {
      // Too many packets: drop the oldest, also when it still waits in the pacer.
      RemovePacket(oldest);
      continue;
    }
    const StoredPacket& stored = oldest->second;
    if (!stored.send_time_ms || *stored.send_time_ms + keep_time_ms > now_ms) return;
    if (packets_.size() >= number_to_store_ ||
        (mode_ == StorageMode::kStoreAndCull &&
         *stored.send_time_ms + keep_time_ms * kCullingDelayFactor <= now_ms)) {
      RemovePacket(oldest);
    } else {
      return;
    }
  }
}

std::unique_ptr<RtpPacketToSend> RtpPacketHistory::RemovePacket(StoredPackets::iterator entry) {
  const bool was_oldest = oldest_sequence_number_ && *oldest_sequence_number_ == entry->first;
  std::unique_ptr<RtpPacketToSend> packet = std::move(entry->second.packet);
  auto next = packets_.erase(entry);
  if (packets_.empty()) {
    oldest_sequence_number_.reset();
  } else if (was_oldest) {
    // The next number up, wrapping to the smallest after the largest.
    if (next == packets_.end()) next = packets_.begin();
    oldest_sequence_number_ = next->first;
  }
  return packet;
}

bool RtpPacketHistory::VerifyRtt(const StoredPacket& stored, int64_t now_ms) const {
  // A packet resent at least once waits one RTT before it is sent again.
  return !(stored.send_time_ms && stored.times_retransmitted > 0 &&
           now_ms < *stored.send_time_ms + rtt_ms_);
}

RtpPacketHistory::PacketState RtpPacketHistory::ToPacketState(uint16_t sequence_number,
                                                              const StoredPacket& stored) {
  PacketState state;
  state.rtp_sequence_number = sequence_number;
  state.send_time_ms = stored.send_time_ms;
  state.capture_time_ms = stored.packet->capture_time_ms();
  state.ssrc = stored.packet->Ssrc();
  state.packet_size = stored.packet->size();
  state.times_retransmitted = stored.times_retransmitted;
  return state;
}

}  // namespace webrtc
