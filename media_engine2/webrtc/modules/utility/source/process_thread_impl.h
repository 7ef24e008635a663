#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_

#include <cstdint>
#include <list>
#include <memory>
#include <queue>
#include <vector>

#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/system_wrappers/source/event_wrapper.h"

namespace webrtc {

// Thread: its own platform thread between Start and Stop; modules, queue and
// the stop flag are guarded by `lock_`, which is held while modules run.
// Wakes go through `woken_` under `wake_lock_`, a lock held for nothing
// else, so that a thread waking a module while it holds a lock a module's
// Process is waiting for does not wait for `lock_` in turn.
class ProcessThreadImpl : public ProcessThread {
 public:
  // Longest sleep of a step without a module due earlier.
  static constexpr int64_t kMaxWaitMs = 60000;

  explicit ProcessThreadImpl(const char* thread_name);
  // Deletes queued tasks unrun; modules are not told. A thread still running
  // is stopped first.
  ~ProcessThreadImpl() override;

  void Start() override;
  void Stop() override;
  void WakeModule(ProcessModule* module) override;
  void RescheduleModule(ProcessModule* module) override;
  void QueueTask(std::unique_ptr<ProcessTask> task) override;
  void AddModule(ProcessModule* module, const rtc::SourceLocation& from) override;
  void RemoveModule(ProcessModule* module) override;

 private:
  // Next processing time: 0 not yet computed, -1 at once.
  static constexpr int64_t kNotComputed = 0;
  static constexpr int64_t kProcessAtOnce = -1;

  struct ModuleCallback {
    ProcessModule* module;
    int64_t next_callback;
    rtc::SourceLocation location;
  };

  static bool Run(void* obj);
  // One step: due modules, then queued tasks, then the wait.
  bool Process();
  // Joins the thread; answers whether it was running.
  bool StopThread();

  // Marks the modules woken since the last step due, and those rescheduled
  // for their time to be asked again; lock_ held.
  void TakeWakes();
  // Adds `module` to `list` once; wakes the thread.
  void AddWake(std::vector<ProcessModule*>* list, ProcessModule* module);

  rtc::Mutex lock_;
  rtc::Mutex wake_lock_;
  std::vector<ProcessModule*> woken_;        // guarded by wake_lock_
  std::vector<ProcessModule*> rescheduled_;  // guarded by wake_lock_
  const std::unique_ptr<EventWrapper> wake_up_;
  std::unique_ptr<rtc::PlatformThread> thread_;  // guarded by lock_
  std::list<ModuleCallback> modules_;
  std::queue<std::unique_ptr<ProcessTask>> queue_;
  bool stop_ = false;
  const char* const thread_name_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
