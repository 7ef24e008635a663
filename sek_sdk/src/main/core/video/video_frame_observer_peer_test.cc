// ffmpeg's testsrc2 frames through the frame observer sink in each layout an
// observer can ask for: what the observer receives must have ffmpeg's own
// framemd5 for the same frames converted to that layout. A missing ffmpeg
// fails (scripts/install-deps.sh installs it).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/main/core/video/video_frame_observer.h"
#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 10;
const std::string kSource = "testsrc2=size=64x48:rate=10";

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

// Writes the tight planes of every frame it gets, then scribbles over the
// record's planes, as an observer may.
class PlaneWriter : public media::IVideoFrameObserver {
 public:
  explicit PlaneWriter(int format) : format_(format) {}
  bool onCaptureVideoFrame(media::base::VideoFrame& frame) override {
    captured++;
    keep(frame);
    return true;
  }
  bool onRenderVideoFrame(uid_t uid, conn_id_t connection,
                          media::base::VideoFrame& frame) override {
    rendered++;
    last_uid = uid;
    last_connection = connection;
    keep(frame);
    return true;
  }
  int getVideoFormatPreference() override { return format_; }

  std::string pictures;
  std::vector<int> types;
  int captured = 0;
  int rendered = 0;
  uid_t last_uid = 0;
  conn_id_t last_connection = 0;

 private:
  void keep(media::base::VideoFrame& frame) {
    types.push_back(frame.type);
    const int cw = (frame.width + 1) / 2;
    // 4:2:2 chroma has as many rows as luma.
    const int ch = frame.type == kFormatI422 ? frame.height : (frame.height + 1) / 2;
    for (int r = 0; r < frame.height; ++r) {
      pictures.append(reinterpret_cast<char*>(frame.yBuffer + r * frame.yStride), frame.width);
    }
    for (uint8_t* plane : {frame.uBuffer, frame.vBuffer}) {
      const int stride = plane == frame.uBuffer ? frame.uStride : frame.vStride;
      for (int r = 0; r < ch; ++r) pictures.append(reinterpret_cast<char*>(plane + r * stride), cw);
    }
    std::memset(frame.yBuffer, 0xEE, static_cast<size_t>(frame.yStride) * frame.height);
  }
  const int format_;
};

// A padded I420 record over `storage`, planes from tight `y`, `u`, `v`.
media::base::VideoFrame padded(int width, int height, const uint8_t* y, const uint8_t* u,
                               const uint8_t* v, std::vector<uint8_t>* storage) {
  const int pad = 8;
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  media::base::VideoFrame f;
  f.type = 1;
  f.width = width;
  f.height = height;
  f.yStride = width + pad;
  f.uStride = cw + pad;
  f.vStride = cw + pad;
  storage->assign(static_cast<size_t>(f.yStride) * height + 2 * static_cast<size_t>(f.uStride) * ch,
                  0x55);
  f.yBuffer = storage->data();
  f.uBuffer = f.yBuffer + static_cast<size_t>(f.yStride) * height;
  f.vBuffer = f.uBuffer + static_cast<size_t>(f.uStride) * ch;
  for (int r = 0; r < height; ++r) std::memcpy(f.yBuffer + r * f.yStride, y + r * width, width);
  for (int r = 0; r < ch; ++r) {
    std::memcpy(f.uBuffer + r * f.uStride, u + r * cw, cw);
    std::memcpy(f.vBuffer + r * f.vStride, v + r * cw, cw);
  }
  return f;
}

std::vector<std::string> framemd5Of(const std::string& raw, const char* pix_fmt,
                                    const std::string& folder) {
  const std::string path = folder + "/observed.yuv";
  {
    std::ofstream out(path, std::ios::binary);
    out << raw;
  }
  std::vector<std::string> sums = md5s(runFfmpeg(
      {"-f", "rawvideo", "-pix_fmt", pix_fmt, "-s", "64x48", "-i", path, "-f", "framemd5", "-"}));
  unlink(path.c_str());
  return sums;
}

TEST(VideoFrameObserverPeerTest, ObserverLayoutsMatchFfmpegConversions) {
  ASSERT_FALSE(testing::findPeerProgram("ffmpeg").empty())
      << "ffmpeg is not installed: run scripts/install-deps.sh";
  const std::string frames = std::to_string(kFrames);
  char folder[] = "/tmp/qovix_vfo_peer_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);

  struct Case {
    const char* name;
    int format;
    const char* pixFmt;
    uid_t owner;
  };
  const Case cases[] = {
      {"I420, remote user", media::IVideoFrameObserver::kFormatI420, "yuv420p", 42},
      {"I422 unpacked, local capture", media::IVideoFrameObserver::kFormatI422, "yuv422p", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = runFfmpeg({"-f", "lavfi", "-i", kSource, "-frames:v", frames,
                                          "-pix_fmt", c.pixFmt, "-f", "rawvideo", "-"});
    const bool i422 = c.format == media::IVideoFrameObserver::kFormatI422;
    const size_t y_size = kWidth * kHeight;
    const size_t c_size = (kWidth / 2) * (i422 ? kHeight : kHeight / 2);
    ASSERT_EQ(source.size(), (y_size + 2 * c_size) * kFrames);

    PlaneWriter writer(c.format);
    VideoTrackInfo info;
    info.ownerUid = c.owner;
    info.connectionId = 3;
    auto sink = VideoFrameObserverImpl::create(&writer, info);
    EXPECT_TRUE(sink->awaitingFirstFrame());
    for (int n = 0; n < kFrames; ++n) {
      const auto* y = reinterpret_cast<const uint8_t*>(source.data()) + n * (y_size + 2 * c_size);
      const uint8_t* u = y + y_size;
      const uint8_t* v = u + c_size;
      std::vector<uint8_t> storage;
      media::base::VideoFrame frame;
      if (!i422) {
        frame = padded(kWidth, kHeight, y, u, v, &storage);
      } else {
        // The 4:2:2 picture carried in 4:2:0 form: luma in the lower half of
        // a double-height plane, chroma rows split even/odd.
        std::vector<uint8_t> py(static_cast<size_t>(kWidth) * kHeight * 2, 0);
        std::memcpy(py.data() + y_size, y, y_size);
        std::vector<uint8_t> pu(c_size);
        std::vector<uint8_t> pv(c_size);
        const int cw = kWidth / 2;
        for (int r = 0; r < kHeight; ++r) {
          const int packed = r % 2 == 0 ? r / 2 : kHeight / 2 + r / 2;
          std::memcpy(pu.data() + packed * cw, u + r * cw, cw);
          std::memcpy(pv.data() + packed * cw, v + r * cw, cw);
        }
        frame = padded(kWidth, kHeight * 2, py.data(), pu.data(), pv.data(), &storage);
      }
      const std::vector<uint8_t> before = storage;
      ASSERT_EQ(0, sink->onFrame(frame));
      EXPECT_EQ(before, storage) << "the delivered frame is never written";
    }
    EXPECT_FALSE(sink->awaitingFirstFrame());
    EXPECT_EQ(c.owner != 0 ? kFrames : 0, writer.rendered);
    EXPECT_EQ(c.owner == 0 ? kFrames : 0, writer.captured);
    if (c.owner != 0) {
      EXPECT_EQ(42u, writer.last_uid);
    }
    EXPECT_EQ(c.format, writer.types.back());

    const std::vector<std::string> ours = framemd5Of(writer.pictures, c.pixFmt, folder);
    const std::vector<std::string> reference =
        md5s(runFfmpeg({"-f", "lavfi", "-i", kSource, "-frames:v", frames, "-pix_fmt", c.pixFmt,
                        "-f", "framemd5", "-"}));
    ASSERT_EQ(static_cast<size_t>(kFrames), reference.size());
    EXPECT_EQ(reference, ours);
  }
  rmdir(folder);
}

TEST(VideoFrameObserverPeerTest, UnknownLayoutReachesNoObserver) {
  PlaneWriter writer(2);
  auto sink = VideoFrameObserverImpl::create(&writer, VideoTrackInfo());
  std::vector<uint8_t> y(64 * 48, 1);
  std::vector<uint8_t> uv(32 * 24, 2);
  std::vector<uint8_t> storage;
  const media::base::VideoFrame frame = padded(64, 48, y.data(), uv.data(), uv.data(), &storage);
  EXPECT_EQ(-1, sink->onFrame(frame));
  EXPECT_EQ(0, writer.captured + writer.rendered);
  EXPECT_FALSE(sink->awaitingFirstFrame());
  // Plain-frame observers refuse the engine form.
  EXPECT_TRUE(sink->wantsPlainFrames());
  EXPECT_EQ(-1, sink->onEngineFrame(webrtc::VideoFrame(webrtc::I420Buffer::Create(16, 16),
                                                       webrtc::kVideoRotation_0, 0)));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
