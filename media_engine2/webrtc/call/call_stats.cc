#include "media_engine2/webrtc/call/call_stats.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

// The CallStats whose observers this thread is calling, if any.
thread_local const CallStats* t_notifying = nullptr;

}  // namespace

class CallStats::ReportTask : public ProcessTask {
 public:
  ReportTask(CallStats* stats, int64_t rtt_ms, int64_t now_ms)
      : stats_(stats), rtt_ms_(rtt_ms), now_ms_(now_ms) {}
  bool Run() override {
    stats_->StoreReport(rtt_ms_, now_ms_);
    return true;
  }

 private:
  CallStats* stats_;
  int64_t rtt_ms_;
  int64_t now_ms_;
};

class CallStats::TemporaryDeregistration {
 public:
  TemporaryDeregistration(ProcessModule* module, ProcessThread* thread, bool running)
      : module_(module), thread_(running ? thread : nullptr) {
    if (thread_ != nullptr) thread_->RemoveModule(module_);
  }
  ~TemporaryDeregistration() {
    if (thread_ != nullptr) {
      thread_->AddModule(module_, RTC_FROM_HERE);
    }
  }
  TemporaryDeregistration(const TemporaryDeregistration&) = delete;
  TemporaryDeregistration& operator=(const TemporaryDeregistration&) = delete;

 private:
  ProcessModule* const module_;
  ProcessThread* const thread_;
};

CallStats::CallStats(Clock* clock, ProcessThread* process_thread)
    : clock_(clock),
      process_thread_(process_thread),
      last_process_ms_(clock->TimeInMilliseconds()) {}

CallStats::~CallStats() { ReportHistogram(); }

int64_t CallStats::TimeUntilNextProcess() {
  return last_process_ms_ + kUpdateIntervalMs - clock_->TimeInMilliseconds();
}

void CallStats::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  last_process_ms_ = now;
  reports_.remove_if(
      [now](const RttReport& report) { return now - report.time_ms > kRttTimeoutMs; });

  max_rtt_ms_ = -1;
  int64_t avg = -1;
  if (!reports_.empty()) {
    int64_t sum = 0;
    for (const RttReport& report : reports_) {
      max_rtt_ms_ = std::max(max_rtt_ms_, report.rtt_ms);
      sum += report.rtt_ms;
    }
    const int64_t mean = sum / static_cast<int64_t>(reports_.size());
    const int64_t previous = LastAverageRtt();
    avg = previous == -1 ? mean
                         : static_cast<int64_t>(0.3f * static_cast<float>(mean) +
                                                0.7f * static_cast<float>(previous));
  }
  {
    rtc::ScopedMutexLock lock(&avg_lock_);
    avg_rtt_ms_ = avg;
  }
  if (max_rtt_ms_ >= 0) {
    t_notifying = this;
    for (CallStatsObserver* observer : observers_) observer->OnRoundTripTimes(avg, max_rtt_ms_);
    t_notifying = nullptr;
    sum_avg_rtt_ms_ += avg;
    ++num_avg_rtt_;
  }
}

void CallStats::ProcessThreadAttached(ProcessThread* process_thread) {
  process_thread_running_ = process_thread != nullptr;
}

void CallStats::StoreReport(int64_t rtt_ms, int64_t now_ms) {
  reports_.push_back({rtt_ms, now_ms});
  if (time_of_first_rtt_ms_ == -1) time_of_first_rtt_ms_ = now_ms;
}

void CallStats::ReportRtt(int64_t rtt_ms) {
  const int64_t now = clock_->TimeInMilliseconds();
  process_thread_->QueueTask(std::make_unique<ReportTask>(this, rtt_ms, now));
  process_thread_->WakeModule(this);
}

int64_t CallStats::LastAverageRtt() const {
  rtc::ScopedMutexLock lock(&avg_lock_);
  return avg_rtt_ms_;
}

bool CallStats::CalledFromObserver() const { return t_notifying == this; }

void CallStats::AddObserver(CallStatsObserver* observer) {
  if (CalledFromObserver()) {
    RTC_LOG(LS_ERROR) << "CallStats: AddObserver from OnRoundTripTimes refused";
    return;
  }
  TemporaryDeregistration deregister(this, process_thread_, process_thread_running_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void CallStats::RemoveObserver(CallStatsObserver* observer) {
  if (CalledFromObserver()) {
    RTC_LOG(LS_ERROR) << "CallStats: RemoveObserver from OnRoundTripTimes refused";
    return;
  }
  TemporaryDeregistration deregister(this, process_thread_, process_thread_running_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void CallStats::ReportHistogram() {
  if (time_of_first_rtt_ms_ == -1 || num_avg_rtt_ < 1) return;
  if (clock_->TimeInMilliseconds() - time_of_first_rtt_ms_ < kMinCallMsForHistogram) return;
  static std::atomic<metrics::RtcHistogram*> histogram{nullptr};
  metrics::HistogramAddCounts(
      &histogram, "WebRTC.Video.AverageRoundTripTimeInMilliseconds", 1, 10000, 50,
      static_cast<int>((sum_avg_rtt_ms_ + num_avg_rtt_ / 2) / num_avg_rtt_));
}

}  // namespace webrtc
