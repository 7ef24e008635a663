#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"

#include <atomic>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_vui_rewriter.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {

namespace {

constexpr size_t kNalHeaderSize = 1;
constexpr size_t kFuAHeaderSize = 2;
constexpr size_t kLengthFieldSize = 2;
constexpr size_t kStapAHeaderSize = kNalHeaderSize + kLengthFieldSize;
constexpr uint8_t kFBit = 0x80;
constexpr uint8_t kNriMask = 0x60;
constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kSBit = 0x80;
constexpr uint8_t kEBit = 0x40;
constexpr char kSpsValidHistogram[] = "WebRTC.Video.H264.SpsValid";
constexpr char kFuPpsFailure[] =
    "Failed to parse PPS from first fragment of FU-A NAL unit with original type: ";
constexpr char kSlicePpsFailure[] = "Failed to parse PPS id from slice of type: ";

// Samples of the SPS histogram: the receive side 0-3, the send side 4-7.
enum SpsValidEvent {
  kReceivedSpsPocOk = 0,
  kReceivedSpsVuiOk = 1,
  kReceivedSpsRewritten = 2,
  kReceivedSpsParseFailure = 3,
  kSentSpsPocOk = 4,
  kSentSpsVuiOk = 5,
  kSentSpsRewritten = 6,
  kSentSpsParseFailure = 7,
  kSpsRewrittenMax = 8
};

void AddSpsSample(int sample) {
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  metrics::HistogramAddEnumeration(&slot, kSpsValidHistogram, kSpsRewrittenMax, sample);
}

}  // namespace

bool RtpPacketizerH264::ValidConfig(size_t max_payload_len, size_t last_packet_reduction_len,
                                    int32_t mode) {
  if (mode != static_cast<int32_t>(H264PacketizationMode::NonInterleaved) &&
      mode != static_cast<int32_t>(H264PacketizationMode::SingleNalUnit)) {
    RTC_LOG(LS_ERROR) << "Unknown H.264 packetization mode " << mode;
    return false;
  }
  // An FU-A piece needs its two header bytes and one data byte; the length
  // fields of a STAP-A hold 16 bits.
  if (max_payload_len <= last_packet_reduction_len || max_payload_len < kFuAHeaderSize + 1 ||
      max_payload_len > 0xFFFF) {
    RTC_LOG(LS_ERROR) << "H.264 packetizer refuses max payload " << max_payload_len
                      << " with last packet reduction " << last_packet_reduction_len;
    return false;
  }
  return true;
}

RtpPacketizerH264::RtpPacketizerH264(size_t max_payload_len, size_t last_packet_reduction_len,
                                     H264PacketizationMode packetization_mode)
    : RtpPacketizerH26x(max_payload_len, last_packet_reduction_len,
                        packetization_mode == H264PacketizationMode::SingleNalUnit, kNalHeaderSize,
                        ValidConfig(max_payload_len, last_packet_reduction_len,
                                    static_cast<int32_t>(packetization_mode))) {}

std::string RtpPacketizerH264::ToString() { return "RtpPacketizerH264"; }

void RtpPacketizerH264::InspectNalUnit(Fragment* fragment) {
  if (H264::ParseNaluType(fragment->data[0]) != H264::kSps) return;
  auto rewritten = std::make_unique<rtc::Buffer>();
  rewritten->AppendData(fragment->data, kNalHeaderSize);
  absl::optional<SpsParser::SpsState> sps;
  const SpsVuiRewriter::ParseResult result = SpsVuiRewriter::ParseAndRewriteSps(
      fragment->data + kNalHeaderSize, fragment->length - kNalHeaderSize, &sps, rewritten.get());
  switch (result) {
    case SpsVuiRewriter::ParseResult::kVuiRewritten:
      AddSpsSample(kSentSpsRewritten);
      fragment->data = rewritten->data();
      fragment->length = rewritten->size();
      fragment->owned = std::move(rewritten);
      break;
    case SpsVuiRewriter::ParseResult::kPocTypeNoRewrite:
      AddSpsSample(kSentSpsPocOk);
      break;
    case SpsVuiRewriter::ParseResult::kVuiAlreadyOptimal:
      AddSpsSample(kSentSpsVuiOk);
      break;
    case SpsVuiRewriter::ParseResult::kParseFailed:
      AddSpsSample(kSentSpsParseFailure);
      break;
  }
}

void RtpPacketizerH264::WriteAggregationHeader(uint8_t header_byte, uint8_t* out) const {
  out[0] = (header_byte & (kFBit | kNriMask)) | H264::kStapA;
}

void RtpPacketizerH264::WriteFragmentationHeader(uint8_t header_byte, bool first, bool last,
                                                 uint8_t* out) const {
  out[0] = (header_byte & (kFBit | kNriMask)) | H264::kFuA;
  out[1] = (first ? kSBit : 0) | (last ? kEBit : 0) | (header_byte & kTypeMask);
}

bool RtpDepacketizerH264::Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) {
  RTC_CHECK(parsed != nullptr);
  if (!StartParse(length)) return false;
  parsed->video_header.ResetCodecHeader<VideoHeaderH264>();
  const bool ok = H264::ParseNaluType(payload[0]) == H264::kFuA
                      ? ParseFuaNalu(parsed, payload, length)
                      : ProcessStapAOrSingleNalu(parsed, payload, length);
  if (!ok) return false;
  parsed->payload = (has_modified_ ? modified_.data() : payload) + offset_;
  parsed->payload_length = length_;
  return true;
}

bool RtpDepacketizerH264::ParseFuaNalu(ParsedPayload* parsed, const uint8_t* payload,
                                       size_t length) {
  if (length < kFuAHeaderSize) {
    RTC_LOG(LS_ERROR) << "FU-A NAL units truncated.";
    return false;
  }
  const uint8_t type = payload[1] & kTypeMask;
  const bool first = (payload[1] & kSBit) != 0;
  NalUnitInfo nalu{type, -1, -1};
  if (first) {
    offset_ = 0;
    length_ = length - 1;
    SetSlicePpsId(PpsParser::ParsePpsIdFromSlice(payload + kFuAHeaderSize, length - kFuAHeaderSize),
                  kFuPpsFailure, type, &nalu);
    if (type == H264::kIdr || type == H264::kSlice) {
      SetFirstMb(
          PpsParser::ParseFirstMbFromSlice(payload + kFuAHeaderSize, length - kFuAHeaderSize),
          &nalu);
    }
    // The NAL unit rebuilt with its header: the FU header byte is replaced.
    modified_.SetData(payload + 1, length - 1);
    modified_.data()[0] = (payload[0] & (kFBit | kNriMask)) | type;
    has_modified_ = true;
  } else {
    offset_ = kFuAHeaderSize;
    length_ = length - kFuAHeaderSize;
  }
  parsed->frame_type = type == H264::kIdr ? kVideoFrameKey : kVideoFrameDelta;
  SetFragmentHeader(&ResetH26xHeader(&parsed->video_header, kVideoCodecH264, first), type, first,
                    nalu);
  return true;
}

bool RtpDepacketizerH264::ProcessStapAOrSingleNalu(ParsedPayload* parsed, const uint8_t* payload,
                                                   size_t length) {
  VideoPacketHeader& header = parsed->video_header;
  VideoHeaderH26x& h264 = ResetH26xHeader(&header, kVideoCodecH264, true);

  const bool stap_a = H264::ParseNaluType(payload[0]) == H264::kStapA;
  if (!FindUnits(payload, length, stap_a, kNalHeaderSize)) return false;
  h264.packetization_type = stap_a ? 1 : 0;
  h264.nalu_type = payload[stap_a ? kStapAHeaderSize : 0] & kTypeMask;

  parsed->frame_type = kVideoFrameDelta;
  for (size_t i = 0; i < unit_offsets_.size(); ++i) {
    size_t start = 0;
    size_t end = 0;
    if (!UnitBounds(i, length, kNalHeaderSize, &start, &end)) return false;
    const uint8_t type = payload[start] & kTypeMask;
    NalUnitInfo nalu{type, -1, -1};
    const uint8_t* body = payload + start + kNalHeaderSize;
    const size_t body_length = end - start - kNalHeaderSize;
    switch (type) {
      case H264::kSps: {
        // The payload up to the SPS body, then the rewritten body, then the
        // rest of the payload.
        rtc::Buffer output(payload, start + kNalHeaderSize);
        absl::optional<SpsParser::SpsState> sps;
        const SpsVuiRewriter::ParseResult result =
            SpsVuiRewriter::ParseAndRewriteSps(body, body_length, &sps, &output);
        switch (result) {
          case SpsVuiRewriter::ParseResult::kVuiRewritten: {
            const size_t sps_length = output.size() - start;
            if (stap_a && sps_length > 0xFFFF) {
              // The rewritten SPS no longer fits its length field: keep the
              // original bytes.
              AddSpsSample(kReceivedSpsParseFailure);
              break;
            }
            if (has_modified_) {
              RTC_LOG(LS_WARNING)
                  << "More than one H264 SPS NAL units needing rewriting found within a single "
                     "STAP-A packet. Keeping the first and rewriting the last.";
            }
            if (stap_a) {
              WriteBigEndian16(output.data() + start - kLengthFieldSize,
                               static_cast<uint16_t>(sps_length));
            }
            output.AppendData(payload + end, length - end);
            modified_ = std::move(output);
            has_modified_ = true;
            length_ = modified_.size();
            AddSpsSample(kReceivedSpsRewritten);
            break;
          }
          case SpsVuiRewriter::ParseResult::kPocTypeNoRewrite:
            AddSpsSample(kReceivedSpsPocOk);
            break;
          case SpsVuiRewriter::ParseResult::kVuiAlreadyOptimal:
            AddSpsSample(kReceivedSpsVuiOk);
            break;
          case SpsVuiRewriter::ParseResult::kParseFailed:
            AddSpsSample(kReceivedSpsParseFailure);
            break;
        }
        if (sps) {
          header.width = static_cast<uint16_t>(sps->width);
          header.height = static_cast<uint16_t>(sps->height);
          nalu.sps_id = static_cast<int32_t>(sps->seq_parameter_set_id);
        } else {
          RTC_LOG(LS_WARNING) << "Failed to parse SPS id from SPS slice.";
        }
        parsed->frame_type = kVideoFrameKey;
        break;
      }
      case H264::kPps:
        ReadPpsIds(body, body_length, &nalu);
        break;
      case H264::kIdr:
        parsed->frame_type = kVideoFrameKey;
        [[fallthrough]];
      case H264::kSlice:
        SetSlicePpsId(PpsParser::ParsePpsIdFromSlice(body, body_length), kSlicePpsFailure, type,
                      &nalu);
        SetFirstMb(PpsParser::ParseFirstMbFromSlice(body, body_length), &nalu);
        break;
      case H264::kStapA:
      case H264::kFuA:
        RTC_LOG(LS_WARNING) << "Unexpected STAP-A or FU-A received.";
        return false;
      default:
        // Delimiters, end of sequence or stream, filler, SEI, STAP-B, MTAP,
        // FU-B and the rest: handed on without ids.
        break;
    }
    AddNalu(&h264, nalu);
  }
  return true;
}

}  // namespace webrtc
