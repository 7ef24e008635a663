#include "media_engine2/webrtc/video/video_stream_decoder_glue.h"

#include "media_engine2/webrtc/modules/video_coding/jitter_buffer.h"
#include "media_engine2/webrtc/video/receive_statistics_proxy.h"

namespace webrtc {

VideoStreamDecoderGlue::VideoStreamDecoderGlue(VideoReceiver* video_receiver,
                                               VCMFrameTypeCallback* frame_type_callback,
                                               VCMPacketRequestCallback* packet_request_callback,
                                               bool enable_nack, bool enable_fec,
                                               ReceiveStatisticsProxy* receive_statistics_proxy,
                                               rtc::VideoSinkInterface<VideoFrame>* renderer)
    : video_receiver_(video_receiver),
      receive_stats_callback_(receive_statistics_proxy),
      incoming_video_stream_(renderer) {
  video_receiver_->SetNackSettings(kMaxNackListSize, kMaxPacketAgeToNack, 0);
  video_receiver_->RegisterReceiveCallback(this);
  video_receiver_->RegisterFrameTypeCallback(frame_type_callback);
  video_receiver_->RegisterReceiveStatisticsCallback(this);

  VCMVideoProtection protection = kProtectionNone;
  if (enable_nack) protection = enable_fec ? kProtectionNackFEC : kProtectionNack;
  video_receiver_->SetVideoProtection(protection, true);
  // Without retransmissions a frame with holes is better than none.
  video_receiver_->SetDecodeErrorMode(enable_nack ? kNoErrors : kWithErrors);
  video_receiver_->RegisterPacketRequestCallback(enable_nack ? packet_request_callback : nullptr);
}

VideoStreamDecoderGlue::~VideoStreamDecoderGlue() {
  video_receiver_->RegisterPacketRequestCallback(nullptr);
  video_receiver_->RegisterReceiveStatisticsCallback(nullptr);
  video_receiver_->RegisterFrameTypeCallback(nullptr);
  video_receiver_->RegisterReceiveCallback(nullptr);
}

int32_t VideoStreamDecoderGlue::FrameToRender(VideoFrame& video_frame, absl::optional<uint8_t> qp,
                                              VideoContentType content_type) {
  receive_stats_callback_->OnFrameDecoded(qp, video_frame.width(), video_frame.height(),
                                          content_type);
  if (incoming_video_stream_ != nullptr) incoming_video_stream_->OnFrame(video_frame);
  return 0;
}

int32_t VideoStreamDecoderGlue::ReceivedDecodedReferenceFrame(uint64_t /*picture_id*/) { return 0; }

void VideoStreamDecoderGlue::OnIncomingPayloadType(int payload_type) {
  receive_stats_callback_->OnPayloadType(payload_type);
}

void VideoStreamDecoderGlue::OnDecoderImplementationName(const char* implementation_name) {
  receive_stats_callback_->OnDecoderName(implementation_name);
}

void VideoStreamDecoderGlue::OnRatesUpdated(uint32_t bitrate_bps, uint32_t framerate) {
  receive_stats_callback_->OnReceiveRates(bitrate_bps, framerate);
}

void VideoStreamDecoderGlue::OnFrameComplete(bool /*is_keyframe*/, size_t /*size_bytes*/,
                                             VideoContentType /*content_type*/) {}

void VideoStreamDecoderGlue::OnDiscardedPackets(int discarded_packets) {
  receive_stats_callback_->OnDiscardedPackets(discarded_packets);
}

void VideoStreamDecoderGlue::OnFrameCounts(const FrameCounts& frame_counts) {
  receive_stats_callback_->OnFrameCounts(frame_counts);
}

void VideoStreamDecoderGlue::OnFrameBufferTimings(int /*decode_ms*/, int /*max_decode_ms*/,
                                                  int /*current_delay_ms*/, int /*target_delay_ms*/,
                                                  int /*jitter_buffer_ms*/,
                                                  int /*min_playout_delay_ms*/,
                                                  int /*max_playout_delay_ms*/,
                                                  int /*render_delay_ms*/) {}

void VideoStreamDecoderGlue::OnTimingFrameInfo(const TimingFrameInfo& /*info*/) {}

void VideoStreamDecoderGlue::SetReceiveRtt(int64_t rtt_ms) {
  video_receiver_->SetReceiveChannelParameters(rtt_ms);
}

}  // namespace webrtc
