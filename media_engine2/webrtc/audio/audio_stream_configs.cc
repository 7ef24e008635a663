#include "media_engine2/webrtc/audio/audio_receive_stream.h"
#include "media_engine2/webrtc/audio/audio_send_stream.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"

namespace webrtc {

namespace {
// Every audio configuration text fits a small record's buffer.
constexpr size_t kTextCapacity = 1024;
}  // namespace

AudioSendStream::Stats::Stats() = default;
AudioSendStream::Stats::Stats(const Stats&) = default;
AudioSendStream::Stats& AudioSendStream::Stats::operator=(const Stats&) = default;
AudioSendStream::Stats::~Stats() = default;

AudioSendStream::Config::SendCodecSpec::SendCodecSpec(int payload_type,
                                                      const AudioCodecFormat& format)
    : payload_type(payload_type), format(format) {}
AudioSendStream::Config::SendCodecSpec::SendCodecSpec(const SendCodecSpec&) = default;
AudioSendStream::Config::SendCodecSpec& AudioSendStream::Config::SendCodecSpec::operator=(
    const SendCodecSpec&) = default;
AudioSendStream::Config::SendCodecSpec::~SendCodecSpec() = default;

std::string AudioSendStream::Config::SendCodecSpec::ToString() const {
  char buffer[kTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{nack_enabled: ").AppendText(nack_enabled ? "true" : "false");
  text.AppendText(", transport_cc_enabled: ").AppendText(transport_cc_enabled ? "true" : "false");
  text.AppendText(", cng_payload_type: ");
  if (cng_payload_type) {
    text.AppendInt(*cng_payload_type);
  } else {
    text.AppendText("<unset>");
  }
  text.AppendText(", payload_type: ").AppendInt(payload_type);
  text.AppendText(", format: ").AppendString(format.ToString()).AppendChar('}');
  return text.str();
}

bool AudioSendStream::Config::SendCodecSpec::operator==(const SendCodecSpec& other) const {
  // optional == compares presence, then the values when both are present.
  return nack_enabled == other.nack_enabled && transport_cc_enabled == other.transport_cc_enabled &&
         cng_payload_type == other.cng_payload_type && payload_type == other.payload_type &&
         format.Matches(other.format) && target_bitrate_bps == other.target_bitrate_bps;
}

AudioSendStream::Config::Rtp::Rtp() = default;
AudioSendStream::Config::Rtp::Rtp(const Rtp&) = default;
AudioSendStream::Config::Rtp& AudioSendStream::Config::Rtp::operator=(const Rtp&) = default;
AudioSendStream::Config::Rtp::~Rtp() = default;

std::string AudioSendStream::Config::Rtp::ToString() const {
  char buffer[kTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{ssrc: ").AppendUnsigned(ssrc).AppendText(", extensions: ");
  AppendExtensionList(extensions, &text);
  text.AppendText(", nack: ");
  nack.AppendTo(&text);
  text.AppendText(", c_name: ").AppendString(c_name).AppendChar('}');
  return text.str();
}

AudioSendStream::Config::Config(Transport* send_transport) : send_transport(send_transport) {}
AudioSendStream::Config::Config(const Config&) = default;
AudioSendStream::Config& AudioSendStream::Config::operator=(const Config&) = default;
AudioSendStream::Config::~Config() = default;

std::string AudioSendStream::Config::ToString() const {
  char buffer[kTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{rtp: ").AppendString(rtp.ToString());
  text.AppendText(", send_transport: ").AppendText(send_transport ? "(Transport)" : "null");
  text.AppendText(", min_bitrate_bps: ").AppendInt(min_bitrate_bps);
  text.AppendText(", max_bitrate_bps: ").AppendInt(max_bitrate_bps);
  text.AppendText(", send_codec_spec: ");
  if (send_codec_spec) {
    text.AppendString(send_codec_spec->ToString());
  } else {
    text.AppendText("<unset>");
  }
  text.AppendChar('}');
  return text.str();
}

AudioReceiveStream::Stats::Stats() = default;
AudioReceiveStream::Stats::Stats(const Stats&) = default;
AudioReceiveStream::Stats& AudioReceiveStream::Stats::operator=(const Stats&) = default;
AudioReceiveStream::Stats::~Stats() = default;

AudioReceiveStream::Config::Rtp::Rtp() = default;
AudioReceiveStream::Config::Rtp::Rtp(const Rtp&) = default;
AudioReceiveStream::Config::Rtp& AudioReceiveStream::Config::Rtp::operator=(const Rtp&) = default;
AudioReceiveStream::Config::Rtp::~Rtp() = default;

std::string AudioReceiveStream::Config::Rtp::ToString() const {
  char buffer[kTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{remote_ssrc: ").AppendUnsigned(remote_ssrc);
  text.AppendText(", local_ssrc: ").AppendUnsigned(local_ssrc);
  text.AppendText(", transport_cc: ").AppendText(OnOff(transport_cc));
  text.AppendText(", nack: ");
  nack.AppendTo(&text);
  text.AppendText(", extensions: ");
  AppendExtensionList(extensions, &text);
  text.AppendChar('}');
  return text.str();
}

AudioReceiveStream::Config::Config() = default;
AudioReceiveStream::Config::Config(const Config&) = default;
AudioReceiveStream::Config& AudioReceiveStream::Config::operator=(const Config&) = default;
AudioReceiveStream::Config::~Config() = default;

std::string AudioReceiveStream::Config::ToString() const {
  char buffer[kTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{rtp: ").AppendString(rtp.ToString());
  text.AppendText(", rtcp_send_transport: ")
      .AppendText(rtcp_send_transport ? "(Transport)" : "null");
  if (!sync_group.empty()) text.AppendText(", sync_group: ").AppendString(sync_group);
  text.AppendChar('}');
  return text.str();
}

}  // namespace webrtc
