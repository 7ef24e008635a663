#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_RECEIVE_RATE_STATS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_RECEIVE_RATE_STATS_H_

// One closed receive window of a remote user on one medium, as the call's
// receive calculators compute it and the media-relay link manager reports
// it to the relays.
//
// Thread: any (plain values).

#include <cstdint>

namespace qovix {
namespace rtc {

// Statistics of one closed window.
struct ReceiveRateStats {
  uint32_t beginSeq = 0;
  // Sequence numbers in the window.
  uint16_t expectedPackets = 0;
  // Receive time of the window's end minus its start.
  uint16_t durationMs = 0;
  uint64_t windowStartMs = 0;
  uint16_t bitrateKbps = 0;
  // Smallest transit minus windowStartMs.
  uint16_t baseOffsetMs = 0;
  uint16_t jitter100 = 0;
  uint16_t jitter95 = 0;
  uint16_t jitter90 = 0;
  uint16_t jitter80 = 0;
  uint8_t lateOver400Percent = 0;
  uint8_t lateOver800Percent = 0;
  uint8_t lossPercent = 0;
  // Filled by the caller after a successful calculation.
  uint16_t delayEstimateMs = 0;
  uint16_t packetRate = 0;
};

// The listener statistics a remote peer reports for one medium.
struct ListenerStats : ReceiveRateStats {};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_RECEIVE_RATE_STATS_H_
