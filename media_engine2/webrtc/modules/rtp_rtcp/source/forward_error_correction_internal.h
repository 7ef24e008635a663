#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_

// Packet masks: which media packets of a block each FEC packet protects.
// A mask row is a bit string, most significant bit of byte 0 first; bit k set
// means the FEC packet protects the k-th media packet of the block. Rows are
// 2 bytes for up to 16 media packets and 6 bytes for up to 48.

#include <cstddef>
#include <cstdint>

namespace webrtc {

// How protection is spread over a block. Both kinds protect every media
// packet alike.
enum FecMaskType {
  kFecMaskRandom = 0,  // spread protection (independent losses)
  kFecMaskBursty = 1,  // favour neighbouring packets (losses in bursts)
};

namespace internal {

constexpr size_t kUlpfecMaxMediaPackets = 48;
constexpr size_t kUlpfecPacketMaskSizeLBitClear = 2;
constexpr size_t kUlpfecPacketMaskSizeLBitSet = 6;
constexpr size_t kUlpfecMaxPacketMaskSize = kUlpfecPacketMaskSizeLBitSet;
// Media packets up to which the mask fits 2 bytes.
constexpr size_t kUlpfecMaxMediaPacketsLBitClear = 16;

// 2 for up to 16 media packets, else 6.
size_t PacketMaskSize(size_t num_media_packets);

// The table chosen for one block, and the buffer that masks for 13 to 48
// media packets are generated into. No allocation.
class PacketMaskTable {
 public:
  PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets);

  // The `num_fec_packets` rows for `num_media_packets` (1 <= m <= n <= 48),
  // each PacketMaskSize(n) bytes, one after another. Valid until the next
  // call.
  const uint8_t* LookUp(int num_media_packets, int num_fec_packets);

  // Media-packet rows the packed tables cover.
  static int TableRows();

 private:
  const uint8_t* table_;
  uint8_t fec_packet_mask_[kUlpfecMaxMediaPackets * kUlpfecMaxPacketMaskSize];
};

// Copies LookUp(n, m) into the m rows of `packet_mask`.
void GeneratePacketMasks(int num_media_packets, int num_fec_packets, PacketMaskTable* mask_table,
                         uint8_t* packet_mask);

// Moves one column from `old_mask` to `new_mask` in every one of the
// `num_fec_packets` rows. Columns are consumed and produced strictly in
// order: each new byte fills from its lowest bit and is shifted up, each old
// byte gives its top bit and is shifted up. `new_bit_index` must lie inside
// the new rows.
void CopyColumn(uint8_t* new_mask, int new_mask_bytes, uint8_t* old_mask, int old_mask_bytes,
                int num_fec_packets, int new_bit_index, int old_bit_index);

// Inserts `num_zeros` zero columns at `new_bit_index` in every row; the
// caller then advances its index by `num_zeros`.
void InsertZeroColumns(int num_zeros, uint8_t* new_mask, int new_mask_bytes, int num_fec_packets,
                       int new_bit_index);

}  // namespace internal
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_
