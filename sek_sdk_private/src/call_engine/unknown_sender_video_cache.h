#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_UNKNOWN_SENDER_VIDEO_CACHE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_UNKNOWN_SENDER_VIDEO_CACHE_H_

// Video from senders whose user account the call does not know yet (live
// broadcasts): held per sender back to the start of the sender's latest
// intra frame, and delivered again in order, marked as held, once the
// sender is known. The call manager makes it on the first such packet of a
// live broadcast and flushes a sender when its account arrives.
//
//   UnknownSenderVideoCache cache(&delivery);
//   cache.add(uid, packet);        // a sender not known yet
//   cache.flush(uid);              // its account became known
//
// Bounded: at most 16 senders, and per sender 512 packets or 2 MiB of
// payload; a sender past its bound loses its list and is held nothing until
// its next intra frame. Lists untouched for 10 s are dropped at the next Add.
//
// Thread: the call engine's worker (the major worker); no locks.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

// The call engine's delivery of a video packet from a sender it knows (the
// call manager).
class VideoPacketDelivery {
 public:
  virtual ~VideoPacketDelivery() = default;
  virtual void deliverVideoPacket(const VideoPacketRecord& packet) = 0;
};

class UnknownSenderVideoCache {
 public:
  static constexpr size_t kMaxSenders = 16;
  static constexpr size_t kMaxPacketsPerSender = 512;
  static constexpr size_t kMaxBytesPerSender = 2 * 1024 * 1024;
  static constexpr uint64_t kIdleMs = 10000;

  explicit UnknownSenderVideoCache(VideoPacketDelivery* delivery,
                                   commons::TickSource tick = nullptr);

  void add(uint32_t uid, const VideoPacketRecord& packet);
  void flush(uint32_t uid);
  void erase(uint32_t uid);

  size_t senderCount() const { return senders_.size(); }
  size_t heldCount(uint32_t uid) const;

 private:
  struct Sender {
    std::vector<VideoPacketRecord> packets;
    size_t bytes = 0;
    uint64_t touchedMs = 0;
    // Past its bound: nothing is held until the next intra frame.
    bool waitingForIntra = false;
  };

  void dropIdle(uint64_t now);

  VideoPacketDelivery* delivery_;
  commons::TickSource tick_;
  std::unordered_map<uint32_t, Sender> senders_;
};

using PendingAccountVideoCache = UnknownSenderVideoCache;

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_UNKNOWN_SENDER_VIDEO_CACHE_H_
