#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_CALLBACK_SET_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_CALLBACK_SET_H_

// A small counted set that an audio thread walks every 10 ms without
// waiting and without allocating: a walk that meets a change skips the set
// for that block, and a change waits until the walks inside have left, so a
// removed element is not called once the removal has returned. An element
// registered n times stays until removed n times.
//
//   AudioCallbackSet<webrtc::AudioTransport> callbacks;
//   callbacks.add(transport);                                 // a worker
//   callbacks.forEach([](webrtc::AudioTransport* t) {...});   // audio thread
//
// Elements must not change the set they are called from.
// Thread: any; an audio thread walks it, workers change it.

#include <atomic>
#include <cstddef>
#include <thread>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

template <typename T, size_t kCapacity = 4>
class AudioCallbackSet {
 public:
  AudioCallbackSet() = default;
  AudioCallbackSet(const AudioCallbackSet&) = delete;
  AudioCallbackSet& operator=(const AudioCallbackSet&) = delete;

  // The registrations in the set afterwards; a full set refuses a new
  // element (-1). Null is ignored.
  int add(T* element) {
    if (element == nullptr) return total();
    Change change(this);
    for (Entry& e : entries_) {
      if (e.element == element) {
        ++e.count;
        return ++total_;
      }
    }
    for (Entry& e : entries_) {
      if (e.element == nullptr) {
        e.element = element;
        e.count = 1;
        return ++total_;
      }
    }
    return -1;
  }
  // The registrations left.
  int remove(T* element) {
    if (element == nullptr) return total();
    Change change(this);
    for (Entry& e : entries_) {
      if (e.element == element) {
        --total_;
        if (--e.count == 0) e.element = nullptr;
        break;
      }
    }
    return total_;
  }
  // Empties the set; the registrations there were.
  int clear() {
    Change change(this);
    const int before = total_;
    for (Entry& e : entries_) e = Entry();
    total_ = 0;
    return before;
  }
  // Empties the set and adds `element` once; the registrations there were.
  int replace(T* element) {
    Change change(this);
    const int before = total_;
    for (Entry& e : entries_) e = Entry();
    total_ = 0;
    if (element != nullptr) {
      entries_[0].element = element;
      entries_[0].count = 1;
      total_ = 1;
    }
    return before;
  }
  int total() {
    commons::MutexLock lock(&change_mutex_);
    return total_;
  }

  // Calls `f` for each distinct element (only the first with `only_first`);
  // false when a change held the set and nothing was called.
  template <typename F>
  bool forEach(F&& f, bool only_first = false) {
    active_.fetch_add(1);
    if (changing_.load()) {
      active_.fetch_sub(1);
      return false;
    }
    for (Entry& e : entries_) {
      if (e.element == nullptr) continue;
      f(e.element);
      if (only_first) break;
    }
    active_.fetch_sub(1);
    return true;
  }
  // True when the set holds an element (false while it changes).
  bool nonEmpty() {
    bool any = false;
    forEach([&any](T*) { any = true; }, true);
    return any;
  }

 private:
  struct Entry {
    T* element = nullptr;
    int count = 0;
  };
  // Shuts out new walks and waits for the walks inside.
  class SCOPED_CAPABILITY Change {
   public:
    explicit Change(AudioCallbackSet* set) ACQUIRE(set->change_mutex_) : set_(set) {
      set_->change_mutex_.lock();
      set_->changing_.store(true);
      while (set_->active_.load() != 0) std::this_thread::yield();
    }
    ~Change() RELEASE() {
      set_->changing_.store(false);
      set_->change_mutex_.unlock();
    }

   private:
    AudioCallbackSet* const set_;
  };

  commons::Mutex change_mutex_;
  std::atomic<bool> changing_{false};
  std::atomic<int> active_{0};
  // Written only inside a Change, with no walk inside.
  Entry entries_[kCapacity];
  int total_ GUARDED_BY(change_mutex_) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_CALLBACK_SET_H_
