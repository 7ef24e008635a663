#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_IMPL_H_

#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

// Thread: any; all state is guarded by mutex_, which is never held while the
// callback runs.
class UlpfecReceiverImpl : public UlpfecReceiver {
 public:
  UlpfecReceiverImpl(uint32_t ssrc, RecoveredPacketReceiver* callback);
  ~UlpfecReceiverImpl() override;

  int AddReceivedRedPacket(const RTPHeader& header, const uint8_t* incoming_rtp_packet,
                           size_t packet_length, uint8_t ulpfec_payload_type) override;
  int ProcessReceivedFec() override;
  FecPacketCounter GetPacketCounter() const override;

 private:
  const uint32_t ssrc_;
  RecoveredPacketReceiver* const recovered_packet_callback_;
  mutable rtc::Mutex mutex_;
  std::unique_ptr<ForwardErrorCorrection> fec_;
  ForwardErrorCorrection::RecoveredPacketList recovered_packets_;
  std::vector<std::unique_ptr<ForwardErrorCorrection::ReceivedPacket>> received_packets_;
  FecPacketCounter packet_counter_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_IMPL_H_
