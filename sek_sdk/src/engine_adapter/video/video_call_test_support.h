#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_CALL_TEST_SUPPORT_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_CALL_TEST_SUPPORT_H_

// The call's send-side controller for the video call tests: the RTP face the
// SDK's streams look for, with a packet router and nothing else (no pacer, so
// packets leave as they are made; rates only when a test tells them).

#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "testing/media_engine_fakes/fake_call_streams.h"

namespace qovix {
namespace testing {

class RouterOnlyController : public FakeCallTransportController,
                             public webrtc::RtpTransportControllerSendInterface {
 public:
  ::rtc::TaskQueue* GetWorkerQueue() override { return nullptr; }
  webrtc::PacketRouter* packet_router() override { return &router_; }
  webrtc::TransportFeedbackObserver* transport_feedback_observer() override { return nullptr; }
  webrtc::RtpPacketSender* packet_sender() override { return nullptr; }
  void RegisterPacketFeedbackObserver(webrtc::PacketFeedbackObserver*) override {}
  void DeRegisterPacketFeedbackObserver(webrtc::PacketFeedbackObserver*) override {}
  void EnablePeriodicAlrProbing(bool) override {}
  webrtc::RtcpBandwidthObserver* GetBandwidthObserver() override { return nullptr; }
  void SetAllocatedBitrateWithoutFeedback(uint32_t) override {}

 private:
  webrtc::PacketRouter router_;
};

}  // namespace testing
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_CALL_TEST_SUPPORT_H_
