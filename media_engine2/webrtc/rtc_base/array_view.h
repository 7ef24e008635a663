#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_ARRAY_VIEW_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_ARRAY_VIEW_H_

#include <cstddef>
#include <type_traits>
#include <vector>

namespace rtc {

// A pointer and a length: a view of elements someone else owns.
template <typename T>
class ArrayView {
 public:
  using value_type = T;

  ArrayView() = default;
  ArrayView(T* data, size_t size) : data_(size == 0 ? nullptr : data), size_(size) {}
  template <size_t N>
  ArrayView(T (&array)[N]) : ArrayView(array, N) {}  // NOLINT: implicit by design
  template <typename U, typename = std::enable_if_t<std::is_const<T>::value &&
                                                    std::is_same<std::remove_const_t<T>, U>::value>>
  ArrayView(const std::vector<U>& v) : ArrayView(v.data(), v.size()) {}  // NOLINT
  template <typename U, typename = std::enable_if_t<std::is_same<T, U>::value>>
  ArrayView(std::vector<U>& v) : ArrayView(v.data(), v.size()) {}  // NOLINT
  // A view of non-const elements is also a view of const ones.
  template <typename U, typename = std::enable_if_t<std::is_const<T>::value &&
                                                    std::is_same<std::remove_const_t<T>, U>::value>>
  ArrayView(const ArrayView<U>& other) : ArrayView(other.data(), other.size()) {}  // NOLINT

  T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) const { return data_[i]; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_ARRAY_VIEW_H_
