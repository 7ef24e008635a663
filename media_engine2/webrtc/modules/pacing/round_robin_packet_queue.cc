#include "media_engine2/webrtc/modules/pacing/round_robin_packet_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

constexpr size_t RoundRobinPacketQueue::kMaxLeadingBytes;

RoundRobinPacketQueue::Packet::Packet(RtpPacketSender::Priority priority, uint32_t ssrc,
                                      uint16_t sequence_number, int64_t capture_time_ms,
                                      int64_t enqueue_time_ms, size_t bytes, bool retransmission,
                                      uint64_t enqueue_order)
    : priority(priority),
      ssrc(ssrc),
      sequence_number(sequence_number),
      capture_time_ms(capture_time_ms),
      enqueue_time_ms(enqueue_time_ms),
      bytes(bytes),
      retransmission(retransmission),
      enqueue_order(enqueue_order) {}

bool RoundRobinPacketQueue::Packet::operator<(const Packet& other) const {
  if (priority != other.priority) return priority > other.priority;
  if (retransmission != other.retransmission) return other.retransmission;
  return enqueue_order > other.enqueue_order;
}

RoundRobinPacketQueue::RoundRobinPacketQueue(int64_t start_time_ms)
    : time_last_updated_(start_time_ms),
      pop_packet_(RtpPacketSender::kLowPriority, 0, 0, 0, 0, 0, false, 0) {}

RoundRobinPacketQueue::~RoundRobinPacketQueue() = default;

void RoundRobinPacketQueue::Push(const Packet& packet_to_insert) {
  Packet packet(packet_to_insert);
  auto stream_info_it = streams_.find(packet.ssrc);
  if (stream_info_it == streams_.end()) {
    stream_info_it = streams_.emplace(packet.ssrc, Stream()).first;
    stream_info_it->second.priority_it = stream_priorities_.end();
    stream_info_it->second.ssrc = packet.ssrc;
  }
  Stream* stream = &stream_info_it->second;

  if (stream->priority_it == stream_priorities_.end()) {
    // Not scheduled yet: the new entry goes after others of an equal key.
    RTC_DCHECK(!IsSsrcScheduled(stream->ssrc));
    stream->priority_it = Schedule(StreamPrioKey{packet.priority, stream->bytes}, stream);
  } else if (packet.priority < stream->priority_it->first.priority) {
    // A more urgent packet moves the whole stream ahead.
    Unschedule(stream->priority_it);
    stream->priority_it = Schedule(StreamPrioKey{packet.priority, stream->bytes}, stream);
  }
  RTC_CHECK(stream->priority_it != stream_priorities_.end());

  packet.enqueue_time_it = AddEnqueueTime(packet.enqueue_time_ms);
  UpdateQueueTime(packet.enqueue_time_ms);
  packet.enqueue_time_ms -= pause_time_sum_ms_;
  size_packets_ += 1;
  size_bytes_ += packet.bytes;
  stream->packet_queue.push(packet);
}

const RoundRobinPacketQueue::Packet& RoundRobinPacketQueue::BeginPop() {
  RTC_CHECK(!popping_ && !pop_stream_);
  Stream* stream = GetHighestPriorityStream();
  pop_stream_ = stream;
  pop_packet_ = stream->packet_queue.top();
  popping_ = true;
  stream->packet_queue.pop();
  return pop_packet_;
}

void RoundRobinPacketQueue::CancelPop(const Packet& /*packet*/) {
  RTC_CHECK(popping_ && pop_stream_);
  pop_stream_->packet_queue.push(pop_packet_);
  popping_ = false;
  pop_stream_ = nullptr;
}

void RoundRobinPacketQueue::FinalizePop(const Packet& /*packet*/) {
  if (Empty()) return;
  RTC_CHECK(popping_ && pop_stream_);
  Stream* stream = pop_stream_;
  const Packet& packet = pop_packet_;
  Unschedule(stream->priority_it);

  // Its stored enqueue time already had the earlier pause time subtracted.
  queue_time_sum_ms_ -= time_last_updated_ - packet.enqueue_time_ms - pause_time_sum_ms_;
  RTC_CHECK(packet.enqueue_time_it != enqueue_times_.end());
  RemoveEnqueueTime(packet.enqueue_time_it);

  // An idle stream cannot build up more than kMaxLeadingBytes of advantage
  // over the stream that has sent the most.
  stream->bytes = std::max(stream->bytes + packet.bytes,
                           max_bytes_ > kMaxLeadingBytes ? max_bytes_ - kMaxLeadingBytes : 0);
  max_bytes_ = std::max(max_bytes_, stream->bytes);

  size_bytes_ -= packet.bytes;
  size_packets_ -= 1;
  RTC_CHECK(size_packets_ > 0 || queue_time_sum_ms_ == 0);

  if (stream->packet_queue.empty()) {
    stream->priority_it = stream_priorities_.end();
  } else {
    RTC_DCHECK(!IsSsrcScheduled(stream->ssrc));
    stream->priority_it =
        Schedule(StreamPrioKey{stream->packet_queue.top().priority, stream->bytes}, stream);
  }
  popping_ = false;
  pop_stream_ = nullptr;
}

bool RoundRobinPacketQueue::Empty() const {
  RTC_CHECK((!stream_priorities_.empty() && size_packets_ > 0) ||
            (stream_priorities_.empty() && size_packets_ == 0));
  return stream_priorities_.empty();
}

int64_t RoundRobinPacketQueue::OldestEnqueueTimeMs() const {
  if (Empty()) return 0;
  RTC_CHECK(!enqueue_times_.empty());
  return enqueue_times_.begin()->first;
}

void RoundRobinPacketQueue::UpdateQueueTime(int64_t timestamp_ms) {
  RTC_CHECK(timestamp_ms >= time_last_updated_);
  if (timestamp_ms == time_last_updated_) return;
  const int64_t delta_ms = timestamp_ms - time_last_updated_;
  if (paused_) {
    pause_time_sum_ms_ += delta_ms;
  } else {
    queue_time_sum_ms_ += delta_ms * static_cast<int64_t>(size_packets_);
  }
  time_last_updated_ = timestamp_ms;
}

void RoundRobinPacketQueue::SetPauseState(bool paused, int64_t timestamp_ms) {
  if (paused_ == paused) return;
  UpdateQueueTime(timestamp_ms);
  paused_ = paused;
}

int64_t RoundRobinPacketQueue::AverageQueueTimeMs() const {
  if (Empty()) return 0;
  return queue_time_sum_ms_ / static_cast<int64_t>(size_packets_);
}

int64_t RoundRobinPacketQueue::AverageQueueTimeMsAt(int64_t timestamp_ms) const {
  if (Empty()) return 0;
  const int64_t packets = static_cast<int64_t>(size_packets_);
  const int64_t delta_ms = std::max<int64_t>(0, timestamp_ms - time_last_updated_);
  return (queue_time_sum_ms_ + delta_ms * packets) / packets;
}

RoundRobinPacketQueue::Stream* RoundRobinPacketQueue::GetHighestPriorityStream() {
  RTC_CHECK(!stream_priorities_.empty());
  Stream* stream = stream_priorities_.begin()->second;
  RTC_CHECK(stream->priority_it == stream_priorities_.begin());
  RTC_CHECK(!stream->packet_queue.empty());
  return stream;
}

// The queue reuses the nodes of its stream schedule, so that streams taking
// turns allocate nothing.
RoundRobinPacketQueue::PriorityMap::iterator RoundRobinPacketQueue::Schedule(
    const StreamPrioKey& key, Stream* stream) {
  if (spare_priority_nodes_.empty()) return stream_priorities_.emplace(key, stream);
  PriorityMap::node_type node = std::move(spare_priority_nodes_.back());
  spare_priority_nodes_.pop_back();
  node.key() = key;
  node.mapped() = stream;
  // Like emplace: after the entries with an equal key.
  return stream_priorities_.insert(std::move(node));
}

void RoundRobinPacketQueue::Unschedule(PriorityMap::iterator it) {
  spare_priority_nodes_.push_back(stream_priorities_.extract(it));
}

RoundRobinPacketQueue::EnqueueTimes::iterator RoundRobinPacketQueue::AddEnqueueTime(
    int64_t time_ms) {
  // Packets queued in the same millisecond share one entry. Times mostly
  // arrive in order: the newest entry is tried first, and a new one goes in
  // with its place as the hint (no node made and dropped for a time held).
  if (!enqueue_times_.empty()) {
    auto last = std::prev(enqueue_times_.end());
    if (last->first == time_ms) {
      ++last->second;
      return last;
    }
    if (last->first < time_ms) return enqueue_times_.emplace_hint(enqueue_times_.end(), time_ms, 1);
  }
  auto it = enqueue_times_.try_emplace(time_ms, 0).first;
  ++it->second;
  return it;
}

void RoundRobinPacketQueue::RemoveEnqueueTime(EnqueueTimes::iterator it) {
  if (--it->second == 0) enqueue_times_.erase(it);
}

bool RoundRobinPacketQueue::IsSsrcScheduled(uint32_t ssrc) const {
  for (const auto& entry : stream_priorities_) {
    if (entry.second->ssrc == ssrc) return true;
  }
  return false;
}

}  // namespace webrtc
