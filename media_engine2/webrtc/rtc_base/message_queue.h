#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_MESSAGE_QUEUE_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_MESSAGE_QUEUE_H_

// The media engine's message queue: messages addressed to handlers, posted
// from any thread, served by the queue's own thread, which sleeps on the
// queue's socket server between messages. A Thread (thread.h) is a queue
// bound to one OS thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/rtc_base/engine_signal.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace rtc {

class MessageQueue;
class SocketServer;
struct Message;

namespace message_queue_internal {
// A posted message on its way from Post() to the queue's list.
struct PostNode;
}  // namespace message_queue_internal

// Message ids of special meaning.
constexpr uint32_t kMQIdAny = static_cast<uint32_t>(-1);      // matches every id in Clear()
constexpr uint32_t kMQIdDispose = static_cast<uint32_t>(-2);  // data deleted by Get(), never run

// A message's payload. The message owns it until the handler takes it: a
// handler deletes the data of the messages it receives.
class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData() = default;
  MessageData(const MessageData&) = delete;
  MessageData& operator=(const MessageData&) = delete;
};

// Payload that carries a value.
template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(T data) : data_(std::move(data)) {}
  T& data() { return data_; }
  const T& data() const { return data_; }

 private:
  T data_;
};

// Payload that owns an object.
template <class T>
class ScopedMessageData : public MessageData {
 public:
  explicit ScopedMessageData(std::unique_ptr<T> data) : data_(std::move(data)) {}
  T* get() const { return data_.get(); }
  std::unique_ptr<T> Release() { return std::move(data_); }

 private:
  std::unique_ptr<T> data_;
};

// Receives messages. Destroying a handler removes every message still
// addressed to it from every initialised queue, deleting their data.
class MessageHandler {
 public:
  virtual ~MessageHandler();
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;

  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() = default;
};

struct Message {
  SourceLocation posted_from;
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
  // Monotonic ms by which a time-sensitive message should run; 0 otherwise.
  int64_t ts_sensitive = 0;

  // A null handler and kMQIdAny match everything.
  bool Match(const MessageHandler* handler, uint32_t id) const {
    return (handler == nullptr || handler == phandler) && (id == kMQIdAny || id == message_id);
  }
};

using MessageList = std::list<Message>;

// A message that runs at a given time. Earlier run times come first; equal
// run times in posting order.
struct DelayedMessage {
  int64_t run_time_ms;
  uint32_t sequence;
  Message msg;

  // True when `this` runs before `other`.
  bool RunsBefore(const DelayedMessage& other) const {
    if (run_time_ms != other.run_time_ms) return run_time_ms < other.run_time_ms;
    // The sequence number wraps: compare by distance.
    return static_cast<int32_t>(sequence - other.sequence) < 0;
  }
};

// Thread: any may post, clear and ask GetDelay(); Get(), Peek() and Dispatch()
// run on the queue's own thread. Handlers run without the queue's lock, so a
// handler may post to or clear its own queue.
class MessageQueue {
 public:
  static constexpr int kForever = -1;
  // A time-sensitive message fetched later than this after posting is logged.
  static constexpr int kMaxMsgLatency = 150;
  // A handler that runs this long or longer is logged with its location.
  static constexpr int kSlowDispatchLoggingThreshold = 50;

  // `init_queue` registers the queue at once (DoInit()); subclasses that
  // must finish their own construction first pass false and call DoInit().
  MessageQueue(SocketServer* ss, bool init_queue);
  MessageQueue(std::unique_ptr<SocketServer> ss, bool init_queue);
  virtual ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  SocketServer* socketserver() const { return ss_; }

  // Quit() makes the queue drop new posts and Get() answer false when
  // nothing is ready; Restart() undoes it.
  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();
  virtual bool IsProcessingMessages();

  // Takes the next ready message, waiting up to `cms_wait` ms (kForever:
  // until one comes or the queue quits). With `process_io` the wait also
  // serves the socket server's sockets. False on time-out, on quitting and on
  // a failed wait.
  virtual bool Get(Message* pmsg, int cms_wait = kForever, bool process_io = true);
  // Like Get(), but the message stays to be returned by the next Get().
  virtual bool Peek(Message* pmsg, int cms_wait = 0);

  // The queue takes `pdata`; when quitting it is deleted at once.
  virtual void Post(const SourceLocation& posted_from, MessageHandler* phandler, uint32_t id = 0,
                    MessageData* pdata = nullptr, bool time_sensitive = false);
  virtual void PostDelayed(const SourceLocation& posted_from, int delay_ms,
                           MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);
  // `run_at_ms` on the monotonic millisecond clock.
  virtual void PostAt(const SourceLocation& posted_from, int64_t run_at_ms,
                      MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);
  // `run_at_ms` given as the low 32 bits of the monotonic millisecond clock;
  // it is taken as the time nearest to now with those low bits.
  virtual void PostAt(const SourceLocation& posted_from, uint32_t run_at_ms,
                      MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

  // Removes the messages that match (`phandler` null: any handler; `id`
  // kMQIdAny: any id), moving them to `removed` or, without a list, deleting
  // their data.
  virtual void Clear(MessageHandler* phandler, uint32_t id = kMQIdAny,
                     MessageList* removed = nullptr);
  // Runs the message's handler; a handler that takes 50 ms or more is logged.
  virtual void Dispatch(Message* pmsg);
  // Serves synchronous calls waiting for this queue (see Thread).
  virtual void ReceiveSends();
  // Ms until the next message is due: 0 when one is ready, -1 when none.
  virtual int GetDelay();

  // Deletes `doomed` on the queue's thread, from a later Get().
  template <class T>
  void Dispose(T* doomed) {
    if (doomed != nullptr) {
      Post(RTC_FROM_HERE, nullptr, kMQIdDispose,
           new ScopedMessageData<T>(std::unique_ptr<T>(doomed)));
    }
  }

  // Number of messages waiting (ready and delayed).
  size_t size();
  bool empty() { return size() == 0; }

  // Emitted once when the queue is destroyed, on the destroying thread.
  EngineSignal<> SignalQueueDestroyed;

 protected:
  void DoInit();
  // Unregisters the queue and deletes every waiting message (once). The most
  // derived destructor calls it before anything else is torn down.
  void DoDestroy();
  void WakeUpSocketServer();
  // Whether a ready or delayed message waits, or the queue quits: what a
  // wait of the owning thread must not sleep through.
  bool HasWork();

  Mutex crit_;

 private:
  void ClearInternal(MessageHandler* phandler, uint32_t id, MessageList* removed);
  void PostAtTime(const SourceLocation& posted_from, int64_t run_at_ms, MessageHandler* phandler,
                  uint32_t id, MessageData* pdata);

  using PostNode = message_queue_internal::PostNode;
  // Moves the posted messages to the end of `msgq_`, in posting order. The
  // owner (`owner` true) also takes back its idle mark. Under `crit_`.
  void CollectPostedLocked(bool owner);
  // Keeps the emptied nodes of a collected chain for the posting threads.
  // Under `crit_`.
  void RecycleLocked(PostNode* head, PostNode* tail, size_t count);
  // A node for Post(): from the posting thread's cache, refilled from
  // `spare_nodes_`, else a new one.
  PostNode* TakeNode();

  // Takes the next message of the batch for the owning thread; false once
  // the batch is used up (or taken back by Clear()).
  bool TakeFromBatch(Message* pmsg);
  // Ready messages not yet run, of the batch and the list. Under `crit_`.
  size_t ReadyCountLocked() const;

  // Posted messages not yet collected, newest first. Post() pushes here
  // without a lock; whoever holds `crit_` takes the whole chain at once.
  // The owner, finding nothing to do, leaves its idle mark here (in place of
  // an empty chain) before it waits: the one post that replaces the mark
  // wakes it, and no other post makes a system call. While the owner works
  // (it holds a batch, or serves calls) the chain never holds the mark, and
  // the owner comes back here under the lock before it waits again. A new
  // queue starts with the mark.
  // On a cache line of its own: every post writes it.
  alignas(64) std::atomic<PostNode*> posted_{nullptr};
  // Emptied nodes handed back to the posting threads: a poster whose own
  // cache is empty takes the whole chain. Written by collections only when
  // it is empty, so a chain's count stays right.
  std::atomic<PostNode*> spare_nodes_{nullptr};
  // Under `crit_`: emptied nodes not handed back yet, and how many.
  alignas(64) PostNode* kept_nodes_ = nullptr;
  size_t kept_count_ = 0;
  // Ready messages in posting order. Arrays that keep their room: the list
  // and the batch trade places, so that steady posting allocates nothing.
  std::vector<Message> msgq_;
  // The ready messages the owning thread took from `msgq_` in one step, so
  // that it takes the lock once per batch rather than once per message. The
  // owner claims them in order through `batch_next_`, without the lock;
  // Clear() claims all that are left under the lock and puts back what it
  // keeps at the front of `msgq_`. Only the owner, holding `crit_`, refills
  // the batch (when every message of it is claimed), and `batch_size_` is
  // written only then.
  // On cache lines of their own: the owner writes them for every message.
  alignas(64) std::vector<Message> batch_;
  size_t batch_size_ = 0;
  std::atomic<size_t> batch_next_{0};
  // Written under `crit_`; the owner looks at it without the lock first, so
  // that a Get() takes no lock while no message is kept back. Here rather
  // than beside the lock: the owner reads it for every message, and on the
  // lock's line each reading would take that line from the posting thread.
  std::atomic<bool> peek_keep_{false};
  Message peek_msg_;
  // The owner's: when the last dispatch ended, and the start Get() hands to
  // the dispatch of the message it returns when it took that message right
  // after that dispatch, without waiting (-1: none), so that a run of quick
  // messages costs one clock reading each.
  int64_t dispatch_end_ms_ = -1;
  int64_t dispatch_start_ms_ = -1;
  // A binary heap: the message that runs first is at the front.
  alignas(64) std::vector<DelayedMessage> dmsgq_;
  uint32_t dmsgq_next_num_ = 0;
  bool initialized_ = false;
  bool destroyed_ = false;
  std::atomic<int> stop_{0};
  SocketServer* ss_;
  std::unique_ptr<SocketServer> own_ss_;
};

// Process-wide registry of the initialised queues, so that a handler being
// destroyed can remove its messages everywhere.
class MessageQueueManager {
 public:
  static void Add(MessageQueue* queue);
  static void Remove(MessageQueue* queue);
  static void Clear(MessageHandler* handler);
  // Number of registered queues.
  static size_t QueueCount();
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_MESSAGE_QUEUE_H_
