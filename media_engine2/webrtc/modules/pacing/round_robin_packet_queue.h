#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_

// The pacer's queue of packet descriptors. Among streams (one per SSRC) the
// stream with the most urgent packet goes first and, at equal urgency, the
// one that has sent the fewest bytes, so streams take turns; within a stream
// the most urgent packet, then retransmissions, then the oldest. A pop is
// begun, then cancelled (the packet stays first) or finalised:
//
//   const RoundRobinPacketQueue::Packet& p = queue.BeginPop();
//   if (send(p)) queue.FinalizePop(p); else queue.CancelPop(p);
//
// It also keeps the oldest enqueue time and the average time queued packets
// have waited outside paused periods. No lock: the pacer's lock guards it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <queue>
#include <unordered_map>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"

namespace webrtc {

class RoundRobinPacketQueue {
 public:
  struct Packet {
    Packet(RtpPacketSender::Priority priority, uint32_t ssrc, uint16_t sequence_number,
           int64_t capture_time_ms, int64_t enqueue_time_ms, size_t bytes, bool retransmission,
           uint64_t enqueue_order);

    // True when `other` goes out before this packet (the heap's order).
    bool operator<(const Packet& other) const;

    RtpPacketSender::Priority priority;
    uint32_t ssrc;
    uint16_t sequence_number;
    int64_t capture_time_ms;
    // Inside the queue: minus the pause time accumulated up to the push.
    int64_t enqueue_time_ms;
    size_t bytes;
    bool retransmission;
    uint64_t enqueue_order;
    std::map<int64_t, size_t>::iterator enqueue_time_it;
  };

  explicit RoundRobinPacketQueue(int64_t start_time_ms);
  ~RoundRobinPacketQueue();
  RoundRobinPacketQueue(const RoundRobinPacketQueue&) = delete;
  RoundRobinPacketQueue& operator=(const RoundRobinPacketQueue&) = delete;

  void Push(const Packet& packet);
  // The queue must not be empty and no pop may be in progress.
  const Packet& BeginPop();
  void CancelPop(const Packet& packet);
  void FinalizePop(const Packet& packet);

  bool Empty() const;
  size_t SizeInPackets() const { return size_packets_; }
  uint64_t SizeInBytes() const { return size_bytes_; }
  // 0 when empty.
  int64_t OldestEnqueueTimeMs() const;
  // 0 when empty.
  int64_t AverageQueueTimeMs() const;
  // What AverageQueueTimeMs would answer after UpdateQueueTime at
  // `timestamp_ms`, or at the last update if that is later (not paused).
  int64_t AverageQueueTimeMsAt(int64_t timestamp_ms) const;
  void UpdateQueueTime(int64_t timestamp_ms);
  void SetPauseState(bool paused, int64_t timestamp_ms);

 private:
  // Streams order by the priority of their first packet, then by bytes sent.
  struct StreamPrioKey {
    bool operator<(const StreamPrioKey& other) const {
      return priority != other.priority ? priority < other.priority : bytes < other.bytes;
    }
    RtpPacketSender::Priority priority;
    size_t bytes;
  };
  struct Stream;
  // The scheduled streams by key; a stream's place in streams_ never moves
  // (node-based map), so the schedule points at it and a pop looks up
  // nothing.
  using PriorityMap = std::multimap<StreamPrioKey, Stream*>;
  using EnqueueTimes = std::map<int64_t, size_t>;

  struct Stream {
    size_t bytes = 0;
    uint32_t ssrc = 0;
    std::priority_queue<Packet> packet_queue;
    PriorityMap::iterator priority_it;  // end() while not scheduled
  };

  Stream* GetHighestPriorityStream();
  PriorityMap::iterator Schedule(const StreamPrioKey& key, Stream* stream);
  void Unschedule(PriorityMap::iterator it);
  EnqueueTimes::iterator AddEnqueueTime(int64_t time_ms);
  void RemoveEnqueueTime(EnqueueTimes::iterator it);
  bool IsSsrcScheduled(uint32_t ssrc) const;

  int64_t time_last_updated_;
  bool popping_ = false;
  Packet pop_packet_;
  Stream* pop_stream_ = nullptr;
  bool paused_ = false;
  size_t size_packets_ = 0;
  uint64_t size_bytes_ = 0;
  size_t max_bytes_ = kMaxLeadingBytes;
  int64_t queue_time_sum_ms_ = 0;
  int64_t pause_time_sum_ms_ = 0;
  PriorityMap stream_priorities_;
  // Streams are never removed, so their addresses stay valid.
  std::unordered_map<uint32_t, Stream> streams_;
  // The (unadjusted) enqueue times of the queued packets, each with its
  // number of packets.
  EnqueueTimes enqueue_times_;
  std::vector<PriorityMap::node_type> spare_priority_nodes_;

  // How far one stream's byte count may trail the busiest stream's.
  static constexpr size_t kMaxLeadingBytes = 1400;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_
