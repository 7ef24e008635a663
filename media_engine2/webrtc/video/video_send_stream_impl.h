#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_SEND_STREAM_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_SEND_STREAM_IMPL_H_

// The worker-queue half of a video send stream: connects the stream encoder
// with the RTP video sender, takes part in the call's bitrate split (each
// decision becomes an encoder target and a protection rate), tracks
// transport-wide feedback for the FEC controller's loss mask, and, for the
// major stream, runs the bandwidth guard.
//
// Thread: built, run and destroyed on the worker queue. OnEncodedFrame comes
// on the encoder's thread (the RTP sender and the counters lock
// themselves); configuration changes and packet feedback from other threads
// hop to the worker queue through a weak reference.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "media_engine2/webrtc/api/bitrate_allocation.h"
#include "media_engine2/webrtc/call/rtp_video_sender.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/packet_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtt_stats.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "media_engine2/webrtc/modules/video_coding/fec_controller.h"
#include "media_engine2/webrtc/modules/video_coding/utility/ivf_file_writer.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/video/key_frame_request_limiter.h"
#include "media_engine2/webrtc/video/major_stream_bandwidth_guard.h"
#include "media_engine2/webrtc/video/video_stream_encoder.h"
#include "media_engine2/webrtc/video/weak_flag.h"

namespace webrtc {

class RtpTransportControllerSendInterface;
class SendStatisticsProxy;

// Which sent packets of the stream were lost, in feedback order, for the
// FEC controller. Both the mask and the set of numbers waiting for feedback
// are bounded: the oldest entries go first.
class FeedbackLossMask {
 public:
  static constexpr size_t kMaxMaskSize = 1000;
  static constexpr size_t kMaxTrackedSequenceNumbers = 3000;

  void OnPacketAdded(uint16_t sequence_number);
  // Numbers not tracked add nothing.
  void OnPacketFeedback(const std::vector<PacketFeedback>& feedback);
  std::vector<bool> TakeMask();

  size_t tracked() const { return tracked_.size(); }
  size_t mask_size() const { return mask_.size(); }

 private:
  std::unordered_set<uint16_t> tracked_;
  std::deque<uint16_t> order_;  // insertion order; may hold numbers already answered
  std::deque<bool> mask_;
};

class VideoSendStreamImpl : public BitrateAllocatorObserver,
                            public OverheadObserver,
                            public VCMProtectionCallback,
                            public PacketFeedbackObserver,
                            public VideoStreamEncoder::EncoderSink,
                            public VideoBitrateAllocationObserver {
 public:
  static constexpr char kMajorStreamTrackId[] = "video_major_stream_track_id";
  static constexpr uint32_t kDefaultMaxBitrateBps = 10000000;
  static constexpr uint32_t kMinEncoderBitrateBps = 30000;
  // How often a started stream checks that its encoder still produces.
  static constexpr uint32_t kEncoderTimeoutMs = 2000;

  // Schedules `task` after `delay_ms` on the worker queue.
  using DelayedPoster = std::function<void(std::function<void()> task, uint32_t delay_ms)>;

  // Null when the RTP side cannot be built (a refused header extension).
  // `event_log` (may be null) takes the packets its RTP and RTCP senders send.
  // `call_stats` (may be null) is where the RTP modules report round-trip
  // times and read them back; `send_delay_stats` (may be null) is told of
  // every packet handed to the transport. Both outlive the internals.
  static std::unique_ptr<VideoSendStreamImpl> Create(
      SendStatisticsProxy* stats_proxy, rtc::TaskQueue* worker_queue,
      RtpTransportControllerSendInterface* transport, BitrateAllocatorInterface* bitrate_allocator,
      VideoStreamEncoder* video_stream_encoder, const VideoSendStream::Config* config,
      int initial_encoder_max_bitrate, double initial_encoder_bitrate_priority,
      std::map<uint32_t, RtpState> suspended_ssrcs,
      const std::map<uint32_t, RtpPayloadState>& suspended_payload_states, int content_type,
      std::unique_ptr<FecController> fec_controller, Clock* clock = nullptr,
      RtcEventLog* event_log = nullptr, RttStats* call_stats = nullptr,
      SendPacketObserver* send_delay_stats = nullptr);
  ~VideoSendStreamImpl() override;

  void Start();
  void Stop();
  void UpdateActiveSimulcastLayers(const std::vector<bool>& active_layers);
  void ApplyTransportOverhead(size_t transport_overhead_bytes_per_packet);
  void OnBandwidthFeedback(uint32_t source_id, const BandwidthFeedbackRecord& record);
  // OverheadObserver: the RTP modules' header bytes per packet; pacer or
  // sending thread.
  void OnPacketOverhead(size_t overhead_bytes_per_packet) override;
  // Recorder i writes simulcast stream i's encoded frames as IVF to the file
  // descriptor fds[i] (taken over; up to four); an empty list stops
  // recording. Any thread.
  void RecordEncodedFrames(std::vector<int> fds, uint32_t byte_limit);
  // A receiver's decode feedback for the stream encoder; any thread.
  void OnFrameFeedback(uint32_t source_id, uint16_t identifier, const uint8_t* payload,
                       size_t size);
  // Replaces the worker queue's delayed post for the encoder-activity check
  // (tests run the checks themselves). Before Start, on the worker queue.
  void SetDelayedPosterForTest(DelayedPoster poster) { delayed_poster_ = std::move(poster); }

  RtpVideoSender* rtp_video_sender() { return rtp_video_sender_; }
  // True when the transport controller made (and keeps) the RTP sender.
  bool controlled_sender() const { return own_sender_ == nullptr; }
  bool has_bandwidth_guard() const { return bandwidth_guard_ != nullptr; }
  uint32_t encoder_min_bitrate_bps() const { return encoder_min_bitrate_bps_; }
  uint32_t encoder_max_bitrate_bps() const { return encoder_max_bitrate_bps_; }
  uint32_t max_padding_bitrate_bps() const { return max_padding_bitrate_; }
  double configured_pacing_factor() const { return configured_pacing_factor_; }
  const FeedbackLossMask& loss_mask() const { return loss_mask_; }

  // BitrateAllocatorObserver, worker queue: answers the protection rate.
  uint32_t OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms,
                            int64_t probing_interval_ms) override;
  // VCMProtectionCallback.
  int ProtectionRequest(const FecProtectionParams* delta_params,
                        const FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                        uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps) override;
  // PacketFeedbackObserver, pacer or transport thread.
  void OnPacketAdded(uint32_t ssrc, uint16_t sequence_number) override;
  void OnPacketFeedbackVector(const std::vector<PacketFeedback>& packet_feedback_vector) override;
  // EncoderSink, encoder thread.
  void OnEncoderConfigurationChanged(std::vector<VideoStream> streams,
                                     int min_transmit_bitrate_bps) override;
  Result OnEncodedFrame(const EncodedImage& encoded_image,
                        const CodecSpecificInfo* codec_specific_info,
                        const RtpFragmentationHeader* fragmentation) override;
  // The encoder's layer split (screen content only: the send stream makes
  // the internals the encoder's allocation observer for it), passed to the
  // RTP video sender while the encoder has a target; encoder thread.
  void OnLayerAllocation(const VideoBitrateAllocation& allocation);
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) override {
    OnLayerAllocation(allocation);
  }

 private:
  VideoSendStreamImpl(SendStatisticsProxy* stats_proxy, rtc::TaskQueue* worker_queue,
                      RtpTransportControllerSendInterface* transport,
                      BitrateAllocatorInterface* bitrate_allocator,
                      VideoStreamEncoder* video_stream_encoder,
                      const VideoSendStream::Config* config, int initial_encoder_max_bitrate,
                      double initial_encoder_bitrate_priority, int content_type,
                      std::unique_ptr<FecController> fec_controller, Clock* clock);

  uint32_t ApplyRate(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms);
  void ConfigureEncoderOnQueue(std::vector<VideoStream> streams, int min_transmit_bitrate_bps);
  StreamAllocationConfig AllocationConfig(uint32_t max_bitrate_bps) const;
  void StartupVideoSendStream();
  void ShutdownVideoSendStream();
  bool IsMajorStream() const;

  // Whether the encoder produced since the last check. Shared by the check
  // task (worker queue) and OnEncodedFrame (encoder thread).
  struct EncoderActivity {
    std::atomic<bool> active{false};
    bool timed_out = false;  // worker queue
    bool stopped = false;    // worker queue
  };
  void ScheduleEncoderActivityCheck(const std::shared_ptr<EncoderActivity>& activity);
  void CheckEncoderActivity(EncoderActivity* activity);
  void SignalEncoderActive();

  SendStatisticsProxy* const stats_proxy_;
  const VideoSendStream::Config* const config_;
  const std::unique_ptr<FecController> fec_controller_;
  rtc::TaskQueue* const worker_queue_;
  RtpTransportControllerSendInterface* const transport_;
  BitrateAllocatorInterface* const bitrate_allocator_;
  VideoStreamEncoder* const video_stream_encoder_;
  Clock* const clock_;
  bool overhead_accounting_ = true;
  bool alr_probing_ = false;
  // The pacing factor given to the transport controller.
  double configured_pacing_factor_ = 0.0;

  uint32_t max_padding_bitrate_ = 0;
  uint32_t encoder_min_bitrate_bps_ = 0;
  uint32_t encoder_max_bitrate_bps_;
  // Written on the worker queue, read by OnLayerAllocation on the encoder
  // thread.
  std::atomic<uint32_t> encoder_target_rate_bps_{0};
  uint32_t announced_max_bitrate_bps_ = 0;
  double encoder_bitrate_priority_;
  bool has_packet_feedback_ = false;
  bool registered_ = false;

  // Receivers' picture-loss and full-intra requests as the RTP modules
  // report them, to the encoder at most once per 300 ms per SSRC.
  class KeyFrameRequests : public RtcpIntraFrameObserver {
   public:
    explicit KeyFrameRequests(KeyFrameRequestLimiter* limiter) : limiter_(limiter) {}
    void OnReceivedIntraFrameRequest(uint32_t ssrc) override {
      limiter_->OnIntraFrameRequest(ssrc);
    }

   private:
    KeyFrameRequestLimiter* const limiter_;
  };

  // Declared before the RTP video sender, which calls them until it goes.
  KeyFrameRequestLimiter key_frame_limiter_;
  KeyFrameRequests key_frame_requests_;
  std::unique_ptr<RttStatsAdapter> call_rtt_;
  // The RTP sender: made by the transport controller (which keeps it and
  // sees the encoded images through `image_sink_`) or by this stream.
  std::unique_ptr<RtpVideoSender> own_sender_;
  RtpVideoSender* rtp_video_sender_ = nullptr;
  VideoEncoder::Callback* image_sink_ = nullptr;
  std::unique_ptr<MajorStreamBandwidthGuard> bandwidth_guard_;

  rtc::Mutex overhead_mutex_;
  size_t overhead_bytes_per_packet_ = 0;            // guarded by overhead_mutex_
  size_t transport_overhead_bytes_per_packet_ = 0;  // guarded by overhead_mutex_

  static constexpr size_t kMaxRecorders = 4;
  rtc::Mutex file_writer_mutex_;
  std::unique_ptr<IvfFileWriter> recorders_[kMaxRecorders];  // guarded by file_writer_mutex_

  FeedbackLossMask loss_mask_;  // worker queue

  rtc::Mutex encoder_activity_mutex_;
  // The running check's state; null while stopped. Guarded by
  // encoder_activity_mutex_.
  std::shared_ptr<EncoderActivity> encoder_activity_;
  DelayedPoster delayed_poster_;  // worker queue
  WeakFlagOwner weak_owner_;
  WeakReference weak_this_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_SEND_STREAM_IMPL_H_
