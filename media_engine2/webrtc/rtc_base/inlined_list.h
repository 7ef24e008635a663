#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_INLINED_LIST_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_INLINED_LIST_H_

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

namespace rtc {

// A list of trivially copyable values kept inline up to N entries and on the
// heap beyond, where its room is always N x 2^k entries (the smallest such
// number that holds it when copied).
template <typename T, size_t N>
class InlinedList {
  static_assert(std::is_trivially_copyable<T>::value, "values are copied as bytes");
  static_assert(N > 0, "inline room must not be empty");

 public:
  InlinedList() = default;
  InlinedList(std::initializer_list<T> values) {
    for (const T& value : values) push_back(value);
  }
  InlinedList(const InlinedList& other) { CopyFrom(other); }
  InlinedList(InlinedList&& other) noexcept { MoveFrom(std::move(other)); }
  InlinedList& operator=(const InlinedList& other) {
    if (this != &other) {
      clear();
      CopyFrom(other);
    }
    return *this;
  }
  InlinedList& operator=(InlinedList&& other) noexcept {
    if (this != &other) {
      clear();
      MoveFrom(std::move(other));
    }
    return *this;
  }
  ~InlinedList() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return heap_ ? heap_capacity_ : N; }
  bool is_inline() const { return heap_ == nullptr; }
  T* data() { return heap_ ? heap_.get() : inline_; }
  const T* data() const { return heap_ ? heap_.get() : inline_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  void push_back(const T& value) {
    if (size_ == capacity()) Grow(capacity() * 2);
    data()[size_++] = value;
  }
  // Frees heap room and goes back to the inline entries.
  void clear() {
    heap_.reset();
    heap_capacity_ = 0;
    size_ = 0;
  }

  bool operator==(const InlinedList& other) const {
    if (size_ != other.size_) return false;
    for (size_t i = 0; i < size_; ++i) {
      if (!((*this)[i] == other[i])) return false;
    }
    return true;
  }
  bool operator!=(const InlinedList& other) const { return !(*this == other); }

 private:
  void Grow(size_t capacity) {
    std::unique_ptr<T[]> room(new T[capacity]);
    for (size_t i = 0; i < size_; ++i) room[i] = data()[i];
    heap_ = std::move(room);
    heap_capacity_ = capacity;
  }
  void CopyFrom(const InlinedList& other) {
    if (other.size_ > N) {
      size_t capacity = N;
      while (capacity < other.size_) capacity *= 2;
      Grow(capacity);
    }
    for (size_t i = 0; i < other.size_; ++i) data()[i] = other[i];
    size_ = other.size_;
  }
  void MoveFrom(InlinedList&& other) {
    if (other.heap_) {
      heap_ = std::move(other.heap_);
      heap_capacity_ = other.heap_capacity_;
    } else {
      for (size_t i = 0; i < other.size_; ++i) inline_[i] = other.inline_[i];
    }
    size_ = other.size_;
    other.clear();
  }

  T inline_[N] = {};
  std::unique_ptr<T[]> heap_;
  size_t heap_capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_INLINED_LIST_H_
