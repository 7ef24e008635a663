#include "sek_sdk/src/main/core/video/video_stream_manager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/main/core/video/video_frame_metadata_observer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_signals.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"
#include "testing/video_node_fakes/fake_video_decoder_node.h"
#include "testing/video_node_fakes/fake_video_encoder_node.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

// An RTP packet: version 2, `csrcs` CSRCs, an optional extension of
// `ext_words` words, then `payload`.
std::string rtpPacket(uint8_t payload_type, uint32_t ssrc, const std::string& payload,
                      int csrcs = 0, int ext_words = -1) {
  std::string p;
  p.push_back(static_cast<char>(0x80 | (ext_words >= 0 ? 0x10 : 0) | csrcs));
  p.push_back(static_cast<char>(payload_type));
  p.append(6, '\0');
  for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<char>(ssrc >> shift));
  p.append(4u * csrcs, '\x11');
  if (ext_words >= 0) {
    p.append("\xBE\xDE", 2);
    p.push_back(static_cast<char>(ext_words >> 8));
    p.push_back(static_cast<char>(ext_words));
    p.append(4u * ext_words, '\0');
  }
  return p + payload;
}

ReceivedVideoPacket packetOf(uint32_t uid, uint8_t payload_type, uint32_t ssrc,
                             const std::string& payload = "xyz") {
  ReceivedVideoPacket packet;
  packet.uid = uid;
  packet.payload = rtpPacket(payload_type, ssrc, payload);
  packet.streamType = 0;
  return packet;
}

TEST(VideoPacketRoutingTest, HeaderParsingTable) {
  struct Case {
    const char* name;
    std::string rtp;
    int expected;
    uint8_t payloadType;
  };
  const std::string eleven(11, '\x80');
  std::string version1 = rtpPacket(100, 1, "");
  version1[0] = 0x40;
  const Case cases[] = {
      {"eleven bytes", eleven, kVideoPacketShort, 0},
      {"version 1", version1, kVideoPacketInvalid, 0},
      {"plain 100", rtpPacket(100, 7, ""), kVideoPacketOk, 100},
      {"plain 127", rtpPacket(127, 7, "a"), kVideoPacketOk, 127},
      {"refused 96", rtpPacket(96, 7, "a"), kVideoPacketRefusedType, 96},
      {"116 carrying 107", rtpPacket(116, 7, "\x6b"), kVideoPacketOk, 107},
      {"116 carrying 96", rtpPacket(116, 7, "\x60"), kVideoPacketRefusedType, 96},
      {"116 without payload", rtpPacket(116, 7, ""), kVideoPacketRefusedType, 116},
      {"116 after csrcs", rtpPacket(116, 7, "\x64", 2), kVideoPacketOk, 100},
      {"116 csrcs past end", rtpPacket(116, 7, "", 2), kVideoPacketRefusedType, 116},
      {"116 after extension", rtpPacket(116, 7, "\x6d", 0, 1), kVideoPacketOk, 109},
      {"116 extension cut", rtpPacket(116, 7, "", 0, 3).substr(0, 14), kVideoPacketInvalid, 116},
  };
  for (const Case& c : cases) {
    ReceivedVideoPacket packet;
    packet.payload = c.rtp;
    packet.uid = 5;
    packet.version = 9;
    packet.flags = 0x40;
    packet.extension = 0x1A38;  // layer (0x38 >> 3) & 7 = 7, value 0x1A
    VideoPacketInfo info;
    EXPECT_EQ(parseVideoPacketHeader(packet, &info), c.expected) << c.name;
    if (c.expected == kVideoPacketOk) {
      EXPECT_EQ(info.payloadType, c.payloadType) << c.name;
      EXPECT_EQ(info.ssrc, 7u) << c.name;
      EXPECT_TRUE(info.genericFormat) << c.name;
      EXPECT_TRUE(info.flag6) << c.name;
      EXPECT_EQ(info.extensionLayer, 7) << c.name;
      EXPECT_EQ(info.extensionValue, 0x1A) << c.name;
    } else if (c.expected == kVideoPacketRefusedType) {
      EXPECT_EQ(info.payloadType, c.payloadType) << c.name;
    }
  }
}

TEST(VideoPacketRoutingTest, CompatibilityTable) {
  struct Case {
    uint8_t packet;
    uint8_t track;
    bool agree;
  };
  const Case cases[] = {{44, 107, true},  {44, 126, true},   {44, 127, true},  {44, 100, false},
                        {45, 107, true},  {45, 126, false},  {47, 109, true},  {47, 107, false},
                        {100, 100, true}, {107, 100, false}, {126, 100, true}, {117, 45, true},
                        {127, 127, true}, {124, 127, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(payloadTypesAgree(c.packet, c.track), c.agree)
        << static_cast<int>(c.packet) << " on " << static_cast<int>(c.track);
  }
  EXPECT_EQ(deliveryKindOf(0), 3);
  EXPECT_EQ(deliveryKindOf(1), 4);
  EXPECT_EQ(deliveryKindOf(9), 0);
}

TEST(VideoPacketRoutingTest, MediaFeedbackReportBounds) {
  struct Case {
    const char* name;
    std::string bytes;
    int expected;
    std::string data;
  };
  const Case cases[] = {
      {"empty", "", -1, ""},
      {"four bytes", std::string("\x01\x02\x00\x00", 4), -1, ""},
      {"no data", std::string("\x01\x02\x00\x00\x00", 5), 0, ""},
      {"exact",
       std::string("\x01\x02\x00\x03\x00"
                   "abc",
                   8),
       0, "abc"},
      {"spare bytes",
       std::string("\x01\x02\x00\x02\x00"
                   "abc",
                   8),
       0, "ab"},
      {"length too large",
       std::string("\x01\x02\x00\x04\x00"
                   "abc",
                   8),
       -1, ""},
      {"length 65535",
       std::string("\x01\x02\x00\xff\xff"
                   "abc",
                   8),
       -1, ""},
  };
  for (const Case& c : cases) {
    MediaFeedbackReport report;
    EXPECT_EQ(readMediaFeedbackReport(c.bytes, &report), c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(report.value, 0x0201) << c.name;
      EXPECT_EQ(report.data, c.data) << c.name;
    }
  }
}

std::string rtcpOfWords(uint16_t words_minus_one) {
  std::string p;
  p.push_back(static_cast<char>(0x80));
  p.push_back(static_cast<char>(201));
  p.push_back(static_cast<char>(words_minus_one >> 8));
  p.push_back(static_cast<char>(words_minus_one));
  p.append(4u * words_minus_one, '\x22');
  return p;
}

TEST(VideoPacketRoutingTest, CompoundRtcpIsRebuiltInBoundedBuffers) {
  // Five packets of 400 bytes: 1200, 800.
  std::string compound;
  for (int i = 0; i < 5; ++i) compound += rtcpOfWords(99);
  std::vector<std::string> parts = rebuildCompoundRtcp(compound, 1200);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 1200u);
  EXPECT_EQ(parts[1].size(), 800u);
  EXPECT_EQ(parts[0] + parts[1], compound);
  // A length past the end, a wrong version, a packet longer than the bound.
  EXPECT_TRUE(rebuildCompoundRtcp(rtcpOfWords(3).substr(0, 10), 1200).empty());
  std::string v1 = rtcpOfWords(1);
  v1[0] = 0x40;
  EXPECT_TRUE(rebuildCompoundRtcp(v1, 1200).empty());
  EXPECT_TRUE(rebuildCompoundRtcp(rtcpOfWords(300), 1200).empty());
  EXPECT_TRUE(rebuildCompoundRtcp(std::string("\x80\xc9", 2), 1200).empty());

  const std::string pli = buildPictureLossIndication(0x01020304, 0x0A0B0C0D);
  EXPECT_EQ(pli, std::string("\x81\xce\x00\x02\x01\x02\x03\x04\x0a\x0b\x0c\x0d", 12));
}

// ---- The manager over a recording connection ----

class FakeConnection : public IVideoStreamConnection {
 public:
  uint32_t localUid() override { return 1; }
  int32_t connectionId() override { return 3; }
  int32_t connectionProfile() override { return profile.load(); }
  uint64_t callContext() override { return 0x77; }
  std::string userIdOf(uint32_t uid) override { return "user" + std::to_string(uid); }
  uint32_t uidOfUserAccount(const std::string& user_id) override {
    if (user_id.rfind("user", 0) != 0) return 0;
    return static_cast<uint32_t>(std::stoul(user_id.substr(4)));
  }
  void muteLocalVideo(bool mute) override { log.record(mute ? "mute" : "unmute"); }
  int attachLocalTrack(ILocalVideoTrack* track, const LocalVideoAttachRecord& record) override {
    (void)record;
    log.record("attach " + testing::pointerText(track));
    return 0;
  }
  int detachLocalTrack(ILocalVideoTrack* track, int32_t reason) override {
    log.record("detach " + testing::pointerText(track) + " " + std::to_string(reason));
    return 0;
  }
  std::vector<uint32_t> localTrackSsrcs(ILocalVideoTrack* track) override {
    (void)track;
    return {0x1111, 0, 0x2222};
  }
  std::string remoteConfig(const std::string& key) override {
    auto it = remote.find(key);
    return it == remote.end() ? "" : it->second;
  }
  std::string userParameter(const std::string& key) override {
    auto it = user.find(key);
    return it == user.end() ? "" : it->second;
  }
  std::string tagValue(const std::string& tag, const std::string& key) override {
    auto it = tags.find(tag + "/" + key);
    return it == tags.end() ? "" : it->second;
  }
  void deliverSenderFeedback(uint32_t ssrc, uint32_t uid, uint16_t value,
                             const std::string& data) override {
    log.record("feedback " + std::to_string(ssrc) + " " + std::to_string(uid) + " " +
               std::to_string(value) + " " + data);
  }
  void applySenderRate(uint32_t ssrc, uint32_t uid,
                       const webrtc::BandwidthFeedbackRecord& record) override {
    char text[160];
    auto u = [](unsigned value) { return value; };
    snprintf(text, sizeof(text), "rate %u %u: %u %.3f %u %u %u %u %u %u %u, states %u %u", ssrc,
             uid, u(record.count), static_cast<double>(record.loss_fraction), u(record.total),
             u(record.c_sample), u(record.peak), u(record.delay_sample_ms), u(record.duration),
             u(record.a_sample), u(record.b_sample), u(record.state1), u(record.state2));
    log.record(text);
  }
  bool peerLocalVideoEnabled(uint32_t uid, bool* enabled) override {
    auto it = local_video.find(uid);
    if (it == local_video.end()) return false;
    *enabled = it->second;
    return true;
  }
  int requestUserStream(const std::string& user_account) override {
    log.record("stream request " + user_account);
    return 0;
  }
  void reportVideoStatus(const VideoStatusRecord& status) override {
    log.record("status " + std::to_string(status.localWidth) + "x" +
               std::to_string(status.localHeight) + " " + std::to_string(status.localEnabled) +
               " users " + std::to_string(status.remote.size()));
  }
  uint64_t registerConfigObserver(std::function<void()> observer) override {
    config_observer = std::move(observer);
    return 5;
  }
  void unregisterConfigObserver(uint64_t id) override { unwatched = id; }
  CallSignals* callSignals() override { return signals.get(); }
  // The call context's first-decoded reports, heard on the major worker.
  void listen() {
    testing::runOnMajorWorker([&] {
      signals = std::make_unique<CallSignals>();
      subscriber = std::make_unique<SignalSubscriber>();
      signals->peerFirstVideoDecodedSignal.connect(
          subscriber.get(), [this](const PeerFirstFrameRecord& r) { report("decoded", r); });
      signals->peerFirstVideoTimeoutSignal.connect(
          subscriber.get(), [this](const PeerFirstFrameRecord& r) { report("timeout", r); });
    });
  }
  void stopListening() {
    testing::runOnMajorWorker([&] {
      subscriber.reset();
      signals.reset();
    });
  }
  void report(const std::string& kind, const PeerFirstFrameRecord& r) {
    reported.update([&] {
      log.record(kind + " report " + std::to_string(r.uid));
      records.push_back(r);
    });
  }
  int64_t joinSuccessMs() override { return join_ms.load(); }
  int64_t callStartMs() override { return start_ms.load(); }
  int32_t callParameter(const std::string& key, int32_t fallback) override {
    auto it = parameters.find(key);
    return it != parameters.end() ? it->second : fallback;
  }
  std::map<std::string, int32_t> parameters;
  // Known peers' local-video-enabled flags; set before the manager reads.
  std::map<uint32_t, bool> local_video;
  // Major worker.
  std::function<void()> config_observer;
  std::atomic<uint64_t> unwatched{0};
  std::atomic<int64_t> join_ms{0};
  std::atomic<int64_t> start_ms{0};
  std::unique_ptr<CallSignals> signals;
  std::unique_ptr<SignalSubscriber> subscriber;
  // Guarded by `reported`.
  std::vector<PeerFirstFrameRecord> records;
  testing::Notifier reported;
  std::atomic<int32_t> profile{0};
  std::map<std::string, std::string> remote;
  std::map<std::string, std::string> user;
  // Keyed "tag/key".
  std::map<std::string, std::string> tags;
  testing::CallLog log;
};

// A local track that only counts references.
class PlainLocalTrack : public ILocalVideoTrack {
 public:
  void setEnabled(bool) override {}
  bool addVideoFilter(const qovix_refptr<IVideoFilter>&, VIDEO_MODULE_POSITION) override {
    return false;
  }
  bool addRenderer(const qovix_refptr<IVideoSinkBase>&, VIDEO_MODULE_POSITION) override {
    return false;
  }
  bool removeRenderer(const qovix_refptr<IVideoSinkBase>&, VIDEO_MODULE_POSITION) override {
    return false;
  }
  bool isAttached() const override { return false; }
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration&) override { return 0; }
};

// A track with one stream of options.
class OptionsTrack : public PlainLocalTrack {
 public:
  int getVideoOptions(std::vector<VideoOptions>* options) override {
    options->push_back(stream);
    return 0;
  }
  int setVideoOptions(const VideoOptions& options, int32_t priority) override {
    stream = options;
    priorities.push_back(priority);
    return 0;
  }
  VideoOptions stream;
  std::vector<int32_t> priorities;
};

// A remote track that keeps the filters it is given and, once told to,
// answers the statistics it was given.
class RecordingRemoteTrack : public RemoteVideoTrackImpl {
 public:
  using Filter = std::pair<qovix_refptr<IVideoFilter>, VIDEO_MODULE_POSITION>;
  explicit RecordingRemoteTrack(const RemoteVideoTrackConfig& config)
      : RemoteVideoTrackImpl(config) {}
  bool addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                      VIDEO_MODULE_POSITION position) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filters_.emplace_back(filter, position);
    }
    return RemoteVideoTrackImpl::addVideoFilter(filter, position);
  }
  bool getStatistics(RemoteVideoTrackStats& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answer_) return false;
    out = stats_;
    return true;
  }
  std::vector<Filter> filters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return filters_;
  }
  void answerWith(const RemoteVideoTrackStats& given) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_ = given;
    answer_ = true;
  }

 private:
  std::mutex mutex_;
  std::vector<Filter> filters_;
  bool answer_ = false;
  RemoteVideoTrackStats stats_;
};

// A published track whose statistics name its codec.
class StatisticsLocalTrack : public PlainLocalTrack {
 public:
  bool getStatistics(LocalVideoTrackStats& stats) override {
    stats.majorValueF = 6;
    return true;
  }
};

// A local track with a chain of its own (the source gives no frames) over
// a recording encoder node.
class ChainLocalTrack : public LocalVideoTrackImpl {
 public:
  ChainLocalTrack(const std::shared_ptr<commons::BaseWorker>& control,
                  const std::shared_ptr<commons::BaseWorker>& data,
                  std::shared_ptr<testing::RecordingVideoEncoderNode> encoder)
      : LocalVideoTrackImpl(control, data) {
    setEncoderNode(std::move(encoder));
    setSource(&source_);
  }
  // The source goes before the base's teardown runs: stop using it first,
  // as the product's tracks do.
  ~ChainLocalTrack() override {
    setEnabled(false);
    setSource(nullptr);
  }

 private:
  class Silent : public ILocalVideoSource {
   public:
    int startSource() override { return 0; }
    int stopSource() override { return 0; }
    webrtc::VideoFrameSource* outputNode() override { return nullptr; }
  };
  Silent source_;
};

// A chain track over a recording encoder node, on workers of its own that
// outlive it.
struct ChainTrackOnWorkers {
  testing::TestWorker control{"VsmControl"};
  testing::TestWorker data{"VsmData"};
  std::shared_ptr<testing::RecordingVideoEncoderNode> encoder =
      std::make_shared<testing::RecordingVideoEncoderNode>();
  ::rtc::scoped_refptr<ChainLocalTrack> track{
      new ::rtc::RefCountedObject<ChainLocalTrack>(control.shared(), data.shared(), encoder)};
};

class RecordingUserObserver : public ILocalUserObserver {
 public:
  void onVideoTrackPublishSuccess(const qovix_refptr<ILocalVideoTrack>& track,
                                  int elapsed) override {
    (void)track;
    (void)elapsed;
    add("publish success");
  }
  void onLocalVideoTrackStateChanged(const qovix_refptr<ILocalVideoTrack>& track, int state,
                                     int error) override {
    (void)track;
    add("local state " + std::to_string(state) + " " + std::to_string(error));
  }
  void onLocalVideoTrackStatistics(const qovix_refptr<ILocalVideoTrack>& track,
                                   const LocalVideoTrackStats& stats) override {
    (void)track;
    add("local stats " + std::to_string(stats.majorValueF));
  }
  void onRemoteVideoTrackStatistics(const qovix_refptr<IRemoteVideoTrack>& track,
                                    const RemoteVideoTrackStats& stats) override {
    (void)track;
    add("remote stats " + std::to_string(stats.values[RemoteVideoTrackStats::kUid]));
  }
  void onUserVideoTrackSubscribed(user_id_t user_id, const VideoTrackInfo& info,
                                  const qovix_refptr<IRemoteVideoTrack>& track) override {
    (void)track;
    add(std::string("subscribed ") + user_id + " " + std::to_string(info.ownerUid));
  }
  void onIntraRequestReceived() override { add("intra"); }
  void onUserInfoUpdated(user_id_t user_id, int media_info, bool value) override {
    add(std::string("info ") + user_id + " " + std::to_string(media_info) + " " +
        std::to_string(value));
  }
  void onRemoteVideoStreamInfoUpdated(const UserVideoStreamInfo& info) override {
    add("stream " + std::to_string(info.uid) + " " + std::to_string(info.streamType) + " " +
        std::to_string(info.currentDownscaleLevel) + " " +
        std::to_string(info.totalDownscaleLevelCounts));
  }
  void add(const std::string& event) {
    changed.update([&] { events.push_back(event); });
  }
  bool waitFor(const std::string& event) {
    return changed.waitUntil(
        [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  size_t count(const std::string& event) {
    auto guard = changed.lock();
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
  }
  testing::Notifier changed;
  std::vector<std::string> events;
};

class VideoStreamManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }

  void SetUp() override {
    bus_ = std::make_shared<commons::EventBus>();
    commons::setProcessEventBus(bus_);
    observers_ = commons::ObserverManager<ILocalUserObserver>::create(
        commons::utilitiesContext()->threadPool->getOrCreateWorker("VsmTestCallback", 0));
    observers_->addObserver(&user_observer_);
    VideoStreamManagerConfig& config = config_;
    config.connection = &connection_;
    config.notifier = std::make_shared<StreamManagerNotifier<ILocalUserObserver>>(observers_);
    config.makeNetworkSink = [this] {
      return std::make_shared<VideoNodeNetworkSink>(&video_connection_);
    };
    config.makeNetworkSource = [this](const std::weak_ptr<IVideoStreamBuilder>&) {
      return std::make_shared<VideoNodeNetworkSource>(nullptr, builder_);
    };
    config.clock = [this] { return static_cast<uint64_t>(clock_.load()); };
    config.random = [] { return 0x5151u; };
    connection_.listen();
    manager_ = VideoStreamManager::create(config);
  }
  void TearDown() override {
    manager_.reset();
    connection_.stopListening();
    observers_->removeObserver(&user_observer_);
    commons::setProcessEventBus(nullptr);
  }
  void attach() { ASSERT_EQ(manager_->attachToMediaEngine(builder_), 0); }
  // What reached the call: RTCP packets (media type 0 with no RTP header
  // shape is not told apart here, so count by first byte).
  std::vector<std::string> delivered() {
    std::lock_guard<std::mutex> lock(builder_->call_receiver.mutex);
    std::vector<std::string> out;
    for (const auto& call : builder_->call_receiver.calls) out.push_back(call.packet);
    return out;
  }

  std::atomic<int64_t> clock_{100000};
  testing::RecordingDecoderNodeMaker decoders_;
  testing::FakeVideoConnection video_connection_;
  std::shared_ptr<testing::FakeStreamBuilder> builder_ =
      std::make_shared<testing::FakeStreamBuilder>();
  FakeConnection connection_;
  RecordingUserObserver user_observer_;
  std::shared_ptr<commons::EventBus> bus_;
  std::shared_ptr<commons::ObserverManager<ILocalUserObserver>> observers_;
  // What manager_ was made with; a test may remake it with changes.
  VideoStreamManagerConfig config_;
  std::shared_ptr<VideoStreamManager> manager_;
};

TEST_F(VideoStreamManagerTest, PublishingRules) {
  auto first = testing::makeFake<PlainLocalTrack>();
  auto second = testing::makeFake<PlainLocalTrack>();
  EXPECT_EQ(manager_->publishVideo(nullptr), -2);
  EXPECT_EQ(manager_->unpublishVideo(nullptr), -2);
  manager_->setClientRole(2);
  EXPECT_EQ(manager_->publishVideo(first), -8);
  EXPECT_EQ(manager_->getPublishedStreamCount(), 0);
  manager_->setClientRole(1);
  EXPECT_EQ(manager_->publishVideo(first), 0);
  EXPECT_EQ(manager_->getPublishedStreamCount(), 1);
  EXPECT_EQ(manager_->publishVideo(second), -1);
  EXPECT_EQ(manager_->publishVideo(first), -1);
  EXPECT_EQ(manager_->getTrackCount(), 1);
  // Unpublishing a track never published still mutes and detaches.
  connection_.log.clear();
  EXPECT_EQ(manager_->unpublishVideo(second), 0);
  EXPECT_EQ(
      connection_.log.calls(),
      (std::vector<std::string>{"mute", "detach " + testing::pointerText(second.get()) + " 0"}));
  EXPECT_EQ(manager_->getPublishedStreamCount(), 1);
  EXPECT_EQ(manager_->unpublishVideo(first), 0);
  EXPECT_EQ(manager_->getPublishedStreamCount(), 0);
  EXPECT_EQ(manager_->publishVideo(second), 0);
  EXPECT_EQ(connection_.log.calls().back(), "unmute");
  // The manager's reference goes with the unpublish.
  EXPECT_EQ(manager_->unpublishVideo(second), 0);
  EXPECT_TRUE(second->HasOneRef());
}

TEST_F(VideoStreamManagerTest, ControlPacketTrackHasItsOwnSlot) {
  int made = 0;
  std::vector<qovix_refptr<::rtc::RefCountedObject<PlainLocalTrack>>> tracks;
  VideoStreamManagerConfig config;
  config.connection = &connection_;
  config.makeControlPacketTrack =
      [&](const std::shared_ptr<VideoControlPacketSender>&) -> qovix_refptr<ILocalVideoTrack> {
    ++made;
    tracks.push_back(testing::makeFake<PlainLocalTrack>());
    return tracks.back();
  };
  auto manager = VideoStreamManager::create(config);
  manager->publishControlPacketTrack();
  manager->publishControlPacketTrack();
  EXPECT_EQ(made, 2);
  // The first was let go when the second came; the control track is not a
  // published stream, so a real track can still be published.
  EXPECT_TRUE(tracks[0]->HasOneRef());
  EXPECT_FALSE(tracks[1]->HasOneRef());
  EXPECT_EQ(manager->getPublishedStreamCount(), 0);
  EXPECT_EQ(manager->publishVideo(testing::makeFake<PlainLocalTrack>()), 0);
  manager.reset();
  EXPECT_TRUE(tracks[1]->HasOneRef());
}

// The application's media control packets leave through the control track
// the manager publishes, to one user as a typed report or to the channel,
// and only while that track is published.
TEST_F(VideoStreamManagerTest, ControlPacketsLeaveThroughThePublishedControlTrack) {
  IMediaControlPacketSender* sender = manager_->getMediaControlPacketSender();
  ASSERT_NE(sender, nullptr);
  auto bytes = [](const char* text) { return reinterpret_cast<const uint8_t*>(text); };
  auto sent = [this] {
    std::lock_guard<std::mutex> lock(video_connection_.mutex);
    std::vector<std::string> out;
    for (const MediaControlRecord& r : video_connection_.broadcasts) out.push_back(r.payload);
    for (const video_report_packet_t& r : video_connection_.reports) {
      out.push_back(std::to_string(r.type) + " " + std::to_string(r.uid) + " " + r.userId + " " +
                    r.payload);
    }
    return out;
  };
  struct Refused {
    const char* name;
    const char* user;
    const char* packet;
    size_t length;
  };
  const Refused refused[] = {{"no user", nullptr, "ab", 2},
                             {"empty user", "", "ab", 2},
                             {"no packet", "user7", nullptr, 2},
                             {"empty packet", "user7", "ab", 0}};
  for (const Refused& r : refused) {
    EXPECT_EQ(sender->sendPeerMediaControlPacket(r.user, bytes(r.packet), r.length), -2) << r.name;
  }
  EXPECT_EQ(sender->sendBroadcastMediaControlPacket(nullptr, 2), -2);
  EXPECT_EQ(sender->sendBroadcastMediaControlPacket(bytes("ab"), 0), -2);
  // Before the control track is published nothing leaves.
  EXPECT_EQ(sender->sendBroadcastMediaControlPacket(bytes("early"), 5), 0);
  EXPECT_TRUE(sent().empty());

  manager_->publishControlPacketTrack();
  // Published twice: the first track's node is gone, so each packet leaves
  // once.
  manager_->publishControlPacketTrack();
  EXPECT_EQ(manager_->getPublishedStreamCount(), 0);
  EXPECT_EQ(sender->sendBroadcastMediaControlPacket(bytes("hello"), 5), 0);
  EXPECT_EQ(sender->sendPeerMediaControlPacket("user7", bytes("ping"), 4), 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"hello", "200 0 user7 ping"}));
  // A published video track does not disturb it.
  auto track = testing::makeFake<PlainLocalTrack>();
  ASSERT_EQ(manager_->publishVideo(track), 0);
  EXPECT_EQ(sender->sendBroadcastMediaControlPacket(bytes("again"), 5), 0);
  EXPECT_EQ(sent().size(), 3u);

  // Once the manager lets go of its tracks nothing more leaves.
  ASSERT_EQ(manager_->detachAll(), 0);
  EXPECT_EQ(sender->sendBroadcastMediaControlPacket(bytes("late"), 4), 0);
  EXPECT_EQ(sender->sendPeerMediaControlPacket("user7", bytes("late"), 4), 0);
  EXPECT_EQ(sent().size(), 3u);
}

// Every remote track of a connection runs on the connection's one pair of
// pipeline workers: users coming and going with new SSRCs add no threads.
TEST_F(VideoStreamManagerTest, RemoteTracksShareTheConnectionsWorkers) {
  attach();
  const uint32_t ssrcs[] = {0x7A01, 0x7A02, 0x7A03};
  uint32_t uid = 60;
  for (uint32_t ssrc : ssrcs) {
    ASSERT_EQ(manager_->onVideoPacket(packetOf(uid, 100, ssrc)), 0);
    ASSERT_TRUE(manager_->remoteTrack(uid, ssrc));
    ++uid;
  }
  auto named = [](const std::string& wanted) {
    for (const auto& entry : commons::utilitiesContext()->threadPool->entries()) {
      std::string names = "," + entry.name + ",";
      if (names.find("," + wanted + ",") != std::string::npos) return true;
    }
    return false;
  };
  // Its own pair: another manager of the same connection id has another.
  EXPECT_EQ(manager_->workerKey().rfind("Conn3.", 0), 0u) << manager_->workerKey();
  EXPECT_NE(VideoStreamManager::create(config_)->workerKey(), manager_->workerKey());
  EXPECT_TRUE(named(RemoteVideoTrackImpl::controlWorkerName(manager_->workerKey())));
  EXPECT_TRUE(named(RemoteVideoTrackImpl::dataWorkerName(manager_->workerKey())));
  for (uint32_t ssrc : ssrcs) {
    EXPECT_FALSE(named(RemoteVideoTrackImpl::controlWorkerName(ssrc))) << ssrc;
    EXPECT_FALSE(named(RemoteVideoTrackImpl::dataWorkerName(ssrc))) << ssrc;
  }
}

TEST_F(VideoStreamManagerTest, PacketsBeforeAttachmentAreDropped) {
  EXPECT_EQ(manager_->onVideoPacket(packetOf(42, 100, 9)), -1);
  attach();
  EXPECT_EQ(manager_->attachToMediaEngine(builder_), 0);
  EXPECT_EQ(manager_->onVideoPacket(packetOf(42, 100, 9)), 0);
  EXPECT_EQ(delivered().size(), 1u);
}

// The record's frame descriptor reaches the call's packet entry: without it
// a live connection could never rebuild a frame from its frame-FEC group.
TEST_F(VideoStreamManagerTest, FrameDescriptorReachesTheCall) {
  attach();
  struct Case {
    const char* name;
    uint32_t headerWord;
    uint16_t headerShort;
    uint16_t headerByte;
    uint32_t extension;
    uint8_t kind;
    // Expected in the delivery record.
    int32_t fecCount;
    uint8_t fecMode;
    uint8_t frameKind;
  };
  const Case cases[] = {
      // Mode 2 in bits 3 to 5, two parity packets in the second byte.
      {"key frame data packet", 77, 5, 1, 0x0210, 0, 2, 2, 3},
      {"delta frame parity packet", 78, 5, 4, 0x0210, 1, 2, 2, 4},
      {"one parity of eleven", 0x12345, 11, 10, 0x0110, 1, 1, 2, 4},
      {"unprotected packet", 79, 3, 2, 0, 1, 0, 0, 4},
      {"index past a byte", 81, 300, 299, 0, 1, 0, 0, 4},
      {"other mode", 80, 4, 0, 0x0308, 9, 3, 1, 0},
  };
  for (const Case& c : cases) {
    ReceivedVideoPacket packet = packetOf(42, 107, 9);
    packet.headerWord = c.headerWord;
    packet.headerShort = c.headerShort;
    packet.headerByte = c.headerByte;
    packet.extension = c.extension;
    packet.kind = c.kind;
    {
      std::lock_guard<std::mutex> lock(builder_->call_receiver.mutex);
      builder_->call_receiver.calls.clear();
    }
    ASSERT_EQ(manager_->onVideoPacket(packet), 0) << c.name;
    std::lock_guard<std::mutex> lock(builder_->call_receiver.mutex);
    ASSERT_EQ(builder_->call_receiver.calls.size(), 1u) << c.name;
    const testing::FakeCallPacketReceiver::Call& call = builder_->call_receiver.calls[0];
    EXPECT_EQ(call.mediaType, 2) << c.name;
    EXPECT_EQ(call.packet, packet.payload) << c.name;
    const ReceivedPacketInfo& info = call.info;
    EXPECT_EQ(info.frameNumber, static_cast<int32_t>(c.headerWord)) << c.name;
    EXPECT_EQ(info.fecGroupSize, c.headerShort) << c.name;
    EXPECT_EQ(info.fecIndex, c.headerByte) << c.name;
    EXPECT_EQ(info.fecCount, c.fecCount) << c.name;
    EXPECT_EQ(info.fecMode, c.fecMode) << c.name;
    EXPECT_EQ(info.frameKind, c.frameKind) << c.name;
    // The playout-delay overrides and the sync fields stay as they were.
    EXPECT_EQ(info.playoutMinOverrideMs, -1) << c.name;
    EXPECT_EQ(info.playoutMaxOverrideMs, -1) << c.name;
    EXPECT_EQ(info.syncGroupName, "qovix_avsync_42") << c.name;
    EXPECT_GT(info.arrivalTimeMs, 0) << c.name;
  }
}

// The receiving user's role asks for a minimum playout delay (an audience
// 1000 ms): once the sender's track decoded its first frame, every
// delivered frame carries it while no setting gives a minimum of its own,
// held to the effective maximum; a setting's minimum wins. Before that
// first frame, and again for a new track of a user who left, only a
// setting's minimum is carried: the first picture is not held.
TEST_F(VideoStreamManagerTest, DeliveredFramesCarryTheRolesMinimumUnlessASettingGivesOne) {
  attach();
  auto delivered_min = [&]() -> int32_t {
    {
      std::lock_guard<std::mutex> lock(builder_->call_receiver.mutex);
      builder_->call_receiver.calls.clear();
    }
    if (manager_->onVideoPacket(packetOf(42, 107, 9)) != 0) return -100;
    std::lock_guard<std::mutex> lock(builder_->call_receiver.mutex);
    return builder_->call_receiver.calls.size() == 1
               ? builder_->call_receiver.calls[0].info.playoutMinOverrideMs
               : -100;
  };
  struct Step {
    const char* name;
    std::function<void()> apply;
    int32_t expected;
  };
  const auto first_frame_decoded = [&] { manager_->onFirstVideoFrameDecoded(42, 640, 360, 0); };
  struct FirstFrameStep {
    const char* name;
    std::function<void()> apply;
    int32_t delivered;
    int32_t configured;
  };
  const FirstFrameStep first_frame[] = {
      {"the role before the first frame", [&] { manager_->setRolePlayoutDelayMin(1000); }, -1,
       1000},
      {"the first frame decoded", first_frame_decoded, 1000, 1000},
      {"the user left", [&] { manager_->onUserOffline(42); }, -1, 1000},
      {"the new track's first frame", first_frame_decoded, 1000, 1000},
  };
  for (const FirstFrameStep& step : first_frame) {
    step.apply();
    EXPECT_EQ(delivered_min(), step.delivered) << step.name;
    EXPECT_EQ(manager_->playoutDelayMin(), step.configured) << step.name;
  }
  manager_->setRolePlayoutDelayMin(-1);
  const Step steps[] = {
      {"no role, no setting", [] {}, -1},
      {"the audience's role", [&] { manager_->setRolePlayoutDelayMin(1000); }, 1000},
      {"a maximum below it", [&] { manager_->setPlayoutDelayMax(400); }, 400},
      {"the user's minimum", [&] { manager_->setPlayoutDelayMin(30); }, 30},
      {"no role again", [&] { manager_->setRolePlayoutDelayMin(-1); }, 30},
  };
  for (const Step& step : steps) {
    step.apply();
    EXPECT_EQ(delivered_min(), step.expected) << step.name;
    EXPECT_EQ(manager_->playoutDelayMin(), step.expected) << step.name;
  }
  // A setting's minimum holds a new track's first frame too.
  manager_->onUserOffline(42);
  EXPECT_EQ(delivered_min(), 30);
}

TEST_F(VideoStreamManagerTest, RoutingTable) {
  attach();
  struct Case {
    const char* name;
    ReceivedVideoPacket packet;
    int result;
    bool trackAfter;
    uint8_t trackType;
  };
  ReceivedVideoPacket wrapped = packetOf(50, 116, 5,
                                         "\x6b"
                                         "data");
  ReceivedVideoPacket wrapped_empty = packetOf(51, 116, 5, "");
  ReceivedVideoPacket unknown_user = packetOf(0, 100, 5);
  const Case cases[] = {
      {"refused type", packetOf(40, 96, 5), -1, false, 0},
      {"fec first creates nothing", packetOf(41, 45, 5), 0, false, 0},
      {"116 carrying 107", wrapped, 0, true, 107},
      {"116 without byte", wrapped_empty, -1, false, 0},
      {"unknown user", unknown_user, -1, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager_->onVideoPacket(c.packet), c.result) << c.name;
    EXPECT_EQ(static_cast<bool>(manager_->remoteTrack(c.packet.uid, 5)), c.trackAfter) << c.name;
  }
  EXPECT_TRUE(user_observer_.waitFor("subscribed user50 50"));

  // An existing track of type 107: 44 keeps it, 126 keeps it, 100 replaces.
  auto before = manager_->remoteTrack(50, 5);
  EXPECT_EQ(manager_->onVideoPacket(packetOf(50, 44, 5)), 0);
  EXPECT_EQ(manager_->onVideoPacket(packetOf(50, 126, 5)), 0);
  EXPECT_EQ(manager_->remoteTrack(50, 5), before);
  EXPECT_EQ(manager_->onVideoPacket(packetOf(50, 100, 5)), 0);
  EXPECT_NE(manager_->remoteTrack(50, 5), before);
  // A 45 packet on a 100 track does not agree: it is delivered and the
  // track stays.
  auto current = manager_->remoteTrack(50, 5);
  EXPECT_EQ(manager_->onVideoPacket(packetOf(50, 45, 5)), 0);
  EXPECT_EQ(manager_->remoteTrack(50, 5), current);
  // A new SSRC of the same user replaces the user's track.
  EXPECT_EQ(manager_->onVideoPacket(packetOf(50, 100, 6)), 0);
  EXPECT_FALSE(manager_->remoteTrack(50, 5));
  EXPECT_TRUE(manager_->remoteTrack(50, 6));
  EXPECT_EQ(manager_->getTrackCount(), 1);
  manager_->onUserOffline(50);
  EXPECT_EQ(manager_->getTrackCount(), 0);
}

TEST_F(VideoStreamManagerTest, MutedSsrcIsBlockedForTenSeconds) {
  attach();
  ASSERT_EQ(manager_->onVideoPacket(packetOf(60, 100, 1)), 0);
  manager_->onMuteRemoteVideo(60, true);
  EXPECT_TRUE(user_observer_.waitFor("info user60 1 1"));
  EXPECT_FALSE(manager_->remoteTrack(60, 1));
  EXPECT_EQ(manager_->blockedSsrcCount(60), 1u);
  // Right after the block the same SSRC still makes a track ...
  EXPECT_EQ(manager_->onVideoPacket(packetOf(60, 100, 1)), 0);
  EXPECT_TRUE(manager_->remoteTrack(60, 1));
  manager_->onMuteRemoteVideo(60, true);
  // ... but once another SSRC was seen, the blocked one is refused.
  EXPECT_EQ(manager_->onVideoPacket(packetOf(60, 100, 2)), 0);
  EXPECT_EQ(manager_->onVideoPacket(packetOf(60, 100, 1)), -1);
  clock_ += VideoStreamManager::kSsrcBlockMs - 1;
  EXPECT_EQ(manager_->onVideoPacket(packetOf(60, 100, 1)), -1);
  clock_ += 1;
  EXPECT_EQ(manager_->onVideoPacket(packetOf(60, 100, 1)), 0);
  EXPECT_EQ(manager_->blockedSsrcCount(60), 0u);
  // Unmute reports but removes nothing.
  manager_->onMuteRemoteVideo(60, false);
  EXPECT_TRUE(user_observer_.waitFor("info user60 1 0"));
  EXPECT_TRUE(manager_->remoteTrack(60, 1));
}

// Counts the packets that climbed past the receive port.
class ClimbCounter : public IMediaReceiveListener {
 public:
  void onFirstAudioPacket(AudioPacketRecord& packet) override { (void)packet; }
  void onFirstVideoPacket(ConnectionVideoPacket& packet) override {
    (void)packet;
    ++climbed;
  }
  int climbed = 0;
};

// A user's track that delivered a packet of the connection's road is held
// in the receive port, which then delivers the track's packets itself with
// what this road would have put in them; whatever changes what a packet
// would meet here takes the user (or every user) out again.
TEST_F(VideoStreamManagerTest, ADeliveredTrackIsHeldInTheReceivePortUntilItsRoadChanges) {
  ClimbCounter climbs;
  MediaReceivePort port(&climbs);
  manager_.reset();
  config_.receivePort = &port;
  manager_ = VideoStreamManager::create(config_);
  attach();
  const auto deliver_and_hold = [&](uint32_t ssrc) {
    const ReceivedVideoPacket packet = packetOf(42, 107, ssrc);
    ASSERT_EQ(manager_->onVideoPacket(packet), 0);
    manager_->holdInReceivePort(packet);
  };
  // Whether a packet of the user went from the port to the call (and the
  // record the call got then).
  ReceivedPacketInfo last;
  const auto from_port = [&](uint8_t type, uint32_t ssrc) {
    const size_t before = delivered().size();
    const int climbed = climbs.climbed;
    VideoPacketRecord record;
    record.uid = 42;
    record.payload = rtpPacket(type, ssrc, "xyz");
    port.filter(static_cast<const VideoPacketRecord&>(record));
    std::lock_guard<std::mutex> lock(builder_->call_receiver.mutex);
    const bool direct =
        builder_->call_receiver.calls.size() == before + 1 && climbs.climbed == climbed;
    if (direct) last = builder_->call_receiver.calls.back().info;
    return direct;
  };
  deliver_and_hold(9);
  EXPECT_TRUE(from_port(107, 9));
  EXPECT_EQ(last.syncGroupName, "qovix_avsync_42");
  // The record the call gets is the one this road gives the same packet.
  {
    uint16_t index = 299;  // past a byte (as wide as the road takes it)
    ReceivedVideoPacket packet = packetOf(42, 107, 9);
    packet.headerWord = 81;
    packet.headerShort = 300;
    packet.headerByte = index;
    packet.extension = 0x0210;
    packet.kind = 0;
    packet.flags = 0x80;
    packet.syncStamp = 0x4321;
    VideoPacketRecord record;
    record.uid = 42;
    record.payload = packet.payload;
    record.word0 = 81;
    record.word1 = 300;
    record.word2 = index;
    record.hasExtension = true;
    record.extensionWord = 0x0210;
    record.flags = VideoPacketRecord::kKeyFrameFlag | 0x80;
    record.secondWord = 0x4321;
    ASSERT_EQ(manager_->onVideoPacket(packet), 0);
    std::vector<testing::FakeCallPacketReceiver::Call> calls;
    port.filter(static_cast<const VideoPacketRecord&>(record));
    {
      std::lock_guard<std::mutex> lock(builder_->call_receiver.mutex);
      calls = builder_->call_receiver.calls;
    }
    ASSERT_GE(calls.size(), 2u);
    const ReceivedPacketInfo& road = calls[calls.size() - 2].info;
    const ReceivedPacketInfo& direct = calls.back().info;
    EXPECT_EQ(calls.back().packet, calls[calls.size() - 2].packet);
    EXPECT_EQ(direct.syncFlag, road.syncFlag);
    EXPECT_EQ(direct.syncClock, road.syncClock);
    EXPECT_EQ(direct.syncGroupName, road.syncGroupName);
    EXPECT_EQ(direct.frameNumber, road.frameNumber);
    EXPECT_EQ(direct.fecIndex, road.fecIndex);
    EXPECT_EQ(direct.fecGroupSize, road.fecGroupSize);
    EXPECT_EQ(direct.fecCount, road.fecCount);
    EXPECT_EQ(direct.fecMode, road.fecMode);
    EXPECT_EQ(direct.frameKind, road.frameKind);
    EXPECT_EQ(direct.playoutMinOverrideMs, road.playoutMinOverrideMs);
    EXPECT_EQ(direct.playoutMaxOverrideMs, road.playoutMaxOverrideMs);
    EXPECT_EQ(climbs.climbed, 0);
  }
  EXPECT_TRUE(from_port(126, 9));
  EXPECT_FALSE(from_port(100, 9));  // a new track's type
  EXPECT_FALSE(from_port(107, 8));  // another SSRC
  EXPECT_TRUE(port.hasVideoStream(42));

  struct Step {
    const char* name;
    std::function<void()> change;
    // What a packet delivered from the port afterwards carries.
    int32_t playoutMin;
    int32_t playoutMax;
  };
  const Step steps[] = {
      {"a maximum playout delay", [&] { manager_->setPlayoutDelayMax(400); }, -1, 400},
      {"the role's minimum", [&] { manager_->setRolePlayoutDelayMin(1000); }, -1, 400},
      {"the first frame decoded", [&] { manager_->onFirstVideoFrameDecoded(42, 64, 36, 0); }, 400,
       400},
      {"a minimum playout delay", [&] { manager_->setPlayoutDelayMin(30); }, 30, 400},
      {"the user's track removed", [&] { manager_->unsubscribeAllVideo(); }, 30, 400},
      {"the user left", [&] { manager_->onUserOffline(42); }, 30, 400},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_FALSE(port.hasVideoStream(42)) << step.name;
    EXPECT_FALSE(from_port(107, 9)) << step.name;
    deliver_and_hold(9);
    ASSERT_TRUE(from_port(107, 9)) << step.name;
    EXPECT_EQ(last.playoutMinOverrideMs, step.playoutMin) << step.name;
    EXPECT_EQ(last.playoutMaxOverrideMs, step.playoutMax) << step.name;
  }

  // No stream while the manager's packet observer is set: it sees every
  // packet.
  manager_->setTransportPacketObserver([](const ReceivedVideoPacket&) {});
  EXPECT_FALSE(port.hasVideoStream(42));
  deliver_and_hold(9);
  EXPECT_FALSE(port.hasVideoStream(42));
  manager_->setTransportPacketObserver(nullptr);
  deliver_and_hold(9);
  EXPECT_TRUE(port.hasVideoStream(42));

  // A muted user's SSRC is blocked: no stream until the block is gone,
  // though this road still makes its track at first.
  manager_->onMuteRemoteVideo(42, true);
  EXPECT_TRUE(user_observer_.waitFor("info user42 1 1"));
  EXPECT_FALSE(port.hasVideoStream(42));
  deliver_and_hold(9);
  EXPECT_TRUE(manager_->remoteTrack(42, 9));
  EXPECT_FALSE(port.hasVideoStream(42));
  clock_ += VideoStreamManager::kSsrcBlockMs;
  deliver_and_hold(9);  // the expired block goes
  deliver_and_hold(9);
  EXPECT_TRUE(port.hasVideoStream(42));

  // The connection's video stopped.
  manager_->detachAll();
  EXPECT_FALSE(port.hasVideoStream(42));
  manager_.reset();
}

TEST_F(VideoStreamManagerTest, BlockedSsrcTableIsCappedAndErasedOnOffline) {
  attach();
  for (uint32_t ssrc = 1; ssrc <= 40; ++ssrc) {
    ASSERT_EQ(manager_->onVideoPacket(packetOf(70, 100, ssrc)), 0);
    manager_->removeRemoteTracks(70, VideoStreamManager::kReasonRemoteMuted);
    clock_ += 1;
  }
  EXPECT_EQ(manager_->blockedSsrcCount(70), VideoStreamManager::kMaxBlockedSsrcsPerUser);
  manager_->onUserOffline(70);
  EXPECT_EQ(manager_->blockedSsrcCount(70), 0u);
}

TEST_F(VideoStreamManagerTest, IntraRequestsAndReports) {
  attach();
  auto track = testing::makeFake<PlainLocalTrack>();
  ASSERT_EQ(manager_->publishVideo(track), 0);
  auto plis = [this] {
    size_t n = 0;
    for (const std::string& p : delivered()) n += p.size() == 12 && p[1] == '\xce' ? 1 : 0;
    return n;
  };
  manager_->onVideoReportPacket(9, 1, "");
  EXPECT_EQ(plis(), 2u);  // both non-zero SSRCs
  clock_ += 1999;
  manager_->onVideoReportPacket(9, 1, "");
  EXPECT_EQ(plis(), 2u);
  manager_->onVideoReportPacket(9, 3, "");
  EXPECT_EQ(plis(), 4u);
  clock_ += 2000;
  manager_->onVideoReportPacket(9, 1, "");
  EXPECT_EQ(plis(), 6u);
  EXPECT_TRUE(user_observer_.changed.waitUntil([&] {
    return std::count(user_observer_.events.begin(), user_observer_.events.end(), "intra") == 3;
  }));

  // Type 4: the length is checked before the data is taken.
  connection_.log.clear();
  manager_->onVideoReportPacket(9, 4,
                                std::string("\x05\x00\x00\x02\x00"
                                            "ok",
                                            7));
  manager_->onVideoReportPacket(9, 4,
                                std::string("\x05\x00\x00\x09\x00"
                                            "ok",
                                            7));
  manager_->onVideoReportPacket(9, 4, std::string("\x05\x00", 2));
  EXPECT_EQ(connection_.log.calls(), (std::vector<std::string>{"feedback 4369 9 5 ok"}));

  // RTCP of another kind is rebuilt into bounded buffers.
  const size_t before = delivered().size();
  std::string compound;
  for (int i = 0; i < 5; ++i) compound += rtcpOfWords(99);
  manager_->onVideoRtcpPacket(1, compound);
  std::vector<std::string> all = delivered();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_LE(all[before].size(), VideoStreamManager::kMaxRtcpLength);
  EXPECT_LE(all[before + 1].size(), VideoStreamManager::kMaxRtcpLength);
  // A connection with a profile drops it.
  connection_.profile = 2;
  manager_->onVideoRtcpPacket(1, compound);
  EXPECT_EQ(delivered().size(), before + 2);
}

// A receiver's bandwidth report goes to the first published track's major
// stream once the manager is attached: its samples as they are, the loss as
// a fraction, the states from the last entries of kind 1 and of kind 2 or 3.
TEST_F(VideoStreamManagerTest, BandwidthReportsReachTheFirstPublishedStream) {
  VideoFeedbackReport report;
  report.count = 2;
  report.lossQ15 = 16384;
  report.total = 300;
  report.cSample = 3;
  report.peak = 400;
  report.delayMs = 40;
  report.duration = 1;
  report.aSample = 5;
  report.bSample = 6;
  report.entries = {{1, 7, {4, 9}}, {3, 8, {5, 1}}, {1, 7, {6, 2}}, {4, 1, {8, 8}}};
  manager_->forwardVideoFeedback(9, report);  // no network source yet
  attach();
  manager_->forwardVideoFeedback(9, report);  // nothing published
  EXPECT_TRUE(connection_.log.calls().empty());
  ASSERT_EQ(manager_->publishVideo(testing::makeFake<PlainLocalTrack>()), 0);
  connection_.log.clear();
  manager_->forwardVideoFeedback(9, report);
  // More than everything lost is everything; no entries, no states.
  report.lossQ15 = 65535;
  report.entries = {{2, 1, {3, 3}}};
  manager_->forwardVideoFeedback(10, report);
  report.entries.clear();
  manager_->forwardVideoFeedback(11, report);
  EXPECT_EQ(connection_.log.calls(),
            (std::vector<std::string>{"rate 4369 9: 2 0.500 300 3 400 40 1 5 6, states 6 5",
                                      "rate 4369 10: 2 1.000 300 3 400 40 1 5 6, states 0 3",
                                      "rate 4369 11: 2 1.000 300 3 400 40 1 5 6, states 0 0"}));
}

TEST_F(VideoStreamManagerTest, LayeredSettings) {
  connection_.user["engine.video.enable_hw_decoder"] = "false";
  connection_.remote["engine.video.enable_hw_decoder"] = "true";
  connection_.remote["rtc.video.playout_delay_max"] = "400";
  connection_.remote["rtc.video.playout_delay_min"] = "12x";
  manager_->decideHardwareDecoding();
  ASSERT_TRUE(manager_->effectiveVideoOptions().enable_hw_decoder.has_value());
  EXPECT_TRUE(*manager_->effectiveVideoOptions().enable_hw_decoder);
  manager_->setPlayoutDelayMax(200);
  EXPECT_EQ(manager_->playoutDelayMax(), 400);
  // A value that is not a number is ignored: the user's layer holds.
  manager_->setPlayoutDelayMin(30);
  EXPECT_EQ(manager_->playoutDelayMin(), 30);
}

// Who decides hardware decoding when the manager is made: an exact CDS
// "true" or "false" first, else the video-codec tag's value; either outranks
// the connection's parameter, which holds only when neither gives one. Any
// other text decides nothing, leaving the default (off).
TEST_F(VideoStreamManagerTest, HardwareDecodingTakesCdsThenTagThenUserParameter) {
  struct Case {
    const char* user;
    const char* cds;
    const char* tag;
    int expected;
  };
  const Case cases[] = {
      {"", "", "", 0},          {"true", "", "", 1},          {"false", "", "", 0},
      {"on", "", "", 0},        {"true", "false", "", 0},     {"false", "", "true", 1},
      {"true", "", "false", 0}, {"false", "TRUE", "true", 1}, {"", "true", "false", 1},
      {"true", "1", "0", 1},
  };
  for (const Case& c : cases) {
    manager_.reset();
    connection_.user.clear();
    connection_.remote.clear();
    connection_.tags.clear();
    if (*c.user != '\0') connection_.user["engine.video.enable_hw_decoder"] = c.user;
    if (*c.cds != '\0') connection_.remote["engine.video.enable_hw_decoder"] = c.cds;
    if (*c.tag != '\0') connection_.tags["tag.video_codec/engine.video.enable_hw_decoder"] = c.tag;
    manager_ = VideoStreamManager::create(config_);
    const VideoOptions options = manager_->effectiveVideoOptions();
    const int got = options.enable_hw_decoder ? static_cast<int>(*options.enable_hw_decoder) : -1;
    EXPECT_EQ(got, c.expected) << "user " << c.user << " cds " << c.cds << " tag " << c.tag;
  }
}

// A change of the remote configuration decides hardware decoding again,
// and the manager stops watching when it goes.
TEST_F(VideoStreamManagerTest, ConfigurationChangesDecideHardwareDecodingAgain) {
  auto decoding = [this] {
    const VideoOptions options = manager_->effectiveVideoOptions();
    return options.enable_hw_decoder ? static_cast<int>(*options.enable_hw_decoder) : -1;
  };
  auto notify = [this] {
    testing::runOnMajorWorker([&] {
      ASSERT_TRUE(connection_.config_observer);
      connection_.config_observer();
    });
  };
  for (const char* value : {"true", "false", "true"}) {
    connection_.remote["engine.video.enable_hw_decoder"] = value;
    notify();
    EXPECT_EQ(decoding(), std::string(value) == "true" ? 1 : 0) << value;
  }
  EXPECT_EQ(connection_.unwatched.load(), 0u);
  manager_.reset();
  EXPECT_EQ(connection_.unwatched.load(), 5u);
  // A late notification finds no manager.
  notify();
}

TEST_F(VideoStreamManagerTest, StreamInfoAndUserInfoEvents) {
  manager_->updateRemoteVideoStreamInfo({{7, 0}, {8, 3}, {9, 1}}, 3);
  EXPECT_TRUE(user_observer_.waitFor("stream 7 1 0 2"));
  EXPECT_TRUE(user_observer_.waitFor("stream 8 0 0 2"));
  EXPECT_TRUE(user_observer_.waitFor("stream 9 0 2 2"));
  manager_->onEnableRemoteVideo(7, false);
  manager_->onEnableRemoteLocalVideo(7, true);
  EXPECT_TRUE(user_observer_.waitFor("info user7 4 0"));
  EXPECT_TRUE(user_observer_.waitFor("info user7 8 1"));
}

// The call context's remote-video signals reach the manager only while it
// is connected to them; a mute removes the user's tracks.
TEST_F(VideoStreamManagerTest, RemoteVideoSignalsAreHeardWhileConnected) {
  auto emit = [&](int signal, uint32_t uid, bool value) {
    testing::runOnMajorWorker([&] {
      CallSignals& s = *connection_.signals;
      if (signal == 1) s.remoteVideoPublishedSignal.emit(uid, value);
      if (signal == 4) s.remoteVideoEnabledSignal.emit(uid, value);
      if (signal == 8) s.remoteLocalVideoEnabledSignal.emit(uid, value);
    });
  };
  // Posted after whatever came before: once it is seen, so is the rest.
  int markers = 0;
  auto settle = [&] {
    const uint32_t marker = 1000 + markers++;
    manager_->updateRemoteVideoStreamInfo({{marker, 0}}, 1);
    ASSERT_TRUE(user_observer_.waitFor("stream " + std::to_string(marker) + " 1 0 0"));
  };
  attach();
  ASSERT_EQ(manager_->onVideoPacket(packetOf(90, 100, 5)), 0);
  emit(1, 90, true);
  settle();
  EXPECT_EQ(user_observer_.count("info user90 1 1"), 0u) << "not connected yet";
  ASSERT_NE(manager_->remoteTrack(90, 5), nullptr);

  manager_->connectRemoteVideoSignals();
  manager_->connectRemoteVideoSignals();  // again: still one connection each
  emit(1, 90, true);
  emit(4, 91, false);
  emit(8, 92, true);
  settle();
  EXPECT_EQ(user_observer_.count("info user90 1 1"), 1u);
  EXPECT_EQ(user_observer_.count("info user91 4 0"), 1u);
  EXPECT_EQ(user_observer_.count("info user92 8 1"), 1u);
  EXPECT_EQ(manager_->remoteTrack(90, 5), nullptr);

  manager_->disconnectRemoteVideoSignals();
  emit(4, 91, false);
  settle();
  EXPECT_EQ(user_observer_.count("info user91 4 0"), 1u);
}

// Both reports reach the call context's signals once the peer's publish
// statistics are known, with the times measured when each event happened.
TEST_F(VideoStreamManagerTest, FirstDecodedReportWaitsForPublishStatistics) {
  connection_.start_ms = 90000;
  connection_.join_ms = 98000;
  attach();
  ASSERT_EQ(manager_->onVideoPacket(packetOf(80, 100, 1)), 0);
  EXPECT_TRUE(manager_->hasFirstDecodedTimer(80));
  manager_->onFirstDecodedTimeout(80);  // at 100000
  EXPECT_FALSE(manager_->hasFirstDecodedTimer(80));
  clock_ = 100500;
  manager_->onFirstVideoFrameDecoded(80, 640, 360, 0);
  EXPECT_EQ(connection_.log.count("decoded report 80"), 0u);
  // Published for exactly as long as the local user has been in the call
  // at the first decoded frame: available.
  manager_->onPeerPublishStat(80, 2500);
  std::vector<std::string> reports;
  for (const std::string& call : connection_.log.calls()) {
    if (call.find("report") != std::string::npos) reports.push_back(call);
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"decoded report 80", "timeout report 80"}));
  auto guard = connection_.reported.lock();
  ASSERT_EQ(connection_.records.size(), 2u);
  const PeerFirstFrameRecord& decoded = connection_.records[0];
  EXPECT_EQ(decoded.uid, 80u);
  EXPECT_EQ(decoded.publishDuration, 2500);
  EXPECT_EQ(decoded.joinSuccessElapse, 2500);
  EXPECT_EQ(decoded.firstFrameElapse, 10500);
  EXPECT_EQ(decoded.timeout, 0);
  EXPECT_TRUE(decoded.publishKnown);
  const PeerFirstFrameRecord& timeout = connection_.records[1];
  EXPECT_EQ(timeout.joinSuccessElapse, 2000);
  EXPECT_EQ(timeout.firstFrameElapse, 10000);
  EXPECT_EQ(timeout.timeout, 10000);
  EXPECT_TRUE(timeout.publishKnown);
}

// A peer that published after the local user joined gives a report whose
// publish time is not usable.
TEST_F(VideoStreamManagerTest, LatePublisherIsReportedAsNotAvailable) {
  connection_.join_ms = 98000;
  attach();
  manager_->onPeerPublishStat(81, 1999);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(81, 100, 1)), 0);
  manager_->onFirstVideoFrameDecoded(81, 640, 360, 0);
  auto guard = connection_.reported.lock();
  ASSERT_EQ(connection_.records.size(), 1u);
  EXPECT_EQ(connection_.records[0].publishDuration, 1999);
  EXPECT_FALSE(connection_.records[0].publishKnown);
}

// A remote stream that never decodes is reported as timed out when its
// first-decoded timer runs out.
TEST_F(VideoStreamManagerTest, FirstDecodedTimerRunsOut) {
  connection_.parameters["rtc.first_frame_decoded_timeout"] = 20;
  attach();
  manager_->onPeerPublishStat(80, 1234);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(80, 100, 1)), 0);
  EXPECT_TRUE(connection_.reported.waitUntil(
      [&] { return connection_.log.count("timeout report 80") == 1; }));
  EXPECT_FALSE(manager_->hasFirstDecodedTimer(80));
}

TEST_F(VideoStreamManagerTest, KeyFrameIntervalIsAppliedOnce) {
  auto track = testing::makeFake<OptionsTrack>();
  track->stream.frame_rate = 24;
  ASSERT_EQ(manager_->publishVideo(track), 0);
  manager_->applyKeyFrameInterval(2);
  ASSERT_TRUE(track->stream.key_frame_interval.has_value());
  EXPECT_EQ(*track->stream.key_frame_interval, 48);
  manager_->applyKeyFrameInterval(5);
  EXPECT_EQ(*track->stream.key_frame_interval, 48);
  EXPECT_EQ(track->priorities, (std::vector<int32_t>{2}));
  EXPECT_EQ(manager_->registerMediaControlPacketReceiver(nullptr), 0);
}

// The relays' word on the uplink (an encoder setting of the call) makes
// the published track's encoder target that bitrate, in the layer over its
// own configuration; a setting without a bitrate changes nothing.
TEST_F(VideoStreamManagerTest, TheRelaysTargetBitrateReachesThePublishedEncoder) {
  auto track = testing::makeFake<OptionsTrack>();
  manager_->applyEncoderTargetBitrate(350);  // nothing published yet
  ASSERT_EQ(manager_->publishVideo(track), 0);
  manager_->applyEncoderTargetBitrate(350);
  manager_->applyEncoderTargetBitrate(0);
  EXPECT_EQ(track->stream.target_bitrate, std::optional<int32_t>(350000));
  EXPECT_EQ(track->stream.max_bitrate, std::optional<int32_t>(350000));
  EXPECT_EQ(track->priorities, (std::vector<int32_t>{5}));
}

class MadeTracks {
 public:
  std::function<qovix_refptr<RemoteVideoTrackImpl>(const RemoteVideoTrackConfig&, bool)> maker() {
    return [this](const RemoteVideoTrackConfig& config, bool) {
      qovix_refptr<::rtc::RefCountedObject<RecordingRemoteTrack>> track(
          new ::rtc::RefCountedObject<RecordingRemoteTrack>(config));
      std::lock_guard<std::mutex> lock(mutex_);
      tracks_.push_back(track);
      return qovix_refptr<RemoteVideoTrackImpl>(track);
    };
  }
  std::vector<qovix_refptr<::rtc::RefCountedObject<RecordingRemoteTrack>>> tracks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tracks_;
  }

 private:
  std::mutex mutex_;
  std::vector<qovix_refptr<::rtc::RefCountedObject<RecordingRemoteTrack>>> tracks_;
};

// Only remote tracks made while a metadata observer is registered get the
// metadata filter, enabled, after the capturer position.
TEST_F(VideoStreamManagerTest, RemoteTracksMadeWhileAMetadataObserverIsThereCarryItsFilter) {
  struct Sink : IMetadataObserver {
    int getMaxMetadataSize() override { return 16; }
  } sink;
  MadeTracks made;
  manager_.reset();
  config_.makeRemoteTrack = made.maker();
  manager_ = VideoStreamManager::create(config_);
  attach();
  ASSERT_EQ(manager_->onVideoPacket(packetOf(60, 100, 5)), 0);
  manager_->registerMetadataObserver(&sink);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(61, 100, 6)), 0);
  EXPECT_EQ(manager_->unregisterMetadataObserver(&sink), 0);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(62, 100, 7)), 0);
  const auto tracks = made.tracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_TRUE(tracks[0]->filters().empty());
  const std::vector<RecordingRemoteTrack::Filter> filters = tracks[1]->filters();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].second, POSITION_POST_CAPTURER);
  auto* metadata = dynamic_cast<VideoFrameMetadataObserver*>(filters[0].first.get());
  ASSERT_NE(metadata, nullptr);
  EXPECT_TRUE(metadata->isEnabled());
  EXPECT_TRUE(tracks[2]->filters().empty());
}

// Every tick asks the tracks; only a report tick tells the observers, once
// per track that answered.
TEST_F(VideoStreamManagerTest, TrackStatisticsAreToldOnReportTicksOnly) {
  MadeTracks made;
  manager_.reset();
  config_.makeRemoteTrack = made.maker();
  manager_ = VideoStreamManager::create(config_);
  attach();
  ASSERT_EQ(manager_->onVideoPacket(packetOf(63, 100, 5)), 0);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(64, 100, 6)), 0);
  const auto tracks = made.tracks();
  ASSERT_EQ(tracks.size(), 2u);
  RemoteVideoTrackStats stats;
  stats.values[RemoteVideoTrackStats::kUid] = 63;
  tracks[0]->answerWith(stats);  // the second track has none to give
  ASSERT_EQ(manager_->publishVideo(testing::makeFake<StatisticsLocalTrack>()), 0);
  manager_->collectStatistics(false);
  manager_->collectStatistics(true);
  // Posted in order: what the first tick might have posted is there by now.
  EXPECT_TRUE(user_observer_.waitFor("local stats 6"));
  EXPECT_TRUE(user_observer_.waitFor("remote stats 63"));
  EXPECT_EQ(user_observer_.count("local stats 6"), 1u);
  EXPECT_EQ(user_observer_.count("remote stats 63"), 1u);
  EXPECT_EQ(user_observer_.count("remote stats 0"), 0u);
}

// The video status: the published track's configured size and state, and
// per user the figures its stream gave at the last tick (a track made after
// that tick has none yet); the connection is handed the same record.
TEST_F(VideoStreamManagerTest, VideoStatusTakesThePublishedTrackAndEachUsersLastFigures) {
  MadeTracks made;
  manager_.reset();
  config_.makeRemoteTrack = made.maker();
  manager_ = VideoStreamManager::create(config_);
  attach();
  VideoStatusRecord status;
  status.localWidth = 9;
  status.remote[1] = {};
  manager_->reportVideoStatus();
  manager_->getVideoStatus(&status);
  manager_->getVideoStatus(nullptr);
  EXPECT_EQ(status.localWidth, 0);
  EXPECT_FALSE(status.localEnabled);
  EXPECT_TRUE(status.remote.empty());

  ASSERT_EQ(manager_->onVideoPacket(packetOf(80, 100, 0x81)), 0);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(81, 100, 0x82)), 0);
  const auto tracks = made.tracks();
  ASSERT_EQ(tracks.size(), 2u);
  struct Figures {
    int32_t uid, width, height, kbps, fps;
  };
  const Figures figures[] = {{80, 320, 180, 300, 15}, {81, 1280, 720, 2000, 30}};
  for (size_t i = 0; i < 2; ++i) {
    RemoteVideoTrackStats stats;
    stats.values[RemoteVideoTrackStats::kUid] = figures[i].uid;
    stats.values[RemoteVideoTrackStats::kWidth] = figures[i].width;
    stats.values[RemoteVideoTrackStats::kHeight] = figures[i].height;
    stats.values[RemoteVideoTrackStats::kReceivedBitrate] = figures[i].kbps;
    stats.values[RemoteVideoTrackStats::kDecoderOutputFrameRate] = figures[i].fps;
    tracks[i]->answerWith(stats);
  }
  manager_->collectStatistics(false);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(82, 100, 0x83)), 0);

  testing::TestWorker control("VsmStatusControl");
  testing::TestWorker data("VsmStatusData");
  ::rtc::scoped_refptr<ChainLocalTrack> track(new ::rtc::RefCountedObject<ChainLocalTrack>(
      control.shared(), data.shared(), std::make_shared<testing::RecordingVideoEncoderNode>()));
  ASSERT_EQ(track->applyDefaultEncoderConfiguration(), 0);
  track->setEnabled(true);
  ASSERT_EQ(manager_->publishVideo(track), 0);
  connection_.log.clear();
  manager_->reportVideoStatus();
  manager_->getVideoStatus(&status);
  EXPECT_EQ(status.localWidth, 640);
  EXPECT_EQ(status.localHeight, 360);
  EXPECT_TRUE(status.localEnabled);
  ASSERT_EQ(status.remote.size(), 2u);
  for (const Figures& f : figures) {
    const VideoStatusRecord::Remote& remote = status.remote[static_cast<uint32_t>(f.uid)];
    EXPECT_EQ(remote.width, f.width) << f.uid;
    EXPECT_EQ(remote.height, f.height) << f.uid;
    EXPECT_EQ(remote.decoderOutputFrameRate, f.fps) << f.uid;
  }
  EXPECT_EQ(connection_.log.calls(), (std::vector<std::string>{"status 640x360 1 users 2"}));

  // Every user with a remote track has an entry for its first track's
  // extended statistics (empty while its stream gives no figures).
  const auto extended = manager_->getRemoteVideoStatistics();
  ASSERT_EQ(extended.size(), 3u);
  for (uint32_t uid : {80u, 81u, 82u}) EXPECT_EQ(extended.count(uid), 1u) << uid;
  ASSERT_EQ(manager_->removeRemoteTracks(81, 0), 0);
  EXPECT_EQ(manager_->getRemoteVideoStatistics().count(81), 0u);
  ASSERT_EQ(manager_->unpublishVideo(track), 0);
}

// A stream request goes to the user of each remote track received as the
// low stream whose local video is off: not for a high stream, a user whose
// local video is on or one the peer manager does not know.
TEST_F(VideoStreamManagerTest, LowStreamsOfUsersWithLocalVideoOffAreAskedFor) {
  attach();
  struct Case {
    uint32_t uid;
    uint8_t streamType;
    int localVideo;  // -1: unknown peer
  };
  const Case cases[] = {{80, 1, 0}, {81, 0, 0}, {82, 1, 1}, {83, 1, -1}, {84, 1, 0}};
  for (const Case& c : cases) {
    ReceivedVideoPacket packet = packetOf(c.uid, 100, 0x90 + c.uid);
    packet.streamType = c.streamType;
    ASSERT_EQ(manager_->onVideoPacket(packet), 0);
    ASSERT_TRUE(manager_->remoteTrack(c.uid, 0x90 + c.uid)) << c.uid;
    if (c.localVideo >= 0) connection_.local_video[c.uid] = c.localVideo == 1;
  }
  connection_.log.clear();
  manager_->requestLowStreamUsers();
  EXPECT_EQ(connection_.log.calls(),
            (std::vector<std::string>{"stream request user80", "stream request user84"}));
  // Once the user's local video is on again, nothing more.
  connection_.local_video[80] = true;
  connection_.local_video[84] = true;
  connection_.log.clear();
  manager_->requestLowStreamUsers();
  EXPECT_TRUE(connection_.log.calls().empty());
}

// The connection's video figures are those of the first published track's
// last statistics, and go with the track.
TEST_F(VideoStreamManagerTest, StreamStatisticsFollowThePublishedTrack) {
  class FiguresTrack : public PlainLocalTrack {
   public:
    bool getStatistics(LocalVideoTrackStats& stats) override {
      if (!answer.load()) return false;
      stats.entryValueHSum = 1500999;
      stats.majorValueC = 24;
      stats.encodedWidth = 640;
      stats.encodedHeight = 360;
      return true;
    }
    std::atomic<bool> answer{true};
  };
  auto zero = [](const VideoStreamStatistics& s) {
    return s.sentBitrateKbps == 0 && s.sentFrameRate == 0 && s.encodedWidth == 0 &&
           s.encodedHeight == 0;
  };
  auto track = testing::makeFake<FiguresTrack>();
  ASSERT_EQ(manager_->publishVideo(track), 0);
  EXPECT_TRUE(zero(manager_->getVideoStreamStatistics()));
  manager_->collectStatistics(false);
  VideoStreamStatistics stats = manager_->getVideoStreamStatistics();
  EXPECT_EQ(stats.sentBitrateKbps, 1500);
  EXPECT_EQ(stats.sentFrameRate, 24);
  EXPECT_EQ(stats.encodedWidth, 640);
  EXPECT_EQ(stats.encodedHeight, 360);
  // A tick where the track has nothing to say keeps the last figures.
  track->answer = false;
  manager_->collectStatistics(false);
  EXPECT_EQ(manager_->getVideoStreamStatistics().sentBitrateKbps, 1500);
  // Unpublished and published again: nothing until it answers anew.
  ASSERT_EQ(manager_->unpublishVideo(track), 0);
  EXPECT_TRUE(zero(manager_->getVideoStreamStatistics()));
  ASSERT_EQ(manager_->publishVideo(track), 0);
  EXPECT_TRUE(zero(manager_->getVideoStreamStatistics()));
  track->answer = true;
  manager_->collectStatistics(false);
  EXPECT_EQ(manager_->getVideoStreamStatistics().encodedHeight, 360);
  manager_->detachAll();
  EXPECT_TRUE(zero(manager_->getVideoStreamStatistics()));
}

// A published track is attached to the manager's network sink; its first
// statistics with encoded frames tell the application that publishing
// succeeded, and unpublishing detaches it with state 0.
TEST_F(VideoStreamManagerTest, PublishedTrackIsAttachedAndReportsEncoding) {
  ChainTrackOnWorkers chain;
  const auto& encoder = chain.encoder;
  const auto& track = chain.track;
  ASSERT_EQ(track->applyDefaultEncoderConfiguration(), 0);
  ASSERT_EQ(manager_->publishVideo(track), 0);
  EXPECT_TRUE(track->isAttached());
  {
    std::lock_guard<std::mutex> lock(encoder->mutex);
    encoder->has_send_stats[0] = true;
    encoder->send_stats[0].framesEncoded = 2;
    encoder->send_stats[0].codecType = 3;
    encoder->send_stats[0].hasFirstFrameTime = true;
    encoder->send_stats[0].firstFrameMs = static_cast<int32_t>(clock_.load());
  }
  manager_->collectStatistics(true);
  EXPECT_TRUE(user_observer_.waitFor("local state 2 0"));
  EXPECT_TRUE(user_observer_.waitFor("publish success"));
  EXPECT_TRUE(user_observer_.waitFor("local stats 3"));
  ASSERT_EQ(manager_->unpublishVideo(track), 0);
  EXPECT_FALSE(track->isAttached());
  EXPECT_TRUE(user_observer_.waitFor("local state 0 0"));
  EXPECT_EQ(user_observer_.count("publish success"), 1u);
}

// Once the call's link is back after a loss, every published track sends a
// key frame of its own (no picture-loss request into the call, so a peer's
// request right after is still served) and every remote track's decoder
// starts over from its sender's next key frame.
TEST_F(VideoStreamManagerTest, ALinkRejoinRestartsTheVideoFromKeyFrames) {
  attach();
  ChainTrackOnWorkers chain;
  const auto& encoder = chain.encoder;
  const auto& track = chain.track;
  ASSERT_EQ(track->applyDefaultEncoderConfiguration(), 0);
  ASSERT_EQ(manager_->publishVideo(track), 0);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(60, 100, 0x7A01)), 0);
  ASSERT_EQ(manager_->onVideoPacket(packetOf(61, 100, 0x7A02)), 0);
  ASSERT_EQ(decoders_.count(), 2u);
  const size_t delivered_before = delivered().size();
  manager_->onLinkRejoined();
  EXPECT_EQ(encoder->key_frames.load(), 1);
  for (const auto& node : decoders_.nodes) {
    const std::vector<std::string> calls = node->callList();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "restartFromKeyFrame"), 1);
  }
  EXPECT_EQ(delivered().size(), delivered_before);
  manager_->onVideoReportPacket(9, 1, "");
  EXPECT_TRUE(user_observer_.waitFor("intra"));
  ASSERT_EQ(manager_->unpublishVideo(track), 0);
}

TEST_F(VideoStreamManagerTest, DestructionStopsEveryTrack) {
  attach();
  ASSERT_EQ(manager_->onVideoPacket(packetOf(90, 100, 1)), 0);
  qovix_refptr<RemoteVideoTrackImpl> track = manager_->remoteTrack(90, 1);
  ASSERT_TRUE(track);
  EXPECT_NE(track->getState(), kRemoteVideoStateStopped);
  manager_.reset();
  EXPECT_EQ(track->getState(), kRemoteVideoStateStopped);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
