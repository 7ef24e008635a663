#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_SEND_STREAM_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_SEND_STREAM_H_

// Video streams of the media engine. Sending: this stream, its worker-queue
// internals (video_send_stream_impl.h), the stream encoder with its CPU overuse
// detector (video_stream_encoder.h, overuse_frame_detector.h), send delays and
// statistics (send_delay_stats.h, send_statistics_proxy.h) and the major-stream
// bandwidth guard (major_stream_bandwidth_guard.h). Receiving: the RTP video
// stream receiver (rtp_video_stream_receiver.h), the NACK module
// (nack_module.h), the decoder glue (video_stream_decoder_glue.h), the receive
// stream (video_receive_stream_impl.h), lip sync (stream_synchronization.h) and
// the receive statistics (receive_statistics_proxy.h,
// video_quality_observer.h).
//
// The video send stream the call creates for one local video stream. It owns
// the statistics proxy, the configuration, the stream encoder and the
// worker-queue internals; its operations forward to the encoder or run the
// matching internal operation on the worker queue, waiting for it where the
// caller needs the result. Called on the worker queue itself, a waiting
// operation runs in place instead of waiting for its own queue.
//
// Thread: the call's thread; the internals live on the worker queue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/bitrate_allocation.h"
#include "media_engine2/webrtc/call/rtp_payload_params.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "media_engine2/webrtc/modules/video_coding/fec_controller.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/video/major_stream_bandwidth_guard.h"
#include "media_engine2/webrtc/video/send_statistics_proxy.h"
#include "media_engine2/webrtc/video/video_send_stream_impl.h"
#include "media_engine2/webrtc/video/video_stream_encoder.h"

namespace webrtc {

class ProcessThread;
class RtcEventLog;
class RtpTransportControllerSendInterface;

namespace internal {

class VideoSendStream : public webrtc::VideoSendStream {
 public:
  static constexpr char kMajorStreamTrackId[] = "video_major_stream_track_id";

  // `video_stream_encoder` null: the stream makes its own over the
  // configuration's encoder settings. Check ok() after construction: the
  // RTP side refuses configurations its modules cannot take. `event_log`
  // (may be null) takes the RTP and RTCP packets the stream sends.
  // `call_stats` and `send_delay_stats` (each may be null, both outlive the
  // stream): the call's round-trip statistics, which the stream's RTP
  // modules report to and read, and its send delay statistics.
  VideoSendStream(int num_cpu_cores, ProcessThread* module_process_thread,
                  rtc::TaskQueue* worker_queue, RtpTransportControllerSendInterface* transport,
                  BitrateAllocatorInterface* bitrate_allocator, RtcEventLog* event_log,
                  VideoSendStream::Config config, VideoEncoderConfig encoder_config,
                  const std::map<uint32_t, RtpState>& suspended_ssrcs,
                  const std::map<uint32_t, RtpPayloadState>& suspended_payload_states,
                  std::unique_ptr<FecController> fec_controller,
                  std::unique_ptr<VideoStreamEncoder> video_stream_encoder = nullptr,
                  RttStats* call_stats = nullptr, SendPacketObserver* send_delay_stats = nullptr);
  ~VideoSendStream() override;
  VideoSendStream(const VideoSendStream&) = delete;
  VideoSendStream& operator=(const VideoSendStream&) = delete;

  bool ok() const { return impl_ != nullptr; }

  void UpdateActiveSimulcastLayers(const std::vector<bool>& active_layers);
  void Start();
  // Does not wait: the internals stop in order on the worker queue.
  void Stop();
  void AttachSource(VideoFrameSource* source, DegradationPreference preference);
  void ReconfigureEncoder(VideoEncoderConfig config);
  Stats GetStats();
  // The encoder's current target, as GetStats() reports it; cheap enough for
  // every network update.
  int TargetMediaBitrateBps() { return stats_proxy_.TargetMediaBitrateBps(); }
  void EnableEndToEndTimeMetadata(bool enabled);
  // See VideoSendStreamImpl::RecordEncodedFrames; runs on the caller's thread.
  void RecordEncodedFrames(std::vector<int> fds, uint32_t byte_limit);
  void StopAndCollectRtpStates(std::map<uint32_t, RtpState>* rtp_states,
                               std::map<uint32_t, RtpPayloadState>* payload_states);
  void ApplyTransportOverhead(size_t transport_overhead_bytes_per_packet);
  bool IsMajorStream() const { return config_.track_id == kMajorStreamTrackId; }
  bool DeliverRtcp(const uint8_t* packet, size_t length);
  // A feedback source's bandwidth report; only the major stream acts on it.
  // Any thread.
  void OnBandwidthFeedback(uint32_t source_id, const BandwidthFeedbackRecord& record);
  // A receiver's decode feedback (identifier 0xAAAA) for the stream encoder;
  // any thread, the payload is copied.
  void OnFrameFeedback(uint32_t source_id, uint16_t identifier, const uint8_t* payload,
                       size_t size);

  // The payload room of one RTP packet after the headers `config` adds.
  static size_t MaxPayloadLength(const VideoSendStream::Config& config);

  VideoStreamEncoder* video_stream_encoder() { return video_stream_encoder_.get(); }
  // The worker-queue internals (null when refused or once stopped for good).
  VideoSendStreamImpl* internals() { return impl_.get(); }

 private:
  // Runs `task` on the worker queue and waits, or runs it in place on it.
  void RunOnWorker(std::function<void()> task);

  rtc::TaskQueue* const worker_queue_;
  SendStatisticsProxy stats_proxy_;
  const VideoSendStream::Config config_;
  const VideoEncoderConfig::ContentType content_type_;
  ProcessThread* const module_process_thread_;
  std::unique_ptr<VideoSendStreamImpl> impl_;
  std::unique_ptr<VideoStreamEncoder> video_stream_encoder_;
};

}  // namespace internal
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_SEND_STREAM_H_
