#ifndef MEDIA_ENGINE2_WEBRTC_CALL_CALL_STATS_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_CALL_STATS_H_

// The round-trip times of a call: its RTCP receivers report each RTT, and
// once a second the reports of the last 1.5 s become a smoothed average and
// a maximum for every observer. At destruction the mean of the averages of a
// call of at least 10 s goes to "WebRTC.Video.AverageRoundTripTimeInMilliseconds".
//
//   CallStats stats(clock, process_thread);
//   process_thread->AddModule(&stats, RTC_FROM_HERE);
//   stats.AddObserver(&receive_stream);
//   rtp_module_config.rtt_stats = &stats;
//
// Thread: Process and the report tasks run on the module process thread;
// ReportRtt, LastAverageRtt, AddObserver and RemoveObserver come from any
// thread. Observers are called on the process thread and must not add or
// remove observers from there (refused with an error line).

#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtt_stats.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;

class CallStats : public ProcessModule, public RttStats {
 public:
  static constexpr int64_t kUpdateIntervalMs = 1000;
  static constexpr int64_t kRttTimeoutMs = 1500;
  static constexpr int64_t kMinCallMsForHistogram = 10000;

  CallStats(Clock* clock, ProcessThread* process_thread);
  ~CallStats() override;
  CallStats(const CallStats&) = delete;
  CallStats& operator=(const CallStats&) = delete;

  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void ProcessThreadAttached(ProcessThread* process_thread) override;

  void ReportRtt(int64_t rtt_ms) override;
  int64_t LastAverageRtt() const override;

  void AddObserver(CallStatsObserver* observer);
  void RemoveObserver(CallStatsObserver* observer);

 private:
  struct RttReport {
    int64_t rtt_ms;
    int64_t time_ms;
  };
  class ReportTask;
  // Takes the module off the running process thread while the observer
  // list changes, so that Process never walks it meanwhile.
  class TemporaryDeregistration;

  void StoreReport(int64_t rtt_ms, int64_t now_ms);  // on the process thread
  bool CalledFromObserver() const;
  void ReportHistogram();

  Clock* const clock_;
  ProcessThread* const process_thread_;
  int64_t last_process_ms_;
  int64_t max_rtt_ms_ = -1;
  mutable rtc::Mutex avg_lock_;
  int64_t avg_rtt_ms_ = -1;  // under avg_lock_
  int64_t sum_avg_rtt_ms_ = 0;
  int64_t num_avg_rtt_ = 0;
  int64_t time_of_first_rtt_ms_ = -1;
  std::list<RttReport> reports_;
  std::vector<CallStatsObserver*> observers_;
  std::atomic<bool> process_thread_running_{false};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_CALL_STATS_H_
