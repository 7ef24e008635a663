#ifndef SEK_SDK_SRC_UTILS_OBSERVER_COUNTED_SET_H_
#define SEK_SDK_SRC_UTILS_OBSERVER_COUNTED_SET_H_

// Counted membership of the observer sets: an observer registered n times
// stays until it has been removed n times. Not thread-safe; the sets use it
// inside their gate.

#include <cstdint>
#include <unordered_map>

namespace qovix {
namespace commons {

class CountedSet {
 public:
  using Map = std::unordered_map<const void*, int>;

  // One more registration of a non-null observer; returns the total.
  int add(const void* observer) {
    if (observer != nullptr) {
      counts_[observer] += 1;
      total_ += 1;
      ++changes_;
    }
    return total_;
  }

  // One registration less; a null observer clears the set. Returns the total
  // left (unchanged for an observer that is not present).
  int remove(const void* observer) {
    ++changes_;
    if (observer == nullptr) {
      counts_.clear();
      total_ = 0;
      return 0;
    }
    auto it = counts_.find(observer);
    if (it == counts_.end()) return total_;
    if (--it->second == 0) counts_.erase(it);
    total_ -= 1;
    return total_;
  }

  bool contains(const void* observer) const { return counts_.count(observer) != 0; }
  // Distinct observers.
  int size() const { return static_cast<int>(counts_.size()); }
  int total() const { return total_; }
  const Map& counts() const { return counts_; }
  // Raised by every add and remove: a reader that saw the same number
  // before knows the set unchanged without looking an observer up.
  uint64_t changes() const { return changes_; }

 private:
  Map counts_;
  int total_ = 0;
  uint64_t changes_ = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBSERVER_COUNTED_SET_H_
