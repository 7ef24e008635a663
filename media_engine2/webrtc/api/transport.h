#ifndef MEDIA_ENGINE2_WEBRTC_API_TRANSPORT_H_
#define MEDIA_ENGINE2_WEBRTC_API_TRANSPORT_H_

// Where the RTP/RTCP modules hand their packets: the engine adapter's audio
// network sink and video network node implement it. RTP packets arrive as
// the packet object itself, so the transport can read the packet's metadata
// (capture time, frame metadata, application data) as well as its bytes.
//
// Thread: the pacer's thread, the module process thread and the encoder
// queues call it; an implementation copies what it keeps before returning.

#include <cstddef>
#include <cstdint>

namespace webrtc {

class RtpPacketToSend;
struct PacketOptions;

class Transport {
 public:
  virtual ~Transport() = default;

  // True when the packet was accepted for sending.
  virtual bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& options) = 0;
  // One serialised RTCP buffer; true when accepted (the RTCP sender counts
  // accepted bytes and drops refused buffers).
  virtual bool SendRtcp(const uint8_t* data, size_t length) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_TRANSPORT_H_
