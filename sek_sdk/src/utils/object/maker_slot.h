#ifndef SEK_SDK_SRC_UTILS_OBJECT_MAKER_SLOT_H_
#define SEK_SDK_SRC_UTILS_OBJECT_MAKER_SLOT_H_

// The process-wide maker of one kind of object that a component creates but
// another component builds: the creating side calls make(), the building side
// (or a test) installs its maker, and an empty slot falls back to the default
// the slot was declared with (an inert object, or none).
//
//   MakerSlot<std::shared_ptr<StatsCollector>()> g_collectors(&makeInertCollector);
//   g_collectors.install([] { return std::make_shared<RecordingCollector>(); });
//   std::shared_ptr<StatsCollector> collector = g_collectors.make();
//
// Thread: any; make() calls the maker outside the slot's lock.

#include <functional>
#include <mutex>
#include <utility>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

template <typename Signature>
class MakerSlot;

template <typename Result, typename... Args>
class MakerSlot<Result(Args...)> {
 public:
  using Maker = std::function<Result(Args...)>;

  // `fallback` serves while no maker is installed; null makes default
  // (empty) results.
  explicit MakerSlot(Result (*fallback)(Args...) = nullptr) : fallback_(fallback) {}
  MakerSlot(const MakerSlot&) = delete;
  MakerSlot& operator=(const MakerSlot&) = delete;

  // An empty maker restores the fallback.
  void install(Maker maker) {
    MutexLock lock(&mutex_);
    maker_ = std::move(maker);
  }

  // Whether a maker is installed (the fallback is not counted).
  bool installed() const {
    MutexLock lock(&mutex_);
    return static_cast<bool>(maker_);
  }

  Result make(Args... args) const {
    Maker maker;
    {
      MutexLock lock(&mutex_);
      maker = maker_;
    }
    if (maker) return maker(std::forward<Args>(args)...);
    if (fallback_ != nullptr) return fallback_(std::forward<Args>(args)...);
    return Result();
  }

 private:
  Result (*const fallback_)(Args...);
  mutable Mutex mutex_;
  Maker maker_ GUARDED_BY(mutex_);
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBJECT_MAKER_SLOT_H_
