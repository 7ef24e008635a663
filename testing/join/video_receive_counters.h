#ifndef TESTING_JOIN_VIDEO_RECEIVE_COUNTERS_H_
#define TESTING_JOIN_VIDEO_RECEIVE_COUNTERS_H_

// The statistics collector's snapshots as a test reads them: StatsSnapshots
// counts them and lets a test wait for a fresh one; a test's reading of a
// snapshot derives from it and records what it needs in record(), under the
// lock its readers take too. VideoReceiveCounters is one such reading: the
// repair counters of each sender's video as its receivers' streams report
// them, the largest value seen, since a stream that restarts counts from
// zero again. A test registers it with the collector and waits for a fresh
// snapshot before it reads.
//
// Thread: OnStats runs on the major worker; the readers are the test's.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace testing {

class StatsSnapshots : public rtc::IStatsObserver {
 public:
  void start() override {}
  void stop() override {}
  void OnStats(const rtc::StatsBundle& bundle) final {
    std::lock_guard<std::mutex> lock(mutex_);
    record(bundle);
    ++snapshots_;
    changed_.notify_all();
  }

  // Waits for one more snapshot than there were.
  bool nextSnapshot(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int seen = snapshots_;
    return changed_.wait_for(lock, limit, [&] { return snapshots_ > seen; });
  }

 protected:
  // What a snapshot says, with `mutex_` held.
  virtual void record(const rtc::StatsBundle& bundle) = 0;

  std::mutex mutex_;  // guards what record() fills, and all below

 private:
  std::condition_variable changed_;
  int snapshots_ = 0;
};

class VideoReceiveCounters : public StatsSnapshots {
 public:
  struct Counts {
    int64_t rebuilt = 0;        // frames rebuilt from the frame FEC
    int64_t repaired = 0;       // frames the frame FEC repaired in part
    int64_t retransmitted = 0;  // packets received again after a NACK
  };

  Counts of(uint32_t sender) {
    std::lock_guard<std::mutex> lock(mutex_);
    return by_sender_[sender];
  }

 protected:
  void record(const rtc::StatsBundle& bundle) override {
    for (const rtc::VideoReceiveStreamSection& s : bundle.videoReceiveStreams) {
      Counts& counts = by_sender_[s.uid];
      counts.rebuilt = std::max(counts.rebuilt, s.rsfecFramesRebuilt);
      counts.repaired = std::max(counts.repaired, s.rsfecFramesRepaired);
      counts.retransmitted =
          std::max(counts.retransmitted, static_cast<int64_t>(s.retransmittedPackets));
    }
  }

 private:
  std::map<uint32_t, Counts> by_sender_;  // guarded by mutex_
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_VIDEO_RECEIVE_COUNTERS_H_
