#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_CATEGORY_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_CATEGORY_H_

// One category of the statistics collector: the registered objects of one
// kind, each with the record read from it at the previous pass, and the
// {previous, current} pairs of the last pass.
//
// Reads happen outside the category's map lock. A pass reads from its copy
// of the entries (taken again under the lock whenever the map changed),
// holding only each entry's own guard; a remove takes the entry out of the map and then waits
// on the entry's guard, so it waits only for a read of that very object and
// once it returns the object is never read again. A read may therefore wait
// on a worker that is itself adding or removing other objects of the same
// category (the tx mixer's worker, for instance) without a deadlock. A read
// must not add or remove the object being read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Thread: any for add and remove; collect() on the major worker only.
template <class Object, class Record>
class StatsCategory {
 public:
  // Reads the current record of a registered object; empty: the object
  // reports the starting record.
  using Reader = std::function<Record(Object*)>;
  struct Pair {
    Pair() = default;
    // Takes the previous record and reads the current one in place, so
    // that a record whose members cannot move is not copied once more.
    template <class Read>
    Pair(Record&& previous_record, const Read& read)
        : previous(std::move(previous_record)), current(read()) {}
    Record previous;
    Record current;
  };

  explicit StatsCategory(Reader reader = Reader(), Record initial = Record())
      : reader_(std::move(reader)), initial_(std::move(initial)) {
    commons::MutexLock lock(&entries_lock_);
    entries_.max_load_factor(1.0f);
  }
  StatsCategory(const StatsCategory&) = delete;
  StatsCategory& operator=(const StatsCategory&) = delete;

  // Registers `object` with the starting record; a second add resets it.
  // Null registers nothing.
  void add(Object* object) {
    if (object == nullptr) return;
    std::shared_ptr<Entry> existing;
    {
      commons::MutexLock lock(&entries_lock_);
      std::shared_ptr<Entry>& slot = entries_[object];
      if (!slot) {
        slot = std::make_shared<Entry>(object, initial_);
        changes_.fetch_add(1, std::memory_order_release);
        return;
      }
      existing = slot;
    }
    // Outside the map lock: waits at most for a read of this same object.
    commons::MutexLock guard(&existing->guard);
    existing->previous = initial_;
  }

  // Once this returns, `object` is not read again. Null or a stranger
  // changes nothing.
  void remove(Object* object) {
    if (object == nullptr) return;
    std::shared_ptr<Entry> entry;
    {
      commons::MutexLock lock(&entries_lock_);
      auto it = entries_.find(object);
      if (it == entries_.end()) return;
      entry = std::move(it->second);
      entries_.erase(it);
      changes_.fetch_add(1, std::memory_order_release);
    }
    commons::MutexLock guard(&entry->guard);
    entry->gone = true;
  }

  // The pairs of one pass, shared and never changed: holding a snapshot
  // costs no copy, and the next pass publishes a new one.
  class Snapshot;

 private:
  // One pass's pairs and their holders: the category's own hold (while it
  // keeps the buffer published or spare) and one per snapshot. The last
  // release frees it; a buffer only the category holds is filled again.
  struct Buffer {
    std::atomic<int> holds{1};
    std::vector<Pair> pairs;
    void hold() { holds.fetch_add(1, std::memory_order_relaxed); }
    static void release(Buffer* buffer) {
      if (buffer->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete buffer;
    }
    // Acquire: a snapshot's reads happened before its release was seen.
    bool free() const { return holds.load(std::memory_order_acquire) == 1; }
  };

 public:
  class Snapshot {
   public:
    Snapshot(const Snapshot& other) : buffer_(other.buffer_) { buffer_->hold(); }
    Snapshot& operator=(const Snapshot& other) {
      other.buffer_->hold();
      Buffer::release(buffer_);
      buffer_ = other.buffer_;
      return *this;
    }
    ~Snapshot() { Buffer::release(buffer_); }
    const std::vector<Pair>& pairs() const { return buffer_->pairs; }
    typename std::vector<Pair>::const_iterator begin() const { return pairs().begin(); }
    typename std::vector<Pair>::const_iterator end() const { return pairs().end(); }
    size_t size() const { return pairs().size(); }
    bool empty() const { return pairs().empty(); }
    const Pair& operator[](size_t i) const { return pairs()[i]; }

   private:
    friend class StatsCategory;
    // Takes over one hold of `buffer`.
    explicit Snapshot(Buffer* buffer) : buffer_(buffer) {}
    Buffer* buffer_;
  };

  ~StatsCategory() {
    {
      commons::MutexLock pass(&collect_lock_);
      for (Buffer* spare : spares_) Buffer::release(spare);
      spares_.clear();
    }
    commons::MutexLock lock(&results_lock_);
    Buffer::release(results_);
  }

  // One pass: reads every registered object and publishes the pairs.
  void collect() {
    commons::MutexLock pass(&collect_lock_);
    // The entry list is taken again only when an add or remove changed the
    // map since (an entry removed meanwhile is marked gone, so it is never
    // read); the pairs' buffers that no snapshot holds any more are filled
    // again: a steady pass allocates only what its records hold.
    if (changes_.load(std::memory_order_acquire) != scratch_changes_) {
      // Entries removed since the last copy are freed here, outside the
      // map lock.
      scratch_.clear();
      commons::MutexLock lock(&entries_lock_);
      scratch_changes_ = changes_.load(std::memory_order_relaxed);
      scratch_.reserve(entries_.size());
      for (const auto& item : entries_) scratch_.push_back(item.second);
    }
    Buffer* next = takeSpare();
    std::vector<Pair>& pairs = next->pairs;
    pairs.clear();
    pairs.reserve(scratch_.size());
    for (const std::shared_ptr<Entry>& entry : scratch_) {
      commons::MutexLock guard(&entry->guard);
      if (entry->gone) continue;
      Object* const object = entry->object;
      pairs.emplace_back(std::move(entry->previous),
                         [this, object] { return reader_ ? reader_(object) : initial_; });
      entry->previous = pairs.back().current;
    }
    {
      commons::MutexLock lock(&results_lock_);
      std::swap(results_, next);
      pass_results_ = results_;
    }
    // The pass before's buffer stays as a spare (its category hold moves
    // with it); snapshots may still hold it.
    spares_.push_back(next);
  }

  // The last pass's pairs.
  Snapshot view() const {
    commons::MutexLock lock(&results_lock_);
    results_->hold();
    return Snapshot(results_);
  }

  // The last pass's pairs without a hold, for the thread that runs the
  // passes (the collector's report): valid until that thread's next pass.
  const std::vector<Pair>& passPairs() const { return pass_results_->pairs; }

  // A copy of the last pass's pairs.
  std::vector<Pair> results() const { return view().pairs(); }

  size_t size() const {
    commons::MutexLock lock(&entries_lock_);
    return entries_.size();
  }

 private:
  struct Entry {
    Entry(Object* o, const Record& initial) : object(o), previous(initial) {}
    Object* const object;
    commons::Mutex guard;
    bool gone GUARDED_BY(guard) = false;
    Record previous GUARDED_BY(guard);
  };

  // A spare buffer no snapshot holds, or a new one; spares still held
  // beyond the few a pass cycles through are left to their holders.
  Buffer* takeSpare() REQUIRES(collect_lock_) {
    Buffer* found = nullptr;
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
      if ((*it)->free()) {
        found = *it;
        spares_.erase(it);
        break;
      }
    }
    while (spares_.size() >= kMaxSpares) {
      Buffer::release(spares_.front());
      spares_.erase(spares_.begin());
    }
    return found != nullptr ? found : new Buffer;
  }

  static constexpr size_t kMaxSpares = 2;

  const Buffer* initialResults() NO_THREAD_SAFETY_ANALYSIS { return results_; }

  const Reader reader_;
  const Record initial_;
  mutable commons::Mutex entries_lock_;
  std::unordered_map<Object*, std::shared_ptr<Entry>> entries_ GUARDED_BY(entries_lock_);
  // Held for a whole pass: passes of one category never interleave.
  commons::Mutex collect_lock_;
  // Counts the map's changes (under the map lock); the pass compares it
  // with the count its entry list was copied at.
  std::atomic<uint64_t> changes_{0};
  // The entries as last copied from the map, kept between passes.
  std::vector<std::shared_ptr<Entry>> scratch_ GUARDED_BY(collect_lock_);
  uint64_t scratch_changes_ GUARDED_BY(collect_lock_) = UINT64_MAX;
  std::vector<Buffer*> spares_ GUARDED_BY(collect_lock_);
  mutable commons::Mutex results_lock_;
  Buffer* results_ GUARDED_BY(results_lock_) = new Buffer;
  // The same buffer, read only on the passes' thread: a published buffer
  // is filled again only after a later pass replaced it.
  const Buffer* pass_results_ = initialResults();
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_CATEGORY_H_
