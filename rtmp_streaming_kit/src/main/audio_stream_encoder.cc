#include "rtmp_streaming_kit/src/main/audio_stream_encoder.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/qovix/modules/audio_coding/codecs/aac/qovix_rtc_aac.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kTag[] = "[AudioStreamEncoder]";
constexpr size_t kAacLcFrameLength = 1024;
constexpr size_t kHeAacFrameLength = 2048;
constexpr size_t kMinStoreSamples = 4096;
constexpr int32_t kMaxFrameSizeMs = 100;

bool isHeAac(int32_t type) { return type == 3 || type == 4; }

}  // namespace

int AudioStreamEncoder::check(const AudioStreamEncoderConfig& config) {
  if (config.type < 0 || config.type > 4) return kAudioEncoderInvalidConfig;
  const int32_t required_channels = config.type == 1 || config.type == 4 ? 2 : 1;
  if (config.num_channels != required_channels) return kAudioEncoderInvalidConfig;
  if (config.sample_rate_hz <= 0 || config.sample_rate_hz > 96000) {
    return kAudioEncoderInvalidConfig;
  }
  if (config.frame_size_ms <= 0 || config.frame_size_ms % 10 != 0 ||
      config.frame_size_ms > kMaxFrameSizeMs) {
    return kAudioEncoderInvalidConfig;
  }
  return kAudioEncoderOk;
}

std::unique_ptr<AudioStreamEncoder> AudioStreamEncoder::create(
    const AudioStreamEncoderConfig& config, int payload_type, int* error) {
  AudioStreamEncoderConfig copy = config;
  copy.payload_type = payload_type;
  int result = check(copy);
  if (result != kAudioEncoderOk) {
    commons::log(commons::kLogError,
                 "%s configuration refused (type:%d channels:%d rate:%d frame:%d ms): %d", kTag,
                 copy.type, copy.num_channels, copy.sample_rate_hz, copy.frame_size_ms, result);
    if (error != nullptr) *error = result;
    return nullptr;
  }
  const size_t full_frame_samples = static_cast<size_t>(copy.frame_size_ms) *
                                    static_cast<size_t>(copy.num_channels) *
                                    static_cast<size_t>(copy.sample_rate_hz) / 1000;
  // Room for what one call can leave behind plus one whole packet: the store
  // is emptied of a frame whenever it holds one, so it never needs more.
  const size_t frame_length = isHeAac(copy.type) ? kHeAacFrameLength : kAacLcFrameLength;
  const size_t capacity = std::max(
      kMinStoreSamples, frame_length * static_cast<size_t>(copy.num_channels) + full_frame_samples);
  std::unique_ptr<AudioStreamEncoder> encoder(new AudioStreamEncoder(copy, capacity));
  if (!encoder->open()) {
    commons::log(commons::kLogError, "%s failed to open the AAC encoder", kTag);
    if (error != nullptr) *error = kAudioEncoderOpenFailed;
    return nullptr;
  }
  if (error != nullptr) *error = kAudioEncoderOk;
  return encoder;
}

AudioStreamEncoder::AudioStreamEncoder(const AudioStreamEncoderConfig& config,
                                       size_t store_capacity)
    : config_(config),
      blocks_per_packet_(static_cast<size_t>(config.frame_size_ms / 10)),
      full_frame_samples_(static_cast<size_t>(config.frame_size_ms) *
                          static_cast<size_t>(config.num_channels) *
                          static_cast<size_t>(config.sample_rate_hz) / 1000),
      store_(store_capacity, webrtc::SampleFifo::Layout::kRing, store_capacity) {
  speech_buffer_.reserve(full_frame_samples_);
}

AudioStreamEncoder::~AudioStreamEncoder() {
  if (inst_ != nullptr && webrtc::QovixRtcFDKAAC_FreeEncoder(inst_) != 0) {
    commons::log(commons::kLogError, "%s failed to free the AAC encoder", kTag);
  }
}

bool AudioStreamEncoder::open() {
  if (webrtc::QovixRtcFDKAAC_CreateEncoder(&inst_, config_.bitrate) != 0) {
    inst_ = nullptr;
    return false;
  }
  const bool he_aac = isHeAac(config_.type);
  const int object_type =
      he_aac ? webrtc::AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC : webrtc::AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC;
  if (webrtc::QovixRtcFDKAAC_EncoderInit(inst_, object_type, config_.sample_rate_hz,
                                         config_.num_channels) != 0) {
    return false;
  }
  aac_frame_samples_ =
      (he_aac ? kHeAacFrameLength : kAacLcFrameLength) * static_cast<size_t>(config_.num_channels);
  aac_input_.assign(aac_frame_samples_, 0);
  return true;
}

webrtc::AudioEncodeResult AudioStreamEncoder::EncodeBody(uint32_t rtp_timestamp,
                                                         ::rtc::ArrayView<const int16_t> audio,
                                                         ::rtc::Buffer* encoded) {
  webrtc::AudioEncodeResult result;
  if (speech_buffer_.empty()) first_timestamp_ = rtp_timestamp;
  speech_buffer_.insert(speech_buffer_.end(), audio.begin(), audio.end());
  if (speech_buffer_.size() < full_frame_samples_) return result;

  result.encoded_timestamp = first_timestamp_;
  result.payload_type = config_.payload_type;
  const bool fits = speech_buffer_.size() <= store_.max_capacity() - store_.size();
  if (fits) store_.Push(speech_buffer_.data(), speech_buffer_.size());
  speech_buffer_.clear();
  if (!fits) {
    ++dropped_packets_;
    return result;
  }
  if (store_.size() >= aac_frame_samples_) {
    store_.Pull(aac_input_.data(), aac_frame_samples_);
    const size_t old_size = encoded->size();
    encoded->SetSize(old_size + kMaxEncodedBytes);
    const int written = webrtc::QovixRtcFDKAAC_Encode(inst_, aac_input_.data(), aac_frame_samples_,
                                                      kMaxEncodedBytes, encoded->data() + old_size);
    if (written < 0) {
      ++dropped_packets_;
      encoded->SetSize(old_size);
      return result;
    }
    encoded->SetSize(old_size + static_cast<size_t>(written));
    result.encoded_bytes = static_cast<size_t>(written);
    return result;
  }
  const uint8_t placeholder = kPlaceholderByte;
  encoded->AppendData(&placeholder, 1);
  result.encoded_bytes = 1;
  return result;
}

}  // namespace rtmp
}  // namespace qovix
