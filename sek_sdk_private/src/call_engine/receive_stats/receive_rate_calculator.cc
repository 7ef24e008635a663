#include "sek_sdk_private/src/call_engine/receive_stats/receive_rate_calculator.h"

#include <algorithm>
#include <iterator>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

using commons::kLogDebug;
using commons::log;

// Whether `a` comes after `b` in 16-bit serial order.
bool newerThan(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b) > 0; }

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// 100 x missing / expected, rounded up.
uint8_t percentUp(int64_t missing, int64_t expected) {
  if (expected <= 0 || missing <= 0) return 0;
  return static_cast<uint8_t>((missing * 100 + expected - 1) / expected);
}

}  // namespace

void ReceiveRateCalculator::onPacket(uint16_t seq, uint16_t send_ts16, uint64_t receive_ms,
                                     uint32_t payload_size) {
  if (!started_) {
    last_rts_ = receive_ms - 1;
    last_seq_ = static_cast<uint16_t>(seq - 1);
    highest_seq_ = seq;
    started_ = true;
  }
  total_bytes_ += payload_size;

  if (static_cast<int16_t>(seq - last_seq_) < 0) {
    log(kLogDebug, "[warn] drop seq %u. reason: seq %u < lastSeq %u.", seq, seq, last_seq_);
    return;
  }
  if (receive_ms < last_rts_) {
    log(kLogDebug, "[warn] drop seq %u. reason: receiveTs %llu < lastRts %llu.", seq,
        ull(receive_ms), ull(last_rts_));
    return;
  }
  if (payload_size > kMaxPayload) {
    log(kLogDebug, "[warn] drop seq %u. reason: payloadSize %u > %u.", seq, payload_size,
        kMaxPayload);
    return;
  }
  if (seq_packets_.size() >= kMaxPackets || rts_packets_.size() >= kMaxPackets) {
    log(kLogDebug, "[warn] drop seq %u. reason: seqPackets.size() %u > %u.", seq,
        static_cast<unsigned>(std::max(seq_packets_.size(), rts_packets_.size())),
        static_cast<unsigned>(kMaxPackets));
    reset();
    return;
  }
  PacketSample sample;
  sample.seq = seq;
  sample.sendTs = send_ts16;
  sample.payloadSize = payload_size;
  sample.receiveMs = receive_ms;
  // A copy of a recorded packet adds nothing: the first one's times stand.
  if (!seq_packets_.emplace(seq, sample).second) return;
  rts_packets_.emplace(receive_ms, seq);
  if (newerThan(seq, highest_seq_)) highest_seq_ = seq;
}

bool ReceiveRateCalculator::calculate(uint64_t now_ms, uint32_t duration_ms, int32_t scale,
                                      ReceiveRateStats& out) {
  if (now_ms < last_rts_) {
    log(kLogDebug, "[warn] cancel calculate. reason: nowMs %llu < lastRts %llu", ull(now_ms),
        ull(last_rts_));
    return false;
  }
  if (duration_ms < kMinDurationMs || duration_ms > kMaxDurationMs) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: invalid durationMs %u, supposed between [%u, %u]",
        duration_ms, kMinDurationMs, kMaxDurationMs);
    return false;
  }
  const uint64_t wanted = static_cast<uint64_t>(duration_ms) + defer_ms_;
  if (now_ms - last_rts_ < wanted) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: (nowMs - lastRts) %llu ms < (durationMs + deferMs) %u "
        "ms",
        ull(now_ms - last_rts_), static_cast<unsigned>(wanted));
    return false;
  }
  if (rts_packets_.empty()) {
    log(kLogDebug, "[warn] cancel calculate. reason: rtsPackets.empty()");
    reset();
    return false;
  }
  auto first = rts_packets_.lower_bound(last_rts_);
  if (first == rts_packets_.end()) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: rtsPacket.lower_bound(%llu) is null. rtsPackets.size() "
        "%u",
        ull(last_rts_), static_cast<unsigned>(rts_packets_.size()));
    reset();
    return false;
  }
  // nowMs >= lastRts + durationMs + deferMs, so this does not wrap.
  auto last = rts_packets_.lower_bound(now_ms - defer_ms_);
  if (last == rts_packets_.end()) last = std::prev(rts_packets_.end());
  const uint64_t startMs = first->first;
  const uint64_t endMs = last->first;
  if (endMs < startMs || endMs - startMs < kMinDurationMs) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: (rtsBegin - rtsEnd) = (%llu - %llu) = %llu < %u",
        ull(endMs), ull(startMs), ull(endMs - startMs), kMinDurationMs);
    return false;
  }

  const auto stop = std::next(last);
  const uint16_t begin = static_cast<uint16_t>(last_seq_ + 1);
  uint16_t newest = first->second;
  for (auto it = first; it != stop; ++it) {
    if (newerThan(it->second, newest)) newest = it->second;
  }
  const uint16_t distance = static_cast<uint16_t>(newest - begin);
  if (distance < kMinSeqDistance || distance > kMaxSeqDistance) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: invalid seq distance (%u - %u) = %u. supposed between "
        "[%u, %u]",
        newest, begin, distance, kMinSeqDistance, kMaxSeqDistance);
    reset();
    return false;
  }
  last_rts_ = endMs;
  last_seq_ = newest;

  // The samples from `begin` to `newest` in sequence order, across a wrap.
  using SeqIterator = std::map<uint16_t, PacketSample>::iterator;
  std::vector<std::pair<SeqIterator, SeqIterator>> ranges;
  if (begin <= newest) {
    ranges.emplace_back(seq_packets_.lower_bound(begin), seq_packets_.upper_bound(newest));
  } else {
    ranges.emplace_back(seq_packets_.lower_bound(begin), seq_packets_.end());
    ranges.emplace_back(seq_packets_.begin(), seq_packets_.upper_bound(newest));
  }
  std::vector<PacketSample> samples;
  for (const auto& range : ranges) {
    for (auto it = range.first; it != range.second; ++it) samples.push_back(it->second);
  }
  if (samples.empty()) {
    log(kLogDebug, "[warn] cancel calculate. reason: empty packets for seq in (%u, %u)", begin,
        newest);
    return false;
  }
  if (distance == kMaxSeqDistance) {
    dumpWindow(startMs, endMs, begin, newest, samples);
    reset();
    return false;
  }

  computeStats(samples, begin, static_cast<uint16_t>(distance + 1), startMs, endMs - startMs,
               total_bytes_, scale, out);
  rts_packets_.erase(first, stop);
  // Across a wrap the second range ends where the first begins: erased first,
  // the first range's iterators stay valid.
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
    seq_packets_.erase(range->first, range->second);
  }
  total_bytes_ = 0;
  return true;
}

void ReceiveRateCalculator::computeStats(const std::vector<PacketSample>& samples,
                                         uint16_t begin_seq, uint16_t expected, uint64_t start_ms,
                                         uint64_t duration_ms, uint64_t total_bytes, int32_t scale,
                                         ReceiveRateStats& out) {
  const size_t n = samples.size();
  if (n == 0) return;
  // Transit: receive time less the send time relative to the first sample.
  std::vector<uint64_t> transits;
  transits.reserve(n);
  for (const PacketSample& sample : samples) {
    transits.push_back(sample.receiveMs -
                       static_cast<uint16_t>(sample.sendTs - samples.front().sendTs));
  }
  const uint64_t base = *std::min_element(transits.begin(), transits.end());
  std::vector<uint16_t> delays;
  delays.reserve(n);
  for (uint64_t transit : transits) delays.push_back(static_cast<uint16_t>(transit - base));
  std::sort(delays.begin(), delays.end());

  out.beginSeq = begin_seq;
  out.expectedPackets = expected;
  out.windowStartMs = start_ms;
  out.durationMs = static_cast<uint16_t>(duration_ms);
  out.baseOffsetMs = static_cast<uint16_t>(base - start_ms);

  auto at = [&](float share) {
    size_t index = static_cast<size_t>(share * static_cast<float>(n));
    return delays[std::min(index, n - 1)];
  };
  out.jitter100 = delays.back();
  out.jitter95 = at(0.95f);
  out.jitter90 = at(0.9f);
  out.jitter80 = at(0.8f);

  const int64_t expectedCount = expected;
  const int64_t under400 = std::lower_bound(delays.begin(), delays.end(), 400) - delays.begin();
  const int64_t under800 = std::lower_bound(delays.begin(), delays.end(), 800) - delays.begin();
  out.lateOver400Percent = percentUp(expectedCount - under400, expectedCount);
  out.lateOver800Percent = percentUp(expectedCount - under800, expectedCount);
  out.lossPercent = percentUp(expectedCount - static_cast<int64_t>(n), expectedCount);

  out.bitrateKbps = 0;
  out.packetRate = 0;
  if (out.durationMs != 0) {
    out.bitrateKbps = static_cast<uint16_t>(total_bytes * 8 / out.durationMs);
    const int64_t factor = scale == -1 ? 1024000 : static_cast<int64_t>(scale) * 1000;
    const int64_t rate = factor * static_cast<int64_t>(n + 1) / out.durationMs / 1024;
    out.packetRate = rate > 0 ? static_cast<uint16_t>(rate) : 0;
  }
}

void ReceiveRateCalculator::reset() {
  log(kLogDebug, "[warn] Receive Stat is to reset. Before: %d %llu %u %u %u %u", started_ ? 1 : 0,
      ull(last_rts_), last_seq_, highest_seq_, static_cast<unsigned>(seq_packets_.size()),
      static_cast<unsigned>(rts_packets_.size()));
  started_ = false;
  last_rts_ = 0;
  last_seq_ = 0;
  highest_seq_ = 0;
  total_bytes_ = 0;
  seq_packets_.clear();
  rts_packets_.clear();
}

void ReceiveRateCalculator::dumpWindow(uint64_t begin, uint64_t end, uint16_t first, uint16_t last,
                                       const std::vector<PacketSample>& samples) const {
  if (!commons::shouldLog(kLogDebug)) return;
  log(kLogDebug, "[warn] dump: %llu %llu %u %u\n", ull(begin), ull(end), first, last);
  for (const PacketSample& sample : samples) {
    log(kLogDebug, "%u %u %llu %u\n", sample.seq, sample.sendTs, ull(sample.receiveMs),
        sample.payloadSize);
  }
}

}  // namespace rtc
}  // namespace qovix
