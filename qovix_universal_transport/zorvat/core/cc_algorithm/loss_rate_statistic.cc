#include "qovix_universal_transport/zorvat/core/cc_algorithm/loss_rate_statistic.h"

#include <algorithm>
#include <limits>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

// The mean of the low 32 bits of the last `count` times (`at` picks which):
// summed with 32-bit wrap-around, divided as a signed value.
template <typename Times, typename At>
int32_t meanOfLast(const Times& times, int count, At at) {
  uint32_t sum = 0;
  const int n = std::min<int>(count, static_cast<int>(times.size()));
  if (n <= 0) return 0;
  for (size_t i = times.size() - static_cast<size_t>(n); i < times.size(); ++i) {
    sum += static_cast<uint32_t>((times.*at)(i));
  }
  return static_cast<int32_t>(sum) / n;
}

int32_t wrappingSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

LossRateStatistic::LossRateStatistic() = default;

void LossRateStatistic::TakeDelayBase() {
  send_base_ = meanOfLast(delays_, samples_, &RecentDelays::send_time);
  receive_base_ = meanOfLast(delays_, samples_, &RecentDelays::receive_time);
}

void LossRateStatistic::EndPeriod(int64_t now) {
  loss_rate_ = std::min(1.0f, static_cast<float>(period_lost_) / period_packets_);
  const int64_t elapsed = now - period_start_;
  bandwidth_ = elapsed > 0
                   ? static_cast<int32_t>(std::min<int64_t>(period_acked_bytes_ * 8 / elapsed,
                                                            std::numeric_limits<int32_t>::max()))
                   : 0;
  total_pkts_ = period_packets_;

  // Loss runs among the tracked packets of the period: numbers without a
  // record are skipped, so the scan stays within what is tracked.
  int32_t histogram[kLongestRun + 1] = {};
  int run = 0;
  if (sent_.present_count() > 0 && largest_reported_.IsInitialized()) {
    PacketNumber from =
        period_first_packet_ > sent_.first_packet() ? period_first_packet_ : sent_.first_packet();
    const PacketNumber tracked_end = sent_.last_packet() + 1;
    const PacketNumber to = largest_reported_ < tracked_end ? largest_reported_ : tracked_end;
    sent_.ForEachPresent(from, to, [&](const SentRecord& record) {
      if (record.acked) {
        if (run > 0) ++histogram[run];
        run = 0;
      } else {
        run = std::min(run + 1, kLongestRun);
      }
    });
  }
  if (run > 0) ++histogram[run];
  most_burst_loss_ = 0;
  most_burst_loss_count_ = 0;
  int longest = 0;
  for (int i = 1; i <= kLongestRun; ++i) {
    if (histogram[i] > most_burst_loss_count_) {
      most_burst_loss_ = i;
      most_burst_loss_count_ = histogram[i];
    }
    if (histogram[i] > 0) longest = i;
  }
  max_burst_loss_ = std::min(1.0f, static_cast<float>(longest) / period_packets_);

  period_packets_ = 0;
  period_acked_ = 0;
  period_lost_ = 0;
  period_acked_bytes_ = 0;
  period_start_ = now;
  period_first_packet_ = largest_reported_;
}

void LossRateStatistic::OnStat(LossStatOutput* output) const {
  if (output == nullptr) return;
  const int n = samples_ >= 1 && samples_ <= 9 ? samples_ : kDelaySamples;
  output->accum_indicator =
      wrappingSub(wrappingSub(meanOfLast(delays_, n, &RecentDelays::send_time), send_base_),
                  wrappingSub(meanOfLast(delays_, n, &RecentDelays::receive_time), receive_base_));
  output->loss_rate = loss_rate_;
  output->bandwidth = bandwidth_;
  output->max_burst_loss = max_burst_loss_;
  output->most_burst_loss = most_burst_loss_;
  output->most_burst_loss_count = most_burst_loss_count_;
  output->total_pkts = total_pkts_;
  if (IsTransportCheckLogEnabled() && TransportShouldLog(kTransportLogDebug)) {
    TransportLogf(kTransportLogDebug,
                  "OnStat: accum_indicator = %d loss_rate = %f total pkts = %d bandwidth = %d "
                  "max_burst_loss = %f most_burst_loss = %d most_burst_loss_count = %d",
                  output->accum_indicator, static_cast<double>(output->loss_rate),
                  output->total_pkts, output->bandwidth,
                  static_cast<double>(output->max_burst_loss), output->most_burst_loss,
                  output->most_burst_loss_count);
  }
}

}  // namespace zorvat
}  // namespace qovix
