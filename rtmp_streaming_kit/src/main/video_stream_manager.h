#ifndef RTMP_STREAMING_KIT_SRC_MAIN_VIDEO_STREAM_MANAGER_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_VIDEO_STREAM_MANAGER_H_

// The video half of the RTMP user: attaches a sink to the camera, screen or
// custom video track, hands each captured frame to the application's
// observers and waiting snapshots, decides which frames are key frames
// (one every 2 s), and while published encodes the frames to H.264 on the
// queue "StreamingEncoderQueue" and gives them to the RTMP sender. Steps
// the bitrate when the sender reports its buffer growing or draining.
//
// Thread: the major worker owns the manager and runs every operation, the
// frame task and the sending of encoded frames; the capturing thread runs
// the frame entry and waits while the major worker handles the frame; the
// encoder queue alone makes, uses and releases the encoder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "rtmp_streaming_kit/src/main/stream_track_host.h"
#include "rtmp_streaming_kit/src/rtmp_sender/i_rtmp_sender.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtmp {

class RtmpVideoStreamManager : public webrtc::VideoEncoder::Callback {
 public:
  static constexpr int64_t kKeyFrameIntervalMs = 2000;
  static constexpr int kMaxWaitingFrames = 2;
  static constexpr int kMaxSnapshotRequests = 16;

  // What the manager reports of its bitrate steps (the kit's reporter).
  struct BitrateListener {
    std::function<void(int state)> bufferState;
    std::function<void(int kbps)> bitrate;
  };

  // `host` owns the tracks and outlives the manager; `sender` may be null;
  // `factory` null takes the engine's encoder factory.
  RtmpVideoStreamManager(IStreamTrackHost* host, std::shared_ptr<IRtmpSender> sender,
                         std::shared_ptr<webrtc::VideoEncoderFactory> factory = nullptr);
  ~RtmpVideoStreamManager() override;
  RtmpVideoStreamManager(const RtmpVideoStreamManager&) = delete;
  RtmpVideoStreamManager& operator=(const RtmpVideoStreamManager&) = delete;

  // Makes a new stream encoder for `config` (already checked); the encoder
  // itself is made on its queue. 0.
  int initialize(const VideoStreamConfiguration& config);
  // Attaches (or detaches) the sink of type 1, 2 or 4; kStreamNotReady
  // before initialize or for another type; else the host's result.
  int setEnabled(int type, bool enabled);
  int publishVideo(const qovix_refptr<rtc::ILocalVideoTrack>& track);
  int unpublishVideo(const qovix_refptr<rtc::ILocalVideoTrack>& track);
  int registerVideoFrameObserver(IStreamVideoFrameObserver* observer);
  void unregisterVideoFrameObserver(IStreamVideoFrameObserver* observer);
  // Answered once with the next captured frame; kStreamNotReady for null
  // or when too many requests wait.
  int snapshot(ISnapshotCallback* callback);
  // 1: the sender's backlog grows (step down); 2: it drains (step up).
  void adjustBitrate(int state);
  // The next published frame becomes a key frame (after the sender
  // reconnected, video waits for one).
  void requestKeyFrame();
  void setBitrateListener(BitrateListener listener) { listener_ = std::move(listener); }

  // The frame entry of the sinks (capturing thread): runs the frame task on
  // the major worker and waits for it. 0 when handled.
  int onVideoFrame(const webrtc::VideoFrame& frame);

  // Encoder thread: copies the image and posts it to the major worker.
  Result OnEncodedFrame(const webrtc::EncodedImage& image,
                        const webrtc::CodecSpecificInfo* codec_specific_info,
                        const webrtc::RtpFragmentationHeader* fragmentation) override;

  // Major worker.
  int encodingWidth() const { return encoding_width_; }
  int encodingHeight() const { return encoding_height_; }
  int64_t lastKeyTimeMs() const { return last_key_time_ms_; }
  // For tests: the key decision of the next published frame at `pts_ms`,
  // as the frame task makes it.
  bool decideKeyFrame(int64_t pts_ms);
  // The encoder's current bitrate in kbps; encoder queue state read after
  // flushEncoderQueue().
  int currentBitrateKbps() const;
  // Waits until the encoder queue has run everything posted before.
  void flushEncoderQueue();
  // The size the encoder was last made for; it follows the frames when
  // they come turned. Read after flushEncoderQueue().
  std::pair<int, int> encoderSize() const;
  // Whether the last made encoder asked for hardware.
  bool hardwareRequested() const;
  int sentFrames() const { return sent_frames_; }
  int droppedFrames() const { return dropped_frames_.load(); }

 private:
  class Sink;
  struct StreamEncoder;
  // What a sink knows of its manager: set once, never changed. The manager
  // is only touched on the major worker, after the weak reference showed
  // it alive there.
  struct SinkLink {
    RtmpVideoStreamManager* manager = nullptr;
    std::weak_ptr<char> alive;
  };
  static int frameEntry(const SinkLink& link, const webrtc::VideoFrame& frame);

  bool checkReady(const char* operation) const;
  int frameTask(const webrtc::VideoFrame& frame, int64_t pts);
  // `forced`: the key frame was asked for (or starts the stream) and is
  // made whatever the encoder did before.
  void deliverFrame(const webrtc::VideoFrame& frame, bool key, bool forced);
  void sendEncoded(const std::vector<uint8_t>& bytes, int64_t capture_ms, bool key);
  void answerSnapshots(const webrtc::VideoFrame& frame);
  void releaseStreamEncoder();
  static bool makeEncoder(StreamEncoder* raw, webrtc::VideoEncoderFactory* factory,
                          webrtc::VideoEncoder::Callback* callback);

  IStreamTrackHost* const host_;
  std::shared_ptr<IRtmpSender> sender_;
  std::shared_ptr<webrtc::VideoEncoderFactory> factory_;
  VideoStreamConfiguration config_;
  int encoding_width_ = 360;
  int encoding_height_ = 640;
  std::unique_ptr<StreamEncoder> stream_encoder_;
  bool initialized_ = false;
  bool publishing_ = false;
  int frame_counter_ = 0;
  bool first_delivered_ = false;
  int64_t last_key_time_ms_ = 0;
  bool key_requested_ = false;
  int sent_frames_ = 0;
  std::atomic<int> dropped_frames_{0};
  // Capture time of the last key frame the encoder gave out, its own or
  // asked for; -1 for none. Written by the encoder thread, read on the
  // encoder queue: the major worker learns of a key only once the encoded
  // frame has come back, often after it has decided the next frames.
  std::atomic<int64_t> encoded_key_ms_{-1};
  BitrateListener listener_;
  commons::ObserverSet<IStreamVideoFrameObserver> observers_;
  commons::Mutex snapshot_mutex_;
  std::vector<ISnapshotCallback*> snapshots_ GUARDED_BY(snapshot_mutex_);
  // Tasks posted to the major worker hold a weak reference: frames and
  // encoder results that arrive after this manager is gone do nothing.
  std::shared_ptr<char> alive_;
  SinkLink link_;
  qovix_refptr<rtc::IVideoSinkBase> camera_sink_;
  qovix_refptr<rtc::IVideoSinkBase> screen_sink_;
  qovix_refptr<rtc::IVideoSinkBase> custom_sink_;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_VIDEO_STREAM_MANAGER_H_
