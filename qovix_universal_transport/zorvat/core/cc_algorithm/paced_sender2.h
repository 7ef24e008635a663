#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACED_SENDER2_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACED_SENDER2_H_

// The pacing gate of WebRTCSender. It holds no packets: a media budget and a
// padding budget refill with elapsed time at the pacing and padding rates
// and drain with the bytes sent; the answer is "wait 5 ms" while the bytes
// outstanding reach the congestion window or the media budget is empty.
//
//   PacedSender2 pacer(now);
//   pacer.SetPacingRates(750000, 300000);
//   if (pacer.Process(now) == 0) send();
//   pacer.OnPacketSent(now, bytes);
//
// Thread: the connection's thread; owned by one WebRTCSender.

#include <cstdint>
#include <memory>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"

namespace qovix {
namespace zorvat {

class PacedSender2 {
 public:
  static constexpr int32_t kWaitMs = 5;
  static constexpr int64_t kMaxElapsedMs = 2000;

  explicit PacedSender2(int64_t now_ms);
  ~PacedSender2();

  void SetPacingRates(uint32_t pacing_bps, uint32_t padding_bps);
  void SetCongestionWindow(int64_t bytes) { congestion_window_ = bytes; }
  void UpdateOutstandingData(int64_t bytes) { outstanding_bytes_ = bytes; }
  void OnPacketSent(int64_t send_time_ms, int64_t bytes);
  // 0: a packet may go now; kWaitMs: congested or out of media budget.
  int32_t Process(int64_t now_ms);

  const ByteBudget& media_budget() const { return *media_budget_; }
  const ByteBudget& padding_budget() const { return *padding_budget_; }
  int32_t pacing_rate_kbps() const { return pacing_bitrate_kbps_; }
  int64_t last_update_time() const { return time_last_update_ms_; }
  int64_t congestion_window() const { return congestion_window_; }
  int64_t outstanding_bytes() const { return outstanding_bytes_; }
  int64_t first_sent_packet_time() const { return first_sent_packet_time_ms_; }

 private:
  std::unique_ptr<ByteBudget> media_budget_;
  std::unique_ptr<ByteBudget> padding_budget_;
  int32_t pacing_bitrate_kbps_ = 0;
  int64_t time_last_update_ms_;
  int64_t last_send_time_ms_ = 0;
  int64_t first_sent_packet_time_ms_ = -1;
  int64_t congestion_window_ = -1;
  int64_t outstanding_bytes_ = 0;
};
using PacerBudgets = PacedSender2;

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACED_SENDER2_H_
