#include "sek_sdk/src/main/core/video/video_control_packet_sender.h"

#include <algorithm>
#include <string>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"

namespace qovix {
namespace rtc {

std::atomic<uint32_t> VideoControlPacketSender::peer_trace_calls_{0};
std::atomic<uint32_t> VideoControlPacketSender::broadcast_trace_calls_{0};

int VideoControlPacketSender::sendPeerMediaControlPacket(const char* user_id, const uint8_t* packet,
                                                         size_t length) {
  if (user_id == nullptr || user_id[0] == '\0' || packet == nullptr || length == 0)
    return errorResult(kErrInvalidArgument);
  commons::ApiCallTracer trace(&peer_trace_calls_, __PRETTY_FUNCTION__, this,
                               "userId:%s, packet:%p, length:%lu", user_id,
                               static_cast<const void*>(packet),
                               static_cast<unsigned long>(length));  // NOLINT(runtime/int)
  const std::string user(user_id);
  commons::MutexLock lock(&mutex_);
  for (IMediaControlPacketNodeReceiver* receiver : receivers_) {
    receiver->onPeerMediaControlPacket(user, packet, length);
  }
  return 0;
}

int VideoControlPacketSender::sendBroadcastMediaControlPacket(const uint8_t* packet,
                                                              size_t length) {
  if (packet == nullptr || length == 0) return errorResult(kErrInvalidArgument);
  commons::ApiCallTracer trace(&broadcast_trace_calls_, __PRETTY_FUNCTION__, this,
                               "packet:%p, length:%lu", static_cast<const void*>(packet),
                               static_cast<unsigned long>(length));  // NOLINT(runtime/int)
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
