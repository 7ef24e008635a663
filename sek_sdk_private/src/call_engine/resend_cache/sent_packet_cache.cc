#include "sek_sdk_private/src/call_engine/resend_cache/sent_packet_cache.h"

#include <algorithm>
#include <utility>

namespace qovix {
namespace rtc {

int PacketIndex::store(const IndexedPacket& packet) {
  if ((packet.streamId & 0x8000) == 0) return 0;
  auto found = std::find_if(streams_.begin(), streams_.end(),
                            [&](const Stream& stream) { return stream.id == packet.streamId; });
  if (found != streams_.end()) {
    // Most recently stored to goes last.
    std::rotate(found, found + 1, streams_.end());
  } else {
    if (streams_.size() >= kMaxStreams) streams_.erase(streams_.begin());
    Stream stream;
    stream.id = packet.streamId;
    stream.packets = std::make_unique<SequenceCache<IndexedPacket>>(kSentPacketCacheCapacity);
    streams_.push_back(std::move(stream));
  }
  if (packet.payload.size() <= kMaxCachedPayload) streams_.back().packets->put(packet.seq, packet);
  return 0;
}

bool PacketIndex::lookup(uint16_t stream_id, uint16_t seq, IndexedPacket& out) const {
  for (const Stream& stream : streams_) {
    if (stream.id != stream_id) continue;
    const IndexedPacket* copy = stream.packets->find(seq);
    if (copy == nullptr) return false;
    out = *copy;
    return true;
  }
  return false;
}

int AudioResendCache::store(const CachedAudioPacket& packet) {
  if (packet.mark != 0 && packet.payload.size() <= kMaxCachedPayload) {
    packets_.put(packet.seq, packet);
  }
  return 0;
}

}  // namespace rtc
}  // namespace qovix
