#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_DECODER_GLUE_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_DECODER_GLUE_H_

// Between a receive stream's video receiver and the rest of the stream: sets
// the receiver's NACK, protection and error modes, takes decoded frames and
// hands them to the renderer, and passes decoder events and statistics on to
// the receive statistics proxy. Lives from the stream's Start to its Stop.
//
// Thread: decoded frames arrive on the decode thread; the statistics
// forwards come from the video receiver's process-thread work.

#include <cstdint>
#include <string>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_sink_interface.h"
#include "media_engine2/webrtc/modules/video_coding/generic_decoder.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_coding_defines.h"
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"

namespace webrtc {

class ReceiveStatisticsProxy;

class VideoStreamDecoderGlue : public VCMReceiveCallback, public ReceiveStatisticsCallback {
 public:
  // The NACK settings the receiver's legacy path keeps.
  static constexpr size_t kMaxNackListSize = 250;
  static constexpr int kMaxPacketAgeToNack = 450;

  // Nothing is owned; `packet_request_callback` is used only with NACK and
  // `renderer` may be null.
  VideoStreamDecoderGlue(VideoReceiver* video_receiver, VCMFrameTypeCallback* frame_type_callback,
                         VCMPacketRequestCallback* packet_request_callback, bool enable_nack,
                         bool enable_fec, ReceiveStatisticsProxy* receive_statistics_proxy,
                         rtc::VideoSinkInterface<VideoFrame>* renderer);
  ~VideoStreamDecoderGlue() override;
  VideoStreamDecoderGlue(const VideoStreamDecoderGlue&) = delete;
  VideoStreamDecoderGlue& operator=(const VideoStreamDecoderGlue&) = delete;

  // VCMReceiveCallback.
  int32_t FrameToRender(VideoFrame& video_frame, absl::optional<uint8_t> qp,
                        VideoContentType content_type) override;
  int32_t ReceivedDecodedReferenceFrame(uint64_t picture_id) override;
  void OnIncomingPayloadType(int payload_type) override;
  void OnDecoderImplementationName(const char* implementation_name) override;

  // ReceiveStatisticsCallback.
  void OnRatesUpdated(uint32_t bitrate_bps, uint32_t framerate) override;
  void OnFrameComplete(bool is_keyframe, size_t size_bytes, VideoContentType content_type) override;
  void OnDiscardedPackets(int discarded_packets) override;
  void OnFrameCounts(const FrameCounts& frame_counts) override;
  void OnFrameBufferTimings(int decode_ms, int max_decode_ms, int current_delay_ms,
                            int target_delay_ms, int jitter_buffer_ms, int min_playout_delay_ms,
                            int max_playout_delay_ms, int render_delay_ms) override;
  void OnTimingFrameInfo(const TimingFrameInfo& info) override;

  void SetReceiveRtt(int64_t rtt_ms);

 private:
  VideoReceiver* const video_receiver_;
  ReceiveStatisticsProxy* const receive_stats_callback_;
  rtc::VideoSinkInterface<VideoFrame>* const incoming_video_stream_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_DECODER_GLUE_H_
