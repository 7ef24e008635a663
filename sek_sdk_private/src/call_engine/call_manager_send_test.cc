// Send paths, the (1, 25) round trip, data streams, observer filters and the
// connection's sinks of the call manager.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"
#include "sek_sdk_private/src/call_engine/call_stats_logger.h"
#include "sek_sdk_private/src/call_engine/connection_media_sinks.h"
#include "sek_sdk_private/src/call_engine/data_stream_handler.h"
#include "sek_sdk_private/src/call_engine/resend_cache/media_send_makers.h"
#include "sek_sdk_private/src/call_types/data_stream_cache_view.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/sent_audio_cache_view.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/call_engine_fakes/recording_report_hook.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeEngineNotification;
using testing::FakeKemLinkManager;
using testing::FakePeerManager;

class SendFixture {
 public:
  explicit SendFixture(uint32_t uid = 7, commons::NetworkEngine* worker = nullptr) : uid_(uid) {
    CallServices services;
    if (worker != nullptr) services.networkEngine = [worker] { return worker; };
    services.makeLinkManager = [this](CallContext&, ICallManager&) { return links; };
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    services.tickMs = [this] { return tick; };
    services.media = defaultMediaSendMakers([this] { return static_cast<uint64_t>(tick); });
    context = std::make_unique<CallContext>(&engine, &notification, services);
    context->setPeerManager(peers);
  }
  ~SendFixture() { context.reset(); }

  CallManager& join() {
    JoinParams params;
    params.key = "appid-123";
    params.channelName = "room";
    params.uid = uid_;
    EXPECT_EQ(context->joinChannel(params), 0);
    context->setChannelId(99);
    return *static_cast<CallManager*>(context->getCallManager());
  }
  CallParameterHelper& helper() { return context->getCallParameterHelper(); }

  base::ParameterEngine engine;
  FakeEngineNotification notification;
  std::shared_ptr<FakeKemLinkManager> links = std::make_shared<FakeKemLinkManager>();
  std::shared_ptr<FakePeerManager> peers = std::make_shared<FakePeerManager>();
  int64_t tick = 1000;
  std::unique_ptr<CallContext> context;

 private:
  uint32_t uid_;
};

// Records what it is given; `Arg` is the chain's record type (the audio
// chains' is not const).
template <typename Packet, typename Arg = const Packet>
class RecordingFilter : public IPacketFilter<Arg> {
 public:
  int filter(Arg& packet) override {
    seen.push_back(packet);
    return 0;
  }
  std::vector<Packet> seen;
};

ConnectionAudioPacket audioPacket(uint16_t seq, bool relay, const std::string& payload) {
  ConnectionAudioPacket packet;
  packet.seq = seq;
  packet.codec = 0x42;
  packet.sentTime = 0x12345678;
  packet.relay = relay;
  packet.payload = payload;
  return packet;
}

TEST(CallManagerSendTest, RelayedAudioGoesToTheLinksAndPeerAudioRoundTrips) {
  SendFixture sender;
  CallManager& out = sender.join();
  ASSERT_EQ(out.audioSendChain().size(), 1u);  // the audio resend cache

  EXPECT_EQ(out.sendAudio(audioPacket(11, true, "relayed")), 0);
  ASSERT_EQ(sender.links->audioPackets.size(), 1u);
  EXPECT_EQ(sender.links->audioPackets[0].sequence, 11);
  EXPECT_EQ(sender.links->audioPackets[0].payload, "relayed");
  EXPECT_EQ(sender.links->audioPackets[0].uid, 0u);
  EXPECT_EQ(out.sendAudio(audioPacket(12, true, "")), 1);  // empty payload

  // Without the relay flag the packet travels as a (1, 25) peer message.
  sender.links->peerPayloads.clear();
  EXPECT_EQ(out.sendAudio(audioPacket(13, false, "direct")), 0);
  ASSERT_EQ(sender.links->peerPayloads.size(), 1u);
  EXPECT_EQ(sender.links->audioPackets.size(), 1u);

  SendFixture receiver(8);
  RecordingFilter<AudioPacketRecord, AudioPacketRecord> sink;
  MediaReceivers receivers;
  receivers.audioSink = &sink;
  receiver.context->setMediaReceivers(receivers);
  CallManager& in = receiver.join();
  PeerPacketRecord peer;
  peer.uid = 7;
  peer.receiveMs = 5000;
  peer.payload = sender.links->peerPayloads[0];
  in.onPeerPacket(peer, 0);
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(sink.seen[0].uid, 7u);
  EXPECT_EQ(sink.seen[0].sequence, 13);
  EXPECT_EQ(sink.seen[0].codec, 0x42);
  EXPECT_EQ(sink.seen[0].payload, "direct");
  EXPECT_EQ(sink.seen[0].receiveMs, 5000u);
  EXPECT_FALSE(sink.seen[0].relay);

  // A payload length running past the message drops it.
  peer.payload[peer.payload.size() - 8] = '\x7f';
  in.onPeerPacket(peer, 0);
  EXPECT_EQ(sink.seen.size(), 1u);
}

TEST(CallManagerSendTest, LocalAudioOffSendsNothing) {
  SendFixture f;
  CallManager& cm = f.join();
  f.context->localAudioMuteSignal.emit(true);
  EXPECT_NE(cm.sendAudio(audioPacket(1, true, "x")), 0);
  AudioFrameRecord frame;
  frame.payload = "frame";
  EXPECT_NE(cm.sendFrame(frame), 0);
  EXPECT_TRUE(f.links->audioPackets.empty());
  EXPECT_TRUE(f.links->audioLists.empty());
}

TEST(CallManagerSendTest, FramesLeaveThroughTheAssemblerWithFecParameters) {
  SendFixture f;
  f.engine.setParameters("{\"rtc.audio_fec\": [2, 1]}");
  CallManager& cm = f.join();
  ASSERT_NE(cm.packetAssembler(), nullptr);
  AudioFrameRecord frame;
  frame.payloadType = 3;
  frame.mark = 1;
  frame.payload = "a";
  frame.seq = 1;
  EXPECT_EQ(cm.sendFrame(frame), 0);
  EXPECT_TRUE(f.links->audioLists.empty());  // waits for two frames
  frame.seq = 2;
  frame.payload = "b";
  EXPECT_EQ(cm.sendFrame(frame), 0);
  ASSERT_EQ(f.links->audioLists.size(), 1u);
  ASSERT_EQ(f.links->audioLists[0].packets.size(), 2u);
  EXPECT_EQ(f.links->audioLists[0].packets[1].payload, "b");
  EXPECT_EQ(f.links->audioLists[0].packets[1].codec, 3);
}

TEST(CallManagerSendTest, VideoSendsAndTheResendCacheFollowsTheProfile) {
  SendFixture f;
  f.helper().setInt("rtc.channel_profile", 1);
  f.helper().setBool("rtc.video.enabled", true);
  f.context->setClientRole(kClientRoleBroadcaster);
  CallManager& cm = f.join();
  ASSERT_NE(cm.videoResendCache(), nullptr);
  IVideoResendCache* cache = cm.videoResendCache();

  // A key frame's packet carries the key-frame flag and, in the frame
  // byte that the writers copy into the header, the key-frame mark; a
  // delta frame's neither.
  struct Sent {
    uint16_t seq;
    uint8_t deltaFlag;
    const char* payload;
    bool key;
  };
  ConnectionVideoPacket packet;
  packet.packetsInFrame = 1;
  for (const Sent& sent : {Sent{300, 0, "key", true}, Sent{301, 1, "delta", false}}) {
    packet.seq = sent.seq;
    packet.deltaFlag = sent.deltaFlag;
    packet.payload = sent.payload;
    EXPECT_EQ(cm.sendVideo(packet), 0);
    ASSERT_FALSE(f.links->videoPackets.empty());
    const VideoPacketRecord& record = f.links->videoPackets.back();
    EXPECT_EQ(record.keyMark, sent.key) << sent.payload;
    EXPECT_EQ(record.flags & 0x4, sent.key ? 0x4u : 0u) << sent.payload;
    EXPECT_EQ(record.byte2, sent.key ? 0x08 : 0) << sent.payload;
    ASSERT_NE(cache->find(0, sent.seq), nullptr);
    EXPECT_EQ(cache->find(0, sent.seq)->payload, sent.payload);
  }
  ASSERT_EQ(f.links->videoPackets.size(), 2u);
  packet.payload.clear();
  EXPECT_EQ(cm.sendVideo(packet), 0);  // nothing to send
  EXPECT_EQ(f.links->videoPackets.size(), 2u);

  // A repeated set-up keeps the cache; the communication profile drops it.
  cm.mediaSetUp();
  EXPECT_EQ(cm.videoResendCache(), cache);
  // Applications cannot change the profile during a call: stored directly,
  // as the servers' fall-back to communication does.
  f.context->parameters().misc.channelProfile.setValue(base::ParameterValue::ofInt(0), true);
  cm.mediaSetUp();
  EXPECT_EQ(cm.videoResendCache(), nullptr);
  EXPECT_EQ(cm.videoSendChain().size(), 0u);
}

// After a rejoin each stream's first video on the new link is its key
// frame: the delta packets still coming from before are dropped until then,
// a second at most. A first join drops nothing.
TEST(CallManagerSendTest, ARejoinedLinkCarriesEachStreamsKeyFrameFirst) {
  SendFixture f;
  CallManager& cm = f.join();
  cm.onJoinSuccess(1);
  cm.onLinkStateChanged(1, kKemJoined);
  ConnectionVideoPacket packet;
  packet.packetsInFrame = 1;
  packet.payload = "video";
  auto send = [&](uint8_t delta, uint8_t minor) {
    packet.deltaFlag = delta;
    packet.minorFlag = minor;
    ++packet.seq;
    const size_t before = f.links->videoPackets.size();
    cm.sendVideo(packet);
    return f.links->videoPackets.size() > before;
  };
  EXPECT_TRUE(send(1, 0));
  cm.onLinkStateChanged(1, kKemLost);
  cm.onJoinSuccess(1);
  EXPECT_FALSE(send(1, 0));
  EXPECT_FALSE(send(1, 1));
  EXPECT_TRUE(send(0, 0));
  EXPECT_TRUE(send(1, 0));
  EXPECT_FALSE(send(1, 1));
  f.tick += CallManager::kRejoinKeyFrameWaitMs;
  EXPECT_TRUE(send(1, 1));
}

// The media of one sender through the links, the way receivers get it.
struct SentMedia {
  std::vector<AudioPacketRecord> relayed;
  std::string peer;
  AudioPacketList frames;
  VideoPacketRecord video;
};

SentMedia sendEverything(SendFixture& f, CallManager& cm) {
  SentMedia sent;
  EXPECT_EQ(cm.sendAudio(audioPacket(21, true, "relayed audio")), 0);
  f.links->peerPayloads.clear();
  EXPECT_EQ(cm.sendAudio(audioPacket(22, false, "peer audio")), 0);
  ConnectionVideoPacket video;
  video.seq = 31;
  video.payload = "video payload";
  EXPECT_EQ(cm.sendVideo(video), 0);
  AudioFrameRecord frame;
  frame.seq = 41;
  frame.payload = "frame payload";
  EXPECT_EQ(cm.sendFrame(frame), 0);
  if (!f.links->audioPackets.empty()) sent.relayed = f.links->audioPackets;
  if (!f.links->peerPayloads.empty()) sent.peer = f.links->peerPayloads.back();
  if (!f.links->audioLists.empty()) sent.frames = f.links->audioLists.back();
  if (!f.links->videoPackets.empty()) sent.video = f.links->videoPackets.back();
  return sent;
}

// A receiving call with sinks on every receive chain.
struct Receiver {
  explicit Receiver(const char* master_key) : f(8) {
    MediaReceivers receivers;
    receivers.audioSink = &audio;
    receivers.audioBatchSink = &batch;
    receivers.videoSink = &video;
    f.context->setMediaReceivers(receivers);
    cm = &f.join();
    f.helper().setString("rtc.encryption.master_key", master_key);
    cm->mediaSetUp();
  }
  void deliver(const SentMedia& sent) {
    for (const AudioPacketRecord& packet : sent.relayed) {
      AudioPacketList list;
      list.uid = 7;
      list.packets.push_back(packet);
      list.packets.back().uid = 7;
      cm->onAudioPackets(list);
    }
    // Receive times come from the call's clock.
    PeerPacketRecord peer;
    peer.uid = 7;
    peer.payload = sent.peer;
    cm->onPeerPacket(peer, 0);
    AudioPacketList frames = sent.frames;
    frames.uid = 7;
    cm->onAudioPackets(frames);
    VideoPacketRecord video_packet = sent.video;
    video_packet.uid = 7;
    video_packet.receiveMs = 0;
    cm->receiveVideoPacket(video_packet);
  }

  SendFixture f;
  CallManager* cm = nullptr;
  RecordingFilter<AudioPacketRecord, AudioPacketRecord> audio;
  RecordingFilter<AudioPacketList, AudioPacketList> batch;
  RecordingFilter<VideoPacketRecord> video;
};

TEST(CallManagerSendTest, MasterKeyEncryptsEverySendPathForReceiversWithTheKey) {
  SendFixture f;
  CallManager& cm = f.join();
  f.helper().setString("rtc.encryption.master_key", "secret");
  cm.mediaSetUp();
  ASSERT_NE(cm.mediaEncryption(), nullptr);
  EXPECT_FALSE(cm.mediaBlocked());
  const SentMedia sent = sendEverything(f, cm);
  ASSERT_EQ(sent.relayed.size(), 1u);
  // Nothing leaves in the clear.
  EXPECT_EQ(sent.relayed[0].payload.size(), std::string("relayed audio").size() + 29);
  EXPECT_EQ(sent.peer.find("peer audio"), std::string::npos);
  ASSERT_EQ(sent.frames.packets.size(), 1u);
  EXPECT_EQ(sent.frames.packets[0].payload.find("frame payload"), std::string::npos);
  EXPECT_EQ(sent.video.payload.find("video payload"), std::string::npos);

  Receiver good("secret");
  good.deliver(sent);
  ASSERT_EQ(good.batch.seen.size(), 2u);
  EXPECT_EQ(good.batch.seen[0].packets.at(0).payload, "relayed audio");
  EXPECT_EQ(good.batch.seen[1].packets.at(0).payload, "frame payload");
  ASSERT_EQ(good.audio.seen.size(), 1u);
  EXPECT_EQ(good.audio.seen[0].payload, "peer audio");
  ASSERT_EQ(good.video.seen.size(), 1u);
  EXPECT_EQ(good.video.seen[0].payload, "video payload");
  EXPECT_EQ(good.f.notification.count("onError"), 0);

  // The same bytes again are replays: dropped without an error.
  good.deliver(sent);
  EXPECT_EQ(good.batch.seen.size(), 2u);
  EXPECT_EQ(good.f.notification.count("onError"), 0);

  // Another key reads nothing; error 120 comes once per 2000 ms.
  Receiver other("another");
  other.deliver(sent);
  EXPECT_TRUE(other.batch.seen.empty());
  EXPECT_TRUE(other.audio.seen.empty());
  EXPECT_TRUE(other.video.seen.empty());
  EXPECT_EQ(other.f.notification.count("onError"), 1);
  EXPECT_EQ(other.f.notification.count("onEncryptionError"), 1);
  other.f.tick += 1999;
  other.deliver(sent);
  EXPECT_EQ(other.f.notification.count("onError"), 1);
  other.f.tick += 1;
  other.deliver(sent);
  EXPECT_EQ(other.f.notification.count("onError"), 2);

  // Clearing the key takes the filter out of the chains.
  f.helper().setString("rtc.encryption.master_key", "");
  cm.mediaSetUp();
  EXPECT_EQ(cm.mediaEncryption(), nullptr);
  EXPECT_EQ(cm.sendAudio(audioPacket(50, true, "clear")), 0);
  EXPECT_EQ(f.links->audioPackets.back().payload, "clear");
}

TEST(CallManagerSendTest, UnsupportedModeKeepsTheKeyAndDropsEverything) {
  SendFixture f;
  // The mode is taken before the join only.
  ASSERT_EQ(f.helper().setString("rtc.encryption.mode", "aes-128-ecb"), 0);
  CallManager& cm = f.join();
  f.helper().setString("rtc.encryption.master_key", "secret");
  cm.mediaSetUp();
  EXPECT_TRUE(cm.mediaBlocked());
  const int peer_sends = f.links->count("sendPeerPacket");
  ConnectionVideoPacket video;
  video.payload = "v";
  AudioFrameRecord frame;
  frame.payload = "f";
  EXPECT_NE(cm.sendAudio(audioPacket(1, true, "a")), 0);
  EXPECT_NE(cm.sendAudio(audioPacket(2, false, "a")), 0);
  EXPECT_NE(cm.sendVideo(video), 0);
  EXPECT_NE(cm.sendFrame(frame), 0);
  EXPECT_TRUE(f.links->audioPackets.empty());
  EXPECT_TRUE(f.links->videoPackets.empty());
  EXPECT_TRUE(f.links->audioLists.empty());
  EXPECT_EQ(f.links->count("sendPeerPacket"), peer_sends);
  EXPECT_EQ(f.notification.count("onError"), 1);
  EXPECT_EQ(f.notification.count("onEncryptionError"), 1);
  EXPECT_EQ(f.context->parameters().misc.encryptionMasterKey.value(), "secret");
  // A repeated set-up keeps the same filter: no second report.
  cm.mediaSetUp();
  EXPECT_EQ(f.notification.count("onError"), 1);
}

TEST(CallManagerSendTest, WithoutAFilterMakerAMasterKeyBlocksEverySendPath) {
  SendFixture f;
  f.context.reset();
  CallServices services;
  services.makeLinkManager = [&f](CallContext&, ICallManager&) { return f.links; };
  services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
    return nullptr;
  };
  services.media = defaultMediaSendMakers();
  services.media.makeEncryption = nullptr;
  f.context = std::make_unique<CallContext>(&f.engine, &f.notification, services);
  f.context->setPeerManager(f.peers);
  CallManager& cm = f.join();
  f.helper().setString("rtc.encryption.master_key", "secret");
  cm.mediaSetUp();
  EXPECT_TRUE(cm.mediaBlocked());
  EXPECT_NE(cm.sendAudio(audioPacket(1, true, "a")), 0);
  EXPECT_TRUE(f.links->audioPackets.empty());
  EXPECT_EQ(f.notification.count("onError"), 1);
}

TEST(CallManagerSendTest, CustomMessagesPickTheirRoute) {
  SendFixture f;
  CallManager& cm = f.join();
  RtcpPacketRecord via_server;
  via_server.uid = 9;
  via_server.flag = 1;
  via_server.payload = "s";
  cm.sendMessageType101(via_server);
  EXPECT_EQ(f.links->count("sendRawBytesViaServer"), 1);
  RtcpPacketRecord plain = via_server;
  plain.flag = 0;
  const size_t before = f.links->peerPayloads.size();
  cm.sendMessageType101(plain);
  MediaControlRecord control;
  control.value = 9;
  control.payload = "c";
  cm.sendMessageType100(control);
  EXPECT_EQ(f.links->peerPayloads.size(), before + 2);
  EXPECT_EQ(f.links->count("sendRawBytes"), 0);

  // A kind-101 message in the uri 31 form switches the sends to raw.
  SendFixture other(9);
  CallManager& peer = other.join();
  PeerPacketRecord packet;
  packet.uid = 7;
  packet.payload = f.links->peerPayloads[before];
  peer.onPeerPacket(packet, 0);
  ASSERT_TRUE(peer.directMessages());
  peer.sendMessageType100(control);
  EXPECT_EQ(other.links->count("sendRawBytes"), 1);
}

class RecordingVideoMessages : public IVideoSinkMessages, public IMediaControlReceiver {
 public:
  void onCustomMessage(int kind, uint32_t uid, const std::string& payload) override {
    lines.push_back("custom " + std::to_string(kind) + " " + std::to_string(uid) + " " + payload);
  }
  void onRtcpFeedback(uint32_t uid, int32_t kind, const std::string& payload) override {
    lines.push_back("rtcp " + std::to_string(uid) + " " + std::to_string(kind) + " " + payload);
  }
  void onMediaControl(uint32_t value, const std::string& payload) override {
    lines.push_back("control " + std::to_string(value) + " " + payload);
  }
  std::vector<std::string> lines;
};

TEST(CallManagerSendTest, FeedbackControlAndQosReachTheirReceivers) {
  SendFixture f;
  RecordingVideoMessages messages;
  RecordingFilter<PeerPacketRecord> hub;
  MediaReceivers receivers;
  receivers.videoMessages = &messages;
  receivers.mediaControl = &messages;
  receivers.hubPeer = &hub;
  f.context->setMediaReceivers(receivers);
  f.peers->peers = {5};
  CallManager& cm = f.join();
  std::vector<std::string> qos;
  cm.setQosObserver(
      [&](uint32_t uid, const std::string& m) { qos.push_back(std::to_string(uid) + m); });
  cm.onVideoRtcpFeedback(5, 2, "fb");
  cm.forwardMediaControl(6, "mc");

  SendFixture sender(5);
  CallManager& out = sender.join();
  ASSERT_EQ(out.sendQosMessage("q"), 0);
  MediaControlRecord control;
  control.value = 7;
  control.payload = "hi";
  out.sendMessageType100(control);
  PeerPacketRecord packet;
  packet.uid = 5;
  for (size_t i = sender.links->peerPayloads.size() - 2; i < sender.links->peerPayloads.size();
       ++i) {
    packet.payload = sender.links->peerPayloads[i];
    cm.onPeerPacketTimed(packet, 0);
  }
  EXPECT_EQ(messages.lines,
            (std::vector<std::string>{"rtcp 5 2 fb", "control 6 mc", "custom 100 5 hi"}));
  EXPECT_EQ(qos, std::vector<std::string>{"5q"});
  EXPECT_EQ(hub.seen.size(), 2u);

  // A summary from a user who is not online (5 has left, 6 was never known)
  // is dropped on both paths before the hub, which would bring it online.
  const std::string summary = sender.links->peerPayloads[sender.links->peerPayloads.size() - 2];
  f.peers->peers.clear();
  for (uint32_t uid : {5u, 6u}) {
    packet.uid = uid;
    packet.payload = summary;
    cm.onPeerPacketTimed(packet, 0);
    cm.onPeerPacket(packet, 0);
  }
  EXPECT_EQ(qos, std::vector<std::string>{"5q"});
  EXPECT_EQ(hub.seen.size(), 2u);
}

class RecordingHook : public IDataStreamHook {
 public:
  RecordingHook(std::vector<std::string>* log, std::string name, int answer)
      : log_(log), name_(std::move(name)), answer_(answer) {}
  int onStreamMessage(const DataStreamMessage&) override {
    log_->push_back(name_);
    return answer_;
  }
  int onStreamSync(const DataStreamMessage&) override {
    log_->push_back(name_ + " sync");
    return 0;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  int answer_;
};

TEST(DataStreamHandlerTest, HooksRunByPriorityAndUnconsumedMessagesAreDeliveredOnce) {
  base::ParameterEngine engine;
  FakeEngineNotification notification;
  CallContext context(&engine, &notification);
  std::vector<std::string> log;
  std::vector<DataStreamMessage> sent;
  DataStreamHandler handler(context, [&](const DataStreamMessage& m) {
    sent.push_back(m);
    return 0;
  });
  RecordingHook late(&log, "late", 0);
  RecordingHook early(&log, "early", 0);
  handler.addReceiveHook(&late, 1);
  handler.addReceiveHook(&early, 0);
  DataStreamMessage message;
  message.uid = 4;
  message.streamWord = 2;
  message.payload = "data";
  EXPECT_EQ(handler.onStreamMessage(message), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(notification.count("onStreamMessage"), 1);

  RecordingHook consumer(&log, "consumer", 3);
  handler.addReceiveHook(&consumer, 0);
  log.clear();
  EXPECT_EQ(handler.onStreamMessage(message), 3);
  EXPECT_EQ(notification.count("onStreamMessage"), 1);
  handler.onStreamSync(message);

  EXPECT_EQ(handler.sendStreamMessage(0x8001, 5, "r"), 0);
  EXPECT_EQ(handler.sendStreamMessage(0x0002, 6, "u"), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(static_cast<uint16_t>(sent[0].streamWord), 0x8001);
  EXPECT_EQ(sent[0].linkIndex, -1);
  ASSERT_NE(handler.sendCache().find(0x8001, 5), nullptr);
  EXPECT_EQ(handler.sendCache().find(0x0002, 6), nullptr);

  DataStreamHandler unlinked(context, nullptr);
  EXPECT_EQ(unlinked.sendStreamMessage(1, 1, "x"), -1);
}

TEST(DataStreamHandlerTest, ReliableCacheKeeps256PerStreamFor5000Ms) {
  int64_t now = 0;
  ReliableStreamSendCache cache([&] { return now; });
  DataStreamMessage message;
  message.streamWord = static_cast<int16_t>(0x8003);
  for (uint32_t seq = 0; seq < 300; ++seq) {
    message.sequence = seq;
    cache.onStreamMessage(message);
  }
  EXPECT_EQ(cache.size(0x8003), ReliableStreamSendCache::kMaxPerStream);
  EXPECT_EQ(cache.find(0x8003, 43), nullptr);
  EXPECT_NE(cache.find(0x8003, 299), nullptr);
  now = 4999;
  EXPECT_NE(cache.find(0x8003, 299), nullptr);
  now = 5000;
  EXPECT_EQ(cache.find(0x8003, 299), nullptr);
}

TEST(CallManagerSendTest, SendStreamMessageUsesTheCallsHandler) {
  SendFixture f;
  CallManager& cm = f.join();
  EXPECT_EQ(cm.sendStreamMessage(0x8001, 1, "hello"), 0);
  ASSERT_EQ(f.links->streamMessages.size(), 1u);
  EXPECT_EQ(f.links->streamMessages[0].payload, "hello");
  EXPECT_NE(cm.dataStreamHandler().sendCache().find(0x8001, 1), nullptr);
  EXPECT_EQ(f.notification.count("onStreamMessage"), 0);
  DataStreamMessage incoming;
  incoming.uid = 3;
  incoming.streamWord = 1;
  incoming.payload = "in";
  cm.onDataStreamMessage(incoming);
  EXPECT_EQ(f.notification.count("onStreamMessage"), 1);
}

// What the media-relay clients reach through the call manager's views: they
// find them by a cross-cast of the context's call manager.
IKemCallManagerViews& viewsOf(SendFixture& f) {
  IKemCallManagerViews* views = kemCallManagerViews(f.context->getCallManager());
  EXPECT_NE(views, nullptr);
  return *views;
}

TEST(CallManagerViewsTest, SentAudioComesBackGroupedFromTheAssembler) {
  SendFixture f;
  CallManager& cm = f.join();
  IKemCallManagerViews& views = viewsOf(f);
  ASSERT_NE(views.sentAudioCache(), nullptr);
  AudioFrameRecord frame;
  frame.payloadType = 0x21;
  frame.streamKey = 0x0102;
  frame.mark = 1;
  for (uint16_t seq = 1; seq <= 5; ++seq) {
    frame.seq = seq;
    frame.timestamp = seq * 160u;
    frame.payload = "frame" + std::to_string(seq);
    ASSERT_EQ(cm.sendFrame(frame), 0);
  }
  ASSERT_EQ(f.links->audioLists.size(), 5u);

  // 2 and 3 go again, one per group as they were sent; 40 was never sent.
  std::vector<SentAudioGroup> groups;
  views.sentAudioCache()->lookupSentAudio({2, 3, 40}, groups);
  EXPECT_TRUE(groups.empty());  // the highest number must be cached
  views.sentAudioCache()->lookupSentAudio({2, 3}, groups);
  ASSERT_EQ(groups.size(), 2u);
  for (size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(groups[i].key, 0x0102);
    EXPECT_EQ(groups[i].flags, 0x21);
    ASSERT_EQ(groups[i].packets.size(), 1u);
    const AudioPacketRecord& packet = groups[i].packets[0];
    EXPECT_EQ(packet.sequence, 2 + i);
    EXPECT_EQ(packet.timestamp, (2 + i) * 160u);
    EXPECT_EQ(packet.codec, 0x21);
    EXPECT_EQ(packet.word, 1u);
    EXPECT_EQ(packet.payload, "frame" + std::to_string(2 + i));
  }
  // The lookup sends nothing itself.
  EXPECT_EQ(f.links->audioLists.size(), 5u);

  // Without audio resend the assembler keeps one frame: no cache.
  SendFixture plain;
  plain.engine.setParameters("{\"rtc.audio_resend\": false}");
  plain.join();
  EXPECT_EQ(viewsOf(plain).sentAudioCache(), nullptr);
}

// The audio a call sends packet by packet (the engine's way) goes past the
// assembler: a peer's request finds it among the audio resend cache's
// copies, consecutive packets in one group, and the relayed packets only.
TEST(CallManagerViewsTest, SentAudioPacketsComeBackFromTheResendCache) {
  SendFixture f;
  CallManager& cm = f.join();
  IKemCallManagerViews& views = viewsOf(f);
  ASSERT_NE(views.sentAudioCache(), nullptr);
  for (uint16_t seq = 10; seq <= 15; ++seq) {
    ASSERT_EQ(cm.sendAudio(audioPacket(seq, seq != 13, "packet" + std::to_string(seq))), 0);
  }
  ConnectionAudioPacket other_codec = audioPacket(16, true, "packet16");
  other_codec.codec = 0x43;
  ASSERT_EQ(cm.sendAudio(other_codec), 0);
  ASSERT_EQ(f.links->audioPackets.size(), 6u);

  struct Case {
    std::set<uint16_t> asked;
    // The sequences of each group found, in order.
    std::vector<std::vector<uint16_t>> groups;
  };
  const Case cases[] = {
      {{11, 12}, {{11, 12}}},
      {{10, 12}, {{10}, {12}}},
      // 13 went to a peer directly, not through the relay; 40 never went.
      {{12, 13, 14, 40}, {{12}, {14}}},
      {{14, 15, 16}, {{14, 15}, {16}}},
      {{40}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.asked));
    std::vector<SentAudioGroup> groups;
    views.sentAudioCache()->lookupSentAudio(c.asked, groups);
    ASSERT_EQ(groups.size(), c.groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      ASSERT_EQ(groups[g].packets.size(), c.groups[g].size());
      for (size_t i = 0; i < groups[g].packets.size(); ++i) {
        const AudioPacketRecord& packet = groups[g].packets[i];
        const uint16_t seq = c.groups[g][i];
        EXPECT_EQ(packet.sequence, seq);
        EXPECT_EQ(packet.timestamp, 0x5678);
        EXPECT_EQ(packet.codec, seq == 16 ? 0x43 : 0x42);
        EXPECT_EQ(groups[g].flags, packet.codec);
        EXPECT_EQ(packet.word, 0u);
        EXPECT_EQ(packet.payload, "packet" + std::to_string(seq));
      }
    }
  }
  // The lookup sends nothing itself.
  EXPECT_EQ(f.links->audioPackets.size(), 6u);
}

// A group holds no more than one media-relay packet of the assembler.
TEST(CallManagerViewsTest, ResentAudioPacketsAreGroupedWithinOnePacketsRoom) {
  SendFixture f;
  CallManager& cm = f.join();
  std::set<uint16_t> asked;
  for (uint16_t seq = 1; seq <= 4; ++seq) {
    ASSERT_EQ(cm.sendAudio(audioPacket(seq, true, std::string(500, 'a'))), 0);
    asked.insert(seq);
  }
  std::vector<SentAudioGroup> groups;
  viewsOf(f).sentAudioCache()->lookupSentAudio(asked, groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].packets.size(), 2u);
  EXPECT_EQ(groups[1].packets.size(), 2u);
}

TEST(CallManagerViewsTest, DataStreamCacheStatisticsAndPayloadsReachTheCall) {
  SendFixture f;
  CallManager& cm = f.join();
  IKemCallManagerViews& views = viewsOf(f);
  // No data stream yet: no cache.
  EXPECT_EQ(views.dataStreamCache(), nullptr);
  ASSERT_EQ(cm.sendStreamMessage(0x8001, 17, "kept"), 0);
  ASSERT_EQ(cm.sendStreamMessage(0x0002, 18, "unreliable"), 0);
  ASSERT_NE(views.dataStreamCache(), nullptr);
  DataStreamMessage found;
  ASSERT_TRUE(views.dataStreamCache()->lookupDataStream(0x8001, 17, found));
  EXPECT_EQ(found.payload, "kept");
  EXPECT_EQ(found.sequence, 17u);
  EXPECT_EQ(found.streamWord, static_cast<int16_t>(0x8001));
  EXPECT_FALSE(views.dataStreamCache()->lookupDataStream(0x8001, 16, found));
  EXPECT_FALSE(views.dataStreamCache()->lookupDataStream(0x0002, 18, found));

  // Sent peer bytes add up in the join's statistics.
  views.addSentBytes(100);
  views.addSentBytes(28);
  ASSERT_NE(cm.statsLogger(), nullptr);
  EXPECT_EQ(cm.statsLogger()->sentBytes(), 128u);
  views.addReceivedPeerBytes(60);
  EXPECT_EQ(cm.statsLogger()->receivedPeerBytes(), 60u);

  // A resent message is received like a first copy (the peer manager's
  // hook, absent here, would drop a duplicate).
  DataStreamMessage resent;
  resent.uid = 3;
  resent.streamWord = 1;
  resent.sequence = 4;
  resent.payload = "again";
  views.onDataStreamResend(resent);
  EXPECT_EQ(f.notification.count("onStreamMessage"), 1);

  // Relayed payloads go to the receiver the connection registered.
  views.onPeerPayload(5, "dropped", 1);  // none registered yet
  class Payloads : public IPeerPayloadReceiver {
   public:
    void onPeerPayload(uint32_t uid, std::string payload, int32_t flag) override {
      seen.push_back(std::to_string(uid) + ":" + payload + ":" + std::to_string(flag));
    }
    std::vector<std::string> seen;
  } payloads;
  MediaReceivers receivers;
  receivers.peerPayload = &payloads;
  f.context->setMediaReceivers(receivers);
  views.onPeerPayload(6, "opaque", 1);
  EXPECT_EQ(payloads.seen, std::vector<std::string>{"6:opaque:1"});
}

class ScriptedObserver : public ITransportPacketObserver {
 public:
  bool onSendAudioPacket(std::string& payload) override { return edit("send audio", payload); }
  bool onSendVideoPacket(std::string& payload) override { return edit("send video", payload); }
  bool onReceiveAudioPacket(std::string& payload) override {
    return edit("receive audio", payload);
  }
  bool onReceiveVideoPacket(std::string& payload) override {
    return edit("receive video", payload);
  }
  std::vector<std::string> seen;
  bool allow = true;

 private:
  bool edit(const std::string& what, std::string& payload) {
    seen.push_back(what + " " + payload);
    payload = "<" + payload + ">";
    return allow;
  }
};

TEST(PacketObserverFilterTest, ShowsPayloadsByDirectionReplacesAndDrops) {
  ScriptedObserver observer;
  PacketObserverFilter filter(&observer);
  AudioPacketRecord audio;
  audio.relay = true;
  audio.payload = "a";
  EXPECT_EQ(filter.filter(audio), 0);
  EXPECT_EQ(audio.payload, "<a>");
  audio.relay = false;  // not shown
  EXPECT_EQ(filter.filter(audio), 0);
  VideoPacketRecord video;
  video.uid = 3;
  video.payload = "v";
  observer.allow = false;
  EXPECT_EQ(filter.filter(video), 1);
  EXPECT_EQ(observer.seen, (std::vector<std::string>{"send audio a", "receive video v"}));
  EXPECT_EQ(filter.passed(), 1u);
  EXPECT_EQ(filter.dropped(), 1u);
}

// The send paths show the application what they send, before the call
// protects it: packets through the first filter, frames through the second;
// an observer registered during the call, or in place of another, takes
// over from the next packet, and one that refuses drops it.
TEST(PacketObserverFilterTest, TheSendPathsShowEverySentPayloadToTheObserverOfTheMoment) {
  SendFixture f;
  f.helper().setInt("rtc.channel_profile", 1);
  f.helper().setBool("rtc.video.enabled", true);
  f.context->setClientRole(kClientRoleBroadcaster);
  CallManager& cm = f.join();
  EXPECT_EQ(cm.getPacketObserverFilter(), nullptr);
  EXPECT_EQ(cm.getSecondObserverFilter(), nullptr);
  EXPECT_EQ(cm.getReservedFilter(), nullptr);
  EXPECT_EQ(cm.sendAudio(audioPacket(1, true, "before")), 0);

  ScriptedObserver first;
  f.context->setTransportPacketObserver(&first);
  EXPECT_EQ(cm.sendAudio(audioPacket(2, true, "a")), 0);
  ConnectionVideoPacket video;
  video.seq = 5;
  video.packetsInFrame = 1;
  video.payload = "v";
  EXPECT_EQ(cm.sendVideo(video), 0);
  AudioFrameRecord frame;
  frame.mark = 1;
  frame.payload = "f";
  EXPECT_EQ(cm.sendFrame(frame), 0);
  ASSERT_NE(cm.getSecondObserverFilter(), nullptr);
  EXPECT_EQ(first.seen, (std::vector<std::string>{"send audio a", "send video v", "send audio f"}));
  ASSERT_EQ(f.links->audioPackets.size(), 2u);
  EXPECT_EQ(f.links->audioPackets[1].payload, "<a>");
  ASSERT_EQ(f.links->videoPackets.size(), 1u);
  EXPECT_EQ(f.links->videoPackets[0].payload, "<v>");

  ScriptedObserver second;
  second.allow = false;
  f.context->setTransportPacketObserver(&second);
  EXPECT_EQ(cm.sendAudio(audioPacket(3, true, "b")), 1);
  EXPECT_EQ(cm.sendVideo(video), 1);
  EXPECT_EQ(first.seen.size(), 3u);
  EXPECT_EQ(second.seen, (std::vector<std::string>{"send audio b", "send video v"}));
  EXPECT_EQ(f.links->audioPackets.size(), 2u);
  EXPECT_EQ(f.links->videoPackets.size(), 1u);
  EXPECT_EQ(cm.getPacketObserverFilter()->dropped(), 2u);
}

class RecordingConnection : public IAudioRecordReceiver,
                            public IMediaPacketReceiver,
                            public IMediaReceiveListener {
 public:
  // The port holds no stream here: each packet comes as a first one.
  void onFirstAudioPacket(AudioPacketRecord& packet) override { receiveAudioPacket(packet); }
  void onFirstVideoPacket(ConnectionVideoPacket& packet) override { receiveVideoPacket(packet); }
  int receiveAudioPacket(AudioPacketRecord& packet) override {
    audioBytes.push_back(packet.payload.data());
    lines.push_back("audio " + std::to_string(packet.uid) + " " + std::to_string(packet.sequence) +
                    " " + packet.payload);
    return 0;
  }
  int receiveVideoPacket(ConnectionVideoPacket& packet) override {
    lines.push_back("video " + std::to_string(packet.uid) + " " + std::to_string(packet.seq) +
                    " key " + std::to_string(packet.deltaFlag == 0) + " " + packet.payload);
    return 0;
  }
  int receiveRtcpPacket(RtcpPacketRecord& packet) override {
    lines.push_back("rtcp " + std::to_string(packet.uid) + " " + packet.payload);
    return 0;
  }
  int receiveVideoReportPacket(VideoReportPacketRecord& packet) override {
    lines.push_back("report " + std::to_string(packet.uid) + " " + std::to_string(packet.type));
    return 0;
  }
  int receiveBroadcastControlPacket(MediaControlRecord& packet) override {
    lines.push_back("control " + std::to_string(packet.value) + " " + packet.payload);
    return 0;
  }
  std::vector<std::string> lines;
  // Where each audio payload's bytes were when the connection got them.
  std::vector<const char*> audioBytes;
};

TEST(ConnectionMediaSinksTest, ChainEndsBecomeConnectionRecords) {
  RecordingConnection connection;
  ConnectionMediaSinks sinks(&connection);
  MediaReceivePort port(&connection);
  RecordingFilter<VideoPacketRecord> hub;
  MediaReceivers receivers;
  receivers.hubVideo = &hub;
  receivers = sinks.withSinks(receivers, &port);
  EXPECT_EQ(receivers.hubVideo, &hub);

  SendFixture f;
  f.context->setMediaReceivers(receivers);
  CallManager& cm = f.join();
  VideoPacketRecord video;
  video.uid = 4;
  video.sequence = 9;
  video.flags = 0x4;
  video.payload = "v";
  EXPECT_EQ(cm.receiveVideoPacket(video), 0);
  AudioPacketList batch;
  batch.uid = 4;
  batch.packets.resize(2);
  batch.packets[0].sequence = 1;
  batch.packets[1].sequence = 2;
  cm.onAudioPackets(batch);
  cm.onVideoRtcpFeedback(4, 3, "x");
  cm.forwardMediaControl(4, "m");
  receivers.videoMessages->onCustomMessage(101, 4, "c");
  EXPECT_EQ(connection.lines,
            (std::vector<std::string>{"video 4 9 key 1 v", "audio 4 1 ", "audio 4 2 ", "report 4 3",
                                      "control 4 m", "rtcp 4 c"}));
  EXPECT_EQ(hub.seen.size(), 1u);
}

// The call takes a received list as it is: without a key its payloads go
// on to the connection in the storage the relay client filled.
TEST(ConnectionMediaSinksTest, ReceivedAudioPayloadsReachTheConnectionUncopied) {
  RecordingConnection connection;
  ConnectionMediaSinks sinks(&connection);
  MediaReceivePort port(&connection);
  SendFixture f;
  f.context->setMediaReceivers(sinks.withSinks(MediaReceivers(), &port));
  CallManager& cm = f.join();
  AudioPacketList batch;
  batch.uid = 4;
  batch.packets.resize(2);
  batch.packets[0].sequence = 1;
  batch.packets[0].payload = std::string(300, 'a');
  batch.packets[1].sequence = 2;
  batch.packets[1].payload = std::string(500, 'b');
  const std::vector<const char*> held = {batch.packets[0].payload.data(),
                                         batch.packets[1].payload.data()};
  EXPECT_TRUE(cm.onAudioPackets(batch));
  EXPECT_EQ(connection.lines, (std::vector<std::string>{"audio 4 1 " + std::string(300, 'a'),
                                                        "audio 4 2 " + std::string(500, 'b')}));
  EXPECT_EQ(connection.audioBytes, held);
}

TEST(CallManagerReactionTest, ParameterObserversAndLocalMediaEvents) {
  SendFixture f;
  f.helper().setInt("rtc.channel_profile", 1);
  f.helper().setBool("rtc.video.enabled", true);
  f.context->setClientRole(kClientRoleBroadcaster);
  CallManager& cm = f.join();

  // "rtc.audio_fec" takes (n, k) only with k below n.
  EXPECT_NE(f.engine.setParameters("{\"rtc.audio_fec\": [3, 3]}"), 0);
  EXPECT_EQ(f.engine.setParameters("{\"rtc.audio_fec\": [2, 1]}"), 0);
  AudioFrameRecord frame;
  frame.mark = 1;
  frame.payload = "a";
  cm.sendFrame(frame);
  EXPECT_TRUE(f.links->audioLists.empty());  // waits for the second frame
  // Disabled local audio forgets the pending frame.
  f.context->localAudioEnabledSignal.emit(false);
  frame.seq = 1;
  cm.sendFrame(frame);
  EXPECT_TRUE(f.links->audioLists.empty());

  // The local-video-enabled event keeps an existing cache, drops it when
  // disabled and makes a new one when enabled again.
  IVideoResendCache* cache = cm.videoResendCache();
  ASSERT_NE(cache, nullptr);
  f.context->localVideoEnabledSignal.emit(true);
  EXPECT_EQ(cm.videoResendCache(), cache);
  f.context->localVideoEnabledSignal.emit(false);
  EXPECT_EQ(cm.videoResendCache(), nullptr);
  EXPECT_EQ(cm.videoSendChain().size(), 0u);
  f.context->localVideoEnabledSignal.emit(true);
  EXPECT_NE(cm.videoResendCache(), nullptr);
  EXPECT_EQ(cm.videoSendChain().size(), 1u);

  // "rtc.video.capture" sends the peer state.
  const int peer_sends = f.links->count("sendPeerPacket");
  f.helper().setBool("rtc.video.capture", true);
  EXPECT_EQ(f.links->count("sendPeerPacket"), peer_sends + 1);
  EXPECT_EQ(cm.countFlaggedLinks(), 0);
}

TEST(CallManagerReactionTest, NetworkChangeTransportResetAndCrashContext) {
  std::vector<std::string> saved;
  SendFixture f;
  CallServices services = f.context->services();
  services.saveCrashContext = [&](const std::string& sid, const std::string& channel, int32_t type,
                                  int32_t role) {
    saved.push_back(sid + "|" + channel + "|" + std::to_string(type) + "|" + std::to_string(role));
  };
  f.context = std::make_unique<CallContext>(&f.engine, &f.notification, services);
  f.context->setPeerManager(f.peers);
  f.context->setNetworkType(kNetworkWifi);
  CallManager& cm = f.join();
  std::vector<int32_t> counters;
  std::vector<int32_t> network_types;
  SignalSubscriber listener;
  f.context->counterSignal.connect(&listener, [&](const std::vector<CounterEntry>& entries) {
    for (const CounterEntry& e : entries) counters.push_back(e.id * 100 + e.value);
  });
  f.context->networkChangedSignal.connect(
      &listener, [&](bool, int32_t, int32_t type) { network_types.push_back(type); });
  cm.onNetworkTypeChanged(false, kNetworkWifi, kNetworkMobile4G);
  EXPECT_EQ(network_types, std::vector<int32_t>{kNetworkMobile4G});
  EXPECT_EQ(counters, std::vector<int32_t>{4500 + kNetworkMobile4G});

  cm.onTransportReset();  // not connected: nothing
  EXPECT_EQ(cm.getConnectionState(), kConnectionConnecting);
  cm.onJoinSuccess(1);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(saved[0].find("|room|"), std::string::npos);
  cm.onTransportReset();
  EXPECT_EQ(cm.getConnectionState(), kConnectionReconnecting);
  listener.disconnectAllSignals();
}

TEST(CallManagerForwardTest, VideoRetransferFollowsTheResendKeyAndReportsGoToTheLinks) {
  SendFixture f;
  CallManager& cm = f.join();
  const std::vector<uint16_t> sequences = {4, 5};
  ASSERT_EQ(f.helper().setBool("rtc.video_resend", false), 0);
  cm.requestVideoRetransfer(3, 100, sequences, true);
  EXPECT_EQ(f.links->count("requestVideoRetransfer"), 0);
  ASSERT_EQ(f.helper().setBool("rtc.video_resend", true), 0);
  cm.requestVideoRetransfer(3, 100, sequences, true);
  EXPECT_EQ(f.links->last(), "requestVideoRetransfer(3,100,2,1)");
  cm.forwardPeerReport("report");
  EXPECT_EQ(f.links->last(), "forwardPeerReport(6)");
}

// A packed receive report as the audio stream manager makes it: length 42,
// server type 1, uri 35, then 36 body bytes that tell `uid` apart.
std::string receiveReport(uint8_t uid) {
  std::string bytes = {'\x2a', '\0', '\x01', '\0', '\x23', '\0'};
  for (uint8_t i = 0; i < 36; ++i) bytes.push_back(static_cast<char>(uid + i));
  return bytes;
}

TEST(CallManagerForwardTest, AudioReceiveReportsLeaveForTheLinksAsTheyStand) {
  SendFixture f;
  CallManager& cm = f.join();
  (void)cm;
  f.links->clearCalls();
  f.links->peerReports.clear();
  const std::string first = receiveReport(7);
  const std::string second = receiveReport(9);
  ASSERT_EQ(first.size(), 42u);
  f.context->audioReceiveReportSignal.emit(first, 0, 0, 1200, 15);
  f.context->audioReceiveReportSignal.emit(second, 0, 0, 0, 0);
  EXPECT_EQ(f.links->count("forwardPeerReport"), 2);
  EXPECT_EQ(f.links->peerReports, (std::vector<std::string>{first, second}));
}

TEST(CallReportHooksTest, MadeWithTheCallAndGoneInReverseOrder) {
  std::vector<std::string> journal;
  std::vector<CallStatsLogger*> registered;
  SendFixture f;
  CallServices services = f.context->services();
  services.makeCallEventReporter = [&](CallContext& c) {
    return std::make_unique<testing::RecordingReportHook>(c, "event", &journal);
  };
  services.makeCallQualityReporter = [&](CallContext& c) {
    return std::make_unique<testing::RecordingReportHook>(c, "quality", &journal);
  };
  services.readCache = [](const std::string& key) {
    return key == "lastsid" ? std::string("old-sid") : std::string();
  };
  services.registerStatsLogger = [&](CallStatsLogger* logger) { registered.push_back(logger); };
  services.unregisterStatsLogger = [&](CallStatsLogger* logger) {
    registered.erase(std::remove(registered.begin(), registered.end(), logger), registered.end());
  };
  f.context = std::make_unique<CallContext>(&f.engine, &f.notification, services);
  CallManager& cm = f.join();
  EXPECT_EQ(journal,
            (std::vector<std::string>{"event made", "quality made", "event join prev=old-sid",
                                      "quality join prev=old-sid"}));
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], cm.getCallStatsLogger());
  journal.clear();
  ASSERT_EQ(f.context->leaveChannel(), 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"event leave", "quality leave", "quality gone",
                                               "event gone"}));
  EXPECT_TRUE(registered.empty());
}

// Two calls whose statistics read one worker's traffic: each counts from
// its own start, and a call joining later neither resets nor steps back the
// totals of the call already running.
TEST(CallStatsLoggerTest, TwoCallsOnOneWorkerCountFromTheirOwnStart) {
  commons::NetworkEngine worker(false);
  worker.countReceived(700);  // before either call
  SendFixture first(7, &worker);
  BasicCallStatsLogger* a = first.join().statsLogger();
  ASSERT_NE(a, nullptr);
  a->tick(false);
  worker.countReceived(4000);
  first.tick += 2000;
  a->tick(false);
  CallStatsRecord record;
  a->fillCallStats(record);
  EXPECT_EQ(record.rxBytes, 4000u);
  EXPECT_EQ(record.rxKBitRate, 16);

  SendFixture second(8, &worker);
  BasicCallStatsLogger* b = second.join().statsLogger();
  ASSERT_NE(b, nullptr);
  b->tick(false);
  worker.countReceived(1000);
  first.tick += 2000;
  second.tick += 2000;
  a->tick(false);
  b->tick(false);
  a->fillCallStats(record);
  EXPECT_EQ(record.rxBytes, 5000u);
  EXPECT_EQ(record.rxKBitRate, 4);
  CallStatsRecord other;
  b->fillCallStats(other);
  EXPECT_EQ(other.rxBytes, 1000u);
  EXPECT_EQ(other.rxKBitRate, 4);
}

// Every medium and direction the call carries reaches its own figure of the
// application's record (each amount distinct, so a swap shows).
TEST(CallStatsLoggerTest, AudioAndVideoBothWaysReachTheRecord) {
  SendFixture f;
  f.helper().setBool("rtc.video.enabled", true);
  CallManager& cm = f.join();
  BasicCallStatsLogger* logger = cm.statsLogger();
  ASSERT_NE(logger, nullptr);
  logger->tick(false);

  EXPECT_EQ(cm.sendAudio(audioPacket(1, true, std::string(600, 'a'))), 0);
  EXPECT_EQ(cm.sendAudio(audioPacket(2, false, std::string(400, 'p'))), 0);
  ConnectionVideoPacket video;
  video.seq = 1;
  video.packetsInFrame = 1;
  video.payload = std::string(3000, 'v');
  EXPECT_EQ(cm.sendVideo(video), 0);
  // Received: a relayed batch, a peer's direct audio and a video packet.
  AudioPacketList batch;
  batch.uid = 4;
  batch.packets.resize(2);
  batch.packets[0].payload = std::string(1200, 'x');
  batch.packets[1].payload = std::string(300, 'y');
  cm.onAudioPackets(batch);
  SendFixture peer(4);
  CallManager& from = peer.join();
  peer.links->peerPayloads.clear();
  ASSERT_EQ(from.sendAudio(audioPacket(3, false, std::string(500, 'z'))), 0);
  ASSERT_EQ(peer.links->peerPayloads.size(), 1u);
  PeerPacketRecord direct;
  direct.uid = 4;
  direct.payload = peer.links->peerPayloads[0];
  cm.onPeerPacket(direct, 0);
  VideoPacketRecord in;
  in.uid = 4;
  in.payload = std::string(5000, 'w');
  cm.onVideoPacket(in);

  f.tick += 2000;
  logger->tick(false);
  CallStatsRecord record;
  logger->fillCallStats(record);
  EXPECT_EQ(record.txAudioBytes, 1000u);
  EXPECT_EQ(record.rxAudioBytes, 2000u);
  EXPECT_EQ(record.txVideoBytes, 3000u);
  EXPECT_EQ(record.rxVideoBytes, 5000u);
  EXPECT_EQ(record.txAudioKBitRate, 4);
  EXPECT_EQ(record.rxAudioKBitRate, 8);
  EXPECT_EQ(record.txVideoKBitRate, 12);
  EXPECT_EQ(record.rxVideoKBitRate, 20);
}

TEST(CallStatsLoggerTest, LivesFromJoinToLeaveAndKeepsCodesAndCounters) {
  SendFixture f;
  CallManager& cm = f.join();
  BasicCallStatsLogger* logger = cm.statsLogger();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(f.context->getCallStatsLogger(), logger);
  for (int32_t code = 0; code < 105; ++code) logger->recordCode(code);
  EXPECT_EQ(logger->codes().size(), BasicCallStatsLogger::kMaxCodes);
  EXPECT_EQ(logger->codes().front(), 4);
  CounterEntry set{7, 10, 0};
  CounterEntry raise_low{7, 3, 1};
  CounterEntry add{7, 5, 2};
  CounterEntry unknown{7, 99, 9};
  f.context->counterSignal.emit(std::vector<CounterEntry>{set, raise_low, add, unknown});
  EXPECT_EQ(logger->counter(7), 15);
  f.tick += 2500;
  EXPECT_EQ(logger->durationMs(), 2500);
  cm.emitLeaveChannel();
  EXPECT_EQ(cm.statsLogger(), nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
