#include "sek_sdk/src/main/core/video/video_control_packet_sender.h"

#include <algorithm>
#include <string>

namespace qovix {
namespace rtc {

int VideoControlPacketSender::sendPeerMediaControlPacket(const char* user_id, const uint8_t* packet,
                                                         size_t length) {
  if (user_id == nullptr || user_id[0] == '\0' || packet == nullptr || length == 0) return -2;
  const std::string user(user_id);
  commons::MutexLock lock(&mutex_);
  for (IMediaControlPacketNodeReceiver* receiver : receivers_) {
    receiver->onPeerMediaControlPacket(user, packet, length);
  }
  return 0;
}

int VideoControlPacketSender::sendBroadcastMediaControlPacket(const uint8_t* packet,
                                                              size_t length) {
  if (packet == nullptr || length == 0) return -2;
  commons::MutexLock lock(&mutex_);
  for (IMediaControlPacketNodeReceiver* receiver : receivers_) {
    receiver->onBroadcastMediaControlPacket(packet, length);
  }
  return 0;
}

void VideoControlPacketSender::addReceiver(IMediaControlPacketNodeReceiver* receiver) {
  if (receiver == nullptr) return;
  commons::MutexLock lock(&mutex_);
  if (std::find(receivers_.begin(), receivers_.end(), receiver) == receivers_.end()) {
    receivers_.push_back(receiver);
  }
}

void VideoControlPacketSender::removeReceiver(IMediaControlPacketNodeReceiver* receiver) {
  commons::MutexLock lock(&mutex_);
  receivers_.erase(std::remove(receivers_.begin(), receivers_.end(), receiver), receivers_.end());
}

size_t VideoControlPacketSender::receiverCount() {
  commons::MutexLock lock(&mutex_);
  return receivers_.size();
}

}  // namespace rtc
}  // namespace qovix
