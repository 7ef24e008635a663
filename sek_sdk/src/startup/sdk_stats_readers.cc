// How the live statistics collector reads the SDK's objects that can say
// what they measured (the media engine's audio and video streams and calls,
// the audio tracks and their frame processors, the camera capturer nodes,
// video renderers and the video pipeline's nodes, among them); the rest
// report their starting records until their owners offer a reading.
#include <cstddef>
#include <cstdint>

#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"
#include "sek_sdk/src/engine_adapter/base/audio_video_synchronizer.h"
#include "sek_sdk/src/engine_adapter/engine/audio_stream_stats.h"
#include "sek_sdk/src/engine_adapter/engine/rtp_video_sender_wrapper.h"
#include "sek_sdk/src/engine_adapter/engine/tx_mixer_core.h"
#include "sek_sdk/src/engine_adapter/engine/video_stream_stats.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/main/core/audio/audio_remote_track.h"
#include "sek_sdk/src/main/core/audio/local_playback_source.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/main/core/video/video_renderer.h"
#include "sek_sdk/src/main/core/video/video_source_camera.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_stats_logger.h"

namespace qovix {
namespace rtc {

ConnectionStatsRecord connectionStatsRecord(const CallStatsRecord& s) {
  ConnectionStatsRecord record;
  record.counters = {{s.duration, s.txBytes, s.rxBytes, s.txKBitRate, s.rxKBitRate,
                      s.rxAudioKBitRate, s.txAudioKBitRate, s.rxVideoKBitRate, s.txVideoKBitRate,
                      s.lastmileDelay, s.userCount, 0}};
  // The first clean video packet is the first one a decoder can start
  // from: the first key frame.
  record.values = {{s.joinToConnectedMs, s.joinToFirstAudioMs, s.joinToFirstVideoPacketMs,
                    s.joinToFirstCleanVideoPacketMs, 0}};
  record.connectionId = s.connectionId;
  return record;
}

void nameByReportSpace(IRtcConnection* connection, ConnectionStatsRecord* record) {
  auto* impl = dynamic_cast<RtcConnectionImpl*>(connection);
  if (impl == nullptr) return;
  // On the major worker the call context is looked up inline, and it
  // outlives this read there.
  if (CallContext* call = impl->getCallContext()) record->connectionId = call->reportSpaceId();
}

RemoteAudioTrackRecord remoteAudioTrackRecord(const RemoteAudioTrackStats& s, uint32_t ssrc) {
  // Sixteen words in the report's order (uid, grade, the two delays, the
  // frame loss in percent, channels, sample rate, kbit/s, impaired time and
  // share, the 64-bit byte total, the four jitter-buffer figures), packed
  // two to a counter, low word first; then the sequence range and the SSRC.
  const uint32_t words[16] = {s.uid,
                              static_cast<uint32_t>(s.grade),
                              static_cast<uint32_t>(s.peerDelay),
                              static_cast<uint32_t>(s.trackDelay),
                              static_cast<uint32_t>(s.ratioPercentage),
                              static_cast<uint32_t>(s.numChannels),
                              static_cast<uint32_t>(s.receivedSampleRate),
                              static_cast<uint32_t>(s.receivedBitrate),
                              static_cast<uint32_t>(s.impairedTime),
                              static_cast<uint32_t>(s.impairedTimePercentage),
                              static_cast<uint32_t>(static_cast<uint64_t>(s.receivedBytes)),
                              static_cast<uint32_t>(static_cast<uint64_t>(s.receivedBytes) >> 32),
                              static_cast<uint32_t>(s.networkCounter1),
                              s.counterA,
                              s.counterB,
                              s.counterC};
  RemoteAudioTrackRecord record;
  for (size_t k = 0; k < record.counters.size(); ++k) {
    const uint64_t packed = uint64_t{words[2 * k]} | (uint64_t{words[2 * k + 1]} << 32);
    record.counters[k] = static_cast<int64_t>(packed);
  }
  record.values = {{s.networkMinimum, s.networkMaximum, static_cast<int32_t>(ssrc)}};
  return record;
}

StatsReaders sdkStatsReaders() {
  StatsReaders readers;
  readers.audioSendStream = readAudioSendStreamStats;
  readers.audioReceiveStream = readAudioReceiveStreamStats;
  readers.videoSendStream = readVideoSendStreamStats;
  readers.videoReceiveStream = readVideoReceiveStreamStats;
  readers.videoReceiveSsrc = videoReceiveStreamSsrc;
  readers.call = readCallStats;
  // What the connection last told its observers, with its join timings as
  // of now (the connection answers on the major worker, inline there).
  readers.connection = [](IRtcConnection* connection) {
    ConnectionStatsRecord record = connectionStatsRecord(connection->getLastCallStats());
    nameByReportSpace(connection, &record);
    return record;
  };
  readers.cameraSource = readCameraSourceStats;
  readers.rtpVideoSender = [](RtpVideoSenderWrapper* sender) { return sender->latencyRecord(); };
  readers.renderer = readVideoRendererStats;
  // The video pipeline's nodes, through the handles they registered.
  readers.rendererNode = readRendererNodeStats;
  readers.networkSinkNode = readNetworkSinkStats;
  readers.dataPipe = readDataPipeStats;
  readers.audioTransport = [](AudioTransportWrapper* transport) {
    const AudioTransportStats s = transport->stats();
    AudioTransportRecord record;
    record.values = {{static_cast<int32_t>(s.recordFrequencyKhz),
                      static_cast<int32_t>(s.playbackFrequencyKhz), s.outputRoute, s.admType,
                      s.recordingResampleCount, s.playoutResampleCount}};
    record.totalPlayoutMixDelayMs = static_cast<int64_t>(s.playbackMixedTotalDelayMs);
    record.playedFrames = static_cast<int64_t>(s.playedTotalAudioFrames);
    record.recordedFramesPer20ms = static_cast<int64_t>(s.recordedAudioFramesPer20ms);
    record.playedFramesPer20ms = static_cast<int64_t>(s.playedAudioFramesPer20ms);
    return record;
  };
  // A remote track's figures of the stream manager's last report (the
  // period's frame loss among them; its uid is 0 until the first), read on
  // the major worker, where that report is written.
  readers.remoteAudioTrack = [](IRemoteAudioTrack* track) {
    auto* impl = dynamic_cast<RemoteAudioTrackImpl*>(track);
    if (impl == nullptr) return RemoteAudioTrackRecord();
    return remoteAudioTrackRecord(impl->reportedStatistics(), impl->remoteSsrc());
  };
  readers.audioFrameProcessor = [](IAudioFrameProcessor* processor) {
    AudioFrameProcessorRecord record;
    if (auto* impl = dynamic_cast<AudioFrameProcessor*>(processor)) {
      record.processedDurationMs = static_cast<int64_t>(impl->processedMs());
      record.processedFrames = static_cast<int64_t>(impl->processedFrames());
    }
    return record;
  };
  // In-ear monitoring's playback queue: the time its frames waited and how
  // many it handed to the mixer, as totals, and how many wait now.
  readers.recordedAudioBuffer = [](IAudioMixerSource* source) {
    RecordedAudioBufferRecord record;
    if (auto* playback = dynamic_cast<LocalPlaybackSource*>(source)) {
      const LocalPlaybackSource::Counters c = playback->counters();
      record.pendingDurationMs = c.delaySumMs;
      record.contributedFrames = static_cast<int64_t>(c.delivered);
      record.bufferedFrames = c.queueLength;
    }
    return record;
  };
  readers.audioTxMixer = txMixerStatsRecord;
  // A local user's synchroniser: its users with their packets and frames.
  readers.userAvSync = [](UserAvSyncStats* object) {
    UserAvSyncRecord record;
    auto* sync = dynamic_cast<AudioVideoSynchronizer*>(object);
    if (sync == nullptr) return record;
    const AudioVideoSyncStats stats = sync->getStats();
    record.count = static_cast<int32_t>(stats.number_of_users);
    for (const auto& user : stats.users) {
      UserAvSyncEntry& entry = record.users[user.first];
      entry.audioPackets = user.second.audio_packets;
      entry.videoPackets = user.second.video_packets;
      entry.renderedAudioFrames = static_cast<int32_t>(user.second.rendered_audio_frames);
      entry.renderedVideoFrames = static_cast<int32_t>(user.second.rendered_video_frames);
    }
    return record;
  };
  readers.localAudioTrack = [](ILocalAudioTrack* track) {
    const LocalAudioTrackStatistics s = track->getStatistics();
    LocalAudioTrackRecord record;
    record.trackId = static_cast<int32_t>(s.source_id);
    record.bufferedPcmSize = static_cast<int32_t>(s.buffered_pcm_data_list_size);
    record.missedFrames = s.missed_audio_frames;
    record.sentFrames = s.sent_audio_frames;
    record.pushedFrames = s.pushed_audio_frames;
    record.droppedFrames = s.dropped_audio_frames;
    record.furtherValue = s.effect;
    record.enabled = s.enabled;
    return record;
  };
  // The call's counter table with its report header, taken on the major
  // worker where the logger lives.
  readers.callStatsLogger = [](CallStatsLogger* logger) {
    CallStatsLoggerRecord record;
    auto* basic = dynamic_cast<BasicCallStatsLogger*>(logger);
    if (basic == nullptr) return record;
    const CounterReport report = basic->takeCounterReport();
    for (const CounterPair& pair : report.counters) record.counters[pair.id] = pair.value;
    const ReportEventHeader& header = report.header;
    if (header.context != nullptr) {
      record.spaceId = static_cast<uint64_t>(header.context->reportSpaceId());
    }
    record.sid = header.sessionId;
    record.gatewayNumber = header.gatewayValue;
    record.channelId = header.channelId;
    record.tickMs = header.tickMs;
    record.flags = {{static_cast<uint8_t>(header.communication),
                     static_cast<uint8_t>(header.liveBroadcaster),
                     static_cast<uint8_t>(header.liveAudience),
                     static_cast<uint8_t>(header.switchedToBroadcaster),
                     static_cast<uint8_t>(header.mobile2G)}};
    return record;
  };
  return readers;
}

SystemReadings sdkSystemReadings() {
  SystemReadings system;
  // The process's pool of video frame buffers, which lives as long as the
  // process.
  system.pooledFrameBytes = [] { return webrtc::FrameBufferPool::Instance()->pooledBytes(); };
  return system;
}

}  // namespace rtc
}  // namespace qovix
