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

void ReceiveRateCalculator::onPacket(uint16_t seq, uint16_t sendTs16, uint64_t receiveMs,
                                     uint32_t payloadSize) {
  if (!started_) {
    lastRts_ = receiveMs - 1;
    lastSeq_ = static_cast<uint16_t>(seq - 1);
    highestSeq_ = seq;
    started_ = true;
  }
  totalBytes_ += payloadSize;

  if (static_cast<int16_t>(seq - lastSeq_) < 0) {
    log(kLogDebug, "[warn] drop seq %u. reason: seq %u < lastSeq %u.", seq, seq, lastSeq_);
    return;
  }
  if (receiveMs < lastRts_) {
    log(kLogDebug, "[warn] drop seq %u. reason: receiveTs %llu < lastRts %llu.", seq,
        ull(receiveMs), ull(lastRts_));
    return;
  }
  if (payloadSize > kMaxPayload) {
    log(kLogDebug, "[warn] drop seq %u. reason: payloadSize %u > %u.", seq, payloadSize,
        kMaxPayload);
    return;
  }
  if (seqPackets_.size() >= kMaxPackets || rtsPackets_.size() >= kMaxPackets) {
    log(kLogDebug, "[warn] drop seq %u. reason: seqPackets.size() %u > %u.", seq,
        static_cast<unsigned>(std::max(seqPackets_.size(), rtsPackets_.size())),
        static_cast<unsigned>(kMaxPackets));
    reset();
    return;
  }
  PacketSample sample;
  sample.seq = seq;
  sample.sendTs = sendTs16;
  sample.payloadSize = payloadSize;
  sample.receiveMs = receiveMs;
  // A copy of a recorded packet adds nothing: the first one's times stand.
  if (!seqPackets_.emplace(seq, sample).second) return;
  rtsPackets_.emplace(receiveMs, seq);
  if (newerThan(seq, highestSeq_)) highestSeq_ = seq;
}

bool ReceiveRateCalculator::calculate(uint64_t nowMs, uint32_t durationMs, int32_t scale,
                                      ReceiveRateStats& out) {
  if (nowMs < lastRts_) {
    log(kLogDebug, "[warn] cancel calculate. reason: nowMs %llu < lastRts %llu", ull(nowMs),
        ull(lastRts_));
    return false;
  }
  if (durationMs < kMinDurationMs || durationMs > kMaxDurationMs) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: invalid durationMs %u, supposed between [%u, %u]",
        durationMs, kMinDurationMs, kMaxDurationMs);
    return false;
  }
  const uint64_t wanted = static_cast<uint64_t>(durationMs) + deferMs_;
  if (nowMs - lastRts_ < wanted) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: (nowMs - lastRts) %llu ms < (durationMs + deferMs) %u "
        "ms",
        ull(nowMs - lastRts_), static_cast<unsigned>(wanted));
    return false;
  }
  if (rtsPackets_.empty()) {
    log(kLogDebug, "[warn] cancel calculate. reason: rtsPackets.empty()");
    reset();
    return false;
  }
  auto first = rtsPackets_.lower_bound(lastRts_);
  if (first == rtsPackets_.end()) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: rtsPacket.lower_bound(%llu) is null. rtsPackets.size() "
        "%u",
        ull(lastRts_), static_cast<unsigned>(rtsPackets_.size()));
    reset();
    return false;
  }
  // nowMs >= lastRts + durationMs + deferMs, so this does not wrap.
  auto last = rtsPackets_.lower_bound(nowMs - deferMs_);
  if (last == rtsPackets_.end()) last = std::prev(rtsPackets_.end());
  const uint64_t startMs = first->first;
  const uint64_t endMs = last->first;
  if (endMs < startMs || endMs - startMs < kMinDurationMs) {
    log(kLogDebug,
        "[warn] cancel calculate. reason: (rtsBegin - rtsEnd) = (%llu - %llu) = %llu < %u",
        ull(endMs), ull(startMs), ull(endMs - startMs), kMinDurationMs);
    return false;
  }

  const auto stop = std::next(last);
  const uint16_t begin = static_cast<uint16_t>(lastSeq_ + 1);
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
  lastRts_ = endMs;
  lastSeq_ = newest;

  // The samples from `begin` to `newest` in sequence order, across a wrap.
  using SeqIterator = std::map<uint16_t, PacketSample>::iterator;
  std::vector<std::pair<SeqIterator, SeqIterator>> ranges;
  if (begin <= newest) {
    ranges.emplace_back(seqPackets_.lower_bound(begin), seqPackets_.upper_bound(newest));
  } else {
    ranges.emplace_back(seqPackets_.lower_bound(begin), seqPackets_.end());
    ranges.emplace_back(seqPackets_.begin(), seqPackets_.upper_bound(newest));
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
               totalBytes_, scale, out);
  rtsPackets_.erase(first, stop);
  for (const auto& range : ranges) seqPackets_.erase(range.first, range.second);
  totalBytes_ = 0;
  return true;
}

void ReceiveRateCalculator::computeStats(const std::vector<PacketSample>& samples,
                                         uint16_t beginSeq, uint16_t expected, uint64_t startMs,
                                         uint64_t durationMs, uint64_t totalBytes, int32_t scale,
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

  out.beginSeq = beginSeq;
  out.expectedPackets = expected;
  out.windowStartMs = startMs;
  out.durationMs = static_cast<uint16_t>(durationMs);
  out.baseOffsetMs = static_cast<uint16_t>(base - startMs);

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
    out.bitrateKbps = static_cast<uint16_t>(totalBytes * 8 / out.durationMs);
    const int64_t factor = scale == -1 ? 1024000 : static_cast<int64_t>(scale) * 1000;
    const int64_t rate = factor * static_cast<int64_t>(n + 1) / out.durationMs / 1024;
    out.packetRate = rate > 0 ? static_cast<uint16_t>(rate) : 0;
  }
}

void ReceiveRateCalculator::reset() {
  log(kLogDebug, "[warn] Receive Stat is to reset. Before: %d %llu %u %u %u %u", started_ ? 1 : 0,
      ull(lastRts_), lastSeq_, highestSeq_, static_cast<unsigned>(seqPackets_.size()),
      static_cast<unsigned>(rtsPackets_.size()));
  started_ = false;
  lastRts_ = 0;
  lastSeq_ = 0;
  highestSeq_ = 0;
  totalBytes_ = 0;
  seqPackets_.clear();
  rtsPackets_.clear();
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
