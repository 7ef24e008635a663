#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_

// The encoded packets waiting to be decoded, in playout order, with a fixed
// capacity: a full buffer is flushed and restarts with the new packet.
// Duplicates (same timestamp) keep the better copy; a change of codec flushes
// the buffer; the two parts of a payload-type-80 frame that arrive with the
// same timestamp are joined. Used under the jitter buffer's lock.
//
// The buffer owns its packets in slots that are reused once taken, and keeps
// the slot numbers in playout order in one array read from `head_`: once the
// buffer has held its working set, its upkeep allocates nothing (each packet
// still gets its own waiting-time stopwatch).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/tick_timer.h"

namespace webrtc {

class NetEqPacketBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kFlushed,
    kNotFound,
    kBufferEmpty,
    kInvalidPacket,
    kInvalidPointer,
    kJoinedSplitPacket  // a payload-type-80 part was joined into a waiting packet
  };
  // The payload type whose frames may arrive in two parts.
  static constexpr uint8_t kSplitPayloadType = 80;

  // `tick_timer` is not owned and outlives the buffer.
  NetEqPacketBuffer(size_t max_number_of_packets, const TickTimer* tick_timer);
  NetEqPacketBuffer(const NetEqPacketBuffer&) = delete;
  NetEqPacketBuffer& operator=(const NetEqPacketBuffer&) = delete;
  virtual ~NetEqPacketBuffer();

  virtual void Flush();
  virtual bool Empty() const { return head_ == order_.size(); }
  virtual int InsertPacket(Packet&& packet, StatisticsCalculator* stats,
                           const DecoderDatabase& decoder_database);
  // Inserts the list front to back, flushing on a change of speech or
  // comfort-noise payload type. Returns kJoinedSplitPacket at once after a
  // join (the rest of the list stays with the caller).
  virtual int InsertPacketList(PacketList* packet_list, const DecoderDatabase& decoder_database,
                               absl::optional<uint8_t>* current_rtp_payload_type,
                               absl::optional<uint8_t>* current_cng_rtp_payload_type,
                               StatisticsCalculator* stats);
  virtual int NextTimestamp(uint32_t* next_timestamp) const;
  // The first timestamp at or after `timestamp` (plain comparison).
  virtual int NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const;
  // The packet stays where it is until the buffer next changes.
  virtual const Packet* PeekNextPacket() const;
  virtual absl::optional<Packet> GetNextPacket();
  virtual int DiscardNextPacket(StatisticsCalculator* stats);
  // Discards the packets older than `timestamp_limit` (and, when
  // `horizon_samples` is not 0, newer than timestamp_limit - horizon).
  virtual void DiscardOldPackets(uint32_t timestamp_limit, uint32_t horizon_samples,
                                 StatisticsCalculator* stats);
  virtual void DiscardAllOldPackets(uint32_t timestamp_limit, StatisticsCalculator* stats);
  virtual void DiscardPacketsWithPayloadType(uint8_t payload_type, StatisticsCalculator* stats);
  virtual size_t NumPacketsInBuffer() const;
  virtual size_t NumSamplesInBuffer(size_t last_decoded_length) const;
  virtual bool ContainsDtxOrCngPacket(const DecoderDatabase* decoder_database) const;
  virtual void BufferStat(int* num_packets, int* max_num_packets) const;

  // Wrap-aware: `timestamp` is older than `timestamp_limit` and, with a
  // horizon, no older than timestamp_limit - horizon_samples.
  static bool IsObsoleteTimestamp(uint32_t timestamp, uint32_t timestamp_limit,
                                  uint32_t horizon_samples);

  // Split frames dropped because a part or the joined frame was malformed.
  size_t malformed_split_packets() const { return malformed_split_packets_; }

 private:
  // Joins `packet` (payload type 80) with the waiting part `existing`.
  // False (nothing changes) when a part is too short or the joined content
  // does not fit its one-byte length.
  bool JoinSplitPacket(Packet* packet, Packet* existing, const DecoderDatabase& decoder_database);

  // A waiting packet: its slot, and its timestamp (which does not change
  // while it waits) beside it so that the search reads one array.
  struct Entry {
    uint32_t timestamp;
    uint32_t slot;  // a buffer never holds 2^32 packets
  };

  size_t Size() const { return order_.size() - head_; }
  // The packet at playout position `i` (0 is the next one).
  Packet& At(size_t i) { return slots_[order_[head_ + i].slot]; }
  const Packet& At(size_t i) const { return slots_[order_[head_ + i].slot]; }
  // Opens a gap in the order after the last packet `packet` does not come
  // before, and returns its playout position.
  size_t OpenGap(const Packet& packet);
  // Closes the gap at playout position `pos` again.
  void CloseGap(size_t pos);
  // Takes the next packet's slot off the order; its packet stays in the slot.
  uint32_t PopFront();
  // Drops the packet in `slot` and makes the slot free for reuse.
  void ReleaseSlot(uint32_t slot);
  // Drops (counted as discarded) every packet `matches` selects, keeping the
  // order of the others.
  template <typename Predicate>
  void DiscardIf(Predicate matches, StatisticsCalculator* stats);

  size_t max_number_of_packets_;
  // Packet storage; slots not in `order_` are free (listed in `free_slots_`)
  // and hold moved-from or empty packets.
  std::vector<Packet> slots_;
  std::vector<uint32_t> free_slots_;
  // The waiting packets in playout order from `head_`; entries before
  // `head_` were taken and are dropped when the array would otherwise grow.
  std::vector<Entry> order_;
  size_t head_ = 0;
  const TickTimer* tick_timer_;
  size_t malformed_split_packets_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_
