#ifndef MEDIA_ENGINE2_WEBRTC_CALL_RTP_VIDEO_SENDER_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_RTP_VIDEO_SENDER_H_

// The RTP side of one video send stream: one RTP/RTCP module per simulcast
// SSRC, an optional FlexFEC sender and the per-SSRC payload numbering. It
// takes the encoder's images and hands each to the module of its simulcast
// stream; RTCP, FEC parameters and layer bitrates fan out to the modules.
// Which protection schemes (NACK history, RED+ULPFEC, FlexFEC, the frame
// Reed-Solomon FEC) are on is decided once, at creation.
//
//   auto sender = RtpVideoSender::Create(ssrcs, {}, {}, config.rtp, config.rtcp,
//                                        transport, observers, controller, nullptr,
//                                        nullptr);
//   if (!sender) ...  // a header extension was refused
//   sender->SetActive(true);
//
// Thread: images arrive on the encoder's thread, RTCP and protection
// requests on the network and process threads, activation on the send
// stream's queue. `lock_` (recursive) guards the active flag, the modules'
// sending state, the payload numbering and the shared frame id; the module
// fan-outs take no lock of this object (the modules lock themselves).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/call/rtp_payload_params.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class BitrateStatisticsObserver;
class FlexfecSender;
class FrameCountObserver;
class ModuleRtpRtcpImpl;
class OverheadObserver;
class ProcessThread;
class RateLimiter;
class RtcEventLog;
class RtcpIntraFrameObserver;
class RtcpPacketTypeCounterObserver;
class RtcpRttStats;
class RtcpStatisticsCallback;
class RtpTransportControllerSendInterface;
class SendPacketObserver;
class SendSideDelayObserver;
class StreamDataCountersCallback;
class Transport;

// The stream's observers handed to every module; all optional, not owned.
struct RtpSenderObservers {
  RtcpRttStats* rtcp_rtt_stats = nullptr;
  RtcpIntraFrameObserver* intra_frame_callback = nullptr;
  RtcpStatisticsCallback* rtcp_stats = nullptr;
  StreamDataCountersCallback* rtp_stats = nullptr;
  BitrateStatisticsObserver* bitrate_observer = nullptr;
  FrameCountObserver* frame_count_observer = nullptr;
  RtcpPacketTypeCounterObserver* rtcp_type_observer = nullptr;
  SendSideDelayObserver* send_delay_observer = nullptr;
  SendPacketObserver* send_packet_observer = nullptr;
  OverheadObserver* overhead_observer = nullptr;
};

class RtpVideoSender : public VideoEncoder::Callback {
 public:
  // Null, with one error line, when a module refuses one of the configured
  // header extensions: the stream cannot be created. `transport_controller`
  // must outlive the sender (its packet router holds the modules).
  // `video_sender_factory` makes the modules' video halves; unset uses the
  // default one.
  static std::unique_ptr<RtpVideoSender> Create(
      const std::vector<uint32_t>& ssrcs, std::map<uint32_t, RtpState> suspended_ssrcs,
      const std::map<uint32_t, RtpPayloadState>& states, const VideoSendStream::Config::Rtp& rtp,
      const VideoSendStream::Config::Rtcp& rtcp, Transport* send_transport,
      const RtpSenderObservers& observers,
      RtpTransportControllerSendInterface* transport_controller, RtcEventLog* event_log,
      RateLimiter* retransmission_limiter,
      const RTPSender::VideoSenderFactory& video_sender_factory = nullptr);

  ~RtpVideoSender() override;
  RtpVideoSender(const RtpVideoSender&) = delete;
  RtpVideoSender& operator=(const RtpVideoSender&) = delete;

  // VideoEncoder::Callback. Refused (send failed, frame id 0) while
  // inactive, for a module that is not sending, and for a simulcast index
  // beyond the modules.
  Result OnEncodedFrame(const EncodedImage& encoded_image,
                        const CodecSpecificInfo* codec_specific_info,
                        const RtpFragmentationHeader* fragmentation) override;
  // Drops change nothing on the RTP side.
  void ReportDroppedFrame(uint8_t reason) override;

  void RegisterProcessThread(ProcessThread* module_process_thread);
  void DeRegisterProcessThread();

  void SetActive(bool active);
  // One entry per module; missing entries count as false.
  void SetActiveModules(const std::vector<bool>& active_modules);
  bool IsActive();

  void OnNetworkAvailability(bool network_available);
  std::map<uint32_t, RtpState> GetRtpStates() const;
  std::map<uint32_t, RtpPayloadState> GetRtpPayloadStates() const;

  // The configured protection (ULPFEC counts even when it was switched off at
  // creation).
  bool FecEnabled() const;
  bool RsfecEnabled() const;
  bool NackEnabled() const;

  void DeliverRtcp(const uint8_t* packet, size_t length);
  void ProtectionRequest(const FecProtectionParams* delta_params,
                         const FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                         uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps);
  void SetMaxRtpPacketSize(size_t max_rtp_packet_size);
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& bitrate);
  void SetEndToEndTimeEnabled(bool enabled);

  // The modules in SSRC order, for the stream's statistics and for tests.
  const std::vector<std::unique_ptr<ModuleRtpRtcpImpl>>& rtp_modules() const {
    return rtp_modules_;
  }
  bool has_flexfec_sender() const { return flexfec_sender_ != nullptr; }

 private:
  RtpVideoSender(std::map<uint32_t, RtpState> suspended_ssrcs,
                 const VideoSendStream::Config::Rtp& rtp,
                 RtpTransportControllerSendInterface* transport_controller);

  bool Init(const std::vector<uint32_t>& ssrcs, const std::map<uint32_t, RtpPayloadState>& states,
            const VideoSendStream::Config::Rtcp& rtcp, Transport* send_transport,
            const RtpSenderObservers& observers, RtcEventLog* event_log,
            RateLimiter* retransmission_limiter,
            const RTPSender::VideoSenderFactory& video_sender_factory);
  void CreateFlexfecSender();
  bool RegisterExtensions();
  void ConfigureProtection();
  void ConfigureSsrcs();
  void SetActiveModulesLocked(const std::vector<bool>& active_modules);
  bool IsActiveLocked();

  mutable rtc::Mutex lock_;
  bool active_ = false;  // guarded by lock_
  ProcessThread* module_process_thread_ = nullptr;
  std::map<uint32_t, RtpState> suspended_ssrcs_;
  std::unique_ptr<FlexfecSender> flexfec_sender_;
  std::vector<std::unique_ptr<ModuleRtpRtcpImpl>> rtp_modules_;
  const VideoSendStream::Config::Rtp rtp_config_;
  RtpTransportControllerSendInterface* const transport_controller_;
  bool added_to_router_ = false;
  int64_t shared_frame_id_ = 0;           // guarded by lock_
  std::vector<RtpPayloadParams> params_;  // guarded by lock_
};

// What a video send stream asks its transport controller for when the
// controller makes the stream's RTP sender: RtpVideoSender::Create's inputs.
struct VideoSenderRequest {
  const std::vector<uint32_t>& ssrcs;
  const std::map<uint32_t, RtpState>& suspended_ssrcs;
  const std::map<uint32_t, RtpPayloadState>& payload_states;
  const VideoSendStream::Config::Rtp& rtp;
  const VideoSendStream::Config::Rtcp& rtcp;
  Transport* send_transport;
  const RtpSenderObservers& observers;
  RtcEventLog* event_log;
};

// A sender the controller made for a stream: the stream drives `sender` and
// hands its encoded images to `images`, which passes them on to `sender`.
// Both are the controller's.
struct ControlledVideoSender {
  RtpVideoSender* sender = nullptr;
  VideoEncoder::Callback* images = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_RTP_VIDEO_SENDER_H_
