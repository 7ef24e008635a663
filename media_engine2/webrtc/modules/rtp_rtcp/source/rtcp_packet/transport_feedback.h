#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_

// Transport-wide congestion-control feedback (RTPFB FMT 15,
// draft-holmer-rmcat-transport-wide-cc-extensions-01 section 3.1): for a
// run of transport-wide sequence numbers, whether each packet arrived and
// the arrival time deltas of those that did.
//
// Writing, on the receive side:
//
//   rtcp::TransportFeedback feedback;
//   feedback.SetBase(first_sequence, first_arrival_us);
//   feedback.SetFeedbackSequenceNumber(count++);
//   for (each received packet in order)
//     if (!feedback.AddReceivedPacket(sequence, arrival_us)) break;  // full: start a new one
//
// Status chunks are built while packets are added, so BlockLength is known
// at any time and Create only copies. Times are microseconds; deltas travel
// in 250 us ticks and the base time in 64 ms ticks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class TransportFeedback : public Rtpfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 15;
  static constexpr int64_t kDeltaScaleFactor = 250;   // us per delta tick
  static constexpr int64_t kBaseScaleFactor = 64000;  // us per reference tick
  static constexpr int64_t kTimeWrapPeriodUs = (int64_t{1} << 24) * kBaseScaleFactor;
  static constexpr size_t kMaxReportedPackets = 0xFFFF;
  static constexpr size_t kMaxSizeBytes = (size_t{1} << 16) * 4;
  // Header, SSRCs, base sequence, status count, reference time, count.
  static constexpr size_t kTransportFeedbackHeaderSizeBytes = 4 + 8 + 8;
  // Common feedback, the fixed fields and one chunk.
  static constexpr size_t kMinPayloadSizeBytes = 8 + 8 + 2;

  // One received packet: its sequence number and its arrival relative to
  // the packet before (or to the base time) in 250 us ticks.
  class ReceivedPacket {
   public:
    // Leaves the fields unset (user-provided, so a resize of the list does
    // not zero it first): a parse writes every entry it keeps.
    ReceivedPacket() {}  // NOLINT(modernize-use-equals-default)
    ReceivedPacket(uint16_t sequence_number, int16_t delta_ticks, uint8_t delta_size)
        : sequence_number_(sequence_number), delta_ticks_(delta_ticks), delta_size_(delta_size) {}
    uint16_t sequence_number() const { return sequence_number_; }
    int16_t delta_ticks() const { return delta_ticks_; }
    int32_t delta_us() const { return delta_ticks_ * static_cast<int32_t>(kDeltaScaleFactor); }
    // The delta's width on the wire, 1 or 2 bytes: what its status symbol
    // says, so that a parsed message is written back the same.
    uint8_t delta_size() const { return delta_size_; }

   private:
    uint16_t sequence_number_;
    int16_t delta_ticks_;
    uint8_t delta_size_;
  };

  TransportFeedback();
  TransportFeedback(const TransportFeedback&);
  TransportFeedback& operator=(const TransportFeedback&);
  ~TransportFeedback() override;

  // On a fresh message, before any packet is added.
  void SetBase(uint16_t base_sequence, int64_t ref_timestamp_us);
  void SetFeedbackSequenceNumber(uint8_t feedback_sequence) { feedback_seq_ = feedback_sequence; }
  // False when the packet does not fit this message: a delta of 2^15 ticks
  // or more (a warning), a sequence number not newer than the last one, or
  // the count or size limits. The message stays valid for sending; the
  // packet goes into the next one.
  bool AddReceivedPacket(uint16_t sequence_number, int64_t timestamp_us);
  // Room for `count` received packets (at most the message's limit), for a
  // writer that knows how many it will add: the list then grows once.
  void ReservePackets(size_t count);

  uint16_t GetBaseSequence() const { return base_seq_no_; }
  // The number of sequence numbers reported, received or not.
  uint16_t GetPacketStatusCount() const { return num_seq_no_; }
  int32_t GetBaseTimeTicks() const { return base_time_ticks_; }
  int64_t GetBaseTimeUs() const { return int64_t{base_time_ticks_} * kBaseScaleFactor; }
  uint8_t GetFeedbackSequenceNumber() const { return feedback_seq_; }
  const std::vector<ReceivedPacket>& GetReceivedPackets() const { return packets_; }

  // Clears the message first; a refused parse (a warning) leaves it cleared.
  bool Parse(const CommonHeader& packet);

  // The unpadded size rounded up to a multiple of 4.
  size_t BlockLength() const override;
  // False, writing nothing, when no sequence number is reported.
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  static constexpr size_t kChunkSizeBytes = 2;

  // The status chunk being filled: up to 7 symbols as a two-bit vector, 14
  // of 0 and 1 as a one-bit vector, or up to 8191 equal ones as a run.
  // Symbol = delta size in bytes: 0 not received, 1 small delta, 2 large
  // or negative delta (3, only read, is invalid).
  class LastChunk {
   public:
    static constexpr size_t kMaxRunLength = 0x1FFF;
    static constexpr size_t kMaxOneBitCapacity = 14;
    static constexpr size_t kMaxTwoBitCapacity = 7;
    static constexpr uint8_t kLarge = 2;

    LastChunk() { Clear(); }
    bool Empty() const { return size_ == 0; }
    void Clear();
    bool CanAdd(uint8_t delta_size) const;
    void Add(uint8_t delta_size);
    // Encodes and removes what a chunk can hold once the next symbol no
    // longer fits; symbols beyond a two-bit vector stay for the next chunk.
    uint16_t Emit();
    // Encodes what is held without changing it (the message's last chunk).
    uint16_t EncodeLast() const;
    // Holds the symbols of one chunk, at most `max_size` of them.
    void Decode(uint16_t chunk, size_t max_size);

   private:
    uint16_t EncodeOneBit() const;
    uint16_t EncodeTwoBit(size_t size) const;
    uint16_t EncodeRunLength() const;

    std::array<uint8_t, kMaxOneBitCapacity> delta_sizes_;
    size_t size_;
    bool all_same_;
    bool has_large_delta_;
  };

  void Clear();
  bool AddDeltaSize(uint8_t delta_size);

  uint16_t base_seq_no_ = 0;
  uint16_t num_seq_no_ = 0;
  int32_t base_time_ticks_ = 0;
  uint8_t feedback_seq_ = 0;
  int64_t last_timestamp_us_ = 0;
  std::vector<ReceivedPacket> packets_;
  std::vector<uint16_t> encoded_chunks_;  // every chunk but the last
  LastChunk last_chunk_;
  size_t size_bytes_ = kTransportFeedbackHeaderSizeBytes;  // unpadded
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_
