#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_DUMP_JSON_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_DUMP_JSON_H_

// The statistics dump the statistics-service tool reads: one JSON document
// per snapshot, written member by member. Its key order, repeated keys
// ("CameraInfo" twice when there are two cameras) and its habit of writing
// every number as a quoted decimal are what the tool expects, so the writer
// builds text by hand instead of through a JSON tree. Names taken from the
// snapshot (workers, profiler entries) are JSON-escaped so that the document
// always parses.
//
//   StatsDumpSnapshot snapshot = makeStatsDumpSnapshot(bundle);
//   std::string text = WriteStatsDumpJson(snapshot);
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qovix {
namespace rtc {

struct StatsBundle;

// Count, minimum, maximum and sum of one timing stage; the dump prints the
// average.
struct DumpStage {
  int64_t count = 0;
  int64_t minimum = 0;
  int64_t maximum = 0;
  int64_t sum = 0;
  // sum / count rounded toward zero; 0 without samples.
  int64_t average() const { return count == 0 ? 0 : sum / count; }
};

struct DumpWorker {
  int32_t queuedSize = 0;
  int32_t avgPickupTime = 0;
  int32_t worstPickupTime = 0;
  int32_t pickupCount = 0;
  int32_t threadTime = 0;
};

struct DumpSystemInfo {
  // proc_cpu_cycles(MI) .. i420_cache_usage(MB).
  std::array<int32_t, 6> values{};
  DumpWorker majorWorker;
  DumpWorker eventCenter;
  DumpWorker callbackWorker;
  std::vector<std::pair<std::string, DumpWorker>> minorWorkers;
};

struct DumpBuilderInfo {
  // send_bandwidth_bps .. rtt_ms.
  std::array<int32_t, 5> values{};
  // acknowledged_bps, delay_based_target_bitrate_bps, probe,
  // recovered_from_overuse.
  std::array<uint32_t, 4> bwe{};
  uint64_t updated = 0;
  uint32_t wasInAlr = 0;
};

struct DumpConnection {
  uint64_t id = 0;
  // duration .. first_video_key_frame.
  std::array<int32_t, 15> values{};
};

struct DumpAudioSendStream {
  uint32_t localSsrc = 0;
  int64_t bytesSent = 0;
  // packets_sent .. typing_noise_detected.
  std::array<int32_t, 11> values{};
  std::array<int32_t, 7> ana{};
  std::array<int32_t, 8> apm{};
};

struct DumpAudioReceiveStream {
  uint32_t streamId = 0;
  // bytes_rcvd .. preemptive_expand_rate.
  std::array<int32_t, 22> values{};
  // samples_received, neteq, normal, plc, cng, plc_cng, muted_output.
  std::array<int32_t, 7> decoding{};
};

// The RTP and RTCP counters both video stream directions print.
struct DumpRtpCounters {
  std::array<int32_t, 4> rtp{};
  std::array<uint32_t, 6> rtcpPacketTypes{};
  std::array<int32_t, 4> rtcp{};
};

struct DumpSubStream {
  // width .. delta_frames.
  std::array<int32_t, 10> values{};
  DumpRtpCounters counters;
};

struct DumpVideoSendStream {
  // input_frame_rate .. qp_average.
  std::array<int32_t, 24> values{};
  uint32_t encoderType = 0;
  uint32_t hwEncoderAccelerating = 0;
  // By SSRC, in the stream's own order.
  std::vector<std::pair<uint32_t, DumpSubStream>> subStreams;
};

struct DumpVideoReceiveStream {
  uint32_t streamId = 0;
  // width .. frames_decoded.
  std::array<int32_t, 19> values{};
  uint32_t decodableFb = 0;
  uint32_t notDecodableFb = 0;
  // total_bitrate_bps .. qp_average.
  std::array<int32_t, 5> moreValues{};
  int64_t packetTransferMs = 0;
  // Freezes over 200, 300, 500 and 600 ms.
  std::array<int64_t, 4> freezeTimeMs{};
  std::array<uint32_t, 4> freezeCount{};
  DumpRtpCounters counters;
};

struct DumpCameraInfo {
  std::array<uint32_t, 9> values{};
};

struct DumpScreenCaptureInfo {
  std::array<uint32_t, 5> values{};
  uint64_t captureTimeMs = 0;
  uint64_t captureCpuCycles = 0;
};

struct DumpRendererInfo {
  std::array<uint32_t, 4> values{};
  int32_t frameDrawn = 0;
};

struct DumpLocalAudioTrack {
  uint32_t trackId = 0;
  bool enabled = false;
  std::array<uint32_t, 5> values{};
};

struct DumpAudioTxMixer {
  uint32_t mixerId = 0;
  int32_t channelProfile = 0;
  uint32_t audioProfile = 0;
  uint32_t audioScenario = 0;
  bool enabled = false;
  int32_t numberOfSources = 0;
};

struct DumpAvSyncUser {
  std::array<uint32_t, 4> values{};
};

struct DumpAvSync {
  int32_t numberOfUsers = 0;
  std::vector<std::pair<uint32_t, DumpAvSyncUser>> users;
};

struct DumpAudioTransport {
  std::array<int32_t, 6> values{};
  std::array<int64_t, 5> values64{};
};

struct DumpAudioFrameProcessing {
  std::array<int64_t, 3> values{};
};

struct DumpRecordedAudioFrameBuffer {
  std::array<int64_t, 3> values{};
  int32_t bufferedAudioFrames = 0;
};

struct DumpSendLatency {
  DumpStage capture;
  std::vector<DumpStage> filters;
  DumpStage encoder;
  DumpStage packetization;
  DumpStage pacing;
  DumpStage packetBuffer;
};

struct DumpRecvLatency {
  DumpStage overall;
  DumpStage imageTransfer;
  DumpStage decoder;
  std::vector<DumpStage> filters;
  DumpStage render;
  DumpStage packetTransfer;
  DumpStage packetBuffer;
  DumpStage frameBuffer;
};

struct DumpProfilerEntry {
  std::string name;
  DumpStage cycles;
  DumpStage timeMs;
};

// What the dump reads of one statistics snapshot.
struct StatsDumpSnapshot {
  uint32_t dataVersion = 0;
  // The two major-worker cost values; the dump prints their sum.
  uint32_t majorPostCostMs = 0;
  uint32_t majorCollectCostMs = 0;
  DumpSystemInfo systemInfo;
  std::vector<DumpBuilderInfo> builders;
  std::vector<DumpConnection> connections;
  std::vector<DumpAudioSendStream> audioSendStreams;
  std::vector<DumpAudioReceiveStream> audioReceiveStreams;
  std::vector<DumpVideoSendStream> videoSendStreams;
  std::vector<DumpVideoReceiveStream> videoReceiveStreams;
  std::vector<DumpCameraInfo> cameras;
  std::vector<DumpScreenCaptureInfo> screenCaptures;
  std::vector<DumpRendererInfo> renderers;
  std::vector<DumpLocalAudioTrack> localAudioTracks;
  std::vector<DumpAudioTxMixer> audioTxMixers;
  std::vector<DumpAvSync> avSyncs;
  std::vector<DumpAudioTransport> audioTransports;
  std::vector<DumpAudioFrameProcessing> audioFrameProcessing;
  std::vector<DumpRecordedAudioFrameBuffer> recordedAudioFrameBuffers;
  // By video stream id.
  std::map<uint32_t, DumpSendLatency> sendSideLatency;
  std::map<uint32_t, DumpRecvLatency> recvSideLatency;
  std::vector<DumpProfilerEntry> profiler;
};

// The dump document of `snapshot`.
// NOLINTNEXTLINE(readability-identifier-naming)
std::string WriteStatsDumpJson(const StatsDumpSnapshot& snapshot);

// The parts of a collector bundle the dump can show today: the data
// version, the major worker's costs, the system information with the worker
// queues and the profiler entries (first record: cycles, second: time).
StatsDumpSnapshot makeStatsDumpSnapshot(const StatsBundle& bundle);

// Appends `text` as the inside of a JSON string: quotes, backslashes and
// control characters escaped, bytes that are not UTF-8 replaced by U+FFFD.
void appendJsonEscaped(const std::string& text, std::string* out);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_DUMP_JSON_H_
