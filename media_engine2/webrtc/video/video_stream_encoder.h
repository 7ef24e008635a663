#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_ENCODER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_ENCODER_H_

// Sits between a video source and the RTP side of one send stream: takes
// raw frames, decides per frame whether to encode, drop or keep it pending,
// (re)creates and configures the codec through the video sender, follows
// the target bitrate (pausing at 0), and asks the source for fewer pixels or
// frames when the CPU or the encoded quality calls for it. It never scales
// for adaptation itself: it tells the source what it wants.
//
// Thread: everything that touches encoder state runs on the owned task
// queue "EncoderQueue"; calls from other threads post to it. Frames arrive
// on the source's thread, encoded images on the codec's thread. Shared
// across threads: the posted-frame counter (atomic), the source proxy (its
// own lock) and the statistics proxy (its own lock).

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/api/video_codecs/video_bitrate_allocator.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "media_engine2/webrtc/modules/video_coding/utility/quality_scaler.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_tracker.h"
#include "media_engine2/webrtc/modules/video_coding/video_sender.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/video/encoder_stats_observer.h"
#include "media_engine2/webrtc/video/overuse_frame_detector.h"
#include "media_engine2/webrtc/video/video_stream_encoder_interface.h"

namespace webrtc {

class Clock;
class VideoBitrateAllocationObserver;

enum class DegradationPreference {
  kDisabled = 0,
  kMaintainFramerate = 1,   // trade resolution
  kMaintainResolution = 2,  // trade frame rate
  kBalanced = 3,            // both
};

class VideoStreamEncoder : public VideoStreamEncoderInterface,
                           public rtc::VideoSinkInterface<VideoFrame>,
                           public VideoEncoder::Callback,
                           public AdaptationObserverInterface {
 public:
  // Where encoded images and stream changes go: the send stream.
  class EncoderSink : public VideoEncoder::Callback {
   public:
    virtual void OnEncoderConfigurationChanged(std::vector<VideoStream> streams,
                                               int min_transmit_bitrate_bps) = 0;
  };

  // How long Stop waits for the encoder queue when called from elsewhere.
  static constexpr int kStopTimeoutMs = 2000;
  static constexpr int kMaxInitialFramedrop = 4;

  // `stats_proxy` must outlive the encoder; `pre_encode_callback` may be null;
  // `clock` null uses the real-time clock.
  VideoStreamEncoder(uint32_t number_of_cores, EncoderStatsObserver* stats_proxy,
                     const VideoSendStream::Config::EncoderSettings& settings,
                     rtc::VideoSinkInterface<VideoFrame>* pre_encode_callback,
                     std::unique_ptr<OveruseFrameDetector> overuse_detector,
                     Clock* clock = nullptr);
  ~VideoStreamEncoder() override;
  VideoStreamEncoder(const VideoStreamEncoder&) = delete;
  VideoStreamEncoder& operator=(const VideoStreamEncoder&) = delete;

  // rtc::VideoSinkInterface, the source's thread.
  void OnFrame(const VideoFrame& video_frame) override;
  void OnDiscardedFrame() override;

  void SetSource(VideoFrameSource* source, DegradationPreference preference);
  void SetSink(EncoderSink* sink, bool rotation_applied);
  void SetStartBitrate(int start_bitrate_bps);
  void SendKeyFrame();
  void OnKeyFrameRequest() override { SendKeyFrame(); }
  // A receiver's decode feedback (identifier 0xAAAA; others are ignored).
  // Any thread: the payload is copied and handled on the encoder queue.
  void OnDecodeFeedback(uint32_t source_id, uint16_t identifier, const uint8_t* payload,
                        size_t size);
  // Usually from the bitrate allocator's thread; posted to the queue.
  void OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_lost, int64_t round_trip_time_ms);
  void SetBitrateAllocationObserver(VideoBitrateAllocationObserver* observer);
  void ConfigureEncoder(VideoEncoderConfig config, size_t max_data_payload_length);

  // Clears the source and stops the codec side. On the encoder queue it runs
  // at once; from elsewhere it waits at most kStopTimeoutMs (a time-out is
  // logged; the stop still runs later, and the queue outlives it).
  void Stop();

  // AdaptationObserverInterface, on the encoder queue.
  void AdaptUp(AdaptReason reason) override;
  void AdaptDown(AdaptReason reason) override;

  // VideoEncoder::Callback, the codec's thread.
  Result OnEncodedFrame(const EncodedImage& encoded_image,
                        const CodecSpecificInfo* codec_specific_info,
                        const RtpFragmentationHeader* fragmentation) override;
  void ReportDroppedFrame(uint8_t reason) override;

  rtc::TaskQueue* encoder_queue() { return &encoder_queue_; }

 private:
  class VideoSourceProxy;

  // Steps of adaptation per reason [quality, CPU].
  struct AdaptCounts {
    int fps[2] = {0, 0};
    int resolution[2] = {0, 0};
    int TotalFps() const { return fps[0] + fps[1]; }
    int TotalResolution() const { return resolution[0] + resolution[1]; }
    int Total(int reason) const { return fps[reason] + resolution[reason]; }
    void DecrementFramerate(int reason);
    void DecrementResolution(int reason);
    std::string ToString() const;
  };

  struct AdaptationRequest {
    int input_pixel_count;
    int framerate_fps;
    bool down;
  };

  struct FrameInfo {
    int width;
    int height;
    bool is_texture;
  };

  void ConfigureEncoderOnQueue(const VideoEncoderConfig& config, size_t max_data_payload_length);
  bool ReconfigureEncoder();
  void ConfigureQualityScaler();
  void MaybeEncodeVideoFrame(const VideoFrame& frame, int64_t time_when_posted_us);
  void EncodeVideoFrame(const VideoFrame& frame, int64_t time_when_posted_us);
  void OnBitrateUpdatedOnQueue(uint32_t bitrate_bps, uint8_t fraction_lost,
                               int64_t round_trip_time_ms);
  void UpdateChannelParameters();
  bool DropDueToSize(uint32_t pixels) const;
  bool EncoderPaused() const { return last_observed_bitrate_bps_ == 0; }
  void SetPreferenceOnQueue(DegradationPreference preference);
  AdaptCounts& Counts();
  void RecordAdaptation(AdaptReason reason, int pixels, int fps, bool down);
  void ReportAdaptation(EncoderStatsObserver::AdaptationReason reason);
  EncoderStatsObserver::AdaptationCounts ActiveCounts(AdaptReason reason);
  int LastFramePixels() const;
  void StopOnQueue();
  // Asynchronous trace of the time the encoder holds frames while paused.
  void TraceFrameDropStart();
  void TraceFrameDropEnd();

  const std::shared_ptr<rtc::Event> shutdown_event_;
  const uint32_t number_of_cores_;
  int initial_framedrop_ = 0;
  const bool initial_framedrop_trial_;
  bool has_seen_first_significant_bwe_change_ = false;
  const bool quality_scaling_experiment_enabled_;
  const std::unique_ptr<VideoSourceProxy> source_proxy_;
  EncoderSink* sink_ = nullptr;
  const VideoSendStream::Config::EncoderSettings settings_;
  Clock* const clock_;
  VideoSender video_sender_;
  const std::unique_ptr<OveruseFrameDetector> overuse_detector_;
  std::unique_ptr<QualityScaler> quality_scaler_;
  EncoderStatsObserver* const stats_proxy_;
  rtc::VideoSinkInterface<VideoFrame>* const pre_encode_callback_;
  VideoEncoderConfig encoder_config_;
  bool has_encoder_config_ = false;
  std::unique_ptr<VideoEncoder> encoder_;
  bool encoder_has_internal_source_ = false;
  ScalingSettings scaling_settings_;
  std::unique_ptr<VideoBitrateAllocator> rate_allocator_;
  int max_framerate_ = -1;
  bool pending_encoder_reconfiguration_ = false;
  bool pending_encoder_creation_ = false;
  absl::optional<FrameInfo> last_frame_info_;
  int crop_width_ = 0;
  int crop_height_ = 0;
  uint32_t encoder_start_bitrate_bps_ = 0;
  size_t max_data_payload_length_ = 0;
  uint32_t last_observed_bitrate_bps_ = 0;
  uint8_t last_fraction_lost_ = 0;
  int64_t last_rtt_ms_ = 0;
  bool stopped_ = false;
  std::map<DegradationPreference, AdaptCounts> adapt_counters_;
  DegradationPreference degradation_preference_ = DegradationPreference::kDisabled;
  absl::optional<AdaptationRequest> last_adaptation_request_;
  std::atomic<int> posted_frames_waiting_for_encode_{0};
  // The source's thread only.
  int64_t last_captured_timestamp_ = 0;
  const int64_t delta_ntp_internal_ms_;
  int64_t last_frame_log_ms_;
  // The encoder queue.
  int captured_frame_count_ = 0;
  int dropped_frame_count_ = 0;
  absl::optional<VideoFrame> pending_frame_;
  int64_t pending_frame_post_time_us_ = 0;
  VideoBitrateAllocationObserver* bitrate_observer_ = nullptr;
  absl::optional<int64_t> last_parameters_update_ms_;
  bool encoder_paused_and_dropped_frame_ = false;
  // Which frames the receivers hold; the encoder queue only. Goes after the
  // queue, so no queued task can reach it once freed.
  VideoDecodeFbTracker decode_fb_tracker_;
  // Last: its destruction finishes the queue's thread before the members
  // above go.
  rtc::TaskQueue encoder_queue_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_ENCODER_H_
