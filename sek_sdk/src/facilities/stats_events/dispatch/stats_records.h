#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_RECORDS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_RECORDS_H_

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
// engine's stream statistics. Each stream's gauges (levels and settings as
// they are when read, not running totals) are shared with the period's
// section in the statistics bundle, which carries them as read.
struct AudioSendStreamGauges {
  uint32_t localSsrc = 0;
  int32_t packetsSent = 0;
  int32_t packetsLost = 0;
  int32_t extSeqnum = 0;
  int32_t jitterMs = 0;
  int32_t audioLevel = 0;
  int32_t codecPayloadType = 0;
  std::string codecName;
  // Bitrate, channel, DTX, FEC, frame length up and down.
  std::array<int32_t, 6> anaActions{};
  int32_t delayMedianMs = 0;
  int32_t delayStandardDeviationMs = 0;
  int32_t delayMs = 0;
  // The three optional values after the uplink loss, in the section's order.
  std::array<int32_t, 3> furtherValues{};
};

struct AudioSendStreamRecord : AudioSendStreamGauges {
  int64_t bytesSent = 0;
  float fractionLost = 0.0f;
  int64_t rttMs = 0;
  double totalInputEnergy = 0.0;
  double totalInputDuration = 0.0;
  // Optional figures of the engine's record read as 0 when unset.
  bool typingNoiseDetected = false;
  float uplinkPacketLoss = 0.0f;
  double echoReturnLoss = 0.0;
  double echoReturnLossEnhancement = 0.0;
  double divergentFilterFraction = 0.0;
  double residualEchoLikelihood = 0.0;
  double residualEchoLikelihoodRecentMax = 0.0;
};

struct AudioReceiveStreamGauges {
  uint32_t remoteSsrc = 0;
  int32_t extSeqnum = 0;
  int32_t jitterMs = 0;
  int32_t jitterBufferMs = 0;
  int32_t jitterBufferPreferredMs = 0;
  int32_t delayEstimateMs = 0;
  int32_t audioLevel = 0;
};

struct AudioReceiveStreamRecord : AudioReceiveStreamGauges {
  int64_t bytesReceived = 0;
  int32_t packetsReceived = 0;
  int32_t packetsLost = 0;
  float fractionLost = 0.0f;
  int64_t concealedSamples = 0;
  int64_t concealmentEvents = 0;
  float expandRate = 0.0f;
  double totalOutputEnergy = 0.0;
  int64_t totalSamplesReceived = 0;
  double totalOutputDuration = 0.0;
  double jitterBufferDelaySeconds = 0.0;
  float speechExpandRate = 0.0f;
  float secondaryDecodedRate = 0.0f;
  float secondaryDiscardedRate = 0.0f;
  float accelerateRate = 0.0f;
  float preemptiveExpandRate = 0.0f;
  // Calls to the silence generator, the jitter buffer, normal, concealment,
  // comfort noise, concealment with comfort noise, muted output.
  std::array<int32_t, 7> decodingCalls{};
};

struct VideoSubStreamGauges {
  int32_t width = 0;
  int32_t height = 0;
  int32_t totalBitrateBps = 0;
  int32_t fecBitrateBps = 0;
  int32_t videoBitrateBps = 0;
  int32_t retransmitBitrateBps = 0;
  int32_t avgDelayMs = 0;
  int32_t maxDelayMs = 0;
  int32_t extSeqHi = 0;
  int32_t jitter = 0;
};

struct VideoSubStreamRecord : VideoSubStreamGauges {
  int32_t keyFrames = 0;
  int32_t deltaFrames = 0;
  int64_t transmittedPackets = 0;
  int64_t retransmittedPackets = 0;
  int32_t nackPackets = 0;
  int32_t firPackets = 0;
  int32_t pliPackets = 0;
  uint8_t fractionLost = 0;
  int32_t packetsLost = 0;
  int64_t transmittedPayloadBytes = 0;
  int64_t retransmittedPayloadBytes = 0;
  int32_t nackRequests = 0;
  int32_t uniqueNackRequests = 0;
  int32_t transportFeedbackPackets = 0;
};

struct VideoSendStreamGauges {
  int32_t inputFrameRate = 0;
  int32_t encodeFrameRate = 0;
  int32_t avgEncodeTimeMs = 0;
  int32_t encodeUsage = 0;
  int32_t valueAfterEncodeUsage = 0;
  int32_t targetMediaBps = 0;
  int32_t targetTotalBps = 0;
  int32_t lostRatio = 0;
  int32_t mediaBps = 0;
  int32_t encoderType = 0;
  int32_t hwEncoderAccelerating = 0;
};

struct VideoSendStreamRecord : VideoSendStreamGauges {
  int32_t framesEncoded = 0;
  bool qpSumPresent = false;
  int64_t qpSum = 0;
  std::map<uint32_t, VideoSubStreamRecord> subStreams;
  // Frames dropped by the capturer, the encoder queue, the rate limiter and
  // the encoder.
  std::array<int32_t, 4> dropped{};
  bool suspended = false;
  bool lowResolution = false;
  // Bandwidth / CPU limited resolution, then frame rate.
  std::array<bool, 4> limited{};
  int32_t cpuAdaptChanges = 0;
  int32_t qualityAdaptChanges = 0;
  int32_t hugeFramesSent = 0;
};

struct VideoReceiveStreamGauges {
  uint32_t ssrc = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t networkFrameRate = 0;
  int32_t preDecodeFrameRate = 0;
  int32_t decodeFrameRate = 0;
  int32_t renderFrameRate = 0;
  // Totals since the stream began: Reed-Solomon frame FEC frames rebuilt,
  // and those repaired from parity.
  int64_t rsfecFramesRebuilt = 0;
  int64_t rsfecFramesRepaired = 0;
  int32_t keyFramesSum = 0;
  int32_t decodeMs = 0;
  int32_t maxDecodeMs = 0;
  int32_t currentDelayMs = 0;
  int32_t targetDelayMs = 0;
  int32_t jitterBufferMs = 0;
  int32_t minPlayoutDelayMs = 0;
  int32_t maxPlayoutDelayMs = 0;
  int32_t renderDelayMs = 0;
  int32_t interframeDelayMaxMs = 0;
  int32_t totalBitrateBps = 0;
  int32_t valueAfterTotalBitrate = 0;
  int32_t syncOffsetMs = 0;
};

struct VideoReceiveStreamRecord : VideoReceiveStreamGauges {
  int32_t framesRendered = 0;
  int32_t framesDecoded = 0;
  int64_t freeze200SumMs = 0;
  int32_t freeze200Count = 0;
  bool qpSumPresent = false;
  int64_t qpSum = 0;
  int32_t packetsLost = 0;
  int32_t jitter = 0;
  // Freezes of 300, 500 and 600 ms and longer (200 above).
  std::array<int64_t, 3> freezeSumMs{};
  std::array<int32_t, 3> freezeCount{};
  int32_t deltaFrames = 0;
  int32_t discardedPackets = 0;
  int32_t decodableFrames = 0;
  int32_t notDecodableFrames = 0;
  int64_t transmittedPackets = 0;
  int64_t transmittedPayloadBytes = 0;
  int64_t retransmittedPackets = 0;
  int64_t retransmittedPayloadBytes = 0;
  uint8_t fractionLost = 0;
  int32_t extendedHighestSequenceNumber = 0;
};

struct AudioTxMixerRecord {
  int32_t channelProfile = 0;
  int32_t audioProfile = 0;
  int32_t audioScenario = 0;
  int32_t sources = 0;
  uint32_t mixerId = 0;
  bool enabled = false;
};

// Counters, rates and durations of a connection; the id is last. Counters:
// duration, bytes sent, bytes received, then the kbit/s figures sent, received,
// audio received, audio sent, video received, video sent, then the last-mile
// delay and the user count. Values: the times to connect, to the first audio,
// to the first video and to the first video key frame.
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
  // The low and high words of the local user's report space.
  int32_t valueA = -1;
  int32_t valueB = -1;
  // The SSRCs the local user receives (A) and sends (B).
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
  int32_t furtherValue = 0;
};

// Eight receive counters, then three values; 65535 marks "no level yet".
// Read as nineteen 32-bit words (each counter its low word, then its high
// one): word 1 is the remote uid, word 5 the frame loss rate and word 19
// the stream's SSRC.
struct RemoteAudioTrackRecord {
  std::array<int64_t, 8> counters{};
  std::array<int32_t, 3> values{{65535, 0, 0}};

  // `position` counts from 1; 0 outside the record.
  int32_t word(int position) const {
    if (position >= 1 && position <= 16) {
      const auto counter = static_cast<uint64_t>(counters[static_cast<size_t>(position - 1) / 2]);
      return static_cast<int32_t>(
          static_cast<uint32_t>(position % 2 == 1 ? counter : counter >> 32));
    }
    if (position >= 17 && position <= 19) return values[static_cast<size_t>(position - 17)];
    return 0;
  }
  uint32_t uid() const { return static_cast<uint32_t>(word(1)); }
  int32_t lossRate() const { return word(5); }
  uint32_t ssrc() const { return static_cast<uint32_t>(word(19)); }
};

// One user's audio/video synchronisation figures: the packets of each kind
// and the frames rendered of each kind, all running totals.
struct UserAvSyncEntry {
  int64_t audioPackets = 0;
  int64_t videoPackets = 0;
  int32_t renderedAudioFrames = 0;
  int32_t renderedVideoFrames = 0;
};

struct UserAvSyncRecord {
  int32_t count = 0;
  std::unordered_map<uint32_t, UserAvSyncEntry> users;
};

// The audio transport's reading: record and playback rates (kHz), output
// route, device type and the two resample counts, then its 64-bit totals.
struct AudioTransportRecord {
  std::array<int32_t, 6> values{};
  int64_t totalPlayoutMixDelayMs = 0;
  int64_t playedFrames = 0;
  int64_t recordedFramesPer20ms = 0;
  int64_t playedFramesPer20ms = 0;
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
  int32_t frameType = 0;
  int32_t targetCaptureFps = 0;
  int32_t coefVariation = 0;
  int32_t coefUniformity = 0;
  int32_t realCaptureFps = 0;
};

// A screen source's reading: the frame's size and type, the running count
// of captured frames, how it captures and what the last capture cost.
struct ScreenCaptureRecord {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameType = 0;
  int64_t capturedFrames = 0;
  uint8_t captureType = 0;
  int64_t captureTimeMs = 0;
  int64_t captureCpuCycles = 0;
};

struct RendererStatsRecord {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameType = 0;
  int64_t renderedFrames = 0;
  int64_t droppedFrames = 0;
  int64_t drawnFrames = 0;
  // The user shown (0: the local one) and the low and high words of its
  // call's report space.
  uint32_t uid = 0;
  uint32_t spaceLow = 0;
  uint32_t spaceHigh = 0;
};

// The send side's latency of one video stream over the owner's last
// interval, stage by stage: capture, each filter, then the encoder,
// packetization, pacing and the packet buffer.
struct EngineWrapperRecord {
  uint32_t streamId = 0;
  util::AtomicStats capture;
  std::vector<util::AtomicStats> filters;
  std::array<util::AtomicStats, 4> stages;
};

using NetworkSourceRecord = std::unordered_map<uint32_t, int64_t>;

// The network sink's packetization, pacing and packet-buffer latency of one
// video stream over its last interval.
struct NetworkSinkRecord {
  uint32_t streamId = 0;
  std::array<util::AtomicStats, 3> stages;
};

// The receive side's latency of one video stream over the renderer node's
// last interval: from capture to render, image transfer and the decoder;
// each filter; then render, packet transfer, packet buffer and frame buffer.
struct RendererNodeRenderStats {
  std::array<util::AtomicStats, 3> stages;
  std::vector<util::AtomicStats> filters;
  std::array<util::AtomicStats, 4> laterStages;
};

// The low word of `streamId` is the video stream id.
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

struct QualityCounterReport {
  uint32_t uid = 0;
  std::vector<std::pair<int32_t, int32_t>> counters;
};

struct CallQualityRecord {
  std::unordered_map<uint32_t, std::unordered_map<int64_t, CacheReport>> cacheWindow;
  std::unordered_map<uint32_t, std::unordered_map<int64_t, ListenerReport>> listenerWindow;
  std::unordered_map<int64_t, QualityCounterReport> counterWindow;
  std::unordered_map<int64_t, std::pair<std::string, int32_t>> extraWindow;
  int32_t sendBitrateAverage = -1;
  uint64_t spaceId = UINT64_MAX;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_RECORDS_H_
