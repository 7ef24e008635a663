#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_PAYLOAD_PROBE_STATS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_PAYLOAD_PROBE_STATS_H_

// The call's video resend history and the payload probe's statistics. The
// call manager runs every outgoing video packet through it (the video send
// chain); the media-relay client fetches packets for resends, says which
// arrived and asks about once a second for the largest payload size that
// gets through without being asked for again.
//
//   PayloadProbeStats stats;
//   stats.setTracking(true);
//   stats.filter(packet);                  // 0: the chain goes on
//   VideoPacketRecord copy;
//   copy.streamType = 0;
//   if (stats.fetchForResend(seq, copy)) resend(copy);
//   PayloadProbeResult probe;
//   if (stats.compute(probe)) useMaxPayload(probe.maxSize);
//
// Per stream (0 and 1) it keeps 1024 packets and, while tracking, the size
// of the last 1024 tracked packets with how often each was asked for. A
// packet leaving that window counts by its size as sent, and as lost when
// it was asked for. The window is ordered by 16-bit serial number, so a
// wrap from 65535 to 0 evicts the oldest packets, not the newest.
//
// Thread: the major worker; no locks.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "sek_sdk_private/src/call_engine/resend_cache/sequence_cache.h"
#include "sek_sdk_private/src/call_types/media_send_objects.h"

namespace qovix {
namespace rtc {

class PayloadProbeStats : public IVideoResendCache {
 public:
  static constexpr size_t kCapacity = 1024;
  static constexpr uint32_t kMaxPayload = 1500;

  PayloadProbeStats();
  PayloadProbeStats(const PayloadProbeStats&) = delete;
  PayloadProbeStats& operator=(const PayloadProbeStats&) = delete;

  // The send chain's observer: keeps and counts the packet. Always 0.
  int filter(VideoPacketRecord& packet) override { return record(packet); }
  int record(const VideoPacketRecord& packet);

  // IVideoResendCache
  const VideoPacketRecord* find(uint8_t stream, uint16_t sequence) const override;
  bool fetchForResend(uint16_t sequence, VideoPacketRecord& out) override;
  void markDelivered(uint8_t stream, uint16_t sequence) override;
  bool compute(PayloadProbeResult& out) const override;
  void clearAll() override;
  void resetStats() override;
  void setTracking(bool on) override { tracking_ = on; }
  bool tracking() const override { return tracking_; }

  // Tests and the debug view.
  uint32_t sentBySize(uint8_t stream, uint32_t size) const;
  uint32_t lostBySize(uint8_t stream, uint32_t size) const;
  uint32_t maxCleanSize(uint8_t stream) const {
    return slots_[stream > 1 ? 0 : stream].maxCleanSize;
  }
  size_t trackedCount(uint8_t stream) const {
    return slots_[stream > 1 ? 0 : stream].sizeMap.size();
  }
  size_t cachedCount(uint8_t stream) const { return slots_[stream > 1 ? 0 : stream].cache.size(); }

 private:
  struct SizeEntry {
    int16_t requests = 0;
    uint32_t size = 0;
  };
  struct ProbeSlot {
    std::array<uint32_t, kMaxPayload> sentBySize{};
    std::array<uint32_t, kMaxPayload> lostBySize{};
    SequenceCache<VideoPacketRecord> cache{kCapacity};
    // Keyed by the sequence number unwrapped against `newest`, so that the
    // smallest key is the oldest packet across wraps.
    std::map<int64_t, SizeEntry> sizeMap;
    int64_t newest = 0;
    uint32_t maxCleanSize = 0;
  };

  static int64_t unwrap(const ProbeSlot& slot, uint16_t sequence);
  SizeEntry* tracked(ProbeSlot& slot, uint16_t sequence);
  void track(ProbeSlot& slot, uint16_t sequence, uint32_t size);

  ProbeSlot slots_[2];
  bool tracking_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_PAYLOAD_PROBE_STATS_H_
