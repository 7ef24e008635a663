#include "sek_sdk/src/main/core/audio/audio_local_track_packet.h"

#include <utility>

#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

LocalAudioTrackPacketImpl::LocalAudioTrackPacketImpl(qovix_refptr<IMediaPacketSender> sender)
    : sender_(std::move(sender)) {
  if (sender_) sender_->addSink(this);
}

LocalAudioTrackPacketImpl::~LocalAudioTrackPacketImpl() {
  // Once the removal returns no push is inside this track any more.
  if (auto* own = dynamic_cast<MediaPacketSenderImpl*>(sender_.get())) {
    own->removeSink(this);
  } else if (sender_) {
    sender_->clearSinks();
  }
}

bool LocalAudioTrackPacketImpl::addAudioFilter(const qovix_refptr<IAudioFilter>& filter,
                                               int position) {
  (void)filter;
  (void)position;
  return false;
}

qovix_refptr<IAudioFilter> LocalAudioTrackPacketImpl::getAudioFilter(const char* name) const {
  (void)name;
  return nullptr;
}

void LocalAudioTrackPacketImpl::attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                                       const std::shared_ptr<AudioNodeBase>& node,
                                       uint32_t source_id) {
  (void)audio_state;
  (void)source_id;
  runOnMajorWorker([this, &node] {
    commons::MutexLock lock(&mutex_);
    node_ = node;
    return 0;
  });
}

void LocalAudioTrackPacketImpl::detach(DetachReason reason) {
  (void)reason;
  runOnMajorWorker([this] {
    std::shared_ptr<AudioNodeBase> node;
    std::shared_ptr<IAudioMediaPacketInput> input;
    commons::MutexLock lock(&mutex_);
    node = std::move(node_);
    input = std::move(input_);
    return 0;
  });
}

void LocalAudioTrackPacketImpl::takeEngineInput(IAudioStreamEngine* engine) {
  setMediaPacketInput(engine != nullptr ? engine->makeMediaPacketInput() : nullptr);
}

void LocalAudioTrackPacketImpl::setMediaPacketInput(std::shared_ptr<IAudioMediaPacketInput> input) {
  std::shared_ptr<IAudioMediaPacketInput> old;
  commons::MutexLock lock(&mutex_);
  old = std::move(input_);
  input_ = std::move(input);
}

bool LocalAudioTrackPacketImpl::hasInput() const {
  commons::MutexLock lock(&mutex_);
  return input_ != nullptr;
}

int LocalAudioTrackPacketImpl::onMediaPacket(const uint8_t* packet, size_t length,
                                             const media::base::PacketOptions& options) {
  if (!enabled_.load()) return errorResult(kErrFailed);
  commons::MutexLock lock(&mutex_);
  if (input_ == nullptr) return errorResult(kErrFailed);
  return input_->pushMediaPacket(packet, length, options.tag, options.audioLevelIndication);
}

}  // namespace rtc
}  // namespace qovix
