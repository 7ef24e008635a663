#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_PACKET_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_PACKET_H_

// One data packet of the universal transport: a packet being filled with
// frames within a byte budget and then sealed, or a received datagram opened
// and sorted into frame lists by kind.
//
// Wire form (little-endian): header word (bit 0 set, bit 1 = connection id
// follows, bit 2 = extra word follows, bits 8-31 packet number); [connection
// id u64]; [extra word u32]; then, sealed by the AEAD with the clear header
// as associated data: frame-count word (bits 0-23 least-unacked number, bits
// 24-31 frame count) and the frames in the order PING, ACK, CLOSE, CC, CTL,
// STREAM.
//
//   TransportPacket packet(PacketNumber(0), kDefaultMaxPacketSize, &crypters);
//   if (!packet.AddStreamFrame(std::move(frame))) { /* start a new packet */ }
//   packet.set_packet_number(next);
//   packet.set_least_unacked(least_unacked);
//   BufferSliceList datagram;
//   packet.SerializeAndEncrypt(datagram);
//
// A received packet is read only through its decrypter; plaintext is
// accepted solely from a packet put in the unencrypted test mode.
// Thread: the connection's thread; plain values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/ack_frame.h"
#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/cc_frame.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/security/key_derivation.h"

namespace qovix {
namespace zorvat {

class TransportLogStream;

constexpr uint32_t kDefaultMaxPacketSize = 1000;
// Bytes every packet spends beyond its payload.
constexpr uint32_t kTransportOverheadBytes = 26;
constexpr uint32_t kMaxPayloadSize = kDefaultMaxPacketSize - kTransportOverheadBytes;
inline uint32_t TransportOverheadBytes() { return kTransportOverheadBytes; }

class TransportPacket {
 public:
  static constexpr uint32_t kHeaderDataPacket = 0x01;
  static constexpr uint32_t kHeaderConnectionId = 0x02;
  static constexpr uint32_t kHeaderExtraWord = 0x04;
  static constexpr size_t kMaxFrameCount = 255;

  // A packet to send: `number` in the header, `max_packet_size` as budget.
  TransportPacket(PacketNumber number, uint32_t max_packet_size, const CrypterPair* crypters);
  // A packet to receive, with the default budget.
  explicit TransportPacket(const CrypterPair* crypters);

  // Makes this a packet to receive with `crypters`, as the constructor
  // would, keeping only the frame lists' storage: a connection parses every
  // datagram into the same packet without allocating the lists each time.
  void ResetToReceive(const CrypterPair* crypters);
  // The same for a packet to send, as the sending constructor makes it.
  void ResetToSend(PacketNumber number, uint32_t max_packet_size, const CrypterPair* crypters);

  // Reading a packet without a decrypter as plaintext; only tests and
  // benchmarks of unencrypted layouts turn it on.
  void EnableUnencryptedTestMode() { unencrypted_test_mode_ = true; }

  // Each moves the frame in when its serialised size fits the budget (or
  // while parsing). A STREAM frame too large even for an empty packet is
  // taken all the same when the packet holds nothing else. A refused frame
  // stays with the caller.
  bool AddStreamFrame(StreamFrame&& frame);
  bool AddAckFrame(AckFrame&& frame);
  bool AddCloseFrame(CloseFrame&& frame);
  bool AddCcFrame(CcFrame&& frame);
  bool AddControlFrame(ControlFrame&& frame);
  bool AddPing();
  // AddAckFrame for a sender that builds every ACK in one frame object: the
  // frame's content moves in and `frame` is left holding the storage of a
  // frame this packet kept from before (stale content, which building
  // clears), so neither side allocates once both have grown.
  bool TakeAckFrame(AckFrame& frame);

  // Appends the plaintext image (room for the tag left at the end when
  // there is an encrypter); STREAM frames are counted but not written with
  // `skip_stream_frames`. False, nothing appended, when a frame cannot be
  // written or there are more than 255 frames.
  bool Serialize(BufferSliceList& out, bool skip_stream_frames) const;
  // Sealed when there is an encrypter; otherwise in the clear with the
  // STREAM data referenced, not copied. `spare`, when given, is a buffer the
  // caller keeps for sealed images: it is written only while nobody else
  // holds it and it is large enough; otherwise the new image's buffer
  // replaces it. A sender whose writer lets each datagram go reuses one
  // buffer for all of them.
  bool SerializeAndEncrypt(BufferSliceList& out, RefBufferSlice* spare = nullptr) const;
  // Fills a packet made for receiving. The datagram is decrypted in place.
  // False for a short or inconsistent packet, a refused decryption, or no
  // decrypter outside the unencrypted test mode; frames read before a
  // failure stay and the caller drops the packet.
  bool Parse(const RefBufferSlice& datagram);

  // "pkt no: <n>, STREAM: <n>, ACK: <n>, CLOSE: <n>, CC: <n>, CTL: <n>,
  // PING: <0|1>, size: <bytes>".
  void DebugString(TransportLogStream& stream) const;
  std::string DebugString() const;

  uint32_t header() const { return header_; }
  PacketNumber packet_number() const { return PacketNumber(header_ >> 8); }
  void set_packet_number(PacketNumber number) {
    header_ = (header_ & 0xFF) | ((number.value() & PacketNumber::kMask) << 8);
  }
  bool has_connection_id() const { return (header_ & kHeaderConnectionId) != 0; }
  uint64_t connection_id() const { return connection_id_; }
  // Sets header bit 1; the id's eight bytes count once.
  void set_connection_id(uint64_t connection_id);
  uint32_t extra_word() const { return extra_word_; }
  // The number that seals and opens the packet (the AEAD nonce input): the
  // connection's 62-bit internal number, whose low 24 bits are the wire
  // number, so that no nonce repeats under one key once the wire number
  // wraps. Without one set, the wire number.
  void set_seal_number(uint64_t number) {
    seal_number_ = number;
    has_seal_number_ = true;
  }
  uint64_t seal_number() const { return has_seal_number_ ? seal_number_ : header_ >> 8; }
  PacketNumber least_unacked() const { return least_unacked_; }
  void set_least_unacked(PacketNumber number) { least_unacked_ = number; }

  uint32_t packet_size() const { return packet_size_; }
  uint32_t max_packet_size() const { return max_packet_size_; }
  uint32_t padding_bytes() const { return padding_bytes_; }
  uint32_t retransmittable_bytes() const { return retransmittable_bytes_; }
  uint32_t stream_bytes() const { return stream_bytes_; }
  uint32_t ack_bytes() const { return ack_bytes_; }
  bool has_ping() const { return has_ping_; }
  size_t frame_count() const;

  std::vector<StreamFrame>& stream_frames() { return stream_frames_; }
  std::vector<AckFrame>& ack_frames() { return ack_frames_; }
  std::vector<CloseFrame>& close_frames() { return close_frames_; }
  std::vector<CcFrame>& cc_frames() { return cc_frames_; }
  std::vector<ControlFrame>& control_frames() { return control_frames_; }

 private:
  // Bytes of the clear header.
  uint32_t HeaderLength() const;
  bool Fits(size_t n) const;
  // The plaintext image in one new buffer, with room for the tag.
  bool WriteImage(bool skip_stream_frames, RefBufferSlice* image,
                  RefBufferSlice* spare = nullptr) const;
  bool IsEmpty() const;
  // Adds a STREAM frame of `size` serialised bytes to the packet's counts.
  void CountStreamFrame(const StreamFrame& frame, size_t size);
  bool ParseFrames(const RefBufferSlice& datagram, uint32_t header_length, uint32_t end);

  uint32_t header_ = kHeaderDataPacket;
  const CrypterPair* crypters_ = nullptr;
  uint32_t packet_size_ = 8;
  uint32_t max_packet_size_ = kDefaultMaxPacketSize;
  uint32_t padding_bytes_ = 0;
  uint32_t retransmittable_bytes_ = 0;
  uint32_t stream_bytes_ = 0;
  uint32_t ack_bytes_ = 0;
  std::vector<StreamFrame> stream_frames_;
  std::vector<AckFrame> ack_frames_;
  std::vector<CloseFrame> close_frames_;
  std::vector<CcFrame> cc_frames_;
  std::vector<ControlFrame> control_frames_;
  // ACK frames a reset kept for the next parse to read into, at most
  // kSpareAckFrames.
  static constexpr size_t kSpareAckFrames = 4;
  std::vector<AckFrame> spare_ack_frames_;
  bool has_ping_ = false;
  bool parsing_ = false;
  bool unencrypted_test_mode_ = false;
  PacketNumber least_unacked_;
  uint64_t connection_id_ = 0;
  uint32_t extra_word_ = 0;
  uint64_t seal_number_ = 0;
  bool has_seal_number_ = false;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_PACKET_H_
