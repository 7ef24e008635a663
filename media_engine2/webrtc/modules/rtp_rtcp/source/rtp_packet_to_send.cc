#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {

RtpPacketToSend::RtpPacketToSend(const RtpHeaderExtensionMap& extensions) : RtpPacket(extensions) {}
RtpPacketToSend::RtpPacketToSend(const RtpHeaderExtensionMap& extensions, size_t capacity)
    : RtpPacket(extensions, capacity) {}
RtpPacketToSend::RtpPacketToSend(const RtpPacketToSend&) = default;
RtpPacketToSend::RtpPacketToSend(RtpPacketToSend&&) noexcept = default;
RtpPacketToSend& RtpPacketToSend::operator=(const RtpPacketToSend&) = default;
RtpPacketToSend& RtpPacketToSend::operator=(RtpPacketToSend&&) noexcept = default;
RtpPacketToSend::~RtpPacketToSend() = default;

}  // namespace webrtc
