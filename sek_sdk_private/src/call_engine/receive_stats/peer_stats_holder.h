#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_PEER_STATS_HOLDER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_PEER_STATS_HOLDER_H_

// The listener statistics of one remote user on one medium: a remote peer
// owns one for audio and one for video, feeds it every packet it processes
// and asks it for a 1000 ms window (calculated 5000 ms late) when it
// reports.
//
//   PeerStatsHolder audio;
//   audio.init(context);
//   audio.onAudioPacket(seq, sendTs16, receiveMs, payloadLength);
//   ReceiveRateStats stats;
//   if (audio.calculateRate(tickMs(), uid, stats)) report(stats);
//
// Thread: the call context's worker (the major worker); no locks.

#include <cstdint>
#include <memory>

#include "sek_sdk_private/src/call_engine/receive_stats/receive_rate_calculator.h"

namespace qovix {
namespace rtc {

class CallContext;

class PeerStatsHolder {
 public:
  static constexpr uint32_t kDeferMs = 5000;
  static constexpr uint32_t kDurationMs = 1000;

  // Binds the call context and makes the calculator.
  void init(CallContext& context);
  // Feed the calculator (sequence number, 16-bit send stamp, receive time,
  // payload length); always 0. Nothing happens before init or after release.
  int onAudioPacket(uint16_t seq, uint16_t send_ts16, uint64_t receive_ms,
                    uint32_t payload_length) {
    return feed(seq, send_ts16, receive_ms, payload_length);
  }
  int onVideoPacket(uint16_t seq, uint16_t send_ts16, uint64_t receive_ms,
                    uint32_t payload_length) {
    return feed(seq, send_ts16, receive_ms, payload_length);
  }
  // The statistics of the next window at `nowMs` into `record`, with the
  // peer manager's delay estimate of `uid` (0 when it knows none); false,
  // `record` untouched, when no new window can be calculated.
  bool calculateRate(uint64_t now_ms, uint32_t uid, ReceiveRateStats& record);
  // Starts the receive-rate calculation over (the stream changed).
  void resetRate() {
    if (calculator_) calculator_->reset();
  }
  // Frees the calculator.
  void release();

  // Null before init and after release.
  const ReceiveRateCalculator* calculator() const { return calculator_.get(); }

 private:
  int feed(uint16_t seq, uint16_t send_ts16, uint64_t receive_ms, uint32_t payload_length);

  CallContext* context_ = nullptr;
  std::unique_ptr<ReceiveRateCalculator> calculator_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_PEER_STATS_HOLDER_H_
