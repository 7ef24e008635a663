#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"

namespace qovix {
namespace rtc {
namespace {

TEST(AudioCodecTablesTest, Lookups) {
  EXPECT_EQ(audioPayloadTypeForCodec(1, 48000, 2), 122);
  EXPECT_EQ(audioPayloadTypeForCodec(8, 48000, 2), 74);
  EXPECT_EQ(audioPayloadTypeForCodec(8, 44100, 1), -1);
  EXPECT_EQ(audioPayloadTypeForCodec(4, 8000, 1), 0);
  EXPECT_EQ(audioPayloadTypeForCodec(10, 16000, 1), 80);

  struct Spec {
    int payload_type, profile;
    const char* name;
    int bitrate;
    size_t channels;
  };
  const Spec specs[] = {{122, 3, "OPUSFB", 80000, 2},
                        {122, 1, "OPUSFB", 64000, 1},
                        {85, 7, "MOFT", 18000, 1},
                        {78, 0, "HEAAC_2ch", 192000, 2},
                        {82, 0, "KIRO", 9600, 1}};
  for (const Spec& s : specs) {
    const webrtc::AudioCodecFormat* format = decoderSpecForPayloadType(s.payload_type, s.profile);
    ASSERT_NE(format, nullptr) << s.payload_type;
    EXPECT_EQ(format->name, s.name);
    EXPECT_EQ(format->bitrate, s.bitrate);
    EXPECT_EQ(format->num_channels, s.channels);
    EXPECT_EQ(format->parameters.at("maxaveragebitrate"), std::to_string(s.bitrate));
    EXPECT_EQ(format->parameters.count("stereo"), s.channels == 2 ? 1u : 0u);
  }
  EXPECT_EQ(decoderSpecForPayloadType(74, 0), nullptr);

  const int bitrates[][2] = {{0, 64000}, {1, 18000}, {3, 80000}, {5, 128000}, {6, 0}, {-1, 0}};
  for (const auto& b : bitrates) EXPECT_EQ(maxBitrateForAudioProfile(b[0]), b[1]) << b[0];
  EXPECT_EQ(samplesPerPacket(122), 960);
  EXPECT_EQ(samplesPerPacket(79), 1920);
  EXPECT_EQ(samplesPerPacket(9), 0);
  EXPECT_EQ(payloadTypeForAudioProfile(1), 85);
  EXPECT_EQ(payloadTypeForAudioProfile(4), 122);
  EXPECT_EQ(payloadTypeForAudioProfile(6), -1);

  const auto& formats = codecFormatsByPayloadType();
  EXPECT_EQ(formats.size(), 12u);
  EXPECT_EQ(formats.at(122).bitrate, 64000);
  EXPECT_EQ(formats.at(122).num_channels, 1u);
}

AudioRtpRecord parseBytes(const std::vector<uint8_t>& bytes) {
  return AudioRtpRecord::parse(bytes.data(), bytes.size());
}

std::vector<uint8_t> header(uint8_t first, size_t total) {
  std::vector<uint8_t> bytes(total, 0);
  if (!bytes.empty()) bytes[0] = first;
  if (bytes.size() >= 12) {
    bytes[1] = 0x80 | 111;
    bytes[2] = 0x12;
    bytes[3] = 0x34;
    bytes[7] = 9;
    bytes[11] = 7;
  }
  return bytes;
}

TEST(AudioRtpRecordTest, ParseCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool valid;
    int32_t header_length;
    size_t payload;
  };
  std::vector<uint8_t> padded = header(0xA0, 20);  // padding, 8 bytes after the header
  padded.back() = 3;
  std::vector<uint8_t> over_padded = header(0xA0, 20);
  over_padded.back() = 9;
  std::vector<uint8_t> all_padding = header(0xA0, 20);
  all_padding.back() = 8;
  // Extension with one CSRC and one entry {id 5, 2 bytes}, then 1 payload byte.
  std::vector<uint8_t> ext = header(0x91, 12 + 4 + 4 + 2 + 1);
  ext[16] = 0;
  ext[17] = 5;
  ext[18] = 0;
  ext[19] = 2;
  ext[20] = 'h';
  ext[21] = 'i';
  std::vector<uint8_t> ext_too_long = ext;
  ext_too_long[19] = 3;  // data would end at the end of the packet
  const Case cases[] = {
      {"11 bytes", header(0x80, 11), false, 0, 0},
      {"version 1", header(0x40, 12), false, 0, 0},
      {"version 3", header(0xC0, 12), false, 0, 0},
      {"bare header", header(0x80, 12), true, 12, 0},
      {"csrc reaching the end", header(0x81, 16), false, 0, 0},
      {"csrc and one byte", header(0x81, 17), true, 16, 1},
      {"fifteen csrcs cut", header(0x8F, 40), false, 0, 0},
      {"padding", padded, true, 12, 5},
      {"padding over the payload", over_padded, false, 0, 0},
      {"padding only", all_padding, true, 12, 0},
      // The count is the SSRC's last byte (7), with nothing after the header.
      {"padding bit on a bare header", header(0xA0, 12), false, 0, 0},
      {"extension entry", ext, true, 22, 1},
      {"extension entry too long", ext_too_long, false, 0, 0},
      {"extension cut at the id", header(0x91, 17), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AudioRtpRecord record = parseBytes(c.bytes);
    EXPECT_EQ(record.valid, c.valid);
    EXPECT_EQ(record.packet, std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(AudioRtpRecord::timestampOf(c.bytes.data(), c.bytes.size()), record.timestamp);
    if (!c.valid) continue;
    EXPECT_EQ(record.headerLength, c.header_length);
    EXPECT_EQ(record.payload.size(), c.payload);
    EXPECT_EQ(record.payloadType, 111);
    EXPECT_TRUE(record.marker);
    EXPECT_EQ(record.sequenceNumber, 0x1234);
    EXPECT_EQ(record.timestamp, 9u);
    EXPECT_EQ(record.ssrc, 7u);
  }
  const AudioRtpRecord with_ext = parseBytes(ext);
  ASSERT_EQ(with_ext.extensions.size(), 1u);
  EXPECT_EQ(with_ext.extensions[0].id, 5);
  EXPECT_EQ(with_ext.extensions[0].data, "hi");
  EXPECT_EQ(AudioRtpRecord::parse(nullptr, 5).packet, "");
  EXPECT_EQ(AudioRtpRecord::timestampOf(nullptr, 12), 0u);
}

TEST(AudioRtpRecordTest, BuildCasesAndRoundTrip) {
  AudioRtpRecord header;
  header.headerLength = 12;
  header.version = 2;
  header.payloadType = 127;
  header.sequenceNumber = 0xBEEF;
  header.timestamp = 0x01020304;
  header.ssrc = 0xA0B0C0D0;
  const AudioRtpRecord built = AudioRtpRecord::build(header, "abcde");
  ASSERT_TRUE(built.valid);
  ASSERT_EQ(built.packet.size(), 17u);
  EXPECT_EQ(static_cast<uint8_t>(built.packet[0]), 0x80);
  EXPECT_EQ(static_cast<uint8_t>(built.packet[1]), 0x7f);
  const AudioRtpRecord back =
      AudioRtpRecord::parse(reinterpret_cast<const uint8_t*>(built.packet.data()), 17);
  ASSERT_TRUE(back.valid);
  EXPECT_EQ(back.payload, "abcde");
  EXPECT_EQ(back.sequenceNumber, 0xBEEF);
  EXPECT_EQ(back.timestamp, 0x01020304u);
  EXPECT_EQ(back.ssrc, 0xA0B0C0D0u);

  // CSRCs and extension entries round-trip through the header length.
  AudioRtpRecord rich = header;
  rich.extension = true;
  rich.marker = true;
  rich.count = 1;
  rich.csrcs = {0x11223344};
  rich.extensions = {{9, "xyz"}};
  rich.headerLength = 12 + 4 + 4 + 3;
  const AudioRtpRecord rich_built = AudioRtpRecord::build(rich, "P");
  ASSERT_TRUE(rich_built.valid);
  const AudioRtpRecord rich_back = AudioRtpRecord::parse(
      reinterpret_cast<const uint8_t*>(rich_built.packet.data()), rich_built.packet.size());
  ASSERT_TRUE(rich_back.valid);
  EXPECT_EQ(rich_back.csrcs, rich.csrcs);
  ASSERT_EQ(rich_back.extensions.size(), 1u);
  EXPECT_EQ(rich_back.extensions[0].data, "xyz");
  EXPECT_EQ(rich_back.payload, "P");

  struct Refused {
    const char* what;
    AudioRtpRecord header;
  };
  AudioRtpRecord short_header = header;
  short_header.headerLength = 11;
  AudioRtpRecord version_one = header;
  version_one.version = 1;
  AudioRtpRecord missing_csrc = header;
  missing_csrc.count = 2;
  missing_csrc.csrcs = {1};
  missing_csrc.headerLength = 20;
  AudioRtpRecord csrc_at_end = header;
  csrc_at_end.count = 1;
  csrc_at_end.csrcs = {1};
  csrc_at_end.headerLength = 16;
  const Refused refused[] = {{"short header", short_header},
                             {"version 1", version_one},
                             {"fewer csrcs than the count", missing_csrc},
                             {"csrc reaching the end", csrc_at_end}};
  for (const Refused& r : refused) {
    const AudioRtpRecord record = AudioRtpRecord::build(r.header, "");
    EXPECT_FALSE(record.valid) << r.what;
  }
  EXPECT_TRUE(AudioRtpRecord::build(short_header, "x").packet.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
