#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TRANSPORT_CONTROLLER_SEND_WRAPPER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TRANSPORT_CONTROLLER_SEND_WRAPPER_H_

// The send side of a call's transport: the task queue the audio send
// streams run their work on, the call's rate limits and sent-packet notes,
// and the network controller factory chosen for the call. It has no pacer:
// streams send their packets as they make them, and no congestion
// controller runs yet, so no target rate is announced and transport
// feedback is not sent.
//
//   auto wrapper = std::make_unique<TransportControllerSendWrapper>(clock, log, factory, config);
//   auto call = webrtc::Call::Create(config, std::move(wrapper), &streams);
//
// Threads: configured by the call on its configuration thread; packet notes
// arrive on the network threads; the state below is behind one mutex.

#include <cstdint>

#include "media_engine2/qovix/call/call.h"
#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_control.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace webrtc {
class Clock;
class RtcEventLog;
}  // namespace webrtc

namespace qovix {
namespace rtc {

// NOLINTBEGIN(readability-identifier-naming): the media engine's names.
class TransportControllerSendWrapper : public webrtc::CallTransportController,
                                       public webrtc::RtpTransportControllerSendInterface,
                                       public webrtc::RemoteBitrateObserver,
                                       public webrtc::TransportFeedbackSenderInterface {
 public:
  // `factory` may be null (the default controller); it and `event_log`
  // outlive the wrapper.
  TransportControllerSendWrapper(webrtc::Clock* clock, webrtc::RtcEventLog* event_log,
                                 webrtc::NetworkControllerFactory* factory,
                                 const webrtc::Call::Config& config);
  ~TransportControllerSendWrapper() override;
  TransportControllerSendWrapper(const TransportControllerSendWrapper&) = delete;
  TransportControllerSendWrapper& operator=(const TransportControllerSendWrapper&) = delete;

  // The call's side.
  void SetTargetRateObserver(TargetRateObserver* observer) override;
  void SetNetworkAvailable(bool available) override;
  void SetSendBitrateLimits(int32_t min_send_bitrate_bps, int32_t max_padding_bitrate_bps,
                            int32_t total_bitrate_bps) override;
  void SetPacketFeedbackAvailable(bool available) override;
  int64_t PacerQueueDelayMs() const override { return 0; }
  int64_t FirstPacketTimeMs() const override;
  void HandleSentPacket(int64_t packet_id, int64_t send_time_ms) override;
  void NotifySequenceSent(int32_t sequence_number) override;
  webrtc::RemoteBitrateObserver* RemoteBitrateObserverFace() override { return this; }
  webrtc::TransportFeedbackSenderInterface* FeedbackSenderFace() override { return this; }

  // The streams' side.
  ::rtc::TaskQueue* GetWorkerQueue() override { return &queue_; }
  webrtc::PacketRouter* packet_router() override { return nullptr; }
  webrtc::TransportFeedbackObserver* transport_feedback_observer() override { return nullptr; }
  webrtc::RtpPacketSender* packet_sender() override { return nullptr; }
  void RegisterPacketFeedbackObserver(webrtc::PacketFeedbackObserver* observer) override;
  void DeRegisterPacketFeedbackObserver(webrtc::PacketFeedbackObserver* observer) override;
  void EnablePeriodicAlrProbing(bool enable) override;
  webrtc::RtcpBandwidthObserver* GetBandwidthObserver() override { return nullptr; }
  void SetAllocatedBitrateWithoutFeedback(uint32_t bitrate_bps) override;

  // The receive side's estimates and feedback: dropped until a congestion
  // controller runs.
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override;
  bool SendTransportFeedback(webrtc::rtcp::TransportFeedback* packet) override;

  webrtc::NetworkControllerFactory* networkControllerFactory() const { return factory_; }
  webrtc::RtcEventLog* eventLog() const { return event_log_; }
  int32_t minBitrateBps() const { return min_bitrate_bps_; }
  int32_t startBitrateBps() const { return start_bitrate_bps_; }
  int32_t maxBitrateBps() const { return max_bitrate_bps_; }
  bool networkAvailable() const;
  // NOLINTEND(readability-identifier-naming)

 private:
  webrtc::Clock* const clock_;
  webrtc::RtcEventLog* const event_log_;
  webrtc::NetworkControllerFactory* const factory_;
  const int32_t min_bitrate_bps_;
  const int32_t start_bitrate_bps_;
  const int32_t max_bitrate_bps_;

  mutable commons::Mutex mutex_;
  TargetRateObserver* observer_ GUARDED_BY(mutex_) = nullptr;
  webrtc::PacketFeedbackObserver* feedback_observer_ GUARDED_BY(mutex_) = nullptr;
  bool network_available_ GUARDED_BY(mutex_) = false;
  int64_t first_packet_ms_ GUARDED_BY(mutex_) = -1;
  uint32_t allocated_without_feedback_bps_ GUARDED_BY(mutex_) = 0;
  // Last: its tasks may still touch the members above while it stops.
  ::rtc::TaskQueue queue_{"rtp_send_controller"};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TRANSPORT_CONTROLLER_SEND_WRAPPER_H_
