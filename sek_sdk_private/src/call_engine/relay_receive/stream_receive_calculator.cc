#include "sek_sdk_private/src/call_engine/relay_receive/stream_receive_calculator.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <iterator>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_engine/relay_receive/data_stream_receiver.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

using commons::kLogDebug;

// trunc(((expected - count) x 100 + expected - 1) / expected), in single
// precision as the reports have always computed it.
uint8_t percentMissing(uint32_t expected, uint32_t count) {
  if (expected == 0 || count >= expected) return 0;
  const float value =
      (static_cast<float>(expected - count) * 100.0f + static_cast<float>(expected) - 1.0f) /
      static_cast<float>(expected);
  return static_cast<uint8_t>(std::min(100.0f, value));
}

uint16_t clamp16(uint64_t value) { return static_cast<uint16_t>(std::min<uint64_t>(value, 65535)); }

}  // namespace

void StreamReceiveCalculator::onPacket(uint32_t seq, uint32_t send_ts, int64_t receive_ms,
                                       uint32_t size) {
  latest_receive_ms_ = receive_ms;
  if (!started_) {
    last_rts_ = receive_ms - 1;
    last_seq_ = seq - 1;
    max_seq_ = seq;
    started_ = true;
  } else if (seq_packets_.count(seq) != 0) {
    // A copy of a packet already held: neither its bytes nor a second
    // receive-time entry count.
    return;
  }
  bytes_ += size;
  if (static_cast<int32_t>(seq - last_seq_) < 0) {
    commons::log(kLogDebug, "[warn] drop seq %u. reason: seq %u < lastSeq %u.", seq, seq,
                 last_seq_);
    return;
  }
  if (receive_ms < last_rts_) {
    commons::log(kLogDebug, "[warn] drop seq %u. reason: receiveTs %llu < lastRts %llu.", seq,
                 static_cast<unsigned long long>(receive_ms),
                 static_cast<unsigned long long>(last_rts_));
    return;
  }
  if (size > kMaxPayload) {
    commons::log(kLogDebug, "[warn] drop seq %u. reason: payloadSize %u > %u.", seq, size,
                 kMaxPayload);
    return;
  }
  if (seq_packets_.size() >= kMaxPackets) {
    commons::log(kLogDebug, "[warn] drop seq %u. reason: seqPackets.size() %u > %u.", seq,
                 static_cast<unsigned>(seq_packets_.size()), static_cast<unsigned>(kMaxPackets));
    reset();
    return;
  }
  seq_packets_.emplace(seq, Record{seq, send_ts, size, receive_ms});
  rts_packets_.emplace(receive_ms, seq);
  if (static_cast<int32_t>(seq - max_seq_) > 0) max_seq_ = seq;
}

bool StreamReceiveCalculator::calculate(int64_t now, uint32_t duration_ms,
                                        StreamReceiveStats& stats) {
  if (now < last_rts_) {
    commons::log(kLogDebug, "[warn] cancel calculate. reason: nowMs %llu < lastRts %llu",
                 static_cast<unsigned long long>(now), static_cast<unsigned long long>(last_rts_));
    return false;
  }
  if (duration_ms < kMinDurationMs || duration_ms > kMaxDurationMs) {
    commons::log(kLogDebug,
                 "[warn] cancel calculate. reason: invalid durationMs %u, supposed between [%u, "
                 "%u]",
                 duration_ms, kMinDurationMs, kMaxDurationMs);
    return false;
  }
  if (now - static_cast<int64_t>(defer_ms_) < last_rts_ + static_cast<int64_t>(duration_ms)) {
    commons::log(kLogDebug,
                 "[warn] cancel calculate. reason: (nowMs - lastRts) %llu ms < (durationMs + "
                 "deferMs) %u ms",
                 static_cast<unsigned long long>(now - last_rts_), duration_ms + defer_ms_);
    return false;
  }
  if (rts_packets_.empty()) {
    commons::log(kLogDebug, "[warn] cancel calculate. reason: rtsPackets.empty()");
    reset();
    return false;
  }
  auto first = rts_packets_.lower_bound(last_rts_);
  if (first == rts_packets_.end()) {
    commons::log(kLogDebug,
                 "[warn] cancel calculate. reason: rtsPacket.lower_bound(%llu) is null. "
                 "rtsPackets.size() %u",
                 static_cast<unsigned long long>(last_rts_),
                 static_cast<unsigned>(rts_packets_.size()));
    reset();
    return false;
  }
  auto last = rts_packets_.lower_bound(now - static_cast<int64_t>(defer_ms_));
  if (last == rts_packets_.end()) last = std::prev(rts_packets_.end());
  if (last->first < first->first || last->first - first->first < 1000) {
    commons::log(kLogDebug,
                 "[warn] cancel calculate. reason: (rtsBegin - rtsEnd) = (%llu - %llu) = %llu < %u",
                 static_cast<unsigned long long>(last->first),
                 static_cast<unsigned long long>(first->first),
                 static_cast<unsigned long long>(last->first - first->first), 1000u);
    return false;
  }
  const auto stretch_end = std::next(last);
  uint32_t top = first->second;
  for (auto it = first; it != stretch_end; ++it) {
    if (static_cast<int32_t>(it->second - top) > 0) top = it->second;
  }
  const uint32_t from = last_seq_ + 1;
  if (top - from < kMinSeqDistance || top - from > kMaxSeqDistance) {
    commons::log(kLogDebug,
                 "[warn] cancel calculate. reason: invalid seq distance (%u - %u) = %u. supposed "
                 "between [%u, %u]",
                 top, from, top - from, kMinSeqDistance, kMaxSeqDistance);
    reset();
    return false;
  }
  const int64_t begin = first->first;
  const int64_t end = last->first;
  last_rts_ = end;
  last_seq_ = top;

  std::vector<Record> packets;
  auto collect = [&](std::map<uint32_t, Record>::iterator a,
                     std::map<uint32_t, Record>::iterator b) {
    for (; a != b; ++a) packets.push_back(a->second);
  };
  if (top >= from) {
    collect(seq_packets_.lower_bound(from), seq_packets_.upper_bound(top));
  } else {
    collect(seq_packets_.lower_bound(from), seq_packets_.end());
    collect(seq_packets_.begin(), seq_packets_.upper_bound(top));
  }
  if (packets.empty()) {
    commons::log(kLogDebug, "[warn] cancel calculate. reason: empty packets for seq in (%u, %u)",
                 from, top);
    return false;
  }
  if (!compute(from, top, begin, end, packets, stats)) {
    reset();
    return false;
  }
  rts_packets_.erase(first, stretch_end);
  for (const Record& packet : packets) seq_packets_.erase(packet.seq);
  bytes_ = 0;
  return true;
}

bool StreamReceiveCalculator::compute(uint32_t from, uint32_t top, int64_t begin, int64_t end,
                                      const std::vector<Record>& packets,
                                      StreamReceiveStats& stats) const {
  const uint16_t expected = static_cast<uint16_t>(top - from + 1);
  if (static_cast<uint16_t>(expected - 10) >= 2490) {
    commons::log(kLogDebug, "[warn] dump: %llu %llu %u %u\n",
                 static_cast<unsigned long long>(begin), static_cast<unsigned long long>(end), from,
                 top);
    for (const Record& packet : packets) {
      commons::log(kLogDebug, "%u %u %llu %u\n", packet.seq, packet.sendTs,
                   static_cast<unsigned long long>(packet.receiveMs), packet.size);
    }
    return false;
  }
  const size_t n = packets.size();
  std::vector<int64_t> transits;
  transits.reserve(n);
  for (const Record& packet : packets) {
    transits.push_back(packet.receiveMs -
                       static_cast<int64_t>(packet.sendTs - packets.front().sendTs));
  }
  std::sort(transits.begin(), transits.end());
  const int64_t fastest = transits.front();
  std::vector<uint32_t> delays;
  delays.reserve(n);
  for (int64_t transit : transits) delays.push_back(static_cast<uint32_t>(transit - fastest));
  const uint32_t within400 =
      static_cast<uint32_t>(std::lower_bound(delays.begin(), delays.end(), 400u) - delays.begin());
  const uint32_t within800 =
      static_cast<uint32_t>(std::lower_bound(delays.begin(), delays.end(), 800u) - delays.begin());
  auto at = [&](float fraction) {
    size_t index = static_cast<size_t>(std::floor(fraction * static_cast<float>(n)));
    return clamp16(delays[std::min(index, n - 1)]);
  };

  stats.firstSeq = from;
  stats.expected = expected;
  stats.beginTime = begin;
  stats.duration = static_cast<uint16_t>(end - begin);
  stats.list.clear();
  stats.late400 = percentMissing(expected, within400);
  stats.late800 = percentMissing(expected, within800);
  stats.loss = percentMissing(expected, static_cast<uint32_t>(n));
  stats.fastestOffset = static_cast<uint16_t>(fastest - begin);
  stats.delay100 = clamp16(delays.back());
  stats.delay95 = at(0.95f);
  stats.delay90 = at(0.9f);
  stats.delay80 = at(0.8f);
  stats.bitrate = 0;
  stats.packetRate = 0;
  if (stats.duration != 0) {
    stats.bitrate = clamp16(bytes_ * 8 / stats.duration);
    stats.packetRate = clamp16((static_cast<uint64_t>(n) * 1000 + 1000) / stats.duration);
  }
  return true;
}

void StreamReceiveCalculator::reset() {
  commons::log(kLogDebug, "[warn] Receive Stat is to reset. Before: %d %llu %u %u %u %u",
               started_ ? 1 : 0, static_cast<unsigned long long>(last_rts_), last_seq_, max_seq_,
               static_cast<unsigned>(seq_packets_.size()),
               static_cast<unsigned>(rts_packets_.size()));
  started_ = false;
  bytes_ = 0;
  last_rts_ = 0;
  last_seq_ = 0;
  max_seq_ = 0;
  seq_packets_.clear();
  rts_packets_.clear();
}

void PeerStreamMaps::init(std::shared_ptr<IPeerManager> peers) {
  peers_ = std::move(peers);
  calculator_ = std::make_unique<StreamReceiveCalculator>(kDeferMs);
}

int PeerStreamMaps::onPacket(const DataStreamPacket& packet) {
  if (calculator_) {
    calculator_->onPacket(packet.seq, packet.sendTs, packet.receiveMs, packet.payloadLength);
  }
  return 0;
}

bool PeerStreamMaps::calculate(int64_t now, uint32_t uid, StreamReceiveStats& stats) {
  if (!calculator_) return false;
  uint16_t delay = 0;
  std::shared_ptr<IPeerManager> peers = peers_.lock();
  if (peers && !peers->delayEstimate(uid, delay)) delay = 0;
  if (!calculator_->calculate(now, kDurationMs, stats)) return false;
  stats.peerDelay = delay;
  return true;
}

void PeerStreamMaps::clear() {
  if (calculator_) calculator_->reset();
}

}  // namespace rtc
}  // namespace qovix
