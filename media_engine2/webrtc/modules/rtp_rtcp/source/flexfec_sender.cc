#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_sender.h"

#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/rtc_base/helpers.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

namespace {

constexpr size_t kFlexfecMaxHeaderSize = 32;
constexpr int64_t kPacketLogIntervalMs = 10000;
constexpr int kMsToRtpTimestamp = 90;

bool IsSupportedExtension(const std::string& uri) {
  return uri == TransmissionTimeOffset::kUri || uri == AbsoluteSendTime::kUri ||
         uri == TransportSequenceNumber::kUri || uri == MediaId::kUri ||
         uri == VideoMetadataEndToEndTime::kUri;
}

}  // namespace

FlexfecSender::FlexfecSender(int payload_type, uint32_t ssrc, uint32_t protected_media_ssrc,
                             const std::string& mid,
                             const std::vector<RtpHeaderExtensionEntry>& rtp_header_extensions,
                             const std::vector<ExtensionSize>& extension_sizes,
                             const RtpState* rtp_state, Clock* clock)
    : clock_(clock),
      payload_type_(payload_type),
      ssrc_(ssrc),
      mid_(mid),
      ulpfec_generator_(ForwardErrorCorrection::CreateFlexfec(ssrc, protected_media_ssrc)) {
  if (rtp_state != nullptr) {
    timestamp_offset_ = rtp_state->start_timestamp;
    seq_num_ = rtp_state->sequence_number;
  } else {
    // From the secure source, as the RTP sender's own numbers.
    timestamp_offset_ = rtc::RandomId32();
    seq_num_ = RTPSender::RandomStartSequenceNumber();
  }
  for (const RtpHeaderExtensionEntry& extension : rtp_header_extensions) {
    if (!IsSupportedExtension(extension.uri)) {
      RTC_LOG(LS_INFO) << "FlexfecSender only supports RTP header extensions for "
                          "BWE and MID, so the extension "
                       << extension.ToString() << " will not be used.";
      continue;
    }
    rtp_header_extension_map_.RegisterByUri(extension.id, extension.uri);
  }
  header_extensions_size_ =
      static_cast<size_t>(RtpHeaderExtensionSize(extension_sizes, rtp_header_extension_map_));
}

FlexfecSender::~FlexfecSender() = default;

void FlexfecSender::SetFecParameters(const FecProtectionParams& params) {
  ulpfec_generator_.SetFecParameters(params);
}

bool FlexfecSender::AddRtpPacketAndGenerateFec(const RtpPacketToSend& packet) {
  return ulpfec_generator_.AddRtpPacketAndGenerateFec(packet.data(), packet.payload_size(),
                                                      packet.headers_size()) == 0;
}

bool FlexfecSender::FecAvailable() const { return ulpfec_generator_.FecAvailable(); }

std::vector<std::unique_ptr<RtpPacketToSend>> FlexfecSender::GetFecPackets() {
  std::vector<std::unique_ptr<RtpPacketToSend>> fec_packets;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  for (const ForwardErrorCorrection::Packet* fec_packet :
       ulpfec_generator_.generated_fec_packets()) {
    auto packet = std::make_unique<RtpPacketToSend>(rtp_header_extension_map_);
    packet->SetMarker(false);
    packet->SetPayloadType(static_cast<uint8_t>(payload_type_));
    packet->SetSequenceNumber(seq_num_++);
    packet->SetTimestamp(timestamp_offset_ + static_cast<uint32_t>(kMsToRtpTimestamp * now_ms));
    packet->set_capture_time_ms(now_ms);
    packet->SetSsrc(ssrc_);
    packet->ReserveExtension<AbsoluteSendTime>();
    packet->ReserveExtension<TransmissionTimeOffset>();
    packet->ReserveExtension<TransportSequenceNumber>();
    if (!mid_.empty()) packet->SetExtension<MediaId>(mid_);
    uint8_t* payload = packet->AllocatePayload(fec_packet->length);
    if (payload == nullptr) continue;
    memcpy(payload, fec_packet->data, fec_packet->length);
    fec_packets.push_back(std::move(packet));
  }
  ulpfec_generator_.ResetState();

  if (!fec_packets.empty() && (last_generated_packet_ms_ < 0 ||
                               now_ms - last_generated_packet_ms_ > kPacketLogIntervalMs)) {
    RTC_LOG(LS_VERBOSE) << "Generated " << fec_packets.size()
                        << " FlexFEC packets with payload type: " << payload_type_
                        << " and SSRC: " << ssrc_ << ".";
    last_generated_packet_ms_ = now_ms;
  }
  return fec_packets;
}

size_t FlexfecSender::MaxPacketOverhead() const {
  return header_extensions_size_ + kFlexfecMaxHeaderSize;
}

RtpState FlexfecSender::GetRtpState() const {
  // The rest stays at the record's defaults: nothing sent on the media's clock.
  RtpState state;
  state.sequence_number = seq_num_;
  state.start_timestamp = timestamp_offset_;
  return state;
}

}  // namespace webrtc
