#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/hex/hex_bytes.h"

namespace qovix {
namespace rtc {
namespace {

using testing::hexBytes;

std::vector<uint8_t> packAudio(const MediaAudioPacket& packet) {
  KemMediaPacket packer(0x01020304, 0x0A0B0C0D);
  MediaBuffer out;
  EXPECT_TRUE(packer.pack(std::make_shared<MediaAudioPacket>(packet), &out));
  return out ? *out : std::vector<uint8_t>();
}

std::vector<uint8_t> packVideo(const MediaVideoPacket& packet, bool encrypted = false) {
  KemVideoMediaPacket packer(0x01020304, 0x0A0B0C0D, encrypted);
  MediaBuffer out;
  EXPECT_TRUE(packer.pack(packet, &out));
  return out ? *out : std::vector<uint8_t>();
}

TEST(KemMediaPacketTest, AudioLayoutByteForByte) {
  MediaAudioPacket packet;
  EXPECT_EQ(packAudio(packet), hexBytes("1B00 0100 1900 04030201 0D0C0B0A 0000 0000 0700 00"
                                        "00000000 0000"));

  packet.seq = 0x1234;
  packet.aux = 0x15678;  // only the 16-bit wire value travels
  packet.mark = 0x7F;
  packet.stamp = 0xAABBCCDD;
  packet.payload = "abc";
  EXPECT_EQ(packAudio(packet), hexBytes("1E00 0100 1900 04030201 0D0C0B0A 3412 7856 0A00 7F"
                                        "DDCCBBAA 0300 616263"));
}

TEST(KemMediaPacketTest, AudioRoundTripFillsTheList) {
  MediaAudioPacket packet;
  packet.seq = 65535;
  packet.aux = 9;
  packet.mark = 3;
  packet.stamp = 123456789;
  packet.payload = std::string(1200, 'x');
  std::vector<uint8_t> wire = packAudio(packet);
  // Bytes behind the declared length belong to something else.
  wire.push_back(0xEE);

  MediaAudioPacketList list;
  ASSERT_TRUE(KemMediaPacket::unpack(wire.data(), wire.size(), &list, 2));
  ASSERT_EQ(list.packets.size(), 1u);
  const MediaAudioPacket& got = *list.packets[0];
  EXPECT_EQ(got.uid, 0x0A0B0C0Du);
  EXPECT_EQ(got.seq, 65535);
  EXPECT_EQ(got.aux, 9u);
  EXPECT_EQ(got.mark, 3);
  EXPECT_EQ(got.stamp, 123456789u);
  EXPECT_EQ(got.payload, packet.payload);
  EXPECT_EQ(got.localFlag, 2);
  EXPECT_GT(got.receiveMs, 0);
  EXPECT_EQ(list.seq, 65535);
  EXPECT_EQ(list.length, 1227);
  EXPECT_EQ(list.flag, 2);
}

TEST(KemMediaPacketTest, VideoLayoutWithAndWithoutExtension) {
  MediaVideoPacket packet;
  EXPECT_EQ(packVideo(packet).size(), 36u);

  packet.hasExtension = true;
  std::vector<uint8_t> wire = packVideo(packet);
  ASSERT_EQ(wire.size(), 40u);
  EXPECT_EQ(wire[30] & 0x40, 0x40);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 34, wire.end()), hexBytes("0000 0000 0000"));

  packet.seq = 0x0102;
  packet.aux = 0x0304;
  packet.frameStamp = 0x05060708;
  packet.framePackets = 3;
  packet.frameIndex = 1;
  packet.frameKind = 2;
  packet.streamNo = 0x11;  // only the low nibble travels
  packet.frameMode = 0;
  packet.streamCode = 0x55;
  packet.tag = 0x66;
  packet.flags = 0x00020110;
  packet.extTag = 0x0BAD;
  packet.extList = {1, 0xFFFFFFFF};
  packet.payload = "v";
  EXPECT_EQ(packVideo(packet, true),
            hexBytes("3100 0100 9400 04030201 0D0C0B0A 0201 0403 08070605 0300 0100 21 00 55 66"
                     "52010200 AD0B 0200 01000000 FFFFFFFF 0100 76"));
}

TEST(KemMediaPacketTest, VideoRoundTrip) {
  MediaVideoPacket packet;
  packet.seq = 700;
  packet.frameStamp = 99;
  packet.framePackets = 4;
  packet.frameIndex = 2;
  packet.frameKind = 2;
  packet.streamNo = 1;
  packet.frameMode = 1;
  packet.streamCode = 7;
  packet.tag = 8;
  packet.flags = 0x0310;
  packet.hasExtension = true;
  packet.extTag = 5;
  packet.extList = {10, 20, 30};
  packet.payload = std::string(1200, 'p');
  const std::vector<uint8_t> wire = packVideo(packet);
  EXPECT_EQ(wire[26], 0x21);

  MediaVideoPacket got;
  ASSERT_TRUE(KemVideoMediaPacket::unpack(wire.data(), wire.size(), &got, 77, 123456, 2));
  EXPECT_EQ(got.uid, 0x0A0B0C0Du);
  EXPECT_EQ(got.seq, 700u);
  EXPECT_EQ(got.frameStamp, 99u);
  EXPECT_EQ(got.framePackets, 4);
  EXPECT_EQ(got.frameIndex, 2);
  EXPECT_EQ(got.frameKind, 2);
  EXPECT_EQ(got.streamNo, 1);
  EXPECT_EQ(got.frameMode, 1);
  EXPECT_EQ(got.streamCode, 7);
  EXPECT_EQ(got.tag, 8);
  EXPECT_EQ(got.flags, 0x0350u);
  EXPECT_TRUE(got.hasExtension);
  EXPECT_EQ(got.extTag, 5);
  EXPECT_EQ(got.extList, (std::vector<uint32_t>{10, 20, 30}));
  EXPECT_EQ(got.payload, packet.payload);
  EXPECT_EQ(got.payloadLength, 1200u);
  EXPECT_EQ(got.linkValue, 77u);
  EXPECT_EQ(got.receiveMs, 123456);
  EXPECT_EQ(got.localFlags, 2);
  EXPECT_TRUE(got.isTrackedKeyFrame());

  // Packing what was read writes the same bytes back.
  KemVideoMediaPacket again(0x01020304, 0x0A0B0C0D, false);
  MediaBuffer out;
  ASSERT_TRUE(again.pack(got, &out));
  EXPECT_EQ(*out, wire);
}

TEST(KemMediaPacketTest, MalformedMessagesAreRefused) {
  MediaAudioPacket audio;
  audio.payload = "abcd";
  const std::vector<uint8_t> audio_wire = packAudio(audio);
  MediaVideoPacket video;
  video.hasExtension = true;
  video.extList = {1, 2};
  video.payload = "abcd";
  const std::vector<uint8_t> video_wire = packVideo(video);

  // Every truncation fails, whatever the declared length says.
  for (size_t size = 0; size < audio_wire.size(); ++size) {
    MediaAudioPacketList list;
    EXPECT_FALSE(KemMediaPacket::unpack(audio_wire.data(), size, &list, 2)) << size;
    EXPECT_TRUE(list.packets.empty());
  }
  for (size_t size = 0; size < video_wire.size(); ++size) {
    MediaVideoPacket got;
    EXPECT_FALSE(KemVideoMediaPacket::unpack(video_wire.data(), size, &got, 0, 0, 2)) << size;
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool audio;
  };
  auto declared = [](std::vector<uint8_t> bytes, uint16_t length) {
    bytes[0] = static_cast<uint8_t>(length);
    bytes[1] = static_cast<uint8_t>(length >> 8);
    return bytes;
  };
  std::vector<uint8_t> short_extension = video_wire;
  short_extension[36] = 200;  // 200 entries announced, 2 present
  const Case cases[] = {
      {"declared length past the slice", declared(audio_wire, 40), true},
      {"declared length cuts the payload", declared(audio_wire, 30), true},
      {"declared length inside the fixed part", declared(audio_wire, 20), true},
      {"video declared past the slice", declared(video_wire, 60), false},
      {"extension count past the message", short_extension, false},
      {"extension bit with no room for it", declared(packVideo(MediaVideoPacket()), 36), false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    if (std::string(c.name) == "extension bit with no room for it") bytes[30] |= 0x40;
    if (c.audio) {
      MediaAudioPacketList list;
      EXPECT_FALSE(KemMediaPacket::unpack(bytes.data(), bytes.size(), &list, 2)) << c.name;
      EXPECT_TRUE(list.packets.empty()) << c.name;
    } else {
      MediaVideoPacket got;
      EXPECT_FALSE(KemVideoMediaPacket::unpack(bytes.data(), bytes.size(), &got, 0, 0, 2))
          << c.name;
    }
  }
}

TEST(KemMediaPacketTest, PackRefusesWhatDoesNotFitOrIsMissing) {
  KemMediaPacket audio(1, 2);
  KemVideoMediaPacket video(1, 2, false);
  MediaBuffer out;
  EXPECT_FALSE(audio.pack(nullptr, &out));
  EXPECT_FALSE(audio.pack(std::make_shared<MediaAudioPacket>(), nullptr));

  auto big = std::make_shared<MediaAudioPacket>();
  big->payload = std::string(65535 - 27, 'a');
  EXPECT_TRUE(audio.pack(big, &out));
  EXPECT_EQ(out->size(), 65535u);
  big->payload.push_back('a');
  MediaBuffer untouched;
  EXPECT_FALSE(audio.pack(big, &untouched));
  EXPECT_EQ(untouched, nullptr);

  MediaVideoPacket large;
  large.payload = std::string(65535 - 36, 'v');
  EXPECT_TRUE(video.pack(large, &out));
  large.hasExtension = true;  // four more bytes: past the limit
  EXPECT_FALSE(video.pack(large, &untouched));
  EXPECT_EQ(untouched, nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
