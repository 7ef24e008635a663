#include <cstdint>
#include <limits>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/inlined_list.h"
#include "media_engine2/webrtc/rtc_base/network_control_records.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {
namespace {

TEST(InlinedListTest, HeapRoomIsInlineSizeTimesAPowerOfTwo) {
  rtc::InlinedList<int64_t, 5> list;
  for (int i = 0; i < 5; ++i) list.push_back(i);
  EXPECT_TRUE(list.is_inline());
  list.push_back(5);
  EXPECT_FALSE(list.is_inline());
  EXPECT_EQ(list.capacity(), 10u);
  for (int i = 6; i < 21; ++i) list.push_back(i);
  EXPECT_EQ(list.capacity(), 40u);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(list[i], i);

  struct Case {
    size_t entries;
    size_t copy_capacity;
  };
  for (const Case& c : {Case{3, 5}, Case{5, 5}, Case{6, 10}, Case{11, 20}, Case{21, 40}}) {
    rtc::InlinedList<int64_t, 5> source;
    for (size_t i = 0; i < 40; ++i) source.push_back(static_cast<int64_t>(i));  // room for 40
    rtc::InlinedList<int64_t, 5> trimmed;
    for (size_t i = 0; i < c.entries; ++i) trimmed.push_back(source[i]);
    rtc::InlinedList<int64_t, 5> copy(trimmed);
    EXPECT_EQ(copy.capacity(), c.copy_capacity) << c.entries;
    EXPECT_EQ(copy, trimmed);
    EXPECT_EQ(copy.is_inline(), c.entries <= 5);
  }
}

TEST(InlinedListTest, MoveTakesTheHeapRoomAndClearFreesIt) {
  rtc::InlinedList<int, 5> list = {1, 2, 3, 4, 5, 6, 7};
  const int* heap = list.data();
  rtc::InlinedList<int, 5> moved(std::move(list));
  EXPECT_EQ(moved.data(), heap);
  EXPECT_EQ(moved.size(), 7u);
  EXPECT_TRUE(list.empty());  // NOLINT: moved-from list is empty
  moved.clear();
  EXPECT_TRUE(moved.is_inline());
  EXPECT_EQ(moved.size(), 0u);
}

TEST(VideoPacketHeaderTest, ResetGivesDefaults) {
  VideoPacketHeader header;
  header.InitGeneric();
  header.width = 640;
  header.frame_id = 3;
  header.ResetCodecHeader<VideoHeaderH264>().packetization_mode = 1;
  header.Reset();
  EXPECT_FALSE(header.generic);
  EXPECT_EQ(header.width, 0);
  EXPECT_EQ(header.codec, VideoPacketHeader::kNoCodec);
  EXPECT_EQ(header.frame_id, -1);
  EXPECT_EQ(header.frame_number, -1);
  EXPECT_EQ(header.ref_frame_number, -1);
  EXPECT_EQ(header.packet_index, -1);
  EXPECT_EQ(header.video_timing.flags, 0xFF);
  EXPECT_EQ(header.playout_delay.min_ms, 0);
  EXPECT_TRUE(header.HoldsCodecHeader<VideoHeaderVp8>());
}

TEST(VideoPacketHeaderTest, CopyCopiesGenericPartAndFixedPart) {
  VideoPacketHeader source;
  source.InitGeneric();
  source.generic->frame_id = 77;
  source.generic->spatial_index = 1;
  source.generic->temporal_index = 2;
  for (int64_t d = 0; d < 7; ++d) source.generic->dependencies.push_back(70 + d);
  source.generic->higher_spatial_layers.push_back(2);
  source.width = 1280;
  source.height = 720;
  source.codec = 3;
  source.ResetCodecHeader<VideoHeaderH264>().packetization_mode = 1;
  source.frame_number = 12;

  VideoPacketHeader copy(source);
  ASSERT_TRUE(copy.generic);
  EXPECT_EQ(copy.generic->frame_id, 77);
  EXPECT_EQ(copy.generic->dependencies, source.generic->dependencies);
  EXPECT_EQ(copy.generic->dependencies.capacity(), 10u);
  EXPECT_NE(copy.generic->dependencies.data(), source.generic->dependencies.data());
  EXPECT_EQ(copy.generic->higher_spatial_layers.size(), 1u);
  EXPECT_EQ(copy.width, 1280);
  EXPECT_EQ(copy.height, 720);
  EXPECT_EQ(copy.frame_number, 12);
  EXPECT_EQ(copy.CodecHeader<VideoHeaderH264>().packetization_mode, 1);

  // Assigning a header without generic part drops the target's.
  VideoPacketHeader plain;
  copy = plain;
  EXPECT_FALSE(copy.generic);
  copy.CopyGeneric(source);
  EXPECT_TRUE(copy.generic);
  copy.DestroyGeneric();
  EXPECT_FALSE(copy.generic);
}

TEST(VideoPacketHeaderTest, SelectingACodecPartZeroFillsIt) {
  VideoPacketHeader header;
  VideoHeaderVp9& vp9 = header.ResetCodecHeader<VideoHeaderVp9>();
  vp9.picture_id = 5;
  vp9.gof.num_frames_in_gof = 3;
  VideoHeaderVp9& again = header.ResetCodecHeader<VideoHeaderVp9>();
  EXPECT_EQ(again.picture_id, 0);
  EXPECT_EQ(again.gof.num_frames_in_gof, 0);
}

class RecordsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RecordsDeathTest, ReadingACodecPartThatIsNotHeldIsFatal) {
  VideoPacketHeader header;
  EXPECT_DEATH(header.CodecHeader<VideoHeaderVp9>(), "# Check failed: absl::holds_alternative");
}

TEST(ReceivedPacketHeaderTest, CountersZeroIdentifiersUnset) {
  ReceivedPacketHeader header;
  EXPECT_EQ(header.sequence_number, 0);
  EXPECT_EQ(header.num_csrcs, 0);
  EXPECT_EQ(header.payload_type_frequency, -1);
  EXPECT_EQ(header.extension.playout_delay.min_ms, -1);
  EXPECT_EQ(header.extension.playout_delay.max_ms, -1);
  EXPECT_FALSE(header.extension.has_transport_sequence_number);
  header.ssrc = 42;
  header.extension.mid.size = 3;
  const ReceivedPacketHeader copy = header;
  EXPECT_EQ(copy.ssrc, 42u);
  EXPECT_EQ(copy.extension.mid.size, 3);

  uint8_t bytes[4] = {1, 2, 3, 4};
  EncodedFrameImage image(bytes, 3, 4, 9);
  EXPECT_EQ(image.data, bytes);
  EXPECT_EQ(image.length, 3u);
  EXPECT_EQ(image.capacity, 4u);
  EXPECT_EQ(image.frame_info, 9u);
  EXPECT_EQ(image.flags, 0);
}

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
