#include "media_engine2/webrtc/rtc_base/message_queue.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/no_destructor.h"
#include "media_engine2/webrtc/rtc_base/socket_server.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace rtc {

namespace {

// Heap order for std::push_heap and friends: the front is the message that
// runs first.
bool RunsLater(const DelayedMessage& a, const DelayedMessage& b) { return b.RunsBefore(a); }

// The registry lives for the whole process: a handler destroyed on one thread
// may reach it at any time, also while the last queue goes away elsewhere.
struct ManagerState {
  Mutex lock;
  std::vector<MessageQueue*> queues;
};

ManagerState& Manager() {
  static NoDestructor<ManagerState> state;
  return *state.get();
}

// Ready messages whose room the list and the batch keep between bursts.
constexpr size_t kKeptBatchRoom = 16384;

// Emptied nodes a queue keeps for its posting threads, as many as the ready
// messages whose room the list keeps: beyond that a burst's nodes are freed.
constexpr size_t kMaxKeptNodes = kKeptBatchRoom;

int ClampToInt(int64_t value) {
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(value, INT_MIN), INT_MAX));
}

}  // namespace

namespace message_queue_internal {
// One cache line each: the owner reads a node written on another processor
// with one transfer.
struct alignas(64) PostNode {
  Message msg;
  PostNode* next = nullptr;
};
}  // namespace message_queue_internal

namespace {

using message_queue_internal::PostNode;

// What the owner leaves in an empty posted chain before it waits. Never a
// message: only its address is used.
PostNode g_idle_mark;
PostNode* IdleMark() { return &g_idle_mark; }

void DeleteChain(PostNode* node) {
  while (node != nullptr) {
    PostNode* next = node->next;
    delete node;
    node = next;
  }
}

// A posting thread's nodes, taken from the queues it posts to as a whole
// chain each time; nodes are plain memory, so one queue's serve another's
// posts. Plain values, so that a post from another thread-local object's
// destructor still finds them; `t_node_cache_release` frees the chain when
// the thread ends, after which such posts take new nodes.
thread_local PostNode* t_node_cache = nullptr;
thread_local bool t_node_cache_closed = false;
struct NodeCacheRelease {
  ~NodeCacheRelease() {
    DeleteChain(t_node_cache);
    t_node_cache = nullptr;
    t_node_cache_closed = true;
  }
};
thread_local NodeCacheRelease t_node_cache_release;

}  // namespace

MessageHandler::~MessageHandler() { MessageQueueManager::Clear(this); }

void MessageQueueManager::Add(MessageQueue* queue) {
  ManagerState& manager = Manager();
  ScopedMutexLock lock(&manager.lock);
  manager.queues.push_back(queue);
}

void MessageQueueManager::Remove(MessageQueue* queue) {
  ManagerState& manager = Manager();
  ScopedMutexLock lock(&manager.lock);
  auto it = std::find(manager.queues.begin(), manager.queues.end(), queue);
  if (it != manager.queues.end()) manager.queues.erase(it);
}

void MessageQueueManager::Clear(MessageHandler* handler) {
  ManagerState& manager = Manager();
  // Manager lock first, then each queue's lock; never the other way round.
  ScopedMutexLock lock(&manager.lock);
  for (MessageQueue* queue : manager.queues) queue->Clear(handler);
}

size_t MessageQueueManager::QueueCount() {
  ManagerState& manager = Manager();
  ScopedMutexLock lock(&manager.lock);
  return manager.queues.size();
}

MessageQueue::MessageQueue(SocketServer* ss, bool init_queue) : ss_(ss) {
  // No owner is at work yet: the first post wakes the wait it may be in.
  posted_.store(IdleMark(), std::memory_order_relaxed);
  RTC_DCHECK(ss_ != nullptr);
  ss_->SetMessageQueue(this);
  if (init_queue) DoInit();
}

MessageQueue::MessageQueue(std::unique_ptr<SocketServer> ss, bool init_queue)
    : MessageQueue(ss.get(), init_queue) {
  own_ss_ = std::move(ss);
}

MessageQueue::~MessageQueue() {
  DoDestroy();
  SignalQueueDestroyed.DisconnectAll();
  // A post that came after the queue was cleared.
  PostNode* late = posted_.exchange(nullptr, std::memory_order_acquire);
  if (late == IdleMark()) late = nullptr;
  for (PostNode* node = late; node != nullptr; node = node->next) delete node->msg.pdata;
  DeleteChain(late);
  DeleteChain(spare_nodes_.exchange(nullptr, std::memory_order_acquire));
  DeleteChain(kept_nodes_);
}

void MessageQueue::DoInit() {
  if (initialized_) return;
  initialized_ = true;
  MessageQueueManager::Add(this);
}

void MessageQueue::DoDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  SignalQueueDestroyed.Emit();
  MessageQueueManager::Remove(this);
  Clear(nullptr);
  if (ss_ != nullptr) ss_->SetMessageQueue(nullptr);
}

void MessageQueue::WakeUpSocketServer() { ss_->WakeUp(); }

void MessageQueue::Quit() {
  stop_.store(1, std::memory_order_release);
  WakeUpSocketServer();
}

bool MessageQueue::IsQuitting() { return stop_.load(std::memory_order_acquire) != 0; }

void MessageQueue::Restart() { stop_.store(0, std::memory_order_release); }

bool MessageQueue::IsProcessingMessages() { return !IsQuitting(); }

bool MessageQueue::Peek(Message* pmsg, int cms_wait) {
  {
    ScopedMutexLock lock(&crit_);
    if (peek_keep_) {
      *pmsg = peek_msg_;
      return true;
    }
  }
  if (!Get(pmsg, cms_wait)) return false;
  ScopedMutexLock lock(&crit_);
  peek_msg_ = *pmsg;
  peek_keep_ = true;
  return true;
}

void MessageQueue::CollectPostedLocked(bool owner) {
  PostNode* head;
  if (owner) {
    // The owner is at work: posts from now on need not wake it.
    head = posted_.exchange(nullptr, std::memory_order_acq_rel);
    if (head == IdleMark()) return;
  } else {
    // Others leave the owner's idle mark where it is. Under the lock only
    // posts change the chain, and they never empty it.
    head = posted_.load(std::memory_order_acquire);
    if (head == IdleMark()) return;
    if (head != nullptr) head = posted_.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (head == nullptr) return;
  // Newest first: appended in reverse, then turned round.
  const size_t base = msgq_.size();
  PostNode* tail = head;
  size_t count = 0;
  for (PostNode* node = head; node != nullptr; node = node->next) {
    if (node->next != nullptr) __builtin_prefetch(node->next);
    msgq_.push_back(node->msg);
    tail = node;
    ++count;
  }
  std::reverse(msgq_.begin() + static_cast<std::ptrdiff_t>(base), msgq_.end());
  RecycleLocked(head, tail, count);
}

void MessageQueue::RecycleLocked(PostNode* head, PostNode* tail, size_t count) {
  if (kept_count_ + count > kMaxKeptNodes) {
    DeleteChain(head);
  } else {
    tail->next = kept_nodes_;
    kept_nodes_ = head;
    kept_count_ += count;
  }
  // Handed over only when the posters took the last chain, so that no chain
  // grows past the limit.
  if (kept_nodes_ != nullptr && spare_nodes_.load(std::memory_order_relaxed) == nullptr) {
    PostNode* expected = nullptr;
    if (spare_nodes_.compare_exchange_strong(expected, kept_nodes_, std::memory_order_release,
                                             std::memory_order_relaxed)) {
      kept_nodes_ = nullptr;
      kept_count_ = 0;
    }
  }
}

MessageQueue::PostNode* MessageQueue::TakeNode() {
  PostNode* node = t_node_cache;
  if (node == nullptr) {
    if (t_node_cache_closed) return new PostNode;
    node = spare_nodes_.exchange(nullptr, std::memory_order_acquire);
    if (node == nullptr) return new PostNode;
    // Made on the thread's first chain, so that the thread's end frees it.
    (void)&t_node_cache_release;
  }
  t_node_cache = node->next;
  // The next post writes that one: ask for its line now.
  if (t_node_cache != nullptr) __builtin_prefetch(t_node_cache, 1);
  return node;
}

// How many messages ahead the owner asks for the batch's messages.
constexpr size_t kBatchPrefetchAhead = 4;

bool MessageQueue::TakeFromBatch(Message* pmsg) {
  size_t next = batch_next_.load(std::memory_order_acquire);
  while (next < batch_size_) {
    if (batch_next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      // The posting thread wrote the batch's messages: asking for those a
      // few ahead overlaps their transfer with this one's dispatch.
      if (next + kBatchPrefetchAhead < batch_size_)
        __builtin_prefetch(&batch_[next + kBatchPrefetchAhead]);
      *pmsg = batch_[next];
      return true;
    }
  }
  return false;
}

size_t MessageQueue::ReadyCountLocked() const {
  return msgq_.size() + (batch_size_ - std::min(batch_size_, batch_next_.load()));
}

bool MessageQueue::Get(Message* pmsg, int cms_wait, bool process_io) {
  if (peek_keep_.load(std::memory_order_acquire)) {
    ScopedMutexLock lock(&crit_);
    if (peek_keep_) {
      *pmsg = peek_msg_;
      peek_keep_ = false;
      return true;
    }
  }

  // The clock is read only when something needs it: a delayed message, a
  // time-sensitive one or a wait with a limit.
  int64_t ms_start = -1;
  int64_t ms_current = -1;
  auto now = [&] {
    if (ms_current < 0) {
      ms_current = ClockNowMillis();
      if (ms_start < 0) ms_start = ms_current;
    }
    return ms_current;
  };
  if (cms_wait != kForever && cms_wait != 0) now();
  int64_t carried_end = dispatch_end_ms_;
  dispatch_end_ms_ = -1;
  while (true) {
    ReceiveSends();
    // Calls served just now were dispatched: the next message starts at
    // the end of the last one.
    if (dispatch_end_ms_ >= 0) {
      carried_end = dispatch_end_ms_;
      dispatch_end_ms_ = -1;
    }

    int64_t cms_delay_next = kForever;
    bool first_pass = true;
    while (true) {
      if (!TakeFromBatch(pmsg)) {
        ScopedMutexLock lock(&crit_);
        CollectPostedLocked(/*owner=*/true);
        // Due delayed messages join the list behind what is already there.
        if (first_pass) {
          first_pass = false;
          while (!dmsgq_.empty()) {
            if (now() < dmsgq_.front().run_time_ms) {
              cms_delay_next = dmsgq_.front().run_time_ms - now();
              break;
            }
            std::pop_heap(dmsgq_.begin(), dmsgq_.end(), RunsLater);
            msgq_.push_back(dmsgq_.back().msg);
            dmsgq_.pop_back();
          }
        }
        if (msgq_.empty()) {
          // A post from now on finds the owner on its way to a wait and
          // wakes it; one that came just now is taken instead.
          PostNode* expected = nullptr;
          if (!posted_.compare_exchange_strong(expected, IdleMark(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
            CollectPostedLocked(/*owner=*/true);
          }
          if (msgq_.empty()) break;
        }
        // Every message of the batch is claimed: nobody reads it any more.
        batch_.clear();
        // Room kept after a burst is given back once the burst is over.
        if (batch_.capacity() > kKeptBatchRoom && msgq_.size() < kKeptBatchRoom / 4) {
          std::vector<Message>().swap(batch_);
        }
        batch_.swap(msgq_);
        batch_size_ = batch_.size();
        batch_next_.store(1, std::memory_order_release);
        *pmsg = batch_.front();
      }

      if (pmsg->ts_sensitive != 0) {
        const int64_t delay = now() - pmsg->ts_sensitive;
        if (delay > 0) {
          RTC_LOG(LS_WARNING) << "Get"
                              << ": "
                              << "id: " << pmsg->message_id
                              << "  delay: " << (delay + kMaxMsgLatency) << "ms";
        }
      }
      if (pmsg->message_id == kMQIdDispose) {
        delete pmsg->pdata;
        *pmsg = Message();
        continue;
      }
      dispatch_start_ms_ = carried_end;
      return true;
    }

    if (IsQuitting()) break;

    int64_t cms_next;
    if (cms_wait == kForever) {
      cms_next = cms_delay_next;
    } else {
      cms_next = std::max<int64_t>(0, cms_wait - (now() - ms_start));
      if (cms_delay_next != kForever && cms_delay_next < cms_next) cms_next = cms_delay_next;
    }

    // A dispatch after the wait starts with a reading of its own.
    carried_end = -1;
    if (!ss_->Wait(ClampToInt(cms_next), process_io)) return false;

    ms_current = -1;
    if (cms_wait != kForever && now() - ms_start >= cms_wait) return false;
  }
  return false;
}

void MessageQueue::ReceiveSends() {}

void MessageQueue::Post(const SourceLocation& posted_from, MessageHandler* phandler, uint32_t id,
                        MessageData* pdata, bool time_sensitive) {
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  PostNode* node = TakeNode();
  node->msg.posted_from = posted_from;
  node->msg.phandler = phandler;
  node->msg.message_id = id;
  node->msg.pdata = pdata;
  node->msg.ts_sensitive = time_sensitive ? ClockNowMillis() + kMaxMsgLatency : 0;
  PostNode* head = posted_.load(std::memory_order_relaxed);
  do {
    node->next = head == IdleMark() ? nullptr : head;
  } while (!posted_.compare_exchange_weak(head, node, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
  // Only the post that replaced the idle mark can find the owner asleep;
  // the owner takes the chain before it waits again otherwise. The wake-up
  // stays pending until the next wait, however late the owner comes to it.
  if (head == IdleMark()) WakeUpSocketServer();
}

void MessageQueue::PostDelayed(const SourceLocation& posted_from, int delay_ms,
                               MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  PostAtTime(posted_from, ClockNowMillis() + delay_ms, phandler, id, pdata);
}

void MessageQueue::PostAt(const SourceLocation& posted_from, int64_t run_at_ms,
                          MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  PostAtTime(posted_from, run_at_ms, phandler, id, pdata);
}

void MessageQueue::PostAt(const SourceLocation& posted_from, uint32_t run_at_ms,
                          MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  // The clock runs past 32 bits after some 49 days of uptime: place the time
  // relative to now instead of taking it as a 64-bit value with zero high bits.
  const int64_t now = ClockNowMillis();
  const int32_t offset = static_cast<int32_t>(run_at_ms - static_cast<uint32_t>(now));
  PostAtTime(posted_from, now + offset, phandler, id, pdata);
}

void MessageQueue::PostAtTime(const SourceLocation& posted_from, int64_t run_at_ms,
                              MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  {
    ScopedMutexLock lock(&crit_);
    Message msg;
    msg.posted_from = posted_from;
    msg.phandler = phandler;
    msg.message_id = id;
    msg.pdata = pdata;
    dmsgq_.push_back(DelayedMessage{run_at_ms, dmsgq_next_num_, msg});
    std::push_heap(dmsgq_.begin(), dmsgq_.end(), RunsLater);
    ++dmsgq_next_num_;
  }
  WakeUpSocketServer();
}

int MessageQueue::GetDelay() {
  ScopedMutexLock lock(&crit_);
  CollectPostedLocked(/*owner=*/false);
  if (ReadyCountLocked() != 0) return 0;
  if (!dmsgq_.empty()) {
    const uint32_t run = static_cast<uint32_t>(dmsgq_.front().run_time_ms);
    const uint32_t now = static_cast<uint32_t>(ClockNowMillis());
    return std::max(0, static_cast<int32_t>(run - now));
  }
  return kForever;
}

bool MessageQueue::HasWork() {
  ScopedMutexLock lock(&crit_);
  CollectPostedLocked(/*owner=*/false);
  return peek_keep_ || ReadyCountLocked() != 0 || !dmsgq_.empty() || IsQuitting();
}

size_t MessageQueue::size() {
  ScopedMutexLock lock(&crit_);
  CollectPostedLocked(/*owner=*/false);
  return ReadyCountLocked() + dmsgq_.size() + (peek_keep_ ? 1u : 0u);
}

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  ScopedMutexLock lock(&crit_);
  ClearInternal(phandler, id, removed);
}

void MessageQueue::ClearInternal(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  CollectPostedLocked(/*owner=*/false);
  auto take = [removed](const Message& msg) {
    if (removed != nullptr) {
      removed->push_back(msg);
    } else {
      delete msg.pdata;
    }
  };
  if (peek_keep_ && peek_msg_.Match(phandler, id)) {
    take(peek_msg_);
    peek_keep_ = false;
  }
  // The batch's unclaimed messages become this call's: the owner claims no
  // more of them, and those kept go back to the front of the list, ahead of
  // the newer ones.
  const size_t claimed = batch_next_.exchange(batch_size_, std::memory_order_acq_rel);
  if (claimed < batch_size_) {
    std::vector<Message> kept;
    for (size_t i = claimed; i < batch_size_; ++i) {
      if (batch_[i].Match(phandler, id)) {
        take(batch_[i]);
      } else {
        kept.push_back(batch_[i]);
      }
    }
    msgq_.insert(msgq_.begin(), kept.begin(), kept.end());
  }
  auto kept_msg = msgq_.begin();
  for (auto it = msgq_.begin(); it != msgq_.end(); ++it) {
    if (it->Match(phandler, id)) {
      take(*it);
    } else {
      if (kept_msg != it) *kept_msg = *it;
      ++kept_msg;
    }
  }
  msgq_.erase(kept_msg, msgq_.end());
  auto kept = dmsgq_.begin();
  for (auto it = dmsgq_.begin(); it != dmsgq_.end(); ++it) {
    if (it->msg.Match(phandler, id)) {
      take(it->msg);
    } else {
      if (kept != it) *kept = *it;
      ++kept;
    }
  }
  if (kept != dmsgq_.end()) {
    dmsgq_.erase(kept, dmsgq_.end());
    std::make_heap(dmsgq_.begin(), dmsgq_.end(), RunsLater);
  }
}

void MessageQueue::Dispatch(Message* pmsg) {
  const SourceLocation posted_from = pmsg->posted_from;
  ScopedTraceEvent trace("webrtc", "MessageQueue::Dispatch", "src_file_and_line",
                         posted_from.file_and_line(), "src_func", posted_from.function_name());
  // The cached clock tells a quick handler apart without precise readings;
  // only a handler that may have been slow is measured on the precise clock
  // at its end (from a start that may lie up to one step of the cached clock
  // early).
  // Taken by Get() straight after another dispatch, without waiting, a
  // message starts where that one ended. Any other dispatch (one called
  // directly, or one from inside the handler: a synchronous call served
  // while it waits) reads its own start.
  const int64_t carried_start = dispatch_start_ms_;
  dispatch_start_ms_ = -1;
  const int64_t start = carried_start >= 0 ? carried_start : CachedClockNowMillis();
  pmsg->phandler->OnMessage(pmsg);
  const int64_t end = CoarseClockNowMillis();
  int64_t diff = end - start;
  if (diff >= kSlowDispatchLoggingThreshold - CoarseClockLagMillis())
    diff = ClockNowMillis() - start;
  dispatch_end_ms_ = end;
  if (diff >= kSlowDispatchLoggingThreshold) {
    RTC_LOG(LS_INFO) << "Message took " << diff
                     << "ms to dispatch. Posted from: " << posted_from.toString();
  }
}

}  // namespace rtc
