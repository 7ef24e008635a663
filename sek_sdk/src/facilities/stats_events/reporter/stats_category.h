#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_CATEGORY_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_CATEGORY_H_

// One category of the statistics collector: the registered objects of one
// kind, each with the record read from it at the previous pass, and the
// {previous, current} pairs of the last pass.
//
// Reads happen outside the category's map lock. A pass copies the entries
// under the lock and reads each after releasing it, holding only that
// entry's own guard; a remove takes the entry out of the map and then waits
// on the entry's guard, so it waits only for a read of that very object and
// once it returns the object is never read again. A read may therefore wait
// on a worker that is itself adding or removing other objects of the same
// category (the tx mixer's worker, for instance) without a deadlock. A read
// must not add or remove the object being read.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Any thread for add and remove; collect() on the major worker only.
template <class Object, class Record>
class StatsCategory {
 public:
  // Reads the current record of a registered object; empty: the object
  // reports the starting record.
  using Reader = std::function<Record(Object*)>;
  struct Pair {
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
    }
    commons::MutexLock guard(&entry->guard);
    entry->gone = true;
  }

  // The pairs of one pass, shared and never changed: holding a snapshot
  // costs no copy, and the next pass publishes a new one.
  class Snapshot {
   public:
    explicit Snapshot(std::shared_ptr<const std::vector<Pair>> pairs) : pairs_(std::move(pairs)) {}
    const std::vector<Pair>& pairs() const { return *pairs_; }
    typename std::vector<Pair>::const_iterator begin() const { return pairs_->begin(); }
    typename std::vector<Pair>::const_iterator end() const { return pairs_->end(); }
    size_t size() const { return pairs_->size(); }
    bool empty() const { return pairs_->empty(); }
    const Pair& operator[](size_t i) const { return (*pairs_)[i]; }

   private:
    std::shared_ptr<const std::vector<Pair>> pairs_;
  };

  // One pass: reads every registered object and publishes the pairs.
  void collect() {
    commons::MutexLock pass(&collect_lock_);
    // The entry list keeps its room between passes: a pass allocates only
    // the pairs it publishes.
    {
      commons::MutexLock lock(&entries_lock_);
      scratch_.reserve(entries_.size());
      for (const auto& item : entries_) scratch_.push_back(item.second);
    }
    auto pairs = std::make_shared<std::vector<Pair>>();
    pairs->reserve(scratch_.size());
    for (const std::shared_ptr<Entry>& entry : scratch_) {
      commons::MutexLock guard(&entry->guard);
      if (entry->gone) continue;
      pairs->push_back(
          Pair{std::move(entry->previous), reader_ ? reader_(entry->object) : initial_});
      entry->previous = pairs->back().current;
    }
    // Entries removed meanwhile are freed here, outside the map lock.
    scratch_.clear();
    std::shared_ptr<const std::vector<Pair>> before = std::move(pairs);
    {
      commons::MutexLock lock(&results_lock_);
      results_.swap(before);
    }
    // The pairs of the pass before are freed here, outside both locks
    // (unless a snapshot still holds them).
  }

  // The last pass's pairs.
  Snapshot view() const {
    commons::MutexLock lock(&results_lock_);
    return Snapshot(results_);
  }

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

  const Reader reader_;
  const Record initial_;
  mutable commons::Mutex entries_lock_;
  std::unordered_map<Object*, std::shared_ptr<Entry>> entries_ GUARDED_BY(entries_lock_);
  // Held for a whole pass: passes of one category never interleave.
  commons::Mutex collect_lock_;
  std::vector<std::shared_ptr<Entry>> scratch_ GUARDED_BY(collect_lock_);
  mutable commons::Mutex results_lock_;
  std::shared_ptr<const std::vector<Pair>> results_ GUARDED_BY(results_lock_) =
      std::make_shared<const std::vector<Pair>>();
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_CATEGORY_H_
