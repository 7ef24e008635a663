#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h26x.h"

#include <cstdint>
#include <cstring>

#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr size_t kLengthFieldSize = 2;

}  // namespace

RtpPacketizerH26x::RtpPacketizerH26x(size_t max_payload_len, size_t last_packet_reduction_len,
                                     bool single_nal_unit_mode, size_t nal_header_len,
                                     bool valid_config)
    : max_payload_len_(max_payload_len),
      last_packet_reduction_len_(last_packet_reduction_len),
      single_nal_unit_mode_(single_nal_unit_mode),
      nal_header_len_(nal_header_len),
      valid_config_(valid_config) {}

void RtpPacketizerH26x::Clear() {
  fragments_.clear();
  units_.clear();
  next_unit_ = 0;
  packets_left_ = 0;
}

size_t RtpPacketizerH26x::SetPayloadData(const uint8_t* payload, size_t size,
                                         const RtpFragmentationHeader* fragmentation) {
  Clear();
  if (!valid_config_) return 0;
  if (fragmentation == nullptr || fragmentation->fragmentationVectorSize == 0 ||
      fragmentation->fragmentationOffset.size() < fragmentation->fragmentationVectorSize ||
      fragmentation->fragmentationLength.size() < fragmentation->fragmentationVectorSize) {
    RTC_LOG(LS_ERROR) << "Frame without NAL units refused.";
    return 0;
  }
  const size_t count = fragmentation->fragmentationVectorSize;
  fragments_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = fragmentation->fragmentationOffset[i];
    const size_t length = fragmentation->fragmentationLength[i];
    // The record comes with the application's frame: every NAL unit must lie
    // inside the frame and hold at least its header.
    if (length < nal_header_len_ || offset > size || length > size - offset) {
      RTC_LOG(LS_ERROR) << "Frame refused: NAL unit " << i << " of length " << length
                        << " at offset " << offset << " in a frame of " << size << " bytes.";
      Clear();
      return 0;
    }
    fragments_.push_back(Fragment{payload + offset, length, nullptr});
    InspectNalUnit(&fragments_.back());
  }

  size_t i = 0;
  while (i < fragments_.size()) {
    if (single_nal_unit_mode_) {
      if (!SingleNalUnitStep(i)) {
        Clear();
        return 0;
      }
      ++i;
      continue;
    }
    size_t length = fragments_[i].length;
    if (i + 1 == fragments_.size()) length += last_packet_reduction_len_;
    if (length > max_payload_len_) {
      FragmentStep(i);
      ++i;
    } else {
      i = AggregationStep(i);
    }
  }
  return packets_left_;
}

bool RtpPacketizerH26x::SingleNalUnitStep(size_t index) {
  size_t capacity = max_payload_len_;
  if (index + 1 == fragments_.size()) capacity -= last_packet_reduction_len_;
  const Fragment& fragment = fragments_[index];
  if (capacity < fragment.length) {
    RTC_LOG(LS_ERROR) << "Failed to fit a fragment to packet in SingleNalu packetization mode. "
                         "Payload size left "
                      << capacity << ", fragment length " << fragment.length << ", packet capacity "
                      << max_payload_len_;
    return false;
  }
  units_.push_back(PacketUnit{fragment.data, fragment.length, true, true, false, fragment.data[0]});
  ++packets_left_;
  return true;
}

void RtpPacketizerH26x::FragmentStep(size_t index) {
  const Fragment& fragment = fragments_[index];
  const size_t extra = index + 1 == fragments_.size() ? last_packet_reduction_len_ : 0;
  // The payload header and FU header replace the NAL header.
  const size_t capacity = max_payload_len_ - nal_header_len_ - 1;
  split_sizes_.clear();
  SplitAboutEqually(fragment.length - nal_header_len_, capacity, extra, &split_sizes_);
  size_t offset = nal_header_len_;
  for (size_t i = 0; i < split_sizes_.size(); ++i) {
    units_.push_back(PacketUnit{fragment.data + offset, split_sizes_[i], i == 0,
                                i + 1 == split_sizes_.size(), false, fragment.data[0]});
    offset += split_sizes_[i];
  }
  packets_left_ += split_sizes_.size();
}

size_t RtpPacketizerH26x::AggregationStep(size_t index) {
  size_t room = max_payload_len_;
  size_t headers = 0;
  size_t count = 0;
  ++packets_left_;
  while (index < fragments_.size()) {
    const Fragment& fragment = fragments_[index];
    const bool last = index + 1 == fragments_.size();
    if (room < fragment.length + headers ||
        (last && room < fragment.length + headers + last_packet_reduction_len_)) {
      break;
    }
    units_.push_back(
        PacketUnit{fragment.data, fragment.length, count == 0, false, true, fragment.data[0]});
    room -= fragment.length + headers;
    // The payload header and the first unit's length field are charged
    // only once a second unit joins.
    headers = count == 0 ? nal_header_len_ + 2 * kLengthFieldSize : kLengthFieldSize;
    ++count;
    ++index;
  }
  units_.back().last_fragment = true;
  return index;
}

bool RtpPacketizerH26x::NextPacket(RtpPacketToSend* packet) {
  if (next_unit_ >= units_.size()) return false;
  const PacketUnit& unit = units_[next_unit_];
  if (unit.first_fragment && unit.last_fragment) {
    uint8_t* out = packet->AllocatePayload(unit.length);
    if (out == nullptr) return false;
    memcpy(out, unit.data, unit.length);
    ++next_unit_;
  } else if (unit.aggregated) {
    size_t end = next_unit_;
    size_t size = nal_header_len_;
    while (true) {
      size += kLengthFieldSize + units_[end].length;
      if (units_[end].last_fragment) break;
      ++end;
    }
    uint8_t* out = packet->AllocatePayload(size);
    if (out == nullptr) return false;
    WriteAggregationHeader(unit.header_byte, out);
    size_t pos = nal_header_len_;
    for (size_t i = next_unit_; i <= end; ++i) {
      WriteBigEndian16(out + pos, static_cast<uint16_t>(units_[i].length));
      memcpy(out + pos + kLengthFieldSize, units_[i].data, units_[i].length);
      pos += kLengthFieldSize + units_[i].length;
    }
    next_unit_ = end + 1;
  } else {
    const size_t header_len = nal_header_len_ + 1;
    uint8_t* out = packet->AllocatePayload(header_len + unit.length);
    if (out == nullptr) return false;
    WriteFragmentationHeader(unit.header_byte, unit.first_fragment, unit.last_fragment, out);
    memcpy(out + header_len, unit.data, unit.length);
    ++next_unit_;
  }
  --packets_left_;
  packet->SetMarker(next_unit_ == units_.size());
  return true;
}

VideoHeaderH26x& ResetH26xHeader(VideoPacketHeader* header, VideoCodecType codec, bool first) {
  header->width = 0;
  header->height = 0;
  header->codec = codec;
  header->simulcast_idx = 0;
  header->is_first_packet_in_frame = first;
  if (codec == kVideoCodecH264) return header->MutableCodecHeader<VideoHeaderH264>();
  return header->MutableCodecHeader<VideoHeaderH265>();
}

void AddNalu(VideoHeaderH26x* h26x, const NalUnitInfo& nalu) {
  constexpr int kMaxNalus = VideoHeaderH26x::kMaxNalusPerPacket;
  if (h26x->nalus_length == kMaxNalus) {
    RTC_LOG(LS_WARNING) << "Received packet containing more than " << kMaxNalus
                        << " NAL units. Will not keep track sps and pps ids for all of them.";
  } else {
    h26x->nalus[h26x->nalus_length++] = nalu;
  }
}

bool ParseAggregationLengths(const uint8_t* payload, size_t length, size_t first_length_field,
                             std::vector<size_t>* offsets) {
  size_t pos = first_length_field;
  while (pos < length) {
    if (length - pos < kLengthFieldSize) return false;
    const size_t unit_length = ReadBigEndian16(payload + pos);
    pos += kLengthFieldSize;
    if (unit_length > length - pos) return false;
    offsets->push_back(pos);
    pos += unit_length;
  }
  return true;
}

bool RtpDepacketizerH26x::StartParse(size_t length) {
  if (length == 0) {
    RTC_LOG(LS_ERROR) << "Empty payload.";
    return false;
  }
  offset_ = 0;
  length_ = length;
  has_modified_ = false;
  modified_.Clear();
  return true;
}

bool RtpDepacketizerH26x::FindUnits(const uint8_t* payload, size_t length, bool aggregated,
                                    size_t nal_header_len) {
  unit_offsets_.clear();
  if (!aggregated) {
    unit_offsets_.push_back(0);
    return true;
  }
  if (length <= nal_header_len + kLengthFieldSize) {
    RTC_LOG(LS_ERROR) << "StapA header truncated.";
    return false;
  }
  if (!ParseAggregationLengths(payload, length, nal_header_len, &unit_offsets_)) {
    RTC_LOG(LS_ERROR) << "StapA packet with incorrect NALU packet lengths.";
    return false;
  }
  return true;
}

bool RtpDepacketizerH26x::UnitBounds(size_t index, size_t length, size_t nal_header_len,
                                     size_t* start, size_t* end) const {
  *start = unit_offsets_[index];
  *end = index + 1 < unit_offsets_.size() ? unit_offsets_[index + 1] - kLengthFieldSize : length;
  if (*end - *start < nal_header_len) {
    RTC_LOG(LS_ERROR) << "STAP-A packet too short";
    return false;
  }
  return true;
}

void RtpDepacketizerH26x::SetFragmentHeader(VideoHeaderH26x* h26x, uint8_t type, bool first,
                                            const NalUnitInfo& nalu) {
  h26x->packetization_type = 2;
  h26x->nalu_type = type;
  if (first) {
    h26x->nalus[0] = nalu;
    h26x->nalus_length = 1;
  }
}

void RtpDepacketizerH26x::SetSlicePpsId(const absl::optional<uint32_t>& pps_id, const char* failure,
                                        uint8_t type, NalUnitInfo* nalu) {
  if (pps_id) {
    nalu->pps_id = static_cast<int32_t>(*pps_id);
  } else {
    RTC_LOG(LS_WARNING) << failure << static_cast<int>(type);
  }
}

void RtpDepacketizerH26x::SetFirstMb(const absl::optional<uint32_t>& first_mb, NalUnitInfo* nalu) {
  if (first_mb && *first_mb <= static_cast<uint32_t>(INT32_MAX)) {
    nalu->first_mb = static_cast<int32_t>(*first_mb);
  }
}

void RtpDepacketizerH26x::ReadPpsIds(const uint8_t* body, size_t length, NalUnitInfo* nalu) {
  uint32_t pps_id = 0;
  uint32_t sps_id = 0;
  if (PpsParser::ParsePpsIds(body, length, &pps_id, &sps_id)) {
    nalu->pps_id = static_cast<int32_t>(pps_id);
    nalu->sps_id = static_cast<int32_t>(sps_id);
  } else {
    RTC_LOG(LS_WARNING) << "Failed to parse PPS id and SPS id from PPS slice.";
  }
}

}  // namespace webrtc
