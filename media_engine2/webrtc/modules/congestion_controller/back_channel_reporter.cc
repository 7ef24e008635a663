#include "media_engine2/webrtc/modules/congestion_controller/back_channel_reporter.h"

#include <algorithm>
#include <iterator>

namespace webrtc {
namespace {

constexpr uint8_t kBandwidthReportType = 4;
constexpr uint8_t kPacketMapType = 8;
constexpr uint8_t kLossItem = 5;
constexpr uint8_t kDelayItem = 7;

void AppendBe16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
  out->push_back(static_cast<char>(value & 0xFF));
}

void AppendBe32(std::string* out, uint32_t value) {
  AppendBe16(out, value >> 16);
  AppendBe16(out, value & 0xFFFF);
}

std::string Message(uint8_t type, const std::string& payload) {
  std::string message("\xAA\xAA", 2);
  message.push_back(static_cast<char>(type));
  message.push_back(static_cast<char>(payload.size() & 0xFF));
  message.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  return message + payload;
}

}  // namespace

int64_t BackChannelReporter::Unwrapper::Unwrap(uint16_t value) {
  if (!has_last_) {
    has_last_ = true;
    last_ = value;
    return last_;
  }
  const auto delta = static_cast<int16_t>(static_cast<uint16_t>(value - (last_ & 0xFFFF)));
  const int64_t unwrapped = last_ + delta;
  // A packet from before the last one moves nothing on.
  if (unwrapped > last_) last_ = unwrapped;
  return unwrapped;
}

std::string BackChannelReporter::PacketMap(uint32_t start, const std::vector<bool>& arrived) {
  const size_t n = std::min<size_t>(arrived.size(), kMaxMapPackets);
  std::string payload;
  payload.push_back(static_cast<char>(n));
  AppendBe32(&payload, start);
  // The bits, most significant first, then the rest of the last byte (a
  // whole byte when n is a multiple of 8) left 0: no packet restored.
  std::string bits(n / 8 + 1, '\0');
  for (size_t i = 0; i < n; ++i) {
    if (arrived[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (0x80 >> (i % 8)));
  }
  return Message(kPacketMapType, payload + bits);
}

std::string BackChannelReporter::BandwidthReport(uint16_t receive_kbps, uint16_t loss_q15,
                                                 int32_t delay_ms) {
  std::string payload;
  AppendBe16(&payload, receive_kbps);
  payload.push_back(static_cast<char>(kLossItem << 1));
  AppendBe16(&payload, loss_q15);
  payload.push_back(static_cast<char>(kDelayItem << 1));
  AppendBe32(&payload, 0);
  AppendBe32(&payload, 0x80000000u - static_cast<uint32_t>(delay_ms));
  return Message(kBandwidthReportType, payload);
}

void BackChannelReporter::OnPacket(uint16_t seq, int64_t arrival_ms, size_t bytes,
                                   uint16_t send_clock_ms) {
  const int64_t unwrapped = seq_unwrapper_.Unwrap(seq);
  if (!has_next_) {
    has_next_ = true;
    next_seq_ = unwrapped;
  }
  // A packet of a span already reported (sent again, or later than the
  // reorder window) still counts for the rate.
  if (unwrapped >= next_seq_) {
    arrivals_.emplace(unwrapped, arrival_ms);
    while (arrivals_.size() > kMaxPending) arrivals_.erase(arrivals_.begin());
  }
  window_.emplace_back(arrival_ms, bytes);
  window_bytes_ += static_cast<int64_t>(bytes);
  arrived_since_report_ = true;
  const int64_t delay = arrival_ms - clock_unwrapper_.Unwrap(send_clock_ms);
  if (!has_delay_ || delay < min_delay_) min_delay_ = delay;
  has_delay_ = true;
}

std::vector<std::string> BackChannelReporter::TakeMessages(int64_t now_ms) {
  std::vector<std::string> messages;
  if (!arrived_since_report_) return messages;
  if (last_report_ms_ >= 0 && now_ms - last_report_ms_ < kIntervalMs) return messages;
  last_report_ms_ = now_ms;
  arrived_since_report_ = false;

  // The span settled: up to the first gap whose next arrival is too recent
  // for the gap to be judged.
  int64_t end = next_seq_ - 1;
  int64_t expected_seq = next_seq_;
  for (const auto& arrival : arrivals_) {
    if (arrival.first > expected_seq && now_ms - arrival.second < kReorderWindowMs) break;
    end = arrival.first;
    expected_seq = arrival.first + 1;
  }
  int lost = 0;
  int expected = 0;
  if (end >= next_seq_) {
    expected = static_cast<int>(end - next_seq_ + 1);
    const auto last = arrivals_.upper_bound(end);
    lost = expected - static_cast<int>(std::distance(arrivals_.begin(), last));
    const int64_t start = std::max(next_seq_, end - kMaxMapPackets + 1);
    std::vector<bool> arrived(static_cast<size_t>(end - start + 1), false);
    for (auto it = arrivals_.lower_bound(start); it != last; ++it) {
      arrived[static_cast<size_t>(it->first - start)] = true;
    }
    messages.push_back(PacketMap(static_cast<uint32_t>(start), arrived));
    arrivals_.erase(arrivals_.begin(), last);
    next_seq_ = end + 1;
  }

  while (!window_.empty() && window_.front().first <= now_ms - kRateWindowMs) {
    window_bytes_ -= static_cast<int64_t>(window_.front().second);
    window_.pop_front();
  }
  const int64_t kbps = window_bytes_ * 8 / kRateWindowMs;
  while (!verdicts_.empty() && verdicts_.front().at_ms <= now_ms - kLossWindowMs) {
    verdicts_.pop_front();
  }
  if (expected > 0) verdicts_.push_back({now_ms, lost, expected});
  int window_lost = 0;
  int window_expected = 0;
  for (const Verdicts& v : verdicts_) {
    window_lost += v.lost;
    window_expected += v.expected;
  }
  const int64_t loss_q15 = window_expected > 0 ? int64_t{window_lost} * 32768 / window_expected : 0;
  // Always some packet arrived since the last report.
  while (!delays_.empty() && delays_.front().first <= now_ms - kDelayBaseWindowMs) {
    delays_.pop_front();
  }
  delays_.emplace_back(now_ms, min_delay_);
  int64_t base = min_delay_;
  for (const auto& entry : delays_) base = std::min(base, entry.second);
  const int64_t delay = min_delay_ - base;
  has_delay_ = false;
  messages.push_back(BandwidthReport(static_cast<uint16_t>(std::min<int64_t>(kbps, 0xFFFF)),
                                     static_cast<uint16_t>(std::min<int64_t>(loss_q15, 0xFFFF)),
                                     static_cast<int32_t>(delay)));
  return messages;
}

}  // namespace webrtc
