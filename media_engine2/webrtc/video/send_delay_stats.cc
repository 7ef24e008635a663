#include "media_engine2/webrtc/video/send_delay_stats.h"

#include <atomic>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr char kHistogramName[] = "WebRTC.Video.SendDelayInMs";

}  // namespace

SendDelayStats::SendDelayStats(Clock* clock) : clock_(clock) {}

SendDelayStats::~SendDelayStats() {
  if (old_packets_ > 0 || skipped_packets_ > 0) {
    RTC_LOG(LS_WARNING) << "Delay stats: number of old packets " << old_packets_
                        << ", skipped packets " << skipped_packets_ << ". Number of streams "
                        << send_delay_counters_.size();
  }
  ReportHistograms();
}

void SendDelayStats::ReportHistograms() {
  rtc::ScopedMutexLock lock(&mutex_);
  for (const auto& entry : send_delay_counters_) {
    const AggregatedIntervalStats stats = entry.second->CurrentStats();
    if (stats.num_samples >= kMinIntervalSamples) {
      static std::atomic<metrics::RtcHistogram*> histogram{nullptr};
      metrics::HistogramAddCounts(&histogram, kHistogramName, 1, 10000, 50, stats.average);
      RTC_LOG(LS_INFO) << kHistogramName << ", " << stats.Describe();
    }
  }
}

void SendDelayStats::RegisterSsrcs(const VideoSendStream::Config& config) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (ssrcs_.size() > kMaxSsrcs) return;
  for (uint32_t ssrc : config.rtp.ssrcs) ssrcs_.insert(ssrc);
}

AverageIntervalCounter* SendDelayStats::DelayCounterFor(uint32_t ssrc) {
  auto it = send_delay_counters_.find(ssrc);
  if (it != send_delay_counters_.end()) return it->second.get();
  auto counter = std::make_unique<AverageIntervalCounter>(clock_, nullptr, false);
  AverageIntervalCounter* raw = counter.get();
  send_delay_counters_.emplace(ssrc, std::move(counter));
  return raw;
}

void SendDelayStats::RemoveOld(int64_t now_ms) {
  while (!packets_.empty() &&
         now_ms - packets_.begin()->second.capture_time_ms >= kMaxSentPacketDelayMs) {
    packets_.erase(packets_.begin());
    ++old_packets_;
  }
}

void SendDelayStats::OnPacketToTransport(uint16_t packet_id, int64_t capture_time_ms,
                                         uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (ssrcs_.count(ssrc) == 0) return;
  const int64_t now = clock_->TimeInMilliseconds();
  RemoveOld(now);
  if (packets_.size() > kMaxPackets) {
    ++skipped_packets_;
    return;
  }
  packets_.emplace(packet_id, Packet{ssrc, capture_time_ms, now});
}

bool SendDelayStats::OnPacketLeftSocket(int packet_id, int64_t send_time_ms) {
  if (packet_id == -1) return false;
  rtc::ScopedMutexLock lock(&mutex_);
  auto it = packets_.find(static_cast<uint16_t>(packet_id));
  if (it == packets_.end()) return false;
  // Only registered SSRCs are stored, so the counters stay as few as they.
  const int delay = static_cast<int>(send_time_ms - it->second.send_time_ms);
  DelayCounterFor(it->second.ssrc)->AddSample(delay);
  packets_.erase(it);
  return true;
}

size_t SendDelayStats::pending_packets() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return packets_.size();
}

size_t SendDelayStats::old_packets() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return old_packets_;
}

size_t SendDelayStats::skipped_packets() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return skipped_packets_;
}

AggregatedIntervalStats SendDelayStats::DelayStatsFor(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  auto it = send_delay_counters_.find(ssrc);
  return it == send_delay_counters_.end() ? AggregatedIntervalStats() : it->second->CurrentStats();
}

}  // namespace webrtc
