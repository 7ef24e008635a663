#ifndef MEDIA_ENGINE2_WEBRTC_API_AUDIO_CODEC_FORMAT_H_
#define MEDIA_ENGINE2_WEBRTC_API_AUDIO_CODEC_FORMAT_H_

#include <cstddef>
#include <map>
#include <string>

#include "absl/types/optional.h"

namespace webrtc {

// A codec's name (compared without regard to case), RTP clock rate, channel
// count and format parameters. Two-channel formats carry "stereo" = "1".
struct AudioCodecFormat {
  using Parameters = std::map<std::string, std::string>;

  AudioCodecFormat(const std::string& name, int clockrate_hz, size_t num_channels);
  AudioCodecFormat(const std::string& name, int clockrate_hz, size_t num_channels,
                   const Parameters& parameters);
  // Also sets "maxaveragebitrate" to the bitrate.
  AudioCodecFormat(const std::string& name, int clockrate_hz, size_t num_channels, int bitrate);
  AudioCodecFormat(const AudioCodecFormat&);
  AudioCodecFormat(AudioCodecFormat&&) noexcept;
  AudioCodecFormat& operator=(const AudioCodecFormat&);
  AudioCodecFormat& operator=(AudioCodecFormat&&) noexcept;
  ~AudioCodecFormat();

  // Same name ignoring case, clock rate, channels and parameters (exact text);
  // the bitrate is not compared.
  bool Matches(const AudioCodecFormat& other) const;
  // "{name: opus, clockrate_hz: 48000, num_channels: 2, parameters: {stereo: 1}}"
  std::string ToString() const;

  std::string name;
  int clockrate_hz;
  size_t num_channels;
  absl::optional<int> bitrate;  // only when made with a bitrate
  Parameters parameters;
};

// Rates and channels a codec offers, for picking codecs.
struct AudioCodecInfoRecord {
  AudioCodecInfoRecord(int sample_rate_hz, size_t num_channels, int bitrate_bps);
  AudioCodecInfoRecord(int sample_rate_hz, size_t num_channels, int default_bitrate_bps,
                       int min_bitrate_bps, int max_bitrate_bps);

  int sample_rate_hz;
  size_t num_channels;
  int default_bitrate_bps;
  int min_bitrate_bps;
  int max_bitrate_bps;
  bool allow_comfort_noise = true;
  bool supports_network_adaption = false;
};

// An RTP header extension as negotiated: its URI, id and whether it is
// encrypted.
struct RtpHeaderExtensionEntry {
  RtpHeaderExtensionEntry(const std::string& uri, int id) : uri(uri), id(id) {}
  // "{uri: <uri>, id: <id>[, encrypt]}", cut to 255 characters.
  std::string ToString() const;

  std::string uri;
  int id;
  bool encrypt = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_AUDIO_CODEC_FORMAT_H_
