#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_vp9.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr size_t kFixedPayloadDescriptorBytes = 1;
constexpr uint8_t kNoIdx = 0xFF;
constexpr int16_t kMaxOneBytePictureId = 0x7F;
constexpr int16_t kMaxTwoBytePictureId = 0x7FFF;
constexpr size_t kMaxRefPics = VideoHeaderVp9::kMaxRefPics;
constexpr size_t kMaxSpatialLayers = VideoHeaderVp9::kMaxSpatialLayers;

bool PictureIdPresent(const VideoHeaderVp9& hdr) { return hdr.picture_id != -1; }

size_t PictureIdLength(const VideoHeaderVp9& hdr) {
  if (!PictureIdPresent(hdr)) return 0;
  return hdr.max_picture_id == kMaxOneBytePictureId ? 1 : 2;
}

bool LayerInfoPresent(const VideoHeaderVp9& hdr) {
  return hdr.temporal_idx != kNoIdx || hdr.spatial_idx != kNoIdx;
}

size_t LayerInfoLength(const VideoHeaderVp9& hdr) {
  if (!LayerInfoPresent(hdr)) return 0;
  return hdr.flexible_mode ? 1 : 2;
}

size_t RefIndicesLength(const VideoHeaderVp9& hdr) {
  if (!hdr.inter_pic_predicted || !hdr.flexible_mode) return 0;
  return hdr.num_ref_pics;
}

size_t PayloadDescriptorLengthMinusSsData(const VideoHeaderVp9& hdr) {
  return kFixedPayloadDescriptorBytes + PictureIdLength(hdr) + LayerInfoLength(hdr) +
         RefIndicesLength(hdr);
}

size_t SsDataLength(const VideoHeaderVp9& hdr) {
  if (!hdr.ss_data_available) return 0;
  size_t length = 1;  // V
  if (hdr.spatial_layer_resolution_present) length += 4 * size_t{hdr.num_spatial_layers};
  if (hdr.gof.num_frames_in_gof > 0) ++length;  // N_G
  for (size_t i = 0; i < hdr.gof.num_frames_in_gof; ++i) {
    length += 1 + size_t{hdr.gof.num_ref_pics[i]};
  }
  return length;
}

bool WritePictureId(const VideoHeaderVp9& hdr, rtc::BitBufferWriter* writer) {
  const bool m_bit = hdr.max_picture_id != kMaxOneBytePictureId;
  const size_t bits = m_bit ? 15 : 7;
  return writer->WriteBits(m_bit ? 1 : 0, 1) &&
         writer->WriteBits(static_cast<uint32_t>(hdr.picture_id) & ((1u << bits) - 1), bits);
}

bool WriteLayerInfo(const VideoHeaderVp9& hdr, rtc::BitBufferWriter* writer) {
  const uint8_t temporal = hdr.temporal_idx == kNoIdx ? 0 : hdr.temporal_idx;
  const uint8_t spatial = hdr.spatial_idx == kNoIdx ? 0 : hdr.spatial_idx;
  if (temporal > 7 || spatial > 7) return false;
  if (!writer->WriteBits(temporal, 3) || !writer->WriteBits(hdr.temporal_up_switch ? 1 : 0, 1) ||
      !writer->WriteBits(spatial, 3) || !writer->WriteBits(hdr.inter_layer_predicted ? 1 : 0, 1)) {
    return false;
  }
  if (hdr.flexible_mode) return true;
  const uint8_t tl0 = hdr.tl0_pic_idx == -1 ? 0 : static_cast<uint8_t>(hdr.tl0_pic_idx);
  return writer->WriteByte(tl0);
}

bool WriteRefIndices(const VideoHeaderVp9& hdr, rtc::BitBufferWriter* writer) {
  if (!PictureIdPresent(hdr) || hdr.num_ref_pics == 0 || hdr.num_ref_pics > kMaxRefPics) {
    return false;
  }
  for (size_t i = 0; i < hdr.num_ref_pics; ++i) {
    const bool n_bit = i + 1 != hdr.num_ref_pics;
    if (hdr.pid_diff[i] > 0x7F || !writer->WriteBits(hdr.pid_diff[i], 7) ||
        !writer->WriteBits(n_bit ? 1 : 0, 1)) {
      return false;
    }
  }
  return true;
}

bool WriteSsData(const VideoHeaderVp9& hdr, rtc::BitBufferWriter* writer) {
  if (hdr.num_spatial_layers == 0 || hdr.num_spatial_layers > kMaxSpatialLayers) return false;
  const bool g_bit = hdr.gof.num_frames_in_gof > 0;
  if (!writer->WriteBits(hdr.num_spatial_layers - 1u, 3) ||
      !writer->WriteBits(hdr.spatial_layer_resolution_present ? 1 : 0, 1) ||
      !writer->WriteBits(g_bit ? 1 : 0, 1) || !writer->WriteBits(0, 3)) {
    return false;
  }
  if (hdr.spatial_layer_resolution_present) {
    for (size_t i = 0; i < hdr.num_spatial_layers; ++i) {
      if (!writer->WriteUInt16(hdr.width[i]) || !writer->WriteUInt16(hdr.height[i])) return false;
    }
  }
  if (!g_bit) return true;
  if (!writer->WriteByte(hdr.gof.num_frames_in_gof)) return false;
  for (size_t i = 0; i < hdr.gof.num_frames_in_gof; ++i) {
    if (hdr.gof.temporal_idx[i] > 7 || hdr.gof.num_ref_pics[i] > kMaxRefPics) return false;
    if (!writer->WriteBits(hdr.gof.temporal_idx[i], 3) ||
        !writer->WriteBits(hdr.gof.temporal_up_switch[i] ? 1 : 0, 1) ||
        !writer->WriteBits(hdr.gof.num_ref_pics[i], 2) || !writer->WriteBits(0, 2)) {
      return false;
    }
    for (size_t r = 0; r < hdr.gof.num_ref_pics[i]; ++r) {
      if (!writer->WriteByte(hdr.gof.pid_diff[i][r])) return false;
    }
  }
  return true;
}

}  // namespace

RtpPacketizerVp9::RtpPacketizerVp9(const VideoHeaderVp9& hdr, size_t max_payload_len,
                                   size_t last_packet_reduction_len)
    : hdr_(hdr),
      max_payload_len_(max_payload_len),
      last_packet_reduction_len_(last_packet_reduction_len) {}

std::string RtpPacketizerVp9::ToString() { return "RtpPacketizerVp9"; }

size_t RtpPacketizerVp9::SetPayloadData(const uint8_t* payload, size_t size,
                                        const RtpFragmentationHeader* /*fragmentation*/) {
  payload_ = payload;
  packets_.clear();
  next_ = 0;
  if (size == 0) return 0;
  const size_t header_len = PayloadDescriptorLengthMinusSsData(hdr_);
  const size_t ss_len = SsDataLength(hdr_);
  if (max_payload_len_ < header_len + ss_len + 1) {
    RTC_LOG(LS_ERROR) << "Payload header and one payload byte won't fit in the first packet.";
    return 0;
  }
  if (max_payload_len_ < header_len + last_packet_reduction_len_ + 1) {
    RTC_LOG(LS_ERROR) << "Payload header and one payload byte won't fit in the last packet.";
    return 0;
  }
  if (size == 1 && max_payload_len_ < header_len + ss_len + last_packet_reduction_len_ + 1) {
    RTC_LOG(LS_ERROR) << "Can't fit header and payload into single packet, but payload size is "
                         "one: no way to generate packets with nonzero payload.";
    return 0;
  }
  std::vector<size_t> sizes;
  SplitAboutEqually(size, max_payload_len_ - header_len, last_packet_reduction_len_, &sizes,
                    ss_len);
  size_t pos = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    packets_.push_back(PacketInfo{pos, sizes[i], i == 0, i + 1 == sizes.size()});
    pos += sizes[i];
  }
  return packets_.size();
}

bool RtpPacketizerVp9::WriteHeader(const PacketInfo& info, uint8_t* out, size_t length) const {
  const bool i_bit = PictureIdPresent(hdr_);
  const bool p_bit = hdr_.inter_pic_predicted;
  const bool l_bit = LayerInfoPresent(hdr_);
  const bool f_bit = hdr_.flexible_mode;
  const bool v_bit = hdr_.ss_data_available && info.layer_begin;
  rtc::BitBufferWriter writer(out, length);
  const uint8_t flags = (i_bit ? 0x80 : 0) | (p_bit ? 0x40 : 0) | (l_bit ? 0x20 : 0) |
                        (f_bit ? 0x10 : 0) | (info.layer_begin ? 0x08 : 0) |
                        (info.layer_end ? 0x04 : 0) | (v_bit ? 0x02 : 0) |
                        (hdr_.non_ref_for_inter_layer_pred ? 0x01 : 0);
  if (!writer.WriteByte(flags)) return false;
  if (i_bit && !WritePictureId(hdr_, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed writing VP9 picture id.";
    return false;
  }
  if (l_bit && !WriteLayerInfo(hdr_, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed writing VP9 layer info.";
    return false;
  }
  if (p_bit && f_bit && !WriteRefIndices(hdr_, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed writing VP9 ref indices.";
    return false;
  }
  if (v_bit && !WriteSsData(hdr_, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed writing VP9 SS data.";
    return false;
  }
  return true;
}

bool RtpPacketizerVp9::NextPacket(RtpPacketToSend* packet) {
  if (next_ >= packets_.size()) return false;
  const PacketInfo& info = packets_[next_];
  const size_t header_len = PayloadDescriptorLengthMinusSsData(hdr_) +
                            (hdr_.ss_data_available && info.layer_begin ? SsDataLength(hdr_) : 0);
  uint8_t* out = packet->AllocatePayload(header_len + info.size);
  if (out == nullptr) return false;
  if (!WriteHeader(info, out, header_len)) return false;
  memcpy(out + header_len, payload_ + info.payload_start_pos, info.size);
  ++next_;
  packet->SetMarker(next_ == packets_.size() && hdr_.end_of_picture);
  return true;
}

namespace {

bool ParsePictureId(rtc::BitBuffer* reader, VideoHeaderVp9* vp9) {
  uint32_t m_bit = 0;
  uint32_t picture_id = 0;
  if (!reader->ReadBits(&m_bit, 1)) return false;
  const size_t bits = m_bit ? 15 : 7;
  if (!reader->ReadBits(&picture_id, bits)) return false;
  vp9->max_picture_id = m_bit ? kMaxTwoBytePictureId : kMaxOneBytePictureId;
  vp9->picture_id = static_cast<int16_t>(picture_id);
  return true;
}

bool ParseLayerInfo(rtc::BitBuffer* reader, VideoHeaderVp9* vp9) {
  uint32_t t = 0, u = 0, s = 0, d = 0;
  if (!reader->ReadBits(&t, 3) || !reader->ReadBits(&u, 1) || !reader->ReadBits(&s, 3) ||
      !reader->ReadBits(&d, 1)) {
    return false;
  }
  vp9->temporal_idx = static_cast<uint8_t>(t);
  vp9->temporal_up_switch = u != 0;
  vp9->spatial_idx = static_cast<uint8_t>(s);
  vp9->inter_layer_predicted = d != 0;
  if (vp9->flexible_mode) return true;
  uint8_t tl0 = 0;
  if (!reader->ReadByte(&tl0)) return false;
  vp9->tl0_pic_idx = tl0;
  return true;
}

bool ParseRefIndices(rtc::BitBuffer* reader, VideoHeaderVp9* vp9) {
  if (vp9->picture_id == -1) return false;
  uint32_t n_bit = 0;
  do {
    if (vp9->num_ref_pics == kMaxRefPics) return false;
    uint32_t p_diff = 0;
    if (!reader->ReadBits(&p_diff, 7) || !reader->ReadBits(&n_bit, 1)) return false;
    const uint8_t i = vp9->num_ref_pics;
    vp9->pid_diff[i] = static_cast<uint8_t>(p_diff);
    int32_t ref = vp9->picture_id;
    if (static_cast<int32_t>(p_diff) > ref) ref += vp9->max_picture_id + 1;
    vp9->ref_picture_id[i] = static_cast<int16_t>(ref - static_cast<int32_t>(p_diff));
    ++vp9->num_ref_pics;
  } while (n_bit);
  return true;
}

bool ParseSsData(rtc::BitBuffer* reader, VideoHeaderVp9* vp9) {
  uint32_t n_s = 0, y_bit = 0, g_bit = 0;
  if (!reader->ReadBits(&n_s, 3) || !reader->ReadBits(&y_bit, 1) || !reader->ReadBits(&g_bit, 1) ||
      !reader->SkipBits(3)) {
    return false;
  }
  // Three bits: at most 8 layers, the size of the width and height arrays.
  vp9->num_spatial_layers = static_cast<uint8_t>(n_s + 1);
  vp9->spatial_layer_resolution_present = y_bit != 0;
  vp9->gof.num_frames_in_gof = 0;
  if (y_bit) {
    for (size_t i = 0; i < vp9->num_spatial_layers; ++i) {
      if (!reader->ReadUInt16(&vp9->width[i]) || !reader->ReadUInt16(&vp9->height[i])) {
        return false;
      }
    }
  }
  if (g_bit) {
    // One byte: at most 255 frames in the 256-entry table.
    uint8_t frames = 0;
    if (!reader->ReadByte(&frames)) return false;
    for (size_t i = 0; i < frames; ++i) {
      uint32_t t = 0, u = 0, r = 0;
      if (!reader->ReadBits(&t, 3) || !reader->ReadBits(&u, 1) || !reader->ReadBits(&r, 2) ||
          !reader->SkipBits(2)) {
        return false;
      }
      if (r > kMaxRefPics) return false;
      vp9->gof.temporal_idx[i] = static_cast<uint8_t>(t);
      vp9->gof.temporal_up_switch[i] = u != 0;
      vp9->gof.num_ref_pics[i] = static_cast<uint8_t>(r);
      for (size_t p = 0; p < r; ++p) {
        if (!reader->ReadByte(&vp9->gof.pid_diff[i][p])) return false;
      }
    }
    vp9->gof.num_frames_in_gof = frames;
  }
  return true;
}

}  // namespace

bool RtpDepacketizerVp9::Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) {
  if (length == 0) {
    RTC_LOG(LS_ERROR) << "Payload length is zero.";
    return false;
  }
  rtc::BitBuffer reader(payload, length);
  uint8_t flags = 0;
  reader.ReadByte(&flags);
  const bool i_bit = flags & 0x80;
  const bool p_bit = flags & 0x40;
  const bool l_bit = flags & 0x20;
  const bool f_bit = flags & 0x10;
  const bool b_bit = flags & 0x08;
  const bool e_bit = flags & 0x04;
  const bool v_bit = flags & 0x02;
  const bool z_bit = flags & 0x01;

  VideoPacketHeader& header = parsed->video_header;
  header.width = 0;
  header.height = 0;
  header.simulcast_idx = 0;
  header.codec = kVideoCodecVP9;
  parsed->frame_type = p_bit ? kVideoFrameDelta : kVideoFrameKey;
  VideoHeaderVp9& vp9 = header.ResetCodecHeader<VideoHeaderVp9>();
  vp9.picture_id = -1;
  vp9.max_picture_id = kMaxTwoBytePictureId;
  vp9.tl0_pic_idx = -1;
  vp9.temporal_idx = kNoIdx;
  vp9.spatial_idx = kNoIdx;
  vp9.gof_idx = kNoIdx;
  vp9.num_spatial_layers = 1;
  vp9.end_of_picture = true;
  vp9.inter_pic_predicted = p_bit;
  vp9.flexible_mode = f_bit;
  vp9.beginning_of_frame = b_bit;
  vp9.end_of_frame = e_bit;
  vp9.ss_data_available = v_bit;
  vp9.non_ref_for_inter_layer_pred = z_bit;

  if (i_bit && !ParsePictureId(&reader, &vp9)) {
    RTC_LOG(LS_ERROR) << "Failed parsing VP9 picture id.";
    return false;
  }
  if (l_bit && !ParseLayerInfo(&reader, &vp9)) {
    RTC_LOG(LS_ERROR) << "Failed parsing VP9 layer info.";
    return false;
  }
  if (p_bit && f_bit && !ParseRefIndices(&reader, &vp9)) {
    RTC_LOG(LS_ERROR) << "Failed parsing VP9 ref indices.";
    return false;
  }
  if (v_bit) {
    if (!ParseSsData(&reader, &vp9)) {
      RTC_LOG(LS_ERROR) << "Failed parsing VP9 SS data.";
      return false;
    }
    if (vp9.spatial_layer_resolution_present) {
      header.width = vp9.width[0];
      header.height = vp9.height[0];
    }
  }
  header.is_first_packet_in_frame = b_bit && (!l_bit || !vp9.inter_layer_predicted);

  size_t byte_offset = 0;
  size_t bit_offset = 0;
  reader.CurrentOffset(&byte_offset, &bit_offset);
  if (bit_offset > 0) ++byte_offset;
  if (byte_offset >= length) {
    RTC_LOG(LS_ERROR) << "Failed parsing VP9 payload data.";
    return false;
  }
  parsed->payload = payload + byte_offset;
  parsed->payload_length = length - byte_offset;
  return true;
}

}  // namespace webrtc
