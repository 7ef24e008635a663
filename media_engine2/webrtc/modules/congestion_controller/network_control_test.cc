#include <cstdint>
#include <limits>
#include <memory>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_control.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "testing/media_engine_fakes/fake_network_controller.h"

namespace webrtc {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(NetworkUnitsTest, MicrosecondsToMillisecondsRoundsHalvesAwayFromZero) {
  const struct {
    int64_t us;
    int64_t ms;
  } cases[] = {
      {0, 0},
      {499, 0},
      {500, 1},
      {1499, 1},
      {1500, 2},
      {-1499, -1},
      {-1500, -2},
      {-500, -1},
      {-499, 0},
      {kPlusInfinity, kPlusInfinity},
      {kMinusInfinity, kMinusInfinity},
      {kMax - 1, (kMax - 1) / 1000 + 1},
      {kMin + 1, (kMin + 1) / 1000 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(UsToMs(c.us), c.ms) << c.us;
}

TEST(NetworkUnitsTest, MillisecondsToMicrosecondsSaturates) {
  EXPECT_EQ(MsToUs(25), 25000);
  EXPECT_EQ(MsToUs(-3), -3000);
  EXPECT_EQ(MsToUs(kMax / 1000), kMax / 1000 * 1000);
  EXPECT_EQ(MsToUs(kMax / 1000 + 1), kPlusInfinity);
  EXPECT_EQ(MsToUs(kMin / 1000 - 1), kMinusInfinity);
  EXPECT_EQ(MsToUs(kPlusInfinity), kPlusInfinity);
}

TEST(NetworkUnitsTest, RateTimesSpanRoundsToTheNearestByte) {
  const struct {
    int64_t rate_bps;
    int64_t span_us;
    int64_t bytes;
  } cases[] = {
      {1000000, 1000000, 125000},
      {1, 1000000, 0},   // 0.125 byte
      {4, 1000000, 1},   // 0.5 byte rounds up
      {12, 1000000, 2},  // 1.5 bytes
      {0, kPlusInfinity, 0},
      {kPlusInfinity, 1000, kPlusInfinity},
      {1000, kPlusInfinity, kPlusInfinity},
      {kMax / 2, 1000000,
       kMax / 16 + 1},  // .875 rounds up; the product overflows, the size does not
      {kMax / 2, 100000000, kPlusInfinity},                   // the size itself is too large
      {1000000000, 3600LL * 1000000 * 24, 10800000000000LL},  // 1 Gbps for a day
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RateTimesSpanToBytes(c.rate_bps, c.span_us), c.bytes)
        << c.rate_bps << " bps over " << c.span_us << " us";
  }
}

TEST(NetworkUnitsTest, BytesOverSpanNeverDividesByZero) {
  const struct {
    int64_t bytes;
    int64_t span_us;
    int64_t rate_bps;
  } cases[] = {
      {125000, 1000000, 1000000},
      {1, 3, 2666666},  // truncated
      {100, 0, kPlusInfinity},
      {0, 0, 0},
      {0, 1000000, 0},
      {kPlusInfinity, 1000000, kPlusInfinity},
      {1000, kPlusInfinity, 0},
      {kMax / 4, 1000000, kPlusInfinity},  // the rate itself is too large
      {kMax / 4, kMax / 8, 16000000},      // the product overflows, the rate does not
      {3000000000000LL, 2000000000000LL, 12000000},
      {5000000000000LL, 3000000000000LL, 13333333},  // remainder share in floating point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesOverSpanToRate(c.bytes, c.span_us), c.rate_bps)
        << c.bytes << " bytes over " << c.span_us << " us";
  }
}

TEST(NetworkUnitsTest, PacerConfigRates) {
  PacerConfig config;
  config.data_window = 125000;
  config.time_window = 1000000;
  config.pad_window = 12500;
  EXPECT_EQ(PacingRate(config), 1000000);
  EXPECT_EQ(PaddingRate(config), 100000);
}

// Each value a configuration carries replaces the kept one; only a change
// asks for a new pacer configuration.
TEST(NetworkUnitsTest, PacingSettingsTakeOnlyChangedValues) {
  PacingSettings settings{StreamsConfig()};
  // Defaults: factor 2.5 over 100 kbps, no padding.
  PacerConfig config = settings.ConfigFor(7, 100000);
  EXPECT_EQ(config.at_time, 7);
  EXPECT_EQ(PacingRate(config), 250000);
  EXPECT_EQ(PaddingRate(config), 0);

  struct Case {
    absl::optional<double> factor;
    absl::optional<int64_t> min_pacing;
    absl::optional<int64_t> max_padding;
    bool changed;
    int64_t pacing_bps;
    int64_t padding_bps;
  };
  const Case cases[] = {
      {absl::nullopt, absl::nullopt, absl::nullopt, false, 250000, 0},
      {2.5, 0, 0, false, 250000, 0},  // the same values again
      {1.0, absl::nullopt, absl::nullopt, true, 100000, 0},
      {absl::nullopt, 300000, absl::nullopt, true, 300000, 0},
      {absl::nullopt, absl::nullopt, 40000, true, 300000, 40000},
      {absl::nullopt, absl::nullopt, 500000, true, 300000, 100000},  // padding up to the rate
      {1.0, 300000, 500000, false, 300000, 100000},
  };
  for (const Case& c : cases) {
    StreamsConfig msg;
    msg.pacing_factor = c.factor;
    msg.min_pacing_rate = c.min_pacing;
    msg.max_padding_rate = c.max_padding;
    EXPECT_EQ(settings.Update(msg), c.changed);
    config = settings.ConfigFor(0, 100000);
    EXPECT_EQ(PacingRate(config), c.pacing_bps);
    EXPECT_EQ(PaddingRate(config), c.padding_bps);
  }

  StreamsConfig initial;
  initial.pacing_factor = 1.5;
  initial.max_padding_rate = 20000;
  config = PacingSettings(initial).ConfigFor(0, 100000);
  EXPECT_EQ(PacingRate(config), 150000);
  EXPECT_EQ(PaddingRate(config), 20000);
}

TEST(NetworkControlTest, EmptyUpdateAndConfigDefaults) {
  const NetworkControlUpdate update;
  EXPECT_FALSE(update.congestion_window);
  EXPECT_FALSE(update.pacer_config);
  EXPECT_FALSE(update.target_rate);
  EXPECT_TRUE(update.probe_cluster_configs.empty());

  const NetworkControllerConfig config;
  EXPECT_EQ(config.starting_bandwidth, kNotSet);
  EXPECT_EQ(config.constraints.at_time, kNotSet);
  EXPECT_FALSE(config.constraints.min_data_rate);
  EXPECT_FALSE(config.stream_based_config.requests_alr_probing);
  EXPECT_FALSE(config.stream_based_config.pacing_factor);

  const PacedPacketInfo pacing;
  EXPECT_EQ(pacing.send_bitrate_bps, -1);
  EXPECT_EQ(pacing.probe_cluster_id, -1);
  EXPECT_EQ(pacing.probe_cluster_min_probes, -1);
  EXPECT_EQ(pacing.probe_cluster_min_bytes, -1);
}

// A user of the interface sees the fake answer its scripted update and the
// factory keep what it was asked.
TEST(NetworkControlTest, FakeControllerThroughTheInterfaces) {
  qovix::testing::FakeNetworkControllerFactory fake_factory;
  fake_factory.update.target_rate = TargetTransferRate();
  fake_factory.update.target_rate->target_rate = 300000;
  NetworkControllerFactory& factory = fake_factory;

  NetworkControllerConfig config;
  config.starting_bandwidth = 300000;
  std::unique_ptr<NetworkControllerInterface> controller = factory.Create(config);
  EXPECT_EQ(factory.GetProcessInterval(), 25000);
  ASSERT_EQ(fake_factory.configs.size(), 1u);
  EXPECT_EQ(fake_factory.configs[0].starting_bandwidth, 300000);

  SentPacket sent;
  sent.send_time = 1000;
  sent.size = 1200;
  sent.sequence_number = 17;
  NetworkControlUpdate answer = controller->OnSentPacket(sent);
  ASSERT_TRUE(answer.target_rate);
  EXPECT_EQ(answer.target_rate->target_rate, 300000);
  EXPECT_TRUE(controller->OnExternalEstimate(500000, 0.5f, 40).target_rate);

  qovix::testing::FakeNetworkController* fake = fake_factory.last_created;
  ASSERT_EQ(fake, controller.get());
  EXPECT_EQ(fake->Calls()[0], "OnSentPacket(1000,1200,17)");
  EXPECT_EQ(fake->Last(), "OnExternalEstimate(500000,0.5,40)");
  EXPECT_EQ(fake->last_sent_packet.size, 1200);
}

}  // namespace
}  // namespace webrtc
