#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_RECORD_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_RECORD_H_

// The call statistics record: what the call statistics logger delivers for a
// call and what a connection keeps of its last call. The connection fills
// the join and unmute timings itself; times are ms, 0 when unknown.

#include <cstdint>

namespace qovix {
namespace rtc {

struct CallStatsRecord {
  int32_t connectionId = 0;
  // kbit/s: all, then audio, then video; sent and received.
  uint16_t txKBitRate = 0;
  uint16_t rxKBitRate = 0;
  uint16_t txAudioKBitRate = 0;
  uint16_t rxAudioKBitRate = 0;
  uint16_t txVideoKBitRate = 0;
  uint16_t rxVideoKBitRate = 0;
  int32_t userCount = 0;
  double cpuAppUsage = 0.0;
  double cpuTotalUsage = 0.0;
  // Filled by the connection.
  int32_t joinToConnectedMs = 0;
  int32_t joinToFirstAudioMs = 0;
  int32_t joinToFirstVideoPacketMs = 0;
  int32_t joinToFirstCleanVideoPacketMs = 0;
  int32_t flaggedVideoPackets = 0;
  int32_t reserved = 0;
  int32_t unmuteToFirstVideoPacketMs = 0;
  int32_t unmuteToFirstCleanVideoPacketMs = 0;
  int32_t unmuteToLocalVideoTime7Ms = 0;
  int32_t unmuteToLocalVideoTime8Ms = 0;
  // The call engine's own counters; the connection leaves them alone.
  uint32_t counterA = 0;
  uint32_t counterB = 0;
};

// The call's statistics logger, as the notification uses it.
class CallStatsLogger {
 public:
  // Counts an error or warning code in the call's statistics.
  virtual void recordCode(int32_t code) = 0;
  // Fills `record` with the statistics of the call so far.
  virtual void fillCallStats(CallStatsRecord& record) { (void)record; }

 protected:
  virtual ~CallStatsLogger() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_RECORD_H_
