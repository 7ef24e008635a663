#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_H_

// The receive side of RED with ULPFEC for one video stream: strips the RED
// encapsulation, hands media packets back as plain RTP packets, and hands
// back every media packet that ULPFEC rebuilds.
//
//   auto receiver = UlpfecReceiver::Create(media_ssrc, &callback);
//   receiver->AddReceivedRedPacket(header, data, length, ulpfec_pt);
//   receiver->ProcessReceivedFec();  // delivers to callback
//
// Any thread; the callback runs on the caller of ProcessReceivedFec with no
// lock held, so it may call back in (a recovered packet that is itself RED).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"

namespace webrtc {

class UlpfecReceiver {
 public:
  static std::unique_ptr<UlpfecReceiver> Create(uint32_t ssrc, RecoveredPacketReceiver* callback);

  virtual ~UlpfecReceiver() = default;

  // Splits one RED packet (`header` parsed from it) into a media and/or FEC
  // input and queues them. Answers 0, or -1 for a refused packet.
  virtual int AddReceivedRedPacket(const RTPHeader& header, const uint8_t* incoming_rtp_packet,
                                   size_t packet_length, uint8_t ulpfec_payload_type) = 0;
  // Delivers the queued media packets, decodes, and delivers what was
  // rebuilt. Answers 0.
  virtual int ProcessReceivedFec() = 0;
  virtual FecPacketCounter GetPacketCounter() const = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_H_
