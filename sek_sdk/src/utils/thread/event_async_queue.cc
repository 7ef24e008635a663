#include "sek_sdk/src/utils/thread/event_async_queue.h"

#include <event2/event.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/system_info.h"
#include "sek_sdk/src/utils/thread/queue_wake_ups.h"
#include "sek_sdk/src/utils/thread/spin_wait.h"

namespace qovix {
namespace commons {

namespace {
// Nodes and chunks made and freed by every queue, and the nodes the queues
// keep as spares: what a long run's measurements read (queue_wake_ups.h).
// Counted where nodes are made and freed, never on a post that reuses one.
std::atomic<uint64_t> g_nodes_made{0};
std::atomic<uint64_t> g_nodes_freed{0};
std::atomic<uint64_t> g_chunks_made{0};
std::atomic<uint64_t> g_chunks_freed{0};
std::atomic<int64_t> g_spare_nodes{0};
}  // namespace

// Aligned to cache lines, so that a node spans as few as its size allows:
// each line a post fills is one the drain's processor held last. Four lines:
// the links, the task's times, location and thread, and its function's
// operations and first 24 bytes in the first two; the rest of a larger
// function in the third; the task's list of permitted threads in the fourth.
// (With 32-bit pointers the same fields take three lines.)
struct alignas(64) TaskNode {
  TaskNode() { g_nodes_made.fetch_add(1, std::memory_order_relaxed); }
  ~TaskNode() { g_nodes_freed.fetch_add(1, std::memory_order_relaxed); }
  TaskNode(const TaskNode&) = delete;
  TaskNode& operator=(const TaskNode&) = delete;

  TaskNode* next = nullptr;
  // Order in the queue's list, for counting the tasks of a batch.
  uint64_t seq = 0;
  async_queue_task task;
};
static_assert(sizeof(TaskNode) == (sizeof(void*) == 8 ? 256 : 192),
              "a node spans whole cache lines");

// Spare nodes travel in chunks: the nodes' addresses side by side, written
// by the drain that ran them. A producer taking nodes from a chunk knows
// the addresses of those it takes next without reading a node, so it asks
// for them several posts ahead; following links between nodes, each one
// last written on the drain's processor, it would wait for every transfer
// in turn.
struct NodeChunk {
  NodeChunk() { g_chunks_made.fetch_add(1, std::memory_order_relaxed); }
  ~NodeChunk() { g_chunks_freed.fetch_add(1, std::memory_order_relaxed); }
  NodeChunk(const NodeChunk&) = delete;
  NodeChunk& operator=(const NodeChunk&) = delete;

  static constexpr size_t kNodes = 64;
  NodeChunk* next = nullptr;
  uint32_t size = 0;
  TaskNode* nodes[kNodes];
};

namespace {

const char kTag[] = "[EAQ]";
// How long (us) a drain that emptied the queue looks for new posts before the
// loop sleeps: a producer that posts again within it needs no wake-up.
constexpr int kIdleSpinUs = 5;
// How long the loop's own drain runs tasks before it hands the loop back to
// its sockets and timers, when posts keep the queue from running empty.
constexpr int64_t kLoopShareMs = 4;
// Spare nodes travel in chunks, so that taking a few is one step. A queue
// keeps enough of them for twice its largest recent batch, at least
// kMinSpareNodes and at most kMaxSpareNodes; the bound halves after 10 s
// without a batch that large. A bound below a recurring burst would make each
// burst allocate what the one before freed, and the allocator hand the pages
// back and fault them in again every time. The floor stays small: nodes
// travel (a producer takes a chunk of one queue's spares and posts to
// another, whose drain keeps them), so every queue of the process fills up
// to its floor over time: with a floor of a thousand nodes, a long call grew
// by a quarter of a megabyte a minute for tens of minutes.
constexpr size_t kChunkNodes = NodeChunk::kNodes;
constexpr size_t kMinSpareNodes = kChunkNodes;  // one chunk
constexpr size_t kMaxSpareNodes = 131072;
constexpr int64_t kSpareDecayMs = 10000;
// The bound alone lets a queue keep nodes that its producers no longer take:
// a queue whose drain gets back the nodes that producers carried from other
// queues fills up to its bound, while those queues' producers make new ones,
// so a steady process went on adding nodes for the better part of an hour.
// Spares that no producer took for a whole window go to the process's
// reserve, where the producers of every queue find them.
std::atomic<int64_t> g_spare_window_ms{10000};
// Looks at a taken post lock before the waiter yields the processor.
constexpr int kPostLockSpins = 128;

std::atomic<uint64_t> g_wake_ups{0};

// The stripe each thread posts into, dealt out in turn at its first post.
std::atomic<uint32_t> g_next_stripe{0};
thread_local uint32_t t_stripe = UINT32_MAX;

inline size_t threadStripe(size_t stripes) {
  if (t_stripe == UINT32_MAX) t_stripe = g_next_stripe.fetch_add(1, std::memory_order_relaxed);
  return t_stripe % stripes;
}

// The calling thread's empty nodes: a chunk of a queue's spare nodes, of
// which those from `t_cache_next` on are still unused.
// Plain thread-locals stay usable while the thread's other thread-locals are
// destroyed (a worker released at thread exit posts).
thread_local NodeChunk* t_cache = nullptr;
thread_local uint32_t t_cache_next = 0;
thread_local bool t_cache_closed = false;
// The chunk this thread last used up, kept for the next queue it takes
// nodes from: that queue's drain files the nodes of its next batch in it.
// Deleted here, it would be memory the drain's thread allocated, freed on
// another one at every turn of a hand-off (a synchronous call empties a
// chunk of one node per call).
thread_local NodeChunk* t_emptied = nullptr;

// Deletes a chunk's nodes from `from` on, and the chunk.
void deleteChunk(NodeChunk* chunk, uint32_t from) {
  for (uint32_t i = from; i < chunk->size; ++i) delete chunk->nodes[i];
  delete chunk;
}

void deleteList(TaskNode* node) {
  while (node != nullptr) {
    TaskNode* next = node->next;
    delete node;
    node = next;
  }
}

void deleteChunks(NodeChunk* chunk) {
  while (chunk != nullptr) {
    NodeChunk* next = chunk->next;
    deleteChunk(chunk, 0);
    chunk = next;
  }
}

// The process's reserve of spare nodes, and of empty chunks to carry them.
// Nodes travel between queues (a producer takes a chunk of one queue's
// spares and posts them to others), so some queues' drains get more nodes
// than they keep while the producers of others find none. Deleted where
// they pile up and made anew where they run short, they were a steady
// stream of blocks made on one thread and freed on another, which spread
// the heap of every thread that posts over a long call (the small threads'
// heaps each filled their first 132 kB in a quarter of an hour). What a
// queue does not keep comes here instead, and a producer whose queue has no
// spare nodes takes from here before it makes any; chunks likewise. The
// bound keeps a burst's nodes from staying for the process's life. Plain
// data behind a constant-initialised lock: usable while the process exits.
// Nodes that no producer took from the reserve for a whole window are
// freed, but for kKeptReserveNodes, which absorb the queues' usual ebb and
// flow: a burst's nodes go, while a steady process makes and frees none.
constexpr uint32_t kMaxReserveNodes = 1024;
constexpr uint32_t kKeptReserveNodes = 4 * NodeChunk::kNodes;
constexpr uint32_t kMaxReserveChunks = 64;
Mutex g_reserve_mutex;
// Chunks holding nodes; only the first may be less than full.
NodeChunk* g_reserve_nodes GUARDED_BY(g_reserve_mutex) = nullptr;
uint32_t g_reserve_node_count GUARDED_BY(g_reserve_mutex) = 0;
NodeChunk* g_reserve_chunks GUARDED_BY(g_reserve_mutex) = nullptr;
uint32_t g_reserve_chunk_count GUARDED_BY(g_reserve_mutex) = 0;
// The fewest reserved nodes since the window began.
uint32_t g_reserve_low GUARDED_BY(g_reserve_mutex) = 0;
int64_t g_reserve_window_start_ms GUARDED_BY(g_reserve_mutex) = 0;
TaskNode* makeNode() { return new TaskNode(); }

// Files an empty chunk; answers it when the reserve has no room for it.
NodeChunk* reserveEmptyChunkLocked(NodeChunk* chunk) REQUIRES(g_reserve_mutex) {
  if (g_reserve_chunk_count >= kMaxReserveChunks) return chunk;
  chunk->size = 0;
  chunk->next = g_reserve_chunks;
  g_reserve_chunks = chunk;
  ++g_reserve_chunk_count;
  return nullptr;
}

void noteReserveTakenLocked() REQUIRES(g_reserve_mutex) {
  g_reserve_low = std::min(g_reserve_low, g_reserve_node_count);
}

// At the end of a window, moves the chunks of the nodes that stayed in the
// reserve all along, beyond those always kept, to `left_over`; true when
// the window ended.
bool trimReserveLocked(int64_t now_ms, NodeChunk** left_over) REQUIRES(g_reserve_mutex) {
  if (now_ms - g_reserve_window_start_ms < g_spare_window_ms.load(std::memory_order_relaxed))
    return false;
  uint32_t idle = g_reserve_low > kKeptReserveNodes ? g_reserve_low - kKeptReserveNodes : 0;
  // Whole chunks: only the first may be less than full.
  while (g_reserve_nodes != nullptr && g_reserve_nodes->size <= idle) {
    NodeChunk* chunk = g_reserve_nodes;
    g_reserve_nodes = chunk->next;
    g_reserve_node_count -= chunk->size;
    idle -= chunk->size;
    chunk->next = *left_over;
    *left_over = chunk;
  }
  g_reserve_window_start_ms = now_ms;
  return true;
}

// Files the nodes of each chunk of the list `chunks` and the chunks
// themselves, up to the bounds; deletes what does not fit.
void reserveChunks(NodeChunk* chunks) {
  NodeChunk* left_over = nullptr;
  const auto now_ms = static_cast<int64_t>(tickMs());
  {
    MutexLock lock(&g_reserve_mutex);
    const bool window_ended = trimReserveLocked(now_ms, &left_over);
    for (NodeChunk* chunk = chunks; chunk != nullptr;) {
      NodeChunk* next = chunk->next;
      // Into the first chunk while it has room, so that the reserve's
      // chunks stay full and a producer takes many nodes at once.
      NodeChunk* first = g_reserve_nodes;
      uint32_t taken = 0;
      while (taken < chunk->size && first != nullptr && first->size < NodeChunk::kNodes &&
             g_reserve_node_count < kMaxReserveNodes) {
        first->nodes[first->size++] = chunk->nodes[chunk->size - 1 - taken];
        ++taken;
        ++g_reserve_node_count;
      }
      chunk->size -= taken;
      if (chunk->size != 0 && g_reserve_node_count + chunk->size <= kMaxReserveNodes) {
        g_reserve_node_count += chunk->size;
        chunk->next = g_reserve_nodes;
        g_reserve_nodes = chunk;
      } else if (chunk->size != 0 || (chunk = reserveEmptyChunkLocked(chunk)) != nullptr) {
        chunk->next = left_over;
        left_over = chunk;
      }
      chunk = next;
    }
    // The new window begins with what the reserve holds now.
    if (window_ended) g_reserve_low = g_reserve_node_count;
  }
  deleteChunks(left_over);
}

// A chunk of reserved nodes, or null when the reserve has none.
NodeChunk* takeReservedNodes() {
  MutexLock lock(&g_reserve_mutex);
  NodeChunk* chunk = g_reserve_nodes;
  if (chunk == nullptr) return nullptr;
  g_reserve_nodes = chunk->next;
  g_reserve_node_count -= chunk->size;
  noteReserveTakenLocked();
  chunk->next = nullptr;
  return chunk;
}

// Fills `chunk` up to `count` nodes, from the reserve first.
void topUpChunk(NodeChunk* chunk, uint32_t count) {
  NodeChunk* left_over = nullptr;
  {
    MutexLock lock(&g_reserve_mutex);
    while (chunk->size < count && g_reserve_nodes != nullptr) {
      NodeChunk* first = g_reserve_nodes;
      while (chunk->size < count && first->size != 0) {
        chunk->nodes[chunk->size++] = first->nodes[--first->size];
        --g_reserve_node_count;
      }
      noteReserveTakenLocked();
      if (first->size != 0) break;
      g_reserve_nodes = first->next;
      if (reserveEmptyChunkLocked(first) != nullptr) {
        first->next = left_over;
        left_over = first;
      }
    }
  }
  deleteChunks(left_over);
  while (chunk->size < count) chunk->nodes[chunk->size++] = makeNode();
}

// An empty chunk, from the reserve when it has one.
NodeChunk* takeEmptyChunk() {
  {
    MutexLock lock(&g_reserve_mutex);
    NodeChunk* chunk = g_reserve_chunks;
    if (chunk != nullptr) {
      g_reserve_chunks = chunk->next;
      --g_reserve_chunk_count;
      chunk->next = nullptr;
      return chunk;
    }
  }
  return new NodeChunk;
}

// Files a chunk's nodes from `from` on, and the chunk.
void reserveChunk(NodeChunk* chunk, uint32_t from) {
  if (from != 0) {
    std::copy(chunk->nodes + from, chunk->nodes + chunk->size, chunk->nodes);
    chunk->size -= from;
  }
  chunk->next = nullptr;
  reserveChunks(chunk);
}

struct CacheReleaser {
  bool armed = false;
  ~CacheReleaser() {
    t_cache_closed = true;
    if (t_cache != nullptr) reserveChunk(t_cache, t_cache_next);
    t_cache = nullptr;
    t_cache_next = 0;
    if (t_emptied != nullptr) reserveChunk(t_emptied, t_emptied->size);
    t_emptied = nullptr;
  }
};
thread_local CacheReleaser t_releaser;

// The lines of a node that a post may fill: its first two, and the third
// for a function of more than 24 bytes. A post leaves the task's list of
// permitted threads, in the fourth line, alone (see fillTask()); taking that
// line as well would pull it away from the drain, which reads it after every
// task.
constexpr size_t kPostedBytes = 192;
constexpr size_t kPermittedLine = 192;

// Whether the processor has a prefetch for writing: one that takes the line
// exclusive at once, where a plain prefetch fetches it shared and the write
// then waits for the other copies to go. (Without it the instruction's
// encoding is a no-op on many processors, but not promised to be on all.)
bool detectWritePrefetch() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & (1u << 8)) != 0;
#else
  return true;
#endif
}
const bool kHasWritePrefetch = detectWritePrefetch();

// Asks for the cache line at `address` to be written soon. Never faults,
// whatever the address.
inline void prefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  if (kHasWritePrefetch) {
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
  } else {
    __builtin_prefetch(address, 1);
  }
#else
  __builtin_prefetch(address, 1);
#endif
}

inline void prefetchNodeForWrite(TaskNode* node) {
  const char* bytes = reinterpret_cast<const char*>(node);
  for (size_t offset = 0; offset < kPostedBytes; offset += 64) prefetchForWrite(bytes + offset);
}

// How many posts ahead a producer asks for the nodes it will fill: a node
// comes from the drain's processor, which takes longer than a post.
constexpr uint32_t kPrefetchAhead = 4;
// The fewest nodes a producer takes from a queue's spare ones at a time.
constexpr uint32_t kTopUpNodes = 16;
static_assert(kTopUpNodes <= NodeChunk::kNodes, "a chunk holds them");
// How many tasks ahead a drain asks for the nodes it will run.
constexpr int kFetchAhead = 8;
// How many slots ahead a post asks for its stripe's array: a line of them.
constexpr uint32_t kSlotsAhead = 64 / sizeof(uint64_t);

// A node from the calling thread's cache; null when it is empty.
TaskNode* takeCachedNode() {
  NodeChunk* chunk = t_cache;
  if (chunk == nullptr) return nullptr;
  const uint32_t index = t_cache_next++;
  TaskNode* node = chunk->nodes[index];
  if (index + kPrefetchAhead < chunk->size)
    prefetchNodeForWrite(chunk->nodes[index + kPrefetchAhead]);
  if (t_cache_next == chunk->size) {
    t_cache = nullptr;
    t_cache_next = 0;
    if (t_cache_closed || t_emptied != nullptr) {
      reserveChunk(chunk, chunk->size);
    } else {
      t_emptied = chunk;
    }
  }
  node->next = nullptr;
  return node;
}

// Lets go of a task that has run, keeping its node for reuse.
inline void finishTask(async_queue_task& task) {
  if (task.executed) {
    task.function = nullptr;
    if (!task.permitted.empty()) task.permitted.clear();
  } else {
    async_queue_task dropped(std::move(task));  // reports itself unexecuted
  }
}

// Fills the emptied task of a spare node, but for its function, for a post
// from this thread.
inline void fillTaskRecord(async_queue_task& task, int64_t queued_ms, const Location& location,
                           bool traced) {
  task.executed = false;
  task.traced = traced;
  task.synchronous = false;
  task.queuedMs = queued_ms;
  task.pickedMs = 0;
  task.endedMs = 0;
  task.location = location;
  task.id = 0;
  task.thread = pthread_self();
  // A spare node's list of permitted threads is already empty (see
  // finishTask()): not touching it keeps the node's last line out of a post.
}

inline void fillTask(async_queue_task& task, InlineTask&& function, int64_t queued_ms,
                     const Location& location, bool traced) {
  task.function = std::move(function);
  fillTaskRecord(task, queued_ms, location, traced);
}

inline int64_t locatedStamp(const Location& location) {
  return location.createdMs() > 0 ? location.createdMs() : static_cast<int64_t>(tickMs());
}

}  // namespace

uint64_t queueWakeUps() { return g_wake_ups.load(std::memory_order_relaxed); }

uint64_t queueNodesMade() { return g_nodes_made.load(std::memory_order_relaxed); }

uint32_t queueReservedNodes() {
  MutexLock lock(&g_reserve_mutex);
  return g_reserve_node_count;
}

uint64_t queueNodesLive() {
  return g_nodes_made.load(std::memory_order_relaxed) -
         g_nodes_freed.load(std::memory_order_relaxed);
}

uint64_t queueSpareNodes() {
  return static_cast<uint64_t>(std::max<int64_t>(0, g_spare_nodes.load(std::memory_order_relaxed)));
}

uint64_t queueChunksLive() {
  return g_chunks_made.load(std::memory_order_relaxed) -
         g_chunks_freed.load(std::memory_order_relaxed);
}

async_queue_task::async_queue_task(InlineTask fn)
    : thread(pthread_self()), function(std::move(fn)) {}

// A moved-from task is left empty (as default-constructed), so it is never
// run or counted twice.
async_queue_task::async_queue_task(async_queue_task&& other) noexcept { *this = std::move(other); }

async_queue_task& async_queue_task::operator=(async_queue_task&& other) noexcept {
  if (this == &other) return *this;
  function = std::move(other.function);
  id = other.id;
  thread = other.thread;
  permitted = std::move(other.permitted);
  location = std::move(other.location);
  executed = other.executed;
  traced = other.traced;
  synchronous = other.synchronous;
  queuedMs = other.queuedMs;
  pickedMs = other.pickedMs;
  endedMs = other.endedMs;
  other.function = nullptr;
  other.id = 0;
  other.thread = 0;
  other.permitted.clear();
  other.executed = false;
  other.traced = false;
  other.synchronous = false;
  other.queuedMs = 0;
  other.pickedMs = 0;
  other.endedMs = 0;
  return *this;
}

async_queue_task::~async_queue_task() {
  if (function && !executed && !location.empty()) {
    commons::log(kLogWarning,
                 "async_queue_task: destroying UNEXECUTED task: id: %lld, location: %s",
                 static_cast<long long>(id), locationText(location).c_str());
  }
}

EventAsyncQueue::EventAsyncQueue(struct event_base* base, Executor executor, std::string name)
    : loop_share_ms_(kLoopShareMs),
      executor_(std::move(executor)),
      name_(std::move(name)),
      spare_limit_(kMinSpareNodes) {
  // The loop is woken through a counter of the queue's own: activating an
  // event from another thread takes the loop's lock, which the loop holds on
  // its way to sleep, so a producer waking it would often wait for the loop
  // thread to be scheduled. Without one, the event is activated.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Edge-triggered, each write to the counter raises the event once, so a
  // wake-up costs the loop no read to reset it; the counter cannot fill in
  // practice (2^64 - 1 wake-ups).
  edge_triggered_ =
      base != nullptr && wake_fd_ >= 0 && (event_base_get_features(base) & EV_FEATURE_ET) != 0;
  if (base != nullptr)
    event_ = event_new(base, wake_fd_, EV_READ | EV_PERSIST | (edge_triggered_ ? EV_ET : 0),
                       &EventAsyncQueue::onEvent, this);
  if (event_ == nullptr || event_add(event_, nullptr) != 0) {
    commons::log(kLogError, "%s: failed to create event async queue (%s)", kTag, name_.c_str());
    return;
  }
  setAccepting(true);
  closed_.store(false);
  commons::log(kLogDebug, "%s: event async queue created (%s): %p", kTag, name_.c_str(),
               static_cast<void*>(this));
}

EventAsyncQueue::~EventAsyncQueue() {
  if (event_ != nullptr) {
    if (event_del(event_) != 0)
      commons::log(kLogError, "%s: failed to delete event (%s)", kTag, name_.c_str());
    event_free(event_);
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  TaskNode* left = nullptr;
  NodeChunk* spare = nullptr;
  {
    Lock lock(mutex_);
    absorbLocked();
    left = head_;
    head_ = tail_ = nullptr;
    count_ = 0;
    spare = spare_;
    spare_ = nullptr;
    countSpareLocked(-static_cast<int64_t>(spare_count_));
    if (empty_chunk_ != nullptr) {
      empty_chunk_->next = spare;
      spare = empty_chunk_;
      empty_chunk_ = nullptr;
    }
  }
  for (Stripe& stripe : stripes_) {
    PostLockHolder incoming(&stripe.lock);
    freeNodes(&stripe.nodes);
  }
  for (NodeArray& array : absorbing_) freeNodes(&array);
  // Held only while posts race the take-in: none are left once the posts
  // have ended, but a task is never leaked.
  for (uint32_t i = 0; i < held_.size; ++i) delete held_.data[i];
  freeNodes(&held_);
  freeNodes(&held_taken_);
  deleteList(left);  // tasks that never ran report themselves
  reserveChunks(spare);
}

void EventAsyncQueue::wake() {
  g_wake_ups.fetch_add(1, std::memory_order_relaxed);
  if (wake_fd_ < 0) {
    event_active(event_, EV_READ, 0);
    return;
  }
  uint64_t one = 1;
  // A full counter (never in practice) already means a pending wake-up.
  ssize_t written = write(wake_fd_, &one, sizeof(one));
  (void)written;
}

void EventAsyncQueue::onEvent(int fd, short, void* arg) {
  auto* queue = static_cast<EventAsyncQueue*>(arg);
  if (fd >= 0 && !queue->edge_triggered_) {
    uint64_t count = 0;
    ssize_t taken = read(fd, &count, sizeof(count));
    (void)taken;
  }
  int64_t now = preciseTaskClockMs();
  Lock lock(queue->mutex_);
  queue->drainLocked(lock, now, now + queue->loop_share_ms_.load(std::memory_order_relaxed));
}

int EventAsyncQueue::post(InlineTask function, int64_t stamp) {
  if (closed_.load()) {
    logClosed(kQueueClosed);
    return kQueueClosed;
  }
  // Built in its node: no task record is made, moved and destroyed per post.
  // Stamped with the task clock, as a located post is: the waits it feeds
  // are measured against that clock, and a precise reading would cost the
  // poster more than the rest of the post.
  TaskNode* node = takeNode();
  fillTask(node->task, std::move(function), stamp == 0 ? taskClockMs() : stamp, Location(), false);
  int posted = enqueue(node);
  if (posted != 0) delete node;
  return posted;
}

void EventAsyncQueue::logClosed(int code) const {
  commons::log(
      kLogError,
      "%s: failed to post queue task to event async queue since it has been closed (%s) - %d", kTag,
      name_.c_str(), -code);
}

int EventAsyncQueue::postTask(async_queue_task&& task, int64_t stamp) {
  if (closed_.load()) {
    logClosed(kQueueClosed);
    return kQueueClosed;
  }
  TaskNode* node = takeNode();
  node->task = std::move(task);
  node->task.queuedMs = stamp == 0 ? taskClockMs() : stamp;
  int posted = enqueue(node);
  if (posted != 0) {
    task = std::move(node->task);  // the caller keeps its task
    delete node;
  }
  return posted;
}

int EventAsyncQueue::postLocated(InlineTask&& function, const Location& location, bool traced) {
  if (closed_.load()) {
    logClosed(kQueueClosed);
    async_queue_task refused(std::move(function));
    refused.location = location;
    return kQueueClosed;
  }
  TaskNode* node = takeNode();
  fillTask(node->task, std::move(function), locatedStamp(location), location, traced);
  int posted = enqueue(node);
  if (posted != 0) delete node;  // reports its task unexecuted
  return posted;
}

int EventAsyncQueue::postLocatedMade(const InlineTaskMaker& make, const Location& location,
                                     bool traced) {
  if (closed_.load()) {
    logClosed(kQueueClosed);
    async_queue_task refused;
    make(&refused.function);
    refused.location = location;
    return kQueueClosed;
  }
  // A spare node's function is empty (see finishTask()), as is a new one's.
  TaskNode* node = takeNode();
  make(&node->task.function);
  fillTaskRecord(node->task, locatedStamp(location), location, traced);
  int posted = enqueue(node);
  if (posted != 0) delete node;  // reports its task unexecuted
  return posted;
}

int EventAsyncQueue::enqueue(TaskNode* node) {
  // Producers only append to their stripe's array, under a lock that the
  // drain takes once per batch: a post touches no cache line that the drain
  // writes for every task, and none that another thread's posts write but
  // the posting counter.
  Stripe& stripe = stripes_[threadStripe(kStripes)];
  stripe.lock.lock();
  if (!stripe.accepting) {
    stripe.lock.unlock();
    logClosed(kQueueClosedMeanwhile);
    return kQueueClosedMeanwhile;
  }
  const bool first = stripe.nodes.size == 0;
  // Before the number: a drain whose cut lies past this task sees the
  // stripe filled (see absorbLocked()).
  if (first) stripe.filled.store(true, std::memory_order_seq_cst);
  // Taken under the stripe's lock, so that the stripe stays in order. A post
  // that happened before this one took its number before this one did.
  const uint64_t order = posted_.fetch_add(1, std::memory_order_seq_cst);
  const auto posted = static_cast<uint32_t>(order + 1);
  pushNode(&stripe.nodes, node, order);
  if (first) has_incoming_.fetch_add(1, std::memory_order_seq_cst);
  stripe.lock.unlock();
  if (first) {
    doorbell_.store(true, std::memory_order_relaxed);
    // A drain in progress takes this task in its pass: no wake-up needed.
    // A drain that leaves looks at `has_incoming_` after lowering the count.
    if (draining_.load(std::memory_order_seq_cst) == 0) wake();
  }
  // The queue held at most the bound when this task was pushed: a drop is
  // possible only past capacity + 1, which the lock then checks exactly.
  uint32_t capacity = capacity_.load(std::memory_order_relaxed);
  if (capacity != 0) {
    // Read through a write, which sees the latest count: an older one could
    // miss tasks put back and leave the bound below the queue.
    const uint32_t claimed = claimed_.fetch_add(0, std::memory_order_relaxed);
    const auto bound = static_cast<int32_t>(posted - claimed);
    if (bound > static_cast<int64_t>(capacity) + 1) dropForCapacity();
  }
  return kQueueOk;
}

void EventAsyncQueue::dropForCapacity() {
  async_queue_task dropped;  // destroyed after the lock is released
  uint64_t drops_to_report = 0;
  uint32_t capacity = 0;
  {
    Lock lock(mutex_);
    absorbLocked();
    capacity = capacity_.load(std::memory_order_relaxed);
    // The queue held more than its capacity before this post.
    if (capacity == 0 || sizeLocked() <= static_cast<size_t>(capacity) + 1) return;
    ++drop_count_;
    if (drop_count_ % 1000 == 1) drops_to_report = drop_count_;
    bool from_batch = false;
    TaskNode* oldest = takeOldestLocked(&from_batch);
    if (oldest != nullptr) {
      dropped = std::move(oldest->task);
      // A batch node stays with its batch until the batch ends.
      if (!from_batch) delete oldest;
    }
  }
  if (drops_to_report != 0) {
    commons::log(kLogWarning,
                 "%s: DROP task in event async queue (%s), capacity: %zu, drop task cnt: %llu, "
                 "current thread: "
                 "%s (%llu).",
                 kTag, name_.c_str(), static_cast<size_t>(capacity),
                 static_cast<unsigned long long>(drops_to_report), currentThreadName(),
                 static_cast<unsigned long long>(currentThreadId()));
  }
}

void PostLock::lockContended() {
  const bool spin = spinningPays();
  while (true) {
    int looks = 0;
    while (locked_.load(std::memory_order_relaxed)) {
      // The holder is not running (or there is no other processor): let it.
      if (!spin || ++looks >= kPostLockSpins) {
        sched_yield();
        looks = 0;
      } else {
        spinPause();
      }
    }
    if (!locked_.exchange(true, std::memory_order_acquire)) return;
  }
}

bool EventAsyncQueue::hasIncoming() const {
  return has_incoming_.load(std::memory_order_acquire) != 0;
}

void EventAsyncQueue::setAccepting(bool accepting) {
  for (Stripe& stripe : stripes_) {
    PostLockHolder incoming(&stripe.lock);
    stripe.accepting = accepting;
  }
}

void EventAsyncQueue::absorbLocked() {
  if (!hasIncoming()) return;
  // Every task numbered before this reading is in its stripe by the time
  // the stripe is taken below: its post had the stripe's lock when it took
  // its number, and a post that takes the lock after us numbers its task
  // after this reading. Its stripe reads as filled here: the post (or the
  // one that filled the stripe before it) marked it before taking the
  // number, all in one total order with this reading.
  const uint64_t cut = posted_.load(std::memory_order_seq_cst);
  NodeArray* inputs[kStripes + 1];
  size_t input_count = 0;
  if (held_.size != 0) {
    std::swap(held_, held_taken_);
    has_incoming_.fetch_sub(1, std::memory_order_relaxed);
    inputs[input_count++] = &held_taken_;
  }
  for (size_t i = 0; i < kStripes; ++i) {
    Stripe& stripe = stripes_[i];
    if (!stripe.filled.load(std::memory_order_seq_cst)) continue;
    NodeArray& taken = absorbing_[i];
    stripe.lock.lock();
    if (stripe.nodes.size != 0) {
      std::swap(stripe.nodes, taken);
      has_incoming_.fetch_sub(1, std::memory_order_relaxed);
      stripe.filled.store(false, std::memory_order_relaxed);
    }
    stripe.lock.unlock();
    if (taken.size != 0) inputs[input_count++] = &taken;
  }
  // Each input is in posting order: runs from the one with the oldest front,
  // up to the next front of another, go to the list (or, from the cut on,
  // to the held tasks) in turn. Tasks numbered from the cut on may follow
  // one still on its way: they wait for the next take-in, which passes them
  // on (their numbers are below its cut).
  uint32_t next[kStripes + 1] = {};
  size_t live = input_count;
  // The newest tasks passed on, for the history: a ring of the last ones.
  const async_queue_task* newest[kTakenInShown] = {};
  size_t passed = 0;
  bool holding = false;
  while (live != 0) {
    size_t best = 0;
    uint64_t second = UINT64_MAX;
    for (size_t i = 1; i < live; ++i) {
      const uint64_t front = inputs[i]->orders[next[i]];
      const uint64_t best_front = inputs[best]->orders[next[best]];
      if (front < best_front) {
        second = best_front;
        best = i;
      } else if (front < second) {
        second = front;
      }
    }
    NodeArray* input = inputs[best];
    const uint32_t start = next[best];
    if (!holding && input->orders[start] >= cut) holding = true;
    const uint64_t limit = holding ? second : std::min(second, cut);
    uint32_t end = start + 1;
    while (end < input->size && input->orders[end] < limit) ++end;
    if (holding) {
      for (uint32_t i = start; i < end; ++i) pushNode(&held_, input->data[i], input->orders[i]);
    } else {
      appendLocked(input->data + start, end - start);
      for (uint32_t i = end - std::min<uint32_t>(end - start, kTakenInShown); i < end; ++i)
        newest[passed++ % kTakenInShown] = &input->data[i]->task;
    }
    next[best] = end;
    if (end == input->size) {
      // The input is used up: the last live one takes its place.
      --live;
      inputs[best] = inputs[live];
      next[best] = next[live];
    }
  }
  if (holding) has_incoming_.fetch_add(1, std::memory_order_relaxed);
  if (passed != 0) {
    const async_queue_task* shown[kTakenInShown] = {};
    const size_t shown_count = std::min(passed, kTakenInShown);
    for (size_t i = 0; i < shown_count; ++i) shown[i] = newest[(passed - 1 - i) % kTakenInShown];
    onTakenInLocked(shown, shown_count);
  }
  held_taken_.size = 0;
  // The arrays keep their room for the next batch, up to what the spare
  // nodes are kept for.
  if (held_taken_.capacity > kMaxSpareNodes) freeNodes(&held_taken_);
  for (NodeArray& taken : absorbing_) {
    taken.size = 0;
    if (taken.capacity > kMaxSpareNodes) freeNodes(&taken);
  }
}

void EventAsyncQueue::pushNode(NodeArray* array, TaskNode* node, uint64_t order) {
  if (array->size == array->capacity) {
    const uint32_t capacity = std::max<uint32_t>(64, array->capacity * 2);
    auto* grown = new TaskNode*[capacity];
    auto* grown_orders = new uint64_t[capacity];
    if (array->size != 0) {
      std::copy(array->data, array->data + array->size, grown);
      std::copy(array->orders, array->orders + array->size, grown_orders);
    }
    delete[] array->data;
    delete[] array->orders;
    array->data = grown;
    array->orders = grown_orders;
    array->capacity = capacity;
  }
  array->orders[array->size] = order;
  array->data[array->size++] = node;
  // The array was last read by the drain that took in its tasks: its next
  // lines are asked for a line ahead, so that a post's writes do not wait
  // for them to come back. Every eighth post asks, for addresses a line
  // apart: each line once.
  const uint32_t ahead = array->size + kSlotsAhead;
  if (ahead % kSlotsAhead == 0 && ahead < array->capacity) {
    prefetchForWrite(array->data + ahead);
    prefetchForWrite(array->orders + ahead);
  }
}

void EventAsyncQueue::freeNodes(NodeArray* array) {
  delete[] array->data;
  delete[] array->orders;
  *array = NodeArray();
}

void EventAsyncQueue::appendLocked(TaskNode* const* nodes, size_t count) {
  // The nodes were written on the posting processors: asking for several
  // ahead keeps their transfers in flight side by side.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < count && i < kAhead; ++i) prefetchForWrite(nodes[i]);
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) prefetchForWrite(nodes[i + kAhead]);
    TaskNode* node = nodes[i];
    node->seq = next_seq_++;
    node->next = i + 1 < count ? nodes[i + 1] : nullptr;
  }
  if (tail_ != nullptr) {
    tail_->next = nodes[0];
  } else {
    head_ = nodes[0];
  }
  tail_ = nodes[count - 1];
  count_ += count;
}

TaskNode* EventAsyncQueue::takeNode() {
  TaskNode* node = takeCachedNode();
  return node != nullptr ? node : takeSpareNode();
}

TaskNode* EventAsyncQueue::takeSpareNode() {
  NodeChunk* chunk = nullptr;
  if (!t_cache_closed) {
    Lock lock(mutex_);
    if (t_emptied != nullptr && empty_chunk_ == nullptr) {
      t_emptied->size = 0;
      t_emptied->next = nullptr;
      empty_chunk_ = t_emptied;
      t_emptied = nullptr;
    }
    chunk = spare_;
    if (chunk != nullptr) {
      spare_ = chunk->next;
      countSpareLocked(-static_cast<int64_t>(chunk->size));
      chunk->next = nullptr;
    }
  }
  if (chunk == nullptr && !t_cache_closed) chunk = takeReservedNodes();
  if (chunk == nullptr) return makeNode();
  // A chunk of a few nodes comes from a drain that ran a few tasks, most
  // often a producer's one task that waited for its result (a synchronous
  // call): with only those nodes going round, that producer would take the
  // queue's lock, which the drain holds often, at every post. A few more
  // nodes let it take the lock once per kTopUpNodes such posts.
  if (chunk->size < kTopUpNodes) topUpChunk(chunk, kTopUpNodes);
  // The chunk's addresses were written on the drain's processor too.
  const char* bytes = reinterpret_cast<const char*>(chunk);
  for (size_t offset = 0; offset < sizeof(NodeChunk); offset += 64)
    __builtin_prefetch(bytes + offset);
  for (uint32_t i = 1; i <= kPrefetchAhead && i < chunk->size; ++i)
    prefetchNodeForWrite(chunk->nodes[i]);
  t_releaser.armed = true;
  t_cache = chunk;
  t_cache_next = 0;
  return takeCachedNode();
}

void EventAsyncQueue::linkLocked(TaskNode* node) {
  node->next = nullptr;
  node->seq = next_seq_++;
  if (tail_ != nullptr) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  ++count_;
}

TaskNode* EventAsyncQueue::claimFromBatch() {
  // The links of a batch do not change until its drain has ended it, and
  // only that drain ends it.
  TaskNode* node = cursor_.load(std::memory_order_acquire);
  while (node != nullptr &&
         !cursor_.compare_exchange_weak(node, node->next, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
  }
  return node;
}

TaskNode* EventAsyncQueue::takeOldestLocked(bool* from_batch) {
  TaskNode* node = claimFromBatch();
  *from_batch = node != nullptr;
  if (node != nullptr) {
    lowerQueuedBound(1);
    return node;
  }
  if (head_ == nullptr) absorbLocked();
  if (head_ == nullptr) return nullptr;
  node = head_;
  head_ = node->next;
  if (head_ == nullptr) tail_ = nullptr;
  --count_;
  node->next = nullptr;
  lowerQueuedBound(1);
  return node;
}

size_t EventAsyncQueue::sizeLocked() const {
  TaskNode* next = cursor_.load(std::memory_order_acquire);
  size_t in_batch = next != nullptr ? static_cast<size_t>(batch_last_->seq - next->seq + 1) : 0;
  return count_ + in_batch + held_.size;
}

bool EventAsyncQueue::idleLocked() const {
  return head_ == nullptr && !batch_active_ && loose_running_ == 0 && !hasIncoming();
}

void EventAsyncQueue::notifyIdleLocked() {
  if (idle_waiters_ != 0 && idleLocked()) idle_cond_.notify_all();
}

// Keeps chunks for the producers up to the bound; answers the chunks not
// kept, for the reserve.
NodeChunk* EventAsyncQueue::keepChunksLocked(NodeChunk* chunks, int64_t now_ms,
                                             bool* window_ended) {
  if (spare_limit_ > kMinSpareNodes && now_ms - spare_raised_ms_ > kSpareDecayMs) {
    spare_limit_ = std::max(kMinSpareNodes, spare_limit_ / 2);
    spare_raised_ms_ = now_ms;
  }
  NodeChunk* excess = nullptr;
  // The nodes that no producer took during the window that ends go to the
  // reserve, in whole chunks; the batch's own are kept below, up to the bound.
  if (now_ms - spare_window_start_ms_ >= g_spare_window_ms.load(std::memory_order_relaxed)) {
    size_t idle = spare_low_;
    for (NodeChunk** link = &spare_; *link != nullptr && idle != 0;) {
      NodeChunk* chunk = *link;
      if (chunk->size > idle) {
        link = &chunk->next;
        continue;
      }
      idle -= chunk->size;
      *link = chunk->next;
      countSpareLocked(-static_cast<int64_t>(chunk->size));
      chunk->next = excess;
      excess = chunk;
    }
    spare_window_start_ms_ = now_ms;
    *window_ended = true;
  }
  while (chunks != nullptr && spare_count_ + chunks->size <= spare_limit_) {
    NodeChunk* next = chunks->next;
    countSpareLocked(chunks->size);
    if (spare_ != nullptr && spare_->size + chunks->size <= kChunkNodes) {
      // Small batches make small chunks: they are joined, so that a
      // producer takes the lock for nodes about once per kChunkNodes posts.
      std::copy(chunks->nodes, chunks->nodes + chunks->size, spare_->nodes + spare_->size);
      spare_->size += chunks->size;
      chunks->size = 0;
      // One emptied chunk is kept for the next batch: a batch of a task or
      // two (a synchronous call) then allocates none.
      if (empty_chunk_ == nullptr) {
        chunks->next = nullptr;
        empty_chunk_ = chunks;
      } else {
        chunks->next = excess;
        excess = chunks;
      }
    } else {
      chunks->next = spare_;
      spare_ = chunks;
    }
    chunks = next;
  }
  while (chunks != nullptr) {
    NodeChunk* next = chunks->next;
    chunks->next = excess;
    excess = chunks;
    chunks = next;
  }
  // Spare chunks beyond a lowered bound go too.
  while (spare_ != nullptr && spare_count_ > spare_limit_) {
    NodeChunk* chunk = spare_;
    spare_ = chunk->next;
    countSpareLocked(-static_cast<int64_t>(chunk->size));
    chunk->next = excess;
    excess = chunk;
  }
  // The new window begins with what the queue keeps now.
  if (*window_ended) spare_low_ = spare_count_;
  return excess;
}

void EventAsyncQueue::countSpareLocked(int64_t change) {
  spare_count_ = static_cast<size_t>(static_cast<int64_t>(spare_count_) + change);
  spare_low_ = std::min(spare_low_, spare_count_);
  g_spare_nodes.fetch_add(change, std::memory_order_relaxed);
}

size_t EventAsyncQueue::spareNodes() {
  Lock lock(mutex_);
  return spare_count_;
}

void EventAsyncQueue::setSpareWindowForTesting(int64_t ms) {
  g_spare_window_ms.store(ms, std::memory_order_relaxed);
}

void EventAsyncQueue::recordPickup(async_queue_task& task, int64_t now, PickupTally* tally) {
  task.pickedMs = now;
  if (task.queuedMs == 0) return;
  // A caller's stamp may lie a little ahead of this thread's clock reading.
  uint32_t wait = now > task.queuedMs ? static_cast<uint32_t>(now - task.queuedMs) : 0;
  ++tally->picked;
  tally->totalWaitMs += wait;
  tally->maxWaitMs = std::max(tally->maxWaitMs, wait);
  if (last_pickup_ms_.load(std::memory_order_relaxed) != now)
    last_pickup_ms_.store(now, std::memory_order_relaxed);
  if (now - last_sample_ms_.load(std::memory_order_relaxed) > 1000) {
    last_sample_ms_.store(now, std::memory_order_relaxed);
    cycle_sample_.store(cycleCount(), std::memory_order_relaxed);
    cpu_time_sample_.store(static_cast<int64_t>(threadCpuTimeMs()), std::memory_order_relaxed);
  }
}

void EventAsyncQueue::publishPickups(PickupTally* tally) {
  if (tally->picked == 0) return;
  picked_count_.fetch_add(tally->picked, std::memory_order_relaxed);
  if (tally->totalWaitMs != 0) {
    total_wait_ms_.fetch_add(tally->totalWaitMs, std::memory_order_relaxed);
    int32_t max = max_wait_ms_.load(std::memory_order_relaxed);
    const auto wait = static_cast<int32_t>(tally->maxWaitMs);
    while (wait > max &&
           !max_wait_ms_.compare_exchange_weak(max, wait, std::memory_order_relaxed)) {
    }
  }
  *tally = PickupTally();
}

void EventAsyncQueue::publishBatchPickups(PickupTally* tally) {
  if (tally->picked == 0) return;
  // The only writer: a load and a store, no read-modify-write.
  batch_picked_.store(batch_picked_.load(std::memory_order_relaxed) + tally->picked,
                      std::memory_order_relaxed);
  if (tally->totalWaitMs != 0) {
    batch_wait_ms_.store(batch_wait_ms_.load(std::memory_order_relaxed) + tally->totalWaitMs,
                         std::memory_order_relaxed);
    int32_t max = max_wait_ms_.load(std::memory_order_relaxed);
    const auto wait = static_cast<int32_t>(tally->maxWaitMs);
    while (wait > max &&
           !max_wait_ms_.compare_exchange_weak(max, wait, std::memory_order_relaxed)) {
    }
  }
  *tally = PickupTally();
}

void EventAsyncQueue::resetWaitBookkeeping() {
  batch_picked_seen_ = batch_picked_.load(std::memory_order_relaxed);
  batch_wait_ms_seen_ = batch_wait_ms_.load(std::memory_order_relaxed);
  total_wait_ms_.store(0, std::memory_order_relaxed);
  picked_count_.store(0, std::memory_order_relaxed);
  max_wait_ms_.store(0, std::memory_order_relaxed);
  cycle_sample_.store(0, std::memory_order_relaxed);
}

int64_t EventAsyncQueue::runBatch(TaskNode* first, int64_t now, NodeChunk** chunks) {
  // The batch's nodes go into chunks of spare nodes on the way, while they
  // are at hand, in the order of the batch's list, which does not change
  // until the batch ends; they include nodes that another thread claimed
  // and emptied (under the lock).
  TaskNode* unlisted = first;
  NodeChunk* chunk = *chunks;
  auto list = [&](TaskNode* up_to) {
    while (unlisted != up_to) {
      if (chunk == nullptr || chunk->size == kChunkNodes) {
        NodeChunk* fresh = takeEmptyChunk();  // addresses left unset: filled below
        fresh->next = *chunks;
        *chunks = fresh;
        chunk = fresh;
      }
      chunk->nodes[chunk->size++] = unlisted;
      unlisted = unlisted->next;
    }
  };
  // The producers wrote the nodes on other processors: fetching a node's
  // lines kFetchAhead tasks before it runs overlaps the transfers with the
  // runs in between. `ahead` is the last node asked for; its link is read
  // a task later, when its line has come.
  auto fetch = [](TaskNode* node) {
    const char* bytes = reinterpret_cast<const char*>(node);
    prefetchForWrite(bytes);
    prefetchForWrite(bytes + 64);
    // The rest of a larger function, which it only reads.
    __builtin_prefetch(bytes + 128, 0);
    // The line finishTask() reads, which no post wrote.
    __builtin_prefetch(bytes + kPermittedLine, 0);
  };
  TaskNode* ahead = first;
  fetch(ahead);
  for (int i = 1; i < kFetchAhead && ahead->next != nullptr; ++i) {
    ahead = ahead->next;
    fetch(ahead);
  }
  // One clock read per task: a task's end is the next one's pickup.
  int64_t claimed = 0;
  PickupTally tally;
  while (TaskNode* node = claimFromBatch()) {
    ++claimed;
    if (ahead != nullptr && (ahead = ahead->next) != nullptr) fetch(ahead);
    list(node);
    async_queue_task& task = node->task;
    // Published before the task runs: what the task lets others see may
    // include the statistics.
    recordPickup(task, now, &tally);
    publishBatchPickups(&tally);
    if (executor_) {
      executor_(task);
      task.executed = true;
    }
    now = task.endedMs != 0 ? task.endedMs : taskClockMs();
    finishTask(task);
    list(node->next);
    if (claimed >= static_cast<int64_t>(kChunkNodes)) {
      lowerQueuedBound(claimed);
      claimed = 0;
    }
  }
  lowerQueuedBound(claimed);
  // The batch's last nodes, which other threads claimed.
  list(nullptr);
  return now;
}

void EventAsyncQueue::drainLocked(Lock& lock, int64_t now, int64_t yield_at_ms) {
  if (batch_active_) {
    drainNestedLocked(lock);
    return;
  }
  draining_.fetch_add(1);
  // Past its share, a drain leaves what is queued to the next turn of the
  // loop and wakes it for that turn; its sockets and timers go first.
  auto hand_back = [&] {
    if (yield_at_ms == 0 || now < yield_at_ms || batch_active_) return false;
    draining_.fetch_sub(1);
    wake();
    return true;
  };
  // Tasks run since this drain last looked for posts.
  size_t ran = 0;
  while (true) {
    absorbLocked();
    while (head_ != nullptr && !batch_active_) {
      if (hand_back()) return;
      TaskNode* first = head_;
      batch_last_ = tail_;
      ran += count_;
      if (count_ * 2 > spare_limit_) {
        spare_limit_ = std::min(kMaxSpareNodes, count_ * 2);
        spare_raised_ms_ = now;
      }
      head_ = tail_ = nullptr;
      count_ = 0;
      cursor_.store(first, std::memory_order_release);
      batch_active_ = true;
      // A batch's first chunk: the kept empty one, if there is one.
      NodeChunk* chunks = empty_chunk_;
      empty_chunk_ = nullptr;
      lock.unlock();
      now = runBatch(first, now, &chunks);
      lock.lock();
      // Whoever claimed a task of the batch took it out of its node under
      // the lock, so the nodes are free now.
      bool window_ended = false;
      NodeChunk* excess = keepChunksLocked(chunks, now, &window_ended);
      batch_last_ = nullptr;
      batch_active_ = false;
      notifyIdleLocked();
      // A queue's window that ends ends the reserve's too when it is due,
      // even with no nodes to hand over: a reserve that no queue feeds
      // would keep a burst's nodes.
      if (excess != nullptr || window_ended) {
        lock.unlock();
        reserveChunks(excess);
        lock.lock();
      }
      absorbLocked();
    }
    // Another thread's drain took over, or nothing more can come.
    if (batch_active_ || closed_.load()) break;
    // A short look for posts before the loop sleeps, at a flag that
    // producers write once per batch rather than at the stack they push on.
    doorbell_.store(false, std::memory_order_relaxed);
    if (!hasIncoming()) {
      lock.unlock();
      static AdaptiveSpin spin(kIdleSpinUs);
      auto rung = [this] { return doorbell_.load(std::memory_order_relaxed); };
      // Then the processor goes, once, to whatever waits for it. Most often
      // that is the producer our own wake-up displaced (a woken thread is
      // placed beside its waker): it posts on while we still count as
      // draining, so it writes no wake-up, and the next pass finds its tasks.
      // With nothing else to run, the call returns at once. After a single
      // task (a synchronous call, most often) no producer is posting on: the
      // caller waits for that task's result instead.
      if (!spin.spin(rung) && ran > 1) sched_yield();
      ran = 0;
      lock.lock();
    }
    // A post to a queue with a capacity takes its task in itself while this
    // drain spins without the lock: such a task waits in the list, not on
    // the stack, and its post did not wake the loop.
    if (hasIncoming() || head_ != nullptr) {
      now = preciseTaskClockMs();
      if (hand_back()) return;
      continue;
    }
    // Leaving: a post that finds no drain wakes the loop, and one that came
    // as this drain left is taken here.
    draining_.fetch_sub(1);
    const bool incoming = has_incoming_.load(std::memory_order_seq_cst) != 0;
    if (batch_active_ || (!incoming && head_ == nullptr)) return;
    draining_.fetch_add(1);
    now = preciseTaskClockMs();
  }
  draining_.fetch_sub(1);
}

void EventAsyncQueue::drainNestedLocked(Lock& lock) {
  draining_.fetch_add(1);
  async_queue_task task;
  while (pickOldestLocked(&task)) {
    runPickedLocked(lock, task);
    notifyIdleLocked();
  }
  draining_.fetch_sub(1);
}

bool EventAsyncQueue::pickOldestLocked(async_queue_task* task) {
  bool from_batch = false;
  TaskNode* node = takeOldestLocked(&from_batch);
  if (node == nullptr) return false;
  // The task leaves its node at once: the batch's drain may end the batch
  // and reuse the node while this task runs.
  *task = std::move(node->task);
  if (!from_batch) delete node;
  PickupTally tally;
  recordPickup(*task, static_cast<int64_t>(tickMs()), &tally);
  publishPickups(&tally);
  return true;
}

void EventAsyncQueue::runPickedLocked(Lock& lock, async_queue_task& task) {
  ++loose_running_;
  lock.unlock();
  if (executor_) {
    executor_(task);
    task.executed = true;
  }
  finishTask(task);
  lock.lock();
  --loose_running_;
}

// The virtual takes the function by value: the worker's queue moves it on.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
int EventAsyncQueue::postWait(std::function<void()>, int*, int) { return kQueueWaitUnsupported; }

void EventAsyncQueue::complete(int) {}

void EventAsyncQueue::setPriority(int priority) {
  Lock lock(mutex_);
  if (event_ != nullptr) event_priority_set(event_, priority);
}

void EventAsyncQueue::setCapacity(uint32_t capacity) {
  capacity_.store(capacity, std::memory_order_relaxed);
}

size_t EventAsyncQueue::size() {
  Lock lock(mutex_);
  absorbLocked();
  return sizeLocked();
}

bool EventAsyncQueue::empty() { return size() == 0; }

void EventAsyncQueue::takeIn() {
  Lock lock(mutex_);
  absorbLocked();
}

uint64_t EventAsyncQueue::dropCount() {
  Lock lock(mutex_);
  return drop_count_;
}

bool EventAsyncQueue::runTasks(pthread_t key) {
  if (!executor_) return false;
  bool ran = false;
  std::vector<async_queue_task> aside;
  Lock lock(mutex_);
  async_queue_task task;
  while (pickOldestLocked(&task)) {
    if (task.id != 0 &&
        std::find(task.permitted.begin(), task.permitted.end(), key) != task.permitted.end()) {
      runPickedLocked(lock, task);
      ran = true;
    } else {
      aside.push_back(std::move(task));
    }
  }
  // The queue is empty here: the set-aside tasks become its content, in
  // their order, and their wait starts again now.
  int64_t now = static_cast<int64_t>(tickMs());
  claimed_.fetch_sub(static_cast<uint32_t>(aside.size()), std::memory_order_relaxed);
  for (auto& kept : aside) {
    kept.queuedMs = now;
    TaskNode* node = makeNode();
    node->task = std::move(kept);
    linkLocked(node);
  }
  notifyIdleLocked();
  return ran;
}

void EventAsyncQueue::clear(bool run) {
  if (clearing_.exchange(true)) return;
  Lock lock(mutex_);
  if (run) {
    drainLocked(lock, static_cast<int64_t>(tickMs()));
  } else {
    // The tasks of a running batch that have not started, then the list.
    absorbLocked();
    std::vector<async_queue_task> from_batch;
    for (TaskNode* node = cursor_.exchange(nullptr, std::memory_order_acq_rel); node != nullptr;
         node = node->next) {
      from_batch.push_back(std::move(node->task));
    }
    TaskNode* listed = head_;
    size_t count = from_batch.size() + count_;
    head_ = tail_ = nullptr;
    count_ = 0;
    lowerQueuedBound(static_cast<int64_t>(count));
    lock.unlock();
    from_batch.clear();
    deleteList(listed);
    if (count != 0) {
      commons::log(kLogWarning, "%s: DROP %zu task(s) in do_clear() (%s)", kTag, count,
                   name_.c_str());
    }
    lock.lock();
    notifyIdleLocked();
  }
  resetWaitBookkeeping();
  clearing_.store(false);
}

void EventAsyncQueue::close() {
  Lock lock(mutex_);
  if (closed_.load()) return;
  closed_.store(true);
  // Later posts are refused.
  setAccepting(false);
  absorbLocked();
  drainLocked(lock, static_cast<int64_t>(tickMs()));
  resetWaitBookkeeping();
}

bool EventAsyncQueue::getStatistics(QueueStatistics* out) {
  if (out == nullptr) return true;
  uint64_t batch_picked = 0;
  uint64_t batch_wait = 0;
  {
    Lock lock(mutex_);
    absorbLocked();
    out->pendingTasks = static_cast<uint32_t>(sizeLocked());
    const uint64_t picked_total = batch_picked_.load(std::memory_order_relaxed);
    const uint64_t wait_total = batch_wait_ms_.load(std::memory_order_relaxed);
    batch_picked = picked_total - batch_picked_seen_;
    batch_wait = wait_total - batch_wait_ms_seen_;
    batch_picked_seen_ = picked_total;
    batch_wait_ms_seen_ = wait_total;
  }
  uint32_t picked =
      picked_count_.exchange(0, std::memory_order_relaxed) + static_cast<uint32_t>(batch_picked);
  uint32_t total =
      total_wait_ms_.exchange(0, std::memory_order_relaxed) + static_cast<uint32_t>(batch_wait);
  out->pickedTasks = picked;
  out->averageWaitMs = picked == 0 ? 0 : total / picked;
  out->maxWaitMs = static_cast<uint32_t>(max_wait_ms_.exchange(0, std::memory_order_relaxed));
  out->cycleSample = cycle_sample_.exchange(0, std::memory_order_relaxed);
  out->cpuTimeSample = static_cast<uint64_t>(cpu_time_sample_.load(std::memory_order_relaxed));
  return true;
}

int EventAsyncQueue::waitEmpty(int timeout_ms) {
  Lock lock(mutex_);
  if (idleLocked()) return kQueueOk;
  if (timeout_ms == 0) return kQueueWaitTimedOut;
  ++idle_waiters_;
  auto idle = [this] { return idleLocked(); };
  bool reached = true;
  if (timeout_ms < 0) {
    idle_cond_.wait(lock, idle);
  } else {
    reached = idle_cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), idle);
  }
  --idle_waiters_;
  return reached ? kQueueOk : kQueueWaitTimedOut;
}

}  // namespace commons
}  // namespace qovix
