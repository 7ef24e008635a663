#include "sek_sdk/src/engine_adapter/video/ssrc_registry.h"

namespace qovix {
namespace rtc {

std::atomic<uint64_t> SsrcRegistry::changes_{0};

void SsrcRegistry::set(uint32_t ssrc, const SsrcRegistryEntry& entry) {
  commons::MutexLock lock(&mutex_);
  entries_[ssrc] = entry;
  changes_.fetch_add(1, std::memory_order_release);
}

void SsrcRegistry::remove(uint32_t ssrc) {
  commons::MutexLock lock(&mutex_);
  entries_.erase(ssrc);
  changes_.fetch_add(1, std::memory_order_release);
}

bool SsrcRegistry::find(uint32_t ssrc, SsrcRegistryEntry* out) const {
  if (out == nullptr) return false;
  commons::MutexLock lock(&mutex_);
  auto it = entries_.find(ssrc);
  if (it == entries_.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace rtc
}  // namespace qovix
