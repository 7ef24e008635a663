#include "sek_sdk/src/main/core/video/video_mixer_source.h"

#include <algorithm>

#include "libyuv/planar_functions.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kWorkerName[] = "MixerForwardThread";
constexpr int kTileWidth = VideoMixerSourceImpl::kCanvasWidth / 2;
constexpr int kTileHeight = VideoMixerSourceImpl::kCanvasHeight / 2;
constexpr uint32_t kCanvasBlackLuma = 16;

// Where tile `index` of `count` drawn tiles goes: two tiles keep the
// side-by-side row centred vertically; more use the 2x2 grid.
void tileOrigin(size_t index, size_t count, int* left, int* top) {
  *left = static_cast<int>(index % 2) * kTileWidth;
  if (count <= 2) {
    *top = kTileHeight / 2;
  } else {
    *top = static_cast<int>(index / 2) * kTileHeight;
  }
}

}  // namespace

int MixerHandle::deliver(uint32_t id, const webrtc::VideoFrame& frame) {
  commons::MutexLock lock(&mutex_);
  if (mixer_ == nullptr) return errorResult(kErrInvalidState);
  mixer_->onInputFrame(id, frame);
  return 0;
}

void MixerHandle::detach() {
  commons::MutexLock lock(&mutex_);
  mixer_ = nullptr;
}

int MixerInputReceiver::onEngineFrame(const webrtc::VideoFrame& frame) {
  if (id_ == kNoInput || !handle_) return errorResult(kErrInvalidState);
  return handle_->deliver(id_, frame);
}

VideoMixerSourceImpl::VideoMixerSourceImpl(std::shared_ptr<commons::BaseWorker> worker)
    : worker_(std::move(worker)), handle_(std::make_shared<MixerHandle>(this)) {
  if (!worker_) {
    commons::UtilitiesContext* context = commons::utilitiesContext();
    if (context != nullptr && context->threadPool != nullptr) {
      worker_ = context->threadPool->getOrCreateWorker(kWorkerName, 0);
    }
  }
  cricket::OutputVideoFormat format;
  format.width = kTileWidth;
  format.height = kTileHeight;
  adapter_.RequestOutputFormat(format);
}

VideoMixerSourceImpl::~VideoMixerSourceImpl() {
  commons::IoTimerPtr timer;
  {
    commons::MutexLock lock(&timer_mutex_);
    timer = std::move(timer_);
  }
  // A timer lives on its worker's thread only.
  if (timer && worker_) {
    worker_->syncCall(QOVIX_FROM_HERE, [&timer] {
      timer.reset();
      return 0;
    });
  }
  // Late frames find the handle detached; a frame in progress is waited for.
  handle_->detach();
  runOnMajor([this] {
    for (auto& entry : receivers_) {
      if (entry.second.track)
        entry.second.track->removeRenderer(entry.second.receiver, POSITION_POST_FILTERS);
    }
    receivers_.clear();
    return 0;
  });
}

int VideoMixerSourceImpl::runOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return task();
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -1;
}

void VideoMixerSourceImpl::addVideoTrack(const qovix_refptr<IRemoteVideoTrack>& track) {
  if (!track) return;
  runOnMajor([this, &track] {
    VideoTrackInfo info;
    track->getTrackInfo(info);
    const uint32_t id = info.ownerUid;
    auto receiver = qovix_refptr<MixerInputReceiver>(
        new ::rtc::RefCountedObject<MixerInputReceiver>(id, handle_));
    track->addRenderer(receiver, POSITION_POST_FILTERS);
    receivers_[id] = Receiver{receiver, track};
    commons::MutexLock lock(&inputs_mutex_);
    if (inputs_.count(id) == 0) {
      Input input;
      input.order = ++next_order_;
      inputs_.emplace(id, std::move(input));
    }
    return 0;
  });
}

void VideoMixerSourceImpl::removeVideoTrack(const qovix_refptr<IRemoteVideoTrack>& track) {
  if (!track) return;
  runOnMajor([this, &track] {
    VideoTrackInfo info;
    track->getTrackInfo(info);
    const uint32_t id = info.ownerUid;
    auto it = receivers_.find(id);
    if (it != receivers_.end()) {
      track->removeRenderer(it->second.receiver, POSITION_POST_FILTERS);
      receivers_.erase(it);
    }
    commons::MutexLock lock(&inputs_mutex_);
    inputs_.erase(id);
    return 0;
  });
}

size_t VideoMixerSourceImpl::inputCount() {
  commons::MutexLock lock(&inputs_mutex_);
  return inputs_.size();
}

void VideoMixerSourceImpl::addVideoReceiver(webrtc::VideoFrameSink* sink) { sinks_.add(sink); }

void VideoMixerSourceImpl::removeVideoReceiver(webrtc::VideoFrameSink* sink) {
  sinks_.remove(sink);
}

void VideoMixerSourceImpl::deliver(const webrtc::VideoFrame& frame) { sinks_.deliver(frame); }

void VideoMixerSourceImpl::startMixer() {
  commons::MutexLock lock(&timer_mutex_);
  if (mixing_++ != 0 || !worker_) return;
  commons::IoTimerPtr made;
  worker_->syncCall(QOVIX_FROM_HERE, [this, &made] {
    made = worker_->createTimer([this] { composeOnce(); }, 1000 / kMixingRate, true);
    return 0;
  });
  timer_ = std::move(made);
}

void VideoMixerSourceImpl::stopMixer() {
  commons::IoTimerPtr timer;
  {
    commons::MutexLock lock(&timer_mutex_);
    if (mixing_ == 0 || --mixing_ != 0) return;
    timer = std::move(timer_);
  }
  if (timer && worker_) {
    worker_->syncCall(QOVIX_FROM_HERE, [&timer] {
      timer.reset();
      return 0;
    });
  }
}

void VideoMixerSourceImpl::onInputFrame(uint32_t id, const webrtc::VideoFrame& frame) {
  bool pass_through = false;
  {
    commons::MutexLock lock(&inputs_mutex_);
    pass_through = inputs_.size() == 1 && inputs_.count(id) == 1;
  }
  if (pass_through) deliver(frame);
  commons::MutexLock lock(&inputs_mutex_);
  auto it = inputs_.find(id);
  if (it != inputs_.end()) it->second.latest = frame.video_frame_buffer();
}

bool VideoMixerSourceImpl::composeOnce() {
  std::vector<std::pair<int32_t, ::rtc::scoped_refptr<webrtc::VideoFrameBuffer>>> layers;
  {
    commons::MutexLock lock(&inputs_mutex_);
    for (const auto& entry : inputs_) layers.emplace_back(entry.second.order, entry.second.latest);
    if (layers.size() > kMaxDrawnInputs && !overflow_logged_) {
      overflow_logged_ = true;
      commons::log(commons::kLogWarning, "[VMS]: %u inputs, only the first %u are drawn",
                   static_cast<unsigned>(layers.size()), static_cast<unsigned>(kMaxDrawnInputs));
    }
  }
  if (layers.size() < 2) return false;
  std::sort(layers.begin(), layers.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t drawn = std::min(layers.size(), kMaxDrawnInputs);
  ::rtc::scoped_refptr<webrtc::I420Buffer> canvas =
      webrtc::I420Buffer::Create(kCanvasWidth, kCanvasHeight);
  if (!canvas) return false;
  // Video-range black (Y 16), which is what an encoder and a player show as
  // black; the buffer's own black (Y 0) lies below the range.
  webrtc::I420Buffer::FillBlack(canvas.get());
  libyuv::SetPlane(canvas->MutableDataY(), canvas->StrideY(), kCanvasWidth, kCanvasHeight,
                   kCanvasBlackLuma);
  for (size_t i = 0; i < drawn; ++i) {
    const auto& buffer = layers[i].second;
    if (!buffer || buffer->width() <= 0 || buffer->height() <= 0) continue;
    ::rtc::scoped_refptr<webrtc::I420BufferInterface> source = buffer->ToI420();
    if (!source) continue;
    int32_t crop_w = 0;
    int32_t crop_h = 0;
    int32_t out_w = 0;
    int32_t out_h = 0;
    if (!adapter_.DecideFrameSize(source->width(), source->height(), 0, &crop_w, &crop_h, &out_w,
                                  &out_h)) {
      continue;
    }
    // The tile never leaves its quarter of the canvas.
    out_w = std::min(out_w, kTileWidth) & ~1;
    out_h = std::min(out_h, kTileHeight) & ~1;
    if (out_w <= 0 || out_h <= 0) continue;
    int left = 0;
    int top = 0;
    tileOrigin(i, drawn, &left, &top);
    ::rtc::scoped_refptr<webrtc::I420Buffer> tile = webrtc::I420Buffer::Create(out_w, out_h);
    if (!tile) continue;
    tile->CropAndScaleFrom(*source, (source->width() - crop_w) / 2, (source->height() - crop_h) / 2,
                           crop_w, crop_h);
    libyuv::CopyPlane(tile->DataY(), tile->StrideY(),
                      canvas->MutableDataY() + top * canvas->StrideY() + left, canvas->StrideY(),
                      out_w, out_h);
    libyuv::CopyPlane(tile->DataU(), tile->StrideU(),
                      canvas->MutableDataU() + (top / 2) * canvas->StrideU() + left / 2,
                      canvas->StrideU(), out_w / 2, out_h / 2);
    libyuv::CopyPlane(tile->DataV(), tile->StrideV(),
                      canvas->MutableDataV() + (top / 2) * canvas->StrideV() + left / 2,
                      canvas->StrideV(), out_w / 2, out_h / 2);
  }
  deliver(webrtc::VideoFrame(canvas, webrtc::kVideoRotation_0, 0));
  return true;
}

qovix_refptr<VideoMixerSourceImpl> makeVideoMixerSource(
    std::shared_ptr<commons::BaseWorker> worker) {
  return qovix_refptr<VideoMixerSourceImpl>(
      new ::rtc::RefCountedObject<VideoMixerSourceImpl>(std::move(worker)));
}

void installVideoMixerMaker() {
  MediaNodeMakers makers = mediaNodeMakers();
  makers.videoMixer = [] { return qovix_refptr<IVideoMixerSource>(makeVideoMixerSource()); };
  setMediaNodeMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
