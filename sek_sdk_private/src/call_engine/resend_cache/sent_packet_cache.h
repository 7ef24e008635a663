#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_SENT_PACKET_CACHE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_SENT_PACKET_CACHE_H_

// Copies of sent media packets kept for the servers' resend requests:
//   - PacketIndex, per stream: the capability manager registers it as an
//     observer of outgoing packets; the media-relay client over UDP looks
//     packets up when the server asks for them again;
//   - AudioResendCache: the call manager's copies of the audio packets it
//     sends without the assembler.
//
//   PacketIndex index;
//   index.store({0x8001, 17, tickMs(), payload});
//   IndexedPacket copy;
//   if (index.lookup(0x8001, 17, copy)) resend(copy);
//
// Thread: the major worker; no locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_engine/resend_cache/sequence_cache.h"

namespace qovix {
namespace rtc {

// Largest payload a cache copies.
constexpr size_t kMaxCachedPayload = 1500;
// Packets kept per cache.
constexpr size_t kSentPacketCacheCapacity = 300;

struct IndexedPacket {
  uint16_t streamId = 0;
  uint16_t seq = 0;
  uint64_t sendTime = 0;
  std::string payload;
};

class PacketIndex {
 public:
  // Streams kept; storing for a new stream beyond them drops the stream
  // stored to least recently.
  static constexpr size_t kMaxStreams = 16;

  PacketIndex() = default;
  PacketIndex(const PacketIndex&) = delete;
  PacketIndex& operator=(const PacketIndex&) = delete;

  // The observer operation: a packet of a stream id with bit 15 set is
  // copied under its sequence number when its payload is at most 1500
  // bytes. Always 0 (the observer chain goes on).
  int store(const IndexedPacket& packet);
  // Fills `out` with the stored copy; false when the pair is not stored.
  bool lookup(uint16_t stream_id, uint16_t seq, IndexedPacket& out) const;

  size_t streamCount() const { return streams_.size(); }

 private:
  struct Stream {
    uint16_t id = 0;
    std::unique_ptr<SequenceCache<IndexedPacket>> packets;
  };
  // Least recently stored to first.
  std::vector<Stream> streams_;
};

// A copy of a sent audio packet.
struct CachedAudioPacket {
  uint64_t sendTime = 0;
  uint32_t timestamp = 0;
  uint16_t seq = 0;
  // The packet's relay mark; only marked packets are kept.
  uint8_t mark = 0;
  // The packet record's byte after the mark.
  uint8_t flags = 0;
  uint32_t word = 0;
  std::string payload;
};

class AudioResendCache {
 public:
  AudioResendCache() : packets_(kSentPacketCacheCapacity) {}

  // The send filter: keeps a copy of a marked packet whose payload is at
  // most 1500 bytes. Always 0 (a packet is never consumed).
  int store(const CachedAudioPacket& packet);
  const CachedAudioPacket* find(uint16_t seq) const { return packets_.find(seq); }
  size_t size() const { return packets_.size(); }

 private:
  SequenceCache<CachedAudioPacket> packets_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_SENT_PACKET_CACHE_H_
