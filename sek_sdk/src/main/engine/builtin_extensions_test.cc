#include "sek_sdk/src/main/engine/builtin_extensions.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/video/video_test_support.h"

namespace qovix {
namespace rtc {
namespace {

using testing::makeFake;

qovix_refptr<IVideoFilter> newFilter() {
  return qovix_refptr<IVideoFilter>(makeFake<testing::FakeVideoFilter>());
}

TEST(ExtensionFilterRegistryTest, KeysKeepTheirFiltersAcrossRemovals) {
  ExtensionFilterRegistry registry(nullptr);
  qovix_refptr<IVideoFilter> a = newFilter(), b = newFilter(), c = newFilter();
  EXPECT_EQ(-2, registry.addExtensionFilter("a", nullptr, nullptr));
  EXPECT_EQ(0, registry.addExtensionFilter("a", nullptr, a));
  EXPECT_EQ(0, registry.addExtensionFilter("b", "io.qovix.builtin", b));
  EXPECT_EQ(0, registry.addExtensionFilter("c", "com.example", c));
  EXPECT_EQ(0, registry.addExtensionFilter("a", "", newFilter()));      // same key: kept
  EXPECT_EQ(0, registry.addExtensionFilter("", nullptr, newFilter()));  // no name: nothing
  EXPECT_EQ(3u, registry.listExtensionFilters().size());
  EXPECT_EQ(0, registry.removeExtensionFilter("a", nullptr));
  EXPECT_EQ(0, registry.removeExtensionFilter("missing", nullptr));
  EXPECT_FALSE(registry.findExtensionFilter("a", nullptr));
  EXPECT_EQ(b, registry.findExtensionFilter("b", nullptr));
  EXPECT_EQ(c, registry.findExtensionFilter("c", "com.example"));
  EXPECT_FALSE(registry.findExtensionFilter("c", nullptr));
  EXPECT_FALSE(registry.findExtensionFilter(nullptr, nullptr));
  EXPECT_EQ((std::vector<qovix_refptr<IVideoFilter>>{b, c}), registry.listExtensionFilters());
  // A filter added after a removal takes the next position.
  qovix_refptr<IVideoFilter> d = newFilter();
  registry.addExtensionFilter("d", nullptr, d);
  registry.removeExtensionFilter("b", nullptr);
  EXPECT_EQ(c, registry.findExtensionFilter("c", "com.example"));
  EXPECT_EQ(d, registry.findExtensionFilter("d", nullptr));
}

class BuiltinProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    control_.registerProvider(kBuiltinExtensionVendor, createBuiltinVideoExtensionProvider());
  }
  void TearDown() override { commons::uninitUtilities(); }
  testing::FakeExtensionControl control_;
};

TEST_F(BuiltinProviderTest, CreateExtensionFilterThroughTheControl) {
  ExtensionFilterRegistry none(nullptr);
  EXPECT_EQ(-8, none.createExtensionFilter("beauty", nullptr));
  ExtensionFilterRegistry registry([this] { return &control_; });
  EXPECT_EQ(0, registry.createExtensionFilter("beauty", nullptr));
  EXPECT_EQ(0, registry.createExtensionFilter("beauty", kBuiltinExtensionVendor));
  EXPECT_EQ(1u, registry.listExtensionFilters().size());
  EXPECT_EQ(-1, registry.createExtensionFilter("beauty", "com.unknown"));
  EXPECT_EQ(-1, registry.createExtensionFilter("sharpen", nullptr));
  EXPECT_EQ(0, registry.removeExtensionFilter("beauty", nullptr));
  EXPECT_TRUE(registry.listExtensionFilters().empty());
}

TEST(BuiltinVideoExtensionProviderTest, OffersBeautyAndFileOnly) {
  qovix_refptr<IExtensionProvider> provider = createBuiltinVideoExtensionProvider();
  EXPECT_TRUE(provider->createVideoFilter("beauty"));
  EXPECT_TRUE(provider->createVideoSink("file"));
  const char* none = nullptr;
  for (const char* name : {none, "", "capturer", "Beauty", "file"}) {
    EXPECT_FALSE(provider->createVideoFilter(name)) << (name ? name : "null");
  }
  for (const char* name : {none, "", "capturer", "File", "beauty"}) {
    EXPECT_FALSE(provider->createVideoSink(name)) << (name ? name : "null");
  }
  for (const char* name : {none, "reverb", "beauty"})
    EXPECT_FALSE(provider->createAudioFilter(name));
  qovix_refptr<IVideoFilter> beauty = provider->createVideoFilter("beauty");
  uint8_t plane[4] = {1, 2, 3, 4};
  media::base::VideoFrame in;
  in.yBuffer = plane;
  media::base::VideoFrame out;
  EXPECT_TRUE(beauty->adaptRawFrame(in, out));
  EXPECT_EQ(plane, out.yBuffer);
  EXPECT_EQ(1, plane[0]);
  EXPECT_TRUE(beauty->isEnabled());
  EXPECT_EQ(-1, beauty->setProperty("k", plane, 1));
}

// A W x H I420 frame whose bytes all equal `value`, with padded strides.
struct TestFrame {
  TestFrame(int w, int h, uint8_t value)
      : y(static_cast<size_t>(w + 3) * h, value),
        u(static_cast<size_t>((w + 1) / 2 + 2) * ((h + 1) / 2), value),
        v(u.size(), value) {
    frame.width = w;
    frame.height = h;
    frame.yStride = w + 3;
    frame.uStride = frame.vStride = (w + 1) / 2 + 2;
    frame.yBuffer = y.data();
    frame.uBuffer = u.data();
    frame.vBuffer = v.data();
  }
  std::vector<uint8_t> y, u, v;
  media::base::VideoFrame frame;
};

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(I420FileDumpSinkTest, WindowOpensOnItsFirstFrameAndWritesTheRest) {
  testing::ScopedTempDir dir("qovix_dump");
  DumpSinkSettings settings;
  settings.folder = dir.path();
  settings.firstFrame = 3;
  settings.lastFrame = 6;
  auto sink_ref = makeFake<I420FileDumpSink>("cam", settings);
  I420FileDumpSink& sink = *sink_ref;
  TestFrame small(5, 3, 7);  // 15 + 2 * 3 * 2 = 27 bytes
  TestFrame big(8, 4, 9);    // 32 + 2 * 4 * 2 = 48 bytes
  for (int i = 0; i < 10; ++i) sink.onFrame(i == 5 ? big.frame : small.frame);
  std::vector<std::string> names = filesIn(dir.path());
  ASSERT_EQ(1u, names.size());
  // The name keeps the size of the frame that opened the file.
  EXPECT_EQ(0u, names[0].find("cam_dumper_W5_H3_TIME")) << names[0];
  EXPECT_NE(std::string::npos, names[0].find(".i420"));
  // Frames 4 and 6 small, 5 big; frame 3 opened the file.
  EXPECT_EQ(27u * 2 + 48u, std::filesystem::file_size(sink.path()));
  struct stat st;
  ASSERT_EQ(0, lstat(sink.path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST(I420FileDumpSinkTest, FailedOpenIsLoggedAndRetriedByTheNextFrame) {
  testing::LogCapture capture;
  testing::ScopedTempDir dir("qovix_dump");
  DumpSinkSettings settings;
  settings.folder = dir.file("missing");
  settings.firstFrame = 0;
  settings.lastFrame = 3;
  auto sink_ref = makeFake<I420FileDumpSink>("", settings);
  I420FileDumpSink& sink = *sink_ref;
  TestFrame frame(4, 4, 1);
  sink.onFrame(frame.frame);
  sink.onFrame(frame.frame);
  EXPECT_EQ("", sink.path());
  std::filesystem::create_directory(settings.folder);
  sink.onFrame(frame.frame);  // opens
  sink.onFrame(frame.frame);  // written
  sink.onFrame(frame.frame);  // past the window
  EXPECT_EQ(2, capture.count("Failed to open binary i420 dump data file."));
  EXPECT_EQ(1, capture.count("has been created."));
  ASSERT_NE("", sink.path());
  EXPECT_EQ(0u, filesIn(settings.folder)[0].find("_dumper_W4_H4_"));
  EXPECT_EQ(24u, std::filesystem::file_size(sink.path()));
}

TEST(I420FileDumpSinkTest, WritingStopsAtTheSizeLimit) {
  testing::ScopedTempDir dir("qovix_dump");
  DumpSinkSettings settings;
  settings.folder = dir.path();
  settings.firstFrame = 0;
  settings.lastFrame = 100;
  settings.maxFileBytes = 100;
  auto sink_ref = makeFake<I420FileDumpSink>("", settings);
  I420FileDumpSink& sink = *sink_ref;
  TestFrame frame(4, 4, 1);  // 24 bytes: four fit
  for (int i = 0; i < 20; ++i) sink.onFrame(frame.frame);
  EXPECT_EQ(96u, sink.bytesWritten());
  EXPECT_EQ(96u, std::filesystem::file_size(sink.path()));
}

// The dump of testsrc2 frames 3601 to 5200, read back by ffmpeg, matches
// the frames fed.
TEST(I420FileDumpSinkTest, DumpMatchesTheFramesFedPerFfmpeg) {
  testing::ScopedTempDir dir("qovix_dump");
  const std::string source = dir.file("source.yuv");
  std::string output;
  ASSERT_EQ(0, testing::RunCommand("ffmpeg -v error -f lavfi -i testsrc2=s=66x50 -frames:v 5300 "
                                   "-f rawvideo -pix_fmt yuv420p " +
                                       source,
                                   &output, 120))
      << output;
  std::ifstream in(source, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  const int w = 66, h = 50;
  const size_t frame_size = static_cast<size_t>(w) * h + 2 * 33 * 25;
  ASSERT_EQ(frame_size * 5300, bytes.size());
  DumpSinkSettings settings;
  settings.folder = dir.file("logs");
  std::filesystem::create_directory(settings.folder);
  auto sink_ref = makeFake<I420FileDumpSink>("", settings);
  I420FileDumpSink& sink = *sink_ref;
  for (int i = 0; i < 5300; ++i) {
    media::base::VideoFrame frame;
    frame.width = w;
    frame.height = h;
    frame.yStride = w;
    frame.uStride = frame.vStride = 33;
    frame.yBuffer = bytes.data() + frame_size * i;
    frame.uBuffer = frame.yBuffer + w * h;
    frame.vBuffer = frame.uBuffer + 33 * 25;
    sink.onFrame(frame);
  }
  // The frames expected: 3601 to 5200 counted from 1.
  const std::string expected = dir.file("expected.yuv");
  {
    std::ofstream out(expected, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data() + frame_size * 3600),
              static_cast<std::streamsize>(frame_size * 1600));
  }
  auto framemd5 = [](const std::string& file) {
    std::string text;
    int status = testing::RunCommand(
        "ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 66x50 -i " + file + " -f framemd5 -",
        &text, 120);
    EXPECT_EQ(0, status) << text;
    std::vector<std::string> hashes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
  };
  ASSERT_NE("", sink.path());
  std::vector<std::string> dumped = framemd5(sink.path());
  EXPECT_EQ(1600u, dumped.size());
  EXPECT_EQ(framemd5(expected), dumped);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
