#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_

// The RTP/RTCP module: these faces and the records in rtp_rtcp/include/; in
// rtp_rtcp/source/: RTP packets and header extensions (rtp_packet.h,
// rtp_header_extensions.h), payload formats (rtp_format.h, rtp_format_h264.h,
// rtp_format_vp8.h, ...), the packet history (rtp_packet_history.h), ULPFEC and
// FlexFEC (forward_error_correction.h, flexfec_sender.h, flexfec_receiver.h),
// the RTP senders (rtp_sender.h, rtp_sender_audio.h with its DTMF queue in
// dtmf_queue.h, rtp_sender_video.h), RTCP sending and receiving (rtcp_sender.h,
// rtcp_receiver.h), receive statistics (receive_statistics.h), the RTP log
// events (rtp_log_events.h), and every RTCP packet type
// (rtp_rtcp/source/rtcp_packet/). Readers of received bytes stay inside them.
//
// The faces of the per-stream RTP/RTCP module that the packet router drives:
// the sending module the pacer's turns go to, and the RTCP feedback sender
// through which REMB and transport-wide feedback leave. Every RTP/RTCP
// module is both; receive-only modules are registered as feedback senders
// alone. The router also offers the receive side one face of its own,
// TransportFeedbackSenderInterface.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

namespace rtcp {
class TransportFeedback;
}  // namespace rtcp

// RTX send status bits.
enum RtxMode : int {
  kRtxOff = 0,
  kRtxRetransmitted = 1,      // retransmissions go over RTX
  kRtxRedundantPayloads = 2,  // padding may resend real payload over RTX
};

// The RTCP side of a module as the router uses it.
// Thread: any; the module locks itself.
class RtcpFeedbackSenderInterface {
 public:
  virtual ~RtcpFeedbackSenderInterface() = default;
  virtual uint32_t SSRC() const = 0;
  // Sends `packet` (its sender SSRC already set) at once; false when the
  // module cannot send RTCP now.
  virtual bool SendFeedbackPacket(const rtcp::TransportFeedback& packet) = 0;
  // Includes REMB with `bitrate_bps` for `ssrcs` in the module's RTCP from
  // now on, until UnsetRemb.
  virtual void SetRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs) = 0;
  virtual void UnsetRemb() = 0;
};

// The sending module. TimeToSendPacket and TimeToSendPadding come from the
// pacer's thread without the pacer's lock.
class RtpRtcp : public RtcpFeedbackSenderInterface {
 public:
  ~RtpRtcp() override = default;
  virtual bool SendingMedia() const = 0;
  // The FlexFEC stream's SSRC when the module protects with FlexFEC.
  virtual absl::optional<uint32_t> FlexfecSsrc() const = 0;
  // RtxMode bits.
  virtual int RtxSendStatus() const = 0;
  // True when a transport-wide sequence number, absolute send time or
  // transmission time offset extension is registered.
  virtual bool HasBweExtensions() const = 0;
  // Sends the stored packet; true when sent or no longer to be sent.
  virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                                bool retransmission, const PacedPacketInfo& pacing_info) = 0;
  // Sends up to about `bytes` of padding; answers the bytes sent.
  virtual size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) = 0;
};

// Where the receive side hands the transport-wide feedback it built.
class TransportFeedbackSenderInterface {
 public:
  virtual ~TransportFeedbackSenderInterface() = default;
  // The sender SSRC of `packet` is set to the module that sends it. False
  // when no module would send it.
  virtual bool SendTransportFeedback(rtcp::TransportFeedback* packet) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
