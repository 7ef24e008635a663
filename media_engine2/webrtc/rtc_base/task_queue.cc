#include "media_engine2/webrtc/rtc_base/task_queue.h"

#include <errno.h>
#include <event2/event.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <list>
#include <vector>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace rtc {

namespace {

// Messages of the wake-up pipe.
constexpr char kQuit = 1;
constexpr char kRunTasks = 2;

ThreadPriority ThreadPriorityFor(int priority) {
  switch (priority) {
    case TaskQueue::kHigh:
      return kRealtimePriority;
    case TaskQueue::kLow:
      return kLowPriority;
    default:
      return kNormalPriority;
  }
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  RTC_CHECK(flags != -1);
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Re-posts its task from the queue thread with what is left of the delay, so
// that time spent waiting in the pending list counts.
class DelayedPostTask : public PostedTask {
 public:
  DelayedPostTask(std::unique_ptr<PostedTask> task, uint32_t milliseconds)
      : task_(std::move(task)),
        milliseconds_(milliseconds),
        posted_at_(static_cast<uint32_t>(ClockNowMillis())) {}

 private:
  bool Run() override {
    TaskQueue::Current()->PostDelayed(
        std::move(task_), task_queue_internal::RemainingDelayMs(
                              milliseconds_, posted_at_, static_cast<uint32_t>(ClockNowMillis())));
    return true;
  }

  std::unique_ptr<PostedTask> task_;
  const uint32_t milliseconds_;
  const uint32_t posted_at_;
};

void RunAndRelease(std::unique_ptr<PostedTask> task) {
  if (!task->Run()) static_cast<void>(task.release());  // the task kept or handed on itself
}

}  // namespace

namespace task_queue_internal {
uint32_t RemainingDelayMs(uint32_t delay_ms, uint32_t posted_at_ms, uint32_t now_ms) {
  const uint32_t elapsed = now_ms - posted_at_ms;
  return elapsed > delay_ms ? 0 : delay_ms - elapsed;
}
}  // namespace task_queue_internal

// Owned by the TaskQueue handle; its event base is used only by the queue
// thread (and by the owner before the thread starts and after it ends).
class TaskQueue::Core {
 public:
  Core(TaskQueue* handle, const char* name, int priority);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  TaskQueue* handle() const { return handle_; }
  bool IsCurrentThread() const { return ThreadRefsEqual(thread_.ThreadRef(), ThreadSelfRef()); }
  void Post(std::unique_ptr<PostedTask> task);
  void PostDelayed(std::unique_ptr<PostedTask> task, uint32_t milliseconds);

  // Lives on the queue thread's stack while its loop runs.
  struct Context;
  // The context of the queue whose thread is calling, or null.
  static Context* CurrentContext() { return current_context_; }

 private:
  static thread_local Context* current_context_;

  struct TimerRecord;
  struct OnceRecord;

  static void ThreadMain(void* param);
  static void OnWakeup(evutil_socket_t fd, short flags, void* param);
  static void OnTimer(evutil_socket_t fd, short flags, void* param);
  static void OnOnce(evutil_socket_t fd, short flags, void* param);

  TaskQueue* const handle_;
  int wakeup_pipe_in_ = -1;   // write end
  int wakeup_pipe_out_ = -1;  // read end
  event_base* const event_base_;
  event* wakeup_event_ = nullptr;
  PlatformThread thread_;
  Mutex pending_lock_;
  std::vector<std::unique_ptr<PostedTask>> pending_;
  // Tasks taken from the pending list, run on the queue thread; swapped with
  // the pending list so that both keep their room.
  std::vector<std::unique_ptr<PostedTask>> running_;
};

struct TaskQueue::Core::TimerRecord {
  Context* context;
  event* timer;
  std::unique_ptr<PostedTask> task;
  std::list<TimerRecord*>::iterator position;
};

struct TaskQueue::Core::OnceRecord {
  Context* context;
  std::unique_ptr<PostedTask> task;
  std::list<OnceRecord*>::iterator position;
};

struct TaskQueue::Core::Context {
  explicit Context(Core* core) : core(core) {}
  Core* const core;
  bool active = true;
  std::list<TimerRecord*> timers;
  std::list<OnceRecord*> once;
};

thread_local TaskQueue::Core::Context* TaskQueue::Core::current_context_ = nullptr;

namespace {

// libevent's default clock on Linux is the coarse monotonic clock, which lets
// delayed tasks fire a few milliseconds early; ask for the precise one. Nor
// may timers start from the time cached when the loop woke: a task that posts
// a delayed task after running a while would have it fire early by as much.
event_base* NewPreciseEventBase() {
  event_config* config = event_config_new();
  if (config == nullptr) return event_base_new();
  event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
  event_config_set_flag(config, EVENT_BASE_FLAG_NO_CACHE_TIME);
  event_base* base = event_base_new_with_config(config);
  event_config_free(config);
  return base != nullptr ? base : event_base_new();
}

constexpr size_t kInitialTaskRoom = 32;

}  // namespace

TaskQueue::Core::Core(TaskQueue* handle, const char* name, int priority)
    : handle_(handle),
      event_base_(NewPreciseEventBase()),
      thread_(&TaskQueue::Core::ThreadMain, this, name, ThreadPriorityFor(priority)) {
  RTC_CHECK(event_base_ != nullptr);
  int fds[2];
  RTC_CHECK(pipe(fds) == 0);
  SetNonBlocking(fds[0]);
  SetNonBlocking(fds[1]);
  wakeup_pipe_out_ = fds[0];
  wakeup_pipe_in_ = fds[1];
  wakeup_event_ = event_new(event_base_, wakeup_pipe_out_, EV_READ | EV_PERSIST,
                            &TaskQueue::Core::OnWakeup, this);
  RTC_CHECK(wakeup_event_ != nullptr);
  RTC_CHECK(0 == event_add(wakeup_event_, nullptr));
  // Room for a backlog of a few hundred milliseconds of 10 ms frames, so a
  // queue thread that falls behind once does not grow the lists mid-call.
  pending_.reserve(kInitialTaskRoom);
  running_.reserve(kInitialTaskRoom);
  thread_.Start();
}

TaskQueue::Core::~Core() {
  RTC_DCHECK(!IsCurrentThread());
  const char message = kQuit;
  while (write(wakeup_pipe_in_, &message, sizeof(message)) != sizeof(message)) {
    RTC_CHECK_EQ(EAGAIN, errno);
    const timespec one_ms = {0, 1000000};
    nanosleep(&one_ms, nullptr);
  }
  thread_.Stop();

  event_del(wakeup_event_);
  event_free(wakeup_event_);
  sigset_t block_sigpipe;
  sigemptyset(&block_sigpipe);
  sigaddset(&block_sigpipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block_sigpipe, nullptr);
  close(wakeup_pipe_in_);
  close(wakeup_pipe_out_);
  wakeup_pipe_in_ = -1;
  wakeup_pipe_out_ = -1;
  event_base_free(event_base_);
  // Tasks that never ran are destroyed with the list.
}

void TaskQueue::Core::ThreadMain(void* param) {
  Core* core = static_cast<Core*>(param);
  Context context(core);
  current_context_ = &context;
  while (context.active) event_base_loop(core->event_base_, 0);
  current_context_ = nullptr;

  for (TimerRecord* record : context.timers) {
    event_del(record->timer);
    event_free(record->timer);
    delete record;
  }
  // Their libevent halves are freed with the event base.
  for (OnceRecord* record : context.once) delete record;
}

void TaskQueue::Core::OnWakeup(evutil_socket_t fd, short /*flags*/, void* param) {
  Core* core = static_cast<Core*>(param);
  char message = 0;
  RTC_CHECK_EQ(1, read(fd, &message, sizeof(message)));
  switch (message) {
    case kQuit:
      current_context_->active = false;
      event_base_loopbreak(core->event_base_);
      break;
    case kRunTasks: {
      // Everything pending now runs, in posting order; tasks posted meanwhile
      // come with the next wake-up.
      {
        ScopedMutexLock lock(&core->pending_lock_);
        core->pending_.swap(core->running_);
      }
      for (std::unique_ptr<PostedTask>& task : core->running_) RunAndRelease(std::move(task));
      core->running_.clear();
      break;
    }
    default:
      break;
  }
}

void TaskQueue::Core::OnTimer(evutil_socket_t /*fd*/, short /*flags*/, void* param) {
  TimerRecord* record = static_cast<TimerRecord*>(param);
  RunAndRelease(std::move(record->task));
  record->context->timers.erase(record->position);
  event_free(record->timer);
  delete record;
}

void TaskQueue::Core::OnOnce(evutil_socket_t /*fd*/, short /*flags*/, void* param) {
  OnceRecord* record = static_cast<OnceRecord*>(param);
  record->context->once.erase(record->position);
  std::unique_ptr<PostedTask> task = std::move(record->task);
  delete record;
  RunAndRelease(std::move(task));
}

void TaskQueue::Core::Post(std::unique_ptr<PostedTask> task) {
  if (IsCurrentThread()) {
    Context* context = current_context_;
    OnceRecord* record = new OnceRecord{context, std::move(task), {}};
    record->position = context->once.insert(context->once.end(), record);
    const timeval no_delay = {0, 0};
    if (event_base_once(event_base_, -1, EV_TIMEOUT, &TaskQueue::Core::OnOnce, record, &no_delay) !=
        0) {
      context->once.erase(record->position);
      delete record;
    }
    return;
  }

  PostedTask* raw = task.get();
  bool wake = false;
  {
    ScopedMutexLock lock(&pending_lock_);
    // One wake-up byte per non-empty list: the queue thread takes the whole
    // list when it wakes, so the pipe never fills.
    wake = pending_.empty();
    pending_.push_back(std::move(task));
  }
  if (!wake) return;
  const char message = kRunTasks;
  if (write(wakeup_pipe_in_, &message, sizeof(message)) != sizeof(message)) {
    RTC_LOG(LS_WARNING) << "Failed to queue task.";
    ScopedMutexLock lock(&pending_lock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->get() == raw) {
        pending_.erase(it);
        break;
      }
    }
  }
}

void TaskQueue::Core::PostDelayed(std::unique_ptr<PostedTask> task, uint32_t milliseconds) {
  if (!IsCurrentThread()) {
    Post(std::make_unique<DelayedPostTask>(std::move(task), milliseconds));
    return;
  }
  Context* context = current_context_;
  TimerRecord* record = new TimerRecord{context, nullptr, std::move(task), {}};
  record->timer = evtimer_new(event_base_, &TaskQueue::Core::OnTimer, record);
  RTC_CHECK(record->timer != nullptr);
  record->position = context->timers.insert(context->timers.end(), record);
  const timeval delay = {static_cast<time_t>(milliseconds / 1000),
                         static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  event_add(record->timer, &delay);
}

TaskQueue::TaskQueue(const char* name, int priority)
    : core_(std::make_unique<Core>(this, name, priority)) {}

TaskQueue::~TaskQueue() = default;

TaskQueue* TaskQueue::Current() {
  Core::Context* context = Core::CurrentContext();
  return context != nullptr ? context->core->handle() : nullptr;
}

bool TaskQueue::IsCurrentThread() const { return core_->IsCurrentThread(); }

void TaskQueue::Post(std::unique_ptr<PostedTask> task) { core_->Post(std::move(task)); }

void TaskQueue::PostDelayed(std::unique_ptr<PostedTask> task, uint32_t milliseconds) {
  core_->PostDelayed(std::move(task), milliseconds);
}

}  // namespace rtc
