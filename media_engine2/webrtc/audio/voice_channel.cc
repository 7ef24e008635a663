#include "media_engine2/webrtc/audio/voice_channel.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "media_engine2/webrtc/audio/utility/audio_frame_operations.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rate_limiter.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/remote_ntp_time_estimator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int64_t kMaxRetransmissionWindowMs = 1000;
constexpr int64_t kMinRetransmissionWindowMs = 30;
constexpr int kSourcesWindowMs = 10000;  // how long a source counts as seen
constexpr uint16_t kSenderHistoryPackets = 600;
constexpr uint8_t kTelephoneEventLevel = 10;

void AddHistogramSample(std::atomic<metrics::RtcHistogram*>* slot, const char* name, int max,
                        int sample) {
  metrics::HistogramAddCounts(slot, name, 1, max, 50, sample);
}

}  // namespace

// --- RTCP observer and proxies ---------------------------------------------

void ChannelRtcpObserver::SetBandwidthObserver(RtcpBandwidthObserver* observer) {
  rtc::ScopedMutexLock lock(&lock_);
  bandwidth_observer_ = observer;
}

void ChannelRtcpObserver::OnReceivedEstimatedBitrate(uint32_t bitrate_bps) {
  rtc::ScopedMutexLock lock(&lock_);
  if (bandwidth_observer_ != nullptr) bandwidth_observer_->OnReceivedEstimatedBitrate(bitrate_bps);
}

void ChannelRtcpObserver::OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks,
                                                       int64_t rtt_ms, int64_t now_ms) {
  int64_t weighted = 0;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (bandwidth_observer_ != nullptr) {
      bandwidth_observer_->OnReceivedRtcpReceiverReport(report_blocks, rtt_ms, now_ms);
    }
    if (report_blocks.empty()) return;
    int64_t weighted_sum = 0;
    int64_t total_packets = 0;
    for (const RtcpReportBlock& block : report_blocks) {
      const auto seq_it = extended_max_sequence_number_.find(block.source_ssrc);
      int64_t packets = 0;
      if (seq_it != extended_max_sequence_number_.end()) {
        // A report that goes backwards (a restarted sender) counts nothing.
        packets = std::max<int64_t>(
            0, static_cast<int64_t>(block.extended_highest_sequence_number) - seq_it->second);
      }
      weighted_sum += static_cast<int64_t>(block.fraction_lost) * packets;
      total_packets += packets;
      extended_max_sequence_number_[block.source_ssrc] = block.extended_highest_sequence_number;
    }
    weighted = total_packets > 0 ? (weighted_sum + total_packets / 2) / total_packets : 0;
  }
  if (!owner_->use_twcc_loss_for_ana()) {
    owner_->OnUplinkPacketLossFromReports(static_cast<float>(weighted) / 255.0f);
  }
}

void TransportFeedbackProxy::SetTarget(TransportFeedbackObserver* target) {
  rtc::ScopedMutexLock lock(&lock_);
  target_ = target;
}

void TransportFeedbackProxy::AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                                       const PacedPacketInfo& pacing_info) {
  rtc::ScopedMutexLock lock(&lock_);
  if (target_ != nullptr) target_->AddPacket(ssrc, sequence_number, length, pacing_info);
}

void TransportFeedbackProxy::OnTransportFeedback(const rtcp::TransportFeedback& feedback) {
  rtc::ScopedMutexLock lock(&lock_);
  if (target_ != nullptr) target_->OnTransportFeedback(feedback);
}

bool TransportFeedbackProxy::TakesTransportFeedbackView() const {
  rtc::ScopedMutexLock lock(&lock_);
  return target_ == nullptr || target_->TakesTransportFeedbackView();
}

void TransportFeedbackProxy::OnTransportFeedbackView(const rtcp::TransportFeedbackView& feedback) {
  rtc::ScopedMutexLock lock(&lock_);
  // A target set between the receiver's question and this call that wants
  // decoded feedback misses this one message; targets change only when a
  // send stream registers or goes.
  if (target_ != nullptr && target_->TakesTransportFeedbackView()) {
    target_->OnTransportFeedbackView(feedback);
  }
}

void TransportFeedbackProxy::OnQovixFeedbackMessage(const std::string& /*message*/) {}

void TransportSequenceNumberProxy::SetTarget(TransportSequenceNumberAllocator* target) {
  rtc::ScopedMutexLock lock(&lock_);
  target_ = target;
}

uint16_t TransportSequenceNumberProxy::AllocateSequenceNumber() {
  rtc::ScopedMutexLock lock(&lock_);
  return target_ != nullptr ? target_->AllocateSequenceNumber() : 0;
}

void RtpPacketSenderProxy::SetTarget(RtpPacketSender* target) {
  rtc::ScopedMutexLock lock(&lock_);
  target_ = target;
}

void RtpPacketSenderProxy::InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                                        int64_t capture_time_ms, size_t bytes,
                                        bool retransmission) {
  rtc::ScopedMutexLock lock(&lock_);
  if (target_ != nullptr) {
    target_->InsertPacket(priority, ssrc, sequence_number, capture_time_ms, bytes, retransmission);
  }
}

void RtpPacketSenderProxy::SetAccountForAudioPackets(bool /*account_for_audio*/) {}

// The channel's one encode task. It keeps itself when run: the channel
// takes it back once the queued frames are drained, and posts it again when
// the next frame comes. Were the queue to drop it unrun, it is freed there.
class VoiceChannel::EncodeTask : public rtc::PostedTask {
 public:
  explicit EncodeTask(VoiceChannel* channel) : channel_(channel) {}

 private:
  bool Run() override {
    channel_->EncodeQueuedFrames(this);
    return false;
  }

  VoiceChannel* const channel_;
};

// --- Construction and teardown ---------------------------------------------

VoiceChannel::VoiceChannel(rtc::TaskQueue* encoder_queue, ProcessThread* module_process_thread,
                           AudioDeviceModule* audio_device_module, RtcpRttStats* rtcp_rtt_stats,
                           RtcEventLog* event_log, bool use_pacer)
    : VoiceChannel(module_process_thread, audio_device_module, rtcp_rtt_stats, event_log, 0, 0,
                   false, false, nullptr, absl::nullopt, use_pacer) {
  encoder_queue_ = encoder_queue;
  rtc::ScopedMutexLock lock(&encoder_queue_lock_);
  queued_frames_.reserve(AudioFramePool::kMaxSpareFrames);
  encoding_frames_.reserve(AudioFramePool::kMaxSpareFrames);
  encode_task_ = std::make_unique<EncodeTask>(this);
}

VoiceChannel::VoiceChannel(ProcessThread* module_process_thread,
                           AudioDeviceModule* audio_device_module, RtcpRttStats* rtcp_rtt_stats,
                           RtcEventLog* event_log, uint32_t remote_ssrc,
                           size_t jitter_buffer_max_packets, bool jitter_buffer_fast_playout,
                           bool jitter_buffer_arrival_table_mode,
                           rtc::scoped_refptr<AudioDecoderFactory> decoder_factory,
                           absl::optional<AudioCodecPairId> codec_pair_id, bool use_pacer)
    : receive_statistics_(ReceiveStatistics::Create(RealTimeClock())),
      retransmission_limiter_(
          std::make_unique<RateLimiter>(RealTimeClock(), kMaxRetransmissionWindowMs)),
      rtcp_observer_(std::make_unique<ChannelRtcpObserver>(this)),
      remote_ssrc_(remote_ssrc),
      event_log_(event_log),
      ntp_estimator_(std::make_unique<RemoteNtpTimeEstimator>(RealTimeClock())),
      module_process_thread_(module_process_thread),
      audio_device_module_(audio_device_module),
      use_twcc_loss_for_ana_(field_trial::FindFullName("UseTwccPlrForAna") == "Enabled") {
  AudioCodingModule::Config acm_config;
  acm_config.neteq_config.max_packets_in_buffer = jitter_buffer_max_packets;
  acm_config.neteq_config.enable_fast_accelerate = jitter_buffer_fast_playout;
  acm_config.neteq_config.arrival_table_mode = jitter_buffer_arrival_table_mode;
  acm_config.neteq_config.enable_muted_state = true;
  acm_config.neteq_config.codec_pair_id = codec_pair_id;
  acm_config.decoder_factory = std::move(decoder_factory);
  audio_coding_ = AudioCodingModule::Create(acm_config);

  ModuleRtpRtcpImpl::Configuration configuration;
  configuration.is_audio = true;
  configuration.use_pacer = use_pacer;
  configuration.clock = RealTimeClock();
  configuration.receive_statistics = receive_statistics_.get();
  configuration.send_transport = this;
  configuration.overhead_observer = this;
  configuration.bandwidth_observer = rtcp_observer_.get();
  configuration.rtt_observer = rtcp_rtt_stats;
  configuration.event_log = event_log;
  configuration.retransmission_limiter = retransmission_limiter_.get();
  if (pacing_enabled_) {
    configuration.pacer = &packet_sender_proxy_;
    configuration.transport_sequence_allocator = &sequence_number_proxy_;
    configuration.transport_feedback_observer = &feedback_proxy_;
  }
  rtp_rtcp_ = ModuleRtpRtcpImpl::Create(configuration);
  rtp_rtcp_->SetSendingMediaStatus(false);
  rtp_rtcp_->SetRemoteSsrc(remote_ssrc_);
  Init();
}

void VoiceChannel::Init() {
  {
    rtc::ScopedMutexLock lock(&state_lock_);
    state_ = ChannelState();
  }
  if (module_process_thread_ != nullptr) {
    module_process_thread_->AddModule(rtp_rtcp_.get(), RTC_FROM_HERE);
  }
  audio_coding_->InitializeReceiver();
  rtp_rtcp_->SetRtcpMode(RtcpMode::kCompound);
  audio_coding_->RegisterTransportCallback(this);
}

VoiceChannel::~VoiceChannel() {
  receive_statistics_->RegisterRtcpStatisticsCallback(nullptr);
  StopSend();
  StopPlaying();
  audio_coding_->RegisterTransportCallback(nullptr);
  if (module_process_thread_ != nullptr) module_process_thread_->RemoveModule(rtp_rtcp_.get());
}

// --- Send road ---------------------------------------------------------------

void VoiceChannel::EncodeAudioFrame(std::unique_ptr<AudioFrame> audio_frame) {
  rtc::ScopedMutexLock lock(&encoder_queue_lock_);
  if (!encoder_queue_is_active_ || encoder_queue_ == nullptr) return;
  audio_frame->UpdateProfileTime();
  queued_frames_.push_back(std::move(audio_frame));
  // Posted unless it is already: then it runs (or is running and looks
  // again) before anything posted after this frame. A frame that leaves the
  // encoder short of a packet waits for the next one: encoding it earlier
  // would send nothing sooner. At most one waits, so a packet of another
  // length than the last (a new codec or frame length) is late by no more
  // than one frame, once.
  constexpr size_t kMostFramesWaiting = 1;
  const size_t due = std::min<size_t>(static_cast<size_t>(std::max(frames_per_packet_, 1)),
                                      kMostFramesWaiting + 1);
  if (encode_task_ != nullptr &&
      static_cast<size_t>(frames_in_encoder_) + queued_frames_.size() >= due) {
    encoder_queue_->Post(std::move(encode_task_));
  }
}

void VoiceChannel::EncodeQueuedFrames(EncodeTask* task) {
  for (;;) {
    {
      rtc::ScopedMutexLock lock(&encoder_queue_lock_);
      frames_in_encoder_ = encoder_frames_;
      frames_per_packet_ = encoder_frames_per_packet_;
      if (queued_frames_.empty()) {
        encode_task_.reset(task);
        return;
      }
      // The two lists swap their room, so neither grows once warm.
      queued_frames_.swap(encoding_frames_);
    }
    for (std::unique_ptr<AudioFrame>& frame : encoding_frames_) {
      ProcessAndEncodeAudio(frame.get());
      frame_pool_.Give(std::move(frame));
    }
    encoding_frames_.clear();
  }
}

void VoiceChannel::ProcessAndEncodeAudio(AudioFrame* audio_frame) {
  {
    // A frame queued before StopSend (also one StopSend ran behind on this
    // very queue) is dropped.
    rtc::ScopedMutexLock lock(&encoder_queue_lock_);
    if (!encoder_queue_is_active_) return;
  }
  static std::atomic<metrics::RtcHistogram*> latency_slot{nullptr};
  AddHistogramSample(&latency_slot, "WebRTC.Audio.EncodingTaskQueueLatencyMs", 10000,
                     static_cast<int>(audio_frame->ElapsedProfileTimeMs()));

  const size_t length = audio_frame->samples_per_channel_ * audio_frame->num_channels_;
  if (length > kMaxFrameSamples) {
    // More samples than a frame holds: reading them would run past its
    // buffer, so the frame is refused instead.
    RTC_LOG(LS_ERROR) << "Dropping audio frame of " << length << " samples";
    return;
  }
  bool muted = false;
  {
    rtc::ScopedMutexLock lock(&volume_lock_);
    muted = input_mute_;
  }
  AudioFrameOperations::Mute(audio_frame, previous_frame_muted_, muted);

  if (include_audio_level_indication_) {
    if (muted && previous_frame_muted_) {
      rms_level_.AnalyzeMuted(length);
    } else {
      rms_level_.Analyze(audio_frame->ReadSamples(), length);
    }
  }
  previous_frame_muted_ = muted;

  audio_frame->timestamp_ = send_rtp_timestamp_;
  packet_completed_ = false;
  if (audio_coding_->Add10MsData(*audio_frame) < 0) {
    RTC_LOG(LS_ERROR) << "Audio coding module refused a 10 ms frame";
    return;
  }
  send_rtp_timestamp_ += static_cast<uint32_t>(audio_frame->samples_per_channel_);
  ++encoder_frames_;
  if (packet_completed_) {
    encoder_frames_per_packet_ = encoder_frames_;
    encoder_frames_ = 0;
  }
}

int32_t VoiceChannel::SendEncodedData(FrameType frame_type, uint8_t payload_type,
                                      uint32_t timestamp, const uint8_t* payload_data,
                                      size_t payload_len_bytes,
                                      const AudioFragmentationHeader* /*fragmentation*/) {
  packet_completed_ = true;
  if (include_audio_level_indication_) {
    rtp_rtcp_->SetAudioLevel(static_cast<uint8_t>(rms_level_.Average()));
  }
  // A redundancy packet is already one payload here; the RTP sender needs
  // no fragmentation of it.
  if (!rtp_rtcp_->SendOutgoingData(frame_type, static_cast<int8_t>(payload_type), timestamp, -1,
                                   payload_data, payload_len_bytes, nullptr, nullptr, nullptr)) {
    RTC_LOG(LS_ERROR) << "VoiceChannel::SendEncodedData() failed to send data to RTP/RTCP module";
    return -1;
  }
  return 0;
}

bool VoiceChannel::SendRtp(const RtpPacketToSend& packet, const PacketOptions& options) {
  rtc::ScopedMutexLock lock(&callback_lock_);
  if (transport_ == nullptr) return false;
  return transport_->SendRtp(packet, options);
}

bool VoiceChannel::SendRtcp(const uint8_t* data, size_t length) {
  rtc::ScopedMutexLock lock(&callback_lock_);
  if (transport_ == nullptr) return false;
  transport_->SendRtcp(data, length);
  return true;
}

void VoiceChannel::OnPacketOverhead(size_t overhead_bytes_per_packet) {
  rtc::ScopedMutexLock lock(&overhead_lock_);
  rtp_overhead_per_packet_ = overhead_bytes_per_packet;
  UpdateEncoderOverhead();
}

void VoiceChannel::SetTransportOverhead(size_t transport_overhead_per_packet) {
  rtc::ScopedMutexLock lock(&overhead_lock_);
  transport_overhead_per_packet_ = transport_overhead_per_packet;
  UpdateEncoderOverhead();
}

void VoiceChannel::UpdateEncoderOverhead() {
  const size_t overhead = transport_overhead_per_packet_ + rtp_overhead_per_packet_;
  CallEncoder([overhead](AudioEncoder* encoder) { encoder->OnOverhead(overhead); });
}

void VoiceChannel::CallEncoder(const std::function<void(AudioEncoder*)>& call) {
  audio_coding_->ModifyEncoder([&call](std::unique_ptr<AudioEncoder>* encoder) {
    if (*encoder != nullptr) call(encoder->get());
  });
}

// --- Receive road ------------------------------------------------------------

void VoiceChannel::DeliverRtpPacket(const RtpPacketReceived& packet) {
  const int64_t now_ms = RealTimeClock()->TimeInMilliseconds();
  uint8_t audio_level = 0;
  bool voice_activity = false;
  const bool has_audio_level =
      packet.GetExtension<AudioLevelIndication>(&voice_activity, &audio_level);
  {
    rtc::ScopedMutexLock lock(&sources_lock_);
    last_received_rtp_timestamp_ = packet.Timestamp();
    last_received_rtp_system_time_ms_ = now_ms;
    if (has_audio_level) last_received_rtp_audio_level_ = audio_level;
    contributing_sources_.Update(now_ms, packet.Csrcs());
  }

  RTPHeader header;
  packet.GetHeader(&header);
  UpdatePlayoutTimestamp(false);

  const auto it = payload_type_frequencies_.find(header.payload_type);
  if (it == payload_type_frequencies_.end()) return;
  header.payload_type_frequency = it->second;

  const StreamStatistician* statistician = receive_statistics_->GetStatistician(header.ssrc);
  const bool is_retransmit =
      statistician != nullptr && statistician->IsRetransmitOfOldPacket(header);
  receive_statistics_->IncomingPacket(header, packet.size(), is_retransmit);

  const size_t payload_length = packet.payload_size();
  if (payload_length == 0) {
    OnPayloadData(nullptr, 0, header);
    return;
  }
  OnPayloadData(packet.payload().data(), payload_length, header);
}

int32_t VoiceChannel::OnPayloadData(const uint8_t* payload, size_t payload_size,
                                    const ReceivedPacketHeader& header) {
  if (!Playing()) return 0;
  if (audio_coding_->IncomingPacket(payload, payload_size, header) != 0) {
    RTC_LOG(LS_ERROR) << "VoiceChannel::OnPayloadData() unable to push data to the ACM";
    return -1;
  }
  int64_t round_trip_time = 0;
  rtp_rtcp_->Rtt(remote_ssrc_, &round_trip_time, nullptr, nullptr, nullptr);
  const std::vector<uint16_t> nack_list = audio_coding_->GetNackList(round_trip_time);
  if (!nack_list.empty()) {
    rtp_rtcp_->SendNackList(nack_list.data(), static_cast<uint16_t>(nack_list.size()));
  }
  return 0;
}

int VoiceChannel::GetRtpTimestampRateHz() const {
  const absl::optional<AudioCodecFormat> format = audio_coding_->ReceiveFormat();
  if (format && format->clockrate_hz != 0) return format->clockrate_hz;
  return audio_coding_->PlayoutFrequency();
}

void VoiceChannel::UpdatePlayoutTimestamp(bool rtcp) {
  const absl::optional<uint32_t> receiver_timestamp = audio_coding_->PlayoutTimestamp();
  if (!receiver_timestamp) return;
  uint16_t delay_ms = 0;
  if (audio_device_module_ == nullptr || audio_device_module_->PlayoutDelay(&delay_ms) == -1) {
    return;
  }
  const uint32_t per_ms = static_cast<uint32_t>(GetRtpTimestampRateHz() / 1000);
  const uint32_t playout_timestamp = *receiver_timestamp - delay_ms * per_ms;
  rtc::ScopedMutexLock lock(&sync_lock_);
  if (!rtcp) playout_timestamp_rtp_ = playout_timestamp;
  playout_delay_ms_ = delay_ms;
}

int32_t VoiceChannel::DeliverRtcpPacket(const uint8_t* data, size_t length) {
  UpdatePlayoutTimestamp(true);
  rtp_rtcp_->IncomingRtcpPacket(data, length);

  const int64_t rtt = GetRtt(true);
  if (rtt == 0) return 0;  // no RTT yet
  retransmission_limiter_->SetWindowSize(
      std::min(std::max(rtt, kMinRetransmissionWindowMs), kMaxRetransmissionWindowMs));
  CallEncoder([rtt](AudioEncoder* encoder) { encoder->OnRtt(static_cast<int>(rtt)); });

  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  if (rtp_rtcp_->RemoteNtp(&ntp_secs, &ntp_frac, nullptr, nullptr, &rtp_timestamp) != 0) {
    return 0;
  }
  rtc::ScopedMutexLock lock(&ts_stats_lock_);
  ntp_estimator_->UpdateRtcpTimestamp(rtt, ntp_secs, ntp_frac, rtp_timestamp);
  return 0;
}

// --- Playout road ------------------------------------------------------------

VoiceChannel::AudioFrameInfo VoiceChannel::GetAudioFrameWithInfo(int sample_rate_hz,
                                                                 AudioFrame* audio_frame) {
  audio_frame->sample_rate_hz_ = sample_rate_hz;
  if (event_log_ != nullptr) event_log_->Log(std::make_unique<LogEventAudioPlayout>(remote_ssrc_));
  bool muted = false;
  if (audio_coding_->PlayoutData10Ms(sample_rate_hz, audio_frame, &muted) == -1) {
    RTC_LOG(LS_ERROR) << "VoiceChannel::GetAudioFrame() PlayoutData10Ms() failed!";
    return AudioFrameInfo::kError;
  }
  if (muted) AudioFrameOperations::Mute(audio_frame);

  {
    rtc::ScopedMutexLock lock(&callback_lock_);
    if (audio_sink_ != nullptr) {
      AudioSinkInterface::Data data;
      data.data = audio_frame->ReadSamples();
      data.samples_per_channel = audio_frame->samples_per_channel_;
      data.sample_rate = audio_frame->sample_rate_hz_;
      data.channels = audio_frame->num_channels_;
      data.timestamp = audio_frame->timestamp_;
      audio_sink_->OnData(data);
    }
  }

  float output_gain = 1.0f;
  {
    rtc::ScopedMutexLock lock(&volume_lock_);
    output_gain = output_gain_;
  }
  if (output_gain < 0.99f || output_gain > 1.01f) {
    AudioFrameOperations::ScaleWithSat(output_gain, audio_frame);
  }
  output_level_.ComputeLevel(*audio_frame, 0.01);

  if (capture_start_rtp_time_stamp_ < 0 && audio_frame->timestamp_ != 0) {
    capture_start_rtp_time_stamp_ = audio_frame->timestamp_;
  }
  if (capture_start_rtp_time_stamp_ >= 0) {
    // Unwrap the frame's timestamp against the previous one.
    if (last_unwrapped_timestamp_ < 0) {
      last_unwrapped_timestamp_ = audio_frame->timestamp_;
    } else {
      const int32_t step =
          static_cast<int32_t>(audio_frame->timestamp_ - last_playout_rtp_timestamp_);
      last_unwrapped_timestamp_ += step;
    }
    last_playout_rtp_timestamp_ = audio_frame->timestamp_;
    const int64_t per_ms = std::max(1, GetRtpTimestampRateHz() / 1000);
    audio_frame->elapsed_time_ms_ =
        (last_unwrapped_timestamp_ - capture_start_rtp_time_stamp_) / per_ms;
    rtc::ScopedMutexLock lock(&ts_stats_lock_);
    audio_frame->ntp_time_ms_ = ntp_estimator_->Estimate(audio_frame->timestamp_);
    if (audio_frame->ntp_time_ms_ > 0) {
      capture_start_ntp_time_ms_ = audio_frame->ntp_time_ms_ - audio_frame->elapsed_time_ms_;
    }
  }

  static std::atomic<metrics::RtcHistogram*> target_slot{nullptr};
  AddHistogramSample(&target_slot, "WebRTC.Audio.TargetJitterBufferDelayMs", 1000,
                     audio_coding_->TargetDelayMs());
  const int jitter_buffer_delay = audio_coding_->FilteredCurrentDelayMs();
  {
    rtc::ScopedMutexLock lock(&sync_lock_);
    static std::atomic<metrics::RtcHistogram*> estimate_slot{nullptr};
    static std::atomic<metrics::RtcHistogram*> jitter_slot{nullptr};
    static std::atomic<metrics::RtcHistogram*> device_slot{nullptr};
    AddHistogramSample(&estimate_slot, "WebRTC.Audio.ReceiverDelayEstimateMs", 1000,
                       jitter_buffer_delay + static_cast<int>(playout_delay_ms_));
    AddHistogramSample(&jitter_slot, "WebRTC.Audio.ReceiverJitterBufferDelayMs", 1000,
                       jitter_buffer_delay);
    AddHistogramSample(&device_slot, "WebRTC.Audio.ReceiverDeviceDelayMs", 1000,
                       static_cast<int>(playout_delay_ms_));
  }
  return muted ? AudioFrameInfo::kMuted : AudioFrameInfo::kNormal;
}

int VoiceChannel::GetPreferredSampleRate() const {
  return std::max(audio_coding_->ReceiveFrequency(), audio_coding_->PlayoutFrequency());
}

// --- State -------------------------------------------------------------------

bool VoiceChannel::Sending() const {
  rtc::ScopedMutexLock lock(&state_lock_);
  return state_.sending;
}

bool VoiceChannel::Playing() const {
  rtc::ScopedMutexLock lock(&state_lock_);
  return state_.playing;
}

int32_t VoiceChannel::StartSend() {
  {
    rtc::ScopedMutexLock lock(&state_lock_);
    if (state_.sending) return 0;
    state_.sending = true;
  }
  if (send_sequence_number_ != 0) rtp_rtcp_->SetSequenceNumber(send_sequence_number_);
  rtp_rtcp_->SetSendingMediaStatus(true);
  if (rtp_rtcp_->SetSendingStatus(true) != 0) {
    RTC_LOG(LS_ERROR) << "StartSend() RTP/RTCP failed to start sending";
    rtp_rtcp_->SetSendingMediaStatus(false);
    rtc::ScopedMutexLock lock(&callback_lock_);
    rtc::ScopedMutexLock state_lock(&state_lock_);
    state_.sending = false;
    return -1;
  }
  rtc::ScopedMutexLock lock(&encoder_queue_lock_);
  encoder_queue_is_active_ = true;
  return 0;
}

void VoiceChannel::StopSend() {
  {
    rtc::ScopedMutexLock lock(&state_lock_);
    if (!state_.sending) return;
    state_.sending = false;
  }
  rtc::Event flush(false, false);
  bool wait = false;
  {
    rtc::ScopedMutexLock lock(&encoder_queue_lock_);
    encoder_queue_is_active_ = false;
    // A frame waiting for the next is dropped on the queue, as the queued
    // ones are, and not encoded into the next start's audio.
    if (encode_task_ != nullptr && !queued_frames_.empty() && encoder_queue_ != nullptr) {
      encoder_queue_->Post(std::move(encode_task_));
    }
    // On the encoder queue itself no encode task can run beside us, and the
    // queued ones see the inactive flag; waiting here would never end.
    if (encoder_queue_ != nullptr && !encoder_queue_->IsCurrentThread()) {
      encoder_queue_->Post([&flush]() { flush.Set(); });
      wait = true;
    }
  }
  if (wait) flush.Wait(rtc::Event::kForever);

  send_sequence_number_ = rtp_rtcp_->SequenceNumber();
  if (rtp_rtcp_->SetSendingStatus(false) == -1) {
    RTC_LOG(LS_ERROR) << "StopSend() RTP/RTCP failed to stop sending";
  }
  rtp_rtcp_->SetSendingMediaStatus(false);
}

void VoiceChannel::StartPlaying() {
  rtc::ScopedMutexLock lock(&state_lock_);
  state_.playing = true;
}

void VoiceChannel::StopPlaying() {
  {
    rtc::ScopedMutexLock lock(&state_lock_);
    if (!state_.playing) return;
    state_.playing = false;
  }
  output_level_.Clear();
}

// --- Encoder and codecs ------------------------------------------------------

bool VoiceChannel::SetSendEncoder(int payload_type, std::unique_ptr<AudioEncoder> encoder) {
  if (encoder == nullptr || payload_type < 0 || payload_type > 127) return false;
  const int frequency = encoder->TimestampRateHz();
  const size_t blocks = encoder->MaxBlocksPerPacket();
  if ((blocks * static_cast<size_t>(frequency)) % 100 != 0) {
    // The packet would hold a fractional number of timestamp ticks.
    RTC_LOG(LS_ERROR) << "SetSendEncoder: packet size does not divide the rate " << frequency;
    return false;
  }
  const int8_t type = static_cast<int8_t>(payload_type);
  const size_t channels = encoder->NumChannels();
  if (rtp_rtcp_->RegisterAudioSendPayload("audio", type, static_cast<uint32_t>(frequency), channels,
                                          0) != 0) {
    rtp_rtcp_->DeregisterSendPayload(type);
    if (rtp_rtcp_->RegisterAudioSendPayload("audio", type, static_cast<uint32_t>(frequency),
                                            channels, 0) != 0) {
      RTC_LOG(LS_ERROR) << "SetSendEncoder() failed to register codec to RTP/RTCP module";
      return false;
    }
  }
  audio_coding_->ModifyEncoder(
      [&encoder](std::unique_ptr<AudioEncoder>* current) { current->swap(encoder); });
  return true;
}

RtpState VoiceChannel::GetRtpState() const { return rtp_rtcp_->GetRtpState(); }

void VoiceChannel::SetRtpState(const RtpState& state) { rtp_rtcp_->SetRtpState(state); }

void VoiceChannel::SetAudioFecSetting(uint8_t fec_setting) {
  rtp_rtcp_->SetAudioPacketMark(fec_setting);
}

bool VoiceChannel::RegisterCngPayload(int payload_type, int clock_rate_hz) {
  if (payload_type < 0 || payload_type > 127 || clock_rate_hz <= 0) return false;
  const int8_t type = static_cast<int8_t>(payload_type);
  const uint32_t rate = static_cast<uint32_t>(clock_rate_hz);
  if (rtp_rtcp_->RegisterAudioSendPayload("CN", type, rate, 1, 0) == 0) return true;
  rtp_rtcp_->DeregisterSendPayload(type);
  return rtp_rtcp_->RegisterAudioSendPayload("CN", type, rate, 1, 0) == 0;
}

void VoiceChannel::ModifySendEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) {
  audio_coding_->ModifyEncoder(std::move(modifier));
}

void VoiceChannel::SetReceiveCodecs(const std::map<int, AudioCodecFormat>& codecs) {
  for (const auto& kv : codecs) {
    if (kv.first < 0 || kv.first > 127) continue;
    payload_type_frequencies_[static_cast<uint8_t>(kv.first)] = kv.second.clockrate_hz;
  }
  audio_coding_->SetReceiveCodecs(codecs);
}

int VoiceChannel::GetReceiveCodecInst(CodecInst* codec) const {
  return audio_coding_->ReceiveCodec(codec);
}

AudioNetworkAdaptorStats VoiceChannel::GetAnaStatistics() const {
  return audio_coding_->GetANAStats();
}

void VoiceChannel::SetBitrate(int bitrate_bps, int64_t probing_interval_ms) {
  CallEncoder([bitrate_bps, probing_interval_ms](AudioEncoder* encoder) {
    encoder->OnUplinkBandwidth(bitrate_bps, probing_interval_ms);
  });
  retransmission_limiter_->SetMaxRate(static_cast<uint32_t>(std::max(bitrate_bps, 0)));
}

void VoiceChannel::OnTwccUplinkPacketLossRate(float packet_loss_rate) {
  if (!use_twcc_loss_for_ana_) return;
  OnUplinkPacketLossFromReports(packet_loss_rate);
}

void VoiceChannel::OnRecoverableUplinkPacketLossRate(float recoverable_packet_loss_rate) {
  CallEncoder([recoverable_packet_loss_rate](AudioEncoder* encoder) {
    encoder->OnUplinkRecoverablePacketLoss(recoverable_packet_loss_rate);
  });
}

void VoiceChannel::OnUplinkPacketLossFromReports(float loss) {
  CallEncoder([loss](AudioEncoder* encoder) { encoder->OnUplinkPacketLoss(loss); });
}

// --- RTP/RTCP settings -------------------------------------------------------

void VoiceChannel::SetRtcpEnabled(bool enabled) {
  rtp_rtcp_->SetRtcpMode(enabled ? RtcpMode::kCompound : RtcpMode::kOff);
}

int VoiceChannel::SetLocalSsrc(uint32_t ssrc) {
  if (Sending()) {
    RTC_LOG(LS_ERROR) << "SetLocalSsrc() already sending";
    return -1;
  }
  rtp_rtcp_->SetSsrc(ssrc);
  return 0;
}

void VoiceChannel::SetMidExtension(const std::string& mid, int extension_id) {
  rtp_rtcp_->DeregisterSendRtpHeaderExtension(kRtpExtensionMid);
  rtp_rtcp_->RegisterSendRtpHeaderExtension(kRtpExtensionMid, static_cast<uint8_t>(extension_id));
  rtp_rtcp_->SetMid(mid);
}

int VoiceChannel::SetRtcpCname(const std::string& cname) {
  return rtp_rtcp_->SetCname(cname.c_str()) != 0 ? -1 : 0;
}

void VoiceChannel::SetNackStatus(bool enable, int max_packets) {
  if (!pacing_enabled_) {
    rtp_rtcp_->SetStorePacketsStatus(enable, static_cast<uint16_t>(std::max(max_packets, 0)));
  }
  receive_statistics_->SetMaxReorderingThreshold(max_packets);
  if (enable) {
    audio_coding_->EnableNack(static_cast<size_t>(std::max(max_packets, 0)));
  } else {
    audio_coding_->DisableNack();
  }
}

void VoiceChannel::SetSendAudioLevelExtension(bool enable, int id) {
  include_audio_level_indication_ = enable;
  rtp_rtcp_->DeregisterSendRtpHeaderExtension(kRtpExtensionAudioLevel);
  if (enable) {
    rtp_rtcp_->RegisterSendRtpHeaderExtension(kRtpExtensionAudioLevel, static_cast<uint8_t>(id));
  }
}

void VoiceChannel::EnableTransportSequenceNumbers(int id) {
  rtp_rtcp_->DeregisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber);
  rtp_rtcp_->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber,
                                            static_cast<uint8_t>(id));
}

int VoiceChannel::SetTelephoneEventPayloadType(int payload_type, int payload_frequency) {
  if (payload_type < 0 || payload_type > 127 || payload_frequency <= 0) return -1;
  const int8_t type = static_cast<int8_t>(payload_type);
  const uint32_t frequency = static_cast<uint32_t>(payload_frequency);
  if (rtp_rtcp_->RegisterAudioSendPayload("telephone-event", type, frequency, 0, 0) != 0) {
    rtp_rtcp_->DeregisterSendPayload(type);
    if (rtp_rtcp_->RegisterAudioSendPayload("telephone-event", type, frequency, 0, 0) != 0) {
      RTC_LOG(LS_ERROR) << "SetTelephoneEventPayloadType() failed to register send payload type";
      return -1;
    }
  }
  return 0;
}

int VoiceChannel::SendTelephoneEvent(int event, int duration_ms) {
  if (!Sending()) return -1;
  if (event < 0 || event > 255 || duration_ms < 0 || duration_ms > 65535) return -1;
  if (rtp_rtcp_->SendTelephoneEventOutband(static_cast<uint8_t>(event),
                                           static_cast<uint16_t>(duration_ms),
                                           kTelephoneEventLevel) != 0) {
    RTC_LOG(LS_ERROR) << "SendTelephoneEvent() failed to send event";
    return -1;
  }
  return 0;
}

void VoiceChannel::RegisterTransport(Transport* transport) {
  rtc::ScopedMutexLock lock(&callback_lock_);
  transport_ = transport;
}

// --- Congestion control ------------------------------------------------------

void VoiceChannel::RegisterSenderCongestionControl(RtpPacketSender* packet_sender,
                                                   TransportFeedbackObserver* feedback_observer,
                                                   PacketRouter* packet_router,
                                                   RtcpBandwidthObserver* bandwidth_observer) {
  rtcp_observer_->SetBandwidthObserver(bandwidth_observer);
  feedback_proxy_.SetTarget(feedback_observer);
  sequence_number_proxy_.SetTarget(packet_router);
  packet_sender_proxy_.SetTarget(packet_sender);
  rtp_rtcp_->SetStorePacketsStatus(true, kSenderHistoryPackets);
  if (packet_router != nullptr) packet_router->AddSendRtpModule(rtp_rtcp_.get(), false);
  packet_router_ = packet_router;
}

void VoiceChannel::RegisterReceiverCongestionControl(PacketRouter* packet_router) {
  if (packet_router != nullptr) packet_router->AddReceiveRtpModule(rtp_rtcp_.get(), false);
  packet_router_ = packet_router;
}

void VoiceChannel::ResetSenderCongestionControl() {
  rtp_rtcp_->SetStorePacketsStatus(false, kSenderHistoryPackets);
  rtcp_observer_->SetBandwidthObserver(nullptr);
  feedback_proxy_.SetTarget(nullptr);
  sequence_number_proxy_.SetTarget(nullptr);
  if (packet_router_ != nullptr) packet_router_->RemoveSendRtpModule(rtp_rtcp_.get());
  packet_router_ = nullptr;
  packet_sender_proxy_.SetTarget(nullptr);
}

void VoiceChannel::ResetReceiverCongestionControl() {
  if (packet_router_ != nullptr) packet_router_->RemoveReceiveRtpModule(rtp_rtcp_.get());
  packet_router_ = nullptr;
}

// --- Playout side ------------------------------------------------------------

void VoiceChannel::SetAudioSink(AudioSinkInterface* sink) {
  rtc::ScopedMutexLock lock(&callback_lock_);
  audio_sink_ = sink;
}

void VoiceChannel::SetInputMute(bool muted) {
  rtc::ScopedMutexLock lock(&volume_lock_);
  input_mute_ = muted;
}

void VoiceChannel::SetOutputVolumeScaling(float scaling) {
  rtc::ScopedMutexLock lock(&volume_lock_);
  output_gain_ = scaling;
}

int VoiceChannel::SetMinimumPlayoutDelay(int delay_ms) {
  if (delay_ms < 0 || delay_ms > kMaxPlayoutDelayMs) return -1;
  return audio_coding_->SetMinimumPlayoutDelay(delay_ms) != 0 ? -1 : 0;
}

uint32_t VoiceChannel::GetPlayoutTimestamp() const {
  rtc::ScopedMutexLock lock(&sync_lock_);
  return playout_timestamp_rtp_;
}

uint32_t VoiceChannel::GetDelayEstimate() const {
  const int jitter_buffer_delay = audio_coding_->FilteredCurrentDelayMs();
  rtc::ScopedMutexLock lock(&sync_lock_);
  return static_cast<uint32_t>(std::max(jitter_buffer_delay, 0)) + playout_delay_ms_;
}

void VoiceChannel::AssociateSendChannel(VoiceChannel* send_channel) {
  rtc::ScopedMutexLock lock(&associated_lock_);
  associated_send_channel_ = send_channel;
}

void VoiceChannel::DisassociateSendChannel() {
  rtc::ScopedMutexLock lock(&associated_lock_);
  associated_send_channel_ = nullptr;
}

// --- Statistics --------------------------------------------------------------

int64_t VoiceChannel::GetRtt(bool allow_associate_channel) const {
  if (rtp_rtcp_->RtcpMode() == RtcpMode::kOff) return 0;
  ReportBlockList report_blocks;
  rtp_rtcp_->RemoteRtcpStat(&report_blocks);
  if (report_blocks.empty()) {
    if (!allow_associate_channel) return 0;
    rtc::ScopedMutexLock lock(&associated_lock_);
    return associated_send_channel_ != nullptr ? associated_send_channel_->GetRtt(false) : 0;
  }
  uint32_t remote_ssrc = report_blocks.front().sender_ssrc;
  for (const RtcpReportBlock& block : report_blocks) {
    if (block.sender_ssrc == remote_ssrc_) {
      remote_ssrc = remote_ssrc_;
      break;
    }
  }
  int64_t rtt = 0;
  int64_t avg_rtt = 0;
  int64_t max_rtt = 0;
  int64_t min_rtt = 0;
  if (rtp_rtcp_->Rtt(remote_ssrc, &rtt, &avg_rtt, &min_rtt, &max_rtt) != 0) return 0;
  return rtt;
}

ChannelRtcpStatistics VoiceChannel::GetRtcpStatistics() const {
  ChannelRtcpStatistics stats;
  StreamStatistician* statistician = receive_statistics_->GetStatistician(remote_ssrc_);
  if (statistician != nullptr) {
    RtcpStatistics statistics;
    statistician->GetStatistics(&statistics, rtp_rtcp_->RtcpMode() == RtcpMode::kOff);
    stats.fraction_lost = statistics.fraction_lost;
    stats.cumulative_lost = static_cast<uint32_t>(statistics.packets_lost);
    stats.extended_max_sequence = statistics.extended_highest_sequence_number;
    stats.jitter_samples = statistics.jitter;
  }
  stats.rtt_ms = GetRtt(true);
  size_t bytes_sent = 0;
  uint32_t packets_sent = 0;
  rtp_rtcp_->DataCountersRtp(&bytes_sent, &packets_sent);
  stats.bytes_sent = static_cast<uint32_t>(bytes_sent);
  stats.packets_sent = static_cast<int32_t>(packets_sent);
  if (statistician != nullptr) {
    size_t bytes_received = 0;
    uint32_t packets_received = 0;
    statistician->GetDataCounters(&bytes_received, &packets_received);
    stats.bytes_received = static_cast<uint32_t>(bytes_received);
    stats.packets_received = static_cast<int32_t>(packets_received);
  }
  rtc::ScopedMutexLock lock(&ts_stats_lock_);
  stats.capture_start_ntp_time_ms = capture_start_ntp_time_ms_;
  return stats;
}

ReportBlockList VoiceChannel::GetRemoteReportBlocks() const {
  ReportBlockList blocks;
  if (rtp_rtcp_->RemoteRtcpStat(&blocks) != 0) return ReportBlockList();
  return blocks;
}

void VoiceChannel::GetNetworkStatistics(NetworkStatistics* stats) const {
  audio_coding_->GetNetworkStatistics(stats);
}

void VoiceChannel::GetDecodingStatistics(AudioDecodingCallStats* stats) const {
  audio_coding_->GetDecodingCallStatistics(stats);
}

std::vector<RtpSource> VoiceChannel::GetSources() const {
  const int64_t now_ms = RealTimeClock()->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&sources_lock_);
  std::vector<RtpSource> sources = contributing_sources_.GetSources(now_ms);
  if (last_received_rtp_system_time_ms_ &&
      *last_received_rtp_system_time_ms_ >= now_ms - kSourcesWindowMs) {
    sources.emplace_back(*last_received_rtp_system_time_ms_, remote_ssrc_, RtpSourceType::SSRC,
                         last_received_rtp_audio_level_);
  }
  return sources;
}

absl::optional<AudioSyncInfo> VoiceChannel::GetSyncInfo() const {
  AudioSyncInfo info;
  if (rtp_rtcp_->RemoteNtp(&info.capture_time_ntp_secs, &info.capture_time_ntp_frac, nullptr,
                           nullptr, &info.capture_time_source_clock) != 0) {
    return absl::nullopt;
  }
  rtc::ScopedMutexLock lock(&sources_lock_);
  if (!last_received_rtp_timestamp_ || !last_received_rtp_system_time_ms_) return absl::nullopt;
  info.latest_received_capture_timestamp = *last_received_rtp_timestamp_;
  info.latest_receive_time_ms = *last_received_rtp_system_time_ms_;
  return info;
}

}  // namespace webrtc
