#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_REF_COUNT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_REF_COUNT_H_

#include <atomic>

namespace rtc {

// Reference-counted media objects: AddRef and Release come first; Release
// answers 0 when it dropped the last reference (the object is then gone) and 1
// when references remain.
class RefCountInterface {
 public:
  virtual void AddRef() const = 0;
  virtual int Release() const = 0;

 protected:
  virtual ~RefCountInterface() = default;
};

// The atomic count behind an implementation. A new object starts at 0; the
// first scoped_refptr raises it to 1.
// Thread: any.
class RefCounter {
 public:
  void IncRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when this dropped the last reference.
  bool DecRef() { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 private:
  std::atomic<int> count_{0};
};

// Implements the interface for T (which derives from RefCountInterface).
template <class T>
class RefCountedObject : public T {
 public:
  template <typename... Args>
  explicit RefCountedObject(Args&&... args) : T(static_cast<Args&&>(args)...) {}

  void AddRef() const override { counter_.IncRef(); }
  int Release() const override {
    if (counter_.DecRef()) {
      delete this;
      return 0;
    }
    return 1;
  }
  bool HasOneRef() const { return counter_.HasOneRef(); }

 protected:
  ~RefCountedObject() override = default;

 private:
  mutable RefCounter counter_;
};

// The wrapper under the name the audio processing code knows it by: an
// atomic count, AddRef, and a Release whose last call destroys the object
// (the same contract as the JNI handles' add-reference / release).
template <class T>
using RefCountedWrapper = RefCountedObject<T>;

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_REF_COUNT_H_
