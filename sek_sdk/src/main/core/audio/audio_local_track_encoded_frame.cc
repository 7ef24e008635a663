#include "sek_sdk/src/main/core/audio/audio_local_track_encoded_frame.h"

#include <utility>

#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"

namespace qovix {
namespace rtc {

LocalAudioTrackEncodedFrameImpl::LocalAudioTrackEncodedFrameImpl(
    qovix_refptr<IAudioEncodedFrameSender> sender)
    : sender_(std::move(sender)) {
  if (sender_) sender_->addSink(this);
}

LocalAudioTrackEncodedFrameImpl::~LocalAudioTrackEncodedFrameImpl() {
  // Once the removal returns no push is inside this track any more.
  if (auto* own = dynamic_cast<AudioEncodedFrameSenderImpl*>(sender_.get())) {
    own->removeSink(this);
  } else if (sender_) {
    sender_->clearSinks();
  }
}

void LocalAudioTrackEncodedFrameImpl::attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                                             const std::shared_ptr<AudioNodeBase>& node,
                                             uint32_t source_id) {
  (void)audio_state;
  (void)source_id;
  runOnMajorWorker([this, &node] {
    commons::MutexLock lock(&mutex_);
    node_ = node;
    attached_.store(true);
    return 0;
  });
}

void LocalAudioTrackEncodedFrameImpl::detach(DetachReason reason) {
  setEncodedFrameInput(nullptr);
  LocalAudioTrackImpl::detach(reason);
}

void LocalAudioTrackEncodedFrameImpl::takeEngineInput(IAudioStreamEngine* engine) {
  setEncodedFrameInput(engine != nullptr ? engine->makeEncodedFrameInput() : nullptr);
}

void LocalAudioTrackEncodedFrameImpl::setEncodedFrameInput(
    std::shared_ptr<IAudioEncodedFrameInput> input) {
  std::shared_ptr<IAudioEncodedFrameInput> old;
  commons::MutexLock lock(&mutex_);
  old = std::move(input_);
  input_ = std::move(input);
}

bool LocalAudioTrackEncodedFrameImpl::hasInput() const {
  commons::MutexLock lock(&mutex_);
  return input_ != nullptr;
}

bool LocalAudioTrackEncodedFrameImpl::onEncodedAudioFrame(const uint8_t* payload, size_t size,
                                                          const EncodedAudioFrameInfo& info) {
  if (!enabled_.load()) return false;
  EncodedAudioFrameDescription description;
  description.codec = info.codec;
  description.sampleRateHz = info.sampleRateHz;
  description.samplesPerChannel = info.samplesPerChannel;
  description.numberOfChannels = info.numberOfChannels;
  commons::MutexLock lock(&mutex_);
  if (input_ == nullptr) return false;
  return input_->pushEncodedFrame(payload, size, description) == 0;
}

}  // namespace rtc
}  // namespace qovix
