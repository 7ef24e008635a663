#ifndef SEK_SDK_SRC_UTILS_THREAD_WORKER_POST_HANDLE_H_
#define SEK_SDK_SRC_UTILS_THREAD_WORKER_POST_HANDLE_H_

// A way to post to a worker without keeping it alive and without moving a
// reference count per post. The worker makes one handle and closes it first
// thing when it is destroyed; holders share the handle itself:
//
//   std::shared_ptr<WorkerPostHandle> handle = worker->postHandle();
//   handle->asyncCall(QOVIX_FROM_HERE, [] { ... });  // -7 once the worker is gone
//
// Locking a weak reference per post costs a locked decrement right after
// the task is written into the queue, which waits for those writes to reach
// the lines the worker holds. Here a post marks its thread busy in a record
// only that thread writes, and the worker's close waits for the posts it
// finds in progress.

#include <atomic>
#include <memory>

#include "sek_sdk/src/utils/thread/inline_task.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace commons {

class BaseWorker;

// Thread: any; closed by its worker.
class WorkerPostHandle {
 public:
  explicit WorkerPostHandle(BaseWorker* worker);
  WorkerPostHandle(const WorkerPostHandle&) = delete;
  WorkerPostHandle& operator=(const WorkerPostHandle&) = delete;

  // The worker's asyncCall() and asyncCallMade() while it exists; -7 (the
  // worker's not-valid code), with nothing made or run, once it is closed.
  int asyncCall(const Location& location, InlineTask task);
  int asyncCallMade(const Location& location, const InlineTaskMaker& make);
  // Refuses every post from now on and returns once the posts that other
  // threads have in progress have returned. A post in progress on the
  // calling thread itself (one that released the worker's last reference)
  // is not waited for.
  void close();
  bool closed() const { return worker_.load(std::memory_order_acquire) == nullptr; }

 private:
  // Read by every post, written once by close(): on a line of its own (the
  // alignment rounds the handle up to a whole line).
  alignas(64) std::atomic<BaseWorker*> worker_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_WORKER_POST_HANDLE_H_
