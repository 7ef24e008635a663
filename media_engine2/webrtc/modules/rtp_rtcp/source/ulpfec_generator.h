#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_GENERATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_GENERATOR_H_

// Gathers the outgoing media packets of one or more whole frames into an FEC
// block, decides at each frame end whether the block is complete, and then
// has the parity engine produce the block's FEC packets. The video sender
// takes them wrapped as RED packets (GetUlpfecPacketsAsRed); the FlexFEC
// sender hands in a FlexFEC engine and reads the raw FEC packets.
//
// The FEC packets of a block must be fetched before the next media packet is
// added: the next encoding reuses the engine's buffers.
//
// Not thread-safe: the owner serialises all calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"

namespace webrtc {

// One FEC packet wrapped in RED: the RTP header of the block's last media
// packet (payload type RED, marker clear, own sequence number), one RED
// header byte naming the ULPFEC payload type, the FEC packet.
struct RedPacket {
  std::vector<uint8_t> data;
  size_t length = 0;
  size_t header_length = 0;  // RTP header plus the RED header byte
};

class UlpfecGenerator {
 public:
  // With a ULPFEC engine for SSRC 0.
  UlpfecGenerator();
  // With `fec` (a FlexFEC engine, for one).
  explicit UlpfecGenerator(std::unique_ptr<ForwardErrorCorrection> fec);
  ~UlpfecGenerator();
  UlpfecGenerator(const UlpfecGenerator&) = delete;
  UlpfecGenerator& operator=(const UlpfecGenerator&) = delete;

  // Applies from the next block on.
  void SetFecParameters(const FecProtectionParams& params);

  // Adds one media packet (rtp_header_length + payload_length bytes from
  // `data`); at a frame end that completes the block, encodes it. Answers 0
  // or the engine's -1.
  int AddRtpPacketAndGenerateFec(const uint8_t* data, size_t payload_length,
                                 size_t rtp_header_length);

  bool FecAvailable() const { return !generated_fec_packets_.empty(); }
  size_t NumAvailableFecPackets() const { return generated_fec_packets_.size(); }
  size_t MaxPacketOverhead() const { return fec_->MaxPacketOverhead(); }

  // The waiting FEC packets as RED packets numbered from `first_seq_num`;
  // then resets the state.
  std::vector<RedPacket> GetUlpfecPacketsAsRed(int red_payload_type, int ulpfec_payload_type,
                                               uint16_t first_seq_num);

  // The waiting FEC packets, owned by the engine (FlexFEC sender).
  const std::vector<ForwardErrorCorrection::Packet*>& generated_fec_packets() const {
    return generated_fec_packets_;
  }

  // Drops the block's media packets and waiting FEC packets.
  void ResetState();

 private:
  bool ExcessOverheadBelowMax() const;
  bool MinimumMediaPacketsReached() const;

  std::unique_ptr<ForwardErrorCorrection> fec_;
  ForwardErrorCorrection::PacketList media_packets_;
  size_t last_media_packet_rtp_header_length_ = 0;
  std::vector<ForwardErrorCorrection::Packet*> generated_fec_packets_;
  int num_protected_frames_ = 0;
  int min_num_media_packets_ = 1;
  FecProtectionParams params_;
  FecProtectionParams new_params_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_GENERATOR_H_
