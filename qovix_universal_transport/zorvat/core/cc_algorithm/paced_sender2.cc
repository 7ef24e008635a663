#include "qovix_universal_transport/zorvat/core/cc_algorithm/paced_sender2.h"

#include <algorithm>
#include <limits>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

PacedSender2::PacedSender2(int64_t now_ms)
    : media_budget_(std::make_unique<ByteBudget>(0)),
      padding_budget_(std::make_unique<ByteBudget>(0)),
      time_last_update_ms_(SaturatedSub(now_ms, 10)) {}

PacedSender2::~PacedSender2() {
  media_budget_.reset();
  padding_budget_.reset();
}

void PacedSender2::SetPacingRates(uint32_t pacing_bps, uint32_t padding_bps) {
  pacing_bitrate_kbps_ = static_cast<int32_t>(pacing_bps / 1000);
  padding_budget_->SetTargetRate(static_cast<int32_t>(padding_bps / 1000));
}

void PacedSender2::OnPacketSent(int64_t send_time_ms, int64_t bytes) {
  if (first_sent_packet_time_ms_ == -1) first_sent_packet_time_ms_ = send_time_ms;
  outstanding_bytes_ = SaturatedAdd(outstanding_bytes_, bytes);
  const int32_t used = static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(bytes, 0), std::numeric_limits<int32_t>::max()));
  media_budget_->UseBudget(used);
  padding_budget_->UseBudget(used);
  last_send_time_ms_ = send_time_ms;
}

int32_t PacedSender2::Process(int64_t now_ms) {
  int64_t elapsed_ms = SaturatedSub(now_ms, time_last_update_ms_);
  if (elapsed_ms > kMaxElapsedMs) {
    ZORVAT_LOG(kTransportLogWarning) << "Elapsed time (" << static_cast<long long>(elapsed_ms)
                                     << " ms) longer than expected, limiting to "
                                     << static_cast<long long>(kMaxElapsedMs) << " ms";
    elapsed_ms = kMaxElapsedMs;
  }
  if (elapsed_ms >= kWaitMs) {
    media_budget_->SetTargetRate(pacing_bitrate_kbps_);
    media_budget_->IncreaseBudget(elapsed_ms);
    padding_budget_->IncreaseBudget(elapsed_ms);
    time_last_update_ms_ = now_ms;
  }
  if (congestion_window_ != -1 && outstanding_bytes_ >= congestion_window_) return kWaitMs;
  if (media_budget_->bytes_remaining() == 0) return kWaitMs;
  return 0;
}

}  // namespace zorvat
}  // namespace qovix
