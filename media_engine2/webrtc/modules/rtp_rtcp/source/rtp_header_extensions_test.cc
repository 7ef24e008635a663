#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

rtc::ArrayView<const uint8_t> View(const Bytes& bytes) {
  return rtc::ArrayView<const uint8_t>(bytes.data(), bytes.size());
}

TEST(RtpHeaderExtensionsTest, TransmissionOffsetIsSigned24Bits) {
  Bytes value(3);
  ASSERT_TRUE(TransmissionTimeOffset::Write(value, -2));
  EXPECT_EQ(value, (Bytes{0xFF, 0xFF, 0xFE}));
  int32_t offset = 0;
  ASSERT_TRUE(TransmissionTimeOffset::Parse(View(value), &offset));
  EXPECT_EQ(offset, -2);
  ASSERT_TRUE(TransmissionTimeOffset::Parse(View({0x7F, 0xFF, 0xFF}), &offset));
  EXPECT_EQ(offset, 0x7FFFFF);
  offset = 7;
  EXPECT_FALSE(TransmissionTimeOffset::Parse(View({0x00, 0x01}), &offset));
  EXPECT_EQ(offset, 7);
}

TEST(RtpHeaderExtensionsTest, AudioLevelAbove127IsNotWritten) {
  Bytes value(1);
  ASSERT_TRUE(AudioLevelIndication::Write(value, true, 127));
  EXPECT_EQ(value[0], 0xFF);
  EXPECT_FALSE(AudioLevelIndication::Write(value, false, 128));
  EXPECT_EQ(value[0], 0xFF);
  EXPECT_EQ(AudioLevelIndication::ValueSize(false, 128), 0u);
  bool voice = true;
  uint8_t level = 0;
  ASSERT_TRUE(AudioLevelIndication::Parse(View({0x2A}), &voice, &level));
  EXPECT_FALSE(voice);
  EXPECT_EQ(level, 42);
}

TEST(RtpHeaderExtensionsTest, AbsoluteSendTimeFromMilliseconds) {
  EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(1000), 1u << 18);
  EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(64000), 0u);  // 64 s wraps the 6.18 value
  EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(1), (262144u + 500) / 1000);
  Bytes value(3);
  ASSERT_TRUE(AbsoluteSendTime::Write(value, 0x123456));
  uint32_t time = 0;
  ASSERT_TRUE(AbsoluteSendTime::Parse(View(value), &time));
  EXPECT_EQ(time, 0x123456u);
}

TEST(RtpHeaderExtensionsTest, VideoOrientationMapsQuarterTurns) {
  const struct {
    int32_t written;
    uint8_t byte;
  } cases[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}, {45, 0}, {-90, 0}};
  for (const auto& c : cases) {
    Bytes value(1);
    ASSERT_TRUE(VideoOrientation::Write(value, c.written));
    EXPECT_EQ(value[0], c.byte) << c.written;
  }
  int32_t rotation = -1;
  ASSERT_TRUE(VideoOrientation::Parse(View({0xFE}), &rotation));  // other bits ignored
  EXPECT_EQ(rotation, 180);
}

TEST(RtpHeaderExtensionsTest, PlayoutDelayLimits) {
  VideoPlayoutDelay delay;
  ASSERT_TRUE(PlayoutDelayLimits::Parse(View({0xFF, 0xFF, 0xFF}), &delay));
  EXPECT_EQ(delay.min_ms, 40950);
  EXPECT_EQ(delay.max_ms, 40950);
  // Maximum below minimum: 2 and 1 units.
  delay = {-1, -1};
  EXPECT_FALSE(PlayoutDelayLimits::Parse(View({0x00, 0x20, 0x01}), &delay));
  EXPECT_EQ(delay.min_ms, -1);

  Bytes value(3);
  ASSERT_TRUE(PlayoutDelayLimits::Write(value, {100, 2000}));
  EXPECT_EQ(value, (Bytes{0x00, 0xA0, 0xC8}));
  EXPECT_EQ(PlayoutDelayLimits::ValueSize({0, 40951}), 0u);
  EXPECT_FALSE(PlayoutDelayLimits::Write(value, {-10, 20}));
  EXPECT_EQ(value, (Bytes{0x00, 0xA0, 0xC8}));
}

TEST(RtpHeaderExtensionsTest, ContentTypeBelow64) {
  uint8_t type = 9;
  EXPECT_TRUE(VideoContentTypeExtension::Parse(View({63}), &type));
  EXPECT_EQ(type, 63);
  EXPECT_FALSE(VideoContentTypeExtension::Parse(View({64}), &type));
  EXPECT_EQ(type, 63);
}

TEST(RtpHeaderExtensionsTest, VideoTimingForms) {
  VideoPacketTiming timing;
  timing.flags = 0x05;
  timing.encode_start_delta_ms = 1;
  timing.encode_finish_delta_ms = 2;
  timing.packetization_finish_delta_ms = 3;
  timing.pacer_exit_delta_ms = 4;
  timing.network_timestamp_delta_ms = 5;
  timing.network2_timestamp_delta_ms = 6;
  Bytes value(13);
  ASSERT_TRUE(VideoTimingExtension::Write(value, timing));
  EXPECT_EQ(value, (Bytes{5, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}));
  ASSERT_TRUE(
      VideoTimingExtension::Write(value, 0x0102, VideoTimingExtension::kPacerExitDeltaOffset));
  ASSERT_TRUE(VideoTimingExtension::Write(value, 0x0304,
                                          VideoTimingExtension::kNetwork2TimestampDeltaOffset));
  EXPECT_FALSE(VideoTimingExtension::Write(value, 1, 12));
  VideoPacketTiming read;
  ASSERT_TRUE(VideoTimingExtension::Parse(View(value), &read));
  EXPECT_EQ(read.flags, 5);
  EXPECT_EQ(read.pacer_exit_delta_ms, 0x0102);
  EXPECT_EQ(read.network2_timestamp_delta_ms, 0x0304);

  // The older form without flags.
  const Bytes old_form(value.begin() + 1, value.end());
  ASSERT_TRUE(VideoTimingExtension::Parse(View(old_form), &read));
  EXPECT_EQ(read.flags, 0);
  EXPECT_EQ(read.encode_start_delta_ms, 1);
  EXPECT_FALSE(VideoTimingExtension::Parse(View(Bytes(11)), &read));
  EXPECT_FALSE(VideoTimingExtension::Parse(View(Bytes(14)), &read));
}

TEST(RtpHeaderExtensionsTest, StreamIdTexts) {
  std::string text = "keep";
  EXPECT_FALSE(RtpStreamId::Parse(View({}), &text));
  EXPECT_FALSE(RtpStreamId::Parse(View({0, 'a'}), &text));
  EXPECT_EQ(text, "keep");
  ASSERT_TRUE(MediaId::Parse(View({'a', 'b', 0, 'c'}), &text));
  EXPECT_EQ(text, "ab");

  StringExtensionValue value;
  ASSERT_TRUE(RepairedRtpStreamId::Parse(View({'r', '1'}), &value));
  EXPECT_EQ(value.size, 2);
  EXPECT_STREQ(value.data, "r1");
  const Bytes sixteen(16, 'x');
  ASSERT_TRUE(RtpStreamId::Parse(View(sixteen), &value));
  EXPECT_EQ(value.size, 16);
  EXPECT_EQ(std::string(value.data, 16), std::string(16, 'x'));
  // Seventeen bytes (two-byte form) do not fit the record: absent.
  EXPECT_FALSE(RtpStreamId::Parse(View(Bytes(17, 'y')), &value));
  EXPECT_EQ(value.data[0], 'x');
  // As text there is no such limit.
  ASSERT_TRUE(RtpStreamId::Parse(View(Bytes(17, 'y')), &text));
  EXPECT_EQ(text.size(), 17u);

  EXPECT_EQ(RtpStreamId::ValueSize(std::string(17, 'z')), 0u);
  Bytes room(3);
  EXPECT_TRUE(MediaId::Write(room, "mid"));
  EXPECT_FALSE(MediaId::Write(room, "mi"));
}

TEST(RtpHeaderExtensionsTest, FourByteAndEndToEndValues) {
  Bytes value(4);
  ASSERT_TRUE(VideoRefFrameNumber::Write(value, 0x01020304));
  EXPECT_EQ(value, (Bytes{1, 2, 3, 4}));
  uint32_t number = 0;
  ASSERT_TRUE(VideoFlag::Parse(View(value), &number));
  EXPECT_EQ(number, 0x01020304u);
  EXPECT_FALSE(VideoFlag::Parse(View({1, 2, 3}), &number));

  Bytes times(24);
  ASSERT_TRUE(VideoMetadataEndToEndTime::Write(times, 1, 0x0102030405060708ull, ~0ull));
  Bytes longer = times;
  longer.push_back(0xEE);
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(VideoMetadataEndToEndTime::Parse(View(longer), &a, &b, &c));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0x0102030405060708ull);
  EXPECT_EQ(c, ~0ull);
  // A value under 24 bytes does not read.
  a = 9;
  EXPECT_FALSE(VideoMetadataEndToEndTime::Parse(View(Bytes(23)), &a, &b, &c));
  EXPECT_EQ(a, 9u);
}

}  // namespace
}  // namespace webrtc
