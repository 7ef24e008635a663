#include "sek_sdk_private/src/call_engine/relay_receive/data_stream_receiver.h"

#include <iterator>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

using commons::kLogDebug;

unsigned long long ull(int64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

void DataPacketRexferList::add(int64_t time, uint32_t seq) {
  if (packets_.count(seq) != 0) return;
  if (packets_.size() >= kMaxListed) return;
  Entry entry;
  entry.firstListed = time;
  entry.due = ts_packets_.emplace(time, seq);
  packets_.emplace(seq, entry);
  commons::log(kLogDebug, "add packet %u ts %llu packets %u ts_packets %u this %p", seq, ull(time),
               static_cast<unsigned>(packets_.size()), static_cast<unsigned>(ts_packets_.size()),
               static_cast<const void*>(this));
}

void DataPacketRexferList::remove(uint32_t seq) {
  auto it = packets_.find(seq);
  if (it == packets_.end()) return;
  ts_packets_.erase(it->second.due);
  packets_.erase(it);
  commons::log(kLogDebug, "remove %u packets %u ts_packets %u", seq,
               static_cast<unsigned>(packets_.size()), static_cast<unsigned>(ts_packets_.size()));
}

uint32_t DataPacketRexferList::requestCount(uint32_t seq) const {
  auto it = packets_.find(seq);
  return it == packets_.end() ? 0 : it->second.requests;
}

size_t DataPacketRexferList::collect(int64_t now, int64_t interval, size_t max,
                                     std::vector<uint32_t>& out) {
  out.clear();
  for (auto it = ts_packets_.begin(); it != ts_packets_.end() && out.size() < max; ++it) {
    if (it->first > now) {
      commons::log(kLogDebug, "nakking packets %u ts %llu no need to rexfer now %llu", it->second,
                   ull(it->first), ull(now));
      break;
    }
    out.push_back(it->second);
  }
  std::string joined;
  for (uint32_t seq : out) {
    Entry& entry = packets_[seq];
    ++entry.requests;
    ts_packets_.erase(entry.due);
    entry.due = ts_packets_.emplace(now + interval, seq);
    if (!joined.empty()) joined += ',';
    joined += std::to_string(seq);
  }
  commons::log(kLogDebug, "rexfer '%s' packets, packets %u ts_packets %u", joined.c_str(),
               static_cast<unsigned>(packets_.size()), static_cast<unsigned>(ts_packets_.size()));
  return out.size();
}

std::vector<uint32_t> DataPacketRexferList::takeOlderThan(int64_t now, int64_t age) {
  std::vector<uint32_t> taken;
  for (auto it = packets_.begin(); it != packets_.end();) {
    if (now - it->second.firstListed < age) break;
    taken.push_back(it->first);
    ts_packets_.erase(it->second.due);
    it = packets_.erase(it);
  }
  return taken;
}

DataStreamReceiver::DataStreamReceiver(DataStreamSink* sink, uint32_t uid, uint16_t stream_id,
                                       commons::TickSource tick)
    : sink_(sink),
      uid_(uid),
      stream_id_(stream_id),
      tick_(commons::tickSourceOr(std::move(tick))) {}

int DataStreamReceiver::onPacket(const DataStreamPacket& packet) { return receive(packet, true); }

int DataStreamReceiver::onConvertedPacket(const ConvertedDataStreamPacket& converted) {
  DataStreamPacket packet;
  packet.uid = converted.uid;
  packet.seq = converted.seq;
  packet.streamId = converted.streamId;
  packet.sendTs = converted.sendTs;
  packet.payload = converted.payload;
  packet.payloadLength = static_cast<uint16_t>(converted.payload.size());
  packet.extra = converted.extra;
  packet.kind = 2;
  packet.receiveMs = converted.receiveMs != 0 ? converted.receiveMs : static_cast<int64_t>(tick_());
  return receive(packet, false);
}

bool DataStreamReceiver::rememberDuplicate(uint32_t seq, int64_t expiry, int64_t now) {
  if (duplicates_.size() >= kMaxDuplicates && duplicates_.count(seq) == 0) {
    houseKeeping(now, true);
    if (duplicates_.size() >= kMaxDuplicates) {
      if (last_full_log_ms_ < 0 || now - last_full_log_ms_ >= 1000) {
        last_full_log_ms_ = now;
        commons::log(commons::kLogWarning,
                     "data stream %u of %u: duplicate table full (%u), seq %u not recorded",
                     stream_id_, uid_, static_cast<unsigned>(duplicates_.size()), seq);
      }
      return false;
    }
  }
  duplicates_[seq] = expiry;
  return true;
}

int DataStreamReceiver::receive(const DataStreamPacket& packet, bool list_gaps) {
  const uint32_t seq = packet.seq;
  const int64_t rts = packet.receiveMs;
  if (!ordered()) {
    if (duplicates_.count(seq) != 0 || seq == last_) return 1;
    rememberDuplicate(seq, rts + kDuplicateLifetimeMs, rts);
    last_ = seq;
    return 0;
  }
  if (duplicates_.count(seq) != 0) return 1;
  if (last_ != 0 && (seq <= last_ || seq - last_ > kMaxAhead)) return 1;
  rexfer_.remove(seq);
  rememberDuplicate(seq, rts, rts);

  if (last_ == 0) {
    commons::log(kLogDebug, "send data packet %u last %u", seq, 0u);
    last_ = seq;
    delivery_ms_ = activity_ms_ = rts;
    highest_ = seq;
    return 0;
  }
  if (seq == last_ + 1) {
    commons::log(kLogDebug, "more data packet %u last %u", seq, last_);
    last_ = seq;
    delivery_ms_ = activity_ms_ = rts;
    if (seq > highest_) highest_ = seq;
    if (sink_ != nullptr) sink_->deliverStreamMessage(uid_, stream_id_, packet.payload);
    deliverCached();
    return 1;
  }
  commons::log(kLogDebug, "abort data packet %u last %u", seq, last_);
  if (list_gaps) listRange(rts, seq, false);
  if (packet.payload.empty()) {
    // An empty packet ends the stream.
    flushAll();
  } else if (cache_.size() < kMaxCached || cache_.count(seq) != 0) {
    cache_[seq] = packet;
  }
  return 1;
}

void DataStreamReceiver::listRange(int64_t time, uint32_t top, bool including_top) {
  if (highest_ == 0) {
    highest_ = top;
    return;
  }
  if (highest_ >= top) return;
  if (top - (highest_ + 1) > kMaxListedGap) {
    commons::log(commons::kLogError, "bug!!! detect packet error. previous %u now %u %llu",
                 highest_, top, ull(time));
  } else {
    for (uint32_t seq = highest_ + 1; seq < top; ++seq) rexfer_.add(time, seq);
    if (including_top) rexfer_.add(time, top);
  }
  highest_ = top;
}

void DataStreamReceiver::onLatestSeq(uint32_t seq) {
  if (seq < last_) return;
  const int64_t now = static_cast<int64_t>(tick_());
  if (seq == last_) {
    activity_ms_ = now;
    return;
  }
  listRange(now, seq, true);
}

size_t DataStreamReceiver::collectRexfer(int64_t now, int64_t interval_ms,
                                         std::vector<uint32_t>& out) {
  return rexfer_.collect(now, interval_ms, kMaxRexferBatch, out);
}

void DataStreamReceiver::deliverCached() {
  while (!cache_.empty()) {
    auto lowest = cache_.begin();
    commons::log(kLogDebug, "cached data packet %u last %u", lowest->first, last_);
    if (last_ != 0 && lowest->first != last_ + 1) return;
    last_ = lowest->first;
    delivery_ms_ = lowest->second.receiveMs;
    if (sink_ != nullptr) sink_->deliverStreamMessage(uid_, stream_id_, lowest->second.payload);
    cache_.erase(lowest);
  }
}

void DataStreamReceiver::resetSequence() {
  last_ = 0;
  delivery_ms_ = 0;
  activity_ms_ = 0;
  highest_ = 0;
}

void DataStreamReceiver::flushAll() {
  if (sink_ != nullptr) {
    sink_->onStreamMessageError(uid_, stream_id_, kErrorCode, static_cast<int>(rexfer_.size()),
                                static_cast<int>(cache_.size()));
  }
  resetSequence();
  for (const auto& held : cache_) {
    commons::log(kLogDebug, "end stream to send cached data packet %u last %u", held.first, 0u);
    if (sink_ != nullptr) sink_->deliverStreamMessage(uid_, stream_id_, held.second.payload);
  }
  cache_.clear();
}

bool DataStreamReceiver::checkGiveUp(int64_t now) {
  if (delivery_ms_ == 0) return false;
  std::vector<uint32_t> missing = rexfer_.takeOlderThan(now, kGiveUpMs);
  if (missing.empty()) {
    if (activity_ms_ != 0 && now - activity_ms_ > kIdleMs) {
      if (sink_ != nullptr) sink_->onStreamMessageError(uid_, stream_id_, kErrorCode, 0, 0);
      resetSequence();
      return true;
    }
    return false;
  }
  size_t at = 0;
  while (at < missing.size()) {
    // The run of consecutive numbers from the lowest one left.
    size_t run_end = at + 1;
    while (run_end < missing.size() && missing[run_end] == missing[run_end - 1] + 1) ++run_end;
    // Held packets that continue the run.
    uint32_t previous = missing[run_end - 1];
    int cached = 0;
    for (const auto& held : cache_) {
      if (held.first > previous + 1) break;
      previous = held.first;
      ++cached;
    }
    if (sink_ != nullptr) {
      sink_->onStreamMessageError(uid_, stream_id_, kErrorCode, static_cast<int>(run_end - at),
                                  cached);
    }
    at = run_end;
    resetSequence();
    deliverCached();
  }
  return true;
}

void DataStreamReceiver::houseKeeping(int64_t now, bool all) {
  size_t erased = 0;
  for (auto it = duplicates_.begin(); it != duplicates_.end();) {
    if (it->second <= now) {
      it = duplicates_.erase(it);
      ++erased;
    } else if (all) {
      ++it;
    } else {
      break;
    }
  }
  commons::log(kLogDebug, "house keeping: %d erased, %d left", static_cast<int>(erased),
               static_cast<int>(duplicates_.size()));
}

}  // namespace rtc
}  // namespace qovix
