#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_

// The statistics collector's bundle of one 2 s period, as the dispatch hands
// it to every statistics reporter. It lives only while it is being posted:
// reporters copy what they keep.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/facilities/tools/timing_stats.h"

namespace qovix {
namespace rtc {

// One worker queue over the period.
struct WorkerStats {
  int32_t queuedSize = 0;
  int32_t avgPickupTime = 0;
  int32_t worstPickupTime = 0;
  int32_t pickupCount = 0;
  int32_t intervalCounterRate = 0;
  int32_t threadTime = 0;
};

struct NamedWorkerStats {
  std::string name;
  int32_t queuedSize = 0;
  int32_t avgPickupTime = 0;
  int32_t worstPickupTime = 0;
  int32_t pickupCount = 0;
  int32_t intervalCounterDelta = 0;
  int32_t threadTime = 0;
};

struct SystemInfo {
  int32_t procCpuCyclesMi = 0;
  int32_t totalCpuUsagePercent = 0;
  int32_t totalPhysicalMemMb = 0;
  int32_t freePhysicalMemMb = 0;
  int32_t procVirtualMemMb = 0;
  int32_t i420CacheUsageMb = 0;
  WorkerStats majorWorker;
  WorkerStats callbackWorker;
  WorkerStats eventCenter;
  std::vector<NamedWorkerStats> workerThreads;
};

// A call statistics logger's reading: the header of its last report event
// and its named counters.
struct ConnectionDescription {
  uint64_t spaceId = 0;
  std::string sid;
  uint32_t gatewayNumber = 0;
  uint32_t channelId = 0;
  int64_t tickMs = 0;  // monotonic ms when the header was built
  std::array<uint8_t, 5> flags{};
  std::unordered_map<int32_t, int32_t> counters;
};

// One call's quality samples of the period, by stream key and time (ms).
struct QualityCacheSample {
  int32_t value = 0;
  int32_t kind = 0;
  int32_t valueD = 0;
  int32_t valueE = 0;
};
struct QualityListenerSample {
  uint32_t uid = 0;
  int32_t receivedKbps = 0;
  int32_t packetRate = 0;
  int32_t delayMs = 0;  // extra delay + 95th percentile delay
  int32_t lostPercent = 0;
};
struct QualityCounterSample {
  int64_t timeMs = 0;
  int32_t id = 0;
  int32_t value = 0;
};
struct QualityExtraSample {
  int64_t key = 0;
  std::string record;
  int32_t value = 0;
};
template <class Sample>
using QualitySampleMap = std::unordered_map<uint32_t, std::unordered_map<int64_t, Sample>>;
struct QualityWindows {
  QualitySampleMap<QualityCacheSample> cacheSamples;
  QualitySampleMap<QualityListenerSample> listenerSamples;
  QualitySampleMap<QualityListenerSample> unusedSamples;  // nothing fills it
  std::vector<QualityCounterSample> counterSamples;
  std::vector<QualityExtraSample> extraSamples;
  int32_t sendBitrateAverage = -1;
  uint64_t spaceId = 0;
};

// The media streams of the period: each stream's gauges as read, and rates
// per second over the 2 s between its two readings, rounded up
// ((difference + 1) / 2).
struct AudioSendStreamSection : AudioSendStreamGauges {
  uint64_t bytesSent = 0;
  int32_t bitrate = 0;  // bits per second
  int32_t fractionLost = 0;
  int32_t rttMs = 0;
  int32_t inputEnergy = 0;
  int32_t inputDuration = 0;
  int32_t typingNoiseDetected = 0;
  int32_t uplinkPacketLoss = 0;
  int32_t echoReturnLoss = 0;
  int32_t echoReturnLossEnhancement = 0;
  int32_t divergentFilterFraction = 0;
  int32_t residualEchoLikelihood = 0;
  int32_t residualEchoLikelihoodRecentMax = 0;
};

struct AudioReceiveStreamSection : AudioReceiveStreamGauges {
  int64_t bytesRcvd = 0;
  uint32_t packetsRcvd = 0;
  uint32_t packetsLost = 0;
  int32_t fractionLost = 0;
  int32_t outputEnergy = 0;
  int32_t samplesReceived = 0;
  int32_t outputDuration = 0;
  int32_t concealedSamples = 0;
  int32_t concealmentEvents = 0;
  int32_t jitterBufferDelaySeconds = 0;
  int32_t expandRate = 0;
  int32_t speechExpandRate = 0;
  int32_t secondaryDecodedRate = 0;
  int32_t secondaryDiscardedRate = 0;
  int32_t accelerateRate = 0;
  int32_t preemptiveExpandRate = 0;
  std::array<int32_t, 7> decodingCalls{};
};

struct VideoSubStreamSection : VideoSubStreamGauges {
  int32_t keyFrames = 0;
  int32_t deltaFrames = 0;
  int32_t frameRate = 0;
  int32_t transmittedPackets = 0;
  int32_t transmittedPayloadBytes = 0;
  int32_t retransmittedPackets = 0;
  int32_t retransmittedPayloadBytes = 0;
  int32_t nackPackets = 0;
  int32_t firPackets = 0;
  int32_t pliPackets = 0;
  int32_t nackRequests = 0;
  int32_t uniqueNackRequests = 0;
  int32_t transportFeedbackPackets = 0;
  int32_t fractionLost = 0;
  int32_t packetsLost = 0;
};

struct VideoSendStreamSection : VideoSendStreamGauges {
  // Capturer, encoder queue, rate limiter, encoder.
  std::array<uint32_t, 4> dropped{};
  int32_t suspended = 0;
  int32_t lowResolution = 0;
  std::array<int32_t, 4> limited{};
  int32_t cpuAdaptChanges = 0;
  int32_t qualityAdaptChanges = 0;
  uint32_t hugeFramesSent = 0;
  uint32_t framesEncoded = 0;
  uint32_t qpCurrent = 0;
  uint32_t qpAverage = 0;
  std::map<uint32_t, VideoSubStreamSection> subStreams;
};

struct VideoReceiveStreamSection : VideoReceiveStreamGauges {
  uint32_t uid = 0;
  uint32_t framesRendered = 0;
  // Differences over the period: freezes of 200, 300, 500 and 600 ms.
  std::array<int64_t, 4> freezeSumMs{};
  std::array<int32_t, 4> freezeCount{};
  int32_t deltaFrames = 0;
  uint32_t framesDecoded = 0;
  int32_t discardedPackets = 0;
  uint32_t qpCurrent = 0;
  uint32_t qpAverage = 0;
  int32_t decodableFrames = 0;
  int32_t notDecodableFrames = 0;
  uint32_t transmittedPackets = 0;
  uint32_t transmittedPayloadBytes = 0;
  uint32_t retransmittedPackets = 0;
  uint32_t retransmittedPayloadBytes = 0;
  int32_t fractionLost = 0;
  int32_t packetsLost = 0;
  uint32_t extendedHighestSequenceNumber = 0;
  uint32_t jitter = 0;
};

// The devices, tracks and audio path of the period.
struct BuilderInfoSection {
  int32_t sendBandwidthBps = 0;
  int32_t maxPaddingBitrateBps = 0;
  int32_t recvBandwidthBps = 0;
  int32_t pacerDelayMs = 0;
  int32_t rttMs = 0;
  int64_t updated = 0;
  int32_t probe = 0;
  int32_t delayBasedTargetBitrateBps = 0;
  int32_t recoveredFromOveruse = 0;
  int32_t wasInAlr = 0;
  int32_t acknowledgedBps = 0;
  uint32_t spaceLow = 0;
  uint32_t spaceHigh = 0;
  std::vector<int32_t> receiveSsrcs;
  std::vector<int32_t> sendSsrcs;

  uint64_t spaceId() const { return (static_cast<uint64_t>(spaceHigh) << 32) | spaceLow; }
};

struct ConnectionSection {
  uint32_t duration = 0;
  uint32_t txBytes = 0;
  uint32_t rxBytes = 0;
  int32_t txKBitRate = 0;
  int32_t rxKBitRate = 0;
  int32_t txAudioKBitRate = 0;
  int32_t rxAudioKBitRate = 0;
  int32_t txVideoKBitRate = 0;
  int32_t rxVideoKBitRate = 0;
  int32_t lastmileDelay = 0;
  int32_t userCount = 0;
  int32_t connectDuration = 0;
  int32_t firstAudioDuration = 0;
  int32_t firstVideoDuration = 0;
  int32_t firstVideoKeyFrame = 0;
  int64_t id = -1;
};

struct CameraInfoSection {
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  int32_t frameType = 0;
  uint32_t framePerSecond = 0;
  uint32_t droppedPerSecond = 0;
  int32_t targetCaptureFps = 0;
  int32_t coefVariation = 0;
  int32_t coefUniformity = 0;
  int32_t realCaptureFps = 0;
};

struct ScreenCaptureInfoSection {
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  int32_t frameType = 0;
  uint32_t framePerSecond = 0;
  int32_t captureType = 0;
  int64_t captureTimeMs = 0;
  int64_t captureCpuCycles = 0;
};

struct RendererInfoSection {
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  int32_t frameType = 0;
  uint32_t framePerSecond = 0;
  uint32_t frameDrawn = 0;
  uint32_t uid = 0;
  uint32_t spaceLow = 0;
  uint32_t spaceHigh = 0;

  uint64_t spaceId() const { return (static_cast<uint64_t>(spaceHigh) << 32) | spaceLow; }
};

struct NamedCounterSection {
  std::string name;
  int64_t value = 0;
  int32_t count = 0;
  uint32_t countRate = 0;
};

struct LocalAudioTrackSection {
  int32_t trackId = 0;
  int32_t bufferedPcmDataListSize = 0;
  uint32_t missedAudioFrames = 0;
  uint32_t sentAudioFrames = 0;
  uint32_t pushedAudioFrames = 0;
  uint32_t droppedAudioFrames = 0;
  int32_t furtherValue = 0;
  int32_t enabled = 0;
};

struct AudioTxMixerSection {
  int32_t channelProfile = 0;
  int32_t audioProfile = 0;
  int32_t audioScenario = 0;
  int32_t numberOfSources = 0;
  uint32_t mixerId = 0;
  int32_t enabled = 0;
};

struct UserAvSyncUser {
  uint32_t audioPackets = 0;
  uint32_t videoPackets = 0;
  uint32_t renderedAudioFrames = 0;
  uint32_t renderedVideoFrames = 0;
};

struct UserAvSyncSection {
  int32_t numberOfUsers = 0;
  // The users present in both readings of the period.
  std::unordered_map<uint32_t, UserAvSyncUser> users;
};

struct AudioTransportSection {
  // Record and playback kHz, output route, device type, the two resample
  // counts.
  std::array<int32_t, 6> values{};
  int64_t playbackMixedTotalDelay = 0;
  int64_t playedTotalAudioFrames = 0;
  int64_t playbackMixAverageDelay = 0;
  int64_t recordedAudioFramesPer20ms = 0;
  int64_t playedAudioFramesPer20ms = 0;

  int32_t outputRoute() const { return values[2]; }
  int32_t admType() const { return values[3]; }
};

struct AudioFrameProcessingSection {
  int64_t processedDuration = 0;
  int64_t processedAudioFrames = 0;
  int64_t averageDelay = 0;
};

struct RecordedAudioFrameBufferSection {
  int64_t pendingDuration = 0;
  int64_t contributedAudioFrames = 0;
  int64_t pendingAverageDelay = 0;
  int32_t bufferedAudioFrames = 0;
};

// One video stream's latency by stage over its owner's last interval.
struct SendLatency {
  util::AtomicStats capture;
  std::vector<util::AtomicStats> filters;
  util::AtomicStats encoder;
  util::AtomicStats packetization;
  util::AtomicStats pacing;
  util::AtomicStats packetBuffer;
};

struct RecvLatency {
  util::AtomicStats overall;  // from capture to render
  util::AtomicStats imageTransfer;
  util::AtomicStats decoder;
  std::vector<util::AtomicStats> filters;
  util::AtomicStats render;
  util::AtomicStats packetTransfer;
  util::AtomicStats packetBuffer;
  util::AtomicStats frameBuffer;
};

struct StatsBundle {
  // Counts the collector's bundles from 1.
  uint64_t number = 0;
  SystemInfo systemInfo;
  std::vector<util::TimingStatsEntry> detailProfiler;
  std::vector<ConnectionDescription> connectionDescriptions;
  std::vector<QualityWindows> qualityWindows;
  std::vector<StreamingKitRecord> streamingKit;
  std::vector<AudioSendStreamSection> audioSendStreams;
  std::vector<AudioReceiveStreamSection> audioReceiveStreams;
  std::vector<VideoSendStreamSection> videoSendStreams;
  std::vector<VideoReceiveStreamSection> videoReceiveStreams;
  std::vector<BuilderInfoSection> builderInfo;
  std::vector<ConnectionSection> connections;
  std::vector<CameraInfoSection> cameraInfo;
  std::vector<ScreenCaptureInfoSection> screenCaptureInfo;
  std::vector<RendererInfoSection> rendererInfo;
  std::vector<NamedCounterSection> namedCounters;
  std::vector<LocalAudioTrackSection> localAudioTracks;
  // Each remote audio track's reading, whole.
  std::vector<RemoteAudioTrackRecord> audioFrameLoss;
  std::vector<AudioTxMixerSection> audioTxMixers;
  std::vector<UserAvSyncSection> userAvSync;
  std::vector<AudioTransportSection> audioTransports;
  std::vector<AudioFrameProcessingSection> audioFrameProcessing;
  std::vector<RecordedAudioFrameBufferSection> recordedAudioFrameBuffers;
  // By video stream id.
  std::unordered_map<uint32_t, SendLatency> sendSideLatency;
  std::unordered_map<uint32_t, RecvLatency> recvSideLatency;
  // The collector's registration count: changes whenever an object is
  // added or removed.
  uint32_t dataVersion = 0;
  // Milliseconds the previous post and the pass before this bundle took.
  int32_t lastPostMs = 0;
  int32_t lastCollectMs = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_
