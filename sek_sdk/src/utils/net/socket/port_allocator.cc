#include "sek_sdk/src/utils/net/socket/port_allocator.h"

#include <algorithm>

#include "sek_sdk/src/utils/system/random.h"

namespace qovix {
namespace commons {
namespace {

// Index of the first free slot, searching from a random start and wrapping.
template <typename IsFree>
bool pickFree(size_t n, IsFree is_free, size_t* index) {
  if (n == 0) return false;
  size_t start =
      static_cast<size_t>(uniformIntFromEngine(getRandomEngine(), 1, static_cast<int64_t>(n)));
  for (size_t i = 0; i < n; ++i) {
    size_t pos = (start + i) % n;
    if (is_free(pos)) {
      *index = pos;
      return true;
    }
  }
  return false;
}

}  // namespace

PortAllocator::PortAllocator(uint16_t min_port, uint16_t max_port)
    : min_port_(min_port),
      in_use_(static_cast<size_t>(std::max(min_port, max_port)) - min_port + 1, false) {}

bool PortAllocator::allocate(uint16_t* port) {
  MutexLock lock(&mutex_);
  size_t pos = 0;
  if (!pickFree(
          in_use_.size(),
          [this](size_t i) {
            mutex_.assertHeld();  // called inside the search, under the lock
            return !in_use_[i];
          },
          &pos))
    return false;
  in_use_[pos] = true;
  if (port != nullptr) *port = static_cast<uint16_t>(min_port_ + pos);
  return true;
}

bool PortAllocator::release(uint16_t port) {
  MutexLock lock(&mutex_);
  if (port < min_port_) return false;
  size_t pos = static_cast<size_t>(port - min_port_);
  if (pos >= in_use_.size()) return false;
  in_use_[pos] = false;
  return true;
}

PortListAllocator::PortListAllocator(const std::set<uint16_t>& ports) {
  entries_.reserve(ports.size());
  for (uint16_t p : ports) entries_.emplace_back(p, false);
}

bool PortListAllocator::allocate(uint16_t* port) {
  MutexLock lock(&mutex_);
  size_t pos = 0;
  if (!pickFree(
          entries_.size(),
          [this](size_t i) {
            mutex_.assertHeld();  // called inside the search, under the lock
            return !entries_[i].second;
          },
          &pos))
    return false;
  entries_[pos].second = true;
  if (port != nullptr) *port = entries_[pos].first;
  return true;
}

bool PortListAllocator::release(uint16_t port) {
  MutexLock lock(&mutex_);
  for (auto& entry : entries_) {
    if (entry.first == port) {
      entry.second = false;
      return true;
    }
  }
  return false;
}

}  // namespace commons
}  // namespace qovix
