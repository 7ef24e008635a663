#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_SEQUENCE_WINDOW_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_SEQUENCE_WINDOW_H_

// The 16-bit sequence numbers received from one remote user on one stream,
// remembered for `windowMs` after their receive time: a second copy of a
// packet is recognised (checkPacket answers 1), and gaps in the sequence
// give the numbers to request again (detectLoss), each at most once while
// its request entry lives (10 s).
//
//   SequenceWindow audio(10000);
//   if (audio.checkPacket(seq, receiveMs) != 0) return drop();
//   std::set<uint16_t> missing;
//   if (audio.detectLoss(seq, linkId, missing)) requestAgain(missing);
//   ...once a second: audio.houseKeeping(tickMs(), minuteHasPassed);
//
// Both tables are walked oldest entry first, so an ordinary house keeping
// stops at the first entry that has not expired; a full scan looks at all.
// Each holds at most one entry per sequence number.
//
// Thread: the owner's (the remote peer's, on the major worker); no locks.

#include <cstddef>
#include <cstdint>
#include <set>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_engine/resend_cache/sequence_cache.h"

namespace qovix {
namespace rtc {

class SequenceWindow {
 public:
  // How long a missing number's request entry lives.
  static constexpr uint64_t kRequestLifetimeMs = 10000;
  // A number is requested only when its entry was last used longer ago.
  static constexpr uint64_t kRequestSpacingMs = 200;
  // Largest gap (numbers skipped) that is taken for loss.
  static constexpr uint16_t kMaxGap = 48;

  struct RequestedSeq {
    uint64_t expiryMs = 0;
    uint64_t lastRequestMs = 0;
    uint32_t count = 0;
  };

  // `tick` dates the request entries (default tickMs).
  explicit SequenceWindow(uint32_t window_ms, commons::TickSource tick = nullptr);
  SequenceWindow(const SequenceWindow&) = delete;
  SequenceWindow& operator=(const SequenceWindow&) = delete;

  // 1 when `seq` is already remembered (a duplicate); else remembers it
  // until receiveMs + windowMs, forgets its request entry and answers 0.
  int checkPacket(uint16_t seq, uint64_t receive_ms);
  // The same for a frame record.
  int checkFrame(uint16_t seq, uint64_t receive_ms) { return checkPacket(seq, receive_ms); }
  // Erases the received entries expired at `nowMs` and the request entries
  // expired now; without `fullScan` each walk stops at its first live entry.
  void houseKeeping(uint64_t now_ms, bool full_scan);
  // Follows the sequence to `seq`: a gap of 1 to 48 numbers after the last
  // one adds each missing number not yet received and never requested to
  // `missingSeqs`; a larger jump or a step backwards only moves on.
  // `channelId` names the link in log lines. Whether `missingSeqs` holds
  // any number afterwards.
  bool detectLoss(uint16_t seq, uint32_t channel_id, std::set<uint16_t>& missing_seqs);

  uint32_t windowMs() const { return window_ms_; }
  size_t receivedCount() const { return received_.size(); }
  size_t requestedCount() const { return requested_.size(); }
  // Valid after the first detectLoss.
  uint16_t lastSeq() const { return last_seq_; }

 private:
  const uint32_t window_ms_;
  commons::TickSource tick_;
  // Sequence number -> expiry (ms).
  SequenceCache<uint64_t> received_;
  SequenceCache<RequestedSeq> requested_;
  uint16_t last_seq_ = 0xFFFF;
  // Whether detectLoss has seen a number (last_seq_ alone cannot say: 65535
  // is a sequence number too).
  bool has_last_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_SEQUENCE_WINDOW_H_
