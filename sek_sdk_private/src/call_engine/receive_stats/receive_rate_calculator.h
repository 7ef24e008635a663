#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_RECEIVE_RATE_CALCULATOR_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_RECEIVE_RATE_CALCULATOR_H_

// Receive statistics of one remote user on one medium: collects the
// received packets and, when asked, computes a closed window that ended at
// least `deferMs` ago (so late packets still count): packets expected and
// lost, bitrate, packet rate and the extra one-way delay (jitter)
// percentiles.
//
//   ReceiveRateCalculator calculator(5000);
//   calculator.onPacket(seq, sendTs16, tickMs(), payloadSize);
//   ReceiveRateStats stats;
//   if (calculator.calculate(tickMs(), 1000, -1, stats)) report(stats);
//
// A failed calculation leaves the caller's statistics alone. Conditions that
// make the recorded data untrustworthy reset the calculator; conditions
// that only mean "not yet" leave it as it is. Memory is bounded: at most
// 2499 packets are kept (reaching that resets), payloads over 1400 bytes
// are not recorded. Every "[warn]" line is written at debug level.
//
// Thread: the owner's (the remote peer's, on the major worker); no locks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "sek_sdk_private/src/call_types/receive_rate_stats.h"

namespace qovix {
namespace rtc {

class ReceiveRateCalculator {
 public:
  struct PacketSample {
    uint16_t seq = 0;
    // Low 16 bits of the sender's ms clock.
    uint16_t sendTs = 0;
    uint32_t payloadSize = 0;
    uint64_t receiveMs = 0;
  };

  static constexpr uint32_t kMaxPayload = 1400;
  // Packets kept; reaching it resets the calculator.
  static constexpr size_t kMaxPackets = 2499;
  static constexpr uint32_t kMinDurationMs = 1000;
  static constexpr uint32_t kMaxDurationMs = 50000;
  // Sequence distance (newest - first) a window must span.
  static constexpr uint16_t kMinSeqDistance = 10;
  static constexpr uint16_t kMaxSeqDistance = 2499;

  explicit ReceiveRateCalculator(uint32_t defer_ms) : defer_ms_(defer_ms) {}

  // Records one received packet, or drops it (an older sequence number than
  // the last calculated one, a receive time before the last window, a
  // payload over 1400 bytes, a full table); its bytes count either way.
  void onPacket(uint16_t seq, uint16_t send_ts16, uint64_t receive_ms, uint32_t payload_size);
  // True when `out` holds the statistics of a new window that ends at least
  // deferMs before `nowMs` and lasts at least `durationMs` (1000 to 50000).
  // `scale` -1 gives packets per second; another value scales the rate by
  // scale / 1024.
  bool calculate(uint64_t now_ms, uint32_t duration_ms, int32_t scale, ReceiveRateStats& out);
  // Clears everything but deferMs.
  void reset();

  // The statistics of samples s0..sn-1 in sequence order (n >= 1) for a
  // window of `expected` sequence numbers from `beginSeq`, starting at
  // `startMs` and lasting `durationMs`, with `totalBytes` received.
  static void computeStats(const std::vector<PacketSample>& samples, uint16_t begin_seq,
                           uint16_t expected, uint64_t start_ms, uint64_t duration_ms,
                           uint64_t total_bytes, int32_t scale, ReceiveRateStats& out);

  bool started() const { return started_; }
  uint64_t lastRts() const { return last_rts_; }
  uint16_t lastSeq() const { return last_seq_; }
  uint64_t totalBytes() const { return total_bytes_; }
  size_t seqPacketCount() const { return seq_packets_.size(); }
  size_t rtsPacketCount() const { return rts_packets_.size(); }

 private:
  void dumpWindow(uint64_t begin, uint64_t end, uint16_t first, uint16_t last,
                  const std::vector<PacketSample>& samples) const;

  const uint32_t defer_ms_;
  bool started_ = false;
  // Receive time at which the last window ended; earlier packets are dropped.
  uint64_t last_rts_ = 0;
  // Newest sequence number of the last window; older packets are dropped.
  uint16_t last_seq_ = 0;
  // Newest sequence number seen (serial order); only logged.
  uint16_t highest_seq_ = 0;
  // Payload bytes since the last successful calculation, dropped packets
  // included.
  uint64_t total_bytes_ = 0;
  std::map<uint16_t, PacketSample> seq_packets_;
  std::multimap<uint64_t, uint16_t> rts_packets_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_RECEIVE_RATE_CALCULATOR_H_
