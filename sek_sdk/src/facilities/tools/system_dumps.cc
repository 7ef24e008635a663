#include "sek_sdk/src/facilities/tools/system_dumps.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/qovix/video_frame_buffer/memory_probe.h"
#include "sek_sdk/src/utils/system/cpu_usage.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace util {
namespace {

void line(std::ostream& out, const std::string& text) { out << text << "\n" << std::flush; }

std::vector<std::shared_ptr<commons::BaseWorker>> workersOf(commons::ThreadPool* pool) {
  std::vector<std::shared_ptr<commons::BaseWorker>> workers;
  if (pool == nullptr) return workers;
  for (const auto& fixed :
       {pool->majorWorker(), pool->callbackWorker(), pool->eventListenerWorker()}) {
    if (fixed) workers.push_back(fixed);
  }
  // entries() copies the table under its mutex; the workers are read after.
  for (const commons::ThreadPool::NamedWorker& named : pool->entries()) {
    if (named.worker) workers.push_back(named.worker);
  }
  return workers;
}

std::string where(const commons::Location& location) {
  return std::string(location.file()) + "(" + std::to_string(location.line()) + ")";
}

void timedList(std::ostream& out, const char* heading,
               const std::vector<commons::TaskHistory::Timed>& entries) {
  line(out, heading);
  for (size_t i = 0; i < entries.size(); ++i) {
    line(out, "    [" + std::to_string(i) + "][" + std::to_string(entries[i].second) + "] " +
                  where(entries[i].first));
  }
}

}  // namespace

SystemFacts currentSystemFacts() {
  SystemFacts facts;
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  facts.processors = processors < 0 ? 0 : processors;
  facts.residentBytes = static_cast<int64_t>(commons::processMemoryBytes());
  facts.totalPhysicalBytes = webrtc::GetTotalPhysicalMemory();
  facts.availableBytes = webrtc::GetAvailableMemory();
  facts.frameBufferPoolBytes = webrtc::FrameBufferPool::Instance()->pooledBytes();
  return facts;
}

void dumpThreadTaskHistory(std::ostream& out, commons::ThreadPool* pool) {
  std::vector<std::shared_ptr<commons::BaseWorker>> workers = workersOf(pool);
  line(out, "<Thread task history>:");
  line(out, "==============");
  for (const auto& worker : workers) {
    line(out, worker->name());
    line(out, "  latest:");
    std::vector<commons::Location> recent = worker->recentTasks();
    for (size_t i = 0; i < recent.size(); ++i) {
      line(out, "    [" + std::to_string(i) + "] " + where(recent[i]));
    }
    timedList(out, "  longest execute time:", worker->slowestByExecuteTime());
    timedList(out, "  longest overall time:", worker->slowestByOverallTime());
    line(out, "");
  }
  line(out, "<Thread current invokers>:");
  line(out, "==============");
  for (const auto& worker : workers) {
    line(out, worker->name() + ":");
    auto pending = worker->syncCalls().pendingCopy();
    for (size_t i = 0; i < pending.size(); ++i) {
      line(out, "    [" + std::to_string(i) + "] " + where(pending[i]->location));
    }
    line(out, "");
  }
}

void dumpSystemInformation(std::ostream& out, const SystemFacts& facts) {
  constexpr int64_t kMb = 1048576;
  line(out, "<System information>:");
  line(out, "==============");
  line(out, "Total CPU number: " + std::to_string(facts.processors < 0 ? 0 : facts.processors));
  line(out, "Memory used by this process: " + std::to_string(facts.residentBytes / kMb) + " MB");
  line(out, "Overall physical memory in system: " + std::to_string(facts.totalPhysicalBytes / kMb) +
                " MB");
  line(out,
       "Free physical memory in system: " + std::to_string(facts.availableBytes / kMb) + " MB");
  line(out, "I420 buffer cache used: " + std::to_string(facts.frameBufferPoolBytes / kMb) + " MB");
}

}  // namespace util
}  // namespace qovix
