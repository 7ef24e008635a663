#include "media_engine2/qovix/modules/video_capture/device_info_impl.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

CaptureCapability Cap(int32_t w, int32_t h, int32_t fps, VideoType type = VideoType::kNV21) {
  CaptureCapability c;
  c.width = w;
  c.height = h;
  c.max_fps = fps;
  c.video_type = type;
  return c;
}

// A device list whose devices all have `list`; "broken" cannot be read.
class FakeDeviceInfo : public DeviceInfoImpl {
 public:
  explicit FakeDeviceInfo(std::vector<CaptureCapability> list) : list_(std::move(list)) {}
  int32_t DeviceCount() override { return 1; }
  int32_t DeviceName(uint32_t, char*, uint32_t, char*, uint32_t, char*, uint32_t) override {
    return -1;
  }
  int32_t Initialize() override { return 0; }
  int builds = 0;

 protected:
  int32_t BuildCapabilityList(const char* unique_id) override {
    ++builds;
    if (std::string(unique_id) == "broken") return -1;
    capabilities_ = list_;
    return static_cast<int32_t>(capabilities_.size());
  }

 private:
  std::vector<CaptureCapability> list_;
};

TEST(DeviceInfoImplTest, ListIsRebuiltOnlyForAnotherDevice) {
  qovix::testing::RtcLogLines log;
  FakeDeviceInfo info({Cap(640, 480, 30), Cap(1280, 720, 30)});
  EXPECT_EQ(info.CapabilityCount(nullptr), -1);
  EXPECT_EQ(info.CapabilityCount("cam0"), 2);
  EXPECT_EQ(info.CapabilityCount("CAM0"), 2);  // same device, ignoring case
  EXPECT_EQ(info.builds, 1);
  CaptureCapability c;
  EXPECT_EQ(info.CapabilityAt("cam0", 1, &c), 0);
  EXPECT_EQ(c, Cap(1280, 720, 30));
  EXPECT_EQ(info.CapabilityAt("cam0", 2, &c), -1);
  EXPECT_TRUE(log.contains("Invalid deviceCapabilityNumber 2>= number of capabilities (2).",
                           rtc::LS_ERROR));
  EXPECT_EQ(info.CapabilityAt("cam1", 0, &c), 0);
  EXPECT_EQ(info.builds, 2);
  EXPECT_EQ(info.CapabilityAt("broken", 0, &c), -1);
  EXPECT_EQ(info.CapabilityCount("broken"), -1);
  int32_t unsupported = 5;
  EXPECT_EQ(info.QueryUnsupported("cam0", &unsupported), -1);
  EXPECT_EQ(unsupported, 0);
}

TEST(DeviceInfoImplTest, SelectCapability) {
  struct Case {
    const char* name;
    std::vector<CaptureCapability> list;
    CaptureCapability requested;
    int32_t expected;
  };
  const Case cases[] = {
      {"portrait request matches the landscape entry",
       {Cap(640, 480, 30), Cap(1280, 720, 30)},
       Cap(720, 1280, 30),
       1},
      {"resolution, then frame rate within 3",
       {Cap(1920, 1080, 30), Cap(1280, 720, 30), Cap(1280, 720, 15)},
       Cap(1280, 720, 15),
       2},
      {"covering entry closest in area",
       {Cap(640, 480, 30), Cap(1280, 720, 30), Cap(1920, 1080, 30)},
       Cap(1000, 700, 30),
       1},
      {"no covering entry: closest in area",
       {Cap(320, 240, 30), Cap(640, 480, 30)},
       Cap(1920, 1080, 30),
       1},
      {"60 fps entries admitted at tolerance 30",
       {Cap(1280, 720, 60), Cap(1280, 720, 90)},
       Cap(1280, 720, 30),
       0},
      {"frame rate far beyond every window", {Cap(640, 480, 500)}, Cap(640, 480, 30), -1},
      {"zero size", {Cap(640, 480, 30)}, Cap(0, 480, 30), -1},
      {"empty list", {}, Cap(640, 480, 30), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceInfoImpl::SelectCapabilityIndex(c.list, c.requested), c.expected);
  }
  EXPECT_EQ(DeviceInfoImpl::ClosestResolutionIndex({}, 640, 480), 0);
  EXPECT_EQ(DeviceInfoImpl::ClosestResolutionIndex({Cap(640, 480, 30)}, -1, 480), -1);
}

TEST(DeviceInfoImplTest, FindBestMatchingCapability) {
  qovix::testing::RtcLogLines log;
  FakeDeviceInfo info({Cap(1920, 1080, 30), Cap(1280, 720, 30), Cap(1280, 720, 15)});
  CaptureCapability out = Cap(1, 1, 1);
  EXPECT_EQ(info.FindBestMatchingCapability("cam0", Cap(1280, 720, 15), &out), 2);
  EXPECT_EQ(out, Cap(1280, 720, 15));
  EXPECT_TRUE(log.contains("requested format: 1280x720@15fps, color format: 13"));
  EXPECT_TRUE(log.contains("found the best matching cap with index:2"));
  EXPECT_EQ(info.FindBestMatchingCapability(nullptr, Cap(1280, 720, 15), &out), -1);
  EXPECT_EQ(info.FindBestMatchingCapability("broken", Cap(1280, 720, 15), &out), -1);
  out = Cap(1, 1, 1);
  EXPECT_EQ(info.FindBestMatchingCapability("cam0", Cap(0, 0, 15), &out), -1);
  EXPECT_EQ(out, Cap(1, 1, 1));  // left as it was
  EXPECT_TRUE(log.contains("not found the best matching cap with index:-1"));
}

}  // namespace
}  // namespace videocapturemodule
}  // namespace webrtc
