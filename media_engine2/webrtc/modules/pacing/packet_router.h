#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_PACING_PACKET_ROUTER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_PACING_PACKET_ROUTER_H_

// The hub between the pacer and the RTP/RTCP modules of one call's send
// side: it sends each paced packet through the module that owns its SSRC,
// picks the modules that pad, hands out transport-wide sequence numbers,
// sends the receive-side estimate as REMB through one chosen module (at most
// every 200 ms unless the estimate drops by more than 3 %), and sends
// transport-wide feedback through the first module that takes it:
//
//   PacketRouter router;
//   router.AddSendRtpModule(&video_module, /*remb_candidate=*/true);
//   PacedSender pacer(clock, &router, event_log);
//
// Thread: TimeToSendPacket and TimeToSendPadding run on the pacer's thread,
// module registration on the worker that creates streams,
// OnReceiveBitrateChanged on the network or process thread;
// AllocateSequenceNumber takes no lock. The REMB lock is released before the
// modules lock is taken.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "media_engine2/webrtc/modules/pacing/paced_sender.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class PacketRouter : public PacedSender::PacketSender,
                     public TransportSequenceNumberAllocator,
                     public RemoteBitrateObserver,
                     public TransportFeedbackSenderInterface {
 public:
  static constexpr int64_t kRembSendIntervalMs = 200;

  PacketRouter();
  ~PacketRouter() override;
  PacketRouter(const PacketRouter&) = delete;
  PacketRouter& operator=(const PacketRouter&) = delete;

  // Modules that may pad with real payload over RTX are asked first.
  void AddSendRtpModule(RtpRtcp* rtp_module, bool remb_candidate);
  void RemoveSendRtpModule(RtpRtcp* rtp_module);
  void AddReceiveRtpModule(RtcpFeedbackSenderInterface* rtcp_sender, bool remb_candidate);
  void RemoveReceiveRtpModule(RtcpFeedbackSenderInterface* rtcp_sender);

  // PacedSender::PacketSender. A packet whose SSRC no module sends counts as
  // sent, so the pacer does not retry it forever.
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission, const PacedPacketInfo& pacing_info) override;
  size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) override;

  // TransportSequenceNumberAllocator: 1, 2, ... 65535, 0, ...
  uint16_t AllocateSequenceNumber() override;

  // RemoteBitrateObserver.
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override;

  // TransportFeedbackSenderInterface.
  bool SendTransportFeedback(rtcp::TransportFeedback* packet) override;

 private:
  bool SendRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs);
  // With the modules lock held.
  void AddRembModuleCandidate(RtcpFeedbackSenderInterface* candidate, bool media_sender);
  void MaybeRemoveRembModuleCandidate(RtcpFeedbackSenderInterface* candidate, bool media_sender);
  void UnsetActiveRembModule();
  void DetermineActiveRembModule();

  rtc::Mutex modules_lock_;
  std::list<RtpRtcp*> rtp_send_modules_;
  RtpRtcp* last_send_module_ = nullptr;
  std::vector<RtcpFeedbackSenderInterface*> rtp_receive_modules_;

  rtc::Mutex remb_lock_;
  int64_t last_remb_time_ms_;
  int64_t last_send_bitrate_bps_ = 0;
  int64_t bitrate_bps_ = 0;

  std::vector<RtcpFeedbackSenderInterface*> sender_remb_candidates_;
  std::vector<RtcpFeedbackSenderInterface*> receiver_remb_candidates_;
  RtcpFeedbackSenderInterface* active_remb_module_ = nullptr;

  std::atomic<int> transport_seq_{0};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_PACING_PACKET_ROUTER_H_
