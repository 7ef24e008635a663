#include "media_engine2/webrtc/api/audio_codec_format.h"

#include <strings.h>

#include "media_engine2/webrtc/rtc_base/string_builder.h"

namespace webrtc {

AudioCodecFormat::AudioCodecFormat(const std::string& name, int clockrate_hz, size_t num_channels)
    : name(name), clockrate_hz(clockrate_hz), num_channels(num_channels) {
  if (num_channels == 2) parameters["stereo"] = "1";
}

AudioCodecFormat::AudioCodecFormat(const std::string& name, int clockrate_hz, size_t num_channels,
                                   const Parameters& parameters)
    : name(name), clockrate_hz(clockrate_hz), num_channels(num_channels), parameters(parameters) {
  if (num_channels == 2) this->parameters["stereo"] = "1";
}

AudioCodecFormat::AudioCodecFormat(const std::string& name, int clockrate_hz, size_t num_channels,
                                   int bitrate)
    : AudioCodecFormat(name, clockrate_hz, num_channels) {
  this->bitrate = bitrate;
  parameters["maxaveragebitrate"] = std::to_string(static_cast<unsigned>(bitrate));
}

AudioCodecFormat::AudioCodecFormat(const AudioCodecFormat&) = default;
AudioCodecFormat::AudioCodecFormat(AudioCodecFormat&&) noexcept = default;
AudioCodecFormat& AudioCodecFormat::operator=(const AudioCodecFormat&) = default;
AudioCodecFormat& AudioCodecFormat::operator=(AudioCodecFormat&&) noexcept = default;
AudioCodecFormat::~AudioCodecFormat() = default;

bool AudioCodecFormat::Matches(const AudioCodecFormat& other) const {
  return strcasecmp(name.c_str(), other.name.c_str()) == 0 && clockrate_hz == other.clockrate_hz &&
         num_channels == other.num_channels && parameters == other.parameters;
}

std::string AudioCodecFormat::ToString() const {
  char buffer[1024];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{name: ").AppendString(name).AppendText(", clockrate_hz: ");
  text.AppendInt(clockrate_hz).AppendText(", num_channels: ");
  text.AppendUnsigned(static_cast<unsigned>(num_channels)).AppendText(", parameters: {");
  const char* separator = "";
  for (const auto& parameter : parameters) {
    text.AppendText(separator).AppendString(parameter.first).AppendText(": ");
    text.AppendString(parameter.second);
    separator = ", ";
  }
  text.AppendText("}}");
  return text.str();
}

AudioCodecInfoRecord::AudioCodecInfoRecord(int sample_rate_hz, size_t num_channels, int bitrate_bps)
    : AudioCodecInfoRecord(sample_rate_hz, num_channels, bitrate_bps, bitrate_bps, bitrate_bps) {}

AudioCodecInfoRecord::AudioCodecInfoRecord(int sample_rate_hz, size_t num_channels,
                                           int default_bitrate_bps, int min_bitrate_bps,
                                           int max_bitrate_bps)
    : sample_rate_hz(sample_rate_hz),
      num_channels(num_channels),
      default_bitrate_bps(default_bitrate_bps),
      min_bitrate_bps(min_bitrate_bps),
      max_bitrate_bps(max_bitrate_bps) {}

std::string RtpHeaderExtensionEntry::ToString() const {
  char buffer[256];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  text.AppendText("{uri: ").AppendString(uri).AppendText(", id: ").AppendInt(id);
  if (encrypt) text.AppendText(", encrypt");
  text.AppendChar('}');
  return text.str();
}

}  // namespace webrtc
