#ifndef SEK_SDK_SRC_UTILS_THREAD_THREAD_POOL_H_
#define SEK_SDK_SRC_UTILS_THREAD_THREAD_POOL_H_

// The process's registry of workers: the three fixed workers every part of
// the SDK relies on and a bounded table of named workers shared by name. Past
// the table's limit a new name is folded into an existing worker, the entries
// taken in turn.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/event_async_queue.h"
#include "sek_sdk/src/utils/thread/io_engine_factory.h"

namespace qovix {
namespace commons {

struct ThreadPoolStatistics {
  QueueStatistics major;
  std::map<std::string, QueueStatistics> named;
  QueueStatistics callback;
  QueueStatistics eventListener;
  QueueStatistics reserved;  // always zero
};

// Thread: any; getOrCreateWorker() must not be called from a task of a named
// worker that is being released.
class ThreadPool {
 public:
  static constexpr const char* kMajorWorkerName = "QovixMajorWorker";
  static constexpr const char* kCallbackWorkerName = "QovixCallbackWorker";
  static constexpr const char* kEventListenerWorkerName = "QovixEventListenerWorker";

  struct NamedWorker {
    std::string name;  // the names it serves, joined by ","
    uint8_t persistent = 0;
    std::shared_ptr<BaseWorker> worker;
  };

  // Twice the processors online, at least 16 (processors <= 0: unknown).
  static int workerLimitFor(long processors);

  ThreadPool();
  // A table of at most `worker_limit` named workers (for tests).
  explicit ThreadPool(int worker_limit);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The worker serving `name`, made on first request; null for an empty name
  // or a pool without workers.
  std::shared_ptr<BaseWorker> getOrCreateWorker(const char* name, uint8_t persistent);
  // Stops and forgets every named worker not marked persistent.
  void releaseUnflaggedWorkers();
  // Releases the unflagged workers, then stops the event-listener, callback
  // and major workers in that order.
  void stop();
  ThreadPoolStatistics getStatistics();

  const std::shared_ptr<BaseWorker>& majorWorker() const { return major_worker_; }
  const std::shared_ptr<BaseWorker>& callbackWorker() const { return callback_worker_; }
  const std::shared_ptr<BaseWorker>& eventListenerWorker() const { return event_listener_worker_; }
  IoEngineFactory* ioEngineFactory() const { return io_engine_factory_.get(); }
  int limit() const { return limit_; }
  std::vector<NamedWorker> entries();

 private:
  void start();
  void createIoEngine();
  void destroyNamed(const std::shared_ptr<BaseWorker>& worker);

  std::shared_ptr<BaseWorker> major_worker_;
  std::function<std::shared_ptr<BaseWorker>(const std::string&)> create_worker_;
  Mutex lock_;
  std::vector<NamedWorker> entries_ GUARDED_BY(lock_);
  int limit_ = 16;
  uint32_t next_shared_ GUARDED_BY(lock_) = 0;
  std::shared_ptr<BaseWorker> callback_worker_;
  std::shared_ptr<BaseWorker> event_listener_worker_;
  std::unique_ptr<IoEngineFactory> io_engine_factory_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_THREAD_POOL_H_
