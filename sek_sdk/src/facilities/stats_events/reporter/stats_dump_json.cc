#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_json.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"

namespace qovix {
namespace rtc {

namespace {

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0.
size_t utf8SequenceLength(const unsigned char* p, size_t left) {
  const unsigned char lead = p[0];
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

// Writes one document; every object starts with "dummy":{}.
class DumpWriter {
 public:
  explicit DumpWriter(std::string* out) : out_(out) {}

  void open(const std::string& name) {
    out_->push_back(',');
    key(name);
    out_->append("{\"dummy\":{}");
  }
  void open(const char* prefix, uint64_t number) {
    std::string name(prefix);
    appendNumber(number, &name);
    open(name);
  }
  void openSigned(const char* prefix, int64_t number) {
    std::string name(prefix);
    appendNumber(number, &name);
    open(name);
  }
  void close() { out_->push_back('}'); }

  template <class Number>
  void number(const char* name, Number value) {
    out_->push_back(',');
    key(name);
    out_->push_back('"');
    appendNumber(value, out_);
    out_->push_back('"');
  }
  template <class Number, size_t N>
  void numbers(const char* const (&names)[N], const std::array<Number, N>& values) {
    for (size_t i = 0; i < N; ++i) number(names[i], values[i]);
  }
  void flag(const char* name, bool value) { number(name, value ? 1 : 0); }

  template <class Number>
  static void appendNumber(Number value, std::string* out) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), value);
    out->append(digits, result.ptr);
  }

 private:
  void key(const std::string& name) {
    out_->push_back('"');
    appendJsonEscaped(name, out_);
    out_->append("\":");
  }

  std::string* out_;
};

constexpr const char* kSystemKeys[] = {"proc_cpu_cycles(MI)",    "total_cpu_usage(%)",
                                       "total_physical_mem(MB)", "free_physical_mem(MB)",
                                       "proc_virtual_mem(MB)",   "i420_cache_usage(MB)"};
constexpr const char* kBuilderKeys[] = {"send_bandwidth_bps", "max_padding_bitrate_bps",
                                        "recv_bandwidth_bps", "pacer_delay_ms", "rtt_ms"};
constexpr const char* kBweKeys[] = {"acknowledged_bps", "delay_based_target_bitrate_bps", "probe",
                                    "recovered_from_overuse"};
constexpr const char* kConnectionKeys[] = {"duration",
                                           "txBytes",
                                           "rxBytes",
                                           "txKBitRate",
                                           "rxKBitRate",
                                           "txAudioKBitRate",
                                           "rxAudioKBitRate",
                                           "txVideoKBitRate",
                                           "rxVideoKBitRate",
                                           "lastmileDelay",
                                           "userCount",
                                           "connect_duration",
                                           "first_audio_duration",
                                           "first_video_duration",
                                           "first_video_key_frame"};
constexpr const char* kAudioSendKeys[] = {"packets_sent",   "packets_lost",         "bitrate",
                                          "fraction_lost",  "ext_seqnum",           "jitter_ms",
                                          "rtt_ms",         "audio_level",          "input_energy",
                                          "input_duration", "typing_noise_detected"};
constexpr const char* kAnaKeys[] = {
    "bitrate_action",        "channel_action",        "dtx_action",        "fec_action",
    "frame_length_increase", "frame_length_decrease", "uplink_packet_loss"};
constexpr const char* kApmKeys[] = {"echo_return_loss",
                                    "echo_return_loss_enhancement",
                                    "divergent_filter_fraction",
                                    "delay_median_ms",
                                    "delay_standard_deviation_ms",
                                    "residual_echo_likelihood",
                                    "residual_echo_likelihood_recent_max",
                                    "delay_ms"};
constexpr const char* kAudioReceiveKeys[] = {"bytes_rcvd",
                                             "packets_rcvd",
                                             "packets_lost",
                                             "fraction_lost",
                                             "ext_seqnum",
                                             "jitter_ms",
                                             "jitter_buffer_ms",
                                             "jitter_buffer_preferred_ms",
                                             "delay_estimate_ms",
                                             "audio_level",
                                             "output_energy",
                                             "samples_received",
                                             "output_duration",
                                             "concealed_samples",
                                             "concealment_events",
                                             "jitter_buffer_delay_seconds",
                                             "expand_rate",
                                             "speech_expand_rate",
                                             "secondary_decoded_rate",
                                             "secondary_discarded_rate",
                                             "accelerate_rate",
                                             "preemptive_expand_rate"};
constexpr const char* kDecodingKeys[] = {"samples_received", "neteq",       "normal", "plc", "cng",
                                         "plc_cng",          "muted_output"};
constexpr const char* kVideoSendKeys[] = {"input_frame_rate",
                                          "encode_frame_rate",
                                          "avg_encode_time_ms",
                                          "encode_usage",
                                          "dropped(capturer)",
                                          "dropped(encoder_queue)",
                                          "dropped(rate_limiter)",
                                          "dropped(encoder)",
                                          "target_total_bps",
                                          "target_media_bps",
                                          "lost_ratio",
                                          "media_bps",
                                          "suspended",
                                          "low_resolution",
                                          "bw_limited_resolution",
                                          "cpu_limited_resolution",
                                          "bw_limited_framerate",
                                          "cpu_limited_framerate",
                                          "cpu_adapt_changes",
                                          "quality_adapt_changes",
                                          "huge_frames_sent",
                                          "frames_encoded",
                                          "qp_current",
                                          "qp_average"};
constexpr const char* kSubStreamKeys[] = {"width",
                                          "height",
                                          "total_bitrate_bps",
                                          "video_bitrate_bps",
                                          "fec_bitrate_bps",
                                          "retransmit_bitrate_bps",
                                          "avg_delay_ms",
                                          "max_delay_ms",
                                          "key_frames",
                                          "delta_frames"};
constexpr const char* kRtpKeys[] = {"transmitted.packets", "transmitted.payload_bytes",
                                    "retransmitted.packets", "retransmitted.payload_bytes"};
constexpr const char* kRtcpTypeKeys[] = {"nack_packets",         "fir_packets",
                                         "pli_packets",          "nack_requests",
                                         "unique_nack_requests", "transport_feedback_packets"};
constexpr const char* kSendRtcpKeys[] = {"fraction_lost", "packets_lost", "ext_seq_hi", "jitter"};
constexpr const char* kRecvRtcpKeys[] = {"fraction_lost", "packets_lost",
                                         "extended_highest_sequence_number", "jitter"};
constexpr const char* kVideoReceiveKeys[] = {"width",
                                             "height",
                                             "network_frame_rate",
                                             "pre_decode_frame_rate",
                                             "decode_frame_rate",
                                             "render_frame_rate",
                                             "frames_rendered",
                                             "key_frames_sum",
                                             "delta_frames",
                                             "decode_ms",
                                             "max_decode_ms",
                                             "current_delay_ms",
                                             "target_delay_ms",
                                             "jitter_buffer_ms",
                                             "min_playout_delay_ms",
                                             "max_playout_delay_ms",
                                             "render_delay_ms",
                                             "interframe_delay_max_ms",
                                             "frames_decoded"};
constexpr const char* kVideoReceiveMoreKeys[] = {"total_bitrate_bps", "discarded_packets",
                                                 "sync_offset_ms", "qp_current", "qp_average"};
constexpr const char* kFreezeThresholds[] = {"200", "300", "500", "600"};
constexpr const char* kCameraKeys[] = {
    "frame_width",      "frame_height",       "frame_type",
    "frame_per_second", "dropped_per_second", "target_capture_fps",
    "coef_Variation",   "coef_Uniformity",    "real_capture_fps"};
constexpr const char* kScreenKeys[] = {"frame_width", "frame_height", "frame_type",
                                       "frame_per_second", "capture_type"};
constexpr const char* kRendererKeys[] = {"frame_width", "frame_height", "frame_type",
                                         "frame_per_second"};
constexpr const char* kLocalTrackKeys[] = {"buffered_pcm_data_list_size", "missed_audio_frames",
                                           "sent_audio_frames", "pushed_audio_frames",
                                           "dropped_audio_frames"};
constexpr const char* kAvSyncUserKeys[] = {"audio_packets", "video_packets",
                                           "rendered_audio_frames", "rendered_video_frames"};
constexpr const char* kTransportKeys[] = {
    "record_frequency_khz",     "playback_frequency_khz", "output_route", "adm_type",
    "recording_resample_count", "playout_resample_count"};
constexpr const char* kTransport64Keys[] = {
    "playback_mixed_total_delay", "played_total_audio_frames", "playback_mix_average_delay",
    "recorded_audio_frames_per_20ms", "played_audio_frames_per_20ms"};
constexpr const char* kProcessingKeys[] = {
    "audio_frame_processed_duration", "processed_audio_frames", "frame_processing_average_delay"};
constexpr const char* kRecordedKeys[] = {"audio_frame_pending_duration", "contribute_audio_frames",
                                         "audio_frame_pending_average_delay"};

void writeWorker(DumpWriter& w, const std::string& name, const DumpWorker& worker) {
  w.open(name);
  w.number("queuedSize", worker.queuedSize);
  w.number("avgPickupTime", worker.avgPickupTime);
  w.number("worstPickupTime", worker.worstPickupTime);
  w.number("pickupCount", worker.pickupCount);
  w.number("threadTime", worker.threadTime);
  w.close();
}

void writeRtpCounters(DumpWriter& w, const DumpRtpCounters& counters,
                      const char* const (&rtcp_keys)[4]) {
  w.open("rtp_stats");
  w.numbers(kRtpKeys, counters.rtp);
  w.close();
  w.open("rtcp_packet_type_counts");
  w.numbers(kRtcpTypeKeys, counters.rtcpPacketTypes);
  w.close();
  w.open("rtcp_stats");
  w.numbers(rtcp_keys, counters.rtcp);
  w.close();
}

void writeFilters(DumpWriter& w, const std::vector<DumpStage>& filters) {
  for (size_t i = 0; i < filters.size(); ++i) {
    std::string name("Filter");
    DumpWriter::appendNumber(static_cast<int64_t>(i), &name);
    w.number(name.c_str(), filters[i].average());
  }
}

}  // namespace

void appendJsonEscaped(const std::string& text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20) {
      out->append("\\u00");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
      ++i;
    } else if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else {
      const size_t length = utf8SequenceLength(bytes + i, text.size() - i);
      if (length == 0) {
        out->append("\\ufffd");
        ++i;
      } else {
        out->append(text, i, length);
        i += length;
      }
    }
  }
}

// NOLINTNEXTLINE(readability-identifier-naming)
std::string WriteStatsDumpJson(const StatsDumpSnapshot& s) {
  std::string out;
  out.reserve(4096);
  DumpWriter w(&out);
  out.append("{\"dummy\":{}");

  w.open("MetaInfo");
  w.number("data_version", s.dataVersion);
  w.number("major_thread_cost(ms)",
           static_cast<uint32_t>(s.majorPostCostMs + s.majorCollectCostMs));
  w.close();

  const DumpSystemInfo& system = s.systemInfo;
  w.open("SystemInfo");
  w.numbers(kSystemKeys, system.values);
  w.open("WorkerThreads");
  writeWorker(w, "MajorWorker", system.majorWorker);
  writeWorker(w, "EventCenter", system.eventCenter);
  writeWorker(w, "CallbackWorker", system.callbackWorker);
  for (const auto& minor : system.minorWorkers) {
    writeWorker(w, "MinorWorker(" + minor.first + ")", minor.second);
  }
  w.close();
  w.close();

  int32_t builder_index = -1;
  for (const DumpBuilderInfo& builder : s.builders) {
    if (builder_index < 0) {
      w.open("BuilderInfo_");
    } else {
      w.openSigned("BuilderInfo_", builder_index);
    }
    ++builder_index;
    w.numbers(kBuilderKeys, builder.values);
    w.open("send_side_bwe_detail");
    w.numbers(kBweKeys, builder.bwe);
    w.number("updated", builder.updated);
    w.number("was_in_alr", builder.wasInAlr);
    w.close();
    w.close();
  }

  for (const DumpConnection& connection : s.connections) {
    w.open("Connection_", connection.id);
    w.numbers(kConnectionKeys, connection.values);
    w.close();
  }

  for (const DumpAudioSendStream& stream : s.audioSendStreams) {
    w.open("AudioSendStream_", stream.localSsrc);
    w.number("local_ssrc", stream.localSsrc);
    w.number("bytes_sent", stream.bytesSent);
    w.numbers(kAudioSendKeys, stream.values);
    w.open("ANAStats");
    w.numbers(kAnaKeys, stream.ana);
    w.close();
    w.open("apm");
    w.numbers(kApmKeys, stream.apm);
    w.close();
    w.close();
  }

  for (const DumpAudioReceiveStream& stream : s.audioReceiveStreams) {
    w.open("AudioReceiveStream_", stream.streamId);
    w.numbers(kAudioReceiveKeys, stream.values);
    w.open("decoding");
    w.numbers(kDecodingKeys, stream.decoding);
    w.close();
    w.close();
  }

  for (const DumpVideoSendStream& stream : s.videoSendStreams) {
    std::vector<uint32_t> ssrcs;
    ssrcs.reserve(stream.subStreams.size());
    for (const auto& sub : stream.subStreams) ssrcs.push_back(sub.first);
    std::sort(ssrcs.begin(), ssrcs.end());
    std::string name("VideoSendStream");
    for (uint32_t ssrc : ssrcs) {
      name.push_back('_');
      DumpWriter::appendNumber(ssrc, &name);
    }
    w.open(name);
    w.numbers(kVideoSendKeys, stream.values);
    w.number("encoder_type", stream.encoderType);
    w.number("hw_encoder_accelerating", stream.hwEncoderAccelerating);
    w.open("sub_streams");
    for (const auto& sub : stream.subStreams) {
      const DumpSubStream& sub_stream = sub.second;
      if (sub_stream.values[0] == 0 || sub_stream.values[1] == 0 || sub_stream.values[2] == 0) {
        continue;
      }
      w.openSigned("", static_cast<int32_t>(sub.first));
      w.numbers(kSubStreamKeys, sub_stream.values);
      writeRtpCounters(w, sub_stream.counters, kSendRtcpKeys);
      w.close();
    }
    w.close();
    w.close();
  }

  for (const DumpVideoReceiveStream& stream : s.videoReceiveStreams) {
    w.open("VideoReceiveStream_", stream.streamId);
    w.numbers(kVideoReceiveKeys, stream.values);
    w.number("decodable fb", stream.decodableFb);
    w.number("not_decodable_fb", stream.notDecodableFb);
    w.numbers(kVideoReceiveMoreKeys, stream.moreValues);
    w.number("packet_transfer_ms", stream.packetTransferMs);
    w.open("render freeze stats");
    for (size_t i = 0; i < 4; ++i) {
      const std::string prefix = std::string("sum_freeze_") + kFreezeThresholds[i];
      w.number((prefix + "_time_ms").c_str(), stream.freezeTimeMs[i]);
      w.number((prefix + "_count").c_str(), stream.freezeCount[i]);
    }
    w.close();
    writeRtpCounters(w, stream.counters, kRecvRtcpKeys);
    w.close();
  }

  for (const DumpCameraInfo& camera : s.cameras) {
    w.open("CameraInfo");
    w.numbers(kCameraKeys, camera.values);
    w.close();
  }
  for (const DumpScreenCaptureInfo& screen : s.screenCaptures) {
    w.open("ScreenCaptureInfo");
    w.numbers(kScreenKeys, screen.values);
    w.number("capture_time_ms", screen.captureTimeMs);
    w.number("capture_cpu_cycles", screen.captureCpuCycles);
    w.close();
  }
  for (const DumpRendererInfo& renderer : s.renderers) {
    w.open("RendererInfo");
    w.numbers(kRendererKeys, renderer.values);
    w.number("frame_drawn", renderer.frameDrawn);
    w.close();
  }
  for (const DumpLocalAudioTrack& track : s.localAudioTracks) {
    w.open("LocalAudioTrack_", track.trackId);
    w.flag("enabled", track.enabled);
    w.numbers(kLocalTrackKeys, track.values);
    w.close();
  }
  for (const DumpAudioTxMixer& mixer : s.audioTxMixers) {
    w.open("AudioTxMixer_", mixer.mixerId);
    w.number("channel_profile", mixer.channelProfile);
    w.number("audio_profile", mixer.audioProfile);
    w.number("audio_scenario", mixer.audioScenario);
    w.flag("enabled", mixer.enabled);
    w.number("number_of_sources", mixer.numberOfSources);
    w.close();
  }
  for (const DumpAvSync& sync : s.avSyncs) {
    w.open("AudioVdieoSynchronizer");
    w.number("number_of_users", sync.numberOfUsers);
    for (const auto& user : sync.users) {
      w.openSigned("UserAVSync_", static_cast<int32_t>(user.first));
      w.numbers(kAvSyncUserKeys, user.second.values);
      w.close();
    }
    w.close();
  }
  for (const DumpAudioTransport& transport : s.audioTransports) {
    w.open("AudioTransport");
    w.numbers(kTransportKeys, transport.values);
    w.numbers(kTransport64Keys, transport.values64);
    w.close();
  }
  for (const DumpAudioFrameProcessing& processing : s.audioFrameProcessing) {
    w.open("AudioFrameProcessing");
    w.numbers(kProcessingKeys, processing.values);
    w.close();
  }
  for (const DumpRecordedAudioFrameBuffer& buffer : s.recordedAudioFrameBuffers) {
    w.open("RecordedAudioFrameBuffer");
    w.numbers(kRecordedKeys, buffer.values);
    w.number("buffered_audio_frames", buffer.bufferedAudioFrames);
    w.close();
  }

  w.open("SendSideLatency");
  for (const auto& entry : s.sendSideLatency) {
    const DumpSendLatency& latency = entry.second;
    w.open("VideoStream_", entry.first);
    w.number("Capture", latency.capture.average());
    writeFilters(w, latency.filters);
    w.number("Encoder", latency.encoder.average());
    w.number("Packetization", latency.packetization.average());
    w.number("Pacing", latency.pacing.average());
    w.number("PacketBuffer", latency.packetBuffer.average());
    w.close();
  }
  w.close();

  w.open("RecvSideLatency");
  for (const auto& entry : s.recvSideLatency) {
    const DumpRecvLatency& latency = entry.second;
    w.open("VideoStream_", entry.first);
    w.number("Overall(from capture to render)", latency.overall.average());
    w.number("ImageTransfer", latency.imageTransfer.average());
    w.number("Decoder", latency.decoder.average());
    writeFilters(w, latency.filters);
    w.number("Render", latency.render.average());
    w.number("PacketTransfer", latency.packetTransfer.average());
    w.number("PacketBuffer", latency.packetBuffer.average());
    w.number("FrameBuffer", latency.frameBuffer.average());
    w.close();
  }
  w.close();

  w.open("DetailProfiler");
  for (const DumpProfilerEntry& entry : s.profiler) {
    // 2^20 cycles make one "MI"; the division rounds toward zero.
    w.number((entry.name + "(cycles(MI))").c_str(), entry.cycles.average() / 1048576);
    w.number((entry.name + "(time(ms))").c_str(), entry.timeMs.average());
  }
  w.close();

  out.push_back('}');
  return out;
}

namespace {

DumpWorker dumpWorker(const WorkerStats& stats) {
  DumpWorker worker;
  worker.queuedSize = stats.queuedSize;
  worker.avgPickupTime = stats.avgPickupTime;
  worker.worstPickupTime = stats.worstPickupTime;
  worker.pickupCount = stats.pickupCount;
  worker.threadTime = stats.threadTime;
  return worker;
}

DumpStage dumpStage(const util::AtomicStats& stats) {
  DumpStage stage;
  stage.count = stats.count();
  stage.minimum = stats.minimum();
  stage.maximum = stats.maximum();
  stage.sum = stats.sum();
  return stage;
}

}  // namespace

StatsDumpSnapshot makeStatsDumpSnapshot(const StatsBundle& bundle) {
  StatsDumpSnapshot snapshot;
  snapshot.dataVersion = bundle.dataVersion;
  snapshot.majorPostCostMs = static_cast<uint32_t>(bundle.lastPostMs);
  snapshot.majorCollectCostMs = static_cast<uint32_t>(bundle.lastCollectMs);
  const SystemInfo& info = bundle.systemInfo;
  snapshot.systemInfo.values = {info.procCpuCyclesMi,    info.totalCpuUsagePercent,
                                info.totalPhysicalMemMb, info.freePhysicalMemMb,
                                info.procVirtualMemMb,   info.i420CacheUsageMb};
  snapshot.systemInfo.majorWorker = dumpWorker(info.majorWorker);
  snapshot.systemInfo.eventCenter = dumpWorker(info.eventCenter);
  snapshot.systemInfo.callbackWorker = dumpWorker(info.callbackWorker);
  for (const NamedWorkerStats& named : info.workerThreads) {
    DumpWorker worker;
    worker.queuedSize = named.queuedSize;
    worker.avgPickupTime = named.avgPickupTime;
    worker.worstPickupTime = named.worstPickupTime;
    worker.pickupCount = named.pickupCount;
    worker.threadTime = named.threadTime;
    snapshot.systemInfo.minorWorkers.emplace_back(named.name, worker);
  }
  for (const util::TimingStatsEntry& entry : bundle.detailProfiler) {
    snapshot.profiler.push_back({entry.name, dumpStage(entry.first), dumpStage(entry.second)});
  }
  return snapshot;
}

}  // namespace rtc
}  // namespace qovix
