#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SCOPED_REF_PTR_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SCOPED_REF_PTR_H_

#include <cstddef>
#include <utility>

namespace rtc {

// Holds one reference on a reference-counted object (AddRef / Release).
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}  // NOLINT: implicit, like a pointer
  scoped_refptr(T* p) : ptr_(p) {   // NOLINT
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& r) : scoped_refptr(r.ptr_) {}
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& r) : scoped_refptr(r.get()) {}  // NOLINT
  scoped_refptr(scoped_refptr&& r) noexcept : ptr_(r.release()) {}
  template <typename U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release()) {}  // NOLINT
  ~scoped_refptr() {
    if (ptr_ != nullptr) ptr_->Release();
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

  // Gives up the reference without releasing it.
  T* release() { return std::exchange(ptr_, nullptr); }

  scoped_refptr& operator=(T* p) {
    // AddRef first, so that assigning an object to itself keeps it alive.
    if (p != nullptr) p->AddRef();
    T* old = std::exchange(ptr_, p);
    if (old != nullptr) old->Release();
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& r) { return *this = r.ptr_; }
  template <typename U>
  scoped_refptr& operator=(const scoped_refptr<U>& r) {
    return *this = r.get();
  }
  scoped_refptr& operator=(scoped_refptr&& r) noexcept {
    scoped_refptr(std::move(r)).swap(*this);
    return *this;
  }
  template <typename U>
  scoped_refptr& operator=(scoped_refptr<U>&& r) noexcept {
    scoped_refptr(std::move(r)).swap(*this);
    return *this;
  }

  void swap(scoped_refptr& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_ = nullptr;
};

template <typename T, typename U>
bool operator==(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return !(a == b);
}
template <typename T>
bool operator==(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SCOPED_REF_PTR_H_
