#include "sek_sdk/src/main/core/video/video_frame_observer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "libyuv.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"

namespace qovix {
namespace rtc {
namespace {

int chromaWidth(int width) { return (width + 1) / 2; }

bool validPlanes(const media::base::VideoFrame& in) {
  return in.width > 0 && in.height > 0 && in.yBuffer != nullptr && in.uBuffer != nullptr &&
         in.vBuffer != nullptr && in.yStride >= in.width && in.uStride >= chromaWidth(in.width) &&
         in.vStride >= chromaWidth(in.width);
}

}  // namespace

::rtc::scoped_refptr<VideoFrameObserverImpl> VideoFrameObserverImpl::create(
    media::IVideoFrameObserver* observer, const VideoTrackInfo& info) {
  return ::rtc::scoped_refptr<VideoFrameObserverImpl>(
      new ::rtc::RefCountedObject<VideoFrameObserverImpl>(observer, info));
}

media::base::VideoFrame VideoFrameObserverImpl::copyI420(const media::base::VideoFrame& in,
                                                         std::vector<uint8_t>* storage) {
  const int cw = chromaWidth(in.width);
  const int ch = (in.height + 1) / 2;
  const size_t y_size = static_cast<size_t>(in.width) * in.height;
  const size_t c_size = static_cast<size_t>(cw) * ch;
  storage->resize(y_size + 2 * c_size);
  media::base::VideoFrame out = in;
  out.yBuffer = storage->data();
  out.uBuffer = out.yBuffer + y_size;
  out.vBuffer = out.uBuffer + c_size;
  out.yStride = in.width;
  out.uStride = cw;
  out.vStride = cw;
  libyuv::I420Copy(in.yBuffer, in.yStride, in.uBuffer, in.uStride, in.vBuffer, in.vStride,
                   out.yBuffer, out.yStride, out.uBuffer, out.uStride, out.vBuffer, out.vStride,
                   in.width, in.height);
  return out;
}

media::base::VideoFrame VideoFrameObserverImpl::unpackI422(const media::base::VideoFrame& in,
                                                           std::vector<uint8_t>* storage) {
  const int cw = chromaWidth(in.width);
  const int out_height = (in.height + 1) / 2;
  const size_t y_size = static_cast<size_t>(in.width) * out_height;
  const size_t c_size = static_cast<size_t>(cw) * out_height;
  // Rows the packed chroma does not fill (heights not a multiple of 4) stay
  // black rather than keeping an earlier frame's bytes.
  storage->assign(y_size + 2 * c_size, 0);
  media::base::VideoFrame out = in;
  out.type = media::IVideoFrameObserver::kFormatI422;
  out.height = out_height;
  out.rotation = 0;
  out.yBuffer = storage->data();
  out.uBuffer = out.yBuffer + y_size;
  out.vBuffer = out.uBuffer + c_size;
  out.yStride = in.width;
  out.uStride = cw;
  out.vStride = cw;
  // The picture's luma: the lower rows of the packed plane.
  const int first_row = in.height / 2;
  for (int row = 0; row < out_height; ++row) {
    std::memcpy(out.yBuffer + static_cast<size_t>(row) * out.yStride,
                in.yBuffer + static_cast<size_t>(first_row + row) * in.yStride, in.width);
  }
  // Chroma: packed row i is picture row 2i, packed row height/4 + i picture
  // row 2i + 1.
  const int half = in.height / 4;
  auto interleave = [&](const uint8_t* src, int src_stride, uint8_t* dst) {
    for (int i = 0; i < half; ++i) {
      std::memcpy(dst + static_cast<size_t>(2 * i) * cw, src + static_cast<size_t>(i) * src_stride,
                  cw);
      std::memcpy(dst + static_cast<size_t>(2 * i + 1) * cw,
                  src + static_cast<size_t>(half + i) * src_stride, cw);
    }
  };
  interleave(in.uBuffer, in.uStride, out.uBuffer);
  interleave(in.vBuffer, in.vStride, out.vBuffer);
  return out;
}

std::atomic<uint32_t> VideoFrameObserverImpl::trace_calls_{0};

int VideoFrameObserverImpl::onFrame(const media::base::VideoFrame& frame) {
  first_frame_.store(false);
  if (observer_ == nullptr || !validPlanes(frame)) return errorResult(kErrFailed);
  media::base::VideoFrame record;
  switch (observer_->getVideoFormatPreference()) {
    case media::IVideoFrameObserver::kFormatI420:
      record = copyI420(frame, &storage_);
      break;
    case media::IVideoFrameObserver::kFormatI422:
      record = unpackI422(frame, &storage_);
      break;
    default:
      return errorResult(kErrFailed);
  }
  if (info_.ownerUid != 0) {
    observer_->onRenderVideoFrame(info_.ownerUid, info_.connectionId, record);
  } else {
    observer_->onCaptureVideoFrame(record);
  }
  // A callback trace, thinned as the high-rate entry points are: the first
  // two frames of the process with their values, the third with a note.
  const uint32_t call = trace_calls_.load(std::memory_order_relaxed) < 3
                            ? trace_calls_.fetch_add(1, std::memory_order_relaxed)
                            : 3;
  if (call < 2) {
    QOVIX_API_TRACE_CALLBACK(
        "onRenderVideoFrame", this,
        "ownerUid:%u, connectionId:%d, VideoFrame(width:%d, height:%d, rotation:%d)",
        info_.ownerUid, static_cast<int>(info_.connectionId), record.width, record.height,
        record.rotation);
  } else if (call == 2) {
    QOVIX_API_TRACE_CALLBACK("onRenderVideoFrame", this, "%s",
                             "... (ignore to avoid too many logs)");
  }
  return 0;
}

bool VideoFrameObserverImpl::wantsPlainFrames() {
  return observer_ == nullptr || observer_->wantsPlainFrames();
}

int VideoFrameObserverImpl::onEngineFrame(const webrtc::VideoFrame& frame) {
  first_frame_.store(false);
  if (observer_ == nullptr || observer_->wantsPlainFrames()) return errorResult(kErrFailed);
  if (info_.ownerUid != 0) {
    observer_->onRenderEngineFrame(info_.ownerUid, info_.connectionId, frame);
  } else {
    observer_->onCaptureEngineFrame(frame);
  }
  return 0;
}

::rtc::scoped_refptr<TrackFrameObserverSink> TrackFrameObserverSink::create(
    IVideoFrameObserver* observer, const VideoTrackInfo& info) {
  return ::rtc::scoped_refptr<TrackFrameObserverSink>(
      new ::rtc::RefCountedObject<TrackFrameObserverSink>(observer, info));
}

int TrackFrameObserverSink::onFrame(const media::base::VideoFrame& frame) {
  if (observer_ == nullptr || !validPlanes(frame)) return errorResult(kErrFailed);
  observer_->onFrame(frame, info_);
  return 0;
}

void installObservableSinkMaker() {
  MediaNodeMakers makers = mediaNodeMakers();
  makers.observableSink = [](IVideoFrameObserver* observer,
                             const VideoTrackInfo& info) -> qovix_refptr<IVideoSinkBase> {
    if (observer == nullptr) return nullptr;
    return TrackFrameObserverSink::create(observer, info);
  };
  setMediaNodeMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
