#include "media_engine2/webrtc/modules/video_coding/media_opt_util.h"

#include <cmath>
#include <limits>
#include <memory>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

uint8_t Entry(int row, int loss) { return FecRateTableEntry(row * kFecRateTableColumns + loss); }

TEST(FecRateTable, KeepsItsShapeAndAnchors) {
  for (int row = 0; row < kFecRateTableRows; ++row) {
    EXPECT_EQ(Entry(row, 0), 0) << row;
    for (int loss = 0; loss < kFecRateTableColumns; ++loss) {
      ASSERT_LE(Entry(row, loss), 127) << row << "," << loss;
      if (loss > 0) {
        EXPECT_GE(Entry(row, loss), Entry(row, loss - 1)) << row << "," << loss;
      }
    }
  }
  EXPECT_EQ(Entry(0, 11), 0);
  EXPECT_GT(Entry(0, 12), 0);
  EXPECT_EQ(Entry(0, 60), 39);
  for (int loss = 120; loss <= 128; ++loss) EXPECT_EQ(Entry(0, loss), 51);
  EXPECT_EQ(Entry(1, 60), 65);
  const uint8_t last_column[] = {51, 78, 88, 100, 115};
  for (int row = 0; row < kFecRateTableRows; ++row) {
    EXPECT_EQ(Entry(row, 128), row < 5 ? last_column[row] : 127) << row;
  }
  const uint8_t top_row_start[] = {0, 13, 27, 40, 54, 54, 67, 76, 76, 76, 85, 85};
  for (int loss = 0; loss < 12; ++loss) EXPECT_EQ(Entry(49, loss), top_row_start[loss]);
  EXPECT_LT(Entry(49, 27), 127);
  EXPECT_EQ(Entry(49, 28), 127);
  // Out-of-range indexes read as no protection instead of past the table.
  EXPECT_EQ(FecRateTableEntry(-1), 0);
  EXPECT_EQ(FecRateTableEntry(kFecRateTableSize), 0);
}

TEST(ConvertFecRate, MapsToTheFecModuleScale) {
  const struct {
    uint8_t in;
    uint8_t out;
  } cases[] = {{0, 0}, {65, 87}, {86, 130}, {127, 253}, {128, 255}, {200, 255}, {255, 255}};
  for (const auto& c : cases) EXPECT_EQ(ConvertFECRate(c.in), c.out) << int{c.in};
}

VCMProtectionParameters Params(float loss, float kbps, int64_t rtt, int layers = 1) {
  VCMProtectionParameters p;
  p.lossPr = loss;
  p.bitRate = kbps;
  p.frameRate = 30;
  p.rtt = rtt;
  p.codecWidth = 352;
  p.codecHeight = 288;
  p.numLayers = layers;
  p.packetsPerFrame = 1;
  p.packetsPerFrameKey = 4;
  return p;
}

std::unique_ptr<VCMProtectionMethod> Make(int type) {
  switch (type) {
    case kNack:
      return std::make_unique<VCMNackMethod>();
    case kFec:
      return std::make_unique<VCMFecMethod>();
    case kNackFec:
      return std::make_unique<VCMNackFecMethod>(20, -1);
    default:
      return std::make_unique<VCMLossBandMethod>();
  }
}

struct Factors {
  int k;
  int d;
};

Factors Factorize(int type, const VCMProtectionParameters& p) {
  auto method = Make(type);
  EXPECT_TRUE(method->UpdateParameters(&p));
  EXPECT_EQ(method->RequiredPacketLossER(), 0);
  return {method->RequiredProtectionFactorK(), method->RequiredProtectionFactorD()};
}

TEST(ProtectionMethods, FactorsByLossRateAndRtt) {
  enum Expect { kZero, kPositive };
  const struct {
    const char* name;
    int type;
    VCMProtectionParameters params;
    Expect k;
    Expect d;
  } cases[] = {
      {"no loss, FEC", kFec, Params(0.0f, 2000, 100), kZero, kZero},
      {"no loss, hybrid", kNackFec, Params(0.0f, 2000, 100), kZero, kZero},
      {"loss, FEC", kFec, Params(0.1f, 300, 100), kPositive, kPositive},
      {"CIF 300 kbps keeps FEC", kNackFec, Params(0.1f, 300, 100), kPositive, kPositive},
      {"CIF 60 kbps too low", kNackFec, Params(0.1f, 60, 100), kZero, kZero},
      {"RTT 10 ms: NACK repairs deltas", kNackFec, Params(0.1f, 300, 10), kPositive, kZero},
      {"high RTT keeps FEC at low rate", kNackFec, Params(0.1f, 60, 250), kPositive, kPositive},
  };
  for (const auto& c : cases) {
    const Factors f = Factorize(c.type, c.params);
    EXPECT_EQ(f.k > 0, c.k == kPositive) << c.name << " K=" << f.k;
    EXPECT_EQ(f.d > 0, c.d == kPositive) << c.name << " D=" << f.d;
  }
}

TEST(ProtectionMethods, LossAboveHalfReadsAsHalf) {
  for (int type : {kFec, kNackFec}) {
    const Factors at_128 = Factorize(type, Params(128 / 255.0f, 500, 100));
    const Factors at_200 = Factorize(type, Params(200 / 255.0f, 500, 100));
    EXPECT_EQ(at_128.k, at_200.k) << type;
    EXPECT_EQ(at_128.d, at_200.d) << type;
    EXPECT_GT(at_128.k, 0);
  }
}

TEST(ProtectionMethods, LossBands) {
  const struct {
    float loss;
    int factor;
  } cases[] = {{0.0f, 0},    {0.039f, 0},  {0.04f, 87},  {0.14f, 87},
               {0.15f, 130}, {0.29f, 130}, {0.30f, 253}, {0.9f, 253}};
  for (const auto& c : cases) {
    const Factors f = Factorize(kLossBands, Params(c.loss, 300, 100));
    EXPECT_EQ(f.k, c.factor) << c.loss;
    EXPECT_EQ(f.d, c.factor) << c.loss;
  }
}

TEST(ProtectionMethods, NackLeavesFactorsAlone) {
  const Factors f = Factorize(kNack, Params(0.3f, 300, 100));
  EXPECT_EQ(f.k, 0);
  EXPECT_EQ(f.d, 0);
}

TEST(ProtectionMethods, HybridFecFrameSpanFollowsRttAndLayers) {
  const struct {
    int64_t rtt;
    int layers;
    int frames;
  } cases[] = {{100, 1, 6}, {10, 1, 1}, {50, 1, 3}, {50, 2, 2}, {100, 3, 1}, {100000, 1, 6}};
  for (const auto& c : cases) {
    VCMNackFecMethod method(20, -1);
    const VCMProtectionParameters p = Params(0.1f, 300, c.rtt, c.layers);
    method.UpdateParameters(&p);
    EXPECT_EQ(method.MaxFramesFec(), c.frames) << c.rtt << " " << c.layers;
  }
}

TEST(ProtectionMethods, BadInputsNeverTrapOrDivideByZero) {
  // Layer counts outside 1..4 act as the nearest valid count for the FEC method.
  EXPECT_EQ(Factorize(kFec, Params(0.1f, 900, 100, 0)).k,
            Factorize(kFec, Params(0.1f, 900, 100, 1)).k);
  EXPECT_EQ(Factorize(kFec, Params(0.1f, 900, 100, 9)).d,
            Factorize(kFec, Params(0.1f, 900, 100, 4)).d);
  EXPECT_EQ(Factorize(kFec, Params(0.1f, 900, 100, -3)).d,
            Factorize(kFec, Params(0.1f, 900, 100, 1)).d);
  // A rate that is not a number protects like a zero rate.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Factors from_nan = Factorize(kFec, Params(0.1f, nan, 100));
  const Factors from_zero = Factorize(kFec, Params(0.1f, 0, 100));
  EXPECT_EQ(from_nan.k, from_zero.k);
  EXPECT_EQ(from_nan.d, from_zero.d);
  // Frame rate 0 counts as 1; a zero-sized frame as the reference size.
  VCMProtectionParameters no_fps = Params(0.1f, 300, 100);
  no_fps.frameRate = 0;
  VCMProtectionParameters one_fps = no_fps;
  one_fps.frameRate = 1;
  EXPECT_EQ(Factorize(kNackFec, no_fps).k, Factorize(kNackFec, one_fps).k);
  VCMProtectionParameters no_size = Params(0.1f, 300, 100);
  no_size.codecWidth = 0;
  VCMProtectionParameters ref_size = Params(0.1f, 300, 100);
  ref_size.codecWidth = 704;
  ref_size.codecHeight = 576;
  EXPECT_EQ(Factorize(kFec, no_size).d, Factorize(kFec, ref_size).d);
  // Infinite rates saturate.
  const Factors huge = Factorize(kFec, Params(0.5f, std::numeric_limits<float>::infinity(), 100));
  EXPECT_GT(huge.k, 0);
}

TEST(LossProtectionLogic, MethodSelection) {
  VCMLossProtectionLogic logic(0);
  EXPECT_EQ(logic.SelectedType(), kNone);
  EXPECT_FALSE(logic.UpdateMethod());
  logic.UpdateBitRate(300);
  logic.UpdateFrameRate(30);
  logic.UpdateRtt(100);
  logic.UpdateFrameSize(352, 288);
  logic.UpdateFilteredLossPr(25);
  logic.SetMethod(kFec);
  ASSERT_EQ(logic.SelectedType(), kFec);
  const int k_before = logic.SelectedMethod()->RequiredProtectionFactorK();
  EXPECT_GT(k_before, 0);
  // Selecting the same type again must not rerun it with the new loss.
  logic.UpdateFilteredLossPr(0);
  logic.SetMethod(kFec);
  EXPECT_EQ(logic.SelectedMethod()->RequiredProtectionFactorK(), k_before);
  logic.SetMethod(kNackFec);
  EXPECT_EQ(logic.SelectedType(), kNackFec);
  EXPECT_EQ(logic.SelectedMethod()->RequiredProtectionFactorK(), 0);
  EXPECT_EQ(logic.current_parameters().codecWidth, 352);
  logic.SetMethod(17);  // unknown: keeps the selection
  EXPECT_EQ(logic.SelectedType(), kNackFec);
  logic.SetMethod(kNone);
  EXPECT_EQ(logic.SelectedType(), kNone);
  logic.UpdateNumLayers(0);
  logic.SetMethod(kLossBands);
  EXPECT_EQ(logic.current_parameters().numLayers, 1);
}

TEST(LossProtectionLogic, LossFilters) {
  VCMLossProtectionLogic logic(0);
  EXPECT_EQ(logic.FilteredLoss(0, kNoFilter, 40), 40);
  // Within one second the largest report wins; older seconds stay in view.
  EXPECT_EQ(logic.FilteredLoss(500, kMaxFilter, 200), 200);
  EXPECT_EQ(logic.FilteredLoss(1200, kMaxFilter, 10), 200);
  EXPECT_EQ(logic.FilteredLoss(5000, kMaxFilter, 20), 200);
  // Fifteen quiet seconds later every older entry is out of the window.
  EXPECT_EQ(logic.FilteredLoss(20000, kMaxFilter, 30), 30);
  // The average filter starts from its first sample and moves slowly.
  VCMLossProtectionLogic avg(0);
  EXPECT_EQ(avg.FilteredLoss(1000, kAvgFilter, 100), 100);
  const uint8_t next = avg.FilteredLoss(1100, kAvgFilter, 0);
  EXPECT_LT(next, 100);
  EXPECT_GT(next, 90);
}

TEST(LossProtectionLogic, PacketsPerFrameFilters) {
  VCMLossProtectionLogic logic(1000);
  EXPECT_LT(logic.packets_per_frame(), 0);
  logic.UpdatePacketsPerFrame(3.0f, 1000);
  EXPECT_FLOAT_EQ(logic.packets_per_frame(), 3.0f);
  logic.UpdatePacketsPerFrame(1.0f, 1033);
  EXPECT_LT(logic.packets_per_frame(), 3.0f);
  EXPECT_GT(logic.packets_per_frame(), 1.0f);
  logic.UpdatePacketsPerFrameKey(2.0f, 2000);
  EXPECT_FLOAT_EQ(logic.packets_per_frame_key(), 2.0f);
}

}  // namespace
}  // namespace webrtc
