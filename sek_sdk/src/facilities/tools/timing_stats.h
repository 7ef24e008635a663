#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_TIMING_STATS_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_TIMING_STATS_H_

// Timing records of the media pipeline and evenly spaced frame timestamps.
//
//   AtomicStats decode;           // any thread adds, the collector takes
//   decode.add(elapsed_ms);
//   AtomicStats last_second;
//   last_second.take(decode);     // decode is empty again
//
//   FrameTimestampPacer pacer;    // one owner thread
//   uint64_t ts = pacer.next(30); // T, T+33, ..., T+957, T+1000, ...

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qovix {
namespace util {

// Count, minimum, maximum and sum of 64-bit samples, lock-free.
// Thread: any may add while another reads, copies or takes the record.
class AtomicStats {
 public:
  static constexpr int64_t kEmptyMinimum = std::numeric_limits<int64_t>::max();

  struct Interval {
    int64_t start;
    int64_t end;
  };

  AtomicStats() = default;
  AtomicStats(const AtomicStats& other);
  AtomicStats& operator=(const AtomicStats& other) {
    assign(other);
    return *this;
  }
  // Copies the four fields of `other`, one by one.
  void assign(const AtomicStats& other);
  // Moves `other`'s values here and leaves it empty; each field is swapped
  // atomically, so no sample added meanwhile is lost or counted twice in a
  // field. Taking from itself leaves the record empty.
  void take(AtomicStats& other);
  // Empties the record.
  void reset();

  // Returns the count before this sample. The extremes are kept with
  // compare-exchange loops, so concurrent adders never lose one.
  int64_t add(int64_t value);
  int64_t addInterval(const Interval& interval) { return add(interval.end - interval.start); }
  // add() for a record whose every use (adds, reads, copies, takes) holds
  // one lock of its owner: plain loads and stores, without the atomic
  // read-modify-writes that add() needs to stay lock-free.
  void addLocked(int64_t value);

  int64_t count() const { return count_.load(std::memory_order_relaxed); }
  int64_t minimum() const { return minimum_.load(std::memory_order_relaxed); }
  int64_t maximum() const { return maximum_.load(std::memory_order_relaxed); }
  int64_t sum() const { return sum_.load(std::memory_order_relaxed); }
  // sum / count rounded toward zero; 0 when empty.
  int64_t average() const;

 private:
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> minimum_{kEmptyMinimum};
  std::atomic<int64_t> maximum_{0};
  std::atomic<int64_t> sum_{0};
};

// A named pair of records; the statistics collector gives the two their
// meaning.
struct TimingStatsEntry {
  AtomicStats first;
  AtomicStats second;
  std::string name;
};

// The entries the collector drains: slots 0 to `last` are looked at, null
// slots skipped.
struct TimingStatsTable {
  static constexpr int kSlots = 200;
  TimingStatsEntry* slots[kSlots] = {};
  // The last slot in use; negative: none.
  int32_t last = -1;
};

// Copies of the entries of slots 0 to `table.last` (at most the last slot),
// in slot order; each entry's records are emptied after its copy (a sample
// added between the two is lost; the name stays).
std::vector<TimingStatsEntry> collectStreamStats(TimingStatsTable& table);

// Evenly spaced millisecond timestamps for frames produced at a frame rate:
// within each second they advance by the rounded interval, and every rate-th
// timestamp is put back on the one-second grid, so rounding never
// accumulates.
// Thread: one thread owns it.
class FrameTimestampPacer {
 public:
  // Milliseconds of a monotonic clock.
  using Clock = std::function<uint64_t()>;
  static constexpr int kMaxRate = 100;

  // With the SDK's monotonic clock.
  FrameTimestampPacer();
  explicit FrameTimestampPacer(Clock clock);

  // The timestamp of the next frame at `frame_rate` (clamped to 100): the
  // current time for the first call, after a rate change and for a rate of 0
  // or less.
  uint64_t next(int frame_rate);

 private:
  Clock clock_;
  int32_t rate_ = 0;
  int32_t interval_ms_ = 0;
  uint64_t next_ms_ = 0;
  uint32_t count_ = 0;
  uint32_t window_end_count_ = 0;
  uint64_t window_end_ms_ = 0;
};

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_TIMING_STATS_H_
