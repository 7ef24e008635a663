#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_SOURCES_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_SOURCES_H_

// The heads and the branch point of a track's pipeline. The three source
// nodes connect their sink part to an SDK frame producer when they start and
// stamp each produced frame with its two pipeline entry times; the tee only
// forwards and reports its first frame once in its life.
//
// Thread: as VideoNodeFrame; producers deliver on their own threads.

#include <atomic>
#include <memory>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/video/video_node_base.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"

namespace qovix {
namespace rtc {

// Sets both pipeline entry times of `frame` (two clock readings).
void stampPipelineEntry(webrtc::VideoFrame& frame);

class VideoNodeMixerSource : public VideoNodeFrame {
 public:
  VideoNodeMixerSource(std::shared_ptr<commons::BaseWorker> control_worker,
                       std::shared_ptr<commons::BaseWorker> data_worker,
                       ::rtc::scoped_refptr<IVideoMixerSource> mixer);
  ~VideoNodeMixerSource() override;

 protected:
  bool doStart() override;
  bool doStop() override;
  void processFrame(webrtc::VideoFrame& frame) override;

 private:
  ::rtc::scoped_refptr<IVideoMixerSource> mixer_;
};

// Fails to start without a capturer.
class VideoNodeScreenSource : public VideoNodeFrame {
 public:
  VideoNodeScreenSource(std::shared_ptr<commons::BaseWorker> control_worker,
                        std::shared_ptr<commons::BaseWorker> data_worker,
                        ::rtc::scoped_refptr<IScreenCapturer> capturer);
  ~VideoNodeScreenSource() override;

 protected:
  bool doStart() override;
  bool doStop() override;
  void processFrame(webrtc::VideoFrame& frame) override;

 private:
  ::rtc::scoped_refptr<IScreenCapturer> capturer_;
};

class VideoNodeTransceiverSource : public VideoNodeFrame {
 public:
  VideoNodeTransceiverSource(std::shared_ptr<commons::BaseWorker> control_worker,
                             std::shared_ptr<commons::BaseWorker> data_worker,
                             ::rtc::scoped_refptr<IVideoFrameTransceiver> transceiver);
  ~VideoNodeTransceiverSource() override;

 protected:
  bool doStart() override;
  bool doStop() override;
  void processFrame(webrtc::VideoFrame& frame) override;

 private:
  ::rtc::scoped_refptr<IVideoFrameTransceiver> transceiver_;
};

class VideoNodeTee : public VideoNodeFrame {
 public:
  VideoNodeTee(std::shared_ptr<commons::BaseWorker> control_worker,
               std::shared_ptr<commons::BaseWorker> data_worker);
  ~VideoNodeTee() override;

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
  void processFrame(webrtc::VideoFrame& frame) override;

 private:
  std::atomic<bool> first_frame_{false};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_SOURCES_H_
