// ffmpeg's testsrc2 frames through a pipeline of source, raw-form filter (in
// place), tee and a memory renderer: the rendered pictures' framemd5 must be
// ffmpeg's own for the input, and for a known edit (a filter that inverts
// luma against ffmpeg's lutyuv=y=255-val). A missing ffmpeg fails
// (scripts/install-deps.sh installs it).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_filter.h"
#include "sek_sdk/src/engine_adapter/video/video_node_renderer.h"
#include "sek_sdk/src/engine_adapter/video/video_node_sources.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kFrames = 6;
const std::string kSource =
    "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=10";

std::string runFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing::findPeerProgram("ffmpeg"), "-hide_banner", "-v",
                                   "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  const testing::PeerRun run = testing::runPeer(argv, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  return run.output;
}

std::vector<std::string> md5s(const std::string& framemd5) {
  std::vector<std::string> out;
  std::istringstream lines(framemd5);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
}

class Transceiver : public IVideoFrameTransceiver {
 public:
  void addVideoReceiver(webrtc::VideoFrameSink* sink) override { receiver = sink; }
  void removeVideoReceiver(webrtc::VideoFrameSink*) override { receiver = nullptr; }
  webrtc::VideoFrameSink* receiver = nullptr;
};

class LumaFilter : public IVideoFilter {
 public:
  explicit LumaFilter(bool invert) : invert_(invert) {}
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override {
    if (invert_) {
      for (int row = 0; row < in.height; ++row) {
        uint8_t* line = in.yBuffer + row * in.yStride;
        for (int col = 0; col < in.width; ++col) line[col] = static_cast<uint8_t>(255 - line[col]);
      }
    }
    out = in;
    return true;
  }

 private:
  const bool invert_;
};

// Keeps each rendered picture as packed I420.
class MemoryRenderer : public IVideoSinkBase {
 public:
  int onFrame(const media::base::VideoFrame& frame) override {
    std::string picture;
    auto plane = [&](const uint8_t* data, int stride, int width, int height) {
      for (int row = 0; row < height; ++row) {
        picture.append(reinterpret_cast<const char*>(data + row * stride), width);
      }
    };
    plane(frame.yBuffer, frame.yStride, frame.width, frame.height);
    plane(frame.uBuffer, frame.uStride, (frame.width + 1) / 2, (frame.height + 1) / 2);
    plane(frame.vBuffer, frame.vStride, (frame.width + 1) / 2, (frame.height + 1) / 2);
    qovix::commons::MutexLock lock(&mutex);
    pictures.push_back(std::move(picture));
    cv.notify_all();
    return 0;
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex.native());
    return cv.wait_for(lock, testing::kWaitLimit, [&] { return pictures.size() >= count; });
  }
  qovix::commons::Mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> pictures;
};

// Renders the input frames through the pipeline; the rendered pictures.
std::vector<std::string> renderThroughPipeline(const std::string& raw, bool invert) {
  testing::TestWorker control("PeerControl");
  testing::TestWorker data("PeerData");
  ::rtc::scoped_refptr<Transceiver> transceiver(new ::rtc::RefCountedObject<Transceiver>());
  ::rtc::scoped_refptr<IVideoFilter> filter(new ::rtc::RefCountedObject<LumaFilter>(invert));
  ::rtc::scoped_refptr<MemoryRenderer> renderer(new ::rtc::RefCountedObject<MemoryRenderer>());
  auto source =
      std::make_shared<VideoNodeTransceiverSource>(control.shared(), data.shared(), transceiver);
  auto filter_node = std::make_shared<VideoNodeFilter>(control.shared(), data.shared(), filter);
  auto tee = std::make_shared<VideoNodeTee>(control.shared(), data.shared());
  auto render_node =
      std::make_shared<VideoNodeRenderer>(control.shared(), data.shared(), renderer, nullptr);
  filter_node->connectSource(source.get());
  tee->connectSource(filter_node.get());
  render_node->connectSource(tee.get());
  for (VideoNodeBase* node :
       std::vector<VideoNodeBase*>{render_node.get(), tee.get(), filter_node.get(), source.get()}) {
    node->start();
  }
  control.run([] {});
  EXPECT_NE(transceiver->receiver, nullptr);

  const size_t frame_size = kWidth * kHeight * 3 / 2;
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t* y = reinterpret_cast<const uint8_t*>(raw.data()) + i * frame_size;
    const uint8_t* u = y + kWidth * kHeight;
    const uint8_t* v = u + (kWidth / 2) * (kHeight / 2);
    webrtc::VideoFrame::Builder builder;
    builder.set_video_frame_buffer(
        webrtc::I420Buffer::Copy(kWidth, kHeight, y, kWidth, u, kWidth / 2, v, kWidth / 2));
    builder.set_timestamp_rtp(static_cast<uint32_t>(i * 9000));
    transceiver->receiver->OnFrame(builder.build());
    // One frame at a time: every node holds at most two in flight.
    EXPECT_TRUE(renderer->waitFor(static_cast<size_t>(i + 1)));
  }
  for (VideoNodeBase* node :
       std::vector<VideoNodeBase*>{source.get(), filter_node.get(), tee.get(), render_node.get()}) {
    node->stop();
  }
  control.run([] {});
  render_node->disconnectSource(tee.get());
  tee->disconnectSource(filter_node.get());
  filter_node->disconnectSource(source.get());
  qovix::commons::MutexLock lock(&renderer->mutex);
  return renderer->pictures;
}

TEST(VideoFrameNodesPeerTest, RenderedFramesMatchFfmpegs) {
  ASSERT_FALSE(testing::findPeerProgram("ffmpeg").empty())
      << "ffmpeg is not installed: run scripts/install-deps.sh";
  const std::string frames = std::to_string(kFrames);
  const std::string raw = runFfmpeg({"-f", "lavfi", "-i", kSource, "-frames:v", frames, "-pix_fmt",
                                     "yuv420p", "-f", "rawvideo", "-"});
  ASSERT_EQ(raw.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2 * kFrames));

  char folder[] = "/tmp/qovix_vnodes_peer_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (bool invert : {false, true}) {
    SCOPED_TRACE(invert ? "inverted luma" : "unchanged");
    const std::vector<std::string> pictures = renderThroughPipeline(raw, invert);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
    const std::string path = std::string(folder) + "/rendered.yuv";
    {
      std::ofstream out(path, std::ios::binary);
      for (const std::string& picture : pictures) out << picture;
    }
    const std::vector<std::string> ours = md5s(runFfmpeg(
        {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", path, "-f", "framemd5", "-"}));
    std::vector<std::string> reference_args = {"-f", "lavfi", "-i", kSource, "-frames:v", frames};
    if (invert) {
      reference_args.push_back("-vf");
      reference_args.push_back("lutyuv=y=255-val");
    }
    for (const char* arg : {"-pix_fmt", "yuv420p", "-f", "framemd5", "-"}) {
      reference_args.push_back(arg);
    }
    const std::vector<std::string> reference = md5s(runFfmpeg(reference_args));
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(ours, reference);
    unlink(path.c_str());
  }
  rmdir(folder);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
