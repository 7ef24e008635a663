#ifndef TESTING_VIDEO_NODE_FAKES_FAKE_IMAGE_NODE_H_
#define TESTING_VIDEO_NODE_FAKES_FAKE_IMAGE_NODE_H_

// A recording image node for the encoded-image tracks: an encoder node
// fake that also takes the images of the sender it was made for.
// RecordingImageNodeMaker installs itself as the process's maker and keeps
// every node with its worker and mode. Any thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/video/video_local_track_encoded_image.h"
#include "testing/video_node_fakes/fake_video_encoder_node.h"

namespace qovix {
namespace testing {

class RecordingImageNode : public RecordingVideoEncoderNode, public rtc::IVideoEncodedImageSink {
 public:
  RecordingImageNode(std::shared_ptr<commons::BaseWorker> node_worker, bool is_direct)
      : worker(std::move(node_worker)), direct(is_direct) {}
  bool onEncodedVideoImage(const uint8_t* image, size_t length,
                           const rtc::EncodedVideoFrameInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    images.emplace_back(reinterpret_cast<const char*>(image), length);
    widths.push_back(info.width);
    return true;
  }
  const std::shared_ptr<commons::BaseWorker> worker;
  const bool direct;
  std::vector<std::string> images;
  std::vector<int> widths;
};

class RecordingImageNodeMaker {
 public:
  RecordingImageNodeMaker() {
    rtc::setEncodedImageNodeMaker(
        [this](const std::shared_ptr<commons::BaseWorker>& worker,
               const qovix_refptr<rtc::IVideoEncodedImageSender>& source,
               bool direct) -> std::shared_ptr<rtc::ILocalVideoEncoderNode> {
          auto node = std::make_shared<RecordingImageNode>(worker, direct);
          if (source) source->addSink(node.get());
          std::lock_guard<std::mutex> lock(mutex);
          nodes.push_back(node);
          return node;
        });
  }
  ~RecordingImageNodeMaker() { rtc::setEncodedImageNodeMaker(nullptr); }
  RecordingImageNodeMaker(const RecordingImageNodeMaker&) = delete;
  RecordingImageNodeMaker& operator=(const RecordingImageNodeMaker&) = delete;

  std::shared_ptr<RecordingImageNode> last() {
    std::lock_guard<std::mutex> lock(mutex);
    return nodes.empty() ? nullptr : nodes.back();
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<RecordingImageNode>> nodes;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_NODE_FAKES_FAKE_IMAGE_NODE_H_
