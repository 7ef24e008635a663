#include "sek_sdk/src/engine_adapter/audio/audio_sender_nodes.h"

#include <random>
#include <string>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr int kFillerEvery = 15;
constexpr int kAacFrameSamples = 1024;

uint64_t drawIn(uint64_t low, uint64_t high) {
  std::random_device device;
  std::mt19937_64 engine((static_cast<uint64_t>(device()) << 32) | device());
  return std::uniform_int_distribution<uint64_t>(low, high)(engine);
}

// The AAC family needs a one-byte filler frame after every 15th frame so the
// receiver's decoder keeps its framing.
bool takesFillers(int payload_type) {
  return payload_type >= 74 && payload_type <= 79 && payload_type != 76;
}

}  // namespace

AudioEncodedFrameNode::AudioEncodedFrameNode()
    : AudioEncodedFrameNode(static_cast<uint16_t>(drawIn(1, 0x7FFF)),
                            static_cast<uint32_t>(drawIn(1, 0xFFFFFFFFu) / 10 * 10)) {}

AudioEncodedFrameNode::AudioEncodedFrameNode(uint16_t first_sequence, uint32_t first_timestamp)
    : sequence_(first_sequence), timestamp_(first_timestamp) {}

int AudioEncodedFrameNode::setNetworkSink(std::shared_ptr<AudioNetworkSinkNode> sink) {
  std::shared_ptr<AudioNetworkSinkNode> old;
  commons::MutexLock lock(&mutex_);
  old = std::move(sink_);
  sink_ = std::move(sink);
  return 0;
}

uint16_t AudioEncodedFrameNode::nextSequence() const {
  commons::MutexLock lock(&mutex_);
  return sequence_;
}

uint32_t AudioEncodedFrameNode::nextTimestamp() const {
  commons::MutexLock lock(&mutex_);
  return timestamp_;
}

uint32_t AudioEncodedFrameNode::frameCount() const {
  commons::MutexLock lock(&mutex_);
  return frames_;
}

void AudioEncodedFrameNode::onEncodedAudioFrame(const uint8_t* data, size_t length,
                                                const EncodedAudioFrameDescription& info) {
  const int payload_type =
      audioPayloadTypeForCodec(info.codec, info.sampleRateHz, info.numberOfChannels);
  if (payload_type < 0) {
    commons::log(commons::kLogWarning,
                 "%s Unsupported audio profile: encoder type %d, sample rate %u, number of "
                 "channels %d",
                 "[ANF]", info.codec, static_cast<unsigned>(info.sampleRateHz),
                 info.numberOfChannels);
    return;
  }
  if (data == nullptr || length == 0) {
    commons::log(commons::kLogWarning, "%s Data size should be greater than 0.", "[ANF]");
    return;
  }
  commons::MutexLock lock(&mutex_);
  if (sink_ == nullptr) {
    commons::log(commons::kLogWarning, "%s No valid audio network sink.", "[ANF]");
    return;
  }
  AudioRtpRecord header;
  header.headerLength = 12;
  header.version = 2;
  header.payloadType = static_cast<uint8_t>(payload_type);
  header.sequenceNumber = sequence_++;
  header.timestamp = timestamp_;
  sink_->sendPacket(
      AudioRtpRecord::build(header, std::string(reinterpret_cast<const char*>(data), length)));
  ++frames_;
  const int per_10ms = info.sampleRateHz / 100;
  // An AAC frame always spans 1024 samples; anything else must be whole 10 ms
  // blocks, or the table's step is trusted instead.
  const bool aac_frame = takesFillers(payload_type) && info.samplesPerChannel == kAacFrameSamples;
  const bool usable = info.samplesPerChannel > 0 && per_10ms > 0 &&
                      (info.samplesPerChannel % per_10ms == 0 || aac_frame);
  const uint32_t step =
      static_cast<uint32_t>(usable ? info.samplesPerChannel : samplesPerPacket(payload_type));
  timestamp_ += step;
  if (takesFillers(payload_type) && frames_ % kFillerEvery == 0) {
    header.sequenceNumber = sequence_++;
    header.timestamp = timestamp_;
    sink_->sendPacket(AudioRtpRecord::build(header, std::string(1, '\0')));
    timestamp_ += step;
  }
}

AudioMediaPacketNode::AudioMediaPacketNode()
    : stream_id_(static_cast<uint32_t>(drawIn(1, 0xFFFFFFFFu))) {}

int AudioMediaPacketNode::setNetworkSink(std::shared_ptr<AudioNetworkSinkNode> sink) {
  std::shared_ptr<AudioNetworkSinkNode> old;
  commons::MutexLock lock(&mutex_);
  old = std::move(sink_);
  sink_ = std::move(sink);
  return 0;
}

int AudioMediaPacketNode::sendMediaPacket(const uint8_t* data, size_t length, uint32_t timestamp,
                                          uint8_t level) {
  AudioNetworkSinkNode::Descriptor info;
  info.timestamp = timestamp;
  info.level = level;
  info.kind = AudioNetworkSinkNode::kRawKind;
  info.streamNumber = stream_id_;
  commons::MutexLock lock(&mutex_);
  if (sink_ != nullptr) sink_->sendRawPacket(data, length, info);
  return 0;
}

}  // namespace rtc
}  // namespace qovix
