#include "qovix_universal_transport/zorvat/core/padding_sender.h"

#include <algorithm>
#include <limits>

namespace qovix {
namespace zorvat {
namespace {

int32_t SaturateToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

void PaddingSender::AddRealDataBytes(uint32_t bytes) {
  real_data_bytes_ = SaturateToInt32(int64_t{real_data_bytes_} + bytes);
}

void PaddingSender::OnCanWrite(int64_t now, Bandwidth rate) {
  if (last_trim_time_ <= 0) last_trim_time_ = now;
  rate_ = rate;
  int64_t added = 0;
  if (!rate.IsZero()) {
    if (last_accumulation_time_ <= 0) {
      last_accumulation_time_ = now;
      real_data_bytes_ = 0;
    } else if (last_accumulation_time_ >= now) {
      // Same instant or a clock step backwards: nothing accrues.
      if (pending_bytes_ > 0) SendPending();
      Trim(now);
      return;
    } else if (now - last_accumulation_time_ >= interval_ms_) {
      added = rate.ToBytesPerPeriod(TimeDelta::FromMilliseconds(now - last_accumulation_time_)) -
              real_data_bytes_;
      real_data_bytes_ = 0;
      last_accumulation_time_ = now;
    }
  }
  pending_bytes_ = SaturateToInt32(int64_t{pending_bytes_} + added);
  if (pending_bytes_ > 0) SendPending();
  Trim(now);
}

void PaddingSender::SendPending() {
  if (delegate_ == nullptr) return;
  while (pending_bytes_ > 0) {
    if (static_cast<uint32_t>(pending_bytes_) <= max_packet_) {
      if (pending_bytes_ >= kMinPaddingPacket &&
          delegate_->SendPadding(static_cast<uint32_t>(pending_bytes_))) {
        pending_bytes_ = 0;
      }
      return;
    }
    if (max_packet_ < static_cast<uint32_t>(kMinPaddingPacket)) return;
    if (!delegate_->SendPadding(max_packet_)) return;
    pending_bytes_ -= static_cast<int32_t>(max_packet_);
  }
}

void PaddingSender::Trim(int64_t now) {
  if (now - last_trim_time_ <= kTrimPeriodMs) return;
  last_trim_time_ = now;
  const int64_t cap = rate_.ToBytesPerPeriod(TimeDelta::FromMilliseconds(kTrimPeriodMs)) / 4;
  if (pending_bytes_ > cap) pending_bytes_ = 0;
}

}  // namespace zorvat
}  // namespace qovix
