#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_TEST_SUPPORT_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_TEST_SUPPORT_H_

// Helpers of the video node tests: frames, a worker held busy on purpose, a
// frame node that counts its hooks, and counting log lines.

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "sek_sdk/src/engine_adapter/video/video_node_base.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace testing {

// An I420 frame with Y = `luma` everywhere.
inline webrtc::VideoFrame makeFrame(int width, int height, uint32_t rtp_timestamp = 0,
                                    uint8_t luma = 0x40,
                                    webrtc::VideoRotation rotation = webrtc::kVideoRotation_0) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::CreateUnpooled(width, height, width, (width + 1) / 2, (width + 1) / 2);
  memset(buffer->MutableDataY(), luma, static_cast<size_t>(buffer->StrideY()) * height);
  memset(buffer->MutableDataU(), 0x80, static_cast<size_t>(buffer->StrideU()) * ((height + 1) / 2));
  memset(buffer->MutableDataV(), 0x80, static_cast<size_t>(buffer->StrideV()) * ((height + 1) / 2));
  webrtc::VideoFrame::Builder builder;
  builder.set_video_frame_buffer(buffer).set_timestamp_rtp(rtp_timestamp).set_rotation(rotation);
  builder.set_timestamp_us(1000000);
  return builder.build();
}

// Keeps `worker` busy from construction until release() (or destruction).
class WorkerBlock {
 public:
  explicit WorkerBlock(commons::BaseWorker* worker) {
    std::shared_future<void> released = release_.get_future().share();
    std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
    std::future<void> running = entered->get_future();
    worker->asyncCall(QOVIX_FROM_HERE, [released, entered] {
      entered->set_value();
      released.wait();
    });
    running.wait();
  }
  ~WorkerBlock() { release(); }
  void release() {
    if (!released_) {
      released_ = true;
      release_.set_value();
    }
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

// A frame node that passes frames on and counts its hooks.
class CountingNode : public ::qovix::rtc::VideoNodeFrame {
 public:
  CountingNode(std::shared_ptr<commons::BaseWorker> control,
               std::shared_ptr<commons::BaseWorker> data)
      : VideoNodeFrame("CountingNode", std::move(control), std::move(data)) {}
  ~CountingNode() override { beginDestruction(); }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> processed{0};
  std::atomic<bool> start_result{true};
  // Set by a test to hold the control worker inside doStop.
  std::shared_future<void> stop_gate;

 protected:
  bool doStart() override {
    ++starts;
    return start_result.load();
  }
  bool doStop() override {
    ++stops;
    if (stop_gate.valid()) stop_gate.wait();
    return true;
  }
  void processFrame(webrtc::VideoFrame& frame) override {
    ++processed;
    deliverFrame(frame);
  }
};

inline int countOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace testing
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_TEST_SUPPORT_H_
