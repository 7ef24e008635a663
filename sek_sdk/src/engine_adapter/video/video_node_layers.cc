#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"

#include <algorithm>

namespace qovix {
namespace rtc {

bool VideoPacketTransport::sendRtpPacket(const webrtc::RtpPacketToSend& packet,
                                         const webrtc::PacketOptions& options) {
  return SendRtp(packet.data(), packet.size(), options);
}

VideoNodePacketBase::VideoNodePacketBase(std::string name,
                                         std::shared_ptr<commons::BaseWorker> control_worker)
    : VideoNodeBase(std::move(name), std::move(control_worker)) {}

VideoNodePacketBase::~VideoNodePacketBase() = default;

void VideoNodePacketBase::attachRegistry(SsrcRegistry* registry) {
  if (registry == nullptr) return;
  commons::MutexLock lock(&registries_mutex_);
  registries_.insert(registry);
  forgetKnownLocked();
}

void VideoNodePacketBase::detachRegistry(SsrcRegistry* registry) {
  if (registry == nullptr) return;
  commons::MutexLock lock(&registries_mutex_);
  registries_.erase(registry);
  forgetKnownLocked();
}

void VideoNodePacketBase::forgetKnownLocked() const {
  known_count_ = 0;
  known_next_ = 0;
}

bool VideoNodePacketBase::findSsrc(uint32_t ssrc, SsrcRegistryEntry* out) const {
  commons::MutexLock lock(&registries_mutex_);
  // Read before the registries are: a change after this reading is seen by
  // the next lookup.
  const uint64_t changes = SsrcRegistry::changes();
  if (changes != known_changes_) {
    known_changes_ = changes;
    forgetKnownLocked();
  }
  for (size_t i = 0; i < known_count_; ++i) {
    if (known_[i].ssrc != ssrc) continue;
    if (known_[i].known && out != nullptr) *out = known_[i].entry;
    return known_[i].known && out != nullptr;
  }
  KnownSsrc found;
  found.ssrc = ssrc;
  for (SsrcRegistry* registry : registries_) {
    if (registry->find(ssrc, &found.entry)) {
      found.known = true;
      break;
    }
  }
  known_[known_next_] = found;
  known_next_ = (known_next_ + 1) % kKnownSsrcs;
  known_count_ = std::min(known_count_ + 1, kKnownSsrcs);
  if (found.known && out != nullptr) *out = found.entry;
  return found.known && out != nullptr;
}

bool VideoNodeReceiverBase::SendRtp(const uint8_t* data, size_t length,
                                    const webrtc::PacketOptions& options) {
  (void)data;
  (void)length;
  (void)options;
  return true;
}

bool VideoNodeReceiverBase::sendRtpPacket(const webrtc::RtpPacketToSend& packet,
                                          const webrtc::PacketOptions& options) {
  (void)packet;
  (void)options;
  return true;
}

bool VideoNodeReceiverBase::SendRtcp(const uint8_t* data, size_t length) {
  if (isTransitional() || currentState() != commons::StateMachine::kStarted) return false;
  return forwardRtcp(data, length);
}

}  // namespace rtc
}  // namespace qovix
