#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_SYSTEM_DUMPS_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_SYSTEM_DUMPS_H_

// The two texts of a system snapshot for support staff: what each worker
// ran last, its slowest tasks and who waits on it now; and the processors
// and memory of the process and the device. Each line ends with a newline
// and a flush.
//
//   std::ostringstream text;
//   dumpThreadTaskHistory(text, pool);
//   dumpSystemInformation(text, currentSystemFacts());

#include <cstdint>
#include <ostream>

namespace qovix {
namespace commons {
class ThreadPool;
}  // namespace commons

namespace util {

struct SystemFacts {
  int64_t processors = 0;  // negative: unknown
  int64_t residentBytes = 0;
  int64_t totalPhysicalBytes = 0;
  int64_t availableBytes = 0;
  int64_t frameBufferPoolBytes = 0;
};

SystemFacts currentSystemFacts();

// The pool's major, callback and event-listener workers, then its named
// workers in the table's order.
void dumpThreadTaskHistory(std::ostream& out, commons::ThreadPool* pool);
void dumpSystemInformation(std::ostream& out, const SystemFacts& facts);

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_SYSTEM_DUMPS_H_
