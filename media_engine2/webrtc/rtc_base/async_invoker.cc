#include "media_engine2/webrtc/rtc_base/async_invoker.h"

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace rtc {

AsyncClosure::AsyncClosure(AsyncInvoker* invoker)
    : invoker_(invoker), invocation_complete_(invoker->invocation_complete_) {
  invoker_->pending_invocations_.fetch_add(1, std::memory_order_acq_rel);
}

AsyncClosure::~AsyncClosure() {
  invoker_->pending_invocations_.fetch_sub(1, std::memory_order_acq_rel);
  // The invoker may be gone from here on; the event is still ours.
  invocation_complete_->Set();
}

AsyncInvoker::AsyncInvoker()
    : invocation_complete_(std::make_shared<Event>(/*manual_reset=*/false,
                                                   /*initially_signaled=*/false)) {}

AsyncInvoker::~AsyncInvoker() {
  destroying_.store(true, std::memory_order_release);
  // Closures not yet run are deleted with their messages, one that is running
  // is waited for. A post that raced with the flag is cleared on the next turn.
  while (true) {
    MessageQueueManager::Clear(this);
    if (pending_invocations_.load(std::memory_order_acquire) == 0) break;
    invocation_complete_->Wait(Event::kForever);
  }
}

void AsyncInvoker::OnMessage(Message* msg) {
  std::unique_ptr<ScopedMessageData<AsyncClosure>> data(
      static_cast<ScopedMessageData<AsyncClosure>*>(msg->pdata));
  msg->pdata = nullptr;
  data->get()->Execute();
}

void AsyncInvoker::DoInvoke(const SourceLocation& posted_from, Thread* thread,
                            std::unique_ptr<AsyncClosure> closure, uint32_t id) {
  if (destroying_.load(std::memory_order_acquire)) {
    RTC_LOG(LS_WARNING) << "Tried to invoke while destroying the invoker.";
    return;
  }
  thread->Post(posted_from, this, id, new ScopedMessageData<AsyncClosure>(std::move(closure)),
               /*time_sensitive=*/false);
}

}  // namespace rtc
