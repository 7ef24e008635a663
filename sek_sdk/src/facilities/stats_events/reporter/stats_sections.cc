#include "sek_sdk/src/facilities/stats_events/reporter/stats_sections.h"

#include <cmath>
#include <limits>
#include <utility>

#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_rates.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

using stats_rates::diff;
using stats_rates::rate;

int32_t low32(int64_t value) { return static_cast<int32_t>(static_cast<uint64_t>(value)); }
uint32_t ulow32(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

// A floating figure truncated toward zero; NaN gives 0 and figures beyond
// 32 bits stop at its ends instead of overflowing.
int32_t trunc32(double value) {
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (whole <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(whole);
}

// (current - previous + 1) halved, on the low 32 bits of 64-bit counters.
uint32_t urate(int64_t current, int64_t previous) {
  return stats_rates::urate(ulow32(current), ulow32(previous));
}

// (current - previous + 1) shifted right arithmetically, in 64 bits.
int32_t halfUp64(int64_t current, int64_t previous) {
  const auto delta =
      static_cast<int64_t>(static_cast<uint64_t>(current) - static_cast<uint64_t>(previous) + 1u);
  return low32(delta >> 1);
}

// Hundredths of a floating fraction's change.
int32_t pct(double current, double previous) { return trunc32(100.0 * current - 100.0 * previous); }
int32_t pctF(float current, float previous) {
  return trunc32(static_cast<double>(100.0f * current - 100.0f * previous));
}

int32_t scaled(double current, double previous) {
  return trunc32((current - previous + 2.0 - 1.0) * 0.5 * 100.0);
}

struct Qp {
  uint32_t current = 0;
  uint32_t average = 0;
};

// The QP of the period and of the stream so far, when both readings carry
// QP sums.
Qp qpOf(bool previous_has, bool current_has, int64_t previous_sum, int64_t current_sum,
        int32_t previous_frames, int32_t current_frames) {
  Qp qp;
  if (!previous_has || !current_has) return qp;
  const uint64_t sum_delta =
      static_cast<uint64_t>(current_sum) - static_cast<uint64_t>(previous_sum);
  const uint32_t frames =
      static_cast<uint32_t>(current_frames) - static_cast<uint32_t>(previous_frames);
  qp.current =
      frames != 0 ? static_cast<uint32_t>(sum_delta / frames) : static_cast<uint32_t>(sum_delta);
  if (current_frames != 0) {
    qp.average =
        static_cast<uint32_t>(static_cast<uint64_t>(current_sum) /
                              static_cast<uint64_t>(static_cast<uint32_t>(current_frames)));
  }
  return qp;
}

VideoSubStreamSection buildSubStream(const VideoSubStreamRecord& p, const VideoSubStreamRecord& c) {
  VideoSubStreamSection s;
  static_cast<VideoSubStreamGauges&>(s) = c;
  s.keyFrames = diff(c.keyFrames, p.keyFrames);
  s.deltaFrames = diff(c.deltaFrames, p.deltaFrames);
  s.frameRate = low32((static_cast<int64_t>(s.keyFrames) + s.deltaFrames) / 2);
  s.transmittedPackets = low32(diff(c.transmittedPackets, p.transmittedPackets));
  s.transmittedPayloadBytes = low32(diff(c.transmittedPayloadBytes, p.transmittedPayloadBytes));
  s.retransmittedPackets = low32(diff(c.retransmittedPackets, p.retransmittedPackets));
  s.retransmittedPayloadBytes =
      low32(diff(c.retransmittedPayloadBytes, p.retransmittedPayloadBytes));
  s.nackPackets = diff(c.nackPackets, p.nackPackets);
  s.firPackets = diff(c.firPackets, p.firPackets);
  s.pliPackets = diff(c.pliPackets, p.pliPackets);
  s.nackRequests = diff(c.nackRequests, p.nackRequests);
  s.uniqueNackRequests = diff(c.uniqueNackRequests, p.uniqueNackRequests);
  s.transportFeedbackPackets = diff(c.transportFeedbackPackets, p.transportFeedbackPackets);
  s.fractionLost = c.fractionLost;
  s.packetsLost = diff(c.packetsLost, p.packetsLost);
  return s;
}

}  // namespace

AudioSendStreamSection buildAudioSendStream(const AudioSendStreamRecord& p,
                                            const AudioSendStreamRecord& c) {
  AudioSendStreamSection s;
  static_cast<AudioSendStreamGauges&>(s) = c;
  s.bytesSent = static_cast<uint64_t>(c.bytesSent);
  s.bitrate =
      low32(static_cast<int64_t>(static_cast<uint64_t>(rate(c.bytesSent, p.bytesSent)) * 8u));
  s.fractionLost = trunc32(c.fractionLost);
  s.rttMs = low32(c.rttMs);
  s.inputEnergy = scaled(c.totalInputEnergy, p.totalInputEnergy);
  s.inputDuration = scaled(c.totalInputDuration, p.totalInputDuration);
  s.typingNoiseDetected = c.typingNoiseDetected ? 1 : 0;
  s.uplinkPacketLoss = trunc32(c.uplinkPacketLoss);
  s.echoReturnLoss = trunc32(c.echoReturnLoss);
  s.echoReturnLossEnhancement = trunc32(c.echoReturnLossEnhancement);
  s.divergentFilterFraction = trunc32(c.divergentFilterFraction);
  s.residualEchoLikelihood = trunc32(c.residualEchoLikelihood);
  s.residualEchoLikelihoodRecentMax = trunc32(c.residualEchoLikelihoodRecentMax);
  return s;
}

AudioReceiveStreamSection buildAudioReceiveStream(const AudioReceiveStreamRecord& p,
                                                  const AudioReceiveStreamRecord& c) {
  AudioReceiveStreamSection s;
  static_cast<AudioReceiveStreamGauges&>(s) = c;
  s.bytesRcvd = rate(c.bytesReceived, p.bytesReceived);
  s.packetsRcvd = stats_rates::urate(static_cast<uint32_t>(c.packetsReceived),
                                     static_cast<uint32_t>(p.packetsReceived));
  s.packetsLost = stats_rates::urate(static_cast<uint32_t>(c.packetsLost),
                                     static_cast<uint32_t>(p.packetsLost));
  s.fractionLost = trunc32(c.fractionLost);
  s.outputEnergy = pct(c.totalOutputEnergy, p.totalOutputEnergy);
  s.samplesReceived = halfUp64(c.totalSamplesReceived, p.totalSamplesReceived);
  s.outputDuration = pct(c.totalOutputDuration, p.totalOutputDuration);
  s.concealedSamples = halfUp64(c.concealedSamples, p.concealedSamples);
  s.concealmentEvents = halfUp64(c.concealmentEvents, p.concealmentEvents);
  s.jitterBufferDelaySeconds =
      trunc32((c.jitterBufferDelaySeconds - p.jitterBufferDelaySeconds + 2.0 - 1.0) * 0.5);
  s.expandRate = pctF(c.expandRate, p.expandRate);
  s.speechExpandRate = pctF(c.speechExpandRate, p.speechExpandRate);
  s.secondaryDecodedRate = pctF(c.secondaryDecodedRate, p.secondaryDecodedRate);
  s.secondaryDiscardedRate = pctF(c.secondaryDiscardedRate, p.secondaryDiscardedRate);
  s.accelerateRate = pctF(c.accelerateRate, p.accelerateRate);
  s.preemptiveExpandRate = pctF(c.preemptiveExpandRate, p.preemptiveExpandRate);
  for (size_t i = 0; i < s.decodingCalls.size(); ++i) {
    s.decodingCalls[i] = rate(c.decodingCalls[i], p.decodingCalls[i]);
  }
  return s;
}

VideoSendStreamSection buildVideoSendStream(const VideoSendStreamRecord& p,
                                            const VideoSendStreamRecord& c) {
  VideoSendStreamSection s;
  static_cast<VideoSendStreamGauges&>(s) = c;
  for (size_t i = 0; i < s.dropped.size(); ++i) {
    s.dropped[i] = stats_rates::urate(static_cast<uint32_t>(c.dropped[i]),
                                      static_cast<uint32_t>(p.dropped[i]));
  }
  s.suspended = c.suspended ? 1 : 0;
  s.lowResolution = c.lowResolution ? 1 : 0;
  for (size_t i = 0; i < s.limited.size(); ++i) s.limited[i] = c.limited[i] ? 1 : 0;
  s.cpuAdaptChanges = rate(c.cpuAdaptChanges, p.cpuAdaptChanges);
  s.qualityAdaptChanges = rate(c.qualityAdaptChanges, p.qualityAdaptChanges);
  s.hugeFramesSent = stats_rates::urate(static_cast<uint32_t>(c.hugeFramesSent),
                                        static_cast<uint32_t>(p.hugeFramesSent));
  s.framesEncoded = stats_rates::urate(static_cast<uint32_t>(c.framesEncoded),
                                       static_cast<uint32_t>(p.framesEncoded));
  const Qp qp =
      qpOf(p.qpSumPresent, c.qpSumPresent, p.qpSum, c.qpSum, p.framesEncoded, c.framesEncoded);
  s.qpCurrent = qp.current;
  s.qpAverage = qp.average;
  static const VideoSubStreamRecord kNone;
  for (const auto& entry : c.subStreams) {
    auto before = p.subStreams.find(entry.first);
    s.subStreams[entry.first] =
        buildSubStream(before != p.subStreams.end() ? before->second : kNone, entry.second);
  }
  return s;
}

VideoReceiveStreamSection buildVideoReceiveStream(const VideoReceiveStreamRecord& p,
                                                  const VideoReceiveStreamRecord& c, uint32_t uid) {
  VideoReceiveStreamSection s;
  static_cast<VideoReceiveStreamGauges&>(s) = c;
  s.uid = uid;
  s.framesRendered = stats_rates::urate(static_cast<uint32_t>(c.framesRendered),
                                        static_cast<uint32_t>(p.framesRendered));
  s.freezeSumMs[0] = diff(c.freeze200SumMs, p.freeze200SumMs);
  s.freezeCount[0] = diff(c.freeze200Count, p.freeze200Count);
  for (size_t i = 0; i < c.freezeSumMs.size(); ++i) {
    s.freezeSumMs[i + 1] = diff(c.freezeSumMs[i], p.freezeSumMs[i]);
    s.freezeCount[i + 1] = diff(c.freezeCount[i], p.freezeCount[i]);
  }
  s.deltaFrames = rate(c.deltaFrames, p.deltaFrames);
  s.framesDecoded = stats_rates::urate(static_cast<uint32_t>(c.framesDecoded),
                                       static_cast<uint32_t>(p.framesDecoded));
  s.discardedPackets = rate(c.discardedPackets, p.discardedPackets);
  const Qp qp =
      qpOf(p.qpSumPresent, c.qpSumPresent, p.qpSum, c.qpSum, p.framesDecoded, c.framesDecoded);
  s.qpCurrent = qp.current;
  s.qpAverage = qp.average;
  s.decodableFrames = diff(c.decodableFrames, p.decodableFrames);
  s.notDecodableFrames = diff(c.notDecodableFrames, p.notDecodableFrames);
  s.transmittedPackets = urate(c.transmittedPackets, p.transmittedPackets);
  s.transmittedPayloadBytes = urate(c.transmittedPayloadBytes, p.transmittedPayloadBytes);
  s.retransmittedPackets = urate(c.retransmittedPackets, p.retransmittedPackets);
  s.retransmittedPayloadBytes = urate(c.retransmittedPayloadBytes, p.retransmittedPayloadBytes);
  s.fractionLost = c.fractionLost;
  s.packetsLost = rate(c.packetsLost, p.packetsLost);
  s.extendedHighestSequenceNumber =
      stats_rates::urate(static_cast<uint32_t>(c.extendedHighestSequenceNumber),
                         static_cast<uint32_t>(p.extendedHighestSequenceNumber));
  s.jitter = stats_rates::urate(static_cast<uint32_t>(c.jitter), static_cast<uint32_t>(p.jitter));
  return s;
}

ScreenCaptureInfoSection buildScreenCaptureInfo(const ScreenCaptureRecord& p,
                                                const ScreenCaptureRecord& c) {
  ScreenCaptureInfoSection s;
  s.frameWidth = c.width;
  s.frameHeight = c.height;
  s.frameType = c.frameType;
  s.framePerSecond = urate(c.capturedFrames, p.capturedFrames);
  s.captureType = c.captureType;
  s.captureTimeMs = c.captureTimeMs;
  s.captureCpuCycles = c.captureCpuCycles;
  return s;
}

UserAvSyncSection buildUserAvSync(const UserAvSyncRecord& p, const UserAvSyncRecord& c) {
  UserAvSyncSection s;
  s.numberOfUsers = c.count;
  // Halved without the + 1 that rate adds: an unchanged count gives 0.
  const auto half = [](int32_t current, int32_t previous) {
    return (static_cast<uint32_t>(current) - static_cast<uint32_t>(previous)) >> 1;
  };
  for (const auto& entry : c.users) {
    auto before = p.users.find(entry.first);
    if (before == p.users.end()) continue;
    const UserAvSyncEntry& now = entry.second;
    UserAvSyncUser user;
    user.audioPackets = ulow32(now.audioPackets);
    user.videoPackets = ulow32(now.videoPackets);
    user.renderedAudioFrames = half(now.renderedAudioFrames, before->second.renderedAudioFrames);
    user.renderedVideoFrames = half(now.renderedVideoFrames, before->second.renderedVideoFrames);
    s.users.emplace(entry.first, user);
  }
  return s;
}

namespace {

template <class Pairs>
void fillSendSideLatency(const Pairs& wrappers, const NetworkSinkPairs& sinks,
                         std::unordered_map<uint32_t, SendLatency>* section) {
  for (const auto& pair : wrappers) {
    const EngineWrapperRecord& c = pair.current;
    SendLatency& entry = (*section)[c.streamId];
    entry.capture = c.capture;
    entry.filters = c.filters;
    entry.encoder = c.stages[0];
    entry.packetization = c.stages[1];
    entry.pacing = c.stages[2];
    entry.packetBuffer = c.stages[3];
    for (const auto& sink : sinks) {
      if (sink.current.streamId != c.streamId) continue;
      entry.packetization = sink.current.stages[0];
      entry.pacing = sink.current.stages[1];
      entry.packetBuffer = sink.current.stages[2];
      break;
    }
  }
}

}  // namespace

void buildSendSideLatency(const EngineWrapperPairs& wrappers, const NetworkSinkPairs& sinks,
                          std::unordered_map<uint32_t, SendLatency>* section) {
  fillSendSideLatency(wrappers, sinks, section);
}

void buildSendSideLatency(const RtpVideoSenderPairs& senders, const NetworkSinkPairs& sinks,
                          std::unordered_map<uint32_t, SendLatency>* section) {
  fillSendSideLatency(senders, sinks, section);
}

void buildRecvSideLatency(const RendererNodePairs& nodes,
                          std::unordered_map<uint32_t, RecvLatency>* section) {
  for (const auto& pair : nodes) {
    const RendererNodeRenderStats& r = pair.current.render;
    RecvLatency& entry = (*section)[ulow32(pair.current.streamId)];
    entry.overall = r.stages[0];
    entry.imageTransfer = r.stages[1];
    entry.decoder = r.stages[2];
    entry.filters = r.filters;
    entry.render = r.laterStages[0];
    entry.packetTransfer = r.laterStages[1];
    entry.packetBuffer = r.laterStages[2];
    entry.frameBuffer = r.laterStages[3];
  }
}

void addStreamSections(const StatsCategories& categories, const ReceiveStreamUidOf& uid_of,
                       StatsBundle* bundle) {
  const auto& audio_send_streams = categories.audioSendStreams.passPairs();
  bundle->audioSendStreams.reserve(audio_send_streams.size());
  for (const auto& pair : audio_send_streams) {
    bundle->audioSendStreams.push_back(buildAudioSendStream(pair.previous, pair.current));
  }
  const auto& audio_receive_streams = categories.audioReceiveStreams.passPairs();
  bundle->audioReceiveStreams.reserve(audio_receive_streams.size());
  for (const auto& pair : audio_receive_streams) {
    bundle->audioReceiveStreams.push_back(buildAudioReceiveStream(pair.previous, pair.current));
    if (!commons::logAccepts(commons::kLogDebug)) continue;
    const AudioReceiveStreamRecord& c = pair.current;
    commons::log(commons::kLogDebug,
                 "audio receiver Side:: jitter_buffer_ms = %d, jitter_buffer_preferred_ms = %d, "
                 "delay_estimate_ms = %d",
                 c.jitterBufferMs, c.jitterBufferPreferredMs, c.delayEstimateMs);
  }
  const auto& video_send_streams = categories.videoSendStreams.passPairs();
  bundle->videoSendStreams.reserve(video_send_streams.size());
  for (const auto& pair : video_send_streams) {
    bundle->videoSendStreams.push_back(buildVideoSendStream(pair.previous, pair.current));
    if (!commons::logAccepts(commons::kLogDebug)) continue;
    const VideoSendStreamSection& s = bundle->videoSendStreams.back();
    const VideoSendStreamRecord& c = pair.current;
    int64_t video_sum = 0;
    int64_t fec_sum = 0;
    for (const auto& entry : s.subStreams) {
      video_sum += entry.second.videoBitrateBps;
      fec_sum += entry.second.fecBitrateBps;
    }
    // Unlike the section's, the line's QP needs only the current sum.
    const uint32_t qp = c.qpSumPresent && c.framesEncoded != 0
                            ? static_cast<uint32_t>(static_cast<uint64_t>(c.qpSum) /
                                                    static_cast<uint32_t>(c.framesEncoded))
                            : 0;
    commons::log(commons::kLogDebug,
                 "Sender Side::Target Kbitrate = %d, Highsend Kbitrate = %d, video_Kbitrate = %d, "
                 "Fps = %d, Loss = %f, QP = %u, video fec_kbps = %d",
                 c.targetTotalBps / 1000, low32((video_sum + fec_sum) / 1000),
                 low32(video_sum / 1000), c.encodeFrameRate,
                 static_cast<double>(static_cast<float>(c.lostRatio) / 100.0f), qp,
                 low32(fec_sum / 1000));
  }
  const auto& video_receive_streams = categories.videoReceiveStreams.passPairs();
  bundle->videoReceiveStreams.reserve(video_receive_streams.size());
  for (const auto& pair : video_receive_streams) {
    const VideoReceiveStreamRecord& c = pair.current;
    const VideoReceiveStreamRecord& p = pair.previous;
    const uint32_t uid = uid_of ? uid_of(c.ssrc) : 0;
    bundle->videoReceiveStreams.push_back(buildVideoReceiveStream(p, c, uid));
    if (!commons::logAccepts(commons::kLogDebug)) continue;
    const VideoReceiveStreamSection& s = bundle->videoReceiveStreams.back();
    // The section's freeze sums: [1] over 300 ms, [3] over 600 ms.
    const int64_t freeze600 = s.freezeSumMs[3];
    const int64_t freeze300 = s.freezeSumMs[1];
    commons::log(
        commons::kLogDebug,
        "Receiver Side :: UID = %d, Bytes = %d, Frames = %d, Delay = %d, FreezeTime = %d, "
        "FreezeTime300 = %d, target_delay_ms = %d, min_playout_delay_ms = %d, "
        "sync_offset_ms = %d",
        static_cast<int>(uid), low32(diff(c.transmittedPayloadBytes, p.transmittedPayloadBytes)),
        static_cast<int>(
            (static_cast<uint32_t>(c.framesDecoded) - static_cast<uint32_t>(p.framesDecoded)) >> 1),
        c.currentDelayMs, freeze600 > 0 ? low32(freeze600) : 0,
        freeze300 > 0 ? low32(freeze300) : 0, c.targetDelayMs, c.minPlayoutDelayMs, c.syncOffsetMs);
  }
}

void addDeviceSections(const StatsCategories& categories, StatsBundle* bundle) {
  const auto& calls = categories.calls.passPairs();
  bundle->builderInfo.reserve(calls.size());
  for (const auto& pair : calls) {
    const MediaCallStatsRecord& c = pair.current;
    BuilderInfoSection s;
    s.sendBandwidthBps = c.sendBandwidthBps;
    s.maxPaddingBitrateBps = c.maxPaddingBitrateBps;
    s.recvBandwidthBps = c.recvBandwidthBps;
    s.pacerDelayMs = low32(c.pacerDelayMs);
    s.rttMs = low32(c.rttMs);
    s.updated = rate(c.updateTimeMs, pair.previous.updateTimeMs);
    s.probe = c.probing ? 1 : 0;
    s.delayBasedTargetBitrateBps = c.delayBasedTargetBitrateBps;
    s.recoveredFromOveruse = c.recoveredFromOveruse ? 1 : 0;
    s.wasInAlr = c.wasInAlr ? 1 : 0;
    s.acknowledgedBps = c.acknowledgedBps;
    s.spaceLow = static_cast<uint32_t>(c.valueA);
    s.spaceHigh = static_cast<uint32_t>(c.valueB);
    s.receiveSsrcs = c.listA;
    s.sendSsrcs = c.listB;
    bundle->builderInfo.push_back(std::move(s));
  }
  const auto& connections = categories.connections.passPairs();
  bundle->connections.reserve(connections.size());
  for (const auto& pair : connections) {
    const ConnectionStatsRecord& c = pair.current;
    const ConnectionStatsRecord& p = pair.previous;
    const auto kbps = [&c](size_t i) {
      return static_cast<int32_t>(static_cast<uint16_t>(c.counters[i]));
    };
    ConnectionSection s;
    s.duration = urate(c.counters[0], p.counters[0]);
    s.txBytes = urate(c.counters[1], p.counters[1]);
    s.rxBytes = urate(c.counters[2], p.counters[2]);
    s.txKBitRate = kbps(3);
    s.rxKBitRate = kbps(4);
    s.txAudioKBitRate = kbps(6);
    s.rxAudioKBitRate = kbps(5);
    s.txVideoKBitRate = kbps(8);
    s.rxVideoKBitRate = kbps(7);
    s.lastmileDelay = kbps(9);
    s.userCount = low32(c.counters[10]);
    s.connectDuration = c.values[0];
    s.firstAudioDuration = c.values[1];
    s.firstVideoDuration = c.values[2];
    s.firstVideoKeyFrame = c.values[3];
    s.id = c.connectionId;
    bundle->connections.push_back(s);
  }
  const auto& camera_sources = categories.cameraSources.passPairs();
  bundle->cameraInfo.reserve(camera_sources.size());
  for (const auto& pair : camera_sources) {
    const CameraStatsRecord& c = pair.current;
    CameraInfoSection s;
    s.frameWidth = c.width;
    s.frameHeight = c.height;
    s.frameType = c.frameType;
    s.framePerSecond = urate(c.capturedFrames, pair.previous.capturedFrames);
    s.droppedPerSecond = urate(c.droppedFrames, pair.previous.droppedFrames);
    s.targetCaptureFps = c.targetCaptureFps;
    s.coefVariation = c.coefVariation;
    s.coefUniformity = c.coefUniformity;
    s.realCaptureFps = c.realCaptureFps;
    bundle->cameraInfo.push_back(s);
  }
  const auto& screen_sources = categories.screenSources.passPairs();
  bundle->screenCaptureInfo.reserve(screen_sources.size());
  for (const auto& pair : screen_sources) {
    bundle->screenCaptureInfo.push_back(buildScreenCaptureInfo(pair.previous, pair.current));
  }
  const auto& renderers = categories.renderers.passPairs();
  bundle->rendererInfo.reserve(renderers.size());
  for (const auto& pair : renderers) {
    const RendererStatsRecord& c = pair.current;
    RendererInfoSection s;
    s.frameWidth = c.width;
    s.frameHeight = c.height;
    s.frameType = c.frameType;
    s.framePerSecond = urate(c.renderedFrames, pair.previous.renderedFrames);
    s.frameDrawn = urate(c.drawnFrames, pair.previous.drawnFrames);
    s.uid = c.uid;
    s.spaceLow = c.spaceLow;
    s.spaceHigh = c.spaceHigh;
    bundle->rendererInfo.push_back(s);
  }
  const auto& data_pipes = categories.dataPipes.passPairs();
  bundle->namedCounters.reserve(data_pipes.size());
  for (const auto& pair : data_pipes) {
    NamedCounterSection s;
    s.name = pair.current.name;
    s.value = pair.current.value;
    s.count = pair.current.count;
    s.countRate = stats_rates::urate(static_cast<uint32_t>(pair.current.count),
                                     static_cast<uint32_t>(pair.previous.count));
    bundle->namedCounters.push_back(std::move(s));
  }
  const auto& local_audio_tracks = categories.localAudioTracks.passPairs();
  bundle->localAudioTracks.reserve(local_audio_tracks.size());
  for (const auto& pair : local_audio_tracks) {
    const LocalAudioTrackRecord& c = pair.current;
    const LocalAudioTrackRecord& p = pair.previous;
    LocalAudioTrackSection s;
    s.trackId = c.trackId;
    s.bufferedPcmDataListSize = c.bufferedPcmSize;
    s.missedAudioFrames = urate(c.missedFrames, p.missedFrames);
    s.sentAudioFrames = urate(c.sentFrames, p.sentFrames);
    s.pushedAudioFrames = urate(c.pushedFrames, p.pushedFrames);
    s.droppedAudioFrames = urate(c.droppedFrames, p.droppedFrames);
    s.furtherValue = c.furtherValue;
    s.enabled = c.enabled ? 1 : 0;
    bundle->localAudioTracks.push_back(s);
  }
  const auto& remote_audio_tracks = categories.remoteAudioTracks.passPairs();
  bundle->audioFrameLoss.reserve(remote_audio_tracks.size());
  const bool log_loss = commons::logAccepts(commons::kLogInfo);
  for (const auto& pair : remote_audio_tracks) {
    if (log_loss) {
      commons::log(commons::kLogInfo, "uid=%d audio frame lossrate=%d",
                   static_cast<int>(pair.current.uid()), pair.current.lossRate());
    }
    bundle->audioFrameLoss.push_back(pair.current);
  }
  const auto& audio_tx_mixers = categories.audioTxMixers.passPairs();
  bundle->audioTxMixers.reserve(audio_tx_mixers.size());
  for (const auto& pair : audio_tx_mixers) {
    const AudioTxMixerRecord& c = pair.current;
    AudioTxMixerSection s;
    s.channelProfile = c.channelProfile;
    s.audioProfile = c.audioProfile;
    s.audioScenario = c.audioScenario;
    s.numberOfSources = c.sources;
    s.mixerId = c.mixerId;
    s.enabled = c.enabled ? 1 : 0;
    bundle->audioTxMixers.push_back(s);
  }
  const auto& user_av_sync = categories.userAvSync.passPairs();
  bundle->userAvSync.reserve(user_av_sync.size());
  for (const auto& pair : user_av_sync) {
    bundle->userAvSync.push_back(buildUserAvSync(pair.previous, pair.current));
  }
  const auto& audio_transports = categories.audioTransports.passPairs();
  bundle->audioTransports.reserve(audio_transports.size());
  for (const auto& pair : audio_transports) {
    const AudioTransportRecord& c = pair.current;
    const AudioTransportRecord& p = pair.previous;
    AudioTransportSection s;
    s.values = c.values;
    s.playbackMixedTotalDelay = rate(c.totalPlayoutMixDelayMs, p.totalPlayoutMixDelayMs);
    s.playedTotalAudioFrames = rate(c.playedFrames, p.playedFrames);
    s.playbackMixAverageDelay = stats_rates::avg(c.totalPlayoutMixDelayMs, p.totalPlayoutMixDelayMs,
                                                 c.playedFrames, p.playedFrames);
    s.recordedAudioFramesPer20ms = rate(c.recordedFramesPer20ms, p.recordedFramesPer20ms);
    s.playedAudioFramesPer20ms = rate(c.playedFramesPer20ms, p.playedFramesPer20ms);
    bundle->audioTransports.push_back(s);
  }
  const auto& audio_frame_processors = categories.audioFrameProcessors.passPairs();
  bundle->audioFrameProcessing.reserve(audio_frame_processors.size());
  for (const auto& pair : audio_frame_processors) {
    const AudioFrameProcessorRecord& c = pair.current;
    const AudioFrameProcessorRecord& p = pair.previous;
    AudioFrameProcessingSection s;
    s.processedDuration = rate(c.processedDurationMs, p.processedDurationMs);
    s.processedAudioFrames = rate(c.processedFrames, p.processedFrames);
    s.averageDelay = stats_rates::avg(c.processedDurationMs, p.processedDurationMs,
                                      c.processedFrames, p.processedFrames);
    bundle->audioFrameProcessing.push_back(s);
  }
  const auto& recorded_audio_buffers = categories.recordedAudioBuffers.passPairs();
  bundle->recordedAudioFrameBuffers.reserve(recorded_audio_buffers.size());
  for (const auto& pair : recorded_audio_buffers) {
    const RecordedAudioBufferRecord& c = pair.current;
    const RecordedAudioBufferRecord& p = pair.previous;
    RecordedAudioFrameBufferSection s;
    s.pendingDuration = rate(c.pendingDurationMs, p.pendingDurationMs);
    s.contributedAudioFrames = rate(c.contributedFrames, p.contributedFrames);
    s.pendingAverageDelay = stats_rates::avg(c.pendingDurationMs, p.pendingDurationMs,
                                             c.contributedFrames, p.contributedFrames);
    s.bufferedAudioFrames = c.bufferedFrames;
    bundle->recordedAudioFrameBuffers.push_back(s);
  }
  // Without an engine wrapper or video sender the sink nodes are not even
  // read. The senders come after the wrappers: one of the same id replaces
  // the wrapper's entry.
  const auto& wrappers = categories.engineWrappers.passPairs();
  const auto& senders = categories.rtpVideoSenders.passPairs();
  if (!wrappers.empty() || !senders.empty()) {
    const auto& sinks = categories.networkSinkNodes.passPairs();
    buildSendSideLatency(wrappers, sinks, &bundle->sendSideLatency);
    buildSendSideLatency(senders, sinks, &bundle->sendSideLatency);
  }
  buildRecvSideLatency(categories.rendererNodes.passPairs(), &bundle->recvSideLatency);
}

}  // namespace rtc
}  // namespace qovix
