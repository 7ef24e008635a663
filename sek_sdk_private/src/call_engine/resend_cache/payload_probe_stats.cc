#include "sek_sdk_private/src/call_engine/resend_cache/payload_probe_stats.h"

#include <utility>

namespace qovix {
namespace rtc {

PayloadProbeStats::PayloadProbeStats() = default;

int64_t PayloadProbeStats::unwrap(const ProbeSlot& slot, uint16_t sequence) {
  const uint16_t newest = static_cast<uint16_t>(slot.newest);
  return slot.newest + static_cast<int16_t>(static_cast<uint16_t>(sequence - newest));
}

PayloadProbeStats::SizeEntry* PayloadProbeStats::tracked(ProbeSlot& slot, uint16_t sequence) {
  if (slot.sizeMap.empty()) return nullptr;
  auto it = slot.sizeMap.find(unwrap(slot, sequence));
  return it == slot.sizeMap.end() ? nullptr : &it->second;
}

void PayloadProbeStats::track(ProbeSlot& slot, uint16_t sequence, uint32_t size) {
  int64_t key = sequence;
  if (!slot.sizeMap.empty()) key = unwrap(slot, sequence);
  if (slot.sizeMap.empty() || key > slot.newest) slot.newest = key;
  slot.sizeMap[key] = SizeEntry{0, size};
  while (slot.sizeMap.size() > kCapacity) {
    auto oldest = slot.sizeMap.begin();
    const SizeEntry entry = oldest->second;
    slot.sizeMap.erase(oldest);
    if (entry.requests < 0 || entry.size < 1 || entry.size > kMaxPayload) continue;
    ++slot.sentBySize[entry.size - 1];
    if (entry.requests > 0) {
      ++slot.lostBySize[entry.size - 1];
    } else if (entry.size > slot.maxCleanSize) {
      slot.maxCleanSize = entry.size;
    }
  }
}

int PayloadProbeStats::record(const VideoPacketRecord& packet) {
  // Repair packets (index past the frame's data packets) and streams other
  // than 0 and 1 are not kept.
  const int32_t data_packets = static_cast<int32_t>(packet.word1) - packet.fecCount;
  if (packet.streamType > 1 || data_packets <= static_cast<int32_t>(packet.word2)) return 0;
  if (packet.payload.size() > kMaxPayload) return 0;
  ProbeSlot& slot = slots_[packet.streamType];
  if (tracking_) {
    track(slot, packet.sequence, static_cast<uint32_t>(packet.payload.size()));
  } else {
    slot.sizeMap.clear();
  }
  slot.cache.put(packet.sequence, packet);
  // Each kept payload gets room for the largest at once: later packets are
  // copied into it without ever growing it, so the cache's memory is fixed
  // once it is full instead of creeping up with each packet larger than the
  // ones its entry held before.
  VideoPacketRecord* stored = slot.cache.find(packet.sequence);
  if (stored != nullptr && stored->payload.capacity() < kMaxPayload) {
    stored->payload.reserve(kMaxPayload);
  }
  return 0;
}

const VideoPacketRecord* PayloadProbeStats::find(uint8_t stream, uint16_t sequence) const {
  return stream < 2 ? slots_[stream].cache.find(sequence) : nullptr;
}

bool PayloadProbeStats::fetchForResend(uint16_t sequence, VideoPacketRecord& out) {
  if (out.streamType > 1) return false;
  ProbeSlot& slot = slots_[out.streamType];
  const VideoPacketRecord* stored = slot.cache.find(sequence);
  if (stored == nullptr) return false;
  SizeEntry* entry = tracked(slot, sequence);
  if (entry != nullptr && entry->requests >= 0 && entry->requests < INT16_MAX) ++entry->requests;
  out = *stored;
  return true;
}

void PayloadProbeStats::markDelivered(uint8_t stream, uint16_t sequence) {
  if (stream > 1) return;
  ProbeSlot& slot = slots_[stream];
  SizeEntry* entry = tracked(slot, sequence);
  if (entry != nullptr && entry->size > slot.maxCleanSize) slot.maxCleanSize = entry->size;
}

bool PayloadProbeStats::compute(PayloadProbeResult& out) const {
  const uint32_t max_size = std::max(slots_[0].maxCleanSize, slots_[1].maxCleanSize);
  out.maxSize = max_size;
  if (max_size == 0) return false;
  uint64_t total_sent = 0;
  uint64_t total_lost = 0;
  uint32_t sizes_sent = 0;
  uint32_t sizes_covered = 0;
  for (uint32_t s = 0; s < max_size; ++s) {
    const uint64_t sent = static_cast<uint64_t>(slots_[0].sentBySize[s]) + slots_[1].sentBySize[s];
    const uint64_t lost = static_cast<uint64_t>(slots_[0].lostBySize[s]) + slots_[1].lostBySize[s];
    total_sent += sent;
    total_lost += lost;
    if (sent > 0) ++sizes_sent;
    if (lost < sent) ++sizes_covered;
  }
  out.lossSmall =
      total_sent == 0
          ? 0.0f
          : static_cast<float>(static_cast<double>(total_lost) / static_cast<double>(total_sent));
  // With no size sent there is nothing covered (rather than 0 / 0).
  out.coverageSmall = sizes_sent == 0 ? 0.0f
                                      : static_cast<float>(static_cast<double>(sizes_covered) /
                                                           static_cast<double>(sizes_sent));
  uint64_t lost_large = 0;
  for (uint32_t s = max_size; s < kMaxPayload; ++s)
    lost_large += static_cast<uint64_t>(slots_[0].lostBySize[s]) + slots_[1].lostBySize[s];
  out.lostLarge = lost_large > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lost_large);
  return true;
}

void PayloadProbeStats::clearAll() {
  for (ProbeSlot& slot : slots_) slot.cache.clear();
}

void PayloadProbeStats::resetStats() {
  for (ProbeSlot& slot : slots_) {
    slot.sentBySize.fill(0);
    slot.lostBySize.fill(0);
    slot.sizeMap.clear();
    slot.newest = 0;
    slot.maxCleanSize = 0;
  }
}

uint32_t PayloadProbeStats::sentBySize(uint8_t stream, uint32_t size) const {
  if (stream > 1 || size < 1 || size > kMaxPayload) return 0;
  return slots_[stream].sentBySize[size - 1];
}

uint32_t PayloadProbeStats::lostBySize(uint8_t stream, uint32_t size) const {
  if (stream > 1 || size < 1 || size > kMaxPayload) return 0;
  return slots_[stream].lostBySize[size - 1];
}

}  // namespace rtc
}  // namespace qovix
