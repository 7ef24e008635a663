#include "sek_sdk/src/main/core/audio/audio_local_track_frame.h"

#include <utility>

#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

// Decoded PCM into one PCM data sender (any thread).
class LocalAudioTrackFrameImpl::SenderOutput : public IAudioPcmInput {
 public:
  explicit SenderOutput(qovix_refptr<IAudioPcmDataSender> sender) : sender_(std::move(sender)) {}
  ~SenderOutput() override = default;
  SenderOutput(const SenderOutput&) = delete;
  SenderOutput& operator=(const SenderOutput&) = delete;

  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override {
    return sender_->sendAudioPcmData(samples, 0, samples_per_channel, sizeof(int16_t) * channels,
                                     channels, sample_rate);
  }

 private:
  const qovix_refptr<IAudioPcmDataSender> sender_;
};

LocalAudioTrackFrameImpl::LocalAudioTrackFrameImpl(qovix_refptr<IMediaNodeFactory> factory,
                                                   qovix_refptr<IAudioEncodedFrameSender> sender,
                                                   std::unique_ptr<IAudioFrameDecoder> decoder)
    : LocalAudioPcmTrack(nullptr),
      factory_(std::move(factory)),
      frame_sender_(std::move(sender)),
      decoder_(std::move(decoder)) {
  if (frame_sender_) frame_sender_->addSink(this);
}

LocalAudioTrackFrameImpl::~LocalAudioTrackFrameImpl() {
  // Once the removal returns no frame is inside this track any more.
  if (auto* own = dynamic_cast<AudioEncodedFrameSenderImpl*>(frame_sender_.get())) {
    own->removeSink(this);
  } else if (frame_sender_) {
    frame_sender_->clearSinks();
  }
  detach(TRACK_DESTROYED);
  // Without a major worker the detach could not run.
  detachOutput();
}

void LocalAudioTrackFrameImpl::attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                                      const std::shared_ptr<AudioNodeBase>& node,
                                      uint32_t source_id) {
  runOnMajorWorker([&] {
    qovix_refptr<IAudioPcmDataSender> sender =
        factory_ ? factory_->createAudioPcmDataSender() : nullptr;
    if (!sender) sender = new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>();
    setAudioPcmDataSender(sender);
    LocalAudioPcmTrack::attach(audio_state, node, source_id);
    // A second attach without a detach replaces the first output.
    detachOutput();
    output_ = std::make_unique<SenderOutput>(sender);
    if (decoder_) decoder_->addOutput(output_.get());
    return 0;
  });
}

void LocalAudioTrackFrameImpl::detach(DetachReason reason) {
  runOnMajorWorker([&] {
    commons::log(commons::kLogInfo, "%s: detaching with reason %d", kTag, static_cast<int>(reason));
    detachOutput();
    return 0;
  });
  LocalAudioPcmTrack::detach(reason);
}

void LocalAudioTrackFrameImpl::detachOutput() {
  if (output_ == nullptr) return;
  // Waits for a push into the output to return.
  if (decoder_) decoder_->removeOutput(output_.get());
  output_.reset();
}

bool LocalAudioTrackFrameImpl::onEncodedAudioFrame(const uint8_t* payload, size_t size,
                                                   const EncodedAudioFrameInfo& info) {
  if (decoder_ == nullptr) return false;
  EncodedAudioFrameDescription description;
  description.codec = info.codec;
  description.sampleRateHz = info.sampleRateHz;
  description.samplesPerChannel = info.samplesPerChannel;
  description.numberOfChannels = info.numberOfChannels;
  decoder_->decodeFrame(payload, size, description);
  return true;
}

}  // namespace rtc
}  // namespace qovix
