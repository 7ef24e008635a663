#include "sek_sdk/src/main/base_context/device_config.h"

#include "gtest/gtest.h"

namespace qovix {
namespace base {
namespace {

TEST(DeviceConfigTest, LongestKeyWinsAndTheEarlierOfEqualKeys) {
  struct Case {
    const char* device;
    int32_t magic_id;
  } cases[] = {
      {"lge/nexus 5x", 202},
      {"lge/nexus 5", 1},
      {"samsung/sm-j700f", 43},
      {"samsung/sm-g930f", 810},
      {"samsung/galaxy", 45},
      {"huawei/huawei a199", 0},
      {"xiaomi/unknown", 29},
      {"xiaomi/mi note 3", 5001},
      {"huawei/x1 7.0/mediapad/a", 303},
      {"coolpad 8297", 83},
      {"yeshen/simulator", 995},
      {"nokia/3310", 0},
      {"", 0},
      {"LGE/NEXUS 5", 0},
  };
  for (const Case& c : cases) {
    DeviceConfig config(c.device);
    EXPECT_EQ(config.magicId, c.magic_id) << c.device;
    EXPECT_FALSE(config.profileLowCPUDevice) << c.device;
  }
}

TEST(DeviceConfigTest, LookupAnswersTheDocument) {
  EXPECT_EQ(deviceConfigTableSize(), 291u);
  EXPECT_EQ(lookupDeviceConfig(nullptr), nullptr);
  EXPECT_EQ(lookupDeviceConfig(""), nullptr);
  EXPECT_EQ(lookupDeviceConfig("nokia/3310"), nullptr);
  EXPECT_STREQ(lookupDeviceConfig("google/pixel 2 xl"), "{\"audioEngine\":{\"magicId\":205}}");
  EXPECT_STREQ(lookupDeviceConfig("huawei/huawei b199"), "{\"audioEngine\":{}}");
  EXPECT_EQ(initDeviceConfigStatics(), 0);
}

}  // namespace
}  // namespace base
}  // namespace qovix
