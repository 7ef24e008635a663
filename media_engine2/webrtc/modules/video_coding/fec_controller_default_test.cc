#include "media_engine2/webrtc/modules/video_coding/fec_controller_default.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video_codec_fakes/recording_callbacks.h"

namespace webrtc {
namespace {

using qovix::testing::RecordingProtectionCallback;

class DefaultFecControllerTest : public ::testing::Test {
 protected:
  DefaultFecControllerTest() : clock_(1000000000), controller_(&clock_) {
    controller_.SetProtectionCallback(&callback_);
    controller_.SetEncodingData(640, 480, 1, 1460);
  }

  uint32_t Update(uint32_t bps, int fps = 30, uint8_t loss = 25, int64_t rtt = 100) {
    clock_.AdvanceTimeMilliseconds(100);
    return controller_.UpdateFecRates(bps, fps, loss, std::vector<bool>(), rtt);
  }

  SimulatedClock clock_;
  RecordingProtectionCallback callback_;
  DefaultFecController controller_;
};

TEST_F(DefaultFecControllerTest, OverheadFromReportedRates) {
  controller_.SetProtectionMethod(true, true);
  const struct {
    const char* name;
    uint32_t video, nack, fec;
    uint32_t expected_bps;
    float expected_overhead;
  } steps[] = {
      {"25 % protection", 750, 125, 125, 750000, 0.25f},
      {"nothing sent keeps the last share", 0, 0, 0, 750000, 0.25f},
      {"60 % is applied as 50 %", 400, 300, 300, 500000, 0.5f},
      {"no protection sent", 1000, 0, 0, 1000000, 0.0f},
  };
  for (const auto& s : steps) {
    callback_.video_bps = s.video;
    callback_.nack_bps = s.nack;
    callback_.fec_bps = s.fec;
    EXPECT_EQ(Update(1000000), s.expected_bps) << s.name;
    EXPECT_FLOAT_EQ(controller_.GetProtectionOverheadRate(), s.expected_overhead) << s.name;
  }
  EXPECT_EQ(callback_.calls, 4);
}

TEST_F(DefaultFecControllerTest, NoProtectionPassesTheRateThrough) {
  controller_.SetProtectionMethod(true, false);
  callback_.video_bps = 625;
  callback_.fec_bps = 375;
  EXPECT_EQ(Update(1000000), 625000u);
  controller_.SetProtectionMethod(false, false);
  EXPECT_EQ(controller_.SelectedMethod(), kNone);
  EXPECT_EQ(Update(1234567), 1234567u);
  EXPECT_FLOAT_EQ(controller_.GetProtectionOverheadRate(), 0.0f);
  EXPECT_EQ(callback_.calls, 1);
}

TEST_F(DefaultFecControllerTest, MethodChoice) {
  const struct {
    ProtectionMethods flags;
    int method;
  } cases[] = {{{true, true, false}, kNackFec},    {{false, true, false}, kNack},
               {{true, false, false}, kFec},       {{false, false, false}, kNone},
               {{false, false, true}, kLossBands}, {{true, true, true}, kLossBands}};
  for (const auto& c : cases) {
    controller_.SetProtectionMethods(c.flags);
    EXPECT_EQ(controller_.SelectedMethod(), c.method);
    if (!c.flags.loss_bands) {
      controller_.SetProtectionMethod(false, false);
      controller_.SetProtectionMethod(c.flags.fec, c.flags.nack);
      EXPECT_EQ(controller_.SelectedMethod(), c.method);
    }
  }
}

TEST_F(DefaultFecControllerTest, HandsTheMethodsFactorsToTheCallback) {
  controller_.SetProtectionMethod(true, false);
  Update(1000000, 30, 0);
  EXPECT_EQ(callback_.key.fec_rate, 0);
  EXPECT_EQ(callback_.delta.fec_rate, 0);
  Update(1000000, 30, 50);
  EXPECT_GT(callback_.key.fec_rate, 0);
  EXPECT_GT(callback_.delta.fec_rate, 0);
  EXPECT_GE(callback_.key.fec_rate, callback_.delta.fec_rate);
  EXPECT_EQ(callback_.key.max_fec_frames, 1);
  EXPECT_EQ(callback_.key.fec_mask_type, 0);
  EXPECT_EQ(callback_.delta.fec_mask_type, 0);
  // Loss bands: 50/255 lies in the 0.15..0.30 band.
  controller_.SetProtectionMethods({false, false, true});
  Update(1000000, 30, 50);
  EXPECT_EQ(callback_.key.fec_rate, 130);
  EXPECT_EQ(callback_.delta.fec_rate, 130);
}

TEST_F(DefaultFecControllerTest, EncodedFramesAndFrameRate) {
  controller_.SetProtectionMethod(true, true);
  Update(500000, 0);
  EXPECT_FLOAT_EQ(controller_.LogicFrameRate(), 1.0f);
  controller_.UpdateWithEncodedData(2920, kVideoFrameKey);
  EXPECT_FLOAT_EQ(controller_.PacketsPerKeyFrame(), 2.0f);
  EXPECT_FLOAT_EQ(controller_.KeyFrameSize(), 2920.0f);
  controller_.UpdateWithEncodedData(0, kVideoFrameKey);  // ignored
  EXPECT_FLOAT_EQ(controller_.KeyFrameSize(), 2920.0f);
  // A zero payload size never divides: only the key-frame size moves.
  controller_.SetEncodingData(640, 480, 1, 0);
  controller_.UpdateWithEncodedData(5000, kVideoFrameKey);
  controller_.UpdateWithEncodedData(5000, kVideoFrameDelta);
  EXPECT_FLOAT_EQ(controller_.PacketsPerKeyFrame(), 2.0f);
  EXPECT_FLOAT_EQ(controller_.KeyFrameSize(), 5000.0f);
  // Absurd layer counts and sizes are cut, and the update still runs.
  controller_.SetEncodingData(100000, 0, 99, 1460);
  callback_.video_bps = 1000;
  EXPECT_EQ(Update(300000), 300000u);
  EXPECT_FALSE(controller_.UseLossVectorMask());
}

}  // namespace
}  // namespace webrtc
