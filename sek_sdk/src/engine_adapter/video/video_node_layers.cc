#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"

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
}

void VideoNodePacketBase::detachRegistry(SsrcRegistry* registry) {
  if (registry == nullptr) return;
  commons::MutexLock lock(&registries_mutex_);
  registries_.erase(registry);
}

bool VideoNodePacketBase::findSsrc(uint32_t ssrc, SsrcRegistryEntry* out) const {
  commons::MutexLock lock(&registries_mutex_);
  for (SsrcRegistry* registry : registries_) {
    if (registry->find(ssrc, out)) return true;
  }
  return false;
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
