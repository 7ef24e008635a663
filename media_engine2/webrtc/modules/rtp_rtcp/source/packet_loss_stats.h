#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_PACKET_LOSS_STATS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_PACKET_LOSS_STATS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

// Sorts lost packets, known by their sequence numbers, into isolated losses
// and bursts (runs of consecutive numbers, also across the 65535 -> 0 wrap).
// At most 100 numbers are kept; older runs are folded into totals. No lock:
// the RTP/RTCP module calls it under its own.
class PacketLossStats {
 public:
  static constexpr size_t kBufferSize = 100;

  void AddLostPacket(uint16_t sequence_number);
  // The numbers of one NACK, in order.
  void AddLostPackets(const std::vector<uint16_t>& sequence_numbers) {
    AddLostPackets(sequence_numbers.data(), sequence_numbers.size());
  }
  void AddLostPackets(const uint16_t* sequence_numbers, size_t count);

  int GetSingleLossCount() const;
  int GetMultipleLossEventCount() const;
  int GetMultipleLossPacketCount() const;

 private:
  struct Counts {
    int single = 0;
    int multiple_events = 0;
    int multiple_packets = 0;
  };

  Counts ComputeLossCounts() const;
  // Folds the oldest run into the totals, then goes on while the wrapped
  // set reaches far past the wrap.
  void PruneBuffer();

  // Sorted, each number once. At most kBufferSize + 1 numbers, mostly added
  // at the end: a sorted vector costs no allocation per NACKed number, as a
  // tree would.
  using SortedNumbers = std::vector<uint16_t>;
  // `hint` is where the previous search of `numbers` ended: a NACK lists
  // its numbers in increasing order, so the next one is usually found a
  // step or two further on without a binary search. Any value is correct;
  // a stale one only costs the search.
  static void Insert(SortedNumbers* numbers, size_t* hint, uint16_t sequence_number);

  SortedNumbers lost_packets_buffer_;
  // Numbers that came after a wrap of the sequence space.
  SortedNumbers lost_packets_wrapped_buffer_;
  size_t buffer_hint_ = 0;
  size_t wrapped_buffer_hint_ = 0;
  int single_loss_historic_count_ = 0;
  int multiple_loss_historic_event_count_ = 0;
  int multiple_loss_historic_packet_count_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_PACKET_LOSS_STATS_H_
