#include "media_engine2/webrtc/modules/video_coding/h264_sps_pps_tracker.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/h264_sprop_parameter_sets.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIdr = 5, kSps = 7, kPps = 8;
// Parameter sets of a 1920 x 1080 baseline stream (SPS id 0, PPS id 0).
const Bytes kSpsNalu = {0x67, 0x42, 0xc0, 0x28, 0xd9, 0x00, 0x78, 0x02, 0x27,
                        0xe5, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00,
                        0x00, 0x03, 0x00, 0xc8, 0x3c, 0x60, 0xc9, 0x20};
const Bytes kPpsNalu = {0x68, 0xcb, 0x80, 0x4d, 0x2c, 0x80};
const Bytes kStartCode = {0, 0, 0, 1};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A packet over `payload` (kept alive by the caller) with NAL descriptions.
class TrackerPacket {
 public:
  TrackerPacket(Bytes payload, bool first, const std::vector<NalUnitInfo>& nalus,
                bool stap_a = false)
      : payload_(std::move(payload)) {
    packet_.dataPtr = payload_.data();
    packet_.sizeBytes = payload_.size();
    packet_.is_first_packet_in_frame = first;
    packet_.codec = kVideoCodecH264;
    auto& h264 = packet_.video_header.ResetCodecHeader<VideoHeaderH264>();
    h264.packetization_type = stap_a ? 1 : 0;
    for (const NalUnitInfo& nalu : nalus) h264.nalus[h264.nalus_length++] = nalu;
  }
  ~TrackerPacket() {
    if (packet_.dataPtr != payload_.data()) delete[] packet_.dataPtr;
  }
  VCMPacket* get() { return &packet_; }
  Bytes bytes() const { return Bytes(packet_.dataPtr, packet_.dataPtr + packet_.sizeBytes); }
  uint32_t nalus() const {
    return packet_.video_header.CodecHeader<VideoHeaderH264>().nalus_length;
  }
  bool unchanged() const { return packet_.dataPtr == payload_.data(); }

 private:
  Bytes payload_;
  VCMPacket packet_;
};

const Bytes kIdrPayload = {0x65, 0x88, 0x84, 0x00};

TEST(H264SpsPpsTrackerTest, InBandParameterSetsOnlyGetAStartCode) {
  H264SpsPpsTracker tracker;
  TrackerPacket sps(Concat({Bytes{0x18}, {0, 2}, {0x67, 1}, {0, 2}, {0x68, 2}}), true,
                    {{kSps, 0, -1}, {kPps, 0, 0}}, /*stap_a=*/true);
  sps.get()->width = 640;
  sps.get()->height = 360;
  ASSERT_EQ(tracker.CopyAndFixBitstream(sps.get()), H264SpsPpsTracker::kInsert);
  EXPECT_EQ(sps.bytes(), Concat({kStartCode, {0x67, 1}, kStartCode, {0x68, 2}}));

  TrackerPacket idr(kIdrPayload, true, {{kIdr, -1, 0}});
  ASSERT_EQ(tracker.CopyAndFixBitstream(idr.get()), H264SpsPpsTracker::kInsert);
  EXPECT_EQ(idr.bytes(), Concat({kStartCode, kIdrPayload}));
  EXPECT_EQ(idr.get()->width, 640);
  EXPECT_EQ(idr.get()->height, 360);
  EXPECT_EQ(idr.nalus(), 1u);

  // A later packet of the same picture gets no start code.
  TrackerPacket rest(kIdrPayload, false, {{kIdr, -1, 0}});
  ASSERT_EQ(tracker.CopyAndFixBitstream(rest.get()), H264SpsPpsTracker::kInsert);
  EXPECT_EQ(rest.bytes(), kIdrPayload);
}

// A key frame's parameter sets, in-band as a STAP-A (single NAL packets,
// too), are remembered: an IDR of a later picture whose own sets were lost
// gets them in front (with their descriptions, so that it counts as a key
// frame), an IDR of the picture that carried them gets none, and a sequence
// set that changes replaces the one remembered.
TEST(H264SpsPpsTrackerTest, InBandSetsOfAnEarlierKeyFrameGoInFrontOfAnIdrWithout) {
  constexpr uint32_t kFirst = 3000, kSecond = 6000, kThird = 9000;
  for (const bool stap_a : {true, false}) {
    SCOPED_TRACE(stap_a ? "STAP-A" : "single NAL units");
    H264SpsPpsTracker tracker;
    std::vector<std::unique_ptr<TrackerPacket>> sets;
    if (stap_a) {
      sets.push_back(std::make_unique<TrackerPacket>(
          Concat({Bytes{0x18},
                  {0, static_cast<uint8_t>(kSpsNalu.size())},
                  kSpsNalu,
                  {0, static_cast<uint8_t>(kPpsNalu.size())},
                  kPpsNalu}),
          true, std::vector<NalUnitInfo>{{kSps, 0, -1}, {kPps, 0, 0}}, true));
    } else {
      sets.push_back(
          std::make_unique<TrackerPacket>(kSpsNalu, true, std::vector<NalUnitInfo>{{kSps, 0, -1}}));
      sets.push_back(
          std::make_unique<TrackerPacket>(kPpsNalu, true, std::vector<NalUnitInfo>{{kPps, 0, 0}}));
    }
    for (auto& packet : sets) {
      packet->get()->timestamp = kFirst;
      packet->get()->width = 1920;
      packet->get()->height = 1080;
      ASSERT_EQ(tracker.CopyAndFixBitstream(packet->get()), H264SpsPpsTracker::kInsert);
    }
    TrackerPacket own(kIdrPayload, true, {{kIdr, -1, 0}});
    own.get()->timestamp = kFirst;
    ASSERT_EQ(tracker.CopyAndFixBitstream(own.get()), H264SpsPpsTracker::kInsert);
    EXPECT_EQ(own.bytes(), Concat({kStartCode, kIdrPayload}));
    EXPECT_EQ(own.nalus(), 1u);

    TrackerPacket lost_sets(kIdrPayload, true, {{kIdr, -1, 0}});
    lost_sets.get()->timestamp = kSecond;
    ASSERT_EQ(tracker.CopyAndFixBitstream(lost_sets.get()), H264SpsPpsTracker::kInsert);
    EXPECT_EQ(lost_sets.bytes(),
              Concat({kStartCode, kSpsNalu, kStartCode, kPpsNalu, kStartCode, kIdrPayload}));
    EXPECT_EQ(lost_sets.nalus(), 3u);
    EXPECT_EQ(lost_sets.get()->width, 1920);
    EXPECT_EQ(lost_sets.get()->height, 1080);
    // Its later packets and delta pictures are left alone.
    TrackerPacket rest(kIdrPayload, false, {{kIdr, -1, 0}});
    rest.get()->timestamp = kSecond;
    ASSERT_EQ(tracker.CopyAndFixBitstream(rest.get()), H264SpsPpsTracker::kInsert);
    EXPECT_EQ(rest.bytes(), kIdrPayload);
    TrackerPacket delta(Bytes{0x41, 0x9a, 0x02}, true, {{1, -1, 0}});
    delta.get()->timestamp = kSecond + 3000;
    ASSERT_EQ(tracker.CopyAndFixBitstream(delta.get()), H264SpsPpsTracker::kInsert);
    EXPECT_EQ(delta.bytes(), Concat({kStartCode, {0x41, 0x9a, 0x02}}));
  }

  // A new sequence set (another size, the same id) is the one inserted next.
  H264SpsPpsTracker tracker;
  tracker.InsertSpsPpsNalus(kSpsNalu, kPpsNalu);
  // A 640 x 480 baseline stream's SPS (id 0).
  const Bytes kSmallSps = {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x3d, 0xb0, 0x11, 0x00, 0x00,
                           0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0f, 0x16, 0x2e, 0x48};
  TrackerPacket small(kSmallSps, true, {{kSps, 0, -1}});
  small.get()->timestamp = kSecond;
  ASSERT_EQ(tracker.CopyAndFixBitstream(small.get()), H264SpsPpsTracker::kInsert);
  TrackerPacket idr(kIdrPayload, true, {{kIdr, -1, 0}});
  idr.get()->timestamp = kThird;
  ASSERT_EQ(tracker.CopyAndFixBitstream(idr.get()), H264SpsPpsTracker::kInsert);
  EXPECT_EQ(idr.bytes(),
            Concat({kStartCode, kSmallSps, kStartCode, kPpsNalu, kStartCode, kIdrPayload}));
  EXPECT_EQ(idr.get()->width, 640);
  EXPECT_EQ(idr.get()->height, 480);
}

TEST(H264SpsPpsTrackerTest, OutOfBandParameterSetsGoInFrontOfTheIdr) {
  H264SpsPpsTracker tracker;
  tracker.InsertSpsPpsNalus(kSpsNalu, kPpsNalu);
  TrackerPacket idr(kIdrPayload, true, {{kIdr, -1, 0}});
  ASSERT_EQ(tracker.CopyAndFixBitstream(idr.get()), H264SpsPpsTracker::kInsert);
  EXPECT_EQ(idr.bytes(),
            Concat({kStartCode, kSpsNalu, kStartCode, kPpsNalu, kStartCode, kIdrPayload}));
  EXPECT_EQ(idr.nalus(), 3u);
  EXPECT_EQ(idr.get()->width, 1920);
  EXPECT_EQ(idr.get()->height, 1080);

  // With nine descriptions the bytes still go in, the descriptions do not.
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  std::vector<NalUnitInfo> nine(8, NalUnitInfo{1, -1, -1});
  nine.push_back({kIdr, -1, 0});
  TrackerPacket full(kIdrPayload, true, nine);
  ASSERT_EQ(tracker.CopyAndFixBitstream(full.get()), H264SpsPpsTracker::kInsert);
  EXPECT_EQ(full.bytes().size(), 4 + kSpsNalu.size() + 4 + kPpsNalu.size() + 4 + 4);
  EXPECT_EQ(full.nalus(), 9u);
  EXPECT_TRUE(log.contains("Not enough space in H.264 codec header to insert SPS/PPS"));
}

TEST(H264SpsPpsTrackerTest, UnknownParameterSetsAskForAKeyFrame) {
  struct Case {
    const char* warning;
    std::vector<NalUnitInfo> nalus;
  } const cases[] = {
      {"No PPS id in IDR nalu.", {{kIdr, -1, -1}}},
      {"No PPS with id << 3 received", {{kIdr, -1, 3}}},
      {"No SPS with id << 4 received", {{kPps, 4, 3}, {kIdr, -1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    H264SpsPpsTracker tracker;
    qovix::testing::RtcLogLines log(rtc::LS_WARNING);
    TrackerPacket packet(kIdrPayload, true, c.nalus);
    EXPECT_EQ(tracker.CopyAndFixBitstream(packet.get()), H264SpsPpsTracker::kRequestKeyframe);
    EXPECT_TRUE(packet.unchanged());
    EXPECT_TRUE(log.contains(c.warning));
  }
}

TEST(H264SpsPpsTrackerTest, StapAUnitsAndMalformedPackets) {
  H264SpsPpsTracker tracker;
  const Bytes ten(10, 0x41), twenty(20, 0x42);
  TrackerPacket stap(Concat({Bytes{0x18}, {0, 10}, ten, {0, 20}, twenty}), false, {}, true);
  ASSERT_EQ(tracker.CopyAndFixBitstream(stap.get()), H264SpsPpsTracker::kInsert);
  EXPECT_EQ(stap.bytes(), Concat({kStartCode, ten, kStartCode, twenty}));

  TrackerPacket header_only(Bytes{0x18}, true, {}, true);
  ASSERT_EQ(tracker.CopyAndFixBitstream(header_only.get()), H264SpsPpsTracker::kInsert);
  EXPECT_TRUE(header_only.bytes().empty());

  const Bytes malformed[] = {
      Concat({Bytes{0x18}, {0, 10}, Bytes(9, 1)}),  // unit runs past the payload
      Bytes{0x18, 0},                               // half a length field
  };
  for (const Bytes& payload : malformed) {
    TrackerPacket packet(payload, false, {}, true);
    EXPECT_EQ(tracker.CopyAndFixBitstream(packet.get()), H264SpsPpsTracker::kDrop);
    EXPECT_TRUE(packet.unchanged());
  }
}

TEST(H264SpsPpsTrackerTest, OutOfRangeIdsDropThePacket) {
  const std::vector<NalUnitInfo> cases[] = {
      {{kSps, 32, -1}}, {{kPps, 0, 256}}, {{kPps, 32, 1}}, {{kIdr, -1, 256}}};
  for (const auto& nalus : cases) {
    H264SpsPpsTracker tracker;
    TrackerPacket packet(kIdrPayload, true, nalus);
    EXPECT_EQ(tracker.CopyAndFixBitstream(packet.get()), H264SpsPpsTracker::kDrop);
    EXPECT_TRUE(packet.unchanged());
  }
}

TEST(H264SpsPpsTrackerTest, RefusedOutOfBandParameterSets) {
  struct Case {
    Bytes sps, pps;
    const char* warning;
  } const cases[] = {
      {{}, kPpsNalu, "SPS size  0 is smaller than 1"},
      {kSpsNalu, {}, "PPS size  0 is smaller than 1"},
      {kPpsNalu, kPpsNalu, "SPS Nalu header missing"},
      {kSpsNalu, kSpsNalu, "PPS Nalu header missing"},
      {{0x67, 0xFF}, kPpsNalu, "Failed to parse SPS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    H264SpsPpsTracker tracker;
    qovix::testing::RtcLogLines log(rtc::LS_WARNING);
    tracker.InsertSpsPpsNalus(c.sps, c.pps);
    EXPECT_TRUE(log.contains(c.warning));
    TrackerPacket idr(kIdrPayload, true, {{kIdr, -1, 0}});
    EXPECT_EQ(tracker.CopyAndFixBitstream(idr.get()), H264SpsPpsTracker::kRequestKeyframe);
  }
}

TEST(H264SpropParameterSetsTest, DecodesAndRefuses) {
  H264SpropParameterSets sprop;
  ASSERT_TRUE(sprop.DecodeSprop("Z0IACg==,aM48gA=="));
  EXPECT_EQ(sprop.sps_nalu(), (Bytes{0x67, 0x42, 0x00, 0x0a}));
  EXPECT_EQ(sprop.pps_nalu(), (Bytes{0x68, 0xce, 0x3c, 0x80}));

  struct Case {
    const char* text;
    const char* warning;
  } const cases[] = {
      {",aM48gA==", "Invalid seperator position 0 *,aM48gA==*"},
      {"Z0IACg==,", "Invalid seperator position 8 *Z0IACg==,*"},
      {"Z0IACg==", "Invalid seperator position -1"},
      {"Z0IACg==,aM48 gA==", "Failed to decode sprop/pps *Z0IACg==,aM48 gA==*"},
      {"Z0IAC,aM48gA==", "Failed to decode sprop/sps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    qovix::testing::RtcLogLines log(rtc::LS_WARNING);
    EXPECT_FALSE(H264SpropParameterSets().DecodeSprop(c.text));
    EXPECT_TRUE(log.contains(c.warning));
  }
}

}  // namespace
}  // namespace webrtc
