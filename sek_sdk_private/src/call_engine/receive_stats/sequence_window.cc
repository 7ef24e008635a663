#include "sek_sdk_private/src/call_engine/receive_stats/sequence_window.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

// Every 16-bit number can be held once.
constexpr size_t kAllSequenceNumbers = 65536;

}  // namespace

SequenceWindow::SequenceWindow(uint32_t window_ms, commons::TickSource tick)
    : window_ms_(window_ms),
      tick_(commons::tickSourceOr(std::move(tick))),
      received_(kAllSequenceNumbers),
      requested_(kAllSequenceNumbers) {}

int SequenceWindow::checkPacket(uint16_t seq, uint64_t receive_ms) {
  if (received_.contains(seq)) return 1;
  received_.put(seq, receive_ms + window_ms_);
  requested_.erase(seq);
  return 0;
}

void SequenceWindow::houseKeeping(uint64_t now_ms, bool full_scan) {
  const size_t erased = received_.eraseExpired(
      [now_ms](uint16_t, uint64_t expiry) { return expiry <= now_ms; }, !full_scan);
  const uint64_t now = tick_();
  requested_.eraseExpired(
      [now](uint16_t, const RequestedSeq& entry) { return entry.expiryMs <= now; }, !full_scan);
  commons::log(commons::kLogDebug, "house keeping: %d erased, %d left", static_cast<int>(erased),
               static_cast<int>(received_.size()));
}

bool SequenceWindow::detectLoss(uint16_t seq, uint32_t channel_id,
                                std::set<uint16_t>& missing_seqs) {
  if (!has_last_) {
    has_last_ = true;
    last_seq_ = seq;
    return false;
  }
  const uint64_t now = tick_();
  const uint16_t skippedLessOne = static_cast<uint16_t>(seq - last_seq_ - 2);
  if (skippedLessOne <= kMaxGap - 1) {
    commons::log(commons::kLogDebug, "[ch%d] packet loss detected, last received %u, now %u",
                 static_cast<int>(channel_id), last_seq_, seq);
    for (uint16_t missing = static_cast<uint16_t>(last_seq_ + 1); missing != seq; ++missing) {
      if (received_.contains(missing)) continue;
      RequestedSeq* entry = requested_.find(missing);
      if (entry == nullptr) {
        RequestedSeq fresh;
        fresh.expiryMs = now + kRequestLifetimeMs;
        requested_.put(missing, fresh);
        entry = requested_.find(missing);
      }
      if (entry->lastRequestMs + kRequestSpacingMs < now && entry->count == 0) {
        entry->lastRequestMs = now;
        ++entry->count;
        missing_seqs.insert(missing);
      }
    }
  } else if (seq != static_cast<uint16_t>(last_seq_ + 1)) {
    commons::log(commons::kLogDebug, "[ch%d] packet out of order, last received %u, now %u",
                 static_cast<int>(channel_id), last_seq_, seq);
  }
  last_seq_ = seq;
  return !missing_seqs.empty();
}

}  // namespace rtc
}  // namespace qovix
