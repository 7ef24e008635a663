#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"

namespace webrtc {

namespace {
// Capacities of the text buffers: small records, RTP parts and the send
// configuration, the receive configuration.
constexpr size_t kSmallTextCapacity = 1024;
constexpr size_t kRtpTextCapacity = 2048;
constexpr size_t kReceiveConfigTextCapacity = 4096;
}  // namespace

VideoSendStream::StreamStats::StreamStats() = default;
VideoSendStream::StreamStats::StreamStats(const StreamStats&) = default;
VideoSendStream::StreamStats& VideoSendStream::StreamStats::operator=(const StreamStats&) = default;
VideoSendStream::StreamStats::~StreamStats() = default;

VideoSendStream::Stats::Stats() = default;
VideoSendStream::Stats::Stats(const Stats&) = default;
VideoSendStream::Stats& VideoSendStream::Stats::operator=(const Stats&) = default;
VideoSendStream::Stats::~Stats() = default;

VideoSendStream::Config::Rtp::Rtp() = default;
VideoSendStream::Config::Rtp::Rtp(const Rtp&) = default;
VideoSendStream::Config::Rtp& VideoSendStream::Config::Rtp::operator=(const Rtp&) = default;
VideoSendStream::Config::Rtp::~Rtp() = default;

std::string VideoSendStream::Config::Rtp::Rtx::ToString() const {
  char buffer[kSmallTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{ssrcs: ");
  AppendSsrcList(ssrcs, &text);
  text.AppendText(", payload_type: ").AppendInt(payload_type).AppendChar('}');
  return text.str();
}

std::string VideoSendStream::Config::Rtp::ToString() const {
  char buffer[kRtpTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{ssrcs: ");
  AppendSsrcList(ssrcs, &text);
  text.AppendText(", rtcp_mode: ").AppendText(RtcpModeText(rtcp_mode));
  text.AppendText(", max_packet_size: ").AppendInt(max_packet_size);
  text.AppendText(", extensions: ");
  AppendExtensionList(extensions, &text);
  text.AppendText(", nack: ");
  nack.AppendTo(&text);
  text.AppendText(", ulpfec: ");
  ulpfec.AppendTo(&text);
  text.AppendText(", payload_name: ").AppendString(payload_name);
  text.AppendText(", payload_type: ").AppendInt(payload_type);
  text.AppendText(", flexfec: {payload_type: ").AppendInt(flexfec.payload_type);
  text.AppendText(", ssrc: ").AppendUnsigned(flexfec.ssrc);
  text.AppendText(", protected_media_ssrcs: ");
  AppendSsrcList(flexfec.protected_media_ssrcs, &text);
  text.AppendText("}, rtx: ").AppendString(rtx.ToString());
  text.AppendText(", c_name: ").AppendString(c_name).AppendChar('}');
  return text.str();
}

std::string VideoSendStream::Config::Rtcp::ToString() const {
  char buffer[kSmallTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{video_report_interval_ms: ").AppendInt64(video_report_interval_ms);
  text.AppendText(", audio_report_interval_ms: ").AppendInt64(audio_report_interval_ms);
  text.AppendChar('}');
  return text.str();
}

VideoSendStream::Config::Config(Transport* send_transport) : send_transport(send_transport) {}
VideoSendStream::Config::Config(Config&&) = default;
VideoSendStream::Config& VideoSendStream::Config::operator=(Config&&) = default;
VideoSendStream::Config::~Config() = default;
VideoSendStream::Config::Config(const Config&) = default;

VideoSendStream::Config VideoSendStream::Config::Copy() const { return Config(*this); }

std::string VideoSendStream::Config::ToString() const {
  char buffer[kRtpTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  // The encoder settings close with two braces: the log format has always
  // looked like this.
  text.AppendText("{encoder_settings: { experiment_cpu_load_estimator: ")
      .AppendText(OnOff(encoder_settings.experiment_cpu_load_estimator))
      .AppendText("}}");
  text.AppendText(", rtp: ").AppendString(rtp.ToString());
  text.AppendText(", rtcp: ").AppendString(rtcp.ToString());
  text.AppendText(", pre_encode_callback: ")
      .AppendText(pre_encode_callback ? "(VideoSinkInterface)" : "nullptr");
  text.AppendText(", post_encode_callback: ")
      .AppendText(post_encode_callback ? "(EncodedFrameObserver)" : "nullptr");
  text.AppendText(", render_delay_ms: ").AppendInt(render_delay_ms);
  text.AppendText(", target_delay_ms: ").AppendInt(target_delay_ms);
  text.AppendText(", suspend_below_min_bitrate: ").AppendText(OnOff(suspend_below_min_bitrate));
  text.AppendChar('}');
  return text.str();
}

VideoReceiveStream::Stats::Stats() = default;
VideoReceiveStream::Stats::Stats(const Stats&) = default;
VideoReceiveStream::Stats& VideoReceiveStream::Stats::operator=(const Stats&) = default;
VideoReceiveStream::Stats::~Stats() = default;

VideoReceiveStream::Decoder::Decoder() = default;
VideoReceiveStream::Decoder::Decoder(const Decoder&) = default;
VideoReceiveStream::Decoder& VideoReceiveStream::Decoder::operator=(const Decoder&) = default;
VideoReceiveStream::Decoder::~Decoder() = default;

std::string VideoReceiveStream::Decoder::ToString() const {
  char buffer[kSmallTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{decoder: ").AppendText(decoder ? "(VideoDecoder)" : "nullptr");
  text.AppendText(", payload_type: ").AppendInt(payload_type);
  text.AppendText(", payload_name: ").AppendString(payload_name);
  text.AppendText(", codec_params: {");
  for (const auto& param : codec_params) {
    text.AppendString(param.first).AppendText(": ").AppendString(param.second);
  }
  text.AppendText("}}");
  return text.str();
}

VideoReceiveStream::Config::Rtp::Rtp() = default;
VideoReceiveStream::Config::Rtp::Rtp(const Rtp&) = default;
VideoReceiveStream::Config::Rtp& VideoReceiveStream::Config::Rtp::operator=(const Rtp&) = default;
VideoReceiveStream::Config::Rtp::~Rtp() = default;

std::string VideoReceiveStream::Config::Rtp::ToString() const {
  char buffer[kRtpTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{remote_ssrc: ").AppendUnsigned(remote_ssrc);
  text.AppendText(", local_ssrc: ").AppendUnsigned(local_ssrc);
  text.AppendText(", rtcp_mode: ").AppendText(RtcpModeText(rtcp_mode));
  text.AppendText(", rtcp_xr: {receiver_reference_time_report: ")
      .AppendText(OnOff(rtcp_xr.receiver_reference_time_report))
      .AppendChar('}');
  text.AppendText(", remb: ").AppendText(OnOff(remb));
  text.AppendText(", transport_cc: ").AppendText(OnOff(transport_cc));
  text.AppendText(", nack: ");
  nack.AppendTo(&text);
  text.AppendText(", ulpfec_payload_type: ").AppendInt(ulpfec_payload_type);
  text.AppendText(", red_type: ").AppendInt(red_payload_type);
  text.AppendText(", rtx_ssrc: ").AppendUnsigned(rtx_ssrc);
  text.AppendText(", rtx_payload_types: {");
  for (const auto& entry : rtx_associated_payload_types) {
    text.AppendInt(entry.first).AppendText(" (pt) -> ").AppendInt(entry.second);
    text.AppendText(" (apt), ");
  }
  text.AppendChar('}');
  text.AppendText(", extensions: ");
  AppendExtensionList(extensions, &text);
  text.AppendChar('}');
  return text.str();
}

VideoReceiveStream::Config::Config(Transport* rtcp_send_transport)
    : rtcp_send_transport(rtcp_send_transport) {}
VideoReceiveStream::Config::Config(const Config&) = default;
VideoReceiveStream::Config& VideoReceiveStream::Config::operator=(const Config&) = default;
VideoReceiveStream::Config::~Config() = default;

std::string VideoReceiveStream::Config::ToString() const {
  char buffer[kReceiveConfigTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{decoders: [");
  const char* separator = "";
  for (const Decoder& decoder : decoders) {
    text.AppendText(separator).AppendString(decoder.ToString());
    separator = ", ";
  }
  text.AppendText("], rtp: ").AppendString(rtp.ToString());
  text.AppendText(", renderer: ").AppendText(renderer ? "(renderer)" : "nullptr");
  text.AppendText(", render_delay_ms: ").AppendInt(render_delay_ms);
  if (!sync_group.empty()) text.AppendText(", sync_group: ").AppendString(sync_group);
  text.AppendText(", target_delay_ms: ").AppendInt(target_delay_ms).AppendChar('}');
  return text.str();
}

}  // namespace webrtc
