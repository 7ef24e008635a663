#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_

// The XOR parity engine shared by ULPFEC (FEC inside RED on the media
// stream) and FlexFEC (a separate stream with its own SSRC).
//
// Sending: EncodeFec turns one block of consecutive media RTP packets into
// as many parity packets as the protection factor asks for. Receiving:
// DecodeFec keeps the FEC packets and media packets of one protected stream
// and rebuilds a lost media packet as soon as an FEC packet covers exactly
// one packet that is still missing; rebuilt packets feed further rebuilds.
//
// The engine sees media packets only through their fixed 12-byte RTP header.
// The FEC header layout is the business of a header reader and writer; both
// meet the engine in one internal form: FEC bytes 0-1 hold the P, X, CC, M
// and PT recovery bits, bytes 2-3 the length recovery, bytes 4-7 the
// timestamp recovery, and the packet mask is a contiguous bit string.
//
// An engine belongs to its owner's thread (or is used under its owner's
// lock).

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction_internal.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class FecHeaderReader;
class FecHeaderWriter;

class ForwardErrorCorrection {
 public:
  // The IP packet size: every packet buffer holds this many bytes.
  static constexpr size_t kIpPacketSize = 1500;
  static constexpr size_t kRtpHeaderSize = 12;
  // IPv4 and UDP headers assumed on top of every packet.
  static constexpr size_t kTransportOverhead = 28;
  // The longest packet a rebuild may produce.
  static constexpr size_t kMaxRecoveredPacketLength = kIpPacketSize - kRtpHeaderSize;

  // A reference-counted, zero-filled packet buffer. Every list that holds a
  // packet keeps one reference, so one buffer can be a received, recovered
  // and protected packet at once.
  class Packet : public rtc::RefCountInterface {
   public:
    size_t length = 0;
    uint8_t data[kIpPacketSize] = {};
  };
  using PacketRef = rtc::scoped_refptr<Packet>;
  // A new zero-filled packet.
  static PacketRef NewPacket();

  // One input of the decoder. For an FEC packet `pkt` holds the FEC header
  // and payload (no RTP header); for a media packet the whole RTP packet.
  struct ReceivedPacket {
    uint32_t ssrc = 0;
    uint16_t seq_num = 0;
    bool is_fec = false;
    PacketRef pkt;
  };

  // A media packet the decoder holds: arrived or rebuilt.
  struct RecoveredPacket {
    uint32_t ssrc = 0;
    uint16_t seq_num = 0;
    bool was_recovered = false;  // rebuilt from parity
    bool returned = false;       // delivered by the owner
    PacketRef pkt;
  };

  // A media packet one FEC packet protects; `pkt` is null while the packet
  // is neither received nor recovered.
  struct ProtectedPacket {
    uint32_t ssrc = 0;
    uint16_t seq_num = 0;
    PacketRef pkt;
  };

  struct ReceivedFecPacket {
    uint32_t ssrc = 0;
    uint16_t seq_num = 0;
    std::vector<ProtectedPacket> protected_packets;  // ascending
    // Filled in by the header reader.
    uint32_t protected_ssrc = 0;
    uint16_t seq_num_base = 0;
    size_t packet_mask_offset = 0;  // from the start of `pkt`
    size_t packet_mask_size = 0;
    size_t fec_header_size = 0;
    size_t protection_length = 0;
    PacketRef pkt;
  };

  using PacketList = std::vector<PacketRef>;
  // Kept in sequence order by the engine, at most 48 entries.
  using RecoveredPacketList = std::list<std::unique_ptr<RecoveredPacket>>;

  // ULPFEC: `ssrc` is both the FEC stream and the protected media stream (0
  // on the send side).
  static std::unique_ptr<ForwardErrorCorrection> CreateUlpfec(uint32_t ssrc);
  static std::unique_ptr<ForwardErrorCorrection> CreateFlexfec(uint32_t ssrc,
                                                               uint32_t protected_media_ssrc);

  ~ForwardErrorCorrection();
  ForwardErrorCorrection(const ForwardErrorCorrection&) = delete;
  ForwardErrorCorrection& operator=(const ForwardErrorCorrection&) = delete;

  // Protects one block of media packets (whole RTP packets, ascending
  // sequence numbers, gaps allowed) with NumFecPackets(n, factor) FEC
  // packets; `protection_factor` is in units of 1/256. Pointers to the FEC
  // packets are appended to `fec_packets`; they stay owned by the engine and
  // valid until the next call. Answers 0 (also when no FEC packet is due) or
  // -1, with `fec_packets` left empty.
  int EncodeFec(const PacketList& media_packets, uint8_t protection_factor,
                FecMaskType fec_mask_type, std::vector<Packet*>* fec_packets);

  // (n * factor + 128) >> 8, at least 1 for a non-zero factor.
  static int NumFecPackets(int num_media_packets, int protection_factor);

  // The most bytes an FEC header adds (18 for ULPFEC, 32 for FlexFEC).
  size_t MaxPacketOverhead() const;

  // Feeds one received media or FEC packet of the protected stream. Arrived
  // media packets are added to `recovered_packets` with `returned` true,
  // rebuilt ones with `was_recovered` true and `returned` false; the list is
  // kept at most 48 long.
  void DecodeFec(const ReceivedPacket& received_packet, RecoveredPacketList* recovered_packets);

  // Empties `recovered_packets` and the FEC packets held.
  void ResetState(RecoveredPacketList* recovered_packets);

  // The SSRC of the FEC packets this engine reads.
  uint32_t ssrc() const { return ssrc_; }
  uint32_t protected_media_ssrc() const { return protected_media_ssrc_; }

  // FEC packets held for decoding (for tests and statistics).
  size_t NumReceivedFecPackets() const { return received_fec_packets_.size(); }

 private:
  using ReceivedFecPacketList = std::list<std::unique_ptr<ReceivedFecPacket>>;

  ForwardErrorCorrection(std::unique_ptr<FecHeaderReader> reader,
                         std::unique_ptr<FecHeaderWriter> writer, uint32_t ssrc,
                         uint32_t protected_media_ssrc);

  // Encoding steps.
  int InsertZerosInPacketMasks(const PacketList& media_packets, int num_fec_packets);
  bool GenerateFecPayloads(const PacketList& media_packets, size_t num_fec_packets);
  void FinalizeFecHeaders(size_t num_fec_packets, uint32_t media_ssrc, uint16_t seq_num_base);

  // Decoding steps.
  void InsertPacket(const ReceivedPacket& received_packet, RecoveredPacketList* recovered_packets);
  void InsertMediaPacket(const ReceivedPacket& received_packet,
                         RecoveredPacketList* recovered_packets);
  void InsertFecPacket(const RecoveredPacketList& recovered_packets,
                       const ReceivedPacket& received_packet);
  // Gives `packet` to every FEC packet that protects its sequence number.
  void UpdateCoveringFecPackets(const RecoveredPacket& packet);
  void AttemptRecovery(RecoveredPacketList* recovered_packets);
  bool RecoverPacket(const ReceivedFecPacket& fec_packet, RecoveredPacket* recovered);
  void DiscardOldRecoveredPackets(RecoveredPacketList* recovered_packets);

  std::unique_ptr<FecHeaderReader> fec_header_reader_;
  std::unique_ptr<FecHeaderWriter> fec_header_writer_;
  const uint32_t ssrc_;
  const uint32_t protected_media_ssrc_;
  std::vector<PacketRef> generated_fec_packets_;
  ReceivedFecPacketList received_fec_packets_;
  // m rows of packet_mask_size_ bytes; the second buffer takes the rows with
  // zero columns inserted for sequence gaps.
  uint8_t packet_masks_[internal::kUlpfecMaxMediaPackets * internal::kUlpfecMaxPacketMaskSize];
  uint8_t tmp_packet_masks_[internal::kUlpfecMaxMediaPackets * internal::kUlpfecMaxPacketMaskSize];
  size_t packet_mask_size_ = 0;
};

// Completes generated FEC packets in one layout.
class FecHeaderWriter {
 public:
  virtual ~FecHeaderWriter();

  size_t MaxMediaPackets() const { return max_media_packets_; }
  size_t MaxFecPackets() const { return max_fec_packets_; }
  size_t MaxPacketOverhead() const { return max_packet_overhead_; }

  // The smallest mask size of this layout that holds `packet_mask`.
  virtual size_t MinPacketMaskSize(const uint8_t* packet_mask, size_t packet_mask_size) const = 0;
  // The header size for a mask of `packet_mask_size` bytes.
  virtual size_t FecHeaderSize(size_t packet_mask_size) const = 0;
  // Turns the engine's internal header of `fec_packet` into this layout.
  virtual void FinalizeFecHeader(uint32_t media_ssrc, uint16_t seq_num_base,
                                 const uint8_t* packet_mask, size_t packet_mask_size,
                                 ForwardErrorCorrection::Packet* fec_packet) const = 0;

 protected:
  FecHeaderWriter(size_t max_media_packets, size_t max_fec_packets, size_t max_packet_overhead);

 private:
  const size_t max_media_packets_;
  const size_t max_fec_packets_;
  const size_t max_packet_overhead_;
};

// Checks received FEC packets of one layout and brings them to the engine's
// internal form.
class FecHeaderReader {
 public:
  virtual ~FecHeaderReader();

  size_t MaxMediaPackets() const { return max_media_packets_; }
  size_t MaxFecPackets() const { return max_fec_packets_; }

  // Fills in the header fields of `fec_packet` from its `pkt` and rewrites
  // the header in place; false refuses the packet.
  virtual bool ReadFecHeader(ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const = 0;

 protected:
  FecHeaderReader(size_t max_media_packets, size_t max_fec_packets);

 private:
  const size_t max_media_packets_;
  const size_t max_fec_packets_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_
