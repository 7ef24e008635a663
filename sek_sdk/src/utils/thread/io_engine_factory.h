#ifndef SEK_SDK_SRC_UTILS_THREAD_IO_ENGINE_FACTORY_H_
#define SEK_SDK_SRC_UTILS_THREAD_IO_ENGINE_FACTORY_H_

#include <functional>

#include "sek_sdk/src/utils/net/engine/network_engine.h"

namespace qovix {
namespace commons {

// Makes the event loops of the workers. Owned by the thread pool; a worker
// keeps a plain pointer and uses it once, in its constructor. The makers of
// the socket objects join it as those objects are built.
struct IoEngineFactory {
  // A new engine owned by the caller.
  std::function<NetworkEngine*()> createEngine;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_IO_ENGINE_FACTORY_H_
