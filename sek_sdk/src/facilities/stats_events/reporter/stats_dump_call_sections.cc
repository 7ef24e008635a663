#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_call_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"

namespace qovix {
namespace rtc {
namespace {

int32_t clamp32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

uint32_t clampU32(int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// Growth of a counter over the pass; a counter that went back (its object
// was reset) has grown by nothing.
int64_t growth(int64_t previous, int64_t current) {
  if (current <= previous) return 0;
  if (previous < 0 && current > std::numeric_limits<int64_t>::max() + previous) {
    return std::numeric_limits<int64_t>::max();
  }
  return current - previous;
}

// A counter's growth as a rate per second over the collector's period.
int32_t perSecond(int64_t previous, int64_t current) {
  return clamp32(growth(previous, current) /
                 (static_cast<int64_t>(StatsCollectorImpl::kPeriodMs) / 1000));
}

// A loss fraction (0..1) in percent.
int32_t percent(double fraction) {
  if (!(fraction > 0.0)) return 0;
  if (fraction >= 1.0) return 100;
  return static_cast<int32_t>(std::lround(fraction * 100.0));
}

// Whole units of a non-negative reading; 0 for anything else.
int32_t whole(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

void addBuilders(const StatsCategories& categories, StatsDumpSnapshot* out) {
  for (const auto& pair : categories.calls.results()) {
    const MediaCallStatsRecord& call = pair.current;
    DumpBuilderInfo builder;
    builder.values = {call.sendBandwidthBps, call.maxPaddingBitrateBps, call.recvBandwidthBps,
                      clamp32(call.pacerDelayMs), clamp32(call.rttMs)};
    builder.bwe = {clampU32(call.acknowledgedBps), clampU32(call.delayBasedTargetBitrateBps),
                   call.probing ? 1u : 0u, call.recoveredFromOveruse ? 1u : 0u};
    builder.updated = call.updateTimeMs < 0 ? 0 : static_cast<uint64_t>(call.updateTimeMs);
    builder.wasInAlr = call.wasInAlr ? 1 : 0;
    out->builders.push_back(builder);
  }
}

void addConnections(const StatsCategories& categories, StatsDumpSnapshot* out) {
  for (const auto& pair : categories.connections.results()) {
    const ConnectionStatsRecord& now = pair.current;
    DumpConnection connection;
    connection.id = static_cast<uint64_t>(now.connectionId);
    // duration .. userCount, then connect_duration .. first_video_key_frame.
    // The record keeps each received rate before its sent rate; the dump
    // names sent first.
    static constexpr size_t kDumpOrder[11] = {0, 1, 2, 3, 4, 6, 5, 8, 7, 9, 10};
    for (size_t i = 0; i < 11; ++i) connection.values[i] = clamp32(now.counters[kDumpOrder[i]]);
    for (size_t i = 0; i < 4; ++i) connection.values[11 + i] = now.values[i];
    out->connections.push_back(connection);
  }
}

void addAudioStreams(const StatsCategories& categories, StatsDumpSnapshot* out) {
  for (const auto& pair : categories.audioSendStreams.results()) {
    const AudioSendStreamRecord& now = pair.current;
    DumpAudioSendStream stream;
    stream.localSsrc = now.localSsrc;
    stream.bytesSent = now.bytesSent;
    // packets_sent, packets_lost, bitrate, fraction_lost, ext_seqnum,
    // jitter_ms, rtt_ms, audio_level, input_energy, input_duration, typing.
    stream.values = {
        now.packetsSent,
        now.packetsLost,
        clamp32(static_cast<int64_t>(perSecond(pair.previous.bytesSent, now.bytesSent)) * 8),
        percent(now.fractionLost),
        0,
        now.jitterMs,
        clamp32(now.rttMs),
        now.audioLevel,
        whole(now.totalInputEnergy),
        whole(now.totalInputDuration),
        0};
    out->audioSendStreams.push_back(stream);
  }
  for (const auto& pair : categories.audioReceiveStreams.results()) {
    const AudioReceiveStreamRecord& now = pair.current;
    DumpAudioReceiveStream stream;
    stream.streamId = now.remoteSsrc;
    stream.values[0] = clamp32(now.bytesReceived);
    stream.values[1] = now.packetsReceived;
    stream.values[2] = now.packetsLost;
    stream.values[3] = percent(now.fractionLost);
    stream.values[5] = now.jitterMs;
    stream.values[6] = now.jitterBufferMs;
    stream.values[8] = now.delayEstimateMs;
    stream.values[9] = now.audioLevel;
    stream.values[13] = clamp32(now.concealedSamples);
    stream.values[14] = clamp32(now.concealmentEvents);
    stream.values[16] = percent(now.expandRate);
    out->audioReceiveStreams.push_back(stream);
  }
}

// The mean QP of the frames of the pass; 0 without frames or QP sums.
int32_t meanQp(bool present, int64_t qp_before, int64_t qp_now, int64_t frames_before,
               int64_t frames_now) {
  const int64_t frames = growth(frames_before, frames_now);
  if (!present || frames == 0) return 0;
  return clamp32(growth(qp_before, qp_now) / frames);
}

void addVideoStreams(const StatsCategories& categories, StatsDumpSnapshot* out) {
  for (const auto& pair : categories.videoSendStreams.results()) {
    const VideoSendStreamRecord& now = pair.current;
    DumpVideoSendStream stream;
    stream.values[0] = now.inputFrameRate;
    stream.values[1] = now.encodeFrameRate;
    stream.values[2] = now.avgEncodeTimeMs;
    stream.values[8] = now.targetTotalBps;
    stream.values[9] = now.targetMediaBps;
    stream.values[10] = now.lostRatio;
    stream.values[11] = now.mediaBps;
    stream.values[21] = now.framesEncoded;
    stream.values[23] = meanQp(now.qpSumPresent && pair.previous.qpSumPresent, pair.previous.qpSum,
                               now.qpSum, pair.previous.framesEncoded, now.framesEncoded);
    for (const auto& entry : now.subStreams) {
      const VideoSubStreamRecord& sub = entry.second;
      DumpSubStream dumped;
      // width, height, total, video, fec, retransmit bitrates, delays,
      // key and delta frames.
      dumped.values = {
          sub.width, sub.height,    sub.totalBitrateBps, 0, 0, sub.retransmitBitrateBps, 0,
          0,         sub.keyFrames, sub.deltaFrames};
      dumped.counters.rtp = {clamp32(sub.transmittedPackets), 0, clamp32(sub.retransmittedPackets),
                             0};
      dumped.counters.rtcpPacketTypes = {
          clampU32(sub.nackPackets), clampU32(sub.firPackets), clampU32(sub.pliPackets), 0, 0, 0};
      dumped.counters.rtcp = {sub.fractionLost, sub.packetsLost, 0, 0};
      stream.subStreams.emplace_back(entry.first, dumped);
    }
    out->videoSendStreams.push_back(stream);
  }
  for (const auto& pair : categories.videoReceiveStreams.results()) {
    const VideoReceiveStreamRecord& now = pair.current;
    DumpVideoReceiveStream stream;
    stream.streamId = now.ssrc;
    stream.values[0] = now.width;
    stream.values[1] = now.height;
    stream.values[2] = now.networkFrameRate;
    stream.values[4] = now.decodeFrameRate;
    stream.values[5] = now.renderFrameRate;
    stream.values[6] = now.framesRendered;
    stream.values[18] = now.framesDecoded;
    stream.moreValues[0] = now.totalBitrateBps;
    stream.moreValues[4] =
        meanQp(now.qpSumPresent && pair.previous.qpSumPresent, pair.previous.qpSum, now.qpSum,
               pair.previous.framesDecoded, now.framesDecoded);
    stream.freezeTimeMs[0] = now.freeze200SumMs;
    stream.freezeCount[0] = clampU32(now.freeze200Count);
    stream.counters.rtcp = {0, now.packetsLost, 0, now.jitter};
    out->videoReceiveStreams.push_back(stream);
  }
}

void addCaptureAndRender(const StatsCategories& categories, StatsDumpSnapshot* out) {
  for (const auto& pair : categories.cameraSources.results()) {
    const CameraStatsRecord& now = pair.current;
    DumpCameraInfo camera;
    // frame_width, frame_height, frame_type, frame_per_second,
    // dropped_per_second, target_capture_fps, two coefficients, real fps.
    camera.values = {clampU32(now.width),
                     clampU32(now.height),
                     0,
                     clampU32(now.frameRate),
                     clampU32(perSecond(pair.previous.droppedFrames, now.droppedFrames)),
                     0,
                     0,
                     0,
                     clampU32(perSecond(pair.previous.capturedFrames, now.capturedFrames))};
    out->cameras.push_back(camera);
  }
  for (const auto& pair : categories.renderers.results()) {
    const RendererStatsRecord& now = pair.current;
    DumpRendererInfo renderer;
    renderer.values = {clampU32(now.width), clampU32(now.height), clampU32(now.frameType),
                       clampU32(perSecond(pair.previous.renderedFrames, now.renderedFrames))};
    renderer.frameDrawn = clamp32(now.renderedFrames);
    out->renderers.push_back(renderer);
  }
}

void addAudioPath(const StatsCategories& categories, StatsDumpSnapshot* out) {
  for (const auto& pair : categories.localAudioTracks.results()) {
    const LocalAudioTrackRecord& now = pair.current;
    DumpLocalAudioTrack track;
    track.trackId = clampU32(now.trackId);
    track.enabled = now.enabled;
    track.values = {clampU32(now.bufferedPcmSize), clampU32(now.missedFrames),
                    clampU32(now.sentFrames), clampU32(now.pushedFrames),
                    clampU32(now.droppedFrames)};
    out->localAudioTracks.push_back(track);
  }
  for (const auto& pair : categories.audioTxMixers.results()) {
    const AudioTxMixerRecord& now = pair.current;
    DumpAudioTxMixer mixer;
    mixer.mixerId = now.mixerId;
    mixer.audioProfile = clampU32(now.audioProfile);
    mixer.audioScenario = clampU32(now.audioScenario);
    mixer.enabled = now.enabled;
    mixer.numberOfSources = now.sources;
    out->audioTxMixers.push_back(mixer);
  }
  for (const auto& pair : categories.userAvSync.results()) {
    DumpAvSync sync;
    sync.numberOfUsers = pair.current.count;
    for (const auto& user : pair.current.users) {
      DumpAvSyncUser entry;
      entry.values = {clampU32(user.second.audioPackets), clampU32(user.second.videoPackets),
                      clampU32(user.second.renderedAudioFrames),
                      clampU32(user.second.renderedVideoFrames)};
      sync.users.emplace_back(user.first, entry);
    }
    // In uid order, so that two dumps of the same users read alike.
    std::sort(sync.users.begin(), sync.users.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out->avSyncs.push_back(sync);
  }
  for (const auto& pair : categories.audioTransports.results()) {
    const AudioTransportRecord& now = pair.current;
    DumpAudioTransport transport;
    transport.values = now.values;
    transport.values64[0] = now.totalPlayoutMixDelayMs;
    transport.values64[1] = now.playedFrames;
    out->audioTransports.push_back(transport);
  }
  for (const auto& pair : categories.audioFrameProcessors.results()) {
    DumpAudioFrameProcessing processing;
    processing.values[0] = pair.current.processedDurationMs;
    processing.values[1] = pair.current.processedFrames;
    out->audioFrameProcessing.push_back(processing);
  }
  for (const auto& pair : categories.recordedAudioBuffers.results()) {
    DumpRecordedAudioFrameBuffer buffer;
    buffer.values[0] = pair.current.pendingDurationMs;
    buffer.values[1] = pair.current.contributedFrames;
    buffer.bufferedAudioFrames = pair.current.bufferedFrames;
    out->recordedAudioFrameBuffers.push_back(buffer);
  }
}

}  // namespace

void addStatsDumpCallSections(const StatsCategories& categories, StatsDumpSnapshot* snapshot) {
  if (snapshot == nullptr) return;
  addBuilders(categories, snapshot);
  addConnections(categories, snapshot);
  addAudioStreams(categories, snapshot);
  addVideoStreams(categories, snapshot);
  addCaptureAndRender(categories, snapshot);
  addAudioPath(categories, snapshot);
}

}  // namespace rtc
}  // namespace qovix
