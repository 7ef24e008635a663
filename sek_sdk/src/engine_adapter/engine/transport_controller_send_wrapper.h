#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TRANSPORT_CONTROLLER_SEND_WRAPPER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TRANSPORT_CONTROLLER_SEND_WRAPPER_H_

// The send side of an SDK call's transport: the media engine's RTP
// transport controller (packet router, pacer, send-side congestion
// controller on "rtp_send_controller"), made from the call's rate limits and
// the network controller factory the manager chose for the call, and
// keeping what it was made with for the manager's checks.
//
//   auto wrapper = std::make_unique<TransportControllerSendWrapper>(clock, log, factory, config);
//   auto call = webrtc::Call::Create(config, std::move(wrapper), &streams);
//
// Transport-wide feedback that reaches the call's send streams drives the
// controller's target rate, which the call hands its bitrate allocator.
//
// Video senders made through createVideoSenderWrapper() (one SSRC each) are
// wrapped to time the images they carry for the statistics collector, and
// kept by SSRC. The call's video send streams of one SSRC get theirs that
// way (CreateStreamVideoSender); the others make their own.
//
// Thread: as RtpTransportControllerSend; the recorded availability is
// behind its own mutex.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/call/rtp_transport_controller_send.h"
#include "sek_sdk/src/engine_adapter/engine/rtp_video_sender_wrapper.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace webrtc {
class Clock;
class NetworkControllerFactory;
class RtcEventLog;
}  // namespace webrtc

namespace qovix {
namespace rtc {

// NOLINTBEGIN(readability-identifier-naming): the media engine's names.
class TransportControllerSendWrapper : public webrtc::RtpTransportControllerSend {
 public:
  // `clock` null: the process real-time clock. `factory` may be null (the
  // congestion controller's built-in controller); it and `event_log`
  // outlive the wrapper.
  TransportControllerSendWrapper(webrtc::Clock* clock, webrtc::RtcEventLog* event_log,
                                 webrtc::NetworkControllerFactory* factory,
                                 const webrtc::Call::Config& config);
  ~TransportControllerSendWrapper() override;
  TransportControllerSendWrapper(const TransportControllerSendWrapper&) = delete;
  TransportControllerSendWrapper& operator=(const TransportControllerSendWrapper&) = delete;

  void SetNetworkAvailable(bool available) override;
  // A send stream's sender through createVideoSenderWrapper(): the stream's
  // images pass the wrapper. False (the stream makes its own) when that
  // answers null.
  bool CreateStreamVideoSender(const webrtc::VideoSenderRequest& request,
                               webrtc::ControlledVideoSender* out) override;
  // The wrapper of `sender`, destroyed; a sender of no wrapper is ignored.
  void DestroyStreamVideoSender(webrtc::RtpVideoSender* sender) override;

  webrtc::NetworkControllerFactory* networkControllerFactory() const { return factory_; }
  webrtc::RtcEventLog* eventLog() const { return event_log_; }
  int32_t minBitrateBps() const { return min_bitrate_bps_; }
  int32_t startBitrateBps() const { return start_bitrate_bps_; }
  int32_t maxBitrateBps() const { return max_bitrate_bps_; }
  bool networkAvailable() const;

  // Null when `ssrcs` does not hold exactly one SSRC (nothing is made) or
  // when the engine cannot make the sender. The wrapper replaces an earlier
  // one of the same SSRC in the table; it lives until destroyed here or until
  // this controller goes. Configuration thread, as the engine's operation.
  RtpVideoSenderWrapper* createVideoSenderWrapper(
      const std::vector<uint32_t>& ssrcs,
      const std::map<uint32_t, webrtc::RtpState>& suspended_ssrcs,
      const std::map<uint32_t, webrtc::RtpPayloadState>& payload_states,
      const webrtc::VideoSendStream::Config::Rtp& rtp_config,
      const webrtc::VideoSendStream::Config::Rtcp& rtcp_config, webrtc::Transport* send_transport,
      const webrtc::RtpSenderObservers& observers, webrtc::RtcEventLog* event_log);
  // A wrapper not made here is ignored.
  void destroyVideoSenderWrapper(RtpVideoSenderWrapper* sender);
  // The table's sender of `ssrc`, or null (any thread).
  RtpVideoSenderWrapper* videoSenderWrapper(uint32_t ssrc) const;
  size_t videoSenderWrapperCount() const;
  // NOLINTEND(readability-identifier-naming)

 private:
  webrtc::RtcEventLog* const event_log_;
  webrtc::NetworkControllerFactory* const factory_;
  const int32_t min_bitrate_bps_;
  const int32_t start_bitrate_bps_;
  const int32_t max_bitrate_bps_;

  mutable commons::Mutex mutex_;
  bool network_available_ GUARDED_BY(mutex_) = false;
  std::unordered_map<uint32_t, RtpVideoSenderWrapper*> senders_by_ssrc_ GUARDED_BY(mutex_);
  // Every wrapper made and not yet destroyed (a replaced one stays here).
  std::vector<std::unique_ptr<RtpVideoSenderWrapper>> senders_ GUARDED_BY(mutex_);
  webrtc::Clock* const clock_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TRANSPORT_CONTROLLER_SEND_WRAPPER_H_
