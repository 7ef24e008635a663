#include "media_engine2/webrtc/rtc_base/platform_thread.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace rtc {

int ThreadKernelId() { return static_cast<int>(syscall(__NR_gettid)); }

pthread_t ThreadSelfRef() { return pthread_self(); }

bool ThreadRefsEqual(pthread_t a, pthread_t b) { return pthread_equal(a, b) != 0; }

void NameCurrentThread(const char* name) {
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name));  // NOLINT
}

int FifoPriorityFor(ThreadPriority priority, int min_priority, int max_priority) {
  if (min_priority == -1 || max_priority == -1 || max_priority - min_priority < 3) return -1;
  const int low = min_priority + 1;
  const int top = max_priority - 1;
  switch (priority) {
    case kLowPriority:
      return low;
    case kNormalPriority:
      return (low + top - 1) / 2;
    case kHighPriority:
      return std::max(top - 2, low);
    case kHighestPriority:
      return std::max(top - 1, low);
    case kRealtimePriority:
      return top;
  }
  return -1;
}

namespace {

const char* NameOrDefault(const char* name) { return name != nullptr ? name : "webrtc"; }

bool ApplyPriority(pthread_t thread, ThreadPriority priority) {
  const int value = FifoPriorityFor(priority, sched_get_priority_min(SCHED_FIFO),
                                    sched_get_priority_max(SCHED_FIFO));
  if (value == -1) return false;
  sched_param param = {};
  param.sched_priority = value;
  return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

}  // namespace

bool SetCurrentThreadPriority(ThreadPriority priority) {
  return ApplyPriority(pthread_self(), priority);
}

PlatformThread::PlatformThread(LoopFunction func, void* obj, const char* name)
    : loop_function_(func), obj_(obj), name_(NameOrDefault(name)) {
  RTC_DCHECK(func != nullptr);
}

PlatformThread::PlatformThread(RunFunction func, void* obj, const char* name,
                               ThreadPriority priority)
    : run_function_(func), priority_(priority), obj_(obj), name_(NameOrDefault(name)) {
  RTC_DCHECK(func != nullptr);
}

PlatformThread::~PlatformThread() = default;

void* PlatformThread::StartThread(void* param) {
  static_cast<PlatformThread*>(param)->Run();
  return nullptr;
}

void PlatformThread::Run() {
  NameCurrentThread(name_.c_str());
  if (run_function_ != nullptr) {
    // The handle may not be stored yet when the thread starts: use our own.
    if (!SetCurrentThreadPriority(priority_)) {
      RTC_LOG(LS_WARNING) << "Thread " << name_ << " keeps its inherited priority; priority "
                          << static_cast<int>(priority_) << " was refused";
    }
    run_function_(obj_);
    return;
  }
  do {
    if (!loop_function_(obj_)) break;
    sched_yield();
  } while (stop_flag_.load(std::memory_order_acquire) == 0);
}

void PlatformThread::Start() {
  RTC_DCHECK(!IsRunning()) << "thread " << name_ << " already started";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread = 0;
  RTC_CHECK(0 == pthread_create(&thread, &attr, &StartThread, this));
  pthread_attr_destroy(&attr);
  thread_.store(thread, std::memory_order_release);
}

void PlatformThread::Stop() {
  if (!IsRunning()) return;
  if (loop_function_ != nullptr) {
    RTC_CHECK(1 == stop_flag_.fetch_add(1, std::memory_order_acq_rel) + 1);
  }
  RTC_CHECK(0 == pthread_join(thread_.load(std::memory_order_acquire), nullptr));
  if (loop_function_ != nullptr) stop_flag_.store(0, std::memory_order_release);
  thread_.store(0, std::memory_order_release);
}

bool PlatformThread::IsRunning() const { return ThreadRef() != 0; }

pthread_t PlatformThread::ThreadRef() const { return thread_.load(std::memory_order_acquire); }

bool PlatformThread::SetPriority(ThreadPriority priority) {
  if (!IsRunning()) return false;
  return ApplyPriority(ThreadRef(), priority);
}

}  // namespace rtc
