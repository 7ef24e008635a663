// Arbitrary metadata sizes and bytes through the metadata filter of a remote
// track (received side data) and of a local track (an observer that claims
// any size), and arbitrary picture sizes through the frame observer's
// layouts.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/main/core/video/video_frame_metadata_observer.h"
#include "sek_sdk/src/main/core/video/video_frame_observer.h"

namespace {

class ClaimingObserver : public qovix::rtc::IMetadataObserver {
 public:
  int getMaxMetadataSize() override { return max; }
  bool onReadyToSendMetadata(qovix::rtc::VideoMetadata& metadata) override {
    const size_t room = max > 0 ? static_cast<size_t>(max) : 0;
    if (room > 0) std::memset(metadata.buffer, 0xA5, room);
    metadata.size = claimed;
    return true;
  }
  int max = 0;
  uint32_t claimed = 0;
};

class NullFrameObserver : public qovix::media::IVideoFrameObserver {
 public:
  explicit NullFrameObserver(int format) : format_(format) {}
  bool onCaptureVideoFrame(qovix::media::base::VideoFrame& frame) override {
    if (frame.height > 0) frame.yBuffer[0] ^= 1;
    return true;
  }
  bool onRenderVideoFrame(qovix::rtc::uid_t, qovix::rtc::conn_id_t,
                          qovix::media::base::VideoFrame& frame) override {
    return onCaptureVideoFrame(frame);
  }
  int getVideoFormatPreference() override { return format_; }

 private:
  int format_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static ClaimingObserver observer;
  static auto observers = [] {
    // No callback worker: received metadata is checked and copied, then the
    // post fails (and is logged, rate-limited).
    auto list = qovix::commons::ObserverManager<qovix::rtc::IMetadataObserver>::create(nullptr);
    list->addObserver(&observer);
    return list;
  }();
  observer.max = static_cast<int16_t>(data[0] | (data[1] << 8));
  observer.claimed = static_cast<uint32_t>(data[2] | (data[3] << 8) | (data[4] << 16));
  const bool remote = (data[5] & 1) != 0;
  uint64_t now = 1000;
  auto filter = qovix::rtc::VideoFrameMetadataObserver::create(observers, remote ? 7 : 0, 0, 0,
                                                               [&now] { return now; });
  filter->setEnabled(true);
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(2, 2);
  webrtc::VideoFrame in(buffer, webrtc::kVideoRotation_0, 0);
  in.set_metadata(std::vector<uint8_t>(data + 6, data + size));
  webrtc::VideoFrame out = in;
  filter->adaptFrame(in, out);
  now += 100;
  filter->adaptFrame(in, out);

  // Picture sizes from the input, planes sized to match.
  const int width = 1 + data[2] % 64;
  const int height = 1 + data[3] % 64;
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  std::vector<uint8_t> planes(
      static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch, data[4]);
  qovix::media::base::VideoFrame frame;
  frame.type = 1;
  frame.width = width;
  frame.height = height;
  frame.yStride = width;
  frame.uStride = cw;
  frame.vStride = cw;
  frame.yBuffer = planes.data();
  frame.uBuffer = frame.yBuffer + static_cast<size_t>(width) * height;
  frame.vBuffer = frame.uBuffer + static_cast<size_t>(cw) * ch;
  for (int format : {1, 16, static_cast<int>(data[5])}) {
    NullFrameObserver frame_observer(format);
    auto sink =
        qovix::rtc::VideoFrameObserverImpl::create(&frame_observer, qovix::rtc::VideoTrackInfo());
    sink->onFrame(frame);
  }
  return 0;
}
