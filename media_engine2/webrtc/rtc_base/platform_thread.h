#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_PLATFORM_THREAD_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_PLATFORM_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <string>

namespace rtc {

// Kernel thread id of the caller (gettid).
int ThreadKernelId();
// pthread handle of the caller.
pthread_t ThreadSelfRef();
bool ThreadRefsEqual(pthread_t a, pthread_t b);
// Names the calling thread; the kernel keeps the first 15 characters.
void NameCurrentThread(const char* name);

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

// The SCHED_FIFO priority used for `priority` within [min_priority,
// max_priority], or -1 when that range cannot carry the levels (either bound
// is -1, or it is narrower than 3).
int FifoPriorityFor(ThreadPriority priority, int min_priority, int max_priority);
// Applies the SCHED_FIFO priority for `priority` to the calling thread.
// Answers false when the system has no usable range or refuses it (as
// unprivileged processes are refused); the thread then keeps its priority.
bool SetCurrentThreadPriority(ThreadPriority priority);

// A thread with a 1 MiB stack, in one of two forms:
//  - looping: the loop function is called again and again (with a yield in
//    between) until it returns false or Stop() is called;
//  - run once: the run function is called once at the stored priority; its
//    owner makes it return before calling Stop().
// Thread: the owner's thread calls Start() and Stop(); destroying the object
// does not stop the thread.
class PlatformThread {
 public:
  using LoopFunction = bool (*)(void*);
  using RunFunction = void (*)(void*);

  PlatformThread(LoopFunction func, void* obj, const char* name);
  PlatformThread(RunFunction func, void* obj, const char* name, ThreadPriority priority);
  virtual ~PlatformThread();
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  const std::string& name() const { return name_; }

  void Start();
  // Joins the thread; the looping form asks it to stop first. The object can
  // be started again afterwards.
  void Stop();
  bool IsRunning() const;
  // The running thread's handle, 0 while not started.
  pthread_t ThreadRef() const;
  // Applies a SCHED_FIFO priority to the running thread. Answers false when the
  // system has no usable range or refuses it (as unprivileged processes are
  // refused); the thread then keeps its inherited priority.
  bool SetPriority(ThreadPriority priority);

 private:
  static void* StartThread(void* param);
  void Run();

  const LoopFunction loop_function_ = nullptr;
  const RunFunction run_function_ = nullptr;
  const ThreadPriority priority_ = kNormalPriority;
  void* const obj_;
  const std::string name_;
  std::atomic<int> stop_flag_{0};
  std::atomic<pthread_t> thread_{0};
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_PLATFORM_THREAD_H_
