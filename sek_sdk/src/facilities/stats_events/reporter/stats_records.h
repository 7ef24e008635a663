#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_RECORDS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_RECORDS_H_

// The records the statistics collector reads from its registered objects,
// one type per category. Each default-constructed record is the category's
// starting point: a freshly registered object's first reading is paired with
// it, so the first rates are taken against these values.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/facilities/tools/timing_stats.h"

namespace qovix {
namespace rtc {

// The media streams' readings, as their owners take them from the media
// engine's stream statistics.
struct AudioSendStreamRecord {
  uint32_t localSsrc = 0;
  int64_t bytesSent = 0;
  int32_t packetsSent = 0;
  int32_t packetsLost = 0;
  float fractionLost = 0.0f;
  std::string codecName;
  int32_t jitterMs = 0;
  int64_t rttMs = 0;
  int32_t audioLevel = 0;
  double totalInputEnergy = 0.0;
  double totalInputDuration = 0.0;
};

struct AudioReceiveStreamRecord {
  uint32_t remoteSsrc = 0;
  int64_t bytesReceived = 0;
  int32_t packetsReceived = 0;
  int32_t packetsLost = 0;
  float fractionLost = 0.0f;
  int32_t jitterMs = 0;
  int32_t jitterBufferMs = 0;
  int32_t delayEstimateMs = 0;
  int32_t audioLevel = 0;
  int64_t concealedSamples = 0;
  int64_t concealmentEvents = 0;
  float expandRate = 0.0f;
};

struct VideoSubStreamRecord {
  int32_t keyFrames = 0;
  int32_t deltaFrames = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t totalBitrateBps = 0;
  int32_t retransmitBitrateBps = 0;
  int64_t transmittedPackets = 0;
  int64_t retransmittedPackets = 0;
  int32_t nackPackets = 0;
  int32_t firPackets = 0;
  int32_t pliPackets = 0;
  uint8_t fractionLost = 0;
  int32_t packetsLost = 0;
};

struct VideoSendStreamRecord {
  int32_t inputFrameRate = 0;
  int32_t encodeFrameRate = 0;
  int32_t avgEncodeTimeMs = 0;
  int32_t framesEncoded = 0;
  bool qpSumPresent = false;
  int64_t qpSum = 0;
  int32_t targetMediaBps = 0;
  int32_t targetTotalBps = 0;
  int32_t mediaBps = 0;
  int32_t lostRatio = 0;
  std::map<uint32_t, VideoSubStreamRecord> subStreams;
};

struct VideoReceiveStreamRecord {
  uint32_t ssrc = 0;
  int32_t networkFrameRate = 0;
  int32_t decodeFrameRate = 0;
  int32_t renderFrameRate = 0;
  int32_t framesRendered = 0;
  int32_t framesDecoded = 0;
  int64_t freeze200SumMs = 0;
  int32_t freeze200Count = 0;
  int32_t totalBitrateBps = 0;
  bool qpSumPresent = false;
  int64_t qpSum = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t packetsLost = 0;
  int32_t jitter = 0;
};

struct AudioTxMixerRecord {
  int32_t codecKey = 0;
  int32_t audioProfile = 0;
  int32_t audioScenario = 0;
  int32_t sources = 0;
  uint32_t mixerId = 0;
  bool enabled = false;
};

// Counters, rates and durations of a connection; the id is last. As the
// SDK core reads a connection: counters 0 to 10 are the call's duration (s),
// bytes sent and received, kbit/s sent and received (all, audio, video), the
// last-mile delay (ms) and the user count; values 0 to 3 the times (ms) from
// the join to connected, to the first audio, the first video packet and the
// first clean video packet.
struct ConnectionStatsRecord {
  std::array<int64_t, 12> counters{};
  std::array<int32_t, 5> values{};
  int64_t connectionId = -1;
};

// The media engine call's bandwidth, pacing and round-trip figures.
struct MediaCallStatsRecord {
  int32_t sendBandwidthBps = 0;
  int32_t maxPaddingBitrateBps = 0;
  int32_t recvBandwidthBps = 0;
  int64_t pacerDelayMs = 0;
  int32_t skipped = 0;
  int64_t rttMs = -1;
  int64_t updateTimeMs = -1;
  bool probing = false;
  int32_t delayBasedTargetBitrateBps = 0;
  bool recoveredFromOveruse = false;
  bool wasInAlr = false;
  int32_t acknowledgedBps = 0;
  int32_t valueA = -1;
  int32_t valueB = -1;
  std::vector<int32_t> listA;
  std::vector<int32_t> listB;
};

struct LocalAudioTrackRecord {
  int32_t trackId = 0;
  int32_t bufferedPcmSize = 0;
  int64_t missedFrames = 0;
  int64_t sentFrames = 0;
  int64_t pushedFrames = 0;
  int64_t droppedFrames = 0;
  bool enabled = false;
};

// Eight receive counters, then three values; 65535 marks "no level yet".
struct RemoteAudioTrackRecord {
  std::array<int64_t, 8> counters{};
  std::array<int32_t, 3> values{{65535, 0, 0}};
};

struct UserAvSyncEntry {
  int64_t audioMs = 0;
  int64_t videoMs = 0;
  int32_t offsetMs = 0;
  int32_t state = 0;
};

struct UserAvSyncRecord {
  int32_t count = 0;
  std::unordered_map<uint32_t, UserAvSyncEntry> users;
};

struct AudioTransportRecord {
  std::array<int32_t, 6> values{};
  int64_t totalPlayoutMixDelayMs = 0;
  int64_t playedFrames = 0;
  int64_t counterC = 0;
  int64_t counterD = 0;
};

struct AudioFrameProcessorRecord {
  int64_t processedDurationMs = 0;
  int64_t processedFrames = 0;
};

struct RecordedAudioBufferRecord {
  int64_t pendingDurationMs = 0;
  int64_t contributedFrames = 0;
  int32_t bufferedFrames = 0;
};

struct CameraStatsRecord {
  int64_t capturedFrames = 0;
  int64_t droppedFrames = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
};

struct ScreenCaptureRecord {
  std::array<int64_t, 4> counters{};
  int32_t value = 0;
};

struct RendererStatsRecord {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameType = 0;
  int64_t renderedFrames = 0;
  int64_t droppedFrames = 0;
};

struct EngineWrapperRecord {
  int32_t count = 0;
  util::AtomicStats total;
  std::vector<int64_t> samples;
  std::array<util::AtomicStats, 4> stages;
};

using NetworkSourceRecord = std::unordered_map<uint32_t, int64_t>;

struct NetworkSinkRecord {
  int32_t count = 0;
  std::array<util::AtomicStats, 3> stages;
};

struct RendererNodeRenderStats {
  int64_t renderedFrames = 0;
  int32_t averageDelayMs = 0;
  int32_t maxDelayMs = 0;
};

struct RendererNodeRecord {
  int64_t streamId = 0;
  int64_t lastRenderMs = 0;
  RendererNodeRenderStats render;
};

struct DataPipeRecord {
  std::string name;
  int64_t value = 0;
  int32_t count = 0;
};

using ProfilerRecord = std::vector<util::TimingStatsEntry>;

// The call statistics logger's reading: its named counters and the header of
// its last report event.
struct CallStatsLoggerRecord {
  std::unordered_map<int32_t, int32_t> counters;
  int32_t valueA = -1;
  int32_t valueB = -1;
  uint64_t spaceId = 0;
  std::string sid;
  uint32_t gatewayNumber = 0;
  uint32_t channelId = 0;
  int64_t tickMs = 0;
  std::array<uint8_t, 5> flags{};
};

struct StreamingKitRecord {
  std::array<int32_t, 7> counters{};
  int64_t spaceId = 0;
  int32_t valueA = 360060;
  int32_t valueB = 0;
  std::string sid;
};

// What one take of a call quality reporter hands over (the windows of one
// period). Kept here so that the collector and the bundle share it.
struct CacheReport {
  int32_t value = 0;
  uint16_t stream = 0;
  int32_t kind = 0;
  int32_t valueD = 0;
  int32_t valueE = 0;
};

struct ListenerStatsRecord {
  uint32_t firstSequence = 0;
  uint16_t expectedPackets = 0;
  uint16_t spanMs = 0;
  int64_t windowStartMs = 0;
  uint16_t receivedKbps = 0;
  uint16_t valueB = 0;
  uint16_t valueC = 0;
  uint16_t delayP95Ms = 0;
  uint16_t delayP90Ms = 0;
  uint16_t delayP80Ms = 0;
  std::vector<uint16_t> delays;
  uint8_t lateOver400Percent = 0;
  uint8_t lateOver800Percent = 0;
  uint8_t lostPercent = 0;
  uint16_t extraDelayMs = 0;
  uint16_t packetRate = 0;
};

struct ListenerReport {
  uint32_t uid = 0;
  ListenerStatsRecord stats;
};

struct CounterReport {
  uint32_t uid = 0;
  std::vector<std::pair<int32_t, int32_t>> counters;
};

struct CallQualityRecord {
  std::unordered_map<uint32_t, std::unordered_map<int64_t, CacheReport>> cacheWindow;
  std::unordered_map<uint32_t, std::unordered_map<int64_t, ListenerReport>> listenerWindow;
  std::unordered_map<int64_t, CounterReport> counterWindow;
  std::unordered_map<int64_t, std::pair<std::string, int32_t>> extraWindow;
  int32_t sendBitrateAverage = -1;
  uint64_t spaceId = UINT64_MAX;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_RECORDS_H_
