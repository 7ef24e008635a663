#include "sek_sdk_private/src/call_engine/unknown_sender_video_cache.h"

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

UnknownSenderVideoCache::UnknownSenderVideoCache(VideoPacketDelivery* delivery,
                                                 commons::TickSource tick)
    : delivery_(delivery), tick_(commons::tickSourceOr(std::move(tick))) {
  senders_.max_load_factor(1.0f);
}

size_t UnknownSenderVideoCache::heldCount(uint32_t uid) const {
  auto it = senders_.find(uid);
  return it == senders_.end() ? 0 : it->second.packets.size();
}

void UnknownSenderVideoCache::dropIdle(uint64_t now) {
  for (auto it = senders_.begin(); it != senders_.end();) {
    if (now - it->second.touchedMs > kIdleMs) {
      it = senders_.erase(it);
    } else {
      ++it;
    }
  }
}

void UnknownSenderVideoCache::add(uint32_t uid, const VideoPacketRecord& packet) {
  const uint64_t now = tick_();
  dropIdle(now);
  auto it = senders_.find(uid);
  if (it == senders_.end()) {
    if (senders_.size() >= kMaxSenders) {
      commons::log(commons::kLogDebug, "[cache] %u senders held, packet of %u not held",
                   static_cast<unsigned>(senders_.size()), uid);
      return;
    }
    it = senders_.emplace(uid, Sender()).first;
  }
  Sender& sender = it->second;
  sender.touchedMs = now;
  const bool intra = packet.isKeyFrame();
  if (sender.waitingForIntra) {
    if (!intra) return;
    sender.waitingForIntra = false;
  }
  if (!sender.packets.empty() && intra && packet.word0 != sender.packets.back().word0) {
    sender.packets.clear();
    sender.bytes = 0;
  }
  if (sender.packets.size() >= kMaxPacketsPerSender ||
      sender.bytes + packet.payload.size() > kMaxBytesPerSender) {
    commons::log(commons::kLogDebug, "[cache] list of %u past its bound (%u packets), dropped", uid,
                 static_cast<unsigned>(sender.packets.size()));
    sender.packets.clear();
    sender.bytes = 0;
    sender.waitingForIntra = true;
    return;
  }
  sender.packets.push_back(packet);
  sender.bytes += packet.payload.size();
  commons::log(commons::kLogDebug, "[cache] add a %s packet for %u and list enlarges to %u",
               intra ? "KEY" : "B", uid, static_cast<unsigned>(sender.packets.size()));
}

void UnknownSenderVideoCache::flush(uint32_t uid) {
  auto it = senders_.find(uid);
  if (it == senders_.end() || it->second.packets.empty()) return;
  // Taken out first: a delivery may add to or flush the cache again.
  std::vector<VideoPacketRecord> packets = std::move(it->second.packets);
  senders_.erase(it);
  for (VideoPacketRecord& packet : packets) {
    packet.localFlags |= VideoPacketRecord::kLocalHeldForUnknownSender;
    if (delivery_ != nullptr) delivery_->deliverVideoPacket(packet);
  }
  commons::log(commons::kLogInfo, "[cache] flushed %u video packets after peer %u is recognized",
               static_cast<unsigned>(packets.size()), uid);
}

void UnknownSenderVideoCache::erase(uint32_t uid) { senders_.erase(uid); }

}  // namespace rtc
}  // namespace qovix
