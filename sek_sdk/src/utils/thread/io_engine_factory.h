#ifndef SEK_SDK_SRC_UTILS_THREAD_IO_ENGINE_FACTORY_H_
#define SEK_SDK_SRC_UTILS_THREAD_IO_ENGINE_FACTORY_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/utils/io_engine/network_engine.h"

namespace qovix {
namespace commons {

class DnsParser;
class DnsQuery;

// Makes the event loops of the workers. Owned by the thread pool; a worker
// keeps a plain pointer and uses it once, in its constructor. The makers of
// the socket objects join it as those objects are built.
struct IoEngineFactory {
  // A new engine owned by the caller.
  std::function<NetworkEngine*()> createEngine;
  // Makes the query object of one name lookup for the process's DnsParser;
  // filled by the base context (the DNS layer sits above the runtime).
  DnsQuery* (*createDnsQuery)(std::shared_ptr<DnsParser> parser, uint32_t id) = nullptr;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_IO_ENGINE_FACTORY_H_
