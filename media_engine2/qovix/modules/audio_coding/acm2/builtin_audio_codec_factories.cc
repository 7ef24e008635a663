#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"

#include <strings.h>

#include <algorithm>
#include <limits>

#include "media_engine2/qovix/modules/audio_coding/codecs/aac/audio_decoder_aac.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_decoder_pcm16b.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/string_to_number.h"

namespace webrtc {

namespace {

// The frame size "ptime" asks for: 10 ms steps within 10..60 ms, else
// `default_ms`.
int FrameSizeFromPtime(const AudioCodecFormat& format, int default_ms) {
  const auto ptime = format.parameters.find("ptime");
  if (ptime == format.parameters.end()) return default_ms;
  const absl::optional<int64_t> value = rtc::StringToInt64(ptime->second);
  if (!value || *value <= 0 || *value > std::numeric_limits<int>::max()) return default_ms;
  return std::max(10, std::min(10 * (static_cast<int>(*value) / 10), 60));
}

bool IsL16Format(const AudioCodecFormat& format) {
  if (strcasecmp(format.name.c_str(), "L16") != 0) return false;
  const int rate = format.clockrate_hz;
  return (rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000) &&
         format.num_channels >= 1;
}

// Whether `format` names an Opus codec at all, so that a format Opus
// refuses is not tried by the others (and only logged once).
bool OpusConfigOf(const AudioCodecFormat& format, absl::optional<AudioEncoderOpusConfig>* config) {
  *config = AudioEncoderOpusImpl::SdpToConfig(format);
  return config->has_value();
}

class BuiltinAudioEncoderFactory : public AudioEncoderFactory {
 public:
  explicit BuiltinAudioEncoderFactory(absl::optional<uint32_t> cpu_max_mhz)
      : cpu_max_mhz_(cpu_max_mhz) {}

  std::vector<AudioCodecSpec> GetSupportedEncoders() override {
    std::vector<AudioCodecSpec> specs;
    AudioEncoderOpusImpl::AppendSupportedEncoders(&specs);
    return specs;
  }

  absl::optional<AudioCodecInfoRecord> QueryAudioEncoder(const AudioCodecFormat& format) override {
    absl::optional<AudioEncoderOpusConfig> opus;
    if (OpusConfigOf(format, &opus)) return AudioEncoderOpusImpl::QueryAudioEncoder(*opus);
    if (const auto g711 = G711ConfigFromFormat(format)) {
      return AudioCodecInfoRecord(8000, static_cast<size_t>(g711->num_channels),
                                  64000 * g711->num_channels);
    }
    const absl::optional<AudioEncoderL16Config> l16 = L16EncoderConfigFromFormat(format);
    if (!l16) return absl::nullopt;
    return AudioCodecInfoRecord(l16->sample_rate_hz, static_cast<size_t>(l16->num_channels),
                                l16->sample_rate_hz * l16->num_channels * 16);
  }

  std::unique_ptr<AudioEncoder> MakeAudioEncoder(int payload_type, const AudioCodecFormat& format,
                                                 absl::optional<AudioCodecPairId>) override {
    absl::optional<AudioEncoderOpusConfig> opus;
    if (OpusConfigOf(format, &opus)) {
      return AudioEncoderOpusImpl::MakeAudioEncoder(*opus, payload_type, cpu_max_mhz_);
    }
    if (const auto g711 = G711ConfigFromFormat(format)) {
      AudioEncoderPcm::Config config;
      config.frame_size_ms = g711->frame_size_ms;
      config.num_channels = g711->num_channels;
      config.payload_type = payload_type;
      if (g711->law == AudioCodecG711Config::Law::kMu) return AudioEncoderPcmU::Make(config);
      return AudioEncoderPcmA::Make(config);
    }
    const absl::optional<AudioEncoderL16Config> l16 = L16EncoderConfigFromFormat(format);
    if (!l16) return nullptr;
    AudioEncoderPcm16B::Config config;
    config.sample_rate_hz = l16->sample_rate_hz;
    config.num_channels = l16->num_channels;
    config.frame_size_ms = l16->frame_size_ms;
    config.payload_type = payload_type;
    return AudioEncoderPcm16B::Make(config);
  }

 private:
  const absl::optional<uint32_t> cpu_max_mhz_;
};

struct AacSpec {
  const char* name;
  int clockrate_hz;
  size_t channels;
  int info_rate_hz;
  size_t info_channels;
  int bitrate_bps;
};

// The codec information of the two-channel formats says one channel.
constexpr AacSpec kAacSpecs[] = {
    {"AACLC", 48000, 1, 48000, 1, 96000},      {"AACLC_2ch", 48000, 2, 48000, 1, 192000},
    {"HWAAC", 32000, 1, 32000, 1, 64000},      {"HEAAC", 32000, 1, 32000, 1, 64000},
    {"HEAAC_2ch", 48000, 2, 48000, 1, 192000}, {"HEAAC2_2ch", 48000, 2, 48000, 1, 192000},
};

class BuiltinAudioDecoderFactory : public AudioDecoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedDecoders() override {
    std::vector<AudioCodecSpec> specs;
    AudioEncoderOpusImpl::AppendSupportedEncoders(&specs);
    for (const AacSpec& aac : kAacSpecs) {
      specs.push_back({AudioCodecFormat(aac.name, aac.clockrate_hz, aac.channels),
                       AudioCodecInfoRecord(aac.info_rate_hz, aac.info_channels, aac.bitrate_bps)});
    }
    return specs;
  }

  bool IsSupportedDecoder(const AudioCodecFormat& format) override {
    return AudioDecoderOpusImpl::SdpToConfig(format) || AudioDecoderAac::SdpToConfig(format) ||
           AudioDecoderAac2::SdpToConfig(format) || L16DecoderConfigFromFormat(format) ||
           G711ConfigFromFormat(format);
  }

  std::unique_ptr<AudioDecoder> MakeAudioDecoder(const AudioCodecFormat& format,
                                                 absl::optional<AudioCodecPairId>) override {
    if (const auto opus = AudioDecoderOpusImpl::SdpToConfig(format)) {
      return AudioDecoderOpusImpl::MakeAudioDecoder(*opus);
    }
    if (const auto aac = AudioDecoderAac::SdpToConfig(format)) {
      return AudioDecoderAac::MakeAudioDecoder(*aac);
    }
    if (const auto aac2 = AudioDecoderAac2::SdpToConfig(format)) {
      return AudioDecoderAac2::MakeAudioDecoder(*aac2);
    }
    if (const auto l16 = L16DecoderConfigFromFormat(format)) {
      return AudioDecoderPcm16B::Make(l16->sample_rate_hz, static_cast<size_t>(l16->num_channels));
    }
    if (const auto g711 = G711ConfigFromFormat(format)) {
      const size_t channels = static_cast<size_t>(g711->num_channels);
      if (g711->law == AudioCodecG711Config::Law::kMu) return AudioDecoderPcmU::Make(channels);
      return AudioDecoderPcmA::Make(channels);
    }
    return nullptr;
  }
};

}  // namespace

absl::optional<AudioEncoderL16Config> L16EncoderConfigFromFormat(const AudioCodecFormat& format) {
  if (format.num_channels > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return absl::nullopt;
  }
  AudioEncoderL16Config config;
  config.sample_rate_hz = format.clockrate_hz;
  config.num_channels = static_cast<int>(format.num_channels);
  config.frame_size_ms = FrameSizeFromPtime(format, 10);
  if (!IsL16Format(format)) return absl::nullopt;
  return config;
}

absl::optional<AudioDecoderL16Config> L16DecoderConfigFromFormat(const AudioCodecFormat& format) {
  // A channel count beyond int is refused rather than fatal.
  if (!IsL16Format(format) ||
      format.num_channels > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return absl::nullopt;
  }
  return AudioDecoderL16Config{format.clockrate_hz, static_cast<int>(format.num_channels)};
}

absl::optional<AudioCodecG711Config> G711ConfigFromFormat(const AudioCodecFormat& format) {
  AudioCodecG711Config config;
  if (strcasecmp(format.name.c_str(), "PCMU") == 0) {
    config.law = AudioCodecG711Config::Law::kMu;
  } else if (strcasecmp(format.name.c_str(), "PCMA") == 0) {
    config.law = AudioCodecG711Config::Law::kA;
  } else {
    return absl::nullopt;
  }
  if (format.clockrate_hz != 8000 || format.num_channels < 1 ||
      format.num_channels > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return absl::nullopt;
  }
  config.num_channels = static_cast<int>(format.num_channels);
  config.frame_size_ms = FrameSizeFromPtime(format, 20);
  return config;
}

rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory(
    absl::optional<uint32_t> cpu_max_mhz) {
  return rtc::scoped_refptr<AudioEncoderFactory>(
      new rtc::RefCountedObject<BuiltinAudioEncoderFactory>(cpu_max_mhz));
}

rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory() {
  return rtc::scoped_refptr<AudioDecoderFactory>(
      new rtc::RefCountedObject<BuiltinAudioDecoderFactory>());
}

}  // namespace webrtc
