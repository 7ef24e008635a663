#include "media_engine2/webrtc/video/video_receive_stream_impl.h"

#include <set>
#include <utility>

#include "media_engine2/webrtc/api/video_codecs/h264_profile_level_id.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/call/call_stats.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace internal {

// Where decoding may start: the codec settings come from the first frame.
VideoCodec CreateDecoderVideoCodec(const webrtc::VideoReceiveStream::Decoder& decoder) {
  VideoCodec codec;
  codec.codecType = CodecTypeFromName(decoder.payload_name);
  if (codec.codecType == kVideoCodecMultiplex) {
    // Multiplexed streams decode with their VP9 settings.
    webrtc::VideoReceiveStream::Decoder vp9 = decoder;
    vp9.payload_name = "VP9";
    codec = CreateDecoderVideoCodec(vp9);
    codec.codecType = kVideoCodecMultiplex;
    return codec;
  }
  switch (codec.codecType) {
    case kVideoCodecVP8:
      *codec.VP8() = DefaultVp8Settings();
      break;
    case kVideoCodecVP9:
      *codec.VP9() = DefaultVp9Settings();
      break;
    case kVideoCodecH265:
      *codec.H265() = DefaultH265Settings();
      break;
    case kVideoCodecH264: {
      *codec.H264() = DefaultH264Settings();
      const absl::optional<H264::ProfileLevelId> profile =
          H264::ParseSdpProfileLevelId(decoder.codec_params);
      if (profile) codec.H264()->profile = profile->profile;
      break;
    }
    default:
      break;
  }
  codec.plType = static_cast<uint8_t>(decoder.payload_type);
  codec.width = 320;
  codec.height = 180;
  codec.startBitrate = 300;
  codec.minBitrate = 300;
  codec.maxBitrate = 300;
  return codec;
}

// A stream configured without a transport (receive-only set-ups) sends nothing.
bool TransportAdapter::SendRtp(const RtpPacketToSend& packet, const PacketOptions& options) {
  if (!enabled_.load() || transport_ == nullptr) return false;
  return transport_->SendRtp(packet, options);
}

bool TransportAdapter::SendRtcp(const uint8_t* data, size_t length) {
  if (!enabled_.load() || transport_ == nullptr) return false;
  return transport_->SendRtcp(data, length);
}

VideoReceiveStream::VideoReceiveStream(RtpStreamReceiverController* receiver_controller,
                                       int num_cpu_cores, PacketRouter* packet_router,
                                       const VideoReceiveStream::Config& config,
                                       ProcessThread* process_thread, CallStats* call_stats,
                                       Clock* clock)
    : transport_adapter_(config.rtcp_send_transport),
      config_(config),
      num_cpu_cores_(num_cpu_cores),
      process_thread_(process_thread),
      clock_(clock != nullptr ? clock : RealTimeClock()),
      decode_thread_(&DecodeThreadFunction, this, "DecodingThread"),
      call_stats_(call_stats),
      rtt_stats_adapter_(call_stats != nullptr ? std::make_unique<RttStatsAdapter>(call_stats)
                                               : nullptr),
      rtp_receive_statistics_(ReceiveStatistics::Create(clock_)),
      timing_(std::make_unique<VCMTiming>(clock_)),
      video_receiver_(clock_, timing_.get()),
      video_receiver_module_(&video_receiver_),
      stats_proxy_(config_, clock_),
      rtp_video_stream_receiver_(std::make_unique<RtpVideoStreamReceiver>(
          clock_, &transport_adapter_, rtt_stats_adapter_.get(), packet_router, &config_,
          rtp_receive_statistics_.get(), &stats_proxy_, process_thread_, this, this, this)),
      rtp_stream_sync_(this) {
  RTC_LOG(LS_INFO) << "VideoReceiveStream: " << config_.ToString();
  std::set<int> decoder_payload_types;
  for (const Decoder& decoder : config_.decoders) {
    RTC_CHECK(decoder.decoder) << "decoder.decoder";
    RTC_CHECK(decoder_payload_types.insert(decoder.payload_type).second)
        << "Duplicate payload type (" << decoder.payload_type << ") for different decoders.";
  }
  video_receiver_.SetRenderDelay(config_.render_delay_ms);

  jitter_estimator_ = std::make_unique<VCMJitterEstimator>(clock_);
  frame_buffer_ = std::make_unique<FrameBuffer>(clock_, jitter_estimator_.get(), timing_.get(),
                                                &stats_proxy_, config_.enable_decode_feedback);

  if (process_thread_ != nullptr) process_thread_->AddModule(&rtp_stream_sync_, RTC_FROM_HERE);

  if (receiver_controller != nullptr) {
    media_receiver_ = receiver_controller->OpenReceiver(config_.rtp.remote_ssrc,
                                                        rtp_video_stream_receiver_.get());
    if (config_.rtp.rtx_ssrc != 0) {
      rtx_receive_stream_ = std::make_unique<RtxReceiveStream>(
          rtp_video_stream_receiver_.get(), config_.rtp.rtx_associated_payload_types,
          config_.rtp.remote_ssrc, rtp_receive_statistics_.get());
      rtx_receiver_ =
          receiver_controller->OpenReceiver(config_.rtp.rtx_ssrc, rtx_receive_stream_.get());
    }
  }
  last_decode_time_ms_ = clock_->TimeInMilliseconds();
}

VideoReceiveStream::~VideoReceiveStream() {
  RTC_LOG(LS_INFO) << "~VideoReceiveStream: " << config_.ToString();
  Stop();
  // No packet may arrive while the members go.
  rtx_receiver_.reset();
  media_receiver_.reset();
  if (process_thread_ != nullptr) process_thread_->RemoveModule(&rtp_stream_sync_);
}

void VideoReceiveStream::Start() {
  if (decode_thread_.IsRunning()) return;

  const bool protected_by_fec =
      config_.rtp.protected_by_flexfec || rtp_video_stream_receiver_->IsUlpfecEnabled();
  frame_buffer_->Start();
  if (rtp_video_stream_receiver_->IsRetransmissionsEnabled() && protected_by_fec) {
    frame_buffer_->SetProtectionMode(kProtectionNackFEC);
  }
  transport_adapter_.Enable();

  rtc::VideoSinkInterface<VideoFrame>* renderer = nullptr;
  if (config_.renderer != nullptr) {
    if (config_.disable_prerenderer_smoothing) {
      renderer = this;
    } else {
      incoming_video_stream_ = std::make_unique<IncomingVideoStream>(config_.render_delay_ms, this);
      renderer = incoming_video_stream_.get();
    }
  }

  for (const Decoder& decoder : config_.decoders) {
    video_receiver_.RegisterExternalDecoder(decoder.decoder,
                                            static_cast<uint8_t>(decoder.payload_type));
    VideoCodec codec = CreateDecoderVideoCodec(decoder);
    rtp_video_stream_receiver_->AddReceiveCodec(codec, decoder.codec_params);
    RTC_CHECK_EQ(0, video_receiver_.RegisterReceiveCodec(&codec, num_cpu_cores_, false));
  }
  video_receiver_.RegisterPreDecodeImageCallback(this);

  video_stream_decoder_ = std::make_unique<VideoStreamDecoderGlue>(
      &video_receiver_, rtp_video_stream_receiver_->frame_type_callback(),
      rtp_video_stream_receiver_.get(), rtp_video_stream_receiver_->IsRetransmissionsEnabled(),
      protected_by_fec, &stats_proxy_, renderer);

  if (call_stats_ != nullptr) call_stats_->AddObserver(this);
  if (process_thread_ != nullptr)
    process_thread_->AddModule(&video_receiver_module_, RTC_FROM_HERE);

  decode_thread_.Start();
  // Unprivileged processes keep the inherited priority.
  (void)decode_thread_.SetPriority(rtc::kHighestPriority);
  rtp_video_stream_receiver_->StartReceiving();
}

void VideoReceiveStream::Stop() {
  rtp_video_stream_receiver_->StopReceiving();
  stats_proxy_.SetUniqueFramesSeen(rtp_video_stream_receiver_->UniqueFramesSeen());
  // Wakes a waiting decode thread, which then ends.
  frame_buffer_->Stop();
  if (call_stats_ != nullptr) call_stats_->RemoveObserver(this);
  if (process_thread_ != nullptr) process_thread_->RemoveModule(&video_receiver_module_);

  if (decode_thread_.IsRunning()) {
    video_receiver_.TriggerDecoderShutdown();
    decode_thread_.Stop();
    for (const Decoder& decoder : config_.decoders) {
      video_receiver_.RegisterExternalDecoder(nullptr, static_cast<uint8_t>(decoder.payload_type));
    }
  }
  video_receiver_.RegisterPreDecodeImageCallback(nullptr);
  video_stream_decoder_.reset();
  incoming_video_stream_.reset();
  transport_adapter_.Disable();
}

webrtc::VideoReceiveStream::Stats VideoReceiveStream::GetStats() const {
  webrtc::VideoReceiveStream::Stats stats = stats_proxy_.GetStats();
  stats.rsfec_frames_rebuilt = frame_buffer_->rsfec_frames_rebuilt();
  stats.rsfec_frames_repaired = frame_buffer_->rsfec_frames_repaired();
  return stats;
}

void VideoReceiveStream::RecordEncodedFrames(int file_descriptor, uint32_t byte_limit) {
  rtc::ScopedMutexLock lock(&ivf_writer_lock_);
  if (file_descriptor == -1) {
    if (ivf_writer_) ivf_writer_->Close();
    ivf_writer_.reset();
    return;
  }
  ivf_writer_ = IvfFileWriter::Wrap(file_descriptor, byte_limit);
}

void VideoReceiveStream::AddPacketTap(RtpPacketSinkInterface* sink) {
  rtp_video_stream_receiver_->AddSecondarySink(sink);
}

void VideoReceiveStream::RemovePacketTap(RtpPacketSinkInterface* sink) {
  rtp_video_stream_receiver_->RemoveSecondarySink(sink);
}

void VideoReceiveStream::SignalNetworkState(int state) {
  rtp_video_stream_receiver_->SignalNetworkState(state);
}

void VideoReceiveStream::RestartFromKeyFrame() {
  rtp_video_stream_receiver_->RestartFromKeyFrame();
  // Only a key frame and what follows it can be continuous now, so the
  // decode thread needs no word of it.
  frame_buffer_->Restart();
  // The timing's reset put the render delay back to its default; the floor
  // of the audio sync comes again with its next turn.
  video_receiver_.SetRenderDelay(config_.render_delay_ms);
}

bool VideoReceiveStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  return rtp_video_stream_receiver_->DeliverRtcp(packet, length);
}

void VideoReceiveStream::AttachAudioSync(SyncSource* audio_source) {
  rtp_stream_sync_.SetAudioSyncSource(audio_source);
}

void VideoReceiveStream::OnFrame(const VideoFrame& video_frame) {
  int64_t sync_offset_ms = 0;
  double estimated_freq_khz = 0.0;
  if (rtp_stream_sync_.GetStreamSyncOffset(video_frame.timestamp(), video_frame.render_time_ms(),
                                           &sync_offset_ms, &estimated_freq_khz)) {
    stats_proxy_.OnSyncOffset(sync_offset_ms, estimated_freq_khz);
  }
  if (config_.renderer != nullptr) config_.renderer->OnFrame(video_frame);
  stats_proxy_.OnFrameRendered(video_frame);
}

VideoEncoder::Callback::Result VideoReceiveStream::OnEncodedFrame(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
    const RtpFragmentationHeader* /*fragmentation*/) {
  stats_proxy_.OnEncodedFrame(encoded_image, codec_specific_info);
  {
    rtc::ScopedMutexLock lock(&ivf_writer_lock_);
    if (ivf_writer_ != nullptr && codec_specific_info != nullptr) {
      ivf_writer_->WriteFrame(encoded_image, codec_specific_info->codecType);
    }
  }
  return Result(Result::OK, encoded_image.rtp_timestamp);
}

void VideoReceiveStream::SendNack(const std::vector<uint16_t>& sequence_numbers) {
  rtp_video_stream_receiver_->RequestPacketRetransmit(sequence_numbers);
}

void VideoReceiveStream::RequestKeyFrame() { rtp_video_stream_receiver_->RequestKeyFrame(); }

void VideoReceiveStream::OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) {
  frame->id.spatial_layer = 0;
  const int64_t last_continuous_pid = frame_buffer_->InsertFrame(std::move(frame));
  if (last_continuous_pid != -1) {
    rtp_video_stream_receiver_->FrameContinuous(last_continuous_pid);
  }
}

void VideoReceiveStream::OnRoundTripTimes(int64_t /*avg_rtt_ms*/, int64_t max_rtt_ms) {
  frame_buffer_->UpdateRtt(max_rtt_ms);
  rtp_video_stream_receiver_->UpdateRtt(max_rtt_ms);
  if (video_stream_decoder_) video_stream_decoder_->SetReceiveRtt(max_rtt_ms);
}

int VideoReceiveStream::GetSyncId() const { return static_cast<int>(config_.rtp.remote_ssrc); }

absl::optional<SyncInfo> VideoReceiveStream::ReadSyncInfo() const {
  const absl::optional<RtpVideoStreamReceiver::SyncData> data =
      rtp_video_stream_receiver_->GetSyncInfo();
  if (!data) return absl::nullopt;
  SyncInfo info;
  info.latest_receive_time_ms = data->latest_receive_time_ms;
  info.latest_received_capture_timestamp = data->latest_rtp_timestamp;
  info.capture_time_ntp_secs = data->capture_ntp_secs;
  info.capture_time_ntp_frac = data->capture_ntp_frac;
  info.capture_time_source_clock = data->capture_rtp_timestamp;
  info.current_delay_ms = video_receiver_.Delay();
  return info;
}

uint32_t VideoReceiveStream::PlayoutRtpTimestamp() const { return 0; }

void VideoReceiveStream::SetPlayoutDelayFloor(int delay_ms) {
  timing_->set_min_playout_delay(delay_ms);
}

bool VideoReceiveStream::DecodeThreadFunction(void* ptr) {
  return static_cast<VideoReceiveStream*>(ptr)->Decode();
}

bool VideoReceiveStream::Decode() {
  rtc::ScopedTraceEvent trace("webrtc", "VideoReceiveStream::Decode");

  const int64_t window_ms = keyframe_required_ ? kMaxWaitForKeyFrameMs : kMaxWaitForFrameMs;
  int64_t wait_ms = last_decode_time_ms_ + window_ms - clock_->TimeInMilliseconds();
  if (wait_ms < 0) wait_ms = 10;

  std::unique_ptr<EncodedFrame> frame;
  std::vector<FrameArrivalReport> arrivals;
  const FrameBuffer::ReturnReason result = frame_buffer_->NextFrame(
      wait_ms, &frame, config_.enable_decode_feedback ? &arrivals : nullptr, keyframe_required_);
  if (result == FrameBuffer::kStopped) return false;

  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (config_.enable_decode_feedback) {
    for (const FrameArrivalReport& arrival : arrivals) {
      if (arrival.frame_number < 0) continue;
      const std::vector<uint8_t> message =
          decode_feedback_writer_.Build(arrival.frame_number, arrival.continuous,
                                        static_cast<int32_t>(now_ms - arrival.receive_start_ms));
      if (!message.empty()) {
        rtp_video_stream_receiver_->SendFeedbackMessage(kDecodeFeedbackId, message);
      }
      stats_proxy_.OnDecodeFeedback(arrival.continuous);
    }
  }

  if (frame) {
    stats_proxy_.OnFrameToDecode();
    const int64_t picture_id = frame->id.picture_id;
    const int32_t decode_result = video_receiver_.Decode(*frame);
    if (decode_result == 0 || decode_result == 1 || decode_result == kDecodeOkRequestKeyFrame) {
      keyframe_required_ = false;
      frame_decoded_ = true;
      rtp_video_stream_receiver_->FrameDecoded(picture_id);
      if (decode_result == kDecodeOkRequestKeyFrame) RequestKeyFrame();
      last_decode_time_ms_ = now_ms;
    } else if (!frame_decoded_ || !keyframe_required_ ||
               last_keyframe_request_ms_ + kMaxWaitForKeyFrameMs < now_ms) {
      keyframe_required_ = true;
      RequestKeyFrame();
      last_keyframe_request_ms_ = now_ms;
    }
    return true;
  }

  if (now_ms - last_decode_time_ms_ < window_ms) return true;
  last_decode_time_ms_ = now_ms;
  const absl::optional<int64_t> last_packet_ms = rtp_video_stream_receiver_->LastReceivedPacketMs();
  const bool stream_is_active = last_packet_ms && now_ms - *last_packet_ms < kInactiveStreamMs;
  if (!stream_is_active) stats_proxy_.OnStreamPaused();
  const absl::optional<int64_t> last_keyframe_packet_ms =
      rtp_video_stream_receiver_->LastReceivedKeyframePacketMs();
  const bool receiving_keyframe =
      last_keyframe_packet_ms && now_ms - *last_keyframe_packet_ms < kMaxWaitForKeyFrameMs;
  if (stream_is_active && !receiving_keyframe) {
    RTC_LOG(LS_WARNING) << "No decodable frame in " << window_ms << " ms, requesting keyframe.";
    RequestKeyFrame();
  }
  return true;
}

}  // namespace internal
}  // namespace webrtc
