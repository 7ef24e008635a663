#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_test_helper.h"
#include "testing/hex/hex_bytes.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::hexBytes;
using qovix::testing::RtcLogLines;
using test::BackToBack;
using test::PacketizedFrame;
using test::PacketizeFrame;
using test::Sizes;

// NAL units of the given lengths back to back: IDR slices (NRI 3) whose
// bytes count up.
std::vector<uint8_t> Nalus(const std::vector<size_t>& lengths) {
  std::vector<uint8_t> frame;
  for (size_t length : lengths) {
    for (size_t i = 0; i < length; ++i) {
      frame.push_back(i == 0 ? 0x65 : static_cast<uint8_t>(i));
    }
  }
  return frame;
}

TEST(RtpFormatH264Test, PacketSizes) {
  struct Case {
    const char* name;
    H264PacketizationMode mode;
    size_t max_payload_len;
    size_t reduction;
    std::vector<size_t> nalus;
    std::vector<size_t> payload_sizes;
  };
  const H264PacketizationMode kNi = H264PacketizationMode::NonInterleaved;
  const H264PacketizationMode kSingle = H264PacketizationMode::SingleNalUnit;
  const Case cases[] = {
      // 2499 bytes after the header over 998: three FU-A of 833 + 2.
      {"fu-a split", kNi, 1000, 0, {2500}, {835, 835, 835}},
      {"stap-a", kNi, 1000, 0, {400, 400}, {805}},
      {"single", kNi, 1000, 0, {400}, {400}},
      {"stap-a full then single", kNi, 1000, 0, {400, 400, 400}, {805, 400}},
      // Fits only without the reduction: fragmented.
      {"last nal reduction", kNi, 1000, 100, {950}, {526, 427}},
      {"stap-a keeps reduction room", kNi, 1000, 200, {400, 400}, {400, 400}},
      {"single mode", kSingle, 1000, 0, {400, 1000, 10}, {400, 1000, 10}},
      {"single mode too large", kSingle, 1000, 0, {400, 1001}, {}},
      {"single mode last reduced", kSingle, 1000, 10, {995}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtcLogLines log;
    RtpPacketizerH264 packetizer(c.max_payload_len, c.reduction, c.mode);
    const std::vector<uint8_t> frame = Nalus(c.nalus);
    const RtpFragmentationHeader fragmentation = BackToBack(c.nalus);
    const PacketizedFrame out =
        PacketizeFrame(&packetizer, frame.data(), frame.size(), &fragmentation);
    EXPECT_EQ(out.planned, c.payload_sizes.size());
    EXPECT_EQ(Sizes(out), c.payload_sizes);
    for (size_t i = 0; i < out.markers.size(); ++i) {
      EXPECT_EQ(out.markers[i], i + 1 == out.markers.size());
    }
    if (c.payload_sizes.empty()) {
      EXPECT_TRUE(
          log.contains("Failed to fit a fragment to packet in SingleNalu packetization "
                       "mode. Payload size left",
                       rtc::LS_ERROR));
    }
  }
}

TEST(RtpFormatH264Test, PayloadBytes) {
  RtpPacketizerH264 packetizer(9, 0, H264PacketizationMode::NonInterleaved);
  // A 2-byte SEI and a 2-byte AUD aggregate; a 12-byte non-IDR slice (NRI 2)
  // is fragmented.
  const std::vector<uint8_t> frame = hexBytes("0601 0902 41 0102030405 060708090a0b");
  const RtpFragmentationHeader fragmentation = BackToBack({2, 2, 12});
  const PacketizedFrame out =
      PacketizeFrame(&packetizer, frame.data(), frame.size(), &fragmentation);
  ASSERT_EQ(out.payloads.size(), 3u);
  EXPECT_EQ(out.payloads[0], hexBytes("18 0002 0601 0002 0902"));
  EXPECT_EQ(out.payloads[1], hexBytes("5c 81 0102030405"));
  EXPECT_EQ(out.payloads[2], hexBytes("5c 41 060708090a0b"));
}

TEST(RtpFormatH264Test, BadFragmentationRefusesFrame) {
  RtcLogLines log;
  RtpPacketizerH264 packetizer(1200, 0, H264PacketizationMode::NonInterleaved);
  const std::vector<uint8_t> frame = Nalus({10, 10});
  RtpFragmentationHeader zero_length = BackToBack({10, 0, 10});
  EXPECT_EQ(packetizer.SetPayloadData(frame.data(), frame.size(), &zero_length), 0u);
  RtpFragmentationHeader past_end = BackToBack({10, 11});
  EXPECT_EQ(packetizer.SetPayloadData(frame.data(), frame.size(), &past_end), 0u);
  EXPECT_EQ(packetizer.SetPayloadData(frame.data(), frame.size(), nullptr), 0u);
  EXPECT_EQ(log.count("refused", rtc::LS_ERROR), 3);
  // A packetizer built with bad sizes plans nothing.
  RtpPacketizerH264 no_room(10, 10, H264PacketizationMode::NonInterleaved);
  const RtpFragmentationHeader good = BackToBack({10, 10});
  EXPECT_EQ(no_room.SetPayloadData(frame.data(), frame.size(), &good), 0u);
}

struct ParseCase {
  const char* payload;
  bool ok;
  const char* log;  // expected line, "" for none
};

TEST(RtpFormatH264Test, DepacketizerRefuses) {
  const ParseCase cases[] = {
      {"", false, "Empty payload."},
      {"7c", false, "FU-A NAL units truncated."},
      {"18 0001", false, "StapA header truncated."},
      {"18 0005 6500", false, "StapA packet with incorrect NALU packet lengths."},
      {"18 0001 65 00", false, "StapA packet with incorrect NALU packet lengths."},
      {"18 0000 0001 65", false, "STAP-A packet too short"},
      {"18 0002 7c85", false, "Unexpected STAP-A or FU-A received."},
      {"18 0001 18", false, "Unexpected STAP-A or FU-A received."},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.payload);
    RtcLogLines log;
    RtpDepacketizerH264 depacketizer;
    const std::vector<uint8_t> payload = hexBytes(c.payload);
    ParsedPayload parsed;
    EXPECT_EQ(depacketizer.Parse(&parsed, payload.data(), payload.size()), c.ok);
    EXPECT_TRUE(log.contains(c.log));
  }
}

TEST(RtpFormatH264Test, DepacketizerFuA) {
  RtcLogLines log;
  RtpDepacketizerH264 depacketizer;
  ParsedPayload parsed;
  // Two bytes with S: the rebuilt NAL header alone.
  std::vector<uint8_t> payload = hexBytes("7c 85");
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(std::vector<uint8_t>(parsed.payload, parsed.payload + parsed.payload_length),
            hexBytes("65"));
  EXPECT_TRUE(
      log.contains("Failed to parse PPS from first fragment of FU-A NAL unit with "
                   "original type: 5"));
  EXPECT_EQ(parsed.frame_type, kVideoFrameKey);
  EXPECT_TRUE(parsed.video_header.is_first_packet_in_frame);
  const VideoHeaderH264& h264 = parsed.video_header.CodecHeader<VideoHeaderH264>();
  EXPECT_EQ(h264.packetization_type, 2);
  EXPECT_EQ(h264.nalus_length, 1u);

  // A first piece with a slice header: first_mb 0, slice type 7, PPS id 2.
  payload = hexBytes("5c 81 88 68 ff");
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(std::vector<uint8_t>(parsed.payload, parsed.payload + parsed.payload_length),
            hexBytes("41 88 68 ff"));
  EXPECT_EQ(parsed.video_header.CodecHeader<VideoHeaderH264>().nalus[0].pps_id, 2);
  EXPECT_EQ(parsed.frame_type, kVideoFrameDelta);

  payload = hexBytes("7c 45 aa bb");
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(std::vector<uint8_t>(parsed.payload, parsed.payload + parsed.payload_length),
            hexBytes("aa bb"));
  EXPECT_FALSE(parsed.video_header.is_first_packet_in_frame);
  EXPECT_EQ(parsed.video_header.CodecHeader<VideoHeaderH264>().nalus_length, 0u);
}

// Where a slice begins in its picture is read from each slice that starts
// in a packet (its first macroblock, then slice type 7 and PPS id 2), so
// that a picture whose first slice is missing is not taken for whole.
TEST(RtpFormatH264Test, DepacketizerReadsWhereASliceBegins) {
  struct Case {
    const char* name;
    const char* payload;
    int32_t first_mb;
  };
  const Case cases[] = {
      {"single slice at 0", "41 88 68 ff", 0},
      {"single slice at 2", "41 62 1f", 2},
      {"first FU-A piece of an IDR slice at 2", "7c 85 62 1f", 2},
      {"STAP-A PPS and IDR slice at 2", "18 0002 6850 0003 65 62 1f", 2},
      {"PPS alone", "68 50", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpDepacketizerH264 depacketizer;
    ParsedPayload parsed;
    const std::vector<uint8_t> payload = hexBytes(c.payload);
    ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
    const VideoHeaderH264& h264 = parsed.video_header.CodecHeader<VideoHeaderH264>();
    ASSERT_GE(h264.nalus_length, 1u);
    const NalUnitInfo& last = h264.nalus[h264.nalus_length - 1];
    EXPECT_EQ(last.first_mb, c.first_mb);
    if (c.first_mb >= 0) {
      EXPECT_EQ(last.pps_id, 2);
    }
  }
}

TEST(RtpFormatH264Test, DepacketizerSingleAndStapA) {
  RtpDepacketizerH264 depacketizer;
  ParsedPayload parsed;
  // STAP-B (25) is handed on whole as a single NAL unit without ids.
  std::vector<uint8_t> payload = hexBytes("19 0002 0910");
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(parsed.payload, payload.data());
  EXPECT_EQ(parsed.payload_length, payload.size());
  const VideoHeaderH264* h264 = &parsed.video_header.CodecHeader<VideoHeaderH264>();
  EXPECT_EQ(h264->packetization_type, 0);
  EXPECT_EQ(h264->nalus_length, 1u);
  EXPECT_EQ(h264->nalus[0].type, 25);
  EXPECT_EQ(h264->nalus[0].pps_id, -1);

  // A PPS (id 1, SPS id 0) and an IDR slice with PPS id 1.
  payload = hexBytes("18 0002 6850 0004 65884000");
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  h264 = &parsed.video_header.CodecHeader<VideoHeaderH264>();
  EXPECT_EQ(parsed.frame_type, kVideoFrameKey);
  EXPECT_EQ(h264->packetization_type, 1);
  EXPECT_EQ(h264->nalu_type, 8);
  ASSERT_EQ(h264->nalus_length, 2u);
  EXPECT_EQ(h264->nalus[0].pps_id, 1);
  EXPECT_EQ(h264->nalus[0].sps_id, 0);
  EXPECT_EQ(h264->nalus[1].pps_id, 1);
  EXPECT_EQ(parsed.payload, payload.data());

  // Eleven NAL units: ten records, one warning.
  RtcLogLines log;
  payload = hexBytes("18");
  for (int i = 0; i < 11; ++i) {
    const std::vector<uint8_t> unit = hexBytes("0001 09");
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(parsed.video_header.CodecHeader<VideoHeaderH264>().nalus_length, 10u);
  EXPECT_EQ(log.count("Received packet containing more than 10 NAL units. Will not keep track "
                      "sps and pps ids for all of them.",
                      rtc::LS_WARNING),
            1);
}

}  // namespace
}  // namespace webrtc
