#include "sek_sdk_private/src/call_engine/lastmile/lastmile_measurements.h"

#include <algorithm>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

uint32_t low(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

bool LastmileMeasurements::addPong(uint64_t echo_ms, uint64_t server_ms, uint64_t receive_ms) {
  if (pongs_.size() >= kMaxPongs) return false;
  pongs_.push_back(Pong{echo_ms, server_ms, receive_ms});
  return true;
}

bool LastmileMeasurements::addDownlinkSeq(uint32_t seq) {
  if (downlink_seqs_.size() >= kMaxDownlinkSeqs) return false;
  downlink_seqs_.push_back(seq);
  return true;
}

void LastmileMeasurements::addDownlinkData(uint32_t padding_bytes, uint64_t now_ms) {
  if (!window_open_) {
    window_open_ = true;
    downlink_start_ = now_ms;
  }
  downlink_bytes_ += padding_bytes;
  ++downlink_packets_;
}

void LastmileMeasurements::clearSamples() {
  pongs_.clear();
  downlink_seqs_.clear();
  client_recv_bps_.clear();
  downlink_bytes_ = 0;
  downlink_packets_ = 0;
  window_open_ = false;
}

std::vector<uint32_t> LastmileMeasurements::takeClientRecvBps() {
  std::vector<uint32_t> out;
  out.swap(client_recv_bps_);
  return out;
}

void LastmileMeasurements::calculateRtt() {
  if (pongs_.empty()) {
    commons::log(commons::kLogWarning,
                 "Lastmile test try to calculate RTT by empty ts-list. Do nothing.");
    return;
  }
  uint32_t sum = 0;
  for (const Pong& pong : pongs_)
    sum += static_cast<uint16_t>(low(pong.receiveMs) - low(pong.echoTimeMs));
  rtt_ = static_cast<uint16_t>(sum / static_cast<uint32_t>(pongs_.size()));
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "lastmile_probe: mean Rtt = %u", static_cast<unsigned>(rtt_));
}

void LastmileMeasurements::calculateJitter() {
  if (pongs_.empty()) {
    commons::log(commons::kLogWarning,
                 "Lastmile test try to calculate jitter by empty ts-list. Do nothing.");
    return;
  }
  const size_t n = pongs_.size();
  std::vector<uint64_t> up(n), down(n);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t e = static_cast<uint16_t>(low(pongs_[i].echoTimeMs) - low(pongs_[0].echoTimeMs));
    const uint16_t s =
        static_cast<uint16_t>(low(pongs_[i].serverTimeMs) - low(pongs_[0].serverTimeMs));
    up[i] = pongs_[i].serverTimeMs - e;
    down[i] = pongs_[i].receiveMs - s;
  }
  std::sort(up.begin(), up.end());
  std::sort(down.begin(), down.end());
  size_t k95 = static_cast<size_t>(0.95f * static_cast<float>(n));
  if (k95 >= n) k95 = n - 1;
  uplink_jitter_ = static_cast<uint16_t>(low(up[k95]) - low(up[0]));
  downlink_jitter_ = static_cast<uint16_t>(low(down[k95]) - low(down[0]));
}

void LastmileMeasurements::calculateDuallinkLoss(uint32_t pings_sent, uint32_t ping_interval_ms) {
  const uint32_t allowance = ping_interval_ms != 0 ? rtt_ / ping_interval_ms : 0;
  if (pings_sent == 0) {
    commons::log(commons::kLogError, "lastmile_probe: pingCount is 0");
    duallink_lossrate_ = 100;
    return;
  }
  if (pings_sent <= allowance) {
    duallink_lossrate_ = 100;
    return;
  }
  const uint32_t expected = pings_sent - allowance;
  const auto received = static_cast<uint32_t>(pongs_.size());
  duallink_lossrate_ =
      static_cast<uint16_t>((expected > received ? (expected - received) * 100 : 0) / expected);
}

void LastmileMeasurements::calcAndUpdateDownlinkLossrate() {
  if (downlink_seqs_.empty()) {
    commons::log(commons::kLogWarning,
                 "lastmile_probe: try to calc downlink lossrate by empty req-list. Do nothing.");
    return;
  }
  const uint32_t max_seq = *std::max_element(downlink_seqs_.begin(), downlink_seqs_.end());
  if (max_seq == 0) {
    commons::log(commons::kLogWarning,
                 "lastmile_probe: calcAndUpdateDownlinkLossrate get max seq 0. Do nothing.");
    return;
  }
  const int64_t lost =
      static_cast<int64_t>(max_seq) + 1 - static_cast<int64_t>(downlink_seqs_.size());
  uint64_t rate = (lost >= 0 ? static_cast<uint64_t>(lost) * 100 : 0) / max_seq;
  rate = static_cast<uint16_t>(rate);
  if (rate >= 101) {
    commons::log(commons::kLogWarning, "downlinkLossrate_ = %u, out of range. reset it.",
                 static_cast<unsigned>(rate));
    rate = 0;
  }
  downlink_lossrate_ = static_cast<uint16_t>(rate);
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "lastmile_probe: downlink lossrate = %u",
                 static_cast<unsigned>(downlink_lossrate_));
}

void LastmileMeasurements::calcAndUpdateUplinkLossrate() {
  const uint16_t r = duallink_lossrate_;
  const uint16_t d = downlink_lossrate_;
  if (d >= 100 || r >= 100) {
    commons::log(commons::kLogWarning,
                 "lastmile_probe: duallinkLossrate_ = %u, downlinkLossrate_ = %u",
                 static_cast<unsigned>(r), static_cast<unsigned>(d));
    uplink_lossrate_ = 100;
    return;
  }
  if (r > d) {
    const auto rf = static_cast<float>(r / 100.0);
    const auto df = static_cast<float>(d / 100.0);
    const float survive = (1.0f - rf) / (1.0f - df);
    const float percent = (1.0f - survive) * 100.0f;
    uint32_t value =
        static_cast<uint16_t>(static_cast<uint32_t>(static_cast<double>(percent) + 0.5));
    if (value >= 101) {
      commons::log(commons::kLogWarning, "uplinkLossrate_ = %u, out of range. reset it.", value);
      value = 0;
    }
    uplink_lossrate_ = static_cast<uint16_t>(value);
  } else {
    uplink_lossrate_ = 0;
    downlink_lossrate_ = r;
  }
}

void LastmileMeasurements::calculateDownlinkBps(uint64_t now_ms) {
  if (downlink_start_ < now_ms) {
    const uint32_t bits = downlink_bytes_ * 8;
    const auto bps = static_cast<uint32_t>(static_cast<double>(bits) * 1000.0 /
                                           static_cast<double>(now_ms - downlink_start_));
    if (bps != 0 && client_recv_bps_.size() < kMaxBpsSamples) client_recv_bps_.push_back(bps);
    if (commons::shouldLog(commons::kLogDebug)) {
      commons::log(commons::kLogDebug, "lastmile probe: pktnum(%u), bytes(%u), time interval(%llu)",
                   downlink_packets_, downlink_bytes_,
                   static_cast<unsigned long long>(now_ms - downlink_start_));
      commons::log(commons::kLogDebug, "lastmile probe: downlink bps = %u", bps);
    }
    downlink_bytes_ = 0;
    downlink_packets_ = 0;
  } else {
    commons::log(commons::kLogError, "Wrong time start/end(%llu/%llu)",
                 static_cast<unsigned long long>(downlink_start_),
                 static_cast<unsigned long long>(now_ms));
    downlink_bytes_ = 0;
  }
  // The next data message starts the next window.
  window_open_ = false;
}

int LastmileMeasurements::qualityGrade(int32_t network_type, bool waiting) const {
  if (network_type == -1 || network_type == 0) return 6;
  if (waiting) return 0;
  int grade = 2;
  const uint16_t loss = duallink_lossrate_;
  if (loss > 50) {
    grade = 5;
  } else if (loss > 30) {
    grade = 4;
  } else if (loss > 20) {
    grade = 3;
  } else if (loss <= 10) {
    grade = 1;
  }
  const uint16_t jitter = uplink_jitter_;
  if (jitter > 2000) {
    grade = 5;
  } else if (jitter > 1000) {
    grade = std::max(grade, 4);
  } else if (jitter > 600) {
    grade = std::max(grade, 3);
  }
  commons::log(commons::kLogInfo, "report onLastmileQuality %d", grade);
  return grade;
}

}  // namespace rtc
}  // namespace qovix
