#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_WINDOWED_FILTER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_WINDOWED_FILTER_H_

// The largest sample seen within a window of "time" (for the BBR senders, a
// count of round trips), kept in three estimates: the best, the best since
// a quarter of the window ago and the best since half of it. A new best, an
// empty filter or a window without any sample resets all three; estimates
// that age out of the window are shifted out. Constant memory and time.
//
//   WindowedMaxFilter<uint32_t> heights(10, 0);
//   heights.Update(extra_bytes, round_trip_count);
//   uint32_t best = heights.GetBest();
//
// A value type owned by one thread.

#include <cstdint>

namespace qovix {
namespace zorvat {

template <typename T>
class WindowedMaxFilter {
 public:
  // `zero` is the value of an empty filter; a sample equal to it counts as
  // no sample when deciding whether the filter is empty.
  WindowedMaxFilter(int64_t window_length, T zero)
      : window_length_(window_length), zero_(zero), estimates_{{zero, 0}, {zero, 0}, {zero, 0}} {}

  void Update(T sample, int64_t time) {
    if (estimates_[0].sample == zero_ || !(sample < estimates_[0].sample) ||
        time - estimates_[2].time > window_length_) {
      Reset(sample, time);
      return;
    }
    if (!(sample < estimates_[1].sample)) {
      estimates_[1] = Estimate{sample, time};
      estimates_[2] = estimates_[1];
    } else if (!(sample < estimates_[2].sample)) {
      estimates_[2] = Estimate{sample, time};
    }
    // The best has aged out: the younger estimates move up.
    if (time - estimates_[0].time > window_length_) {
      estimates_[0] = estimates_[1];
      estimates_[1] = estimates_[2];
      estimates_[2] = Estimate{sample, time};
      if (time - estimates_[0].time > window_length_) {
        estimates_[0] = estimates_[1];
        estimates_[1] = estimates_[2];
      }
      return;
    }
    // A quarter of the window without a better second estimate: refresh it.
    if (estimates_[1].sample == estimates_[0].sample &&
        time - estimates_[1].time > window_length_ / 4) {
      estimates_[1] = Estimate{sample, time};
      estimates_[2] = estimates_[1];
      return;
    }
    if (estimates_[2].sample == estimates_[1].sample &&
        time - estimates_[2].time > window_length_ / 2) {
      estimates_[2] = Estimate{sample, time};
    }
  }

  void Reset(T sample, int64_t time) {
    estimates_[0] = Estimate{sample, time};
    estimates_[1] = estimates_[0];
    estimates_[2] = estimates_[0];
  }

  T GetBest() const { return estimates_[0].sample; }
  T GetSecondBest() const { return estimates_[1].sample; }
  T GetThirdBest() const { return estimates_[2].sample; }
  void SetWindowLength(int64_t window_length) { window_length_ = window_length; }

 private:
  struct Estimate {
    T sample;
    int64_t time;
  };
  int64_t window_length_;
  T zero_;
  Estimate estimates_[3];
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_WINDOWED_FILTER_H_
