#include "sek_sdk/src/engine_adapter/video/video_node_renderer.h"

#include <utility>

#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

namespace {

// Pairs of the frame's stage block.
constexpr int kStage2 = 1;
constexpr int kStage3 = 2;
constexpr int kRenderStage = 3;
constexpr int kStage5 = 4;
constexpr int kStage6 = 5;
constexpr int kStage7 = 6;

void addPair(util::AtomicStats& stats, const webrtc::FrameInterval& pair) {
  stats.add(pair.end_ms - pair.begin_ms);
}

void resetWindow(RenderStats& stats) {
  stats.latency.reset();
  stats.stage2.reset();
  stats.stage3.reset();
  for (util::AtomicStats& entry : stats.perNode) entry.reset();
  stats.render.reset();
  stats.stage7.reset();
  stats.stage5.reset();
  stats.stage6.reset();
}

}  // namespace

VideoNodeRenderer::VideoNodeRenderer(std::shared_ptr<commons::BaseWorker> control_worker,
                                     std::shared_ptr<commons::BaseWorker> data_worker,
                                     ::rtc::scoped_refptr<IVideoSinkBase> renderer,
                                     const void* owner, uint32_t stream_id)
    : VideoNodeFrame("VideoNodeRenderer", std::move(control_worker), std::move(data_worker)),
      owner_(owner),
      stream_id_(stream_id),
      renderer_(std::move(renderer)) {
  if (owner_ != nullptr) {
    if (auto registry = videoNodeStatsRegistry()) registry->registerRenderer(this);
  }
}

VideoNodeRenderer::~VideoNodeRenderer() {
  beginDestruction();
  if (owner_ != nullptr) {
    if (auto registry = videoNodeStatsRegistry()) registry->unregisterRenderer(this);
  }
  renderer_ = nullptr;
}

bool VideoNodeRenderer::doStart() {
  if (renderer_ != nullptr && renderer_->startSink()) rendering_.store(true);
  return true;
}

bool VideoNodeRenderer::doStop() {
  if (rendering_.exchange(false) && renderer_ != nullptr) renderer_->stopSink();
  return true;
}

void VideoNodeRenderer::render(const webrtc::VideoFrame& frame) {
  if (!renderer_->wantsPlainFrames()) {
    renderer_->onEngineFrame(frame);
    return;
  }
  media::base::VideoFrame plain;
  plain.width = frame.width();
  plain.height = frame.height();
  plain.rotation = static_cast<int32_t>(frame.rotation());
  plain.renderTimeMs = frame.render_time_ms();
  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  ::rtc::scoped_refptr<const webrtc::I420BufferInterface> i420;
  if (buffer != nullptr && buffer->type() != webrtc::VideoFrameBuffer::Type::kNative) {
    i420 = static_cast<const webrtc::VideoFrameBuffer*>(buffer.get())->GetI420();
  }
  if (i420 == nullptr) {
    plain.type = 16;
  } else {
    plain.type = 1;
    plain.yStride = i420->StrideY();
    plain.uStride = i420->StrideU();
    plain.vStride = i420->StrideV();
    plain.yBuffer = const_cast<uint8_t*>(i420->DataY());
    plain.uBuffer = const_cast<uint8_t*>(i420->DataU());
    plain.vBuffer = const_cast<uint8_t*>(i420->DataV());
  }
  renderer_->onFrame(plain);
}

void VideoNodeRenderer::processFrame(webrtc::VideoFrame& frame) {
  auto& stages = frame.mutable_stage_intervals();
  stages[kRenderStage].begin_ms = static_cast<int64_t>(commons::correctedNowMs());
  if (rendering_.load() && renderer_ != nullptr) render(frame);
  if ((frame.timestamp() / 10000) % 20 == 5) {
    commons::log(commons::kLogDebug, "uid:0 render timestamp: %u", frame.timestamp());
  }
  stages[kRenderStage].end_ms = static_cast<int64_t>(commons::correctedNowMs());
  updateStats(frame);
  deliverFrame(frame);
}

void VideoNodeRenderer::updateStats(const webrtc::VideoFrame& frame) {
  const auto& stages = frame.stage_intervals();
  uint32_t rendered_before = 0;
  {
    commons::MutexLock lock(&stats_mutex_);
    stats_.owner = owner_;
    rendered_before = stats_.framesRendered++;
    stats_.width = frame.width();
    stats_.height = frame.height();
    const int64_t entry_ms = frame.frame_path_times()[0];
    if (entry_ms > 0) stats_.latency.add(stages[kRenderStage].end_ms - entry_ms);
    if (stages[kStage2].begin_ms > 0) addPair(stats_.stage2, stages[kStage2]);
    if (stages[kStage7].end_ms > 0) addPair(stats_.stage7, stages[kStage7]);
    addPair(stats_.render, stages[kRenderStage]);
    addPair(stats_.stage3, stages[kStage3]);
    addPair(stats_.stage5, stages[kStage5]);
    addPair(stats_.stage6, stages[kStage6]);
    const auto& intervals = frame.processing_intervals();
    if (stats_.perNode.size() != intervals.size()) {
      stats_.perNode = std::vector<util::AtomicStats>(intervals.size());
    }
    for (size_t i = 0; i < intervals.size(); ++i) {
      stats_.perNode[i].add(intervals[i].end_ms - intervals[i].begin_ms);
    }
  }
  if (rendered_before == 0) {
    if (auto events = firstFrameEvents()) {
      FirstFrameRecord record;
      record.kind = 1;
      record.origin = renderer_.get();
      record.timeMs = static_cast<int64_t>(commons::tickMs());
      record.width = frame.width();
      record.height = frame.height();
      record.rotation = static_cast<int>(frame.rotation());
      events->announce(2, record);
    }
  }
}

RenderStats VideoNodeRenderer::getStats() {
  commons::MutexLock lock(&stats_mutex_);
  RenderStats copy = stats_;
  const int64_t now = static_cast<int64_t>(clock_());
  if (now - last_reset_ms_ > 1000) {
    last_reset_ms_ = now;
    resetWindow(stats_);
  }
  return copy;
}

}  // namespace rtc
}  // namespace qovix
