#include "media_engine2/webrtc/rtc_base/network_control_records.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(NetworkControlRecordsTest, TimesStartUnknown) {
  EXPECT_EQ(ProcessInterval().at_time, kNotSet);
  EXPECT_EQ(TargetRateConstraints().at_time, kNotSet);
  EXPECT_FALSE(TargetRateConstraints().max_data_rate);
  EXPECT_EQ(RoundTripTimeUpdate().round_trip_time, kNotSet);
  EXPECT_EQ(TransportLossReport().end_time, kNotSet);
  EXPECT_EQ(PacerConfig().data_window, 0);
  EXPECT_EQ(TargetTransferRate().network_estimate.at_time, kNotSet);
  const PacedPacketInfo info;
  EXPECT_EQ(info.send_bitrate_bps, -1);
  EXPECT_EQ(info.probe_cluster_id, -1);
  EXPECT_EQ(info.probe_cluster_min_probes, -1);
  EXPECT_EQ(info.probe_cluster_min_bytes, -1);
  const ControllerUpdateRecord update;
  EXPECT_FALSE(update.congestion_window);
  EXPECT_FALSE(update.pacer_config);
  EXPECT_FALSE(update.target_rate);
  EXPECT_TRUE(update.probe_cluster_configs.empty());
}

TEST(NetworkControlRecordsTest, ReceivedResultsKeepArrivedPacketsWithKnownSending) {
  PacketFeedbackRecord feedback;
  auto result = [](bool sent, int64_t receive_time, int64_t sequence) {
    PacketResult r;
    if (sent) {
      r.sent_packet.emplace();
      r.sent_packet->sequence_number = sequence;
    }
    r.receive_time = receive_time;
    return r;
  };
  feedback.packet_feedbacks = {result(true, 100, 1), result(true, kNotSet, 2),
                               result(false, 120, 3), result(true, 130, 4)};
  const std::vector<PacketResult> received = feedback.ReceivedResults();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].sent_packet->sequence_number, 1);
  EXPECT_EQ(received[1].sent_packet->sequence_number, 4);
  EXPECT_EQ(feedback.AllResults().size(), 4u);
  PacketFeedbackRecord copy = feedback;
  EXPECT_EQ(copy.packet_feedbacks.size(), 4u);
}

}  // namespace
}  // namespace webrtc
