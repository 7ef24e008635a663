// The receive port: which audio packets climb to the listener and which go
// straight to the call, as users come, are set and removed; the video
// records it hands the listener in the connection's form.
#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint8_t kOpus = 122;

// Keeps each RTP packet the call got: its SSRC, sequence and sync group.
class RecordingCall : public ICallPacketReceiver {
 public:
  struct Got {
    uint32_t ssrc;
    uint16_t sequence;
    std::string syncGroup;
  };
  int deliverPacket(int media_type, const ::rtc::SharedByteBuffer& packet, int64_t,
                    const ReceivedPacketInfo* info) override {
    EXPECT_EQ(media_type, 1);
    EXPECT_GE(packet.size(), 12u);
    if (packet.size() < 12) return -1;
    got.push_back({webrtc::ReadBigEndian32(packet.cdata() + 8),
                   webrtc::ReadBigEndian16(packet.cdata() + 2),
                   info != nullptr ? info->syncGroupName : std::string()});
    return 0;
  }
  std::vector<Got> got;
};

// Counts first packets; sets the user's stream when told to accept.
class Listener : public IMediaReceiveListener {
 public:
  void onFirstAudioPacket(AudioPacketRecord& packet) override {
    asked.push_back(packet.uid);
    if (port != nullptr && accept)
      port->setAudioStream(packet.uid, {0x1000 + packet.uid, delivery, nullptr});
  }
  void onFirstVideoPacket(ConnectionVideoPacket& packet) override { video.push_back(packet); }
  MediaReceivePort* port = nullptr;
  std::weak_ptr<AudioPacketDelivery> delivery;
  std::vector<ConnectionVideoPacket> video;
  bool accept = true;
  std::vector<uint32_t> asked;
};

AudioPacketRecord recordOf(uint32_t uid, uint16_t sequence) {
  AudioPacketRecord record;
  record.uid = uid;
  record.sequence = sequence;
  record.codec = kOpus;
  // One frame behind the 3-byte header (level, magic, one frame).
  record.payload = std::string("\x09\x27\x10", 3) + "frame";
  return record;
}

AudioPacketList listOf(uint32_t uid, const std::vector<uint16_t>& sequences) {
  AudioPacketList list;
  list.uid = uid;
  for (uint16_t sequence : sequences) list.packets.push_back(recordOf(0, sequence));
  return list;
}

struct PortRig {
  PortRig() {
    listener.port = &port;
    listener.delivery = delivery;
  }
  std::shared_ptr<RecordingCall> call = std::make_shared<RecordingCall>();
  std::shared_ptr<AudioPacketDelivery> delivery = std::make_shared<AudioPacketDelivery>(call);
  Listener listener;
  MediaReceivePort port{&listener};
};

TEST(MediaReceivePortTest, OnlyAUsersFirstPacketAsksTheListener) {
  PortRig rig;
  // The listener takes the first packet itself (here it drops it) and sets
  // the stream; the rest of the list and later lists go straight to the call,
  // each as the list's sender's.
  AudioPacketList first = listOf(7, {10, 11, 12});
  EXPECT_EQ(rig.port.filter(first), 0);
  AudioPacketList second = listOf(7, {13});
  EXPECT_EQ(rig.port.filter(second), 0);
  EXPECT_EQ(rig.listener.asked, std::vector<uint32_t>({7}));
  ASSERT_EQ(rig.call->got.size(), 3u);
  for (size_t k = 0; k < rig.call->got.size(); ++k) {
    EXPECT_EQ(rig.call->got[k].ssrc, 0x1007u);
    EXPECT_EQ(rig.call->got[k].sequence, 11 + k);
    EXPECT_EQ(rig.call->got[k].syncGroup, "qovix_avsync_7");
  }
  // A second user is asked about apart from the first.
  AudioPacketRecord other = recordOf(8, 50);
  rig.port.filter(other);
  EXPECT_EQ(rig.listener.asked, std::vector<uint32_t>({7, 8}));
}

TEST(MediaReceivePortTest, AUserWithoutAStreamIsAskedAgainAndNothingReachesTheCall) {
  PortRig rig;
  rig.listener.accept = false;
  AudioPacketList packets = listOf(9, {1, 2, 3});
  rig.port.filter(packets);
  EXPECT_EQ(rig.listener.asked, std::vector<uint32_t>({9, 9, 9}));
  EXPECT_TRUE(rig.call->got.empty());
  EXPECT_FALSE(rig.port.hasAudioStream(9));
}

TEST(MediaReceivePortTest, ARemovedUserOrAGoneDeliveryAsksAgain) {
  PortRig rig;
  AudioPacketRecord a = recordOf(5, 1);
  rig.port.filter(a);
  rig.port.removeAudioUser(5);
  AudioPacketRecord b = recordOf(5, 2);
  rig.port.filter(b);
  EXPECT_EQ(rig.listener.asked, std::vector<uint32_t>({5, 5}));

  // A stream whose delivery went (the connection's audio stopped) is
  // dropped and the user asked again, as it is after removeAllAudio.
  rig.port.setAudioStream(6, {0x77, std::make_shared<AudioPacketDelivery>(rig.call), nullptr});
  AudioPacketRecord c = recordOf(6, 1);
  rig.port.filter(c);
  EXPECT_EQ(rig.listener.asked.back(), 6u);
  rig.port.removeAllAudio();
  AudioPacketRecord d = recordOf(5, 3);
  rig.port.filter(d);
  EXPECT_EQ(rig.listener.asked, std::vector<uint32_t>({5, 5, 6, 5}));
  EXPECT_TRUE(rig.call->got.empty());
}

TEST(MediaReceivePortTest, HooksSeeDeliveredPacketsWhileSet) {
  PortRig rig;
  int delivered_calls = 0;
  AudioReceiveStream stream{0x42, rig.delivery, [&delivered_calls] {
                              return ++delivered_calls < 2;  // wants two, then stops
                            }};
  rig.port.setAudioStream(3, stream);
  // The payload hook drops odd sequence numbers' packets and marks the rest.
  std::vector<std::string> seen;
  rig.port.setAudioPayloadHook([&seen](std::string& payload) {
    seen.push_back(payload);
    return seen.size() % 2 == 1;
  });
  AudioPacketList packets = listOf(3, {20, 21, 22, 23, 24});
  rig.port.filter(packets);
  EXPECT_EQ(seen.size(), 5u);
  ASSERT_EQ(rig.call->got.size(), 3u);
  EXPECT_EQ(rig.call->got[0].sequence, 20);
  EXPECT_EQ(rig.call->got[1].sequence, 22);
  EXPECT_EQ(rig.call->got[2].sequence, 24);
  // Called after the first two deliveries, then cleared by its own answer.
  EXPECT_EQ(delivered_calls, 2);
  EXPECT_TRUE(rig.listener.asked.empty());

  // Without the hook every packet goes on.
  rig.port.setAudioPayloadHook(nullptr);
  AudioPacketRecord more = recordOf(3, 25);
  rig.port.filter(more);
  EXPECT_EQ(rig.call->got.size(), 4u);
}

TEST(MediaReceivePortTest, VideoRecordsReachTheListenerInTheConnectionsForm) {
  PortRig rig;
  VideoPacketRecord key;
  key.uid = 7;
  key.sequence = 40;
  key.secondWord = 0xBEEF;
  key.word0 = 1234;
  key.word1 = 6;
  key.word2 = 2;
  key.streamType = 1;
  key.flags = VideoPacketRecord::kKeyFrameFlag | 0x80;
  key.hasExtension = true;
  key.extensionWord = 0x0210;
  key.receiveMs = 99;
  key.payload = std::string("\x80\x60rtp", 5);
  VideoPacketRecord delta = key;
  delta.flags = 0;
  delta.streamType = 0;
  delta.hasExtension = false;
  const VideoPacketRecord& key_ref = key;
  EXPECT_EQ(rig.port.filter(key_ref), 0);
  EXPECT_EQ(rig.port.filter(static_cast<const VideoPacketRecord&>(delta)), 0);

  ASSERT_EQ(rig.listener.video.size(), 2u);
  const ConnectionVideoPacket& got = rig.listener.video[0];
  EXPECT_EQ(got.uid, 7u);
  EXPECT_EQ(got.seq, 40u);
  EXPECT_EQ(got.sentTime, 0xBEEFu);
  EXPECT_EQ(got.receiveTime, 99u);
  EXPECT_EQ(got.frameNumber, 1234u);
  EXPECT_EQ(got.packetsInFrame, 6u);
  EXPECT_EQ(got.packetIndex, 2u);
  EXPECT_EQ(got.deltaFlag, 0u);
  EXPECT_EQ(got.minorFlag, 1u);
  EXPECT_EQ(got.flags, 0x84u);
  EXPECT_EQ(got.fecWord, 0x0210u);
  EXPECT_EQ(got.payload, key.payload);
  // The chain's record keeps its payload for the filters after.
  EXPECT_EQ(key.payload.size(), 5u);
  EXPECT_EQ(rig.listener.video[1].deltaFlag, 1u);
  EXPECT_EQ(rig.listener.video[1].minorFlag, 0u);
  EXPECT_EQ(rig.listener.video[1].fecWord, 0u);
  // Video asks nothing of the audio table.
  EXPECT_TRUE(rig.listener.asked.empty());
  EXPECT_TRUE(rig.call->got.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
