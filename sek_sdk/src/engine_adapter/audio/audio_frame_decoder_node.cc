#include "sek_sdk/src/engine_adapter/audio/audio_frame_decoder_node.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

AudioFrameDecoderNode::AudioFrameDecoderNode(
    ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory)
    : factory_(std::move(factory)), work_(new int16_t[kLeftoverSamples + kDecodeSamples]()) {}

AudioFrameDecoderNode::~AudioFrameDecoderNode() = default;

void AudioFrameDecoderNode::addSink(IAudioPcmChunkSink* sink) {
  if (sink != nullptr) sinks_.add(sink);
}

void AudioFrameDecoderNode::removeSink(IAudioPcmChunkSink* sink) {
  if (sink == nullptr) {
    sinks_.clear();
  } else {
    sinks_.remove(sink);
  }
}

size_t AudioFrameDecoderNode::leftoverFrames() const {
  commons::MutexLock lock(&mutex_);
  return leftover_frames_;
}

size_t AudioFrameDecoderNode::decoderCount() const {
  commons::MutexLock lock(&mutex_);
  return decoders_.size();
}

void AudioFrameDecoderNode::onEncodedAudioFrame(const uint8_t* data, size_t length,
                                                const EncodedAudioFrameDescription& info) {
  const int payload_type =
      audioPayloadTypeForCodec(info.codec, info.sampleRateHz, info.numberOfChannels);
  const webrtc::AudioCodecFormat* row =
      payload_type < 0 ? nullptr : decoderSpecForPayloadType(payload_type, 0);
  if (row == nullptr) {
    commons::log(commons::kLogWarning,
                 "%s Cannot find audio decoder for encoder type %d, sample rate %u, number of "
                 "channels %d",
                 "[AFS]", info.codec, static_cast<unsigned>(info.sampleRateHz),
                 info.numberOfChannels);
    return;
  }
  // The table's first row of a payload type may be mono where the frame is
  // stereo; the decoder must put out what the frame holds.
  webrtc::AudioCodecFormat format = *row;
  if (info.numberOfChannels == 2 && format.num_channels != 2) {
    format.num_channels = 2;
    format.parameters["stereo"] = "1";
  }
  if (factory_ == nullptr || !factory_->IsSupportedDecoder(format)) {
    commons::log(commons::kLogWarning,
                 "%s Unsupported audio decoder for encoder type %d, sample rate %u, number of "
                 "channels %d",
                 "[AFS]", info.codec, static_cast<unsigned>(info.sampleRateHz),
                 info.numberOfChannels);
    return;
  }
  const size_t channels = static_cast<size_t>(info.numberOfChannels);
  const size_t per_chunk = static_cast<size_t>(info.sampleRateHz / 100);
  if (data == nullptr || length == 0 || channels == 0 || channels > 2 || per_chunk == 0 ||
      per_chunk * channels > kLeftoverSamples) {
    return;
  }

  commons::MutexLock lock(&mutex_);
  auto it = decoders_.find(info.codec);
  if (it == decoders_.end() || it->second->ChannelCount() != channels) {
    std::unique_ptr<webrtc::AudioDecoder> decoder =
        factory_->MakeAudioDecoder(format, absl::nullopt);
    if (decoder == nullptr) return;
    decoders_[info.codec] = std::move(decoder);
    it = decoders_.find(info.codec);
  }
  // A leftover of another layout cannot be joined to this frame's audio.
  if (leftover_frames_ != 0 &&
      (leftover_channels_ != channels || leftover_rate_ != info.sampleRateHz)) {
    leftover_frames_ = 0;
  }
  const size_t kept_samples = leftover_frames_ * channels;
  webrtc::AudioDecoder::SpeechType speech = webrtc::AudioDecoder::kSpeech;
  const int decoded =
      it->second->Decode(data, length, format.clockrate_hz, kDecodeSamples * sizeof(int16_t),
                         work_.get() + kept_samples, &speech);
  if (decoded <= 0) return;
  // The decoder counts samples over all channels.
  size_t frames = static_cast<size_t>(decoded) / channels + leftover_frames_;
  leftover_frames_ = 0;
  if (frames < per_chunk) return;
  const size_t chunks = frames / per_chunk;
  const int16_t* samples = work_.get();
  for (size_t i = 0; i < chunks; ++i) {
    const int16_t* chunk = samples + i * per_chunk * channels;
    sinks_.notify([&](IAudioPcmChunkSink* sink) {
      sink->onPcmChunk(chunk, 0, per_chunk, 2 * channels, channels, info.sampleRateHz);
    });
  }
  const size_t rest = frames % per_chunk;
  if (rest != 0) {
    // Moved to the front, where the next frame's audio will follow it.
    const int16_t* from = samples + chunks * per_chunk * channels;
    std::copy(from, from + rest * channels, work_.get());
    leftover_frames_ = rest;
    leftover_channels_ = channels;
    leftover_rate_ = info.sampleRateHz;
  }
}

namespace {

// The node and the outputs its chunks go to; the outputs' set serialises
// removals with the pushes in progress.
class FrameDecoder : public IAudioFrameDecoder, public IAudioPcmChunkSink {
 public:
  explicit FrameDecoder(::rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory)
      : node_(std::move(factory)) {
    node_.addSink(this);
  }
  ~FrameDecoder() override { node_.removeSink(this); }
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  void decodeFrame(const uint8_t* data, size_t length,
                   const EncodedAudioFrameDescription& info) override {
    node_.onEncodedAudioFrame(data, length, info);
  }
  void addOutput(IAudioPcmInput* output) override {
    if (output != nullptr) outputs_.add(output);
  }
  void removeOutput(IAudioPcmInput* output) override {
    if (output != nullptr) outputs_.remove(output);
  }
  void onPcmChunk(const int16_t* samples, uint32_t timestamp, size_t samples_per_channel,
                  size_t bytes_per_sample_frame, size_t channels, int sample_rate) override {
    (void)timestamp;
    (void)bytes_per_sample_frame;
    if (sample_rate <= 0) return;
    outputs_.notify([&](IAudioPcmInput* output) {
      output->pushPcm(samples, samples_per_channel, channels, static_cast<uint32_t>(sample_rate));
    });
  }

 private:
  commons::ObserverSet<IAudioPcmInput> outputs_;
  AudioFrameDecoderNode node_;
};

}  // namespace

std::unique_ptr<IAudioFrameDecoder> makeAudioFrameDecoder(
    ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory) {
  return std::make_unique<FrameDecoder>(std::move(factory));
}

}  // namespace rtc
}  // namespace qovix
