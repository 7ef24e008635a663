#include "media_engine2/webrtc/call/bitrate_allocator.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int64_t kBweLogIntervalMs = 5000;
constexpr uint32_t kMinToggleBitrateBps = 20000;

uint8_t ReadMultiplier() {
  const std::string value = field_trial::FindFullName("WebRTC-TransmissionMaxBitrateMultiplier");
  // An unsigned decimal number; anything else reads as 0.
  uint64_t number = 0;
  bool digits = !value.empty();
  for (char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      digits = false;
      break;
    }
    number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(c - '0'), 1000);
  }
  if (!digits) number = 0;
  if (number == 1 || number == 2) {
    RTC_LOG(LS_INFO) << "TransmissionMaxBitrateMultiplier is set to " << number;
    return static_cast<uint8_t>(number);
  }
  return 2;
}

}  // namespace

BitrateAllocator::ObserverConfig::ObserverConfig(BitrateAllocatorObserver* obs,
                                                 const StreamAllocationConfig& config)
    : BitrateTrackConfig(config.min_bitrate_bps, config.max_bitrate_bps, config.enforce_min_bitrate,
                         config.track_id),
      observer(obs),
      pad_up_bitrate_bps(config.pad_up_bitrate_bps),
      bitrate_priority(config.bitrate_priority),
      has_packet_feedback(config.has_packet_feedback) {}

uint32_t BitrateAllocator::ObserverConfig::LastAllocatedBitrate() const {
  return allocated_bitrate_bps == -1 ? min_bitrate_bps
                                     : static_cast<uint32_t>(allocated_bitrate_bps);
}

uint32_t BitrateAllocator::ObserverConfig::MinBitrateWithHysteresis() const {
  uint32_t min_bitrate = min_bitrate_bps;
  if (LastAllocatedBitrate() == 0) {
    min_bitrate += std::max(static_cast<uint32_t>(min_bitrate_bps * 0.1), kMinToggleBitrateBps);
  }
  if (media_ratio > 0.0 && media_ratio < 1.0) {
    // The small bias keeps ratios such as 0.8, which doubles cannot hold
    // exactly, from truncating a whole result one below.
    min_bitrate += static_cast<uint32_t>(min_bitrate * (1.0 - media_ratio) + 1e-6);
  }
  return min_bitrate;
}

BitrateAllocator::BitrateAllocator(LimitObserver* limit_observer, Clock* clock)
    : limit_observer_(limit_observer),
      clock_(clock != nullptr ? clock : RealTimeClock()),
      multiplier_(ReadMultiplier()) {}

BitrateAllocator::~BitrateAllocator() {
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  metrics::HistogramAddCounts(&slot, "WebRTC.Call.NumberOfPauseEvents", 1, 100, 50,
                              num_pause_events_);
}

void BitrateAllocator::RunOrQueue(std::function<void()> op) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (in_operation_) {
    pending_.push_back(std::move(op));
    return;
  }
  in_operation_ = true;
  op();
  while (!pending_.empty()) {
    std::function<void()> next = std::move(pending_.front());
    pending_.pop_front();
    next();
  }
  in_operation_ = false;
}

void BitrateAllocator::AddObserver(BitrateAllocatorObserver* observer,
                                   const StreamAllocationConfig& config) {
  RunOrQueue([this, observer, config]() { DoAddObserver(observer, config, true); });
}

void BitrateAllocator::UpdateObserverConfig(BitrateAllocatorObserver* observer,
                                            const StreamAllocationConfig& config) {
  RunOrQueue([this, observer, config]() { DoAddObserver(observer, config, false); });
}

void BitrateAllocator::RemoveObserver(BitrateAllocatorObserver* observer) {
  RunOrQueue([this, observer]() { DoRemoveObserver(observer); });
}

void BitrateAllocator::OnNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss,
                                        int64_t rtt_ms, int64_t bwe_period_ms) {
  RunOrQueue([=]() { DoNetworkChanged(target_bitrate_bps, fraction_loss, rtt_ms, bwe_period_ms); });
}

void BitrateAllocator::SetBitrateAllocationStrategy(
    std::unique_ptr<BitrateAllocationStrategy> strategy) {
  // std::function needs a copyable callable: hand the strategy over through
  // a shared holder.
  auto holder = std::make_shared<std::unique_ptr<BitrateAllocationStrategy>>(std::move(strategy));
  RunOrQueue([this, holder]() { strategy_ = std::move(*holder); });
}

int BitrateAllocator::num_pause_events() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return num_pause_events_;
}

int BitrateAllocator::GetStartBitrate(BitrateAllocatorObserver* observer) const {
  rtc::ScopedMutexLock lock(&mutex_);
  const auto it =
      std::find_if(configs_.begin(), configs_.end(),
                   [observer](const ObserverConfig& c) { return c.observer == observer; });
  if (it == configs_.end()) {
    return static_cast<int>(last_non_zero_bitrate_bps_ / (configs_.size() + 1));
  }
  if (it->allocated_bitrate_bps == -1) {
    return static_cast<int>(last_non_zero_bitrate_bps_ / configs_.size());
  }
  return static_cast<int>(it->allocated_bitrate_bps);
}

void BitrateAllocator::DoAddObserver(BitrateAllocatorObserver* observer,
                                     const StreamAllocationConfig& config, bool reallocate) {
  auto it = std::find_if(configs_.begin(), configs_.end(),
                         [observer](const ObserverConfig& c) { return c.observer == observer; });
  if (it != configs_.end()) {
    it->min_bitrate_bps = config.min_bitrate_bps;
    it->max_bitrate_bps = config.max_bitrate_bps;
    it->pad_up_bitrate_bps = config.pad_up_bitrate_bps;
    it->enforce_min_bitrate = config.enforce_min_bitrate;
    it->bitrate_priority = config.bitrate_priority;
  } else {
    configs_.emplace_back(observer, config);
  }
  if (reallocate) {
    if (last_bitrate_bps_ > 0) {
      const Allocation allocation = AllocateBitrates(last_bitrate_bps_);
      for (size_t i = 0; i < configs_.size(); ++i) {
        ObserverConfig& c = configs_[i];
        const uint32_t rate = allocation[i];
        const uint32_t protection =
            c.observer->OnBitrateUpdated(rate, last_fraction_loss_, last_rtt_, last_bwe_period_ms_);
        c.allocated_bitrate_bps = rate;
        if (rate > 0) {
          c.media_ratio =
              protection == 0 ? 1.0 : static_cast<double>(rate - std::min(rate, protection)) / rate;
        }
      }
    } else {
      observer->OnBitrateUpdated(0, last_fraction_loss_, last_rtt_, last_bwe_period_ms_);
    }
  }
  UpdateAllocationLimits();
}

void BitrateAllocator::DoRemoveObserver(BitrateAllocatorObserver* observer) {
  configs_.erase(
      std::remove_if(configs_.begin(), configs_.end(),
                     [observer](const ObserverConfig& c) { return c.observer == observer; }),
      configs_.end());
  UpdateAllocationLimits();
}

void BitrateAllocator::DoNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss,
                                        int64_t rtt_ms, int64_t bwe_period_ms) {
  last_bitrate_bps_ = target_bitrate_bps;
  if (target_bitrate_bps != 0) last_non_zero_bitrate_bps_ = target_bitrate_bps;
  last_fraction_loss_ = fraction_loss;
  last_rtt_ = rtt_ms;
  last_bwe_period_ms_ = bwe_period_ms;

  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (now_ms > last_bwe_log_time_ + kBweLogIntervalMs) {
    RTC_LOG(LS_INFO) << "Current BWE " << target_bitrate_bps;
    last_bwe_log_time_ = now_ms;
  }

  const Allocation allocation = AllocateBitrates(target_bitrate_bps);
  for (size_t i = 0; i < configs_.size(); ++i) {
    ObserverConfig& c = configs_[i];
    const uint32_t rate = allocation[i];
    const uint32_t protection =
        c.observer->OnBitrateUpdated(rate, last_fraction_loss_, last_rtt_, last_bwe_period_ms_);
    if (rate == 0 && c.allocated_bitrate_bps > 0) {
      if (target_bitrate_bps != 0) ++num_pause_events_;
      RTC_LOG(LS_INFO) << "Pausing observer " << static_cast<const void*>(c.observer)
                       << " with configured min bitrate " << c.min_bitrate_bps
                       << " and current estimate of " << target_bitrate_bps
                       << " and protection bitrate "
                       << static_cast<uint32_t>((1.0 - c.media_ratio) * c.min_bitrate_bps);
    } else if (rate > 0 && c.allocated_bitrate_bps == 0) {
      if (target_bitrate_bps != 0) ++num_pause_events_;
      RTC_LOG(LS_INFO) << "Resuming observer " << static_cast<const void*>(c.observer)
                       << ", configured min bitrate " << c.min_bitrate_bps
                       << ", current allocation " << rate << " and protection bitrate "
                       << protection;
    }
    if (rate > 0) {
      c.media_ratio =
          protection == 0 ? 1.0 : static_cast<double>(rate - std::min(rate, protection)) / rate;
    }
    c.allocated_bitrate_bps = rate;
  }
  UpdateAllocationLimits();
}

void BitrateAllocator::UpdateAllocationLimits() {
  uint32_t total_padding = 0;
  uint32_t total_min = 0;
  uint32_t total_max = 0;
  bool has_feedback = false;
  for (const ObserverConfig& c : configs_) {
    uint32_t padding = c.pad_up_bitrate_bps;
    if (c.enforce_min_bitrate) {
      total_min += c.min_bitrate_bps;
    } else if (c.allocated_bitrate_bps == 0) {
      padding = std::max(c.MinBitrateWithHysteresis(), padding);
    }
    total_padding += padding;
    total_max += c.max_bitrate_bps;
    if (c.allocated_bitrate_bps > 0 && c.has_packet_feedback) has_feedback = true;
  }
  if (total_padding == total_requested_padding_bitrate_ &&
      total_min == total_requested_min_bitrate_ && total_max == total_requested_max_bitrate_ &&
      has_feedback == has_packet_feedback_) {
    return;
  }
  total_requested_min_bitrate_ = total_min;
  total_requested_padding_bitrate_ = total_padding;
  total_requested_max_bitrate_ = total_max;
  has_packet_feedback_ = has_feedback;
  RTC_LOG(LS_INFO) << "UpdateAllocationLimits : total_requested_min_bitrate: " << total_min
                   << "bps, total_requested_padding_bitrate: " << total_padding
                   << "bps, total_requested_max_bitrate: " << total_max << "bps";
  if (limit_observer_ != nullptr) {
    limit_observer_->OnAllocationLimitsChanged(total_min, total_padding, total_max, has_feedback);
  }
}

BitrateAllocator::Allocation BitrateAllocator::AllocateBitrates(uint32_t bitrate) const {
  if (configs_.empty()) return Allocation();
  if (strategy_) {
    std::vector<const BitrateTrackConfig*> tracks;
    tracks.reserve(configs_.size());
    for (const ObserverConfig& c : configs_) tracks.push_back(&c);
    std::vector<uint32_t> rates = strategy_->AllocateBitrates(bitrate, tracks);
    if (rates.size() != configs_.size()) {
      // A faulty strategy must not take the process down: nobody sends.
      RTC_LOG(LS_ERROR) << "Bitrate allocation strategy returned " << rates.size() << " rates for "
                        << configs_.size() << " tracks; allocating 0";
      return Allocation(configs_.size(), 0);
    }
    return rates;
  }
  if (bitrate == 0) return Allocation(configs_.size(), 0);

  uint32_t sum_min = 0;
  uint32_t sum_max = 0;
  for (const ObserverConfig& c : configs_) {
    sum_min += c.min_bitrate_bps;
    sum_max += c.max_bitrate_bps;
  }
  if (!EnoughBitrateForAllObservers(bitrate, sum_min)) return LowRateAllocation(bitrate);
  if (bitrate <= sum_max) return NormalRateAllocation(bitrate, sum_min);
  return MaxRateAllocation(bitrate, sum_max);
}

bool BitrateAllocator::EnoughBitrateForAllObservers(uint32_t bitrate, uint32_t sum_min) const {
  if (bitrate < sum_min) return false;
  const uint32_t extra = (bitrate - sum_min) / static_cast<uint32_t>(configs_.size());
  for (const ObserverConfig& c : configs_) {
    if (static_cast<uint64_t>(c.min_bitrate_bps) + extra < c.MinBitrateWithHysteresis()) {
      return false;
    }
  }
  return true;
}

BitrateAllocator::Allocation BitrateAllocator::LowRateAllocation(uint32_t bitrate) const {
  Allocation allocation(configs_.size(), 0);
  int64_t remaining = bitrate;
  for (size_t i = 0; i < configs_.size(); ++i) {
    const ObserverConfig& c = configs_[i];
    const uint32_t rate = c.enforce_min_bitrate ? c.min_bitrate_bps : 0;
    allocation[i] = rate;
    remaining -= rate;
  }
  if (remaining > 0) {
    for (size_t i = 0; i < configs_.size(); ++i) {
      const ObserverConfig& c = configs_[i];
      if (c.enforce_min_bitrate || c.LastAllocatedBitrate() == 0) continue;
      const uint32_t required = c.MinBitrateWithHysteresis();
      if (remaining >= required) {
        allocation[i] = required;
        remaining -= required;
      }
    }
  }
  if (remaining > 0) {
    for (size_t i = 0; i < configs_.size(); ++i) {
      const ObserverConfig& c = configs_[i];
      if (c.LastAllocatedBitrate() != 0) continue;
      const uint32_t required = c.MinBitrateWithHysteresis();
      if (remaining >= required) {
        allocation[i] = required;
        remaining -= required;
      }
    }
  }
  if (remaining > 0) {
    DistributeBitrateEvenly(static_cast<uint32_t>(remaining), false, 1, &allocation);
  }
  return allocation;
}

BitrateAllocator::Allocation BitrateAllocator::NormalRateAllocation(uint32_t bitrate,
                                                                    uint32_t sum_min) const {
  Allocation allocation(configs_.size(), 0);
  for (size_t i = 0; i < configs_.size(); ++i) allocation[i] = configs_[i].min_bitrate_bps;
  if (bitrate <= sum_min) return allocation;
  double remaining = bitrate - sum_min;
  double priority_sum = 0.0;
  struct Entry {
    size_t index;
    uint32_t capacity;
    double priority;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < configs_.size(); ++i) {
    const ObserverConfig& c = configs_[i];
    priority_sum += c.bitrate_priority;
    entries.push_back({i, c.max_bitrate_bps - c.min_bitrate_bps, c.bitrate_priority});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.capacity / a.priority < b.capacity / b.priority;
  });
  size_t i = 0;
  for (; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.priority / priority_sum * remaining < e.capacity) break;
    allocation[e.index] += e.capacity;
    remaining -= e.capacity;
    priority_sum -= e.priority;
  }
  for (; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    allocation[e.index] =
        static_cast<uint32_t>(allocation[e.index] + e.priority / priority_sum * remaining);
  }
  return allocation;
}

BitrateAllocator::Allocation BitrateAllocator::MaxRateAllocation(uint32_t bitrate,
                                                                 uint32_t sum_max) const {
  Allocation allocation(configs_.size(), 0);
  for (size_t i = 0; i < configs_.size(); ++i) allocation[i] = configs_[i].max_bitrate_bps;
  DistributeBitrateEvenly(bitrate - sum_max, true, multiplier_, &allocation);
  return allocation;
}

void BitrateAllocator::DistributeBitrateEvenly(uint32_t bitrate, bool include_zero,
                                               uint32_t multiplier, Allocation* allocation) const {
  std::vector<size_t> order;
  for (size_t i = 0; i < configs_.size(); ++i) {
    if (include_zero || (*allocation)[i] != 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return configs_[a].max_bitrate_bps < configs_[b].max_bitrate_bps;
  });
  uint64_t rate = bitrate;
  size_t left = order.size();
  for (size_t index : order) {
    const uint64_t extra = rate / left;
    uint64_t total = (*allocation)[index] + extra;
    rate -= extra;
    const uint64_t cap = static_cast<uint64_t>(multiplier) * configs_[index].max_bitrate_bps;
    if (total > cap) {
      rate += total - cap;
      total = cap;
    }
    (*allocation)[index] = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    --left;
  }
}

}  // namespace webrtc
