#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_NO_DESTRUCTOR_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_NO_DESTRUCTOR_H_

#include <new>
#include <utility>

namespace rtc {

// Holds a process-wide object in static storage and never destroys it, so
// that threads still running while the process exits find it intact. Unlike
// a leaked heap object it stays out of leak reports when the library that
// holds it is unloaded.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_NO_DESTRUCTOR_H_
