#include "sek_sdk/src/engine_adapter/engine/video_stream_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "media_engine2/webrtc/video/video_receive_stream_impl.h"
#include "media_engine2/webrtc/video/video_send_stream.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_data_pipe.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_renderer.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace rtc {
namespace {

// The plain casts are undefined outside the target's range.
int32_t truncated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t clamped(int64_t value) {
  return static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(value, std::numeric_limits<int32_t>::min()),
                        std::numeric_limits<int32_t>::max()));
}

// Running 32-bit counters keep their bits: the sections take their rates
// modulo 2^32.
int32_t bitsOf(uint32_t value) { return static_cast<int32_t>(value); }

VideoSubStreamRecord subStreamRecordOf(const webrtc::VideoSendStream::StreamStats& s) {
  VideoSubStreamRecord r;
  r.keyFrames = s.frame_counts.key_frames;
  r.deltaFrames = s.frame_counts.delta_frames;
  r.width = s.width;
  r.height = s.height;
  r.totalBitrateBps = s.total_bitrate_bps;
  r.retransmitBitrateBps = s.retransmit_bitrate_bps;
  r.transmittedPackets = s.rtp_stats.transmitted.packets;
  r.retransmittedPackets = s.rtp_stats.retransmitted.packets;
  r.nackPackets = bitsOf(s.rtcp_packet_type_counts.nack_packets);
  r.firPackets = bitsOf(s.rtcp_packet_type_counts.fir_packets);
  r.pliPackets = bitsOf(s.rtcp_packet_type_counts.pli_packets);
  r.fractionLost = s.rtcp_stats.fraction_lost;
  r.packetsLost = s.rtcp_stats.packets_lost;
  r.fecBitrateBps = s.fec_bitrate_bps;
  r.videoBitrateBps = s.video_bitrate_bps;
  r.avgDelayMs = s.avg_delay_ms;
  r.maxDelayMs = s.max_delay_ms;
  r.transmittedPayloadBytes = s.rtp_stats.transmitted.payload_bytes;
  r.retransmittedPayloadBytes = s.rtp_stats.retransmitted.payload_bytes;
  r.nackRequests = bitsOf(s.rtcp_packet_type_counts.nack_requests);
  r.uniqueNackRequests = bitsOf(s.rtcp_packet_type_counts.unique_nack_requests);
  r.transportFeedbackPackets = bitsOf(s.rtcp_packet_type_counts.transport_feedback_packets);
  r.extSeqHi = bitsOf(s.rtcp_stats.extended_highest_sequence_number);
  r.jitter = bitsOf(s.rtcp_stats.jitter);
  return r;
}

}  // namespace

template <class Node, class Handle>
CollectorVideoStreams::NodeHandles<Node, Handle>::~NodeHandles() {
  commons::MutexLock lock(&mutex_);
  for (auto& entry : entries_) {
    ((*entry.second.collector).*entry.second.remove)(entry.second.handle.get());
  }
  entries_.clear();
}

template <class Node, class Handle>
void CollectorVideoStreams::NodeHandles<Node, Handle>::join(Node* node, Operation add,
                                                            Operation remove) {
  std::shared_ptr<StatsCollector> collector = processStatsCollector();
  if (node == nullptr || collector == nullptr) return;
  commons::MutexLock lock(&mutex_);
  if (entries_.count(node) != 0) return;
  Entry& entry = entries_[node];
  entry.handle = std::make_unique<Handle>(node);
  entry.collector = std::move(collector);
  entry.remove = remove;
  ((*entry.collector).*add)(entry.handle.get());
}

template <class Node, class Handle>
void CollectorVideoStreams::NodeHandles<Node, Handle>::leave(Node* node) {
  commons::MutexLock lock(&mutex_);
  auto it = entries_.find(node);
  if (it == entries_.end()) return;
  // Waits for a read of this kind in progress; the handle goes after it.
  ((*it->second.collector).*it->second.remove)(it->second.handle.get());
  entries_.erase(it);
}

void CollectorVideoStreams::registerRenderer(VideoNodeRenderer* node) {
  renderers_.join(node, &StatsCollector::addRendererNode, &StatsCollector::removeRendererNode);
}

void CollectorVideoStreams::unregisterRenderer(VideoNodeRenderer* node) { renderers_.leave(node); }

void CollectorVideoStreams::registerNetworkSink(VideoNodeNetworkSink* node) {
  sinks_.join(node, &StatsCollector::addNetworkSinkNode, &StatsCollector::removeNetworkSinkNode);
}

void CollectorVideoStreams::unregisterNetworkSink(VideoNodeNetworkSink* node) {
  sinks_.leave(node);
}

void CollectorVideoStreams::registerDataPipe(VideoDataPipe* pipe) {
  pipes_.join(pipe, &StatsCollector::addDataPipe, &StatsCollector::removeDataPipe);
}

void CollectorVideoStreams::unregisterDataPipe(VideoDataPipe* pipe) { pipes_.leave(pipe); }

CollectorVideoStreams::~CollectorVideoStreams() {
  std::map<IEngineVideoSendStream*, Joined<webrtc::VideoSendStream>> sends;
  std::map<IEngineVideoReceiveStream*, Joined<webrtc::VideoReceiveStream>> receives;
  {
    commons::MutexLock lock(&mutex_);
    sends.swap(sends_);
    receives.swap(receives_);
  }
  for (auto& entry : sends) entry.second.collector->removeVideoSendStream(entry.second.stream);
  for (auto& entry : receives) {
    entry.second.collector->removeVideoReceiveStream(entry.second.stream);
  }
}

void CollectorVideoStreams::registerSendStream(IEngineVideoSendStream* face) {
  webrtc::VideoSendStream* stream = CallVideoStreamBuilder::engineStreamOf(face);
  std::shared_ptr<StatsCollector> collector = processStatsCollector();
  if (stream == nullptr || collector == nullptr) return;
  {
    commons::MutexLock lock(&mutex_);
    if (!sends_.emplace(face, Joined<webrtc::VideoSendStream>{stream, collector}).second) return;
  }
  collector->addVideoSendStream(stream);
}

void CollectorVideoStreams::unregisterSendStream(IEngineVideoSendStream* face) {
  Joined<webrtc::VideoSendStream> joined;
  {
    commons::MutexLock lock(&mutex_);
    auto it = sends_.find(face);
    if (it == sends_.end()) return;
    joined = std::move(it->second);
    sends_.erase(it);
  }
  joined.collector->removeVideoSendStream(joined.stream);
}

void CollectorVideoStreams::registerReceiveStream(uint32_t uid, IEngineVideoReceiveStream* face) {
  webrtc::VideoReceiveStream* stream = CallVideoStreamBuilder::engineStreamOf(face);
  std::shared_ptr<StatsCollector> collector = processStatsCollector();
  if (stream == nullptr || collector == nullptr) return;
  {
    commons::MutexLock lock(&mutex_);
    if (!receives_.emplace(face, Joined<webrtc::VideoReceiveStream>{stream, collector}).second) {
      return;
    }
  }
  collector->addVideoReceiveStream(stream, uid);
}

void CollectorVideoStreams::unregisterReceiveStream(IEngineVideoReceiveStream* face) {
  Joined<webrtc::VideoReceiveStream> joined;
  {
    commons::MutexLock lock(&mutex_);
    auto it = receives_.find(face);
    if (it == receives_.end()) return;
    joined = std::move(it->second);
    receives_.erase(it);
  }
  joined.collector->removeVideoReceiveStream(joined.stream);
}

VideoSendStreamRecord videoSendStreamRecordOf(const webrtc::VideoSendStream::Stats& s) {
  VideoSendStreamRecord r;
  r.inputFrameRate = s.input_frame_rate;
  r.encodeFrameRate = s.encode_frame_rate;
  r.avgEncodeTimeMs = s.avg_encode_time_ms;
  r.framesEncoded = bitsOf(s.frames_encoded);
  r.qpSumPresent = s.qp_sum.has_value();
  r.qpSum = static_cast<int64_t>(s.qp_sum.value_or(0));
  r.targetMediaBps = s.target_media_bitrate_bps;
  r.targetTotalBps = s.target_total_bitrate_bps;
  r.mediaBps = s.media_bitrate_bps;
  r.lostRatio = truncated(s.lost_ratio);
  for (const auto& entry : s.substreams)
    r.subStreams[entry.first] = subStreamRecordOf(entry.second);
  r.encodeUsage = s.encode_usage_percent;
  r.valueAfterEncodeUsage = s.frame_interval_variation_percent;
  r.dropped = {{bitsOf(s.frames_dropped_by_capturer), bitsOf(s.frames_dropped_by_encoder_queue),
                bitsOf(s.frames_dropped_by_rate_limiter), bitsOf(s.frames_dropped_by_encoder)}};
  r.suspended = s.suspended;
  r.lowResolution = s.low_resolution;
  r.limited = {{s.bw_limited_resolution, s.cpu_limited_resolution, s.bw_limited_framerate,
                s.cpu_limited_framerate}};
  r.cpuAdaptChanges = s.number_of_cpu_adapt_changes;
  r.qualityAdaptChanges = s.number_of_quality_adapt_changes;
  r.hugeFramesSent = bitsOf(s.huge_frames_sent);
  r.encoderType = s.encoder_type;
  r.hwEncoderAccelerating = s.hw_encoder_accelerating ? 1 : 0;
  return r;
}

VideoReceiveStreamRecord videoReceiveStreamRecordOf(const webrtc::VideoReceiveStream::Stats& s) {
  VideoReceiveStreamRecord r;
  r.ssrc = s.ssrc;
  r.networkFrameRate = s.network_frame_rate;
  r.decodeFrameRate = s.decode_frame_rate;
  r.renderFrameRate = s.render_frame_rate;
  r.framesRendered = bitsOf(s.frames_rendered);
  r.framesDecoded = bitsOf(s.frames_decoded);
  r.freeze200SumMs = s.sum_freeze_200_time_ms;
  r.freeze200Count = clamped(s.sum_freeze_200_count);
  r.rsfecFramesRebuilt = s.rsfec_frames_rebuilt;
  r.rsfecFramesRepaired = s.rsfec_frames_repaired;
  r.totalBitrateBps = s.total_bitrate_bps;
  r.qpSumPresent = s.qp_sum.has_value();
  r.qpSum = static_cast<int64_t>(s.qp_sum.value_or(0));
  r.width = s.width;
  r.height = s.height;
  r.packetsLost = s.rtcp_stats.packets_lost;
  r.jitter = bitsOf(s.rtcp_stats.jitter);
  r.preDecodeFrameRate = s.pre_decode_frame_rate;
  r.freezeSumMs = {{s.sum_freeze_300_time_ms, s.sum_freeze_500_time_ms, s.sum_freeze_600_time_ms}};
  r.freezeCount = {{clamped(s.sum_freeze_300_count), clamped(s.sum_freeze_500_count),
                    clamped(s.sum_freeze_600_count)}};
  r.keyFramesSum = s.frame_counts.key_frames;
  r.deltaFrames = s.frame_counts.delta_frames;
  r.decodeMs = s.decode_ms;
  r.maxDecodeMs = s.max_decode_ms;
  r.currentDelayMs = s.current_delay_ms;
  r.targetDelayMs = s.target_delay_ms;
  r.jitterBufferMs = s.jitter_buffer_ms;
  r.minPlayoutDelayMs = s.min_playout_delay_ms;
  r.maxPlayoutDelayMs = s.max_playout_delay_ms;
  r.renderDelayMs = s.render_delay_ms;
  r.interframeDelayMaxMs = clamped(s.interframe_delay_max_ms);
  r.valueAfterTotalBitrate = s.fec_bitrate_bps;
  r.discardedPackets = s.discarded_packets;
  r.syncOffsetMs = s.sync_offset_ms;
  r.decodableFrames = bitsOf(s.decodable_feedback);
  r.notDecodableFrames = bitsOf(s.not_decodable_feedback);
  r.transmittedPackets = s.rtp_stats.transmitted.packets;
  r.transmittedPayloadBytes = s.rtp_stats.transmitted.payload_bytes;
  r.retransmittedPackets = s.rtp_stats.retransmitted.packets;
  r.retransmittedPayloadBytes = s.rtp_stats.retransmitted.payload_bytes;
  r.fractionLost = s.rtcp_stats.fraction_lost;
  r.extendedHighestSequenceNumber = bitsOf(s.rtcp_stats.extended_highest_sequence_number);
  return r;
}

MediaCallStatsRecord callStatsRecordOf(const webrtc::Call::Stats& s) {
  MediaCallStatsRecord r;
  r.sendBandwidthBps = s.send_bandwidth_bps;
  r.maxPaddingBitrateBps = s.max_padding_bitrate_bps;
  r.recvBandwidthBps = s.recv_bandwidth_bps;
  r.pacerDelayMs = s.pacer_delay_ms;
  r.rttMs = s.rtt_ms;
  r.valueA = s.first_opaque;
  r.valueB = s.second_opaque;
  r.listA.reserve(s.receive_ssrcs.size());
  for (uint32_t ssrc : s.receive_ssrcs) r.listA.push_back(bitsOf(ssrc));
  r.listB.reserve(s.send_ssrcs.size());
  for (uint32_t ssrc : s.send_ssrcs) r.listB.push_back(bitsOf(ssrc));
  return r;
}

VideoSendStreamRecord readVideoSendStreamStats(webrtc::VideoSendStream* stream) {
  auto* engine = dynamic_cast<webrtc::internal::VideoSendStream*>(stream);
  return engine != nullptr ? videoSendStreamRecordOf(engine->GetStats()) : VideoSendStreamRecord();
}

VideoReceiveStreamRecord readVideoReceiveStreamStats(webrtc::VideoReceiveStream* stream) {
  auto* engine = dynamic_cast<webrtc::internal::VideoReceiveStream*>(stream);
  return engine != nullptr ? videoReceiveStreamRecordOf(engine->GetStats())
                           : VideoReceiveStreamRecord();
}

uint32_t videoReceiveStreamSsrc(webrtc::VideoReceiveStream* stream) {
  auto* engine = dynamic_cast<webrtc::internal::VideoReceiveStream*>(stream);
  return engine != nullptr ? engine->config().rtp.remote_ssrc : 0;
}

MediaCallStatsRecord readCallStats(webrtc::Call* call) {
  return call != nullptr ? callStatsRecordOf(call->CollectStats()) : MediaCallStatsRecord();
}

RendererNodeRecord rendererNodeRecordOf(const RenderStats& s, uint32_t stream_id) {
  RendererNodeRecord record;
  record.streamId = static_cast<int64_t>(stream_id);
  record.render.stages = {{s.latency, s.stage2, s.stage3}};
  record.render.filters = s.perNode;
  record.render.laterStages = {{s.render, s.stage7, s.stage5, s.stage6}};
  return record;
}

NetworkSinkRecord networkSinkRecordOf(const VideoSendStats& s) {
  NetworkSinkRecord record;
  record.streamId = s.lastMajorSsrc;
  record.stages = {{s.packetDelay, s.frameHandOver, s.framePacingDelay}};
  return record;
}

DataPipeRecord dataPipeRecordOf(const std::string& name, uint64_t frames_dropped) {
  DataPipeRecord record;
  record.name = name;
  record.value = static_cast<int64_t>(frames_dropped);
  record.count = static_cast<int32_t>(static_cast<uint32_t>(frames_dropped));
  return record;
}

RendererNodeRecord readRendererNodeStats(RendererNodeStats* handle) {
  return rendererNodeRecordOf(handle->node->getStats(), handle->node->streamId());
}

NetworkSinkRecord readNetworkSinkStats(NetworkSinkStats* handle) {
  return networkSinkRecordOf(handle->node->takeSendStats());
}

DataPipeRecord readDataPipeStats(DataPipeStats* handle) {
  return dataPipeRecordOf(handle->pipe->name(), handle->pipe->framesDropped());
}

}  // namespace rtc
}  // namespace qovix
