#include "sek_sdk/src/engine_adapter/video/video_node_filter.h"

#include <libyuv/planar_functions.h>

#include <cstring>
#include <utility>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

bool sameDescription(const media::base::VideoFrame& a, const media::base::VideoFrame& b) {
  return a.type == b.type && a.width == b.width && a.height == b.height && a.yStride == b.yStride &&
         a.uStride == b.uStride && a.vStride == b.vStride && a.yBuffer == b.yBuffer &&
         a.uBuffer == b.uBuffer && a.vBuffer == b.vBuffer && a.rotation == b.rotation &&
         a.reserved == b.reserved;
}

// Planes the node can copy: every field present and no stride shorter than
// its row.
bool usableDescription(const media::base::VideoFrame& d) {
  if (d.width <= 0 || d.height <= 0) return false;
  if (d.yBuffer == nullptr || d.uBuffer == nullptr || d.vBuffer == nullptr) return false;
  const int chroma_width = (d.width + 1) / 2;
  return d.yStride >= d.width && d.uStride >= chroma_width && d.vStride >= chroma_width;
}

}  // namespace

VideoNodeFilter::VideoNodeFilter(std::shared_ptr<commons::BaseWorker> control_worker,
                                 std::shared_ptr<commons::BaseWorker> data_worker,
                                 ::rtc::scoped_refptr<IVideoFilter> filter)
    : VideoNodeFrame("Filter", std::move(control_worker), data_worker),
      data_worker_(std::move(data_worker)),
      filter_(std::move(filter)) {
  if (filter_ != nullptr && !filter_->usesRawFrames()) frame_filter_ = filter_.get();
}

VideoNodeFilter::~VideoNodeFilter() {
  beginDestruction();
  frame_filter_ = nullptr;
  filter_ = nullptr;
}

bool VideoNodeFilter::doStart() {
  if (filter_ == nullptr) return true;
  if (data_worker_ == nullptr) return filter_->startFilter();
  IVideoFilter* filter = filter_.get();
  commons::SyncCallResult call =
      data_worker_->syncCall(QOVIX_FROM_HERE, [filter] { return filter->startFilter() ? 1 : 0; });
  return call.ran() && call.value == 1;
}

bool VideoNodeFilter::doStop() {
  if (filter_ == nullptr) return true;
  IVideoFilter* filter = filter_.get();
  if (data_worker_ == nullptr) {
    filter->stopFilter();
    return true;
  }
  data_worker_->syncCall(QOVIX_FROM_HERE, [filter] {
    filter->stopFilter();
    return 0;
  });
  return true;
}

void VideoNodeFilter::AddOrUpdateSink(webrtc::VideoFrameSink* sink,
                                      const ::rtc::VideoSinkWants& wants) {
  VideoNodeFrame::AddOrUpdateSink(sink, wants);
  if (sink != nullptr && frame_filter_ != nullptr) frame_filter_->onSinkWantsChanged(this->wants());
}

bool VideoNodeFilter::adaptRaw(const webrtc::VideoFrame& input, webrtc::VideoFrame* output) {
  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = input.video_frame_buffer();
  if (buffer == nullptr) return false;
  ::rtc::scoped_refptr<webrtc::I420BufferInterface> source = buffer->ToI420();
  if (source == nullptr) return false;
  ::rtc::scoped_refptr<webrtc::I420Buffer> copy =
      webrtc::I420Buffer::Rotate(*source, webrtc::kVideoRotation_0);
  if (copy == nullptr) return false;

  media::base::VideoFrame in;
  in.type = 0;
  in.width = input.width();
  in.height = input.height();
  in.yStride = copy->StrideY();
  in.uStride = copy->StrideU();
  in.vStride = copy->StrideV();
  in.yBuffer = copy->MutableDataY();
  in.uBuffer = copy->MutableDataU();
  in.vBuffer = copy->MutableDataV();
  in.rotation = static_cast<int32_t>(input.rotation());
  in.renderTimeMs = input.render_time_ms();
  media::base::VideoFrame out;  // all zero
  if (!filter_->adaptRawFrame(in, out)) return false;
  if (out.width == 0 || out.height == 0 || out.yStride == 0 || out.uStride == 0 ||
      out.vStride == 0 || out.yBuffer == nullptr || out.uBuffer == nullptr ||
      out.vBuffer == nullptr) {
    return false;
  }

  webrtc::VideoFrame::Builder builder;
  builder.set_timestamp_rtp(input.timestamp())
      .set_ntp_time_ms(input.ntp_time_ms())
      .set_timestamp_us(input.timestamp_us())
      .set_rotation(input.rotation());
  if (input.color_space()) builder.set_color_space(*input.color_space());
  if (sameDescription(in, out)) {
    builder.set_video_frame_buffer(copy);
  } else {
    if (!usableDescription(out)) return false;
    ::rtc::scoped_refptr<webrtc::I420Buffer> planes =
        webrtc::I420Buffer::Create(out.width, out.height, out.yStride, out.uStride, out.vStride);
    if (planes == nullptr) return false;
    libyuv::I420Copy(out.yBuffer, out.yStride, out.uBuffer, out.uStride, out.vBuffer, out.vStride,
                     planes->MutableDataY(), planes->StrideY(), planes->MutableDataU(),
                     planes->StrideU(), planes->MutableDataV(), planes->StrideV(), out.width,
                     out.height);
    builder.set_video_frame_buffer(planes).set_rotation(
        webrtc::VideoRotationFromDegrees(out.rotation));
  }
  *output = builder.build();
  return true;
}

void VideoNodeFilter::processFrame(webrtc::VideoFrame& frame) {
  const int64_t begin_ms = static_cast<int64_t>(commons::correctedNowMs());
  if (filter_ == nullptr) {
    deliverFrame(frame);
    return;
  }
  webrtc::VideoFrame output(nullptr, webrtc::kVideoRotation_0, 0);
  if (frame_filter_ != nullptr) {
    if (!frame_filter_->adaptFrame(frame, output)) return;
  } else if (!adaptRaw(frame, &output)) {
    return;
  }
  output.mutable_frame_path_times() = frame.frame_path_times();
  output.mutable_processing_intervals() = frame.processing_intervals();
  output.mutable_stage_intervals() = frame.stage_intervals();
  output.mutable_processing_intervals().push_back(
      {begin_ms, static_cast<int64_t>(commons::correctedNowMs())});
  deliverFrame(output);
}

}  // namespace rtc
}  // namespace qovix
