#include "sek_sdk/src/main/core/video/video_frame_transceiver.h"

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

// The renderer of every input track: takes the engine's frames only.
class VideoFrameTransceiverImpl::SinkProxy : public IVideoSinkBase {
 public:
  explicit SinkProxy(VideoFrameTransceiverImpl* owner) : owner_(owner) {}
  int onFrame(const media::base::VideoFrame& frame) override {
    (void)frame;
    return errorResult(kErrNotSupported);
  }
  bool wantsPlainFrames() override { return false; }
  int onEngineFrame(const webrtc::VideoFrame& frame) override {
    commons::MutexLock lock(&mutex_);
    if (owner_ == nullptr) return errorResult(kErrInvalidState);
    owner_->forwardFrame(frame);
    return 0;
  }
  // Waits for a frame in progress.
  void clear() {
    commons::MutexLock lock(&mutex_);
    owner_ = nullptr;
  }

 protected:
  ~SinkProxy() override = default;

 private:
  commons::Mutex mutex_;
  VideoFrameTransceiverImpl* owner_ GUARDED_BY(mutex_);
};

class VideoFrameTransceiverImpl::ObserverProxy : public IVideoTrackObserver {
 public:
  explicit ObserverProxy(VideoFrameTransceiverImpl* owner) : owner_(owner) {}
  void onLocalVideoStateChanged(int32_t track_id, int32_t state, int32_t error,
                                int32_t time_ms) override {
    (void)track_id;
    (void)state;
    (void)error;
    (void)time_ms;
  }
  void onFirstVideoFrameRendered(uid_t uid, int32_t width, int32_t height,
                                 int32_t time_ms) override {
    (void)uid;
    (void)width;
    (void)height;
    (void)time_ms;
  }
  void onRemoteVideoDelay(uid_t uid, int32_t delay_ms) override {
    (void)uid;
    commons::MutexLock lock(&mutex_);
    if (owner_ != nullptr) owner_->first_value_.exchange(delay_ms);
  }
  void onLocalVideoDelay(int32_t track_id, int32_t delay_ms) override {
    (void)track_id;
    commons::MutexLock lock(&mutex_);
    if (owner_ != nullptr) owner_->second_value_.exchange(delay_ms);
  }
  void clear() {
    commons::MutexLock lock(&mutex_);
    owner_ = nullptr;
  }

 private:
  commons::Mutex mutex_;
  VideoFrameTransceiverImpl* owner_ GUARDED_BY(mutex_);
};

VideoFrameTransceiverImpl::VideoFrameTransceiverImpl()
    : sink_proxy_(new ::rtc::RefCountedObject<SinkProxy>(this)),
      observer_proxy_(std::make_shared<ObserverProxy>(this)) {}

VideoFrameTransceiverImpl::~VideoFrameTransceiverImpl() {
  sink_proxy_->clear();
  observer_proxy_->clear();
}

int VideoFrameTransceiverImpl::valueSum() const {
  return first_value_.load() + second_value_.load();
}

int VideoFrameTransceiverImpl::addInputTrack(const qovix_refptr<IRemoteVideoTrack>& track) {
  if (!track) return errorResult(kErrInvalidState);
  if (!track->addRenderer(sink_proxy_, POSITION_POST_FILTERS)) return errorResult(kErrFailed);
  if (auto* ours = dynamic_cast<RemoteVideoTrackImpl*>(track.get())) {
    ours->registerTrackObserver(observer_proxy_);
  }
  return 0;
}

int VideoFrameTransceiverImpl::removeInputTrack(const qovix_refptr<IRemoteVideoTrack>& track) {
  if (!track) return errorResult(kErrInvalidState);
  if (!track->removeRenderer(sink_proxy_, POSITION_POST_FILTERS)) return errorResult(kErrFailed);
  if (auto* ours = dynamic_cast<RemoteVideoTrackImpl*>(track.get())) {
    ours->unregisterTrackObserver(observer_proxy_.get());
  }
  return 0;
}

void VideoFrameTransceiverImpl::registerWithLocalTrack(LocalVideoTrackImpl* track) {
  if (track != nullptr) track->registerTrackObserver(observer_proxy_);
}

void VideoFrameTransceiverImpl::forwardFrame(const webrtc::VideoFrame& frame) {
  sinks_.deliver(frame);
}

void VideoFrameTransceiverImpl::addVideoReceiver(webrtc::VideoFrameSink* sink) { sinks_.add(sink); }

void VideoFrameTransceiverImpl::removeVideoReceiver(webrtc::VideoFrameSink* sink) {
  sinks_.remove(sink);
}

qovix_refptr<IVideoSinkBase> VideoFrameTransceiverImpl::sinkProxy() const { return sink_proxy_; }

std::shared_ptr<IVideoTrackObserver> VideoFrameTransceiverImpl::trackObserver() const {
  return observer_proxy_;
}

qovix_refptr<VideoFrameTransceiverImpl> makeVideoFrameTransceiver() {
  return qovix_refptr<VideoFrameTransceiverImpl>(
      new ::rtc::RefCountedObject<VideoFrameTransceiverImpl>());
}

void installVideoFrameTransceiverMaker() {
  MediaNodeMakers makers = mediaNodeMakers();
  makers.frameTransceiver = [] {
    return qovix_refptr<IVideoFrameTransceiver>(makeVideoFrameTransceiver());
  };
  setMediaNodeMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
