#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMB_ITEM_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMB_ITEM_H_

// One entry of a temporary maximum media bitrate request or notification
// (RFC 5104 sections 4.2.1 and 4.2.2), 8 bytes on the wire: the SSRC, then
// one word of exponent (6 bits), mantissa (17 bits) and measured packet
// overhead (9 bits). The bitrate is mantissa x 2^exponent.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class TmmbItem {
 public:
  static constexpr size_t kLength = 8;
  static constexpr uint16_t kMaxPacketOverhead = 0x1FF;  // 9 bits

  TmmbItem() = default;
  // An overhead above 511 is refused as by set_packet_overhead (stays 0).
  TmmbItem(uint32_t ssrc, uint64_t bitrate_bps, uint16_t overhead);

  // Reads 8 bytes at `buffer`. False (an error line) when the bitrate does
  // not fit 64 bits.
  bool Parse(const uint8_t* buffer);
  // Writes 8 bytes.
  void Create(uint8_t* buffer) const;

  void set_ssrc(uint32_t ssrc) { ssrc_ = ssrc; }
  void set_bitrate_bps(uint64_t bitrate_bps) { bitrate_bps_ = bitrate_bps; }
  // False (a warning) with the overhead unchanged above 511: it would spill
  // into the mantissa on the wire.
  bool set_packet_overhead(uint16_t overhead);

  uint32_t ssrc() const { return ssrc_; }
  uint64_t bitrate_bps() const { return bitrate_bps_; }
  uint16_t packet_overhead() const { return packet_overhead_; }

 private:
  uint32_t ssrc_ = 0;
  uint64_t bitrate_bps_ = 0;
  uint16_t packet_overhead_ = 0;
};

class CommonHeader;

// The base of TMMBR and TMMBN: the common feedback, then the items.
class TmmbItemList : public Rtpfb {
 public:
  const std::vector<TmmbItem>& requests() const { return items_; }

  size_t BlockLength() const override;

 protected:
  TmmbItemList();
  ~TmmbItemList() override;

  void AddItem(const TmmbItem& item) { items_.push_back(item); }

  // Refuses (a warning naming `kind`) a payload below `min_payload_size`
  // or not 8 + whole items, leaving the object unchanged. Otherwise takes
  // the common feedback and the items; an item that fails stops the parse
  // with false, keeping the items before it.
  bool ParseItems(const CommonHeader& packet, size_t min_payload_size, const char* kind);
  bool CreateItems(uint8_t feedback_message_type, uint8_t* packet, size_t* index, size_t max_length,
                   PacketReadyCallback callback) const;

 private:
  std::vector<TmmbItem> items_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMB_ITEM_H_
