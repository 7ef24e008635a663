#include "media_engine2/webrtc/rtc_base/thread.h"

#include <sched.h>

#include <optional>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/no_destructor.h"
#include "media_engine2/webrtc/rtc_base/physical_socket_server.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace rtc {
namespace {

// A pause in a short busy wait.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The Thread that an OS thread without one waits on during its calls: made
// at its first call and kept for the next ones, so that a call does not make
// and tear down a socket server; freed when the OS thread ends. It serves no
// sockets, so it sleeps on an event: a wake-up is one system call, where a
// pipe costs a write, a poll and a read.
thread_local std::unique_ptr<Thread> t_caller;

// Lends the calling OS thread its waiting Thread for one call, registered as
// its current Thread meanwhile. What the call left in it goes at the end, as
// it would with the Thread.
class BorrowedCaller {
 public:
  BorrowedCaller() {
    if (!t_caller) {
      t_caller.reset(new Thread(std::unique_ptr<SocketServer>(new EventSocketServer()),
                                /*init_queue=*/false));
    }
    thread_ = t_caller.get();
    ThreadManager::Instance()->SetCurrentThread(thread_);
  }
  ~BorrowedCaller() {
    ThreadManager::Instance()->SetCurrentThread(nullptr);
    thread_->Clear(nullptr);
    if (thread_->IsQuitting()) t_caller.reset();
  }
  BorrowedCaller(const BorrowedCaller&) = delete;
  BorrowedCaller& operator=(const BorrowedCaller&) = delete;
  Thread* thread() const { return thread_; }

 private:
  Thread* thread_;
};

}  // namespace

ThreadManager* ThreadManager::Instance() {
  // Function-local statics are made once, also when threads race to it.
  static NoDestructor<ThreadManager> manager;
  return manager.get();
}

ThreadManager::ThreadManager() : main_thread_ref_(pthread_self()) {
  RTC_CHECK(pthread_key_create(&key_, nullptr) == 0);
}

Thread* ThreadManager::CurrentThread() { return static_cast<Thread*>(pthread_getspecific(key_)); }

void ThreadManager::SetCurrentThread(Thread* thread) { pthread_setspecific(key_, thread); }

Thread* ThreadManager::CurrentThreadOrWrap() {
  Thread* thread = CurrentThread();
  if (thread != nullptr) return thread;
  if (!ThreadRefsEqual(pthread_self(), main_thread_ref_)) return nullptr;
  // The main thread gets a Thread of its own for good; it has no loop unless
  // its owner runs one.
  thread = new Thread(PhysicalSocketServer::CreateDefault(), /*init_queue=*/true);
  thread->thread_ = pthread_self();
  thread->owned_ = false;
  SetCurrentThread(thread);
  main_thread_wrapper_ = thread;
  return thread;
}

Thread::Thread(std::unique_ptr<SocketServer> ss, bool init_queue)
    : MessageQueue(std::move(ss), init_queue) {
  SetName("Thread", this);
}

Thread::~Thread() {
  Stop();
  // A caller released by the stop may still be waking the loop that ended.
  while (wakes_in_flight_.load(std::memory_order_acquire) != 0) sched_yield();
  DoDestroy();
}

std::unique_ptr<Thread> Thread::Create() {
  return std::unique_ptr<Thread>(
      new Thread(std::unique_ptr<SocketServer>(new EventSocketServer())));
}

std::unique_ptr<Thread> Thread::CreateWithSocketServer() {
  return std::unique_ptr<Thread>(new Thread(PhysicalSocketServer::CreateDefault()));
}

Thread* Thread::Current() { return ThreadManager::Instance()->CurrentThread(); }

bool Thread::SetName(const std::string& name, const void* object) {
  name_ = name;
  if (object != nullptr) {
    char suffix[16];
    FormatBounded(suffix, sizeof(suffix), " 0x%p", object);
    name_ += suffix;
  }
  return true;
}

bool Thread::Start(ThreadBody* body) {
  if (thread_ != 0) return false;
  Restart();
  ThreadManager::Instance();
  owned_ = true;
  StartRecord* record = new StartRecord{this, body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t handle = 0;
  const int error = pthread_create(&handle, &attr, &Thread::ThreadEntry, record);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    RTC_LOG(LS_ERROR) << "Unable to create pthread, error " << error;
    thread_ = 0;
    delete record;
    return false;
  }
  thread_ = handle;
  return true;
}

void* Thread::ThreadEntry(void* param) {
  StartRecord* record = static_cast<StartRecord*>(param);
  Thread* thread = record->thread;
  ThreadManager::Instance()->SetCurrentThread(thread);
  NameCurrentThread(thread->name_.c_str());
  if (record->body != nullptr) {
    record->body->Run(thread);
  } else {
    thread->Run();
  }
  // Nobody serves this queue any more: callers still waiting are let go.
  thread->ReleasePendingSends();
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  delete record;
  return nullptr;
}

void Thread::Run() {
  Message msg;
  while (Get(&msg)) {
    Dispatch(&msg);
    msg = Message();
  }
}

void Thread::Stop() {
  Quit();
  Join();
}

void Thread::Join() {
  if (thread_ == 0) return;
  // Not an OS thread of ours (a wrapped one), or the caller itself: there is
  // nothing to wait for, and waiting would never end.
  if (!owned_ || IsCurrent()) {
    RTC_DCHECK(owned_) << "Join of a wrapped thread";
    RTC_DCHECK(!IsCurrent()) << "a thread cannot join itself";
    return;
  }
  Thread* current = Current();
  if (current != nullptr && !current->blocking_calls_allowed_) {
    RTC_LOG(LS_WARNING) << "Waiting for the thread to join, "
                        << "but blocking calls have been disallowed";
  }
  pthread_join(thread_, nullptr);
  thread_ = 0;
}

bool Thread::SetAllowBlockingCalls(bool allow) {
  const bool previous = blocking_calls_allowed_;
  blocking_calls_allowed_ = allow;
  return previous;
}

bool Thread::IsCurrent() const { return ThreadManager::Instance()->CurrentThread() == this; }

void Thread::Send(const SourceLocation& posted_from, MessageHandler* handler, uint32_t id,
                  MessageData* pdata) {
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  Message msg;
  msg.posted_from = posted_from;
  msg.phandler = handler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (IsCurrent()) {
    handler->OnMessage(&msg);
    return;
  }

  // The caller waits on a Thread of its own; an OS thread without one
  // borrows one for the call.
  std::optional<BorrowedCaller> borrowed;
  Thread* sender = Current();
  if (sender == nullptr) {
    borrowed.emplace();
    sender = borrowed->thread();
  }

  SendCompletion completion;
  {
    ScopedMutexLock lock(&crit_);
    // Checked again under the lock that ReleasePendingSends() takes, so a
    // call never waits on a loop that has already ended.
    if (IsQuitting()) {
      delete pdata;
      return;
    }
    sendlist_.push_back(PendingSend{sender, msg, &completion});
    sends_waiting_.store(true, std::memory_order_release);
    // From here on this thread may quit at any time, releasing the call; its
    // destructor waits for the wake-up below to be out.
    wakes_in_flight_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Out of the lock: the woken loop takes the call under it at once.
  WakeUpSocketServer();
  wakes_in_flight_.fetch_sub(1, std::memory_order_acq_rel);

  bool waited = false;
  while (true) {
    if (completion.phase.load(std::memory_order_acquire) != SendCompletion::kWaiting) {
      // The target is between its two marks: a matter of instructions,
      // unless its thread lost the processor there.
      for (int spins = 0; completion.phase.load(std::memory_order_acquire) != SendCompletion::kDone;
           ++spins) {
        if (spins < 64) {
          CpuRelax();
        } else {
          sched_yield();
        }
      }
      break;
    }
    // Serve what the target asks of us meanwhile, so that two threads that
    // call each other both get through. `this` is only compared here.
    sender->ReceiveSendsFromThread(this);
    sender->socketserver()->Wait(kForever, false);
    waited = true;
  }
  // The waits above may have taken a wake-up meant for the sender's own loop
  // (this call may come from inside that loop's wait): give it back when
  // there is something it was for. What comes later wakes the loop itself.
  if (waited && sender->HasSendsOrWork()) sender->socketserver()->WakeUp();
}

bool Thread::HasSendsOrWork() {
  {
    ScopedMutexLock lock(&crit_);
    if (!sendlist_.empty()) return true;
  }
  return HasWork();
}

void Thread::CompleteSend(const PendingSend& entry) {
  SendCompletion* completion = entry.completion;
  completion->phase.store(SendCompletion::kCompleting, std::memory_order_release);
  // The caller cannot return, and take its Thread with it, before the last
  // mark below.
  entry.sender->socketserver()->WakeUp();
  completion->phase.store(SendCompletion::kDone, std::memory_order_release);
}

void Thread::Invoke(const SourceLocation& posted_from, MessageHandler* handler) {
  ScopedTraceEvent trace("webrtc", "Thread::Invoke", "src_file_and_line",
                         posted_from.file_and_line(), "src_func", posted_from.function_name());
  Send(posted_from, handler);
}

void Thread::ReceiveSends() { ReceiveSendsFromThread(nullptr); }

void Thread::ReceiveSendsFromThread(const Thread* source) {
  // A call that is queued after this look wakes the loop, which looks again.
  if (!sends_waiting_.load(std::memory_order_acquire)) return;
  crit_.Lock();
  auto it = sendlist_.begin();
  while (it != sendlist_.end()) {
    if (source != nullptr && it->sender != source) {
      ++it;
      continue;
    }
    PendingSend entry = *it;
    sendlist_.erase(it);
    sends_waiting_.store(!sendlist_.empty(), std::memory_order_release);
    crit_.Unlock();
    Dispatch(&entry.msg);
    CompleteSend(entry);
    crit_.Lock();
    it = sendlist_.begin();
  }
  crit_.Unlock();
}

void Thread::ReleasePendingSends() {
  ScopedMutexLock lock(&crit_);
  for (PendingSend& entry : sendlist_) {
    delete entry.msg.pdata;
    CompleteSend(entry);
  }
  sendlist_.clear();
  sends_waiting_.store(false, std::memory_order_release);
}

void Thread::Clear(MessageHandler* handler, uint32_t id, MessageList* removed) {
  ScopedMutexLock lock(&crit_);
  for (auto it = sendlist_.begin(); it != sendlist_.end();) {
    if (!it->msg.Match(handler, id)) {
      ++it;
      continue;
    }
    if (removed != nullptr) {
      removed->push_back(it->msg);
    } else {
      delete it->msg.pdata;
    }
    CompleteSend(*it);
    it = sendlist_.erase(it);
  }
  sends_waiting_.store(!sendlist_.empty(), std::memory_order_release);
  MessageQueue::Clear(handler, id, removed);
}

}  // namespace rtc
