#include "sek_sdk_private/src/call_engine/uplink_bitrate_adjuster.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

namespace qovix {
namespace rtc {
namespace {

class RecordingMediaControl : public IMediaControl {
 public:
  void requestKeyFrame(uint32_t, uint32_t) override {}
  int setEncoderSetting(const TargetBitrateRecord& setting) override {
    settings.push_back(setting);
    return 0;
  }
  void onVideoRtcpFeedback(uint32_t, int32_t, const std::string&) override {}
  std::vector<TargetBitrateRecord> settings;
};

class UplinkBitrateAdjusterTest : public ::testing::Test {
 protected:
  UplinkBitrateAdjusterTest() {
    CallServices services;
    context_ = std::make_unique<CallContext>(&engine_, &notification_, services);
    context_->setMediaControl(&control_);
  }

  // Emits a report whose last sample carries the three figures.
  void report(uint8_t loss, uint16_t raise, uint16_t lower) {
    KemBandwidthReportNotification message;
    message.samples.resize(2);
    message.samples[0].lossLevel = 30;  // only the last sample counts
    message.samples[1].lossLevel = loss;
    message.samples[1].raiseBitrate = raise;
    message.samples[1].lowerBitrate = lower;
    context_->bandwidthReportSignal.emit(0, message);
  }

  base::ParameterEngine engine_;
  testing::FakeEngineNotification notification_;
  RecordingMediaControl control_;
  std::unique_ptr<CallContext> context_;
};

TEST_F(UplinkBitrateAdjusterTest, StartsAtTheCallsConfiguredBitrateInKbps) {
  UplinkBitrateAdjuster adjuster(context_.get());
  TargetBitrateRecord record;
  ASSERT_TRUE(context_->getTargetBitrates(record));
  EXPECT_EQ(adjuster.targetBitrate(), record.bitrateKbps());
  EXPECT_EQ(adjuster.currentBitrate(), record.bitrateKbps());
  EXPECT_LT(adjuster.targetBitrate(), 65536);  // comparable with uri 102's 16-bit figures
}

TEST_F(UplinkBitrateAdjusterTest, LossLevelTable) {
  struct Case {
    const char* name;
    uint16_t prime;   // the lower figure of a first loss-15 report
    int32_t current;  // where that report puts the rate
    uint8_t loss;
    uint16_t raise;
    uint16_t lower;
    int32_t expected;  // -1: unchanged, nothing handed to the encoder
  };
  // The call's target is 400 kbit/s (95 %: 380).
  const Case cases[] = {
      {"loss 4 at 95 % of the target", 362, 380, 4, 2000, 0, -1},
      {"loss 4 below 95 %: 1.1 x the smaller", 286, 300, 4, 2000, 0, 330},
      {"loss 0 raise figure is the smaller", 286, 300, 0, 299, 0, 328},
      {"step of 20 or less is not taken", 181, 190, 4, 2000, 0, -1},
      {"loss 5 unchanged", 286, 300, 5, 2000, 100, -1},
      {"loss 14 unchanged", 286, 300, 14, 2000, 100, -1},
      {"loss 15 lowers to 1.05 x lower", 286, 300, 15, 0, 200, 210},
      {"loss 40 with lower above current rises", 286, 300, 40, 0, 1000, 315},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UplinkBitrateAdjuster adjuster(context_.get());
    report(15, 0, c.prime);
    ASSERT_EQ(adjuster.currentBitrate(), c.current);
    control_.settings.clear();
    report(c.loss, c.raise, c.lower);
    if (c.expected < 0) {
      EXPECT_EQ(adjuster.currentBitrate(), c.current);
      EXPECT_TRUE(control_.settings.empty());
    } else {
      EXPECT_EQ(adjuster.currentBitrate(), c.expected);
      ASSERT_EQ(control_.settings.size(), 1u);
      EXPECT_EQ(control_.settings[0].values[TargetBitrateRecord::kBitrateKbps], c.expected);
      EXPECT_EQ(control_.settings[0].values[9], 0);
      EXPECT_EQ(control_.settings[0].values[0], -1);
    }
  }
}

TEST_F(UplinkBitrateAdjusterTest, EmptyReportAndMissingMediaControl) {
  UplinkBitrateAdjuster adjuster(context_.get());
  const int32_t start = adjuster.currentBitrate();
  KemBandwidthReportNotification empty;
  context_->bandwidthReportSignal.emit(0, empty);
  EXPECT_EQ(adjuster.currentBitrate(), start);
  EXPECT_TRUE(control_.settings.empty());
  // Without a media-control interface the rate is still taken as current.
  context_->setMediaControl(nullptr);
  report(20, 0, 100);
  EXPECT_EQ(adjuster.currentBitrate(), 105);
  EXPECT_TRUE(control_.settings.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
