// The receive port: which audio and video packets climb to the listener and
// which go straight to the call, as users come, are set and removed; what a
// video packet delivered from the port carries to the call; the video
// records it hands the listener in the connection's form.
#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "sek_sdk/src/engine_adapter/base/audio_video_synchronizer.h"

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

// Keeps what reached the call's video entry, and where the bytes were.
class RecordingVideoDelivery : public IVideoPacketDelivery {
 public:
  struct Got {
    std::string packet;
    const std::string* bytes;
    int kind;
    ReceivedPacketInfo info;
  };
  void deliverRtpPacket(const std::string& packet, int frame_kind,
                        ReceivedPacketInfo* info) override {
    got.push_back({packet, &packet, frame_kind, *info});
  }
  std::vector<Got> got;
};

// A video RTP packet: header (SSRC `ssrc`, payload type `type`), then body.
std::string rtpOf(uint8_t type, uint32_t ssrc, const std::string& body = "body") {
  std::string rtp(12, '\0');
  rtp[0] = static_cast<char>(0x80);
  rtp[1] = static_cast<char>(type);
  webrtc::WriteBigEndian32(reinterpret_cast<uint8_t*>(&rtp[4]), 9000);
  webrtc::WriteBigEndian32(reinterpret_cast<uint8_t*>(&rtp[8]), ssrc);
  return rtp + body;
}

VideoPacketRecord videoOf(uint32_t uid, const std::string& rtp, bool key = false) {
  VideoPacketRecord record;
  record.uid = uid;
  record.sequence = 3;
  record.payload = rtp;
  if (key) record.flags = VideoPacketRecord::kKeyFrameFlag;
  return record;
}

struct VideoRig : PortRig {
  VideoRig() {
    stream.ssrc = 0x55;
    stream.payloadType = 107;
    stream.syncGroup = "qovix_avsync_7";
    stream.delivery = delivery;
  }
  // The port's only entry for video: the chain hands it const records.
  void receive(const VideoPacketRecord& record) { EXPECT_EQ(port.filter(record), 0); }
  std::shared_ptr<RecordingVideoDelivery> delivery = std::make_shared<RecordingVideoDelivery>();
  VideoReceiveStream stream;
};

TEST(MediaReceivePortTest, AKnownUsersVideoReachesTheCallInPlaceWithWhatTheFullRoadPutsIn) {
  VideoRig rig;
  rig.stream.playoutMinMs = 30;
  rig.stream.playoutMaxMs = 400;
  rig.port.setVideoStream(7, rig.stream);
  VideoPacketRecord key = videoOf(7, rtpOf(107, 0x55), true);
  key.secondWord = 0x1234;
  key.flags |= 0x80;  // the sender's sync flag
  key.word0 = 77;
  key.word1 = 5;
  key.word2 = 2;
  key.hasExtension = true;
  key.extensionWord = 0x0210;  // mode 2, two parity packets
  rig.receive(key);
  // A packet of a payload type the track takes (44 on a 107 track).
  rig.receive(videoOf(7, rtpOf(44, 0x55)));

  EXPECT_TRUE(rig.listener.video.empty());
  ASSERT_EQ(rig.delivery->got.size(), 2u);
  const RecordingVideoDelivery::Got& got = rig.delivery->got[0];
  // The chain's own bytes, not a copy of them.
  EXPECT_EQ(got.bytes, &key.payload);
  EXPECT_EQ(got.packet, key.payload);
  EXPECT_EQ(got.kind, IVideoPacketDelivery::kKeyFrame);
  EXPECT_TRUE(got.info.syncFlag);
  EXPECT_EQ(got.info.syncClock, 0x1234);
  EXPECT_EQ(got.info.syncGroupName, "qovix_avsync_7");
  EXPECT_EQ(got.info.frameNumber, 77);
  EXPECT_EQ(got.info.fecGroupSize, 5);
  EXPECT_EQ(got.info.fecIndex, 2);
  EXPECT_EQ(got.info.fecCount, 2);
  EXPECT_EQ(got.info.fecMode, 2);
  EXPECT_EQ(got.info.frameKind, 3);
  EXPECT_EQ(got.info.playoutMinOverrideMs, 30);
  EXPECT_EQ(got.info.playoutMaxOverrideMs, 400);
  const RecordingVideoDelivery::Got& delta = rig.delivery->got[1];
  EXPECT_EQ(delta.kind, IVideoPacketDelivery::kDeltaFrame);
  EXPECT_EQ(delta.info.frameKind, 4);
  EXPECT_FALSE(delta.info.syncFlag);
  EXPECT_EQ(delta.info.fecMode, 0);
  EXPECT_EQ(delta.info.fecCount, 0);
  EXPECT_TRUE(rig.call->got.empty());
}

TEST(MediaReceivePortTest, VideoThatDoesNotFitItsUsersStreamClimbs) {
  struct Case {
    const char* name;
    VideoPacketRecord record;
  };
  std::string bad_version = rtpOf(107, 0x55);
  bad_version[0] = 0x40;
  const Case cases[] = {
      {"a user without a stream (one whose SSRC is blocked)", videoOf(8, rtpOf(107, 0x55))},
      {"another SSRC of the user", videoOf(7, rtpOf(107, 0x56))},
      {"a payload type the track was not made for", videoOf(7, rtpOf(100, 0x55))},
      {"a redundancy type the track does not take", videoOf(7, rtpOf(47, 0x55))},
      {"a type no track is made for", videoOf(7, rtpOf(96, 0x55))},
      {"shorter than a header", videoOf(7, "\x80\x6b")},
      {"not RTP version 2", videoOf(7, bad_version)},
  };
  for (const Case& c : cases) {
    VideoRig rig;
    rig.port.setVideoStream(7, rig.stream);
    rig.receive(c.record);
    ASSERT_EQ(rig.listener.video.size(), 1u) << c.name;
    EXPECT_EQ(rig.listener.video[0].payload, c.record.payload) << c.name;
    EXPECT_TRUE(rig.delivery->got.empty()) << c.name;
    // The stream stays for the packets that fit it.
    EXPECT_TRUE(rig.port.hasVideoStream(7)) << c.name;
  }
}

TEST(MediaReceivePortTest, EachVideoFallBackAsksTheListenerAgain) {
  VideoRig rig;
  const VideoPacketRecord record = videoOf(7, rtpOf(107, 0x55));
  struct Step {
    const char* name;
    std::function<void()> apply;
  };
  const Step steps[] = {
      {"the user's track removed", [&] { rig.port.removeVideoUser(7); }},
      {"every stream dropped (a new join, a new handler)", [&] { rig.port.removeAllVideo(); }},
      {"the connection's video source gone",
       [&] {
         VideoReceiveStream gone = rig.stream;
         gone.delivery = std::make_shared<RecordingVideoDelivery>();
         rig.port.setVideoStream(7, gone);
       }},
  };
  for (const Step& step : steps) {
    rig.port.setVideoStream(7, rig.stream);
    rig.receive(record);
    const size_t delivered = rig.delivery->got.size();
    const size_t asked = rig.listener.video.size();
    step.apply();
    rig.receive(record);
    rig.receive(record);
    EXPECT_EQ(rig.delivery->got.size(), delivered) << step.name;
    EXPECT_EQ(rig.listener.video.size(), asked + 2) << step.name;
    EXPECT_FALSE(rig.port.hasVideoStream(7)) << step.name;
  }
  // Audio streams are apart from video ones.
  rig.port.setAudioStream(7, {0x77, rig.PortRig::delivery, nullptr});
  rig.port.removeAllVideo();
  EXPECT_TRUE(rig.port.hasAudioStream(7));
}

TEST(MediaReceivePortTest, VideoHooksSeeDeliveredPacketsWhileSet) {
  VideoRig rig;
  rig.port.setVideoStream(7, rig.stream);
  std::shared_ptr<AudioVideoSynchronizer> synchronizer = createAudioVideoSynchronizer();
  rig.port.setVideoSynchronizer(synchronizer);
  std::vector<bool> marks;
  rig.port.setVideoPacketMark([&marks](bool key_frame) {
    marks.push_back(key_frame);
    return !key_frame;  // done once a key frame came
  });
  // The observer drops bodies "drop", rewrites "tell" and passes the rest.
  int observed = 0;
  rig.port.setVideoPayloadHook([&observed](std::string& payload) {
    ++observed;
    if (payload.find("drop") != std::string::npos) return false;
    const size_t at = payload.find("tell");
    if (at != std::string::npos) payload.replace(at, 4, "TOLD");
    return true;
  });
  VideoPacketRecord dropped = videoOf(7, rtpOf(107, 0x55, "drop"));
  VideoPacketRecord told = videoOf(7, rtpOf(107, 0x55, "tell"));
  told.secondWord = 4321;
  VideoPacketRecord key = videoOf(7, rtpOf(107, 0x55), true);
  rig.receive(dropped);
  rig.receive(told);
  rig.receive(key);
  rig.receive(videoOf(7, rtpOf(107, 0x55)));
  EXPECT_EQ(observed, 4);
  ASSERT_EQ(rig.delivery->got.size(), 3u);
  EXPECT_EQ(rig.delivery->got[0].packet, rtpOf(107, 0x55, "TOLD"));
  // The chain's record is left as it came.
  EXPECT_EQ(told.payload, rtpOf(107, 0x55, "tell"));
  // Marked: the observer's packets only, until the key frame.
  EXPECT_EQ(marks, std::vector<bool>({false, true}));
  // The synchroniser's video timeline has the send time of the first
  // delivered packet of the RTP timestamp.
  EXPECT_EQ(synchronizer->getVideoSyncTime(7, 0, 9000), 4321u);

  // An observer that rewrites the SSRC sends the packet the full road.
  rig.port.setVideoPayloadHook([](std::string& payload) {
    payload[11] = 0x66;
    return true;
  });
  rig.receive(videoOf(7, rtpOf(107, 0x55)));
  EXPECT_EQ(rig.delivery->got.size(), 3u);
  ASSERT_EQ(rig.listener.video.size(), 1u);
  EXPECT_EQ(rig.listener.video[0].payload, rtpOf(107, 0x55));
  rig.port.setVideoPayloadHook(nullptr);
  rig.port.setVideoSynchronizer(nullptr);
  rig.receive(videoOf(7, rtpOf(107, 0x55)));
  EXPECT_EQ(rig.delivery->got.size(), 4u);
  EXPECT_EQ(marks.size(), 2u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
