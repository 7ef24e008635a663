#include "sek_sdk/src/engine_adapter/video/video_node_sources.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

void stampPipelineEntry(webrtc::VideoFrame& frame) {
  frame.mutable_frame_path_times()[0] = static_cast<int64_t>(commons::correctedNowMs());
  frame.mutable_frame_path_times()[1] = static_cast<int64_t>(commons::correctedNowMs());
}

VideoNodeMixerSource::VideoNodeMixerSource(std::shared_ptr<commons::BaseWorker> control_worker,
                                           std::shared_ptr<commons::BaseWorker> data_worker,
                                           ::rtc::scoped_refptr<IVideoMixerSource> mixer)
    : VideoNodeFrame("VideoNodeMixerSource", std::move(control_worker), std::move(data_worker)),
      mixer_(std::move(mixer)) {}

VideoNodeMixerSource::~VideoNodeMixerSource() {
  beginDestruction();
  mixer_ = nullptr;
}

bool VideoNodeMixerSource::doStart() {
  if (mixer_ != nullptr) {
    mixer_->addVideoReceiver(sinkPart());
    mixer_->startMixer();
  }
  return true;
}

bool VideoNodeMixerSource::doStop() {
  if (mixer_ != nullptr) {
    mixer_->removeVideoReceiver(sinkPart());
    mixer_->stopMixer();
  }
  return true;
}

void VideoNodeMixerSource::processFrame(webrtc::VideoFrame& frame) {
  stampPipelineEntry(frame);
  deliverFrame(frame);
}

VideoNodeScreenSource::VideoNodeScreenSource(std::shared_ptr<commons::BaseWorker> control_worker,
                                             std::shared_ptr<commons::BaseWorker> data_worker,
                                             ::rtc::scoped_refptr<IScreenCapturer> capturer)
    : VideoNodeFrame("VideoNodeScreenSource", std::move(control_worker), std::move(data_worker)),
      capturer_(std::move(capturer)) {}

VideoNodeScreenSource::~VideoNodeScreenSource() {
  beginDestruction();
  capturer_ = nullptr;
}

bool VideoNodeScreenSource::doStart() {
  if (capturer_ == nullptr) return false;
  // The capturer keeps a weak reference: the sink part shares the node's
  // ownership, so a frame never reaches a node that is gone.
  std::shared_ptr<VideoNodeBase> self = weak_from_this().lock();
  if (self == nullptr) return false;
  capturer_->setFrameOutput(std::shared_ptr<webrtc::VideoFrameSink>(self, sinkPart()));
  capturer_->startCapture();
  return true;
}

bool VideoNodeScreenSource::doStop() {
  if (capturer_ != nullptr) capturer_->stopCapture();
  return true;
}

void VideoNodeScreenSource::processFrame(webrtc::VideoFrame& frame) {
  stampPipelineEntry(frame);
  deliverFrame(frame);
}

VideoNodeTransceiverSource::VideoNodeTransceiverSource(
    std::shared_ptr<commons::BaseWorker> control_worker,
    std::shared_ptr<commons::BaseWorker> data_worker,
    ::rtc::scoped_refptr<IVideoFrameTransceiver> transceiver)
    : VideoNodeFrame("VideoNodeTransceiverSource", std::move(control_worker),
                     std::move(data_worker)),
      transceiver_(std::move(transceiver)) {}

VideoNodeTransceiverSource::~VideoNodeTransceiverSource() {
  beginDestruction();
  transceiver_ = nullptr;
}

bool VideoNodeTransceiverSource::doStart() {
  if (transceiver_ != nullptr) transceiver_->addVideoReceiver(sinkPart());
  return true;
}

bool VideoNodeTransceiverSource::doStop() {
  if (transceiver_ != nullptr) transceiver_->removeVideoReceiver(sinkPart());
  return true;
}

void VideoNodeTransceiverSource::processFrame(webrtc::VideoFrame& frame) {
  stampPipelineEntry(frame);
  deliverFrame(frame);
}

VideoNodeTee::VideoNodeTee(std::shared_ptr<commons::BaseWorker> control_worker,
                           std::shared_ptr<commons::BaseWorker> data_worker)
    : VideoNodeFrame("VideoNodeTee", std::move(control_worker), std::move(data_worker)) {}

VideoNodeTee::~VideoNodeTee() { beginDestruction(); }

void VideoNodeTee::processFrame(webrtc::VideoFrame& frame) {
  if (!first_frame_.exchange(true)) {
    commons::log(commons::kLogInfo, "%s, first frame ready to draw: Remote stream ts %u", "[VNT]",
                 frame.timestamp());
  }
  deliverFrame(frame);
}

}  // namespace rtc
}  // namespace qovix
