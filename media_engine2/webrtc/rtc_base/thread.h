#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_THREAD_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_THREAD_H_

// The media engine's base runtime, which knows nothing of the SDK: threads with
// message queues (this header, message_queue.h), task queues (task_queue.h),
// locks and events (mutex.h, event.h), time (time_utils.h), checks and logging
// (checks.h, logging.h), reference counting (ref_count.h, scoped_ref_ptr.h),
// buffers and views (buffer.h, array_view.h), sockets
// (physical_socket_server.h) and the race guard (race_checker.h).
// Sequence-number and filter numerics are in numerics/, field-trial experiments
// in experiments/.

#include <pthread.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/message_queue.h"
#include "media_engine2/webrtc/rtc_base/no_destructor.h"
#include "media_engine2/webrtc/rtc_base/socket_server.h"

namespace rtc {

class Thread;

// Process-wide registry of which Thread belongs to the calling OS thread.
// Made on first use and never destroyed.
class ThreadManager {
 public:
  static ThreadManager* Instance();

  // The calling OS thread's Thread, or null.
  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);
  // The calling OS thread's Thread. On the main thread (the one that first
  // reached the manager) one is made on first need and stays registered;
  // other OS threads without a Thread get null.
  Thread* CurrentThreadOrWrap();

 private:
  friend class NoDestructor<ThreadManager>;
  ThreadManager();

  pthread_key_t key_;
  const pthread_t main_thread_ref_;
  Thread* main_thread_wrapper_ = nullptr;
};

// An optional body for Thread::Start(), run instead of the message loop.
class ThreadBody {
 public:
  virtual ~ThreadBody() = default;
  virtual void Run(Thread* thread) = 0;
};

// A message-loop thread: a MessageQueue served by one OS thread, with
// synchronous calls from other threads (Invoke). A subclass that overrides
// Run() calls Stop() in its own destructor.
// Thread: the owner's thread calls Start/Stop/Join and the destructor, never
// the thread itself; posts, sends and invokes come from any thread.
class Thread : public MessageQueue {
 public:
  // Takes `ss`; `init_queue` as for MessageQueue.
  explicit Thread(std::unique_ptr<SocketServer> ss, bool init_queue = true);
  ~Thread() override;

  // A thread that owns no sockets (it sleeps on an event), not started.
  static std::unique_ptr<Thread> Create();
  // A thread over a PhysicalSocketServer, for sockets; not started.
  static std::unique_ptr<Thread> CreateWithSocketServer();
  // The calling OS thread's Thread, or null.
  static Thread* Current();

  // The OS sees the first 15 characters. With `object`, " 0x" and its
  // address (cut to 15 characters) are appended.
  bool SetName(const std::string& name, const void* object);
  const std::string& name() const { return name_; }

  // Starts the OS thread running `body`, or the message loop without one.
  // False when already running or when the OS refuses.
  bool Start(ThreadBody* body = nullptr);
  // Quit(), then Join().
  virtual void Stop();
  // Serves the queue until it quits.
  virtual void Run();
  // Waits for the OS thread to end.
  void Join();
  // Answers the previous value.
  bool SetAllowBlockingCalls(bool allow);
  bool IsCurrent() const;
  bool IsOwned() const { return owned_; }
  bool IsRunning() const { return thread_ != 0; }

  // Runs `handler` with the message on this thread and returns when it has
  // run. On this thread it runs at once. While waiting, the caller serves
  // the calls this thread makes to it, so two threads may call each other.
  // On a thread that quits, the call returns without running the handler.
  virtual void Send(const SourceLocation& posted_from, MessageHandler* handler, uint32_t id = 0,
                    MessageData* pdata = nullptr);
  // Send() with id 0 and no data, traced.
  void Invoke(const SourceLocation& posted_from, MessageHandler* handler);
  // Runs `functor` on this thread and answers its result; the result keeps
  // its default value when the thread quit before running it.
  template <class ReturnT, class FunctorT>
  ReturnT Invoke(const SourceLocation& posted_from, FunctorT&& functor);

  void ReceiveSends() override;
  // Runs the calls waiting for this thread, only those from `source` when
  // it is given.
  void ReceiveSendsFromThread(const Thread* source);
  // Also releases the waiting callers of matching calls (their handlers do
  // not run).
  void Clear(MessageHandler* handler, uint32_t id = kMQIdAny,
             MessageList* removed = nullptr) override;

 protected:
  friend class ThreadManager;

  // Tells every caller still waiting that its call is over (not run).
  void ReleasePendingSends();

 private:
  // Lives on the caller's stack for the length of its call. The target
  // marks the call completing, wakes the caller and marks it done; the
  // caller, once it sees the mark, waits for done, after which neither side
  // touches the other. A target destroyed while callers wait releases them
  // the same way. The wake-up is made without a lock, so that the woken
  // caller does not wait for the target to come back from it.
  struct SendCompletion {
    enum Phase { kWaiting = 0, kCompleting = 1, kDone = 2 };
    std::atomic<int> phase{kWaiting};
  };
  struct PendingSend {
    Thread* sender;
    Message msg;
    SendCompletion* completion;
  };
  // Marks the call done and wakes its caller.
  static void CompleteSend(const PendingSend& entry);
  struct StartRecord {
    Thread* thread;
    ThreadBody* body;
  };
  static void* ThreadEntry(void* param);

  // Whether the calls below wait or the thread quits: what a wait of this
  // thread must not sleep through.
  bool HasSendsOrWork();

  // Under `crit_`. `sends_waiting_` mirrors whether the list holds calls, so
  // that the loop looks at it without the lock for every message.
  std::list<PendingSend> sendlist_;
  std::atomic<bool> sends_waiting_{false};
  // Callers between queuing a call and waking this thread for it.
  std::atomic<int> wakes_in_flight_{0};
  std::string name_;
  pthread_t thread_ = 0;
  bool owned_ = true;
  bool blocking_calls_allowed_ = true;
};

namespace thread_internal {

template <class ReturnT, class FunctorT>
class FunctorMessageHandler : public MessageHandler {
 public:
  explicit FunctorMessageHandler(FunctorT& functor) : functor_(functor) {}
  void OnMessage(Message* /*msg*/) override { result_ = functor_(); }
  ReturnT MoveResult() { return std::move(result_); }

 private:
  FunctorT& functor_;
  ReturnT result_{};
};

template <class FunctorT>
class FunctorMessageHandler<void, FunctorT> : public MessageHandler {
 public:
  explicit FunctorMessageHandler(FunctorT& functor) : functor_(functor) {}
  void OnMessage(Message* /*msg*/) override { functor_(); }
  void MoveResult() {}

 private:
  FunctorT& functor_;
};

}  // namespace thread_internal

template <class ReturnT, class FunctorT>
ReturnT Thread::Invoke(const SourceLocation& posted_from, FunctorT&& functor) {
  thread_internal::FunctorMessageHandler<ReturnT, std::remove_reference_t<FunctorT>> handler(
      functor);
  Invoke(posted_from, &handler);
  return handler.MoveResult();
}

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_THREAD_H_
