#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H26X_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H26X_H_

// What the H.264 and H.265 payload formats share: the plan of single NAL
// unit packets, aggregation packets (STAP-A / AP) and fragmentation units
// (FU-A / FU) over the NAL units of one access unit, and on the receive side
// the walk over the NAL units of a packet and the ids it reads. The two
// formats differ in their NAL header length (1 or 2 bytes), in the header
// bytes they write and in what they hand on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

class RtpPacketizerH26x : public RtpPacketizer {
 public:
  size_t SetPayloadData(const uint8_t* payload, size_t size,
                        const RtpFragmentationHeader* fragmentation) override;
  bool NextPacket(RtpPacketToSend* packet) override;

 protected:
  struct Fragment {
    const uint8_t* data;
    size_t length;
    std::unique_ptr<rtc::Buffer> owned;  // a rewritten parameter set
  };

  RtpPacketizerH26x(size_t max_payload_len, size_t last_packet_reduction_len,
                    bool single_nal_unit_mode, size_t nal_header_len, bool valid_config);

  // Sees each NAL unit before it is queued; may point the fragment at an
  // owned replacement.
  virtual void InspectNalUnit(Fragment* fragment) = 0;
  // The first byte of the NAL header, as the unit keeps it.
  // Writes nal_header_len bytes: the aggregation packet's payload header
  // from the first aggregated NAL unit's header byte.
  virtual void WriteAggregationHeader(uint8_t header_byte, uint8_t* out) const = 0;
  // Writes nal_header_len + 1 bytes: payload header and FU header.
  virtual void WriteFragmentationHeader(uint8_t header_byte, bool first, bool last,
                                        uint8_t* out) const = 0;

 private:
  struct PacketUnit {
    const uint8_t* data;
    size_t length;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;
    uint8_t header_byte;
  };

  bool SingleNalUnitStep(size_t index);
  void FragmentStep(size_t index);
  size_t AggregationStep(size_t index);
  void Clear();

  const size_t max_payload_len_;
  const size_t last_packet_reduction_len_;
  const bool single_nal_unit_mode_;
  const size_t nal_header_len_;
  const bool valid_config_;
  std::vector<Fragment> fragments_;
  std::vector<PacketUnit> units_;
  size_t next_unit_ = 0;
  size_t packets_left_ = 0;
  std::vector<size_t> split_sizes_;
};

// The receive side of both formats. The payload a parse hands on is
// `length_` bytes at `offset_` of the received payload, or of `modified_`
// (a rebuilt copy) when `has_modified_`.
class RtpDepacketizerH26x : public RtpDepacketizer {
 protected:
  // Forgets the last parse and starts one of `length` bytes; false (logged)
  // for an empty payload.
  bool StartParse(size_t length);
  // Finds where the NAL units of a received packet start: the packet itself
  // is one unit, or, when `aggregated`, it holds units behind 16-bit length
  // fields after its `nal_header_len`-byte payload header. False (logged)
  // when the aggregation packet is truncated or its lengths do not fit.
  bool FindUnits(const uint8_t* payload, size_t length, bool aggregated, size_t nal_header_len);
  // The bytes [*start, *end) of unit `index` of a `length`-byte packet; false
  // (logged) when the unit is shorter than its NAL header.
  bool UnitBounds(size_t index, size_t length, size_t nal_header_len, size_t* start,
                  size_t* end) const;

  // The fields of a fragmentation unit: the unit's type, and the first
  // piece's NAL unit record.
  static void SetFragmentHeader(VideoHeaderH26x* h26x, uint8_t type, bool first,
                                const NalUnitInfo& nalu);
  // Keeps the PPS id read from a slice of `type`, or logs `failure` with the
  // type when there is none.
  static void SetSlicePpsId(const absl::optional<uint32_t>& pps_id, const char* failure,
                            uint8_t type, NalUnitInfo* nalu);
  // Keeps where a slice begins in its picture, when it was read.
  static void SetFirstMb(const absl::optional<uint32_t>& first_mb, NalUnitInfo* nalu);
  // The PPS and SPS ids of a PPS body, logged when they do not parse.
  static void ReadPpsIds(const uint8_t* body, size_t length, NalUnitInfo* nalu);

  size_t offset_ = 0;
  size_t length_ = 0;
  bool has_modified_ = false;
  rtc::Buffer modified_;
  std::vector<size_t> unit_offsets_;
};

// Sets the video header fields both depacketizers set on every packet and
// returns its H.264 or H.265 part (already selected by the caller).
VideoHeaderH26x& ResetH26xHeader(VideoPacketHeader* header, VideoCodecType codec, bool first);
// Keeps `nalu` unless the part holds its 10 records already (then warns).
void AddNalu(VideoHeaderH26x* h26x, const NalUnitInfo& nalu);

// The offsets of the NAL units of a received aggregation packet whose first
// length field starts at `first_length_field`: each unit starts after its
// 16-bit length field. False when a length field or a unit does not fit.
bool ParseAggregationLengths(const uint8_t* payload, size_t length, size_t first_length_field,
                             std::vector<size_t>* offsets);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H26X_H_
