#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_MEDIA_NODE_POOL_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_MEDIA_NODE_POOL_H_

// A small pool of ready media nodes, so that taking one normally returns at
// once with a node made earlier: acquire() takes the oldest node and posts
// the making of its replacement to "QovixObjMgrWorker"; an empty pool makes
// a node on the caller's thread.
//
//   auto pool = MediaNodePool<IVideoRenderer>::create(2, [] { return makeRenderer(); });
//   ::rtc::scoped_refptr<IVideoRenderer> renderer = pool->acquire();

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace commons {

// Posts `task` to the process's "QovixObjMgrWorker"; false when there is no
// such worker (the runtime is not running).
bool postToObjectManagerWorker(const Location& location, std::function<void()> task);

// Always owned by a shared pointer.
// Thread: any; nodes are made outside the lock, refills run on
// "QovixObjMgrWorker".
template <typename T>
class MediaNodePool : public std::enable_shared_from_this<MediaNodePool<T>> {
 public:
  using Node = ::rtc::scoped_refptr<T>;
  using Maker = std::function<Node()>;

  // A capacity below 1 gives 1. The pool fills itself at once.
  static std::shared_ptr<MediaNodePool<T>> create(int capacity, Maker maker) {
    std::shared_ptr<MediaNodePool<T>> pool(new MediaNodePool<T>(capacity, std::move(maker)));
    pool->fill();
    return pool;
  }

  ~MediaNodePool() {
    std::deque<Node> nodes;
    {
      MutexLock lock(&mutex_);
      nodes.swap(nodes_);
    }
    nodes.clear();
    maker_ = nullptr;
  }
  MediaNodePool(const MediaNodePool&) = delete;
  MediaNodePool& operator=(const MediaNodePool&) = delete;

  // Makes nodes until the queue holds the capacity (a null node counts).
  void fill() {
    if (!maker_) return;
    while (size() < capacity_) {
      Node node = maker_();
      MutexLock lock(&mutex_);
      nodes_.push_back(std::move(node));
    }
  }

  // A ready node, or one made now when the pool is empty; null without a
  // maker.
  Node acquire() {
    if (!maker_) return nullptr;
    Node node;
    bool taken = false;
    {
      MutexLock lock(&mutex_);
      if (!nodes_.empty()) {
        node = std::move(nodes_.front());
        nodes_.pop_front();
        taken = true;
      }
    }
    if (!taken) return maker_();
    std::weak_ptr<MediaNodePool<T>> weak = this->weak_from_this();
    postToObjectManagerWorker(QOVIX_FROM_HERE, [weak] {
      if (std::shared_ptr<MediaNodePool<T>> pool = weak.lock()) pool->fill();
    });
    return node;
  }

  int size() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return static_cast<int>(nodes_.size());
  }
  int capacity() const { return capacity_; }

 private:
  MediaNodePool(int capacity, Maker maker)
      : maker_(std::move(maker)), capacity_(capacity < 1 ? 1 : capacity) {}

  Maker maker_;
  const int capacity_;
  std::deque<Node> nodes_ GUARDED_BY(mutex_);
  Mutex mutex_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_MEDIA_NODE_POOL_H_
