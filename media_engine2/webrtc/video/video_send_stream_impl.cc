#include "media_engine2/webrtc/video/video_send_stream_impl.h"

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/call/encoded_frame_observer.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"
#include "media_engine2/webrtc/modules/video_coding/rsfec_generator.h"
#include "media_engine2/webrtc/rtc_base/experiments/alr_experiment.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "media_engine2/webrtc/video/send_statistics_proxy.h"

namespace webrtc {
namespace {

// The video coding's Reed-Solomon frame FEC generator behind the face the
// RTP video sender drives (under its send lock).
class RsfecFrameGeneratorAdapter : public RsFecFrameGenerator {
 public:
  void SetFecParameters(const FecProtectionParams& params, int minimum_level) override {
    generator_.SetFecParameters(params, minimum_level);
  }
  int NumFecPackets(int num_media_packets) const override {
    return generator_.NumFecPackets(num_media_packets);
  }
  int AddMediaPacket(const RtpPacketToSend& packet) override {
    return generator_.AddMediaPacket(packet);
  }
  std::vector<Block> GetFecPackets() override {
    std::vector<Block> blocks;
    for (const RsfecGenerator::FecBlock& fec : generator_.GetFecPackets()) {
      Block block;
      block.data = fec.data;
      block.length = fec.length;
      blocks.push_back(block);
    }
    return blocks;
  }

 private:
  RsfecGenerator generator_;
};

constexpr char kTransportWideCcUri[] =
    "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr double kDefaultPacingFactor = 2.5;
constexpr int64_t kDefaultQueueTimeLimitMs = 2000;

// The forced-fallback trial may raise the encoder's minimum bitrate.
uint32_t MinEncoderBitrate() {
  const std::string group = field_trial::FindFullName("WebRTC-VP8-Forced-Fallback-Encoder-v2");
  if (group.find("Enabled") != 0) return VideoSendStreamImpl::kMinEncoderBitrateBps;
  int min_pixels = 0;
  int max_pixels = 0;
  int min_bps = 0;
  if (sscanf(group.c_str(), "Enabled-%d,%d,%d", &min_pixels, &max_pixels, &min_bps) != 3 ||
      min_bps <= 0) {
    return VideoSendStreamImpl::kMinEncoderBitrateBps;
  }
  return static_cast<uint32_t>(min_bps);
}

void InstantTrace(const char* name) {
  const unsigned char* tracing = rtc::TraceCategoryEnabled("webrtc");
  if (*tracing != 0) rtc::TraceAddEvent('I', tracing, name, 0, 0, nullptr, nullptr, nullptr, 0);
}

}  // namespace

void FeedbackLossMask::OnPacketAdded(uint16_t sequence_number) {
  if (!tracked_.insert(sequence_number).second) return;
  order_.push_back(sequence_number);
  while (tracked_.size() > kMaxTrackedSequenceNumbers && !order_.empty()) {
    tracked_.erase(order_.front());
    order_.pop_front();
  }
  // Numbers answered by feedback stay in `order_` until they reach the
  // front; keep that backlog bounded too.
  if (order_.size() > 2 * kMaxTrackedSequenceNumbers) {
    std::deque<uint16_t> live;
    for (uint16_t number : order_) {
      if (tracked_.count(number) != 0) live.push_back(number);
    }
    order_.swap(live);
  }
}

void FeedbackLossMask::OnPacketFeedback(const std::vector<PacketFeedback>& feedback) {
  for (const PacketFeedback& packet : feedback) {
    if (tracked_.erase(packet.sequence_number) == 0) continue;
    mask_.push_back(packet.arrival_time_ms == PacketFeedback::kNotReceived);
    if (mask_.size() > kMaxMaskSize) mask_.pop_front();
  }
}

std::vector<bool> FeedbackLossMask::TakeMask() {
  std::vector<bool> mask(mask_.begin(), mask_.end());
  mask_.clear();
  return mask;
}

std::unique_ptr<VideoSendStreamImpl> VideoSendStreamImpl::Create(
    SendStatisticsProxy* stats_proxy, rtc::TaskQueue* worker_queue,
    RtpTransportControllerSendInterface* transport, BitrateAllocatorInterface* bitrate_allocator,
    VideoStreamEncoder* video_stream_encoder, const VideoSendStream::Config* config,
    int initial_encoder_max_bitrate, double initial_encoder_bitrate_priority,
    std::map<uint32_t, RtpState> suspended_ssrcs,
    const std::map<uint32_t, RtpPayloadState>& suspended_payload_states, int content_type,
    std::unique_ptr<FecController> fec_controller, Clock* clock, RtcEventLog* event_log,
    RttStats* call_stats, SendPacketObserver* send_delay_stats) {
  std::unique_ptr<VideoSendStreamImpl> impl(new VideoSendStreamImpl(
      stats_proxy, worker_queue, transport, bitrate_allocator, video_stream_encoder, config,
      initial_encoder_max_bitrate, initial_encoder_bitrate_priority, content_type,
      std::move(fec_controller), clock));

  RtpSenderObservers observers;
  observers.rtcp_stats = stats_proxy;
  observers.rtp_stats = stats_proxy;
  observers.bitrate_observer = stats_proxy;
  observers.frame_count_observer = stats_proxy;
  observers.rtcp_type_observer = stats_proxy;
  observers.send_delay_observer = stats_proxy;
  observers.intra_frame_callback = &impl->key_frame_requests_;
  if (call_stats != nullptr) {
    impl->call_rtt_ = std::make_unique<RttStatsAdapter>(call_stats);
    observers.rtcp_rtt_stats = impl->call_rtt_.get();
  }
  observers.overhead_observer = impl.get();
  observers.send_packet_observer = send_delay_stats;
  // Each RTP module protects its frames with a Reed-Solomon generator of
  // its own when the stream has a frame-FEC payload type.
  VideoSendStream::Config::Rtp rtp = config->rtp;
  if (rtp.rsfec.payload_type >= 0 && !rtp.rsfec.generator_factory) {
    rtp.rsfec.generator_factory = [] { return std::make_unique<RsfecFrameGeneratorAdapter>(); };
  }
  ControlledVideoSender controlled;
  const VideoSenderRequest request{config->rtp.ssrcs,
                                   suspended_ssrcs,
                                   suspended_payload_states,
                                   rtp,
                                   config->rtcp,
                                   config->send_transport,
                                   observers,
                                   event_log};
  if (transport != nullptr && transport->CreateStreamVideoSender(request, &controlled)) {
    impl->rtp_video_sender_ = controlled.sender;
    impl->image_sink_ = controlled.images;
  }
  if (impl->rtp_video_sender_ == nullptr) {
    impl->own_sender_ = RtpVideoSender::Create(
        config->rtp.ssrcs, std::move(suspended_ssrcs), suspended_payload_states, rtp, config->rtcp,
        config->send_transport, observers, transport, event_log, nullptr);
    if (impl->own_sender_ == nullptr) return nullptr;
    impl->rtp_video_sender_ = impl->own_sender_.get();
    impl->image_sink_ = impl->own_sender_.get();
  }

  RTC_LOG(LS_INFO) << "VideoSendStreamInternal: " << config->ToString();
  if (config->dynamic_max_bitrate) impl->overhead_accounting_ = false;
  if (impl->IsMajorStream()) {
    impl->bandwidth_guard_ = std::make_unique<MajorStreamBandwidthGuard>(impl->clock_);
  }

  for (const RtpHeaderExtensionEntry& extension : config->rtp.extensions) {
    if (extension.uri == kTransportWideCcUri) impl->has_packet_feedback_ = true;
  }
  const char* alr_trial = content_type == 1
                              ? AlrExperimentSettings::kScreenshareProbingBweExperimentName
                              : AlrExperimentSettings::kStrictPacingAndProbingExperimentName;
  if (!AlrExperimentSettings::MaxOneFieldTrialEnabled()) {
    // Two ALR trials cannot both shape one pacer; the one of this stream's
    // content kind wins rather than stopping the process.
    RTC_LOG(LS_ERROR) << "More than one ALR experiment field trial is enabled; using " << alr_trial
                      << ".";
  }
  const absl::optional<AlrExperimentSettings> alr_settings =
      AlrExperimentSettings::CreateFromFieldTrial(alr_trial);
  impl->alr_probing_ = config->periodic_alr_bandwidth_probing || alr_settings.has_value();
  if (impl->has_packet_feedback_ && transport != nullptr) {
    // The ALR trial's pacing, or the defaults.
    transport->EnablePeriodicAlrProbing(alr_settings.has_value());
    impl->configured_pacing_factor_ =
        alr_settings ? alr_settings->pacing_factor : kDefaultPacingFactor;
    transport->SetPacingFactor(static_cast<float>(impl->configured_pacing_factor_));
    transport->SetQueueTimeLimit(alr_settings ? alr_settings->max_paced_queue_time
                                              : kDefaultQueueTimeLimitMs);
  }
  if (config->periodic_alr_bandwidth_probing && transport != nullptr) {
    transport->EnablePeriodicAlrProbing(true);
  }

  if (impl->fec_controller_ != nullptr) {
    ProtectionMethods methods;
    methods.fec = impl->rtp_video_sender_->FecEnabled();
    methods.nack = impl->rtp_video_sender_->NackEnabled();
    methods.loss_bands = impl->rtp_video_sender_->RsfecEnabled();
    impl->fec_controller_->SetProtectionMethods(methods);
    impl->fec_controller_->SetProtectionCallback(impl.get());
    if (impl->fec_controller_->UseLossVectorMask() && transport != nullptr) {
      transport->RegisterPacketFeedbackObserver(impl.get());
    }
  }

  bool rotation_applied = true;
  for (const RtpHeaderExtensionEntry& extension : config->rtp.extensions) {
    if (extension.uri == "urn:3gpp:video-orientation") rotation_applied = false;
  }
  if (video_stream_encoder != nullptr) {
    video_stream_encoder->SetStartBitrate(0);
    video_stream_encoder->SetSink(impl.get(), rotation_applied);
  }
  return impl;
}

VideoSendStreamImpl::VideoSendStreamImpl(
    SendStatisticsProxy* stats_proxy, rtc::TaskQueue* worker_queue,
    RtpTransportControllerSendInterface* transport, BitrateAllocatorInterface* bitrate_allocator,
    VideoStreamEncoder* video_stream_encoder, const VideoSendStream::Config* config,
    int initial_encoder_max_bitrate, double initial_encoder_bitrate_priority, int /*content_type*/,
    std::unique_ptr<FecController> fec_controller, Clock* clock)
    : stats_proxy_(stats_proxy),
      config_(config),
      fec_controller_(std::move(fec_controller)),
      worker_queue_(worker_queue),
      transport_(transport),
      bitrate_allocator_(bitrate_allocator),
      video_stream_encoder_(video_stream_encoder),
      clock_(clock != nullptr ? clock : RealTimeClock()),
      encoder_max_bitrate_bps_(initial_encoder_max_bitrate > 0
                                   ? static_cast<uint32_t>(initial_encoder_max_bitrate)
                                   : kDefaultMaxBitrateBps),
      encoder_bitrate_priority_(initial_encoder_bitrate_priority),
      key_frame_limiter_(clock_, config->rtp.ssrcs, video_stream_encoder),
      key_frame_requests_(&key_frame_limiter_) {
  weak_this_ = weak_owner_.GetReference();
  delayed_poster_ = [worker_queue](std::function<void()> task, uint32_t delay_ms) {
    worker_queue->PostDelayed(std::move(task), delay_ms);
  };
}

VideoSendStreamImpl::~VideoSendStreamImpl() {
  RTC_LOG(LS_INFO) << "~VideoSendStreamInternal: " << config_->ToString();
  if (registered_ && bitrate_allocator_ != nullptr) bitrate_allocator_->RemoveObserver(this);
  if (fec_controller_ != nullptr && fec_controller_->UseLossVectorMask() && transport_ != nullptr) {
    transport_->DeRegisterPacketFeedbackObserver(this);
  }
  weak_owner_.Invalidate();
  {
    rtc::ScopedMutexLock lock(&file_writer_mutex_);
    for (auto& recorder : recorders_) {
      if (recorder != nullptr) recorder->Close();
      recorder.reset();
    }
  }
  if (own_sender_ != nullptr) {
    own_sender_.reset();
  } else if (rtp_video_sender_ != nullptr && transport_ != nullptr) {
    transport_->DestroyStreamVideoSender(rtp_video_sender_);
  }
  rtp_video_sender_ = nullptr;
  image_sink_ = nullptr;
}

bool VideoSendStreamImpl::IsMajorStream() const { return config_->track_id == kMajorStreamTrackId; }

StreamAllocationConfig VideoSendStreamImpl::AllocationConfig(uint32_t max_bitrate_bps) const {
  StreamAllocationConfig config;
  config.min_bitrate_bps = encoder_min_bitrate_bps_;
  config.max_bitrate_bps = max_bitrate_bps;
  config.pad_up_bitrate_bps = max_padding_bitrate_;
  config.enforce_min_bitrate = !config_->suspend_below_min_bitrate;
  config.track_id = config_->track_id;
  config.bitrate_priority = encoder_bitrate_priority_;
  config.has_packet_feedback = has_packet_feedback_;
  return config;
}

void VideoSendStreamImpl::Start() {
  RTC_LOG(LS_INFO) << "VideoSendStream::Start";
  if (rtp_video_sender_->IsActive()) return;
  InstantTrace("VideoSendStream::Start");
  rtp_video_sender_->SetActive(true);
  StartupVideoSendStream();
}

void VideoSendStreamImpl::Stop() {
  RTC_LOG(LS_INFO) << "VideoSendStream::Stop";
  if (!rtp_video_sender_->IsActive()) return;
  InstantTrace("VideoSendStream::Stop");
  rtp_video_sender_->SetActive(false);
  ShutdownVideoSendStream();
}

void VideoSendStreamImpl::UpdateActiveSimulcastLayers(const std::vector<bool>& active_layers) {
  RTC_LOG(LS_INFO) << "VideoSendStream::UpdateActiveSimulcastLayers";
  const bool previously_active = rtp_video_sender_->IsActive();
  rtp_video_sender_->SetActiveModules(active_layers);
  const bool active = rtp_video_sender_->IsActive();
  if (!active && previously_active) {
    ShutdownVideoSendStream();
  } else if (active && !previously_active) {
    StartupVideoSendStream();
  }
}

void VideoSendStreamImpl::StartupVideoSendStream() {
  if (bandwidth_guard_ != nullptr) bandwidth_guard_->set_min_bitrate_bps(encoder_min_bitrate_bps_);
  announced_max_bitrate_bps_ = encoder_max_bitrate_bps_;
  if (bitrate_allocator_ != nullptr) {
    bitrate_allocator_->AddObserver(this, AllocationConfig(encoder_max_bitrate_bps_));
    registered_ = true;
  }
  auto activity = std::make_shared<EncoderActivity>();
  {
    rtc::ScopedMutexLock lock(&encoder_activity_mutex_);
    encoder_activity_ = activity;
  }
  ScheduleEncoderActivityCheck(activity);
  if (video_stream_encoder_ != nullptr) video_stream_encoder_->SendKeyFrame();
}

void VideoSendStreamImpl::ScheduleEncoderActivityCheck(
    const std::shared_ptr<EncoderActivity>& activity) {
  WeakReference weak = weak_this_;
  delayed_poster_(
      [this, weak, activity] {
        // A stopped check ends here; a restart has its own.
        if (!weak.IsValid() || activity->stopped) return;
        CheckEncoderActivity(activity.get());
        ScheduleEncoderActivityCheck(activity);
      },
      kEncoderTimeoutMs);
}

void VideoSendStreamImpl::CheckEncoderActivity(EncoderActivity* activity) {
  const bool active = activity->active.exchange(false);
  if (!active && !activity->timed_out) {
    if (encoder_target_rate_bps_ != 0) {
      RTC_LOG(LS_INFO) << "SignalEncoderTimedOut, Encoder timed out.";
      if (bitrate_allocator_ != nullptr) bitrate_allocator_->RemoveObserver(this);
      registered_ = false;
    }
    activity->timed_out = true;
  } else if (active && activity->timed_out) {
    SignalEncoderActive();
    activity->timed_out = false;
  }
}

void VideoSendStreamImpl::SignalEncoderActive() {
  RTC_LOG(LS_INFO) << "SignalEncoderActive, Encoder is active.";
  if (bandwidth_guard_ != nullptr) bandwidth_guard_->set_min_bitrate_bps(encoder_min_bitrate_bps_);
  announced_max_bitrate_bps_ = encoder_max_bitrate_bps_;
  if (bitrate_allocator_ != nullptr) {
    bitrate_allocator_->AddObserver(this, AllocationConfig(encoder_max_bitrate_bps_));
    registered_ = true;
  }
}

void VideoSendStreamImpl::ShutdownVideoSendStream() {
  if (bitrate_allocator_ != nullptr) bitrate_allocator_->RemoveObserver(this);
  registered_ = false;
  {
    rtc::ScopedMutexLock lock(&encoder_activity_mutex_);
    if (encoder_activity_ != nullptr) encoder_activity_->stopped = true;
    encoder_activity_.reset();
  }
  if (video_stream_encoder_ != nullptr) video_stream_encoder_->OnBitrateUpdated(0, 0, 0);
  encoder_target_rate_bps_ = 0;
  if (stats_proxy_ != nullptr) stats_proxy_->OnEncoderTargetRate(0);
}

uint32_t VideoSendStreamImpl::OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss,
                                               int64_t rtt_ms, int64_t probing_interval_ms) {
  if (bandwidth_guard_ != nullptr) {
    const MajorStreamBandwidthGuard::Result guarded = bandwidth_guard_->OnAllocatorBitrate(
        bitrate_bps, fraction_loss, rtt_ms, probing_interval_ms);
    return ApplyRate(guarded.bitrate_bps, guarded.fraction_lost, 0);
  }
  return ApplyRate(bitrate_bps, fraction_loss, rtt_ms);
}

uint32_t VideoSendStreamImpl::ApplyRate(uint32_t bitrate_bps, uint8_t fraction_loss,
                                        int64_t rtt_ms) {
  const size_t max_packet_size = static_cast<size_t>(std::max(0, config_->rtp.max_packet_size));
  uint32_t payload_bitrate_bps = bitrate_bps;
  size_t overhead_per_packet = 0;
  size_t transport_overhead = 0;
  {
    rtc::ScopedMutexLock lock(&overhead_mutex_);
    overhead_per_packet = overhead_bytes_per_packet_;
    transport_overhead = transport_overhead_bytes_per_packet_;
  }
  if (overhead_accounting_) {
    const uint64_t packet_size_bits = 8 * (max_packet_size + transport_overhead);
    if (packet_size_bits > 0) {
      const uint64_t packets_per_second = (bitrate_bps + packet_size_bits - 1) / packet_size_bits;
      const uint64_t overhead_bps =
          packets_per_second * 8 * (overhead_per_packet + transport_overhead);
      payload_bitrate_bps =
          bitrate_bps - static_cast<uint32_t>(std::min<uint64_t>(bitrate_bps, overhead_bps));
    }
  }
  if (stats_proxy_ != nullptr) stats_proxy_->SetTargetTotalBitrate(static_cast<int>(bitrate_bps));

  const int framerate = stats_proxy_ != nullptr ? stats_proxy_->EncodedFrameRate() : 0;
  uint32_t target_bps =
      fec_controller_ != nullptr
          ? fec_controller_->UpdateFecRates(payload_bitrate_bps, framerate, fraction_loss,
                                            loss_mask_.TakeMask(), rtt_ms)
          : payload_bitrate_bps;

  uint32_t encoder_overhead_bps = 0;
  if (overhead_accounting_) {
    const int64_t payload_per_packet = static_cast<int64_t>(max_packet_size + transport_overhead) -
                                       static_cast<int64_t>(overhead_per_packet);
    if (payload_per_packet > 0) {
      const uint64_t packets = (target_bps + 8 * payload_per_packet - 1) / (8 * payload_per_packet);
      const uint64_t overhead = packets * 8 * (overhead_per_packet + transport_overhead);
      encoder_overhead_bps = static_cast<uint32_t>(
          std::min<uint64_t>(overhead, bitrate_bps > target_bps ? bitrate_bps - target_bps : 0));
    }
  }
  const uint64_t spent = uint64_t{target_bps} + encoder_overhead_bps;
  const uint32_t protection_bitrate_bps =
      bitrate_bps > spent ? static_cast<uint32_t>(bitrate_bps - spent) : 0;

  target_bps = std::min(encoder_max_bitrate_bps_, target_bps);
  encoder_target_rate_bps_ = target_bps;
  if (video_stream_encoder_ != nullptr) {
    video_stream_encoder_->OnBitrateUpdated(target_bps, fraction_loss, rtt_ms);
  }
  if (config_->dynamic_max_bitrate && IsMajorStream() && bitrate_allocator_ != nullptr &&
      fec_controller_ != nullptr && registered_) {
    const uint32_t max = static_cast<uint32_t>(
        encoder_max_bitrate_bps_ / (1.0 - fec_controller_->GetProtectionOverheadRate()));
    if (max != announced_max_bitrate_bps_) {
      announced_max_bitrate_bps_ = max;
      bitrate_allocator_->AddObserver(this, AllocationConfig(max));
    }
  }
  if (stats_proxy_ != nullptr) {
    stats_proxy_->SetLossPercent(fraction_loss * 100 / 255);
    stats_proxy_->OnEncoderTargetRate(target_bps);
  }
  return protection_bitrate_bps;
}

void VideoSendStreamImpl::OnEncoderConfigurationChanged(std::vector<VideoStream> streams,
                                                        int min_transmit_bitrate_bps) {
  if (!worker_queue_->IsCurrentThread()) {
    WeakReference weak = weak_this_;
    auto shared = std::make_shared<std::vector<VideoStream>>(std::move(streams));
    worker_queue_->Post([this, weak, shared, min_transmit_bitrate_bps] {
      if (!weak.IsValid()) return;
      ConfigureEncoderOnQueue(std::move(*shared), min_transmit_bitrate_bps);
    });
    return;
  }
  ConfigureEncoderOnQueue(std::move(streams), min_transmit_bitrate_bps);
}

void VideoSendStreamImpl::ConfigureEncoderOnQueue(std::vector<VideoStream> streams,
                                                  int min_transmit_bitrate_bps) {
  if (streams.empty()) return;
  encoder_min_bitrate_bps_ = std::max<uint32_t>(
      static_cast<uint32_t>(std::max(0, streams[0].min_bitrate_bps)), MinEncoderBitrate());
  uint64_t max_sum = 0;
  double priority_sum = 0.0;
  bool has_priority = false;
  std::vector<const VideoStream*> active;
  for (const VideoStream& stream : streams) {
    if (stream.active) {
      max_sum += static_cast<uint64_t>(std::max(0, stream.max_bitrate_bps));
      active.push_back(&stream);
    }
    if (stream.bitrate_priority) {
      priority_sum += *stream.bitrate_priority;
      has_priority = true;
    }
  }
  if (has_priority) encoder_bitrate_priority_ = priority_sum;
  encoder_max_bitrate_bps_ = std::max<uint32_t>(
      encoder_min_bitrate_bps_, static_cast<uint32_t>(std::min<uint64_t>(max_sum, UINT32_MAX)));

  uint32_t padding = 0;
  if (CodecTypeFromName(config_->rtp.payload_name) == kVideoCodecVP9) {
    padding = static_cast<uint32_t>(std::max(0, streams[0].target_bitrate_bps));
  } else if (active.size() > 1 && alr_probing_) {
    padding = static_cast<uint32_t>(std::max(0, active[0]->min_bitrate_bps));
  } else if (active.size() > 1) {
    // Pad up to the rate that lets the top active stream start.
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < active.size(); ++i) {
      sum += static_cast<uint64_t>(std::max(0, active[i]->target_bitrate_bps));
    }
    sum += static_cast<uint64_t>(std::max(0, active.back()->min_bitrate_bps));
    padding = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  } else if (active.size() == 1 && config_->suspend_below_min_bitrate) {
    padding = static_cast<uint32_t>(std::max(0, active[0]->min_bitrate_bps));
  }
  max_padding_bitrate_ =
      std::max(padding, static_cast<uint32_t>(std::max(0, min_transmit_bitrate_bps)));

  if (stats_proxy_ != nullptr) {
    for (size_t i = streams.size(); i < config_->rtp.ssrcs.size(); ++i) {
      stats_proxy_->ClearInactiveSsrc(config_->rtp.ssrcs[i]);
    }
  }
  if (fec_controller_ != nullptr) {
    const size_t temporal = streams.back().num_temporal_layers.value_or(1);
    fec_controller_->SetEncodingData(
        static_cast<size_t>(std::max(0, streams[0].width)),
        static_cast<size_t>(std::max(0, streams[0].height)), temporal,
        static_cast<size_t>(std::max(0, config_->rtp.max_packet_size)));
  }
  if (rtp_video_sender_->IsActive()) {
    if (bandwidth_guard_ != nullptr) {
      bandwidth_guard_->set_min_bitrate_bps(encoder_min_bitrate_bps_);
    }
    const double overhead =
        fec_controller_ != nullptr ? fec_controller_->GetProtectionOverheadRate() : 0.0;
    announced_max_bitrate_bps_ =
        static_cast<uint32_t>(encoder_max_bitrate_bps_ / std::max(0.01, 1.0 - overhead));
    if (bitrate_allocator_ != nullptr) {
      bitrate_allocator_->AddObserver(this, AllocationConfig(announced_max_bitrate_bps_));
      registered_ = true;
    }
  }
}

VideoEncoder::Callback::Result VideoSendStreamImpl::OnEncodedFrame(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
    const RtpFragmentationHeader* fragmentation) {
  const size_t simulcast_index =
      codec_specific_info != nullptr && codec_specific_info->codecType == kVideoCodecVP8
          ? codec_specific_info->codecSpecific.VP8.simulcastIdx
          : 0;
  if (config_->post_encode_callback != nullptr) {
    EncodedFrameObserver::Frame frame;
    frame.data = encoded_image.buffer;
    frame.length = encoded_image._length;
    frame.frame_type = encoded_image.frame_type;
    frame.simulcast_index = simulcast_index;
    frame.rtp_timestamp = encoded_image.rtp_timestamp;
    config_->post_encode_callback->EncodedFrameCallback(frame);
  }
  {
    rtc::ScopedMutexLock lock(&encoder_activity_mutex_);
    if (encoder_activity_ != nullptr) encoder_activity_->active = true;
  }
  if (fec_controller_ != nullptr) {
    fec_controller_->UpdateWithEncodedData(encoded_image._length, encoded_image.frame_type);
  }
  const Result result =
      image_sink_->OnEncodedFrame(encoded_image, codec_specific_info, fragmentation);
  {
    rtc::ScopedMutexLock lock(&file_writer_mutex_);
    if (simulcast_index < kMaxRecorders && recorders_[simulcast_index] != nullptr) {
      const VideoCodecType type = codec_specific_info != nullptr
                                      ? codec_specific_info->codecType
                                      : CodecTypeFromName(config_->rtp.payload_name);
      recorders_[simulcast_index]->WriteFrame(encoded_image, type);
    }
  }
  return result;
}

void VideoSendStreamImpl::OnLayerAllocation(const VideoBitrateAllocation& allocation) {
  if (encoder_target_rate_bps_.load() != 0)
    rtp_video_sender_->OnBitrateAllocationUpdated(allocation);
}

void VideoSendStreamImpl::RecordEncodedFrames(std::vector<int> fds, uint32_t byte_limit) {
  {
    rtc::ScopedMutexLock lock(&file_writer_mutex_);
    for (size_t i = 0; i < kMaxRecorders; ++i) {
      if (recorders_[i] != nullptr) recorders_[i]->Close();
      recorders_[i] = i < fds.size() ? IvfFileWriter::Wrap(fds[i], byte_limit) : nullptr;
    }
    // Descriptors past the recorders are not taken over: close them.
    for (size_t i = kMaxRecorders; i < fds.size(); ++i) close(fds[i]);
  }
  if (!fds.empty() && video_stream_encoder_ != nullptr) video_stream_encoder_->SendKeyFrame();
}

void VideoSendStreamImpl::OnFrameFeedback(uint32_t source_id, uint16_t identifier,
                                          const uint8_t* payload, size_t size) {
  if (video_stream_encoder_ != nullptr) {
    video_stream_encoder_->OnDecodeFeedback(source_id, identifier, payload, size);
  }
}

int VideoSendStreamImpl::ProtectionRequest(const FecProtectionParams* delta_params,
                                           const FecProtectionParams* key_params,
                                           uint32_t* sent_video_rate_bps,
                                           uint32_t* sent_nack_rate_bps,
                                           uint32_t* sent_fec_rate_bps) {
  rtp_video_sender_->ProtectionRequest(delta_params, key_params, sent_video_rate_bps,
                                       sent_nack_rate_bps, sent_fec_rate_bps);
  return 0;
}

void VideoSendStreamImpl::OnPacketOverhead(size_t overhead_bytes_per_packet) {
  rtc::ScopedMutexLock lock(&overhead_mutex_);
  overhead_bytes_per_packet_ = overhead_bytes_per_packet;
}

void VideoSendStreamImpl::ApplyTransportOverhead(size_t transport_overhead_bytes_per_packet) {
  if (transport_overhead_bytes_per_packet >= 1500) {
    RTC_LOG(LS_ERROR) << "Transport overhead exceeds size of ethernet frame";
    return;
  }
  {
    rtc::ScopedMutexLock lock(&overhead_mutex_);
    transport_overhead_bytes_per_packet_ = transport_overhead_bytes_per_packet;
  }
  rtp_video_sender_->SetMaxRtpPacketSize(
      std::min<size_t>(1500 - transport_overhead_bytes_per_packet,
                       static_cast<size_t>(std::max(0, config_->rtp.max_packet_size))));
}

void VideoSendStreamImpl::OnPacketAdded(uint32_t ssrc, uint16_t sequence_number) {
  if (!worker_queue_->IsCurrentThread()) {
    WeakReference weak = weak_this_;
    worker_queue_->Post([this, weak, ssrc, sequence_number] {
      if (weak.IsValid()) OnPacketAdded(ssrc, sequence_number);
    });
    return;
  }
  const std::vector<uint32_t>& ssrcs = config_->rtp.ssrcs;
  if (std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end()) {
    loss_mask_.OnPacketAdded(sequence_number);
  }
}

void VideoSendStreamImpl::OnPacketFeedbackVector(
    const std::vector<PacketFeedback>& packet_feedback_vector) {
  if (!worker_queue_->IsCurrentThread()) {
    WeakReference weak = weak_this_;
    worker_queue_->Post([this, weak, packet_feedback_vector] {
      if (weak.IsValid()) loss_mask_.OnPacketFeedback(packet_feedback_vector);
    });
    return;
  }
  loss_mask_.OnPacketFeedback(packet_feedback_vector);
}

void VideoSendStreamImpl::OnBandwidthFeedback(uint32_t source_id,
                                              const BandwidthFeedbackRecord& record) {
  if (!worker_queue_->IsCurrentThread()) {
    WeakReference weak = weak_this_;
    worker_queue_->Post([this, weak, source_id, record] {
      if (weak.IsValid()) OnBandwidthFeedback(source_id, record);
    });
    return;
  }
  if (bandwidth_guard_ == nullptr) return;
  const MajorStreamBandwidthGuard::Result guarded =
      bandwidth_guard_->OnSourceFeedback(source_id, record);
  ApplyRate(guarded.bitrate_bps, guarded.fraction_lost, 0);
}

}  // namespace webrtc
