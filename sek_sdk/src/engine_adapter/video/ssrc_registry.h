#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_SSRC_REGISTRY_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_SSRC_REGISTRY_H_

// Who owns an SSRC a connection's video carries. The senders of the local
// tracks write their streams' entries; the network sink searches the
// registries attached to it.
// Thread: any; each registry locks itself.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// The one stream record: {uid, track, SSRC} with its stream kind and flags.
struct SsrcRegistryEntry {
  static constexpr uint32_t kMajorStream = 1;
  static constexpr uint32_t kMinorStream = 2;
  // Flag bits.
  static constexpr uint32_t kRegistryFlag = 1;
  static constexpr uint32_t kScreenContent = 2;
  static constexpr uint32_t kCcTransportWide = 4;
  static constexpr uint32_t kCcNone = 8;

  uint32_t uid = 0;
  uint32_t cid = 0;
  uint32_t streamKind = 0;
  uint32_t track = 0;
  uint32_t flags = 0;
  uint32_t ssrc = 0;
};

class SsrcRegistry {
 public:
  // Stores (or overwrites) the entry of `ssrc`.
  void set(uint32_t ssrc, const SsrcRegistryEntry& entry);
  void remove(uint32_t ssrc);
  // False (out untouched) when unknown or `out` is null.
  bool find(uint32_t ssrc, SsrcRegistryEntry* out) const;

  // Raised after every set and remove of any registry of the process: an
  // answer found when it read n still holds while it reads n.
  static uint64_t changes() { return changes_.load(std::memory_order_acquire); }

 private:
  mutable commons::Mutex mutex_;
  std::unordered_map<uint32_t, SsrcRegistryEntry> entries_ GUARDED_BY(mutex_);
  static std::atomic<uint64_t> changes_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_SSRC_REGISTRY_H_
