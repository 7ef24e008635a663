#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_SENDER_BINDINGS_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_SENDER_BINDINGS_H_

// Ties an audio node to the application's sender for as long as the binding
// lives: registered at construction, and at destruction only this
// registration is withdrawn, so other sinks of the same sender keep
// receiving.
//
//   EncodedFrameSenderBinding<AudioEncodedFrameSenderImpl> binding(
//       sender, [node](const uint8_t* d, size_t n, const EncodedAudioFrameDescription& i) {
//         node->onEncodedAudioFrame(d, n, i);
//       });
//
// Thread: the sender calls on the application's thread; construction and
// destruction on the owning track's worker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio/audio_pcm_source_node.h"
#include "sek_sdk/src/engine_adapter/audio/audio_sender_nodes.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

template <typename Sender>
class EncodedFrameSenderBinding : public IAudioEncodedFrameSink {
 public:
  using Target = std::function<void(const uint8_t*, size_t, const EncodedAudioFrameDescription&)>;
  EncodedFrameSenderBinding(::rtc::scoped_refptr<Sender> sender, Target target)
      : sender_(std::move(sender)), target_(std::move(target)) {
    if (sender_ != nullptr) sender_->addSink(this);
  }
  ~EncodedFrameSenderBinding() override {
    if (sender_ != nullptr) sender_->removeSink(this);
  }
  EncodedFrameSenderBinding(const EncodedFrameSenderBinding&) = delete;
  EncodedFrameSenderBinding& operator=(const EncodedFrameSenderBinding&) = delete;

  bool onEncodedAudioFrame(const uint8_t* payload, size_t size,
                           const EncodedAudioFrameInfo& info) override {
    EncodedAudioFrameDescription description;
    description.codec = info.codec;
    description.sampleRateHz = info.sampleRateHz;
    description.samplesPerChannel = info.samplesPerChannel;
    description.numberOfChannels = info.numberOfChannels;
    if (target_) target_(payload, size, description);
    return true;
  }

 private:
  const ::rtc::scoped_refptr<Sender> sender_;
  const Target target_;
};

template <typename Sender>
class MediaPacketSenderBinding : public IMediaPacketSink {
 public:
  MediaPacketSenderBinding(::rtc::scoped_refptr<Sender> sender, AudioMediaPacketNode* node)
      : sender_(std::move(sender)), node_(node) {
    if (sender_ != nullptr) sender_->addSink(this);
  }
  ~MediaPacketSenderBinding() override {
    if (sender_ != nullptr) sender_->removeSink(this);
  }
  MediaPacketSenderBinding(const MediaPacketSenderBinding&) = delete;
  MediaPacketSenderBinding& operator=(const MediaPacketSenderBinding&) = delete;

  int onMediaPacket(const uint8_t* packet, size_t length,
                    const media::base::PacketOptions& options) override {
    return node_ != nullptr
               ? node_->sendMediaPacket(packet, length, options.tag, options.audioLevelIndication)
               : 0;
  }

 private:
  const ::rtc::scoped_refptr<Sender> sender_;
  AudioMediaPacketNode* const node_;
};

template <typename Sender>
class PcmSenderBinding : public IAudioPcmDataSink {
 public:
  PcmSenderBinding(::rtc::scoped_refptr<Sender> sender, AudioPcmSourceNode* node)
      : sender_(std::move(sender)), node_(node) {
    if (sender_ != nullptr) sender_->addSink(this);
  }
  ~PcmSenderBinding() override {
    if (sender_ != nullptr) sender_->removeSink(this);
  }
  PcmSenderBinding(const PcmSenderBinding&) = delete;
  PcmSenderBinding& operator=(const PcmSenderBinding&) = delete;

  bool onAudioPcmData(const void* data, uint32_t capture_timestamp, size_t samples_per_channel,
                      size_t bytes_per_sample, size_t number_of_channels,
                      uint32_t sample_rate_hz) override {
    return node_ != nullptr &&
           node_->pushFrame(data, capture_timestamp, samples_per_channel, bytes_per_sample,
                            number_of_channels, static_cast<int>(sample_rate_hz)) == 0;
  }

 private:
  const ::rtc::scoped_refptr<Sender> sender_;
  AudioPcmSourceNode* const node_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_SENDER_BINDINGS_H_
