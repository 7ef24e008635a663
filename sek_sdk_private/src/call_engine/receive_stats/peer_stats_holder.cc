#include "sek_sdk_private/src/call_engine/receive_stats/peer_stats_holder.h"

#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"

namespace qovix {
namespace rtc {

void PeerStatsHolder::init(CallContext& context) {
  context_ = &context;
  calculator_ = std::make_unique<ReceiveRateCalculator>(kDeferMs);
}

int PeerStatsHolder::feed(uint16_t seq, uint16_t send_ts16, uint64_t receive_ms,
                          uint32_t payload_length) {
  if (calculator_) calculator_->onPacket(seq, send_ts16, receive_ms, payload_length);
  return 0;
}

bool PeerStatsHolder::calculateRate(uint64_t now_ms, uint32_t uid, ReceiveRateStats& record) {
  if (context_ == nullptr || !calculator_) return false;
  uint16_t delay_ms = 0;
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  if (peers == nullptr || !peers->delayEstimate(uid, delay_ms)) delay_ms = 0;
  if (!calculator_->calculate(now_ms, kDurationMs, -1, record)) return false;
  record.delayEstimateMs = delay_ms;
  return true;
}

void PeerStatsHolder::release() { calculator_.reset(); }

}  // namespace rtc
}  // namespace qovix
