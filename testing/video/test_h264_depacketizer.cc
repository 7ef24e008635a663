#include "testing/video/test_h264_depacketizer.h"

#include <algorithm>
#include <string>

#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"

namespace qovix {
namespace testing {

namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kIdr = 5, kSps = 7, kPps = 8;

webrtc::NalUnitInfo describe(const uint8_t* nalu, size_t size) {
  webrtc::NalUnitInfo info{static_cast<uint8_t>(nalu[0] & 0x1F), -1, -1};
  if (size < 2) return info;
  if (info.type == kSps) {
    auto sps = webrtc::SpsParser::ParseSps(nalu + 1, size - 1);
    if (sps) info.sps_id = static_cast<int32_t>(sps->seq_parameter_set_id);
  } else if (info.type == kPps) {
    uint32_t pps_id = 0, sps_id = 0;
    if (webrtc::PpsParser::ParsePpsIds(nalu + 1, size - 1, &pps_id, &sps_id)) {
      info.pps_id = static_cast<int32_t>(pps_id);
      info.sps_id = static_cast<int32_t>(sps_id);
    }
  } else if (info.type == kIdr || info.type == 1) {
    auto pps_id = webrtc::PpsParser::ParsePpsIdFromSlice(nalu + 1, size - 1);
    if (pps_id) info.pps_id = static_cast<int32_t>(*pps_id);
  }
  return info;
}

}  // namespace

bool TestH264Depacketizer::Parse(webrtc::ParsedPayload* parsed, const uint8_t* payload,
                                 size_t length) {
  if (length == 0) return false;
  parsed->video_header.codec = webrtc::kVideoCodecH264;
  auto& h264 = parsed->video_header.ResetCodecHeader<webrtc::VideoHeaderH264>();
  parsed->frame_type = webrtc::kVideoFrameDelta;
  const uint8_t type = payload[0] & 0x1F;
  auto add = [&](const uint8_t* nalu, size_t size) {
    if (h264.nalus_length >= webrtc::VideoHeaderH26x::kMaxNalusPerPacket) return;
    h264.nalus[h264.nalus_length++] = describe(nalu, size);
    if ((nalu[0] & 0x1F) == kIdr) parsed->frame_type = webrtc::kVideoFrameKey;
  };
  if (type == kStapA) {
    h264.packetization_type = 1;
    size_t offset = 1;
    while (offset < length) {
      if (length - offset < 2) return false;
      const size_t size = (static_cast<size_t>(payload[offset]) << 8) | payload[offset + 1];
      offset += 2;
      if (size == 0 || size > length - offset) return false;
      add(payload + offset, size);
      offset += size;
    }
    parsed->video_header.is_first_packet_in_frame = true;
    parsed->payload = payload;
    parsed->payload_length = length;
    return true;
  }
  if (type == kFuA) {
    if (length < 3) return false;
    h264.packetization_type = 2;
    const bool start = (payload[1] & 0x80) != 0;
    parsed->video_header.is_first_packet_in_frame = start;
    if (!start) {
      parsed->payload = payload + 2;
      parsed->payload_length = length - 2;
      return true;
    }
    fu_start_.assign(payload + 1, payload + length);
    fu_start_[0] = static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F));
    add(fu_start_.data(), fu_start_.size());
    parsed->payload = fu_start_.data();
    parsed->payload_length = fu_start_.size();
    return true;
  }
  if (type == 0 || type > 23) return false;
  add(payload, length);
  parsed->video_header.is_first_packet_in_frame = true;
  parsed->payload = payload;
  parsed->payload_length = length;
  return true;
}

std::unique_ptr<webrtc::RtpDepacketizer> createTestDepacketizer(webrtc::VideoCodecType type) {
  if (type == webrtc::kVideoCodecH264) return std::make_unique<TestH264Depacketizer>();
  return std::make_unique<webrtc::RtpDepacketizerGeneric>();
}

std::vector<std::vector<uint8_t>> packetizeH264(const std::vector<std::vector<uint8_t>>& nalus,
                                                size_t max_payload, bool aggregate) {
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint8_t> stap;
  auto flush = [&]() {
    if (stap.empty()) return;
    payloads.push_back(stap);
    stap.clear();
  };
  for (const auto& nalu : nalus) {
    if (nalu.size() <= max_payload) {
      if (aggregate && stap.size() + 2 + nalu.size() + (stap.empty() ? 1 : 0) <= max_payload) {
        if (stap.empty()) stap.push_back(kStapA | (nalu[0] & 0x60));
        stap.push_back(static_cast<uint8_t>(nalu.size() >> 8));
        stap.push_back(static_cast<uint8_t>(nalu.size() & 0xFF));
        stap.insert(stap.end(), nalu.begin(), nalu.end());
        continue;
      }
      flush();
      payloads.push_back(nalu);
      continue;
    }
    flush();
    const size_t piece = max_payload - 2;
    for (size_t offset = 1; offset < nalu.size(); offset += piece) {
      const size_t size = std::min(piece, nalu.size() - offset);
      std::vector<uint8_t> fu = {static_cast<uint8_t>((nalu[0] & 0xE0) | kFuA),
                                 static_cast<uint8_t>(nalu[0] & 0x1F)};
      if (offset == 1) fu[1] |= 0x80;
      if (offset + size == nalu.size()) fu[1] |= 0x40;
      fu.insert(fu.end(), nalu.begin() + offset, nalu.begin() + offset + size);
      payloads.push_back(std::move(fu));
    }
  }
  flush();
  return payloads;
}

}  // namespace testing
}  // namespace qovix
