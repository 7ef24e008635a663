#include "media_engine2/webrtc/modules/utility/source/process_thread_impl.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {

namespace {

int64_t NextCallbackTime(ProcessModule* module, int64_t time_now) {
  const int64_t interval = module->TimeUntilNextProcess();
  return interval < 0 ? time_now : time_now + interval;
}

}  // namespace

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* thread_name) {
  return std::make_unique<ProcessThreadImpl>(thread_name);
}

ProcessThreadImpl::ProcessThreadImpl(const char* thread_name)
    : wake_up_(EventWrapper::Create()), thread_name_(thread_name) {}

ProcessThreadImpl::~ProcessThreadImpl() {
  // The owner stops the thread first; a thread left running would call into
  // a destroyed object.
  StopThread();
}

void ProcessThreadImpl::Start() {
  std::vector<ProcessModule*> modules;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (thread_ != nullptr) return;
    for (const ModuleCallback& m : modules_) modules.push_back(m.module);
  }
  for (ProcessModule* module : modules) module->ProcessThreadAttached(this);
  rtc::ScopedMutexLock lock(&lock_);
  thread_ = std::make_unique<rtc::PlatformThread>(&ProcessThreadImpl::Run, this, thread_name_);
  thread_->Start();
}

void ProcessThreadImpl::Stop() {
  if (!StopThread()) return;
  std::vector<ProcessModule*> modules;
  {
    rtc::ScopedMutexLock lock(&lock_);
    for (const ModuleCallback& m : modules_) modules.push_back(m.module);
  }
  for (ProcessModule* module : modules) module->ProcessThreadAttached(nullptr);
}

bool ProcessThreadImpl::StopThread() {
  std::unique_ptr<rtc::PlatformThread> thread;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (thread_ == nullptr) return false;
    stop_ = true;
    thread = std::move(thread_);
  }
  wake_up_->Set();
  thread->Stop();
  rtc::ScopedMutexLock lock(&lock_);
  stop_ = false;
  return true;
}

void ProcessThreadImpl::WakeModule(ProcessModule* module) { AddWake(&woken_, module); }

void ProcessThreadImpl::RescheduleModule(ProcessModule* module) { AddWake(&rescheduled_, module); }

void ProcessThreadImpl::AddWake(std::vector<ProcessModule*>* list, ProcessModule* module) {
  {
    rtc::ScopedMutexLock lock(&wake_lock_);
    // Once each: the list stays as short as the modules.
    if (std::find(list->begin(), list->end(), module) == list->end()) list->push_back(module);
  }
  // A step under way ends without waiting: the event stays set.
  wake_up_->Set();
}

void ProcessThreadImpl::TakeWakes() {
  std::vector<ProcessModule*> woken;
  std::vector<ProcessModule*> rescheduled;
  {
    rtc::ScopedMutexLock lock(&wake_lock_);
    woken.swap(woken_);
    rescheduled.swap(rescheduled_);
  }
  // A wake outranks a reschedule of the same module.
  for (ProcessModule* module : rescheduled) {
    for (ModuleCallback& m : modules_) {
      if (m.module == module && m.next_callback != kProcessAtOnce) m.next_callback = kNotComputed;
    }
  }
  for (ProcessModule* module : woken) {
    for (ModuleCallback& m : modules_) {
      if (m.module == module) m.next_callback = kProcessAtOnce;
    }
  }
}

void ProcessThreadImpl::QueueTask(std::unique_ptr<ProcessTask> task) {
  {
    rtc::ScopedMutexLock lock(&lock_);
    queue_.push(std::move(task));
  }
  wake_up_->Set();
}

void ProcessThreadImpl::AddModule(ProcessModule* module, const rtc::SourceLocation& from) {
  bool running;
  {
    rtc::ScopedMutexLock lock(&lock_);
    running = thread_ != nullptr;
  }
  if (running) module->ProcessThreadAttached(this);
  {
    rtc::ScopedMutexLock lock(&lock_);
    modules_.push_back({module, kNotComputed, from});
  }
  // The thread computes the module's first time in its next step.
  wake_up_->Set();
}

void ProcessThreadImpl::RemoveModule(ProcessModule* module) {
  {
    rtc::ScopedMutexLock lock(&lock_);
    modules_.remove_if([module](const ModuleCallback& m) { return m.module == module; });
  }
  {
    // A wake still pending must not reach a module added later at the same
    // address.
    rtc::ScopedMutexLock lock(&wake_lock_);
    woken_.erase(std::remove(woken_.begin(), woken_.end(), module), woken_.end());
    rescheduled_.erase(std::remove(rescheduled_.begin(), rescheduled_.end(), module),
                       rescheduled_.end());
  }
  module->ProcessThreadAttached(nullptr);
}

bool ProcessThreadImpl::Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

bool ProcessThreadImpl::Process() {
  rtc::ScopedTraceEvent trace("webrtc", "ProcessThreadImpl", "name", thread_name_);
  const int64_t now = rtc::ClockNowMillis();
  int64_t next_checkpoint = now + kMaxWaitMs;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (stop_) return false;
    TakeWakes();
    for (ModuleCallback& m : modules_) {
      if (m.next_callback == kNotComputed) m.next_callback = NextCallbackTime(m.module, now);
      if (now >= m.next_callback || m.next_callback == kProcessAtOnce) {
        {
          rtc::ScopedTraceEvent module_trace("webrtc", "ModuleProcess", "function",
                                             m.location.function_name(), "file",
                                             m.location.file_and_line());
          m.module->Process();
        }
        m.next_callback = NextCallbackTime(m.module, rtc::ClockNowMillis());
      }
      next_checkpoint = std::min(next_checkpoint, m.next_callback);
    }
    while (!queue_.empty()) {
      std::unique_ptr<ProcessTask> task = std::move(queue_.front());
      queue_.pop();
      lock_.Unlock();
      task->Run();
      task.reset();
      lock_.Lock();
    }
  }
  const int64_t wait_ms = next_checkpoint - rtc::ClockNowMillis();
  if (wait_ms > 0) wake_up_->Wait(static_cast<int>(wait_ms));
  return true;
}

}  // namespace webrtc
