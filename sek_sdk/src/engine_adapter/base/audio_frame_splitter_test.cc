#include "sek_sdk/src/engine_adapter/base/audio_frame_splitter.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"

namespace qovix {
namespace rtc {
namespace {

IncomingAudioPacket packetOf(uint8_t payload_type, uint16_t sequence, const std::string& payload) {
  IncomingAudioPacket packet;
  packet.payloadType = payload_type;
  packet.sequenceNumber = sequence;
  packet.timestamp = 7000;
  packet.payload = payload;
  packet.payloadLength = static_cast<uint16_t>(payload.size());
  return packet;
}

struct Built {
  uint16_t sequence;
  uint32_t timestamp;
  std::string body;
};

std::vector<Built> headersOf(const std::vector<::rtc::SharedByteBuffer>& rtp, uint32_t ssrc,
                             uint8_t payload_type) {
  std::vector<Built> out;
  for (const auto& one : rtp) {
    EXPECT_GE(one.size(), 12u);
    if (one.size() < 12) continue;
    const uint8_t* b = one.cdata();
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(b[1], payload_type & 0x7F);
    EXPECT_EQ(webrtc::ReadBigEndian32(b + 8), ssrc);
    out.push_back({webrtc::ReadBigEndian16(b + 2), webrtc::ReadBigEndian32(b + 4),
                   std::string(reinterpret_cast<const char*>(b + 12), one.size() - 12)});
  }
  return out;
}

// The splitter alone, as the engine adapter's receive side will hold it: the
// frames a packet carries, numbered and timed, each seen once by the hook.
TEST(AudioFrameSplitterTest, FramesBecomeNumberedRtpPacketsAndReachTheHook) {
  AudioFrameSplitter splitter;
  std::vector<std::string> hooked;
  auto hook = [&hooked](const uint8_t* frame, size_t length) {
    hooked.emplace_back(reinterpret_cast<const char*>(frame), length);
  };

  // Three new frames (no repeats): the running count numbers them, each
  // frame length (960 samples for type 122) on from the packet's timestamp.
  const std::string three =
      std::string("\x09\x27\x30", 3) + "\x02" + "ab" + "\x01" + "c" + "\x03" + "def";
  auto built = headersOf(splitter.split(packetOf(122, 500, three), 0x5566, hook), 0x5566, 122);
  ASSERT_EQ(built.size(), 3u);
  const char* bodies[] = {"ab", "c", "def"};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(built[k].sequence, AudioFrameSplitter::kFirstFrameSequence + k);
    EXPECT_EQ(built[k].timestamp, 7000 + 960 * k);
    EXPECT_EQ(built[k].body, bodies[k]);
  }
  EXPECT_EQ(hooked, (std::vector<std::string>{"ab", "c", "def"}));
  EXPECT_EQ(splitter.frameSequence(), AudioFrameSplitter::kFirstFrameSequence + 3);

  // Two frames, one repeated: numbered back from the packet's sequence, the
  // running count untouched.
  const std::string repeat = std::string("\x09\x27\x21", 3) + "\x01" + "x" + "\x01" + "y";
  built = headersOf(splitter.split(packetOf(122, 900, repeat), 1, nullptr), 1, 122);
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0].sequence, 899);
  EXPECT_EQ(built[1].sequence, 900);
  EXPECT_EQ(splitter.frameSequence(), AudioFrameSplitter::kFirstFrameSequence + 3);

  // One raw frame: its level (the first byte, halved) and timestamp go in
  // front of the frame.
  hooked.clear();
  const std::string raw = std::string("\x10\x27\x10", 3) + "pcm";
  built = headersOf(splitter.split(packetOf(kRawAudioPayloadType, 42, raw), 9, hook), 9,
                    kRawAudioPayloadType);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].sequence, 42);
  EXPECT_EQ(built[0].body, std::string("\x08\x58\x1b\x00\x00", 5) + "pcm");
  EXPECT_EQ(hooked, (std::vector<std::string>{"pcm"}));
}

TEST(AudioFrameSplitterTest, MalformedPacketsGiveWhatLayInsideThem) {
  struct Case {
    const char* name;
    std::string payload;
    int length_delta;
    size_t frames;
  };
  const std::vector<Case> cases = {
      {"shorter than the header", std::string("\x09\x27", 2), 0, 0},
      {"declared beyond the bytes", std::string("\x09\x27\x10", 3) + "ab", 1, 0},
      {"frame count 0", std::string("\x09\x27\x00", 3) + "ab", 0, 0},
      {"second frame's length beyond the end",
       std::string("\x09\x27\x20", 3) + "\x01" + "a" + "\x05" + "b", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFrameSplitter splitter;
    IncomingAudioPacket packet = packetOf(122, 1, c.payload);
    packet.payloadLength =
        static_cast<uint16_t>(static_cast<int>(c.payload.size()) + c.length_delta);
    size_t hooked = 0;
    const auto rtp = splitter.split(packet, 1, [&hooked](const uint8_t*, size_t) { ++hooked; });
    EXPECT_EQ(rtp.size(), c.frames);
    EXPECT_EQ(hooked, c.frames);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
