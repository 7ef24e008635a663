#include "media_engine2/webrtc/video/video_send_stream.h"

#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace internal {
namespace {

constexpr size_t kRtpHeaderBytes = 12;
constexpr size_t kFlexfecOverheadBytes = 32;
constexpr size_t kUlpfecOverheadBytes = 18;
constexpr size_t kRedOverheadBytes = 1;
constexpr size_t kRtxHeaderBytes = 2;

constexpr ExtensionSize kMediaExtensionSizes[] = {
    {kRtpExtensionAbsoluteSendTime, 3},
    {kRtpExtensionTransmissionTimeOffset, 3},
    {kRtpExtensionTransportSequenceNumber, 2},
    {kRtpExtensionPlayoutDelay, 3},
    {kRtpExtensionVideoRotation, 1},
    {kRtpExtensionVideoContentType, 1},
    {kRtpExtensionVideoTiming, 13},
    {kRtpExtensionMid, 16},
    {kRtpExtensionVideoRefFrameNumber, 4},
    {kRtpExtensionVideoFlag, 4},
};
constexpr ExtensionSize kFecExtensionSizes[] = {
    {kRtpExtensionAbsoluteSendTime, 3},
    {kRtpExtensionTransmissionTimeOffset, 3},
    {kRtpExtensionTransportSequenceNumber, 2},
    {kRtpExtensionPlayoutDelay, 3},
    {kRtpExtensionMid, 16},
};

}  // namespace

size_t VideoSendStream::MaxPayloadLength(const VideoSendStream::Config& config) {
  size_t header = kRtpHeaderBytes;
  size_t fec_extensions = 0;
  if (!config.rtp.extensions.empty()) {
    const RtpHeaderExtensionMap map(config.rtp.extensions);
    header += static_cast<size_t>(RtpHeaderExtensionSize(kMediaExtensionSizes, map));
    fec_extensions = static_cast<size_t>(RtpHeaderExtensionSize(kFecExtensionSizes, map));
  }
  if (config.rtp.flexfec.payload_type >= 0) {
    header += fec_extensions + kFlexfecOverheadBytes;
  } else {
    if (config.rtp.ulpfec.ulpfec_payload_type >= 0) header += fec_extensions + kUlpfecOverheadBytes;
    if (config.rtp.ulpfec.red_payload_type >= 0) header += kRedOverheadBytes;
  }
  if (config.rtp.rtx.payload_type >= 0) header += kRtxHeaderBytes;
  const size_t max_packet = static_cast<size_t>(std::max(0, config.rtp.max_packet_size));
  return max_packet > header ? max_packet - header : 0;
}

VideoSendStream::VideoSendStream(
    int num_cpu_cores, ProcessThread* module_process_thread, rtc::TaskQueue* worker_queue,
    RtpTransportControllerSendInterface* transport, BitrateAllocatorInterface* bitrate_allocator,
    RtcEventLog* event_log, VideoSendStream::Config config, VideoEncoderConfig encoder_config,
    const std::map<uint32_t, RtpState>& suspended_ssrcs,
    const std::map<uint32_t, RtpPayloadState>& suspended_payload_states,
    std::unique_ptr<FecController> fec_controller,
    std::unique_ptr<VideoStreamEncoder> video_stream_encoder, RttStats* call_stats,
    SendPacketObserver* send_delay_stats)
    : worker_queue_(worker_queue),
      stats_proxy_(RealTimeClock(), config, encoder_config.content_type),
      config_(std::move(config)),
      content_type_(encoder_config.content_type),
      module_process_thread_(module_process_thread),
      video_stream_encoder_(std::move(video_stream_encoder)) {
  if (video_stream_encoder_ == nullptr) {
    video_stream_encoder_ = std::make_unique<VideoStreamEncoder>(
        static_cast<uint32_t>(std::max(1, num_cpu_cores)), &stats_proxy_, config_.encoder_settings,
        config_.pre_encode_callback, std::make_unique<OveruseFrameDetector>(&stats_proxy_));
  }
  auto fec = std::make_shared<std::unique_ptr<FecController>>(std::move(fec_controller));
  const int max_bitrate = encoder_config.max_bitrate_bps;
  const double priority = encoder_config.bitrate_priority;
  RunOnWorker([&] {
    impl_ = VideoSendStreamImpl::Create(&stats_proxy_, worker_queue_, transport, bitrate_allocator,
                                        video_stream_encoder_.get(), &config_, max_bitrate,
                                        priority, suspended_ssrcs, suspended_payload_states,
                                        static_cast<int>(content_type_), std::move(*fec), nullptr,
                                        event_log, call_stats, send_delay_stats);
  });
  if (impl_ == nullptr) {
    RTC_LOG(LS_ERROR) << "Video send stream not created: its RTP configuration was refused.";
    return;
  }
  if (module_process_thread_ != nullptr) {
    impl_->rtp_video_sender()->RegisterProcessThread(module_process_thread_);
  }
  // Screen content announces its layer split to the receivers (the RTP
  // modules' target-bitrate reports); the encoder forgets the observer when
  // it stops, before the internals go.
  if (content_type_ == VideoEncoderConfig::ContentType::kScreen) {
    video_stream_encoder_->SetBitrateAllocationObserver(impl_.get());
  }
  ReconfigureEncoder(std::move(encoder_config));
}

VideoSendStream::~VideoSendStream() {
  if (impl_ != nullptr) {
    std::map<uint32_t, RtpState> rtp_states;
    std::map<uint32_t, RtpPayloadState> payload_states;
    StopAndCollectRtpStates(&rtp_states, &payload_states);
  }
  video_stream_encoder_->Stop();
}

void VideoSendStream::RunOnWorker(std::function<void()> task) {
  if (worker_queue_->IsCurrentThread()) {
    task();
    return;
  }
  rtc::Event done(false, false);
  worker_queue_->Post([&task, &done] {
    task();
    done.Set();
  });
  done.Wait(rtc::Event::kForever);
}

void VideoSendStream::UpdateActiveSimulcastLayers(const std::vector<bool>& active_layers) {
  RTC_LOG(LS_INFO) << "VideoSendStream::UpdateActiveSimulcastLayers";
  if (impl_ == nullptr) return;
  RunOnWorker([this, active_layers] { impl_->UpdateActiveSimulcastLayers(active_layers); });
}

void VideoSendStream::Start() {
  RTC_LOG(LS_INFO) << "VideoSendStream::Start";
  if (impl_ == nullptr) return;
  RunOnWorker([this] { impl_->Start(); });
}

void VideoSendStream::Stop() {
  RTC_LOG(LS_INFO) << "VideoSendStream::Stop";
  if (impl_ == nullptr) return;
  VideoSendStreamImpl* impl = impl_.get();
  // The internals are destroyed by a later task on the same queue.
  worker_queue_->Post([impl] { impl->Stop(); });
}

void VideoSendStream::AttachSource(VideoFrameSource* source, DegradationPreference preference) {
  video_stream_encoder_->SetSource(source, preference);
}

void VideoSendStream::ReconfigureEncoder(VideoEncoderConfig config) {
  video_stream_encoder_->ConfigureEncoder(std::move(config), MaxPayloadLength(config_));
}

webrtc::VideoSendStream::Stats VideoSendStream::GetStats() { return stats_proxy_.GetStats(); }

void VideoSendStream::EnableEndToEndTimeMetadata(bool enabled) {
  if (impl_ == nullptr) return;
  RunOnWorker([this, enabled] { impl_->rtp_video_sender()->SetEndToEndTimeEnabled(enabled); });
}

void VideoSendStream::RecordEncodedFrames(std::vector<int> fds, uint32_t byte_limit) {
  if (impl_ != nullptr) impl_->RecordEncodedFrames(std::move(fds), byte_limit);
}

void VideoSendStream::StopAndCollectRtpStates(std::map<uint32_t, RtpState>* rtp_states,
                                              std::map<uint32_t, RtpPayloadState>* payload_states) {
  video_stream_encoder_->Stop();
  if (impl_ == nullptr) return;
  impl_->rtp_video_sender()->DeRegisterProcessThread();
  RunOnWorker([this, rtp_states, payload_states] {
    impl_->Stop();
    *rtp_states = impl_->rtp_video_sender()->GetRtpStates();
    *payload_states = impl_->rtp_video_sender()->GetRtpPayloadStates();
    impl_.reset();
  });
}

void VideoSendStream::ApplyTransportOverhead(size_t transport_overhead_bytes_per_packet) {
  if (impl_ == nullptr) return;
  VideoSendStreamImpl* impl = impl_.get();
  worker_queue_->Post([impl, transport_overhead_bytes_per_packet] {
    impl->ApplyTransportOverhead(transport_overhead_bytes_per_packet);
  });
}

bool VideoSendStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  if (impl_ != nullptr) impl_->rtp_video_sender()->DeliverRtcp(packet, length);
  return true;
}

void VideoSendStream::OnBandwidthFeedback(uint32_t source_id,
                                          const BandwidthFeedbackRecord& record) {
  if (impl_ != nullptr) impl_->OnBandwidthFeedback(source_id, record);
}

void VideoSendStream::OnFrameFeedback(uint32_t source_id, uint16_t identifier,
                                      const uint8_t* payload, size_t size) {
  if (impl_ != nullptr) impl_->OnFrameFeedback(source_id, identifier, payload, size);
}

}  // namespace internal
}  // namespace webrtc
