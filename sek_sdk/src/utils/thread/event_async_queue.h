#ifndef SEK_SDK_SRC_UTILS_THREAD_EVENT_ASYNC_QUEUE_H_
#define SEK_SDK_SRC_UTILS_THREAD_EVENT_ASYNC_QUEUE_H_

// The task queue of a worker: a first-in-first-out list of tasks served by one
// event of an event loop. Any thread may post; tasks run on the loop's thread.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/inline_task.h"
#include "sek_sdk/src/utils/thread/task_location.h"

struct event;
struct event_base;

namespace qovix {
namespace commons {

// One queued task. Moving leaves the source empty. Destroying a task that has
// a function and a location but never ran logs a warning.
struct async_queue_task {
  async_queue_task() = default;
  explicit async_queue_task(InlineTask fn);
  async_queue_task(async_queue_task&& other) noexcept;
  async_queue_task& operator=(async_queue_task&& other) noexcept;
  async_queue_task(const async_queue_task&) = delete;
  async_queue_task& operator=(const async_queue_task&) = delete;
  ~async_queue_task();

  // In the order a post fills them and a drain reads them, so that a queued
  // task of a small function spans the first two cache lines of its node
  // (see TaskNode); the list of permitted threads, which a post leaves
  // alone, comes last.
  bool executed = false;
  // A worker measures the task (long-task report, history); a synchronous
  // call's task is reported as such.
  bool traced = false;
  bool synchronous = false;
  // Monotonic ms when queued, picked up and, when the executor measured the
  // run, ended.
  int64_t queuedMs = 0;
  int64_t pickedMs = 0;
  int64_t endedMs = 0;
  Location location;
  // Non-zero only for synchronous calls from one worker to another.
  int64_t id = 0;
  // The thread that created the record.
  pthread_t thread = 0;
  InlineTask function;
  // Threads whose waits may run this task, in ascending order.
  std::vector<pthread_t> permitted;
};

struct QueueStatistics {
  uint32_t pendingTasks = 0;
  uint32_t pickedTasks = 0;
  uint32_t averageWaitMs = 0;
  uint32_t maxWaitMs = 0;
  uint64_t cycleSample = 0;
  uint64_t cpuTimeSample = 0;
};

// Results of the queue's posts and waits.
constexpr int kQueueOk = 0;
// The queue was closed before the post (or the wait cannot be made).
constexpr int kQueueClosed = -1;
// The queue closed while the task was being queued.
constexpr int kQueueClosedMeanwhile = -2;
// A plain queue cannot wait for a reply: postWait() answers this.
constexpr int kQueueWaitUnsupported = -1;
// waitEmpty(): the time ran out with tasks still queued or running.
constexpr int kQueueWaitTimedOut = -1;

// The lock of a queue's posted tasks: held for a few instructions, taken by
// every post. A waiter spins on reads of its word, which leave the holder's
// cache line alone, and yields the processor after a while; it never sleeps
// in the kernel, so that neither a post nor the drain makes a system call
// for it (a sleeping waiter would cost the holder a wake-up as well).
class CAPABILITY("mutex") PostLock {
 public:
  void lock() ACQUIRE() {
    if (!locked_.exchange(true, std::memory_order_acquire)) return;
    lockContended();
  }
  void unlock() RELEASE() { locked_.store(false, std::memory_order_release); }

 private:
  void lockContended();
  std::atomic<bool> locked_{false};
};

// Holds a PostLock for its scope.
class SCOPED_CAPABILITY PostLockHolder {
 public:
  explicit PostLockHolder(PostLock* lock) ACQUIRE(lock) : lock_(lock) { lock_->lock(); }
  ~PostLockHolder() RELEASE() { lock_->unlock(); }
  PostLockHolder(const PostLockHolder&) = delete;
  PostLockHolder& operator=(const PostLockHolder&) = delete;

 private:
  PostLock* const lock_;
};

// A queued task in its list node. Nodes are kept for reuse, so that a post
// allocates nothing once the queue has warmed up.
struct TaskNode;
struct NodeChunk;

// Thread: any may call any operation; tasks run on the loop's thread (or on
// the thread that closes or clears the queue with `run`).
//
// A post appends its task to its thread's stripe, an array under a lock of
// its own, which the drain takes once per batch. A drain takes every queued task at once and
// claims them one by one; a clear, a
// capacity drop or runTasks() claims the tasks of that batch that have not
// started, so they count as queued until they run.
class EventAsyncQueue {
 public:
  using Executor = std::function<void(async_queue_task&)>;

  // Creates the queue's event on `base`; isClosed() tells whether that failed.
  EventAsyncQueue(struct event_base* base, Executor executor, std::string name);
  EventAsyncQueue(const EventAsyncQueue&) = delete;
  EventAsyncQueue& operator=(const EventAsyncQueue&) = delete;
  virtual ~EventAsyncQueue();

  // A stamp of 0 means now (monotonic ms, taskClockMs). kQueueOk posted, kQueueClosed or
  // kQueueClosedMeanwhile when closed;
  // a refused task stays with the caller.
  virtual int post(InlineTask function, int64_t stamp = 0);
  virtual int postTask(async_queue_task&& task, int64_t stamp = 0);
  // postTask() of a task with the given function and location (stamped
  // with the location's time), built in place: what a worker posts.
  int postLocated(InlineTask&& function, const Location& location, bool traced);
  // postLocated() of the function that `make` builds in the queued node
  // itself (in a task of its own when the queue is closed).
  int postLocatedMade(const InlineTaskMaker& make, const Location& location, bool traced);
  // Not supported by a plain queue: kQueueWaitUnsupported.
  virtual int postWait(std::function<void()> function, int* reply, int timeout_ms);
  virtual void setPriority(int priority);
  // 0 is unlimited; a full queue drops its oldest task for each new one.
  virtual void setCapacity(uint32_t capacity);
  // How long (ms) the loop's own drain runs tasks before it hands the loop
  // back to its sockets and timers (4 by default). Tests that count wake-ups
  // widen it so that a preempted drain does not hand back.
  void setLoopShare(int64_t ms) { loop_share_ms_.store(ms, std::memory_order_relaxed); }
  virtual size_t size();
  virtual bool empty();
  // Runs, on the calling thread, the queued synchronous tasks that `key` may
  // run; the others stay queued in order. True when one ran.
  virtual bool runTasks(pthread_t key);
  // Runs (`run`) or drops every queued task.
  virtual void clear(bool run);
  // Runs what is left on the calling thread and refuses later posts.
  virtual void close();
  virtual bool isClosed() const { return closed_.load(); }
  // Fills `out` and starts a new measuring interval; always true.
  virtual bool getStatistics(QueueStatistics* out);
  virtual int64_t lastPickupTime() const { return last_pickup_ms_.load(std::memory_order_relaxed); }
  // kQueueOk once no task is queued or running, kQueueWaitTimedOut when the
  // time ran out.
  virtual int waitEmpty(int timeout_ms);
  // Replies to a postWait(); nothing on a plain queue.
  virtual void complete(int value);

  const std::string& name() const { return name_; }
  // Whether a drain is running (or looking for posts before the loop
  // sleeps): a task posted now runs without waking the loop.
  bool draining() const { return draining_.load(std::memory_order_relaxed) != 0; }
  uint64_t dropCount();
  // Takes the tasks posted so far into the queue's own list, as a drain does
  // first (so that onTakenIn() has seen every post).
  void takeIn();
  // The spare nodes the queue keeps for its producers.
  size_t spareNodes();
  // How long (ms) spare nodes that no producer takes stay with a queue, and
  // in the process's reserve beyond the few it always keeps (10 s); tests
  // shorten it.
  static void setSpareWindowForTesting(int64_t ms);

 protected:
  // Called, under the queue's lock, with the newest of the tasks just taken
  // in from the posting threads (at most kTakenInShown), newest first.
  static constexpr size_t kTakenInShown = 5;
  virtual void onTakenInLocked(const async_queue_task* const* newest_first, size_t count) {
    (void)newest_first;
    (void)count;
  }

 private:
  using Lock = std::unique_lock<AdaptiveMutex>;

  static void onEvent(int fd, short what, void* arg);
  // Wakes the loop to drain the queue.
  void wake();
  // Runs every queued task; entered and left with `lock` held, released
  // while a task runs. From `yield_at_ms` on (0: never) it leaves the rest to
  // the loop's next turn.
  void drainLocked(Lock& lock, int64_t now_ms, int64_t yield_at_ms = 0);
  // A drain that starts while another one's batch is running: it claims the
  // rest of that batch and then single tasks.
  void drainNestedLocked(Lock& lock);
  // Runs the tasks of the batch from `first`, taken at `now_ms`, that it
  // claims, without the lock; answers the time the last one ended, and the
  // batch's nodes in chunks through `chunks` (which may hold an empty chunk
  // to fill first).
  int64_t runBatch(TaskNode* first, int64_t now_ms, NodeChunk** chunks);
  TaskNode* claimFromBatch();
  // The oldest queued task, from the running batch or the list; null when
  // none. Lock held.
  TaskNode* takeOldestLocked(bool* from_batch);
  // Takes the oldest queued task out of its node and records its pickup;
  // false when there is none. Lock held.
  bool pickOldestLocked(async_queue_task* task);
  // Runs a picked task with the lock released, counted as running.
  void runPickedLocked(Lock& lock, async_queue_task& task);
  size_t sizeLocked() const;
  bool idleLocked() const;
  void notifyIdleLocked();
  // A node for a post: from the thread's cache, else a chunk of the queue's
  // spare nodes goes to the cache, else a new node is made.
  TaskNode* takeNode();
  TaskNode* takeSpareNode();
  // Queues a filled node; kQueueOk, or kQueueClosedMeanwhile (the
  // node is left to the caller).
  int enqueue(TaskNode* node);
  // After a post to a queue with a capacity: drops the oldest task when the
  // queue held more than its capacity.
  void dropForCapacity();
  void lowerQueuedBound(int64_t claimed) {
    claimed_.fetch_add(static_cast<uint32_t>(claimed), std::memory_order_relaxed);
  }
  // Whether posted tasks wait in the stripes.
  bool hasIncoming() const;
  // Moves the posted tasks from the stripes to the list, in posting order.
  void absorbLocked();
  // Sets whether every stripe takes posts.
  void setAccepting(bool accepting);
  // Appends `count` nodes, oldest first.
  void appendLocked(TaskNode* const* nodes, size_t count);
  void logClosed(int code) const;
  void linkLocked(TaskNode* node);
  // Keeps chunks for the producers up to the bound, and hands the spares
  // that no producer took during a window that ends to the reserve; answers
  // the chunks not kept (some of them emptied), for the reserve, and sets
  // `window_ended` when a window ended.
  NodeChunk* keepChunksLocked(NodeChunk* chunks, int64_t now_ms, bool* window_ended);
  // Changes the count of spare nodes, and the process's count with it.
  void countSpareLocked(int64_t change);
  // The waits of picked tasks, counted by the picking thread and published
  // to the statistics in one step.
  struct PickupTally {
    uint32_t picked = 0;
    uint32_t totalWaitMs = 0;
    uint32_t maxWaitMs = 0;
  };
  void recordPickup(async_queue_task& task, int64_t now_ms, PickupTally* tally);
  void publishPickups(PickupTally* tally);
  // publishPickups() for the drain of the running batch.
  void publishBatchPickups(PickupTally* tally);
  void resetWaitBookkeeping();

  struct event* event_ = nullptr;
  int wake_fd_ = -1;
  bool edge_triggered_ = false;
  std::atomic<bool> closed_{true};
  std::atomic<uint32_t> capacity_{0};
  std::atomic<int64_t> loop_share_ms_;
  Executor executor_;
  const std::string name_;
  std::atomic<bool> clearing_{false};

  // A growable array of nodes, with each node's place in the posting order
  // beside it (a merge reads the numbers without touching the nodes, which
  // were written on other processors), that keeps its room. Smaller than a
  // vector, so that a post's lock, array, count and flag share one cache
  // line.
  struct NodeArray {
    TaskNode** data = nullptr;
    uint64_t* orders = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
  };
  static void pushNode(NodeArray* array, TaskNode* node, uint64_t order);
  static void freeNodes(NodeArray* array);

  // The producers': the posted tasks that no drain has taken in yet, in
  // stripes. A thread always posts into the same stripe (threads are dealt
  // out in turn), so producers on different processors write no line in
  // common but the posting counter: the stripes' locks and arrays sit on
  // lines of their own. A task's place in the posting order is a number
  // from that counter, taken under its stripe's lock, so each stripe is in
  // order and a drain merges them: the queue stays first in, first out
  // across threads, not only per thread (a post that happened before
  // another, through any synchronisation, runs first). An array per stripe
  // rather than a linked stack: a drain taking in a batch knows every
  // node's address at once and fetches them side by side.
  static constexpr size_t kStripes = 8;
  struct alignas(64) Stripe {
    PostLock lock;
    NodeArray nodes GUARDED_BY(lock);
    // Whether the queue still takes posts.
    bool accepting GUARDED_BY(lock) = false;
    // Whether `nodes` holds tasks, for a drain that passes over empty
    // stripes without their locks. Written under the lock; a post sets it
    // before it takes its number (see absorbLocked()).
    std::atomic<bool> filled{false};
  };
  static_assert(sizeof(PostLock) + sizeof(NodeArray) + 2 * sizeof(bool) <= 64,
                "a post's lock and the fields it writes under it fit one cache line");
  Stripe stripes_[kStripes];
  // Tasks posted so far: the posting order. Less the tasks claimed since
  // (modulo 2^32), it is never below the number of queued tasks; a post to a
  // queue with a capacity takes the queue's lock only when that passes the
  // capacity.
  alignas(64) std::atomic<uint64_t> posted_{0};
  // Stripes holding tasks (and held tasks, see `held_`), for readers
  // without their locks: raised by the post that finds its stripe empty,
  // lowered by the drain that empties it.
  // Set by the same post, `doorbell_` is what a drain looking for posts
  // before the loop sleeps watches. Drain loops in progress: a post needs no
  // wake-up while one runs.
  alignas(64) std::atomic<uint32_t> has_incoming_{0};
  std::atomic<bool> doorbell_{false};
  std::atomic<int> draining_{0};
  // Tasks claimed from the queue (lowered again by tasks put back), modulo
  // 2^32; a drain counts a chunk of its batch at a time.
  std::atomic<uint32_t> claimed_{0};

  // Under the lock: the queued tasks taken in, oldest first, and the spare
  // nodes, kept in chunks.
  alignas(64) AdaptiveMutex mutex_;
  TaskNode* head_ = nullptr;
  TaskNode* tail_ = nullptr;
  size_t count_ = 0;
  uint64_t next_seq_ = 0;
  uint64_t drop_count_ = 0;
  // The arrays swapped with the stripes' when the tasks are taken in.
  NodeArray absorbing_[kStripes];
  // Tasks taken from the stripes that wait for the next take-in, in posting
  // order: a post may have its number and not yet be in its stripe, so a
  // take-in passes on only the tasks numbered before it began (those are
  // all in), never one that a missing task must precede. Counted as one
  // stripe in `has_incoming_` while not empty; `held_taken_` is its
  // counterpart during a take-in.
  NodeArray held_;
  NodeArray held_taken_;
  NodeChunk* spare_ = nullptr;
  // An emptied chunk kept for the next batch (see keepChunksLocked()).
  NodeChunk* empty_chunk_ = nullptr;
  size_t spare_count_ = 0;
  size_t spare_limit_;
  int64_t spare_raised_ms_ = 0;
  // The fewest spare nodes since the window began at
  // `spare_window_start_ms_`: as many sat unused all along.
  size_t spare_low_ = 0;
  int64_t spare_window_start_ms_ = 0;

  // The drain's: the next task of the running batch that nobody has claimed
  // (null once all are claimed), and its last task.
  alignas(64) std::atomic<TaskNode*> cursor_{nullptr};
  TaskNode* batch_last_ = nullptr;
  bool batch_active_ = false;
  // Tasks run outside a batch (nested drains, runTasks).
  int loose_running_ = 0;
  int idle_waiters_ = 0;
  std::condition_variable_any idle_cond_;
  // Wait bookkeeping: written by the thread that picks a task up, read and
  // reset by getStatistics() from any thread, without the queue's lock.
  std::atomic<uint32_t> total_wait_ms_{0};
  std::atomic<uint32_t> picked_count_{0};
  // The pickups of batch drains: running totals that only the drain of the
  // running batch writes (one at a time, handed on under the lock), so that
  // counting a task takes no locked instruction; getStatistics() reports
  // what they gained since it last looked (`*_seen_`, under the lock).
  std::atomic<uint64_t> batch_picked_{0};
  std::atomic<uint64_t> batch_wait_ms_{0};
  uint64_t batch_picked_seen_ = 0;
  uint64_t batch_wait_ms_seen_ = 0;
  std::atomic<int32_t> max_wait_ms_{0};
  std::atomic<int64_t> last_pickup_ms_{0};
  std::atomic<uint64_t> cycle_sample_{0};
  std::atomic<int64_t> cpu_time_sample_{0};
  std::atomic<int64_t> last_sample_ms_{0};
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_EVENT_ASYNC_QUEUE_H_
