#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

// A sender that only reports the rates it is given.
class FakeSender : public SendAlgorithm {
 public:
  explicit FakeSender(int32_t type = kBBRv1) : type_(type) {}
  void SetInitialCongestionWindowInPackets(uint32_t) override {}
  void SetConfiguredBandwidth(Bandwidth) override {}
  void OnCongestionEvent(bool, uint32_t, int64_t, const AckedPacketVector&,
                         const LostPacketVector&) override {}
  void OnPacketSent(int64_t, uint32_t, PacketNumber, uint32_t, bool) override {}
  void OnRetransmissionTimeout(bool) override {}
  TimeDelta TimeUntilSend(int64_t, uint32_t, bool) override { return TimeDelta::Zero(); }
  Bandwidth TargetSendingRate() const override { return target; }
  Bandwidth BandwidthEstimate() const override { return estimate; }
  uint32_t GetCongestionWindow() const override { return 0; }
  bool InSlowStart() const override { return false; }
  bool InRecovery() const override { return false; }
  uint32_t GetSlowStartThreshold() const override { return 0; }
  CongestionControlType GetCongestionControlType() const override {
    return static_cast<CongestionControlType>(type_);
  }

  Bandwidth target;
  Bandwidth estimate;

 private:
  int32_t type_;
};

Bandwidth Kbps(int64_t k) { return Bandwidth::FromBitsPerSecond(k * 1000); }

TEST(SendAlgorithmTest, TypeNames) {
  const struct {
    int32_t type;
    const char* name;
  } cases[] = {{0, "CubicBytes"},   {1, "RenoBytes"},    {2, "BBRv1"},        {3, "BBRv2"},
               {4, "WebRTCGoogCC"}, {5, "WebRTCBBR"},    {6, "WebRTCPCC"},    {7, "PCC"},
               {8, "unknown type"}, {9, "unknown type"}, {-1, "unknown type"}};
  for (const auto& c : cases) EXPECT_EQ(CongestionControlTypeToString(c.type), c.name) << c.type;
}

TEST(SendAlgorithmTest, PaddingRate) {
  struct Case {
    const char* name;
    int64_t min_k, max_k, target_k, estimate_k, want_k;
  };
  const Case cases[] = {
      {"zero limits, positive target", 0, 0, 300, 400, 0},
      {"zero limits, zero target", 0, 0, 0, 400, 0},
      {"estimate between target and min", 500, 2000, 300, 400, 400},
      {"min below the estimate", 500, 2000, 300, 1000, 500},
      {"target above max", 500, 2000, 3000, 1000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSender sender;
    sender.target = Kbps(c.target_k);
    sender.estimate = Kbps(c.estimate_k);
    sender.SetPaddingLimits(Kbps(c.min_k), Kbps(c.max_k));
    EXPECT_EQ(sender.GetPaddingRate().ToBitsPerSecond(), c.want_k * 1000);
  }
}

TEST(SendAlgorithmTest, PaddingLimits) {
  FakeSender sender;
  EXPECT_EQ(sender.PacingRate().ToBitsPerSecond(), 0);
  EXPECT_EQ(sender.min_padding_rate().ToBitsPerSecond(), 0);
  sender.SetPaddingLimits(Kbps(700), Kbps(700));
  EXPECT_EQ(sender.max_padding_rate().ToBitsPerSecond(), 700000) << "min = max is accepted";
  sender.SetPaddingLimits(Bandwidth::FromBitsPerSecond(800000),
                          Bandwidth::FromBitsPerSecond(799999));
  EXPECT_EQ(sender.min_padding_rate().ToBitsPerSecond(), 700000) << "inverted limits refused";
  EXPECT_EQ(sender.max_padding_rate().ToBitsPerSecond(), 700000);
}

TEST(SendAlgorithmTest, FactoryAnswersNoneUntilASenderExists) {
  for (int32_t type : {-1, 9}) {
    EXPECT_EQ(CreateSendAlgorithm(nullptr, nullptr, nullptr, type, nullptr, nullptr, 20), nullptr)
        << type;
  }
  // Cubic and Reno exist, unpaced, with the initial window in bytes.
  for (int32_t type : {kCubicBytes, kRenoBytes}) {
    auto made = CreateSendAlgorithm(nullptr, nullptr, nullptr, type, nullptr, nullptr, 20);
    ASSERT_NE(made, nullptr) << type;
    EXPECT_EQ(made->GetCongestionControlType(), type);
    EXPECT_EQ(made->GetCongestionWindow(), 29200u);
  }
  EXPECT_EQ(CreateSendAlgorithm(nullptr, nullptr, nullptr, kPCC, nullptr, nullptr, 20)
                ->GetCongestionControlType(),
            kPCC);
  // BBRv1, the default, starts with the initial window too.
  auto bbr = CreateSendAlgorithm(nullptr, nullptr, nullptr, kBBRv1, nullptr, nullptr, 20);
  ASSERT_NE(bbr, nullptr);
  EXPECT_EQ(bbr->GetCongestionControlType(), kBBRv1);
  EXPECT_EQ(bbr->GetCongestionWindow(), 29200u);
  std::vector<SendAlgorithmArgs> seen;
  SetSendAlgorithmMakerForTesting([&seen](const SendAlgorithmArgs& args) {
    seen.push_back(args);
    return std::make_unique<FakeSender>(args.type);
  });
  auto sender = CreateSendAlgorithm(nullptr, nullptr, nullptr, kQovixCC, nullptr, nullptr, 20);
  SetSendAlgorithmMakerForTesting(nullptr);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->GetCongestionControlType(), kQovixCC);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].initial_window_packets, 20u);
  EXPECT_EQ(seen[0].max_window_packets, kMaxCongestionWindowPackets);
  EXPECT_EQ(CreateSendAlgorithm(nullptr, nullptr, nullptr, 9, nullptr, nullptr, 20), nullptr)
      << "maker removed";
  auto own = CreateSendAlgorithm(nullptr, nullptr, nullptr, kQovixCC, nullptr, nullptr, 20);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->GetCongestionWindow(), 0xFFFFFFFFu) << "the real type 8: no window";
}

TEST(SendAlgorithmTest, RecordText) {
  AckedPacket acked{PacketNumber(7), 1200, 55, -1};
  LostPacket lost{PacketNumber(9), 800, 3, 4};
  EXPECT_EQ(ToString(acked), PacketNumber(7).ToString() + "|1200|55|-1");
  EXPECT_EQ(ToString(lost), PacketNumber(9).ToString() + "|800|3|4");
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
