#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_PERCENTILE_FILTER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_PERCENTILE_FILTER_H_

#include <cstdint>
#include <iterator>
#include <set>

namespace webrtc {

// The value at a fixed percentile of a changing multiset. A cursor stays on
// the percentile element, so an insert or erase costs O(log n) and a cursor
// step instead of a sort. Not thread-safe.
template <typename T>
class PercentileFilter {
 public:
  // `percentile` in 0..1.
  explicit PercentileFilter(float percentile) : percentile_(percentile) {}

  void Insert(const T& value) {
    // A new value goes after its equals.
    set_.insert(value);
    if (set_.size() == 1u) {
      percentile_it_ = set_.begin();
      percentile_index_ = 0;
    } else if (value < *percentile_it_) {
      ++percentile_index_;
    }
    UpdatePercentileIterator();
  }

  // False, changing nothing, when `value` is not in the set.
  bool Erase(const T& value) {
    auto it = set_.lower_bound(value);
    if (it == set_.end() || *it != value) return false;
    if (it == percentile_it_) {
      // The cursor moves to the next element, which takes the erased one's
      // position.
      percentile_it_ = set_.erase(it);
    } else {
      set_.erase(it);
      if (value <= *percentile_it_) --percentile_index_;
    }
    UpdatePercentileIterator();
    return true;
  }

  // 0 (T{}) when empty.
  T GetPercentileValue() const { return set_.empty() ? T{} : *percentile_it_; }

 private:
  void UpdatePercentileIterator() {
    if (set_.empty()) return;
    const int64_t index = static_cast<int64_t>(percentile_ * static_cast<float>(set_.size() - 1));
    std::advance(percentile_it_, index - percentile_index_);
    percentile_index_ = index;
  }

  const float percentile_;
  std::multiset<T> set_;
  typename std::multiset<T>::iterator percentile_it_;
  int64_t percentile_index_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_PERCENTILE_FILTER_H_
