#include "media_engine2/webrtc/logging/rtc_event_log/encoder/rtc_event_log_encoder_legacy.h"

#include "logging/rtc_event_log/rtc_event_log.pb.h"
#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/stream_config_log_events.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr size_t kRtcpHeaderBytes = 4;

// The whole size of the RTCP block at the start of `data` (header, body and
// padding), or 0 when its header does not parse: wrong version, a length
// beyond the data, or padding that does not fit the body.
size_t RtcpBlockSize(const uint8_t* data, size_t size) {
  if (size < kRtcpHeaderBytes || (data[0] >> 6) != 2) return 0;
  const size_t body_bytes = ((size_t{data[2]} << 8) | data[3]) * 4;
  if (size - kRtcpHeaderBytes < body_bytes) return 0;
  if ((data[0] & 0x20) != 0) {
    if (body_bytes == 0) return 0;
    const uint8_t padding = data[kRtcpHeaderBytes + body_bytes - 1];
    if (padding == 0 || padding > body_bytes) return 0;
  }
  return kRtcpHeaderBytes + body_bytes;
}

bool IsLoggedRtcpType(uint8_t packet_type) {
  switch (packet_type) {
    case 195:  // extended jitter report
    case 200:  // sender report
    case 201:  // receiver report
    case 203:  // goodbye
    case 205:  // transport-layer feedback
    case 206:  // payload-specific feedback
    case 207:  // extended report
      return true;
    default:  // descriptions, application blocks and the unknown
      return false;
  }
}

std::string WrapInStream(rtclog::Event* event) {
  rtclog::EventStream stream;
  stream.add_events()->Swap(event);
  std::string bytes = stream.SerializeAsString();
  stream.mutable_events(0)->Swap(event);
  return bytes;
}

template <typename Message>
void AddHeaderExtensions(const EventLogStreamConfig& config, Message* message) {
  for (const RtpExtensionEntry& extension : config.extensions) {
    rtclog::RtpHeaderExtension* entry = message->add_header_extensions();
    entry->set_uri(extension.uri);
    entry->set_id(extension.id);
  }
}

void FillVideoRecvConfig(const EventLogStreamConfig& config, rtclog::VideoReceiveConfig* message) {
  message->set_remote_ssrc(config.remote_ssrc);
  message->set_local_ssrc(config.local_ssrc);
  message->set_rtcp_mode(config.rtcp_mode == EventLogStreamConfig::kRtcpReducedSize
                             ? rtclog::VideoReceiveConfig::RTCP_MODE_REDUCED_SIZE
                             : rtclog::VideoReceiveConfig::RTCP_MODE_COMPOUND);
  message->set_remb(config.remb);
  AddHeaderExtensions(config, message);
  for (const EventLogStreamConfig::Codec& codec : config.codecs) {
    rtclog::DecoderConfig* decoder = message->add_decoders();
    decoder->set_payload_name(codec.payload_name);
    decoder->set_payload_type(codec.payload_type);
    if (codec.rtx_payload_type != 0) {
      rtclog::RtxMap* map = message->add_rtx_maps();
      map->set_payload_type(codec.payload_type);
      map->mutable_rtx_config()->set_rtx_ssrc(config.rtx_ssrc);
      map->mutable_rtx_config()->set_rtx_payload_type(codec.rtx_payload_type);
    }
  }
}

void FillVideoSendConfig(const EventLogStreamConfig& config, rtclog::VideoSendConfig* message) {
  message->add_ssrcs(config.local_ssrc);
  if (config.rtx_ssrc != 0) message->add_rtx_ssrcs(config.rtx_ssrc);
  AddHeaderExtensions(config, message);
  // A send configuration event carries its stream's one codec.
  if (!config.codecs.empty()) {
    const EventLogStreamConfig::Codec& codec = config.codecs.front();
    message->set_rtx_payload_type(codec.rtx_payload_type);
    message->mutable_encoder()->set_payload_name(codec.payload_name);
    message->mutable_encoder()->set_payload_type(codec.payload_type);
  }
}

void FillNetworkAdaptation(const AudioNetworkAdaptationSettings& settings,
                           rtclog::AudioNetworkAdaptation* message) {
  if (settings.bitrate_bps) message->set_setting_int_1(*settings.bitrate_bps);
  if (settings.frame_length_ms) message->set_setting_int_2(*settings.frame_length_ms);
  if (settings.uplink_packet_loss_fraction) {
    message->set_setting_float(*settings.uplink_packet_loss_fraction);
  }
  if (settings.enable_fec) message->set_setting_flag_1(*settings.enable_fec);
  if (settings.enable_dtx) message->set_setting_flag_2(*settings.enable_dtx);
  if (settings.num_channels) message->set_setting_uint(*settings.num_channels);
}

// The candidate-pair properties are 1-based in the engine and 0-based in the
// stream; each enumeration's last value stands for anything unknown.
int32_t ZeroBased(int32_t value, int32_t count) {
  return value >= 1 && value <= count ? value - 1 : count;
}

void FillIcePairConfig(const LogEventIcePairConfig& event,
                       rtclog::IceCandidatePairConfig* message) {
  using Config = rtclog::IceCandidatePairConfig;
  message->set_config_type(
      static_cast<Config::ConfigType>(event.type >= 1 && event.type <= 3 ? event.type : 0));
  message->set_candidate_pair_id(static_cast<uint32_t>(event.candidate_pair_id));
  const auto& a = event.attributes;
  message->set_attribute_3(static_cast<Config::Attribute3>(ZeroBased(a[0], 4)));
  message->set_attribute_4(static_cast<Config::Attribute4>(ZeroBased(a[1], 4)));
  message->set_attribute_5(static_cast<Config::Attribute5>(ZeroBased(a[2], 5)));
  message->set_attribute_6(static_cast<Config::Attribute6>(ZeroBased(a[3], 2)));
  message->set_attribute_7(static_cast<Config::Attribute7>(ZeroBased(a[4], 4)));
  message->set_attribute_8(static_cast<Config::Attribute8>(ZeroBased(a[5], 2)));
  message->set_attribute_9(static_cast<Config::Attribute9>(ZeroBased(a[6], 4)));
}

void FillRtp(const LogEventRtpPacket& event, bool incoming, rtclog::RtpPacket* message) {
  message->set_is_incoming(incoming);
  message->set_length(event.length());
  message->set_packet_bytes(reinterpret_cast<const char*>(event.packet_data()), event.length());
  if (!incoming && event.probe_cluster_id() != -1) {
    message->set_probe_id(event.probe_cluster_id());
  }
}

}  // namespace

std::string RtcEventLogEncoderLegacy::LoggedRtcpBlocks(const uint8_t* data, size_t size) {
  std::string logged;
  if (data == nullptr) return logged;
  size_t left_out = 0;
  size_t offset = 0;
  while (offset < size) {
    const size_t block_size = RtcpBlockSize(data + offset, size - offset);
    if (block_size == 0) break;
    if (IsLoggedRtcpType(data[offset + 1])) {
      if (logged.size() + block_size <= kMaxRtcpLogBytes) {
        logged.append(reinterpret_cast<const char*>(data + offset), block_size);
      } else {
        ++left_out;
      }
    }
    offset += block_size;
  }
  if (left_out > 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Left " << left_out << " RTCP block(s) out of the event log: over " << kMaxRtcpLogBytes
        << " bytes.";
  }
  return logged;
}

std::string RtcEventLogEncoderLegacy::EncodeStartRecord(int64_t time_us) {
  rtclog::Event event;
  event.set_time_us(time_us);
  event.set_event_kind(rtclog::Event::EK_LOG_BEGIN);
  return WrapInStream(&event);
}

std::string RtcEventLogEncoderLegacy::EncodeEndRecord(int64_t time_us) {
  rtclog::Event event;
  event.set_time_us(time_us);
  event.set_event_kind(rtclog::Event::EK_LOG_FINISH);
  return WrapInStream(&event);
}

std::string RtcEventLogEncoderLegacy::EncodeEvents(LogEventHistory::const_iterator begin,
                                                   LogEventHistory::const_iterator end) {
  std::string encoded;
  for (auto it = begin; it != end; ++it) {
    if (*it == nullptr) {
      RTC_LOG(LS_WARNING) << "Skipped an empty position of the event history.";
      continue;
    }
    encoded += EncodeEvent(**it);
  }
  return encoded;
}

std::string RtcEventLogEncoderLegacy::EncodeEventAt(const LogEvent& event, int64_t time_us) {
  rtclog::Event message;
  message.set_time_us(time_us);
  switch (event.Kind()) {
    case LogEventKind::kAlrState:
      message.set_event_kind(rtclog::Event::EK_ALR);
      message.mutable_alr()->set_in_alr(static_cast<const LogEventAlrState&>(event).in_alr);
      break;
    case LogEventKind::kNetworkAdaptation:
      message.set_event_kind(rtclog::Event::EK_NETWORK_ADAPTATION);
      FillNetworkAdaptation(static_cast<const LogEventNetworkAdaptation&>(event).settings(),
                            message.mutable_network_adaptation());
      break;
    case LogEventKind::kAudioPlayout:
      message.set_event_kind(rtclog::Event::EK_PLAYOUT);
      message.mutable_playout()->set_ssrc(static_cast<const LogEventAudioPlayout&>(event).ssrc);
      break;
    case LogEventKind::kAudioRecvConfig: {
      message.set_event_kind(rtclog::Event::EK_AUDIO_RECV_CONFIG);
      const EventLogStreamConfig& config =
          static_cast<const LogEventAudioRecvConfig&>(event).config();
      rtclog::AudioReceiveConfig* payload = message.mutable_audio_recv_config();
      payload->set_remote_ssrc(config.remote_ssrc);
      payload->set_local_ssrc(config.local_ssrc);
      AddHeaderExtensions(config, payload);
      break;
    }
    case LogEventKind::kAudioSendConfig: {
      message.set_event_kind(rtclog::Event::EK_AUDIO_SEND_CONFIG);
      const EventLogStreamConfig& config =
          static_cast<const LogEventAudioSendConfig&>(event).config();
      rtclog::AudioSendConfig* payload = message.mutable_audio_send_config();
      payload->set_ssrc(config.local_ssrc);
      AddHeaderExtensions(config, payload);
      break;
    }
    case LogEventKind::kDelayBwe: {
      message.set_event_kind(rtclog::Event::EK_DELAY_BWE);
      const auto& delay = static_cast<const LogEventDelayBwe&>(event);
      rtclog::DelayBasedBweUpdate* payload = message.mutable_delay_bwe();
      payload->set_estimate_bps(delay.bitrate_bps);
      payload->set_detector_state(
          delay.detector_state == 1   ? rtclog::DelayBasedBweUpdate::DETECTOR_UNDERUSING
          : delay.detector_state == 2 ? rtclog::DelayBasedBweUpdate::DETECTOR_OVERUSING
                                      : rtclog::DelayBasedBweUpdate::DETECTOR_NORMAL);
      break;
    }
    case LogEventKind::kLossBwe: {
      message.set_event_kind(rtclog::Event::EK_LOSS_BWE);
      const auto& loss = static_cast<const LogEventLossBwe&>(event);
      rtclog::LossBasedBweUpdate* payload = message.mutable_loss_bwe();
      payload->set_estimate_bps(loss.bitrate_bps);
      payload->set_loss_fraction(loss.fraction_loss);
      payload->set_packet_count(loss.total_packets);
      break;
    }
    case LogEventKind::kIcePairConfig:
      message.set_event_kind(rtclog::Event::EK_ICE_PAIR_CONFIG);
      FillIcePairConfig(static_cast<const LogEventIcePairConfig&>(event),
                        message.mutable_ice_pair_config());
      break;
    case LogEventKind::kIcePair: {
      message.set_event_kind(rtclog::Event::EK_ICE_PAIR_EVENT);
      const auto& pair = static_cast<const LogEventIcePair&>(event);
      rtclog::IceCandidatePairEvent* payload = message.mutable_ice_pair_event();
      payload->set_event_type(static_cast<rtclog::IceCandidatePairEvent::EventType>(
          pair.type >= 1 && pair.type <= 3 ? pair.type : 0));
      payload->set_candidate_pair_id(pair.candidate_pair_id);
      break;
    }
    case LogEventKind::kProbeCluster: {
      message.set_event_kind(rtclog::Event::EK_PROBE_CLUSTER);
      const auto& cluster = static_cast<const LogEventProbeCluster&>(event);
      rtclog::BweProbeCluster* payload = message.mutable_probe_cluster();
      payload->set_id(cluster.id);
      payload->set_bitrate_bps(cluster.bitrate_bps);
      payload->set_min_packets(static_cast<uint32_t>(cluster.min_probes));
      payload->set_min_bytes(static_cast<uint32_t>(cluster.min_bytes));
      break;
    }
    case LogEventKind::kProbeFailure: {
      message.set_event_kind(rtclog::Event::EK_PROBE_RESULT);
      const auto& failure = static_cast<const LogEventProbeFailure&>(event);
      rtclog::BweProbeResult* payload = message.mutable_probe_outcome();
      payload->set_id(failure.id);
      // The stream's failure values follow success; a reason the stream does
      // not name is an other failure.
      payload->set_result(failure.reason >= 0 && failure.reason <= 2
                              ? static_cast<rtclog::BweProbeResult::ProbeResult>(failure.reason + 1)
                              : rtclog::BweProbeResult::PROBE_FAILURE_OTHER);
      break;
    }
    case LogEventKind::kProbeSuccess: {
      message.set_event_kind(rtclog::Event::EK_PROBE_RESULT);
      const auto& success = static_cast<const LogEventProbeSuccess&>(event);
      rtclog::BweProbeResult* payload = message.mutable_probe_outcome();
      payload->set_id(success.id);
      payload->set_result(rtclog::BweProbeResult::PROBE_SUCCESS);
      payload->set_bitrate_bps(success.bitrate_bps);
      break;
    }
    case LogEventKind::kRtcpIn:
    case LogEventKind::kRtcpOut: {
      message.set_event_kind(rtclog::Event::EK_RTCP);
      const bool incoming = event.Kind() == LogEventKind::kRtcpIn;
      const std::vector<uint8_t>& bytes = incoming
                                              ? static_cast<const LogEventRtcpIn&>(event).bytes()
                                              : static_cast<const LogEventRtcpOut&>(event).bytes();
      rtclog::RtcpPacket* payload = message.mutable_rtcp();
      payload->set_is_incoming(incoming);
      payload->set_data(LoggedRtcpBlocks(bytes.data(), bytes.size()));
      break;
    }
    case LogEventKind::kRtpIn:
    case LogEventKind::kRtpOut: {
      message.set_event_kind(rtclog::Event::EK_RTP);
      FillRtp(static_cast<const LogEventRtpPacket&>(event), event.Kind() == LogEventKind::kRtpIn,
              message.mutable_rtp());
      break;
    }
    case LogEventKind::kVideoRecvConfig:
      message.set_event_kind(rtclog::Event::EK_VIDEO_RECV_CONFIG);
      FillVideoRecvConfig(static_cast<const LogEventVideoRecvConfig&>(event).config(),
                          message.mutable_video_recv_config());
      break;
    case LogEventKind::kVideoSendConfig:
      message.set_event_kind(rtclog::Event::EK_VIDEO_SEND_CONFIG);
      FillVideoSendConfig(static_cast<const LogEventVideoSendConfig&>(event).config(),
                          message.mutable_video_send_config());
      break;
  }
  return WrapInStream(&message);
}

}  // namespace webrtc
