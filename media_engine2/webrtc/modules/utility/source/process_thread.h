#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_H_

// A module process thread calls the Process() of each registered module when
// the module's own next processing time has come, runs tasks handed to it by
// other threads, and otherwise sleeps until the earliest next time (at most
// a minute):
//
//   std::unique_ptr<ProcessThread> thread = ProcessThread::Create("ModuleProcessThread");
//   thread->AddModule(&module, RTC_FROM_HERE);
//   thread->Start();
//   ...
//   thread->Stop();
//   thread->RemoveModule(&module);

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/rtc_base/location.h"

namespace webrtc {

class ProcessThread;

// An object with periodic work of its own rhythm, driven by a process thread.
class ProcessModule {
 public:
  virtual ~ProcessModule() = default;
  // Milliseconds until the module wants Process() again; negative: now.
  virtual int64_t TimeUntilNextProcess() = 0;
  // The periodic work, on the process thread with the thread's lock held:
  // it must not add or remove modules of the same thread; it may wake them.
  virtual void Process() = 0;
  // Which thread drives the module, null when none. Called outside the
  // thread's lock.
  virtual void ProcessThreadAttached(ProcessThread* /*process_thread*/) {}
};

// Work handed to the process thread, which owns it once queued.
class ProcessTask {
 public:
  virtual ~ProcessTask() = default;
  // The answer is not used.
  virtual bool Run() = 0;
};

class ProcessThread {
 public:
  // A new thread, not started. `thread_name` is not copied and outlives it.
  static std::unique_ptr<ProcessThread> Create(const char* thread_name);
  virtual ~ProcessThread() = default;

  // Start and Stop belong to the owner's thread. Start tells every module the
  // thread; Stop joins the thread, then tells every module null. Stop may be
  // followed by another Start.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The following may be called from any thread.
  // Processes `module` (every registration of it) in the next step, which
  // follows at once. Never waits for the thread's lock: callable with locks
  // of one's own held, and from a module's Process on the thread itself.
  virtual void WakeModule(ProcessModule* module) = 0;
  // Asks `module` again, in the next step (which follows at once), when it
  // wants Process(): for a module whose next time moved earlier. Processes
  // it then only if that time has come. Never waits for the thread's lock.
  // This default processes at once.
  virtual void RescheduleModule(ProcessModule* module) { WakeModule(module); }
  // Runs `task` on the thread after the modules of the next step. A task
  // that never runs is deleted with the thread.
  virtual void QueueTask(std::unique_ptr<ProcessTask> task) = 0;
  // `from` names the registration site in trace events.
  virtual void AddModule(ProcessModule* module, const rtc::SourceLocation& from) = 0;
  virtual void RemoveModule(ProcessModule* module) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_H_
