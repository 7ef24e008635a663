#include "sek_sdk/src/utils/thread/thread_pool.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"

namespace qovix {
namespace commons {

int ThreadPool::workerLimitFor(long processors) {
  long doubled = processors <= 0 ? 2 : 2 * processors;
  return doubled > 15 ? static_cast<int>(doubled) : 16;
}

ThreadPool::ThreadPool() : ThreadPool(workerLimitFor(sysconf(_SC_NPROCESSORS_ONLN))) {}

ThreadPool::ThreadPool(int worker_limit) : limit_(worker_limit > 0 ? worker_limit : 16) { start(); }

ThreadPool::~ThreadPool() {
  stop();
  io_engine_factory_.reset();
  event_listener_worker_.reset();
  callback_worker_.reset();
  std::vector<NamedWorker> kept;
  {
    MutexLock lock(&lock_);
    kept.swap(entries_);
  }
  // The persistent workers: their threads hold a reference to them until
  // unbound, so dropping the table's reference alone would leave them running.
  for (auto& entry : kept) destroyNamed(entry.worker);
  kept.clear();
  major_worker_.reset();
}

void ThreadPool::start() {
  createIoEngine();
  if (!io_engine_factory_) return;
  IoEngineFactory* factory = io_engine_factory_.get();
  major_worker_ = std::make_shared<BaseWorker>(factory, kMajorWorkerName, 4);
  bindWorkerThread(major_worker_, QOVIX_FROM_HERE);
  create_worker_ = [factory](const std::string& name) {
    auto worker = std::make_shared<BaseWorker>(factory, name, 1);
    bindWorkerThread(worker, QOVIX_FROM_HERE);
    return worker;
  };
  major_worker_->syncCall(
      QOVIX_FROM_HERE,
      [this, factory] {
        callback_worker_ = std::make_shared<BaseWorker>(factory, kCallbackWorkerName, 1);
        bindWorkerThread(callback_worker_, QOVIX_FROM_HERE);
        event_listener_worker_ = std::make_shared<BaseWorker>(factory, kEventListenerWorkerName, 1);
        bindWorkerThread(event_listener_worker_, QOVIX_FROM_HERE);
        return 0;
      },
      -1);
}

void ThreadPool::createIoEngine() {
  // First make sure an engine can be made at all, on a thread of its own; a
  // thread that does not answer within 2 s is left behind.
  struct Check {
    AutoResetEvent done;
    std::atomic<bool> valid{false};
  };
  auto check = std::make_shared<Check>();
  std::thread probe([check] {
    NetworkEngine engine(false);
    check->valid.store(engine.isValid());
    check->done.set();
  });
  bool valid = false;
  if (check->done.wait(2000) == 0 || check->valid.load()) {
    probe.join();
    valid = check->valid.load();
  } else {
    probe.detach();
  }
  if (!valid) {
    commons::log(kLogError, "failed to create IO engine by thread directly: EVENT");
    commons::log(kLogError, "FAILED to create event engine factory");
    io_engine_factory_.reset();
    return;
  }
  io_engine_factory_.reset(new IoEngineFactory());
  io_engine_factory_->createEngine = [] { return new NetworkEngine(false); };
  std::unique_ptr<NetworkEngine> test(io_engine_factory_->createEngine());
  if (!test || !test->isValid()) commons::log(kLogError, "failed to create IO engine: EVENT");
}

void ThreadPool::destroyNamed(const std::shared_ptr<BaseWorker>& worker) {
  if (!worker) return;
  worker->asyncCall(QOVIX_FROM_HERE, [] { unbindCurrentThread(); });
  worker->stop();
}

std::shared_ptr<BaseWorker> ThreadPool::getOrCreateWorker(const char* name, uint8_t persistent) {
  if (name == nullptr || *name == '\0') return nullptr;
  MutexLock lock(&lock_);
  if (!create_worker_) return nullptr;
  for (const auto& entry : entries_) {
    if (entry.name == name) return entry.worker;
  }
  if (entries_.size() < static_cast<size_t>(limit_)) {
    NamedWorker entry;
    entry.name = name;
    entry.persistent = persistent;
    entry.worker = create_worker_(name);
    entries_.push_back(entry);
    return entry.worker;
  }
  NamedWorker& shared = entries_[next_shared_ % static_cast<uint32_t>(limit_)];
  ++next_shared_;
  if (shared.name.find(name) == std::string::npos) {
    shared.name += ",";
    shared.name += name;
  }
  shared.persistent |= persistent;
  // The thread's name shows every name the worker serves; the platform keeps
  // the first 15 bytes. Only the thread itself can rename itself.
  std::string title = shared.name;
  shared.worker->asyncCall(QOVIX_FROM_HERE,
                           [title] { prctl(PR_SET_NAME, title.c_str(), 0, 0, 0); });
  return shared.worker;
}

void ThreadPool::releaseUnflaggedWorkers() {
  MutexLock lock(&lock_);
  std::vector<NamedWorker> kept;
  std::vector<NamedWorker> dropped;
  for (auto& entry : entries_) (entry.persistent != 0 ? kept : dropped).push_back(std::move(entry));
  if (create_worker_) {
    for (auto& entry : dropped) destroyNamed(entry.worker);
  }
  entries_.swap(kept);
}

void ThreadPool::stop() {
  releaseUnflaggedWorkers();
  for (const auto* worker : {&event_listener_worker_, &callback_worker_, &major_worker_}) {
    if (!*worker) continue;
    (*worker)->asyncCall(QOVIX_FROM_HERE, [] { unbindCurrentThread(); });
    (*worker)->stop();
  }
}

ThreadPoolStatistics ThreadPool::getStatistics() {
  ThreadPoolStatistics statistics;
  if (major_worker_) major_worker_->getQueueStatistics(&statistics.major);
  {
    MutexLock lock(&lock_);
    for (const auto& entry : entries_) {
      QueueStatistics record;
      if (entry.worker && entry.worker->getQueueStatistics(&record))
        statistics.named[entry.name] = record;
    }
  }
  if (callback_worker_) callback_worker_->getQueueStatistics(&statistics.callback);
  if (event_listener_worker_) event_listener_worker_->getQueueStatistics(&statistics.eventListener);
  return statistics;
}

std::vector<ThreadPool::NamedWorker> ThreadPool::entries() {
  MutexLock lock(&lock_);
  return entries_;
}

}  // namespace commons
}  // namespace qovix
