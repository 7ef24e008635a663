#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RTT_STATS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RTT_STATS_H_

// The round-trip estimate of one connection: latest, minimum, smoothed and
// mean deviation, fed one sample per ACK frame.
//
//   RttStats rtt;
//   rtt.AddRttSample(ack_time - sent_time, ack_delay, ack_time);
//   int64_t pto_base = rtt.SmoothedOrInitialRtt();
//
// Times are connection-clock milliseconds; only the initial RTT is kept in
// microseconds, so that a configured value below one millisecond survives.
// Thread: the connection's thread only; owned by its retransmission timer.

#include <cstdint>
#include <limits>

namespace qovix {
namespace zorvat {

class RttStats {
 public:
  static constexpr int64_t kDefaultInitialRttUs = 100000;
  // Debug lines about the smoothed estimate at most this often.
  static constexpr int64_t kLogIntervalMs = 500;

  struct Sample {
    int64_t rtt_ms = 0;
    int64_t time_ms = 0;
  };

  RttStats() = default;

  // Refuses (and logs) zero or negative values.
  void SetInitialRtt(int64_t rtt_ms);
  // Stored as given: the timer's "no configured RTT" value of 1000 us.
  void set_initial_rtt_us(int64_t rtt_us) { initial_rtt_us_ = rtt_us; }

  // One measured round trip. Infinite, zero or negative deltas are ignored.
  void AddRttSample(int64_t send_delta_ms, int64_t ack_delay_ms, int64_t now_ms);

  int64_t SmoothedOrInitialRtt() const {
    return smoothed_rtt_ != 0 ? smoothed_rtt_ : initial_rtt_us_ / 1000;
  }

  // Minimum filter tuning; nothing changes them by default.
  void set_filter_window_ms(int64_t window_ms) { filter_window_ms_ = window_ms; }
  void set_warmup_count(uint32_t count) { warmup_count_ = count; }

  int64_t latest_rtt() const { return latest_rtt_; }
  int64_t min_rtt() const { return min_rtt_; }
  int64_t smoothed_rtt() const { return smoothed_rtt_; }
  int64_t mean_deviation() const { return mean_deviation_; }
  int64_t initial_rtt_us() const { return initial_rtt_us_; }
  int64_t last_update_time() const { return last_update_time_; }
  Sample filtered_min() const { return estimates_[0]; }

 private:
  void UpdateMinFilter(int64_t sample_ms, int64_t time_ms);

  int64_t latest_rtt_ = 0;
  int64_t min_rtt_ = 0;
  int64_t smoothed_rtt_ = 0;
  int64_t mean_deviation_ = 0;
  int64_t initial_rtt_us_ = kDefaultInitialRttUs;
  Sample warmup_min_;
  uint32_t warmup_count_ = 0;
  int64_t filter_window_ms_ = std::numeric_limits<int64_t>::max();
  Sample estimates_[3];
  int64_t last_update_time_ = 0;
  int64_t last_log_time_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RTT_STATS_H_
