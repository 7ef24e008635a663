#include "media_engine2/qovix/modules/audio_coding/codecs/aac/audio_decoder_aac.h"

#include <strings.h>

#include <algorithm>

#include "media_engine2/qovix/modules/audio_coding/codecs/aac/aac_pcm.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/aac/qovix_rtc_aac.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

// Room for one decoded frame: 2048 samples per channel (HE-AAC), stereo.
constexpr size_t kFrameRoomSamples = 2 * 2048;

struct AacName {
  const char* name;
  int kind;
  int channels;
};

constexpr AacName kAacNames[] = {
    {"AACLC", 0, 1}, {"AACLC_2ch", 1, 2}, {"HWAAC", 2, 1}, {"HEAAC", 3, 1}, {"HEAAC_2ch", 4, 2},
};
constexpr AacName kAac2Names[] = {{"HEAAC2_2ch", 0, 2}, {"HEAAC2", 1, 1}};

template <size_t N>
absl::optional<AudioDecoderAacConfig> Lookup(const AacName (&names)[N],
                                             const AudioCodecFormat& format) {
  for (const AacName& entry : names) {
    if (strcasecmp(format.name.c_str(), entry.name) == 0) {
      return AudioDecoderAacConfig{entry.kind, format.clockrate_hz, entry.channels, true};
    }
  }
  return absl::nullopt;
}

bool IsHeAac(int kind) { return kind == 3 || kind == 4; }

// Opens a decoder handle; null on any failure.
QovixRtcFDKAACDecInst* OpenDecoder(const AudioDecoderAacConfig& config, bool init2) {
  if (config.num_channels < 1 || config.num_channels > 2 || config.sample_rate_hz <= 0) {
    return nullptr;
  }
  QovixRtcFDKAACDecInst* state = nullptr;
  if (QovixRtcFDKAAC_CreateDecoder(&state, config.adts ? 1 : 0) != 0) {
    RTC_LOG(LS_ERROR) << "cannot create an AAC decoder";
    return nullptr;
  }
  const int16_t channels = static_cast<int16_t>(config.num_channels);
  const int init = init2 ? QovixRtcFDKAAC_DecoderInit2(state, channels, 1)
                         : QovixRtcFDKAAC_DecoderInit(state, channels);
  if (init != 0) {
    QovixRtcFDKAAC_FreeDecoder(state);
    return nullptr;
  }
  return state;
}

}  // namespace

absl::optional<AudioDecoderAacConfig> AudioDecoderAac::SdpToConfig(const AudioCodecFormat& format) {
  return Lookup(kAacNames, format);
}

std::unique_ptr<AudioDecoderAac> AudioDecoderAac::MakeAudioDecoder(
    const AudioDecoderAacConfig& config) {
  if (config.kind < 0 || config.kind > 4) return nullptr;
  QovixRtcFDKAACDecInst* state = OpenDecoder(config, false);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<AudioDecoderAac>(new AudioDecoderAac(state, config));
}

AudioDecoderAac::AudioDecoderAac(QovixRtcFDKAACDecInst* state, const AudioDecoderAacConfig& config)
    : dec_state_(state),
      sample_rate_hz_(config.sample_rate_hz),
      num_channels_(config.num_channels),
      kind_(config.kind) {
  const size_t frame_per_channel = IsHeAac(kind_) ? 2048 : 1024;
  const size_t limit = kMaxBufferedFrames * frame_per_channel * num_channels_;
  // The backlog and a frame, four times: at a full backlog the samples
  // move once every twenty frames or so (96 KB for stereo AAC-LC).
  fifo_.resize(4 * (limit + kFrameRoomSamples));
}

AudioDecoderAac::~AudioDecoderAac() { QovixRtcFDKAAC_FreeDecoder(dec_state_); }

void AudioDecoderAac::ResetDecoder() {
  if (QovixRtcFDKAAC_DecoderInit(dec_state_, static_cast<int16_t>(num_channels_)) != 0) {
    RTC_LOG(LS_ERROR) << "cannot reset the AAC decoder";
  }
}

int AudioDecoderAac::PayloadDuration(const uint8_t*, size_t) const {
  return IsHeAac(kind_) ? 1920 : 960;
}

int AudioDecoderAac::SampleRateHz() const { return sample_rate_hz_; }

size_t AudioDecoderAac::ChannelCount() const { return static_cast<size_t>(num_channels_); }

size_t AudioDecoderAac::SamplesPerPacket() const {
  return static_cast<size_t>(PayloadDuration(nullptr, 0)) * num_channels_;
}

int16_t* AudioDecoderAac::FrameRoom() {
  if (fifo_.size() - fifo_end_ < kFrameRoomSamples) {
    // The samples cannot overlap their new place: the room runs short only
    // past four times the backlog and three frames, so they start beyond
    // the backlog.
    RTC_DCHECK_GE(fifo_start_, buffered_samples());
    AacCopySamples(fifo_.data() + fifo_start_, buffered_samples(), fifo_.data());
    fifo_end_ -= fifo_start_;
    fifo_start_ = 0;
  }
  return fifo_.data() + fifo_end_;
}

void AudioDecoderAac::Commit(size_t count) {
  fifo_end_ += count;
  const size_t frame_per_channel = IsHeAac(kind_) ? 2048 : 1024;
  const size_t limit = kMaxBufferedFrames * frame_per_channel * num_channels_;
  if (buffered_samples() > limit) {
    const size_t excess = buffered_samples() - limit;
    fifo_start_ += excess;
    dropped_samples_ += excess;
  }
}

int AudioDecoderAac::DecodeBody(const uint8_t* encoded, size_t encoded_len, int,
                                size_t max_decoded_samples, int16_t* decoded,
                                SpeechType* speech_type) {
  const size_t count = SamplesPerPacket();
  if (count > max_decoded_samples) return -1;

  if (encoded_len > 1) {
    const uint8_t* unit = encoded;
    size_t unit_len = encoded_len;
    // The ADTS sync word and layer 0, of either MPEG version, with or
    // without a CRC.
    const bool is_adts = encoded[0] == 0xFF && (encoded[1] & 0xF6) == 0xF0;
    if (!is_adts) {
      // A raw access unit: the ADTS header's 13-bit length bounds it.
      if (encoded_len > kQovixAacMaxPayloadBytes - kAdtsHeaderBytes) {
        RTC_LOG(LS_WARNING) << "AAC unit of " << encoded_len << " bytes refused";
        unit_len = 0;
      } else {
        unit_len = encoded_len + kAdtsHeaderBytes;
        adts_frame_.resize(unit_len);
        WriteAdtsHeader(true, AdtsFrequencyIndex(sample_rate_hz_), num_channels_, unit_len,
                        adts_frame_.data());
        std::copy(encoded, encoded + encoded_len, adts_frame_.begin() + kAdtsHeaderBytes);
        unit = adts_frame_.data();
      }
    }
    if (unit_len > 0) {
      int16_t audio_type = 0;
      const int samples_per_channel = QovixRtcFDKAAC_Decode(dec_state_, unit, unit_len, FrameRoom(),
                                                            kFrameRoomSamples, &audio_type);
      if (samples_per_channel > 0) {
        Commit(static_cast<size_t>(samples_per_channel) * num_channels_);
      }
    }
  }

  if (buffered_samples() < count) {
    std::fill(decoded, decoded + count, 0);
  } else {
    AacCopySamples(fifo_.data() + fifo_start_, count, decoded);
    fifo_start_ += count;
  }
  *speech_type = kSpeech;
  return static_cast<int>(count);
}

absl::optional<AudioDecoderAacConfig> AudioDecoderAac2::SdpToConfig(
    const AudioCodecFormat& format) {
  return Lookup(kAac2Names, format);
}

std::unique_ptr<AudioDecoderAac2> AudioDecoderAac2::MakeAudioDecoder(
    const AudioDecoderAacConfig& config) {
  QovixRtcFDKAACDecInst* state = OpenDecoder(config, true);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<AudioDecoderAac2>(new AudioDecoderAac2(state, config));
}

AudioDecoderAac2::AudioDecoderAac2(QovixRtcFDKAACDecInst* state,
                                   const AudioDecoderAacConfig& config)
    : dec_state_(state),
      sample_rate_hz_(config.sample_rate_hz),
      num_channels_(config.num_channels) {}

AudioDecoderAac2::~AudioDecoderAac2() { QovixRtcFDKAAC_FreeDecoder(dec_state_); }

void AudioDecoderAac2::ResetDecoder() {
  if (QovixRtcFDKAAC_DecoderInit2(dec_state_, static_cast<int16_t>(num_channels_), 1) != 0) {
    RTC_LOG(LS_ERROR) << "cannot reset the AAC decoder";
  }
}

int AudioDecoderAac2::PayloadDuration(const uint8_t*, size_t) const { return 0; }

int AudioDecoderAac2::SampleRateHz() const { return sample_rate_hz_; }

size_t AudioDecoderAac2::ChannelCount() const { return static_cast<size_t>(num_channels_); }

int AudioDecoderAac2::DecodeBody(const uint8_t* encoded, size_t encoded_len, int,
                                 size_t max_decoded_samples, int16_t* decoded,
                                 SpeechType* speech_type) {
  int16_t audio_type = 0;
  *speech_type = kSpeech;
  const int samples_per_channel = QovixRtcFDKAAC_Decode(dec_state_, encoded, encoded_len, decoded,
                                                        max_decoded_samples, &audio_type);
  if (samples_per_channel < 0) return -1;
  return samples_per_channel * num_channels_;
}

}  // namespace webrtc
