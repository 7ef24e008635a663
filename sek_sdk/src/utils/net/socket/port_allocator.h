#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_PORT_ALLOCATOR_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_PORT_ALLOCATOR_H_

// Pools of local UDP ports. A UDP server takes its port from the pool it was
// given and returns it when it closes, so that the SDK binds only to ports the
// application allowed. The search for a free port starts at a random position.

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

// Thread: any; shared by servers on any worker, every operation locks.
class IPortAllocator {
 public:
  virtual ~IPortAllocator() = default;
  // True with a port, false when every port of the pool is in use.
  virtual bool allocate(uint16_t* port) = 0;
  // True when the port belongs to the pool (it is then free again).
  virtual bool release(uint16_t port) = 0;
};

// A contiguous range [min, max(min, max)].
class PortAllocator : public IPortAllocator {
 public:
  PortAllocator(uint16_t min_port, uint16_t max_port);
  bool allocate(uint16_t* port) override;
  bool release(uint16_t port) override;

 private:
  const uint16_t min_port_;
  std::vector<bool> in_use_ GUARDED_BY(mutex_);
  Mutex mutex_;
};

// An explicit set of ports.
class PortListAllocator : public IPortAllocator {
 public:
  explicit PortListAllocator(const std::set<uint16_t>& ports);
  bool allocate(uint16_t* port) override;
  bool release(uint16_t port) override;

 private:
  std::vector<std::pair<uint16_t, bool>> entries_ GUARDED_BY(mutex_);  // port, used
  Mutex mutex_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_PORT_ALLOCATOR_H_
