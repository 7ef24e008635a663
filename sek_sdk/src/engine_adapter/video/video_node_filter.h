#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_FILTER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_FILTER_H_

// The node ("Filter") that runs an IVideoFilter in a track's pipeline: each
// frame goes through the filter on the data worker and what it returns goes
// downstream, with one processing interval appended. A raw-form filter works
// on a private copy of the picture (never on the upstream buffer); when it
// answers other planes they are copied into a new buffer.
//
// Thread: as VideoNodeFrame; start and stop block the control worker until
// the filter has answered on the data worker.

#include <memory>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/video/video_node_base.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"

namespace qovix {
namespace rtc {

class VideoNodeFilter : public VideoNodeFrame {
 public:
  VideoNodeFilter(std::shared_ptr<commons::BaseWorker> control_worker,
                  std::shared_ptr<commons::BaseWorker> data_worker,
                  ::rtc::scoped_refptr<IVideoFilter> filter);
  ~VideoNodeFilter() override;

  // Also tells a frame-form filter the combined wants.
  void AddOrUpdateSink(webrtc::VideoFrameSink* sink, const ::rtc::VideoSinkWants& wants) override;
  IVideoFilter* filter() const { return filter_.get(); }

 protected:
  bool doStart() override;
  bool doStop() override;
  void processFrame(webrtc::VideoFrame& frame) override;

 private:
  // The raw form's result; false drops the frame.
  bool adaptRaw(const webrtc::VideoFrame& input, webrtc::VideoFrame* output);

  std::shared_ptr<commons::BaseWorker> data_worker_;
  ::rtc::scoped_refptr<IVideoFilter> filter_;
  // The filter when it works on engine frames; null for raw-form filters.
  IVideoFilter* frame_filter_ = nullptr;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_FILTER_H_
