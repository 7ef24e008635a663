#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_ASYNC_INVOKER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_ASYNC_INVOKER_H_

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/message_queue.h"
#include "media_engine2/webrtc/rtc_base/thread.h"

namespace rtc {

class AsyncInvoker;

// A closure posted by an AsyncInvoker. While one exists its invoker counts
// it as pending.
class AsyncClosure {
 public:
  explicit AsyncClosure(AsyncInvoker* invoker);
  virtual ~AsyncClosure();
  AsyncClosure(const AsyncClosure&) = delete;
  AsyncClosure& operator=(const AsyncClosure&) = delete;

  virtual void Execute() = 0;

 private:
  AsyncInvoker* const invoker_;
  // Shared, so that it outlives the invoker while this closure signals it.
  const std::shared_ptr<Event> invocation_complete_;
};

// Posts closures to other threads for callers that must not block.
// Thread: any may post; the closures run on the target thread in posting order.
// Destroying the invoker drops the closures not yet run and waits for one that
// is running; so it is not destroyed from inside one of its own closures.
class AsyncInvoker : public MessageHandler {
 public:
  AsyncInvoker();
  ~AsyncInvoker() override;

  template <class FunctorT>
  void AsyncInvoke(const SourceLocation& posted_from, Thread* thread, FunctorT&& functor,
                   uint32_t id = 0) {
    DoInvoke(posted_from, thread,
             std::unique_ptr<AsyncClosure>(
                 new FunctorClosure<std::decay_t<FunctorT>>(this, std::forward<FunctorT>(functor))),
             id);
  }

 private:
  friend class AsyncClosure;

  template <class FunctorT>
  class FunctorClosure : public AsyncClosure {
   public:
    FunctorClosure(AsyncInvoker* invoker, FunctorT functor)
        : AsyncClosure(invoker), functor_(std::move(functor)) {}
    void Execute() override { functor_(); }

   private:
    FunctorT functor_;
  };

  void OnMessage(Message* msg) override;
  void DoInvoke(const SourceLocation& posted_from, Thread* thread,
                std::unique_ptr<AsyncClosure> closure, uint32_t id);

  std::atomic<bool> destroying_{false};
  std::atomic<int> pending_invocations_{0};
  const std::shared_ptr<Event> invocation_complete_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_ASYNC_INVOKER_H_
