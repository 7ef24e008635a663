#include "sek_sdk_private/src/link_quality/link_quality.h"

#include <algorithm>
#include <vector>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

const char* qualityLevelName(uint32_t level) {
  static const char* const kNames[] = {"unknown", "excellent", "good", "poor", "bad", "very bad"};
  return level <= kQualityVeryBad ? kNames[level] : "unknown";
}

uint32_t lossPercent(uint32_t sent, uint32_t received) {
  if (sent == 0 || received >= sent) return 0;
  const uint64_t lost = sent - received;
  return static_cast<uint32_t>((100 * lost + sent - 1) / sent);
}

uint32_t qualityLevelForLoss(uint32_t loss) {
  if (loss == 0) return kQualityExcellent;
  if (loss < 10) return kQualityGood;
  if (loss < 30) return kQualityPoor;
  if (loss < 50) return kQualityBad;
  return kQualityVeryBad;
}

ChannelQos::ChannelQos(uint32_t channel_id, std::string name, commons::TickSource tick)
    : name_(std::move(name)),
      channel_id_(channel_id),
      tick_(commons::tickSourceOr(std::move(tick))) {}

void ChannelQos::countPacket(uint32_t source_id, uint16_t stream_key, uint16_t seq) {
  ++rx_counter_;
  auto found = std::find_if(ranges_.begin(), ranges_.end(), [&](const SequenceRange& range) {
    return range.sourceId == source_id && range.streamKey == stream_key;
  });
  if (found == ranges_.end()) {
    if (ranges_.size() < kMaxStreams) {
      found = ranges_.emplace(ranges_.end());
    } else {
      found = std::min_element(
          ranges_.begin(), ranges_.end(),
          [](const SequenceRange& a, const SequenceRange& b) { return a.touched < b.touched; });
    }
    ++tx_counter_;
    *found = SequenceRange();
    found->sourceId = source_id;
    found->streamKey = stream_key;
    found->newest = seq;
    found->oldest = seq;
  } else if (static_cast<int16_t>(found->newest - seq) < 0) {
    tx_counter_ += static_cast<uint16_t>(seq - found->newest);
    found->newest = seq;
  } else if (static_cast<int16_t>(seq - found->oldest) < 0) {
    tx_counter_ += static_cast<uint16_t>(found->oldest - seq);
    found->oldest = seq;
  }
  found->lastSeenMs = tick_();
  found->touched = ++touches_;
}

bool ChannelQos::evaluate(uint32_t tx_counter, uint32_t rx_counter, QosSample& out) {
  const uint32_t tx = tx_counter - tx_baseline_;
  const uint32_t rx = rx_counter - rx_baseline_;
  out.rxDelta = rx;
  out.txDelta = tx;
  out.timeMs = tick_();
  uint32_t level = tx > kMinPackets ? kQualityExcellent : kQualityUnknown;
  uint32_t loss = 0;
  if (tx < rx) {
    commons::log(commons::kLogDebug, "[ch%d] %s tx (%d) < rx (%d)", static_cast<int>(channel_id_),
                 name_.c_str(), static_cast<int>(tx), static_cast<int>(rx));
  } else if (tx > kMinPackets) {
    loss = lossPercent(tx, rx);
    level = qualityLevelForLoss(loss);
  }
  commons::log(commons::kLogDebug, "[ch%d] %s qos: %s %d/%d, lost %d",
               static_cast<int>(channel_id_), name_.c_str(), qualityLevelName(level),
               static_cast<int>(tx), static_cast<int>(rx), static_cast<int>(loss));
  out.level = level;
  if (level == kQualityUnknown) return false;
  out.lossPercent = loss;
  tx_baseline_ = tx_counter;
  rx_baseline_ = rx_counter;
  return true;
}

void ChannelQos::reset() {
  tx_baseline_ = rx_baseline_ = tx_counter_ = rx_counter_ = 0;
  ranges_.clear();
}

void LossLevel::update(uint32_t sent, uint32_t received) {
  if (sent <= kMinSent) return;
  const uint32_t level =
      sent < received ? kQualityExcellent : qualityLevelForLoss(lossPercent(sent, received));
  const bool bothBad = level >= kQualityBad && level_ >= kQualityBad;
  streak_ = level == level_ || bothBad ? streak_ + 1 : 1;
  level_ = level;
  received_ = received;
  sent_ = sent;
}

bool LossLevel::yieldsTo(const LossLevel& other) const {
  return level_ == kQualityUnknown || level_ < other.level_ ||
         (level_ == other.level_ && other.streak_ < streak_);
}

ChannelRtt::ChannelRtt(uint32_t channel_id, uint32_t capacity, uint32_t best_count,
                       commons::TickSource tick)
    : channel_id_(channel_id),
      capacity_(std::max<uint32_t>(capacity, 1)),
      best_count_(std::min(std::max<uint32_t>(best_count, 1), capacity_)),
      tick_(commons::tickSourceOr(std::move(tick))) {}

bool ChannelRtt::onPong(uint64_t send_time_ms) {
  const int32_t rtt = static_cast<int32_t>(static_cast<uint32_t>(tick_() - send_time_ms));
  if (rtt <= 0) return false;
  if (samples_.empty()) {
    commons::log(commons::kLogInfo, "[ch%d] rtt: %d", static_cast<int>(channel_id_), rtt);
  } else if (samples_.size() >= capacity_) {
    samples_.pop_back();
  }
  samples_.push_front(static_cast<uint32_t>(rtt));

  std::vector<uint16_t> sorted(samples_.begin(), samples_.end());
  std::sort(sorted.begin(), sorted.end());
  const size_t used = std::min<size_t>(best_count_, sorted.size());
  uint32_t sum = 0;
  for (size_t i = 0; i < used; ++i) sum += sorted[i];
  mean_ = sum / static_cast<uint32_t>(used);
  return true;
}

void ChannelRtt::reset() {
  mean_ = 0;
  samples_.clear();
}

}  // namespace rtc
}  // namespace qovix
