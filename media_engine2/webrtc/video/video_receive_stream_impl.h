#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_RECEIVE_STREAM_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_RECEIVE_STREAM_IMPL_H_

// The receive side of one remote video stream. The RTP video stream receiver
// turns packets into complete frames, the frame buffer orders them, and a
// decode thread "DecodingThread" pulls the next decodable frame into the
// video receiver and its decoders; decoded frames reach the renderer
// (through a smoothing render queue unless that is switched off). A stalled
// stream asks for a key frame; with decode feedback on, the stream tells the
// sender which frames arrived with an unbroken reference chain.
//
//   internal::VideoReceiveStream stream(&controller, 2, nullptr, config,
//                                       process_thread.get(), call_stats.get());
//   stream.Start();
//   ... packets arrive through the controller, RTCP through DeliverRtcp ...
//   stream.Stop();
//
// Thread: construction, Start, Stop, destruction and AttachAudioSync on the
// call's worker thread; packets and TakeCompleteFrame on the network thread;
// Decode on the decode thread, which alone touches the key-frame and decode
// times; the synchroniser and the video receiver's periodic work on the
// process thread. The encoded-frame recorder has its own lock. Stop wakes
// the decode thread through the frame buffer and joins it, so it returns
// after at most one decode.

#include <atomic>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_sink_interface.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/call/rtp_stream_receiver_controller.h"
#include "media_engine2/webrtc/call/rtx_receive_stream.h"
#include "media_engine2/webrtc/call/sync_source.h"
#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/common_video/incoming_video_stream.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtt_stats.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/video_coding/frame_buffer2.h"
#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/modules/video_coding/utility/ivf_file_writer.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_writer.h"
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/video/nack_module.h"
#include "media_engine2/webrtc/video/receive_statistics_proxy.h"
#include "media_engine2/webrtc/video/rtp_video_stream_receiver.h"
#include "media_engine2/webrtc/video/stream_synchronization.h"
#include "media_engine2/webrtc/video/video_stream_decoder_glue.h"

namespace webrtc {

class CallStats;
class Clock;
class PacketRouter;
class ProcessThread;

namespace internal {

// The settings a stream's decoder is registered with: the codec's default
// specific settings (VP8, VP9, H.265; H.264 with the profile of the
// entry's profile-level-id; Multiplex as VP9), 320x180 at 300 kbps.
VideoCodec CreateDecoderVideoCodec(const webrtc::VideoReceiveStream::Decoder& decoder);

// Forwards RTP and RTCP to the configured transport only while enabled.
class TransportAdapter : public Transport {
 public:
  explicit TransportAdapter(Transport* transport) : transport_(transport) {}
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& options) override;
  bool SendRtcp(const uint8_t* data, size_t length) override;
  void Enable() { enabled_.exchange(true); }
  void Disable() { enabled_.exchange(false); }
  bool enabled() const { return enabled_.load(); }

 private:
  Transport* const transport_;
  std::atomic<bool> enabled_{false};
};

class VideoReceiveStream : public webrtc::VideoReceiveStream,
                           public rtc::VideoSinkInterface<VideoFrame>,
                           public VideoEncoder::Callback,
                           public NackSender,
                           public KeyFrameRequestSender,
                           public OnCompleteFrameCallback,
                           public SyncSource,
                           public CallStatsObserver {
 public:
  // Result codes of a decode that count as a decoded frame (4: decoded, but
  // the decoder wants a key frame).
  static constexpr int kDecodeOkRequestKeyFrame = 4;
  static constexpr int64_t kMaxWaitForKeyFrameMs = 2000;
  static constexpr int64_t kMaxWaitForFrameMs = 1000;
  static constexpr int64_t kInactiveStreamMs = 5000;
  static constexpr uint16_t kDecodeFeedbackId = 0xAAAA;

  // `receiver_controller`, `packet_router`, `process_thread` and
  // `call_stats` may be null (tests); `clock` null means the real clock.
  // Fatal when a decoder is null or two decoders share a payload type.
  VideoReceiveStream(RtpStreamReceiverController* receiver_controller, int num_cpu_cores,
                     PacketRouter* packet_router, const VideoReceiveStream::Config& config,
                     ProcessThread* process_thread, CallStats* call_stats, Clock* clock = nullptr);
  ~VideoReceiveStream() override;
  VideoReceiveStream(const VideoReceiveStream&) = delete;
  VideoReceiveStream& operator=(const VideoReceiveStream&) = delete;

  void Start();
  void Stop();
  Stats GetStats() const;
  // -1 closes the recording; any other descriptor starts a new IVF file.
  void RecordEncodedFrames(int file_descriptor, uint32_t byte_limit);
  void AddPacketTap(RtpPacketSinkInterface* sink);
  void RemovePacketTap(RtpPacketSinkInterface* sink);
  uint32_t GetRemoteSsrc() const { return static_cast<uint32_t>(GetSyncId()); }

  void SignalNetworkState(int state);
  // The path the packets came by is gone (the sender's relay went silent
  // and another carries the stream now): what it left behind, incomplete
  // frames, NACKs still out, frames waiting to be decoded and the jitter
  // they showed, is dropped, and the picture goes on from the sender's next
  // key frame, asked for when the first packet of the new path is not one.
  // On the network thread, like the packets.
  void RestartFromKeyFrame();
  bool DeliverRtcp(const uint8_t* packet, size_t length);
  void AttachAudioSync(SyncSource* audio_source);

  // rtc::VideoSinkInterface: a decoded frame on its way to the renderer.
  void OnFrame(const VideoFrame& video_frame) override;
  // VideoEncoder::Callback: every frame before it is decoded.
  Result OnEncodedFrame(const EncodedImage& encoded_image,
                        const CodecSpecificInfo* codec_specific_info,
                        const RtpFragmentationHeader* fragmentation) override;
  // NackSender and KeyFrameRequestSender.
  void SendNack(const std::vector<uint16_t>& sequence_numbers) override;
  void RequestKeyFrame() override;
  // OnCompleteFrameCallback (network thread).
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override;
  // CallStatsObserver.
  void OnRoundTripTimes(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  // SyncSource.
  int GetSyncId() const override;
  absl::optional<SyncInfo> ReadSyncInfo() const override;
  uint32_t PlayoutRtpTimestamp() const override;
  void SetPlayoutDelayFloor(int delay_ms) override;

  RtpVideoStreamReceiver* rtp_video_stream_receiver() { return rtp_video_stream_receiver_.get(); }
  const VideoReceiveStream::Config& config() const { return config_; }

 private:
  // Drives the video receiver's periodic work from the process thread.
  class VideoReceiverModule : public ProcessModule {
   public:
    explicit VideoReceiverModule(VideoReceiver* receiver) : receiver_(receiver) {}
    int64_t TimeUntilNextProcess() override { return receiver_->TimeUntilNextProcess(); }
    void Process() override { receiver_->Process(); }

   private:
    VideoReceiver* const receiver_;
  };

  static bool DecodeThreadFunction(void* ptr);
  bool Decode();

  TransportAdapter transport_adapter_;
  const VideoReceiveStream::Config config_;
  const int num_cpu_cores_;
  ProcessThread* const process_thread_;
  Clock* const clock_;
  rtc::PlatformThread decode_thread_;
  CallStats* const call_stats_;
  std::unique_ptr<RttStatsAdapter> rtt_stats_adapter_;
  std::unique_ptr<ReceiveStatistics> rtp_receive_statistics_;
  std::unique_ptr<VCMTiming> timing_;
  VideoReceiver video_receiver_;
  VideoReceiverModule video_receiver_module_;
  std::unique_ptr<IncomingVideoStream> incoming_video_stream_;
  mutable ReceiveStatisticsProxy stats_proxy_;
  std::unique_ptr<RtpVideoStreamReceiver> rtp_video_stream_receiver_;
  std::unique_ptr<VideoStreamDecoderGlue> video_stream_decoder_;
  StreamSyncModule rtp_stream_sync_;

  rtc::Mutex ivf_writer_lock_;
  std::unique_ptr<IvfFileWriter> ivf_writer_;  // Guarded by ivf_writer_lock_.

  std::unique_ptr<VCMJitterEstimator> jitter_estimator_;
  std::unique_ptr<FrameBuffer> frame_buffer_;

  std::unique_ptr<RtpStreamReceiverInterface> media_receiver_;
  std::unique_ptr<RtxReceiveStream> rtx_receive_stream_;
  std::unique_ptr<RtpStreamReceiverInterface> rtx_receiver_;

  VideoDecodeFbWriter decode_feedback_writer_;  // decode thread

  // Decode thread only, after construction.
  bool keyframe_required_ = true;
  bool frame_decoded_ = false;
  int64_t last_keyframe_request_ms_ = 0;
  int64_t last_decode_time_ms_ = 0;
};

}  // namespace internal
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_RECEIVE_STREAM_IMPL_H_
