#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h265.h"

#include <algorithm>
#include <atomic>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h265/h265_common.h"
#include "media_engine2/webrtc/common_video/h265/h265_sps_parser.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {

namespace {

constexpr size_t kNalHeaderSize = 2;
constexpr size_t kFuHeaderSize = 3;
constexpr size_t kLengthFieldSize = 2;
constexpr size_t kApHeaderSize = kNalHeaderSize + kLengthFieldSize;
constexpr uint8_t kFBit = 0x80;
constexpr uint8_t kSBit = 0x80;
constexpr uint8_t kEBit = 0x40;
constexpr uint8_t kTypeMask = 0x3F;
// Layer id 0, temporal id plus one 1.
constexpr uint8_t kSecondHeaderByte = 0x01;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr char kSpsValidHistogram[] = "WebRTC.Video.H265.SpsValid";
constexpr char kFuPpsFailure[] =
    "Failed to parse PPS from first fragment of FU-A NAL unit with original type: ";
constexpr char kSlicePpsFailure[] = "Failed to parse PPS id from slice of type: ";
constexpr int kReceivedSpsParsed = 0;
constexpr int kReceivedSpsParseFailure = 3;
constexpr int kSentSpsParsed = 4;
constexpr int kSentSpsParseFailure = 7;
constexpr int kSpsValidBoundary = 8;

void AddSpsSample(int sample) {
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  metrics::HistogramAddEnumeration(&slot, kSpsValidHistogram, kSpsValidBoundary, sample);
}

absl::optional<H265SpsState> ParseSps(const uint8_t* data, size_t length) {
  absl::optional<H265SpsState> sps;
  if (H265SpsParser::ParseAndRewriteSps(data, length, &sps, nullptr) ==
      SpsVuiRewriter::ParseResult::kParseFailed) {
    return absl::nullopt;
  }
  return sps;
}

bool IsIrap(uint8_t type) { return type >= kH265BlaWLp && type <= kH265Cra; }

uint8_t NaluType(uint8_t header_byte) { return h265NaluType(header_byte); }

}  // namespace

absl::optional<uint32_t> ParseH265SlicePpsId(uint8_t type, const uint8_t* data, size_t length) {
  // first_slice_segment_in_pic_flag, no_output_of_prior_pics_flag of IRAP
  // pictures (types 16-23), then slice_pic_parameter_set_id. A few bytes
  // hold them.
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(data, std::min<size_t>(length, 16));
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  const size_t flag_bits = type >= 16 && type <= 23 ? 2 : 1;
  uint32_t pps_id = 0;
  if (!reader.SkipBits(flag_bits) || !reader.ReadExpGolomb(&pps_id) || pps_id > 63) {
    return absl::nullopt;
  }
  return pps_id;
}

bool RtpPacketizerH265::ValidConfig(size_t max_payload_len, size_t last_packet_reduction_len) {
  // An FU piece needs its three header bytes and one data byte; the length
  // fields of an AP hold 16 bits.
  if (max_payload_len <= last_packet_reduction_len || max_payload_len < kFuHeaderSize + 1 ||
      max_payload_len > 0xFFFF) {
    RTC_LOG(LS_ERROR) << "H.265 packetizer refuses max payload " << max_payload_len
                      << " with last packet reduction " << last_packet_reduction_len;
    return false;
  }
  return true;
}

RtpPacketizerH265::RtpPacketizerH265(size_t max_payload_len, size_t last_packet_reduction_len,
                                     H265PacketizationMode packetization_mode)
    : RtpPacketizerH26x(max_payload_len, last_packet_reduction_len, false, kNalHeaderSize,
                        packetization_mode == H265PacketizationMode::NonInterleaved &&
                            ValidConfig(max_payload_len, last_packet_reduction_len)) {}

std::string RtpPacketizerH265::ToString() { return "RtpPacketizerH265"; }

void RtpPacketizerH265::InspectNalUnit(Fragment* fragment) {
  if (NaluType(fragment->data[0]) != kH265Sps) return;
  // Parsed and counted only; the SPS goes out unchanged.
  AddSpsSample(ParseSps(fragment->data + kNalHeaderSize, fragment->length - kNalHeaderSize)
                   ? kSentSpsParsed
                   : kSentSpsParseFailure);
}

void RtpPacketizerH265::WriteAggregationHeader(uint8_t header_byte, uint8_t* out) const {
  out[0] = (header_byte & kFBit) | (kH265Ap << 1);
  out[1] = kSecondHeaderByte;
}

void RtpPacketizerH265::WriteFragmentationHeader(uint8_t header_byte, bool first, bool last,
                                                 uint8_t* out) const {
  out[0] = (header_byte & kFBit) | (kH265Fu << 1);
  out[1] = kSecondHeaderByte;
  out[2] = (first ? kSBit : 0) | (last ? kEBit : 0) | NaluType(header_byte);
}

bool RtpDepacketizerH265::Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) {
  RTC_CHECK(parsed != nullptr);
  if (!StartParse(length)) return false;
  parsed->video_header.ResetCodecHeader<VideoHeaderH265>();
  const bool ok = NaluType(payload[0]) == kH265Fu ? ParseFuNalu(parsed, payload, length)
                                                  : ProcessApOrSingleNalu(parsed, payload, length);
  if (!ok) return false;
  if (has_modified_) {
    parsed->payload = modified_.data();
    parsed->payload_length = modified_.size();
  } else {
    parsed->payload = payload + offset_;
    parsed->payload_length = length_;
  }
  return true;
}

bool RtpDepacketizerH265::ParseFuNalu(ParsedPayload* parsed, const uint8_t* payload,
                                      size_t length) {
  if (length <= kNalHeaderSize) {
    RTC_LOG(LS_ERROR) << "FU-A NAL units truncated.";
    return false;
  }
  const uint8_t type = payload[2] & kTypeMask;
  const bool first = (payload[2] & kSBit) != 0;
  NalUnitInfo nalu{type, -1, -1};
  if (first) {
    SetSlicePpsId(ParseH265SlicePpsId(type, payload + kFuHeaderSize, length - kFuHeaderSize),
                  kFuPpsFailure, type, &nalu);
    const uint8_t nal_header[kNalHeaderSize] = {
        static_cast<uint8_t>((payload[0] & kFBit) | (type << 1)), payload[1]};
    modified_.EnsureCapacity(sizeof(kStartCode) + length - 1);
    modified_.AppendData(kStartCode, sizeof(kStartCode));
    modified_.AppendData(nal_header, kNalHeaderSize);
    modified_.AppendData(payload + kFuHeaderSize, length - kFuHeaderSize);
    has_modified_ = true;
  } else {
    offset_ = kFuHeaderSize;
    length_ = length - kFuHeaderSize;
  }
  parsed->frame_type = IsIrap(type) ? kVideoFrameKey : kVideoFrameDelta;
  SetFragmentHeader(&ResetH26xHeader(&parsed->video_header, kVideoCodecH265, first), type, first,
                    nalu);
  return true;
}

bool RtpDepacketizerH265::ProcessApOrSingleNalu(ParsedPayload* parsed, const uint8_t* payload,
                                                size_t length) {
  VideoPacketHeader& header = parsed->video_header;
  VideoHeaderH26x& h265 = ResetH26xHeader(&header, kVideoCodecH265, true);

  const bool ap = NaluType(payload[0]) == kH265Ap;
  if (!FindUnits(payload, length, ap, kNalHeaderSize)) return false;
  h265.packetization_type = ap ? 1 : 0;
  h265.nalu_type = NaluType(payload[ap ? kApHeaderSize : 0]);

  parsed->frame_type = kVideoFrameDelta;
  modified_.EnsureCapacity(length + sizeof(kStartCode) * unit_offsets_.size());
  has_modified_ = true;
  for (size_t i = 0; i < unit_offsets_.size(); ++i) {
    size_t start = 0;
    size_t end = 0;
    if (!UnitBounds(i, length, kNalHeaderSize, &start, &end)) return false;
    modified_.AppendData(kStartCode, sizeof(kStartCode));
    const uint8_t type = NaluType(payload[start]);
    NalUnitInfo nalu{type, -1, -1};
    const uint8_t* body = payload + start + kNalHeaderSize;
    const size_t body_length = end - start - kNalHeaderSize;
    if (IsIrap(type)) parsed->frame_type = kVideoFrameKey;
    if (type <= 9 || IsIrap(type)) {
      SetSlicePpsId(ParseH265SlicePpsId(type, body, body_length), kSlicePpsFailure, type, &nalu);
    } else if (type == kH265Sps) {
      const absl::optional<H265SpsState> sps = ParseSps(body, body_length);
      AddSpsSample(sps ? kReceivedSpsParsed : kReceivedSpsParseFailure);
      if (sps) {
        header.width = static_cast<uint16_t>(sps->width);
        header.height = static_cast<uint16_t>(sps->height);
        nalu.sps_id = static_cast<int32_t>(sps->sps_seq_parameter_set_id);
      } else {
        RTC_LOG(LS_WARNING) << "Failed to parse SPS id from SPS slice.";
      }
      parsed->frame_type = kVideoFrameKey;
    } else if (type == kH265Pps) {
      ReadPpsIds(body, body_length, &nalu);
    } else if (type == kH265Ap || type == kH265Fu) {
      RTC_LOG(LS_WARNING) << "Unexpected AP or FU received.";
      return false;
    }
    modified_.AppendData(payload + start, end - start);
    AddNalu(&h265, nalu);
  }
  return true;
}

}  // namespace webrtc
