#ifndef MEDIA_ENGINE2_WEBRTC_CALL_RTX_RECEIVE_STREAM_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_RTX_RECEIVE_STREAM_H_

#include <cstdint>
#include <map>

#include "media_engine2/webrtc/call/rtp_demuxer.h"

namespace webrtc {

class ReceiveStatistics;

// Turns retransmitted (RTX) packets back into the media packets they carry
// and hands them to the media stream.
// Thread: the delivering network thread, under the stream receiver
// controller's lock.
class RtxReceiveStream : public RtpPacketSinkInterface {
 public:
  // `associated_payload_types`: RTX payload type -> media payload type.
  // `rtp_receive_statistics` may be null.
  RtxReceiveStream(RtpPacketSinkInterface* media_sink, std::map<int, int> associated_payload_types,
                   uint32_t media_ssrc, ReceiveStatistics* rtp_receive_statistics);
  ~RtxReceiveStream() override;

  void OnRtpPacket(const RtpPacketReceived& rtx_packet) override;

 private:
  RtpPacketSinkInterface* const media_sink_;
  const std::map<int, int> associated_payload_types_;
  const uint32_t media_ssrc_;
  ReceiveStatistics* const rtp_receive_statistics_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_RTX_RECEIVE_STREAM_H_
