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
// Thread: one thread; a value type.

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

  // Works on copies stored back once: a 16-byte estimate read right after
  // it was written in two halves waits for the stores to retire, which cost
  // the senders more per acknowledgement than the filter's own logic.
  void Update(T sample, int64_t time) {
    const Estimate fresh{sample, time};
    Estimate best = estimates_[0];
    Estimate second = estimates_[1];
    Estimate third = estimates_[2];
    if (best.sample == zero_ || !(sample < best.sample) || time - third.time > window_length_) {
      Store(fresh, fresh, fresh);
      return;
    }
    if (!(sample < second.sample)) {
      second = fresh;
      third = fresh;
    } else if (!(sample < third.sample)) {
      third = fresh;
    }
    // The best has aged out: the younger estimates move up.
    if (time - best.time > window_length_) {
      best = second;
      second = third;
      third = fresh;
      if (time - best.time > window_length_) {
        best = second;
        second = third;
      }
      Store(best, second, third);
      return;
    }
    // A quarter of the window without a better second estimate: refresh it.
    if (second.sample == best.sample && time - second.time > window_length_ / 4) {
      Store(best, fresh, fresh);
      return;
    }
    if (third.sample == second.sample && time - third.time > window_length_ / 2) third = fresh;
    Store(best, second, third);
  }

  void Reset(T sample, int64_t time) {
    const Estimate fresh{sample, time};
    Store(fresh, fresh, fresh);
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
  void Store(const Estimate& best, const Estimate& second, const Estimate& third) {
    estimates_[0] = best;
    estimates_[1] = second;
    estimates_[2] = third;
  }

  int64_t window_length_;
  T zero_;
  Estimate estimates_[3];
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_WINDOWED_FILTER_H_
