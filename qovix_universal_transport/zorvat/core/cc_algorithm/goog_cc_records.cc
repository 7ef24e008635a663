#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"

#include <algorithm>

namespace qovix {
namespace zorvat {
namespace {

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<int32_t>::min()),
                        std::numeric_limits<int32_t>::max()));
}

}  // namespace

int64_t BytesOver(int64_t bps, int64_t us) {
  return SaturateToInt64((static_cast<absl::int128>(bps) * us + 4000000) / 8000000);
}

int64_t RateOf(int64_t bytes, int64_t us) {
  if (us <= 0) return 0;
  return SaturateToInt64(static_cast<absl::int128>(bytes) * 8000000 / us);
}

PacketFeedbackRecord::PacketFeedbackRecord(int64_t arrival_time_ms, uint16_t sequence)
    : arrival_time(arrival_time_ms), sequence_number(sequence) {}

PacketFeedbackRecord::PacketFeedbackRecord(int64_t creation_time_ms, uint16_t sequence,
                                           uint32_t payload, uint16_t local_id, uint16_t remote_id,
                                           const PacingInfo& pacing)
    : creation_time(creation_time_ms),
      sequence_number(sequence),
      payload_size(payload),
      local_net_id(local_id),
      remote_net_id(remote_id),
      pacing_info(pacing) {}

std::vector<PacketResultRecord> PacketsFeedbackRecord::ReceivedWithSendInfo() const {
  std::vector<PacketResultRecord> received;
  for (const PacketResultRecord& r : results) {
    if (r.sent_info.has_value() && IsFiniteValue(r.receive_time)) received.push_back(r);
  }
  return received;
}

ByteBudget::ByteBudget(int32_t kbps) { SetTargetRate(kbps); }

void ByteBudget::SetTargetRate(int32_t kbps) {
  target_rate_kbps_ = kbps;
  // 500 ms worth of bytes; widened so a huge rate cannot overflow.
  max_bytes_in_budget_ = ClampToInt32(static_cast<int64_t>(kbps) * 500 / 8);
  bytes_remaining_ =
      std::min(std::max(bytes_remaining_, -max_bytes_in_budget_), max_bytes_in_budget_);
}

void ByteBudget::IncreaseBudget(int64_t elapsed_ms) {
  const int64_t bytes = ClampToInt32(SaturatedMul(target_rate_kbps_, elapsed_ms) / 8);
  if (bytes_remaining_ < 0) {
    bytes_remaining_ = ClampToInt32(
        std::min<int64_t>(static_cast<int64_t>(bytes_remaining_) + bytes, max_bytes_in_budget_));
  } else {
    bytes_remaining_ = ClampToInt32(std::min<int64_t>(bytes, max_bytes_in_budget_));
  }
}

void ByteBudget::UseBudget(int32_t bytes) {
  bytes_remaining_ = ClampToInt32(std::max<int64_t>(static_cast<int64_t>(bytes_remaining_) - bytes,
                                                    -static_cast<int64_t>(max_bytes_in_budget_)));
}

}  // namespace zorvat
}  // namespace qovix
