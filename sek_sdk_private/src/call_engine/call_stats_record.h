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
  // The statistics logger's totals: seconds since the join, bytes of the
  // worker's engine and of the media kinds, half the media-relay round trip
  // (ms) and the worse of the two uplink / downlink loss percentages.
  uint32_t duration = 0;
  uint32_t txBytes = 0;
  uint32_t rxBytes = 0;
  uint32_t txAudioBytes = 0;
  uint32_t txVideoBytes = 0;
  uint32_t rxAudioBytes = 0;
  uint32_t rxVideoBytes = 0;
  uint16_t lastmileDelay = 0;
  uint32_t txPacketLossRate = 0;
  uint32_t rxPacketLossRate = 0;
};

// One receive-statistics sample of a media-relay link: packets received and
// expected at a monotonic time (ms).
struct QualitySample {
  uint32_t reserved = 0;
  uint32_t received = 0;
  uint32_t expected = 0;
  uint32_t reserved2 = 0;
  uint64_t timeMs = 0;
};

// What the media-relay clients raise on the server-sync signal: the samples
// of the channels audio up, audio down, video up and video down, then two
// values of the transport.
struct QualityRecord {
  enum Channel { kAudioUp = 0, kAudioDown = 1, kVideoUp = 2, kVideoDown = 3 };
  QualitySample samples[4];
  uint32_t transportValues[2] = {0, 0};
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
