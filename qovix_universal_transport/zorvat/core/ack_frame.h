#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ACK_FRAME_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ACK_FRAME_H_

// ACK (frame type 0): which packet numbers arrived and, for some, when.
//
//   wire: header(2) flags(1: bit 0 receive times, bits 1-7 ack delay mod 128)
//         largest(3) largest receive time(4, low 32 bits; 0 = none)
//         first range length(1) b(1) b × (gap u8, length u8)
//         [bit 0: c(1) c × (packet offset u8, time offset u8)]
//
// Ranges are counted down from the largest: the first covers the largest and
// the L - 1 numbers below it (L = 0: the largest alone); each pair (g, n)
// then skips g numbers below the range above and covers the n below those.
// Ranges and gaps of 256 and more take several elements; a frame holds at
// most 256 elements. Build encodes in two modes:
//
//   frame.Build(delay, received, times, lower, upper);   // ascending: lowest
//       // intervals first, the highest left out when the budget runs out
//   frame.Build(delay, received, times, PacketNumber(), upper);  // newest
//       // first: the lowest left out
//
// Receive-time entries that the 8-bit offsets cannot express are left out
// when the frame is built, so SerializedSize is always what Serialize
// writes.
// Thread: the connection's thread; a plain value.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

namespace qovix {
namespace zorvat {

class DataWriter;

class AckFrame {
 public:
  static constexpr size_t kMaxRangeElements = 256;
  static constexpr size_t kMaxTimestamps = 255;

  AckFrame() = default;

  void Clear();
  // Encodes `received` limited to [lower, upper) (see above) with the
  // receive times of `times` that the frame can carry.
  void Build(int64_t ack_delay, const PacketNumberIntervalSet& received,
             const PacketNumberMap<int64_t>& times, PacketNumber lower, PacketNumber upper);

  // 0 for an empty frame.
  size_t SerializedSize() const;
  // False for an empty frame or when the writer has no room.
  bool Serialize(DataWriter& writer) const;
  // Fails when the frame's lists run past its declared length.
  bool Parse(const RefBufferSlice& frame);

  // Pairs the ranges of `set` need (capped at 255), and the frame size with
  // `entries` receive times.
  static size_t EstimatePairs(const PacketNumberIntervalSet& set);
  static size_t EstimateSize(const PacketNumberIntervalSet& set, size_t entries);

  int64_t ack_delay_ = 0;
  int64_t largest_receive_time_ = 0;
  PacketNumberIntervalSet packets_;
  // Highest first: element 0 = first length << 8, then (length << 8 | gap).
  std::vector<uint16_t> ranges_;
  // After Parse only numbers with a time are present.
  PacketNumberMap<int64_t> receive_times_{-1};
  uint16_t timestamp_count_ = 0;

 private:
  void EncodeAscending();
  void EncodeNewest();
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ACK_FRAME_H_
