#include "sek_sdk/src/engine_adapter/audio/audio_sender_nodes.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"

namespace qovix {
namespace rtc {
namespace {

class RecordingConnection : public IAudioNetworkConnection {
 public:
  int ccType() const override { return 2; }
  bool isConnected() const override { return true; }
  int sendAudioPacket(OutgoingAudioPacket&& packet) override {
    packets.push_back(std::move(packet));
    return 0;
  }
  int sendRtcp(std::string&&) override { return 0; }
  std::vector<OutgoingAudioPacket> packets;
};

TEST(AudioEncodedFrameNodeTest, TimestampsSequencesAndFillers) {
  struct Case {
    const char* name;
    int codec;
    int samples;
    uint32_t step;
    bool fillers;
  };
  const std::vector<Case> cases = {
      {"aac-lc 1024 samples", kAudioCodecAacLc, 1024, 1024, true},
      {"0 samples uses the table", kAudioCodecAacLc, 0, 960, true},
      {"1000 samples uses the table", kAudioCodecAacLc, 1000, 960, true},
      {"opus has no fillers", kAudioCodecOpus, 960, 960, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = std::make_shared<RecordingConnection>();
    AudioEncodedFrameNode node(65530, 1000);
    node.setNetworkSink(std::make_shared<AudioNetworkSinkNode>(connection));
    const EncodedAudioFrameDescription info{c.codec, 48000, c.samples, 1};
    const uint8_t frame[4] = {1, 2, 3, 4};
    for (int i = 0; i < 30; ++i) node.onEncodedAudioFrame(frame, sizeof(frame), info);
    EXPECT_EQ(node.frameCount(), 30u);
    const size_t fillers = c.fillers ? 2 : 0;
    ASSERT_EQ(connection->packets.size(), 30 + fillers);
    uint32_t timestamp = 1000;
    for (size_t i = 0; i < connection->packets.size(); ++i) {
      const OutgoingAudioPacket& p = connection->packets[i];
      EXPECT_EQ(p.timestamp, timestamp) << i;
      const bool filler = c.fillers && (i == 15 || i == 31);
      EXPECT_EQ(p.payload.substr(3), filler ? std::string(1, '\0') : std::string("\1\2\3\4", 4))
          << i;
      timestamp += c.step;
    }
    // The sink's record numbers are its own; the node's sequence wrapped.
    EXPECT_EQ(node.nextSequence(), static_cast<uint16_t>(65530 + 30 + fillers));
    EXPECT_EQ(node.nextTimestamp(), timestamp);
  }
}

TEST(AudioEncodedFrameNodeTest, RefusedFramesChangeNoCounter) {
  AudioEncodedFrameNode node(7, 70);
  const uint8_t frame[1] = {9};
  node.onEncodedAudioFrame(frame, 1, {kAudioCodecAacLc, 48000, 1024, 1});  // no sink
  auto connection = std::make_shared<RecordingConnection>();
  node.setNetworkSink(std::make_shared<AudioNetworkSinkNode>(connection));
  node.onEncodedAudioFrame(frame, 1, {999, 48000, 1024, 1});               // unknown codec
  node.onEncodedAudioFrame(frame, 0, {kAudioCodecAacLc, 48000, 1024, 1});  // empty
  EXPECT_TRUE(connection->packets.empty());
  EXPECT_EQ(node.frameCount(), 0u);
  EXPECT_EQ(node.nextSequence(), 7);
  EXPECT_EQ(node.nextTimestamp(), 70u);
  AudioEncodedFrameNode random;
  EXPECT_GE(random.nextSequence(), 1);
  EXPECT_LE(random.nextSequence(), 0x7FFF);
  EXPECT_EQ(random.nextTimestamp() % 10, 0u);
}

TEST(AudioMediaPacketNodeTest, PacketsGoOutRawWithTheirLevel) {
  auto connection = std::make_shared<RecordingConnection>();
  AudioMediaPacketNode node(0x00120034);
  const uint8_t bytes[2] = {'h', 'i'};
  EXPECT_EQ(node.sendMediaPacket(bytes, 2, 5, 100), 0);  // no sink: dropped
  node.setNetworkSink(std::make_shared<AudioNetworkSinkNode>(connection));
  EXPECT_EQ(node.sendMediaPacket(bytes, 2, 5, 100), 0);
  ASSERT_EQ(connection->packets.size(), 1u);
  EXPECT_EQ(connection->packets[0].payload, std::string("\xC8\x27\x10hi", 5));
  EXPECT_EQ(connection->packets[0].kind, 127);
  EXPECT_EQ(connection->packets[0].timestamp, 5u);
  EXPECT_EQ(connection->packets[0].streamNumber, 0x0034);
  EXPECT_NE(AudioMediaPacketNode().streamId(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
