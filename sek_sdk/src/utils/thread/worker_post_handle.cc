#include "sek_sdk/src/utils/thread/worker_post_handle.h"

#include <pthread.h>

#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/sync/asymmetric_fence.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {
namespace {

// One posting thread's mark: its epoch is odd while a post through a handle
// is in progress on that thread. Only that thread writes it, so entering and
// leaving a post move no line that another thread writes. Records are never
// freed (a close may read one while its thread exits) and are reused by
// later threads, so there are as many as threads ever posted at once.
struct alignas(64) PostingRecord {
  std::atomic<uint64_t> epoch{0};
  // Nested posts (a refused task whose destruction posts) leave the epoch
  // to the outermost one. The owning thread's alone.
  int depth = 0;
  // Written under the registry's lock, read under it.
  std::atomic<bool> in_use{false};
  std::atomic<pthread_t> owner{};
  // Set once, before the record is published.
  PostingRecord* next = nullptr;
};

struct Registry {
  Mutex mutex;
  PostingRecord* head GUARDED_BY(mutex) = nullptr;
};

Registry& registry() {
  // Never destroyed: threads post while the process exits.
  static Registry* made = new Registry;
  return *made;
}

PostingRecord* takeRecord() {
  Registry& reg = registry();
  MutexLock lock(&reg.mutex);
  PostingRecord* record = reg.head;
  while (record != nullptr && record->in_use.load(std::memory_order_relaxed)) record = record->next;
  if (record == nullptr) {
    record = new PostingRecord;
    record->next = reg.head;
    reg.head = record;
  }
  record->in_use.store(true, std::memory_order_relaxed);
  record->owner.store(pthread_self(), std::memory_order_relaxed);
  return record;
}

void giveBackRecord(PostingRecord* record) {
  Registry& reg = registry();
  MutexLock lock(&reg.mutex);
  record->in_use.store(false, std::memory_order_relaxed);
}

// The calling thread's record, taken on its first post and given back when
// the thread exits. Plain thread-locals stay usable while the thread's other
// thread-locals are destroyed: a post made after the record went back takes
// one for that post alone.
thread_local PostingRecord* t_record = nullptr;
thread_local bool t_record_gone = false;

struct ThreadRecord {
  PostingRecord* record = nullptr;
  ~ThreadRecord() {
    t_record = nullptr;
    t_record_gone = true;
    giveBackRecord(record);
  }
};

// Marks the calling thread busy posting for its lifetime.
class PostMark {
 public:
  PostMark() {
    record_ = t_record;
    if (record_ == nullptr) record_ = slowRecord();
    if (record_->depth++ == 0) {
      record_->epoch.store(record_->epoch.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
      // Pairs with the close's heavy half: either the close sees this mark
      // or this post sees the handle closed. A full fence here would wait
      // for the poster's earlier writes, as a locked reference count did.
      asymmetricLightFence();
    }
  }
  ~PostMark() {
    if (--record_->depth == 0) {
      // A plain store: nothing here waits for the post's writes to reach
      // the worker's lines.
      record_->epoch.store(record_->epoch.load(std::memory_order_relaxed) + 1,
                           std::memory_order_release);
    }
    if (temporary_) giveBackRecord(record_);
  }
  PostMark(const PostMark&) = delete;
  PostMark& operator=(const PostMark&) = delete;

 private:
  PostingRecord* slowRecord() {
    if (t_record_gone) {
      temporary_ = true;
      return takeRecord();
    }
    thread_local ThreadRecord holder;
    holder.record = takeRecord();
    t_record = holder.record;
    return holder.record;
  }

  PostingRecord* record_ = nullptr;
  bool temporary_ = false;
};

}  // namespace

WorkerPostHandle::WorkerPostHandle(BaseWorker* worker) : worker_(worker) {
  // Before any post through this handle relies on the light half.
  asymmetricFencesReady();
}

int WorkerPostHandle::asyncCall(const Location& location, InlineTask task) {
  PostMark mark;
  BaseWorker* worker = worker_.load(std::memory_order_acquire);
  if (worker == nullptr) return kWorkerNotValid;
  return worker->asyncCall(location, std::move(task));
}

int WorkerPostHandle::asyncCallMade(const Location& location, const InlineTaskMaker& make) {
  PostMark mark;
  BaseWorker* worker = worker_.load(std::memory_order_acquire);
  if (worker == nullptr) return kWorkerNotValid;
  return worker->asyncCallMade(location, make);
}

void WorkerPostHandle::close() {
  if (worker_.exchange(nullptr, std::memory_order_relaxed) == nullptr) return;
  asymmetricHeavyFence();
  // The posts in progress now, each known by its record and epoch; a post
  // that begins later sees the handle closed.
  std::vector<std::pair<PostingRecord*, uint64_t>> busy;
  {
    Registry& reg = registry();
    MutexLock lock(&reg.mutex);
    const pthread_t self = pthread_self();
    for (PostingRecord* record = reg.head; record != nullptr; record = record->next) {
      const uint64_t epoch = record->epoch.load(std::memory_order_acquire);
      if ((epoch & 1) == 0 || !record->in_use.load(std::memory_order_relaxed)) continue;
      if (pthread_equal(record->owner.load(std::memory_order_relaxed), self) != 0) continue;
      busy.emplace_back(record, epoch);
    }
  }
  // Outside the lock: a post in progress may take a record of its own. A
  // post is a few hundred nanoseconds unless its thread was preempted.
  for (const auto& entry : busy) {
    while (entry.first->epoch.load(std::memory_order_acquire) == entry.second) {
      std::this_thread::yield();
    }
  }
}

}  // namespace commons
}  // namespace qovix
