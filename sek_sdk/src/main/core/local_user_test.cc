#include "sek_sdk/src/main/core/local_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/event_bus/connection_switch_event.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "testing/local_user_fakes/local_user_fakes.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeLocalAudioTrack;
using testing::FakeLocalVideoTrack;
using testing::makeFake;

constexpr int32_t kDisconnected = 1;
constexpr int32_t kConnected = 3;

class LocalUserTest : public testing_support::ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    fakes_.log_folder = log_dir_.path() + "/logs";
    mkdir(fakes_.log_folder.c_str(), 0700);
    previous_bus_ = commons::processEventBus();
    commons::setProcessEventBus(std::make_shared<commons::EventBus>());
    installLocalUserImpl();
  }
  void TearDown() override {
    ConnectionFixture::TearDown();
    commons::setProcessEventBus(previous_bus_);
  }

  // A connection with a real local user over the fakes.
  LocalUserImpl& makeUser(bool audio_processor = true, bool video = false, int32_t profile = 1) {
    dropConnection();
    connection_ = std::make_unique<RtcConnectionImpl>(base_context_.get(), kConnId, 1, services());
    base::QovixServiceConfiguration service;
    service.enableAudioProcessor = audio_processor;
    service.enableVideo = video;
    RtcConnectionConfigurationEx config;
    config.channelProfile = profile;
    EXPECT_EQ(connection_->initializeEx(service, config), 0);
    EXPECT_EQ(connection_->registerObserver(&observer_), 0);
    return user();
  }
  LocalUserImpl& user() {
    return *static_cast<ConnectionLocalUserImpl*>(connection_->getLocalUser())->impl();
  }
  void setState(int32_t state) { connection_->setConnectionState(state); }
  std::string dumpPath(const std::string& name) { return fakes_.log_folder + "/" + name; }
  // Every entry of the temporary folder, recursively.
  std::set<std::string> entries() {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(log_dir_.path())) {
      out.insert(entry.path().string());
    }
    return out;
  }

  testing::LocalUserFakes fakes_;
  std::shared_ptr<commons::EventBus> previous_bus_;
  testing::ScopedTempDir log_dir_{"qovix_local_user"};
};

// Life cycle.

TEST_F(LocalUserTest, SecondInitializeIsRefused) {
  LocalUserImpl& u = makeUser();
  EXPECT_EQ(u.initialize(), -19);
  EXPECT_EQ(connection_->getLocalUser()->localUser(), &u);
  // The connection records and plays out: the audio engine takes the device.
  EXPECT_TRUE(fakes_.audio()->engineChoice().enableAudioDevice);
}

TEST_F(LocalUserTest, EngineCallLivesWhileSomethingIsPublishedOrTheConnectionIsUp) {
  LocalUserImpl& u = makeUser();
  auto audio = makeFake<FakeLocalAudioTrack>();
  EXPECT_FALSE(u.hasEngineCall());

  // Made by the first publish; an unpublish while connected keeps it.
  setState(kConnected);
  EXPECT_EQ(u.publishAudio(audio), 0);
  EXPECT_TRUE(u.hasEngineCall());
  std::shared_ptr<testing::FakeEngineCall> call = fakes_.engineCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->calls.lines(), std::vector<std::string>{"split default"});
  EXPECT_EQ(u.unpublishAudio(audio), 0);
  EXPECT_TRUE(u.hasEngineCall());

  // A disconnect with a track published keeps it too.
  EXPECT_EQ(u.publishAudio(audio), 0);
  u.onDisconnect();
  EXPECT_TRUE(u.hasEngineCall());

  // The last unpublish while disconnected releases it: video, then audio
  // network down.
  setState(kDisconnected);
  EXPECT_EQ(u.unpublishAudio(audio), 0);
  EXPECT_FALSE(u.hasEngineCall());
  EXPECT_EQ(call->calls.starting("network"),
            (std::vector<std::string>{"network 2 1", "network 1 1"}));
  EXPECT_EQ(fakes_.engine_calls_made.load(), 1);

  // A connect makes a new one.
  u.onConnect();
  EXPECT_TRUE(u.hasEngineCall());
  EXPECT_EQ(fakes_.engine_calls_made.load(), 2);
  EXPECT_EQ(fakes_.audio()->calls.starting("volumeIndication"),
            std::vector<std::string>{"volumeIndication 500 3"});
}

TEST_F(LocalUserTest, SendRecordsReachTheEngineCallAndVideoStateIsReported) {
  LocalUserImpl& u = makeUser();
  EXPECT_EQ(u.getPublishedVideoState(), 0);
  auto video = makeFake<FakeLocalVideoTrack>();
  EXPECT_EQ(u.publishVideo(video), 0);
  EXPECT_EQ(u.getPublishedVideoState(), 2);
  u.onConnectionSendRecord(0, 5, 9);
  u.onConnectionSendRecord(2, 3, 4);
  u.onConnectionSendRecord(1, 7, 7);
  std::shared_ptr<testing::FakeEngineCall> call = fakes_.engineCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->calls.starting("value"), std::vector<std::string>{"value 5"});
  EXPECT_EQ(call->calls.starting("feedback"), std::vector<std::string>{"feedback 3 4"});

  // Records for the connection go through the stream managers.
  ConnectionAudioPacket audio;
  audio.seq = 11;
  EXPECT_EQ(u.sendAudioRecord(audio, 40), 0);
  ConnectionVideoPacket video_record;
  video_record.seq = 12;
  EXPECT_EQ(u.sendVideoRecord(video_record), 0);
  VideoReportPacketRecord info;
  info.uid = 13;
  info.payload = "p";
  EXPECT_EQ(u.sendVideoInfoRecord(info), 0);
  EXPECT_EQ(fakes_.audio()->calls.starting("audioRecord"),
            std::vector<std::string>{"audioRecord 11 40"});
  EXPECT_EQ(fakes_.video()->calls.starting("video"),
            (std::vector<std::string>{"videoRecord 12", "videoInfo 13 p"}));
}

TEST(LocalUserAudioEngineTest, ChoiceFollowsRecordingAndTheSubscriptionFormat) {
  struct Row {
    const char* what;
    bool recording;
    AudioSubscriptionOptions options;
    bool device;
    bool pull;
    uint32_t rate;
  } rows[] = {
      {"recording or playout", true, {false, 4, 2, 48000}, true, false, 0},
      {"valid stereo format", false, {false, 4, 2, 48000}, false, true, 48000},
      {"valid mono format", false, {false, 2, 1, 16000}, false, true, 16000},
      {"three channels", false, {false, 6, 3, 48000}, false, false, 0},
      {"no rate", false, {false, 2, 1, 0}, false, false, 0},
      {"bytes not two per channel", false, {false, 2, 2, 48000}, false, false, 0},
  };
  for (const Row& row : rows) {
    AudioEngineChoice choice = chooseAudioEngine(row.recording, row.options);
    EXPECT_EQ(choice.enableAudioDevice, row.device) << row.what;
    EXPECT_TRUE(choice.enableAudioProcessor) << row.what;
    EXPECT_EQ(choice.pullMode, row.pull) << row.what;
    EXPECT_EQ(choice.sampleRateHz, row.rate) << row.what;
  }
}

TEST_F(LocalUserTest, WithoutAudioProcessingOrVideoNoEngineCallButTracksArePublished) {
  LocalUserImpl& u = makeUser(false, false);
  EXPECT_EQ(u.publishAudio(makeFake<FakeLocalAudioTrack>()), 0);
  EXPECT_EQ(u.publishVideo(makeFake<FakeLocalVideoTrack>()), 0);
  EXPECT_FALSE(u.hasEngineCall());
  EXPECT_EQ(fakes_.engine_calls_made.load(), 0);
}

TEST_F(LocalUserTest, TicksReportOnlyWhenConnected) {
  LocalUserImpl& u = makeUser();
  std::vector<std::string> disconnected, connected;
  // One task: the real timer cannot tick in between.
  onMajor([&] {
    fakes_.audio()->calls.clear();
    fakes_.now_ms += LocalUserImpl::kReportIntervalMs;
    setState(kDisconnected);
    u.runTick();
    disconnected = fakes_.audio()->calls.starting("pollTrackInfo");
    fakes_.audio()->calls.clear();
    fakes_.now_ms += LocalUserImpl::kReportIntervalMs;
    setState(kConnected);
    u.runTick();
    connected = fakes_.audio()->calls.starting("pollTrackInfo");
  });
  EXPECT_EQ(disconnected, std::vector<std::string>{"pollTrackInfo 0"});
  EXPECT_EQ(connected, std::vector<std::string>{"pollTrackInfo 1"});
  EXPECT_FALSE(fakes_.video()->calls.starting("reportStep").empty());
}

TEST_F(LocalUserTest, TeardownStopsRunningDumpsFirst) {
  LocalUserImpl& u = makeUser();
  EXPECT_EQ(u.startAudioFrameDump("play", 1000), 0);
  fakes_.audio()->dump_bytes = 5;
  EXPECT_EQ(u.startAudioFrameDump("enc", 1000), 0);
  const std::string empty = dumpPath("audio_dump_play_7.pb");
  const std::string written = dumpPath("audio_dump_enc_7.pb");
  ASSERT_TRUE(std::filesystem::exists(empty));
  dropConnection();
  // The empty dump was stopped and removed; the written one is kept.
  EXPECT_FALSE(std::filesystem::exists(empty));
  EXPECT_TRUE(std::filesystem::exists(written));
}

TEST_F(LocalUserTest, WithoutStreamManagersApplicationArgumentsStillGetErrors) {
  setLocalUserServices(LocalUserServices());
  LocalUserImpl& u = makeUser();
  struct Row {
    const char* what;
    std::function<int()> call;
    int expected;
  } rows[] = {
      {"null audio", [&] { return u.publishAudio(nullptr); }, -2},
      {"audio", [&] { return u.publishAudio(makeFake<FakeLocalAudioTrack>()); }, -8},
      {"null video", [&] { return u.unpublishVideo(nullptr); }, -2},
      {"null observer", [&] { return u.registerLocalUserObserver(nullptr); }, -2},
      {"volume", [&] { return u.adjustPlaybackSignalVolume(50); }, -8},
      {"frame dump", [&] { return u.startAudioFrameDump("play", 10); }, -8},
      {"dump request", [&] { return u.startAudioDump("play", "u", "", 10, false); }, -8},
      {"audio record", [&] { return u.sendAudioRecord(ConnectionAudioPacket(), 1); }, -8},
      {"video record", [&] { return u.sendVideoRecord(ConnectionVideoPacket()); }, -8},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;
  EXPECT_FALSE(u.hasEngineCall());
}

// Publishing and role.

TEST_F(LocalUserTest, PublishAndRoleTable) {
  LocalUserImpl& u = makeUser();
  auto audio = makeFake<FakeLocalAudioTrack>();
  auto audio2 = makeFake<FakeLocalAudioTrack>();
  auto video = makeFake<FakeLocalVideoTrack>();
  auto video2 = makeFake<FakeLocalVideoTrack>();
  struct Row {
    const char* what;
    std::function<int()> call;
    int expected;
  } rows[] = {
      {"publish audio", [&] { return u.publishAudio(audio); }, 0},
      {"same audio again", [&] { return u.publishAudio(audio); }, -19},
      {"another audio", [&] { return u.publishAudio(audio2); }, 0},
      {"null audio", [&] { return u.publishAudio(nullptr); }, -2},
      {"publish video", [&] { return u.publishVideo(video); }, 0},
      {"second video", [&] { return u.publishVideo(video2); }, -1},
      {"unpublish unpublished video", [&] { return u.unpublishVideo(video2); }, 0},
      {"unpublish unpublished audio",
       [&] { return u.unpublishAudio(makeFake<FakeLocalAudioTrack>()); }, -2},
      {"profile 7", [&] { return u.setAudioEncoderConfiguration({7}); }, -4},
      {"profile 6", [&] { return u.setAudioEncoderConfiguration({6}); }, 0},
      {"profile -1", [&] { return u.setAudioEncoderConfiguration({-1}); }, 0},
      {"playback 2/0", [&] { return u.setPlaybackAudioFrameParameters(2, 0); }, -1},
      {"playback 2/48000", [&] { return u.setPlaybackAudioFrameParameters(2, 48000); }, 0},
      {"playback 3/48000", [&] { return u.setPlaybackAudioFrameParameters(3, 48000); }, -1},
      {"recording 1/0", [&] { return u.setRecordingAudioFrameParameters(1, 0); }, 0},
      {"null frame observer", [&] { return u.registerAudioFrameObserver(nullptr); }, -2},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;
  // The profile check stops 7 before the audio stream manager.
  EXPECT_EQ(fakes_.audio()->calls.starting("encoder"),
            (std::vector<std::string>{"encoder 6", "encoder -1"}));
  AudioPcmDataInfo info;
  EXPECT_FALSE(u.pullMixedAudioPcmData(nullptr, info));

  // Audience: both kinds refused, the engine call made anyway.
  LocalUserImpl& v = makeUser();
  v.setUserRole(2);
  EXPECT_EQ(v.getUserRole(), 2);
  EXPECT_FALSE(v.hasPublishStatTimer());
  EXPECT_EQ(v.publishAudio(makeFake<FakeLocalAudioTrack>()), -8);
  EXPECT_EQ(v.publishVideo(makeFake<FakeLocalVideoTrack>()), -8);
  EXPECT_TRUE(v.hasEngineCall());
}

TEST_F(LocalUserTest, BroadcasterPublishStatisticsReachTheCall) {
  LocalUserImpl& u = makeUser();
  u.setUserRole(2);
  EXPECT_FALSE(u.hasPublishStatTimer());
  // Becoming broadcaster starts the 3 s timer; its tick carries both times.
  u.setUserRole(1);
  EXPECT_EQ(u.getUserRole(), 1);
  EXPECT_TRUE(u.hasPublishStatTimer());
  EXPECT_EQ(u.publishAudio(makeFake<FakeLocalAudioTrack>()), 0);
  std::vector<MediaPublishStatMessage> messages;
  SignalSubscriber listener;
  // One task: the real timer's ticks stay out of `messages`.
  onMajor([&] {
    Signal<const MediaPublishStatMessage&>& signal =
        connection_->getCallContext()->publishStatsSignal;
    signal.connect(&listener, [&](const MediaPublishStatMessage& m) { messages.push_back(m); });
    fakes_.now_ms = 5001;
    u.runPublishStatTick();
    signal.disconnect(&listener);
  });
  ASSERT_EQ(messages.size(), 1u);
  const MediaPublishStatMessage& last = messages.back();
  EXPECT_EQ(last.version, 1000u);
  ASSERT_EQ(last.values.size(), 2u);
  EXPECT_EQ(last.values[0], (std::pair<uint8_t, int32_t>(0, 5000)));
  EXPECT_EQ(last.values[1], (std::pair<uint8_t, int32_t>(1, 0)));
}

TEST_F(LocalUserTest, BitrateRangesOfTheOwnTrackSplitReachTheCall) {
  // Profile 5 reaches the relay over the universal transport: per-track
  // split.
  LocalUserImpl& u = makeUser(true, false, 5);
  EXPECT_EQ(u.publishAudio(makeFake<FakeLocalAudioTrack>()), 0);
  std::shared_ptr<testing::FakeEngineCall> call = fakes_.engineCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->calls.starting("split"),
            std::vector<std::string>{"split track audio_stream_track_id "
                                     "video_major_stream_track_id video_minor_stream_track_id"});
  EXPECT_EQ(fakes_.audio()->calls.starting("setEngineCall"),
            std::vector<std::string>{"setEngineCall call none"});

  std::vector<std::pair<int32_t, int32_t>> seen;
  SignalSubscriber listener;
  onMajor([&] {
    connection_->getCallContext()->localUserEventSignal.connect(
        &listener, [&](int32_t a, int32_t b) { seen.emplace_back(a, b); });
  });
  const auto own_key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(call.get()));
  std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
  EXPECT_EQ(bus->post(commons::kEventTrackBitrateRange, TrackBitrateRangeEvent{own_key + 1, 1, 2}),
            1);
  EXPECT_EQ(bus->post(commons::kEventTrackBitrateRange, TrackBitrateRangeEvent{own_key, 300, 900}),
            1);
  flushMajor();
  onMajor([&] { connection_->getCallContext()->localUserEventSignal.disconnect(&listener); });
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{300, 900}}));
}

// Subscriptions.

TEST_F(LocalUserTest, EarlyPerUserChoiceHoldsOnArrivalUntilSubscribeAll) {
  LocalUserImpl& u = makeUser();
  EXPECT_EQ(u.unsubscribeAudio("1001"), 0);
  EXPECT_EQ(u.subscribeVideo("1001", {1, true}), 0);
  bool audio_wanted = true;
  bool encoded_only = false;
  onMajor([&] {
    // The user arrives.
    std::shared_ptr<RemotePeer> peer = u.peerManager()->findPeer("1001");
    ASSERT_TRUE(peer);
    peer->setOnline();
    peer->audioSubscription(audio_wanted);
    encoded_only = peer->encodedOnly();
  });
  EXPECT_FALSE(audio_wanted);
  EXPECT_TRUE(encoded_only);
  EXPECT_EQ(fakes_.audio()->calls.starting("unsubscribe "),
            std::vector<std::string>{"unsubscribe 1001"});

  // Subscribe-all overwrites every record; unsubscribing video resets it.
  EXPECT_EQ(u.subscribeAllAudio(), 0);
  EXPECT_EQ(u.unsubscribeVideo("1001"), 0);
  onMajor([&] {
    std::shared_ptr<RemotePeer> peer = u.peerManager()->findPeer("1001");
    ASSERT_TRUE(peer);
    peer->audioSubscription(audio_wanted);
    encoded_only = peer->encodedOnly();
  });
  EXPECT_TRUE(audio_wanted);
  EXPECT_FALSE(encoded_only);
  EXPECT_EQ(u.subscribeAudio(nullptr), -2);
}

TEST_F(LocalUserTest, RecordsOfUsersNeverOnlineAreCapped) {
  LocalUserImpl& u = makeUser();
  const int cap = static_cast<int>(PeerManager::kMaxMappedPeers);
  for (int i = 0; i < cap; ++i) {
    ASSERT_EQ(u.unsubscribeAudio(std::to_string(5000 + i).c_str()), 0) << i;
  }
  size_t kept = 0;
  onMajor([&] { kept = u.peerManager()->peerCount(); });
  EXPECT_EQ(u.unsubscribeAudio("9999"), -1);
  EXPECT_EQ(u.subscribeVideo("9998", {0, false}), -1);
  size_t after = 0;
  bool known = true;
  onMajor([&] {
    after = u.peerManager()->peerCount();
    known = u.peerManager()->findPeer("9999") != nullptr;
  });
  EXPECT_EQ(after, kept);
  EXPECT_FALSE(known);
  // Users already recorded are still served.
  EXPECT_EQ(u.subscribeAudio("5000"), 0);
}

// Observers.

class CountingObserver : public ILocalUserObserver {
 public:
  void onIntraRequestReceived() override {
    if (user_ != nullptr) removed_ = user_->unregisterLocalUserObserver(this);
    calls_.update([&] { ++count_; });
  }
  LocalUserImpl* user_ = nullptr;
  int removed_ = 1;
  int count_ = 0;
  testing::Notifier calls_;
};

TEST_F(LocalUserTest, ObserversCountRegistrationsAndMayLeaveInsideTheirCallback) {
  LocalUserImpl& u = makeUser();
  CountingObserver observer;
  EXPECT_EQ(u.registerLocalUserObserver(nullptr), -2);
  EXPECT_EQ(u.registerLocalUserObserver(&observer), 0);
  EXPECT_EQ(u.registerLocalUserObserver(&observer), 0);
  EXPECT_EQ(u.unregisterLocalUserObserver(&observer), 0);
  EXPECT_EQ(u.observers()->size(), 1);

  // The last registration goes from inside the callback, which returns.
  observer.user_ = &u;
  u.observers()->asyncNotify(QOVIX_FROM_HERE,
                             [](ILocalUserObserver* o) { o->onIntraRequestReceived(); });
  EXPECT_TRUE(observer.calls_.waitUntil([&] { return observer.count_ == 1; }));
  EXPECT_EQ(observer.removed_, 0);
  EXPECT_EQ(u.observers()->size(), 0);
  // The notification task ends (it still signals `calls_`) before the
  // observer goes.
  commons::processCallbackWorker()->flushTasks(QOVIX_FROM_HERE);
}

// The application's control message and the connection's intra request
// (a receiver asking for a key frame) both leave as the same report to
// the resolved user.
TEST_F(LocalUserTest, UserControlMessageAndIntraRequestGoToTheResolvedUser) {
  LocalUserImpl& u = makeUser();
  IConnectionLocalUser* sink = connection_->getLocalUser();
  // Outside a call there is no call manager: nothing is sent.
  EXPECT_EQ(u.sendUserControlMessage("1234"), 0);
  EXPECT_EQ(sink->sendIntraRequest("1234"), 0);
  enterCall();
  const std::string payload("\xa0\x00\x03\x00\x00\x00\x00\x00", 8);
  EXPECT_EQ(u.sendUserControlMessage("1234"), 0);
  EXPECT_EQ(sink->sendIntraRequest("1234"), 0);
  // The empty account names the local user, who has no uid before a join.
  EXPECT_EQ(u.sendUserControlMessage(""), -1);
  EXPECT_EQ(sink->sendIntraRequest(""), -1);
  EXPECT_EQ(manager_.sent(),
            (std::vector<std::string>{"report 1 1234 " + payload, "report 1 1234 " + payload}));
}

TEST_F(LocalUserTest, EngineCallQueriesReachTheEngineCallOnceThereIsOne) {
  makeUser();
  IConnectionLocalUser* sink = connection_->getLocalUser();
  EXPECT_EQ(sink->queryEngineCall(1, 2, 3, 4), nullptr) << "no engine call yet";
  auto audio = makeFake<FakeLocalAudioTrack>();
  ASSERT_EQ(user().publishAudio(audio), 0);
  std::shared_ptr<testing::FakeEngineCall> call = fakes_.engineCall();
  ASSERT_TRUE(call);
  // From another thread, as the connection's threads call it.
  void* answer = nullptr;
  std::thread caller([&] { answer = sink->queryEngineCall(5, 6, 7, 8); });
  caller.join();
  EXPECT_EQ(answer, call.get());
  EXPECT_EQ(call->calls.starting("query"), std::vector<std::string>{"query 5 6 7 8"});
}

// Every connection registers a media control with its call; under the
// fixed-rate profile (5, cc type 3) the transport's send estimates reach
// the engine call, never one of 0 or less and with the loss kept to 0..1;
// under other profiles none does, and calls keep answering as without a
// control.
TEST_F(LocalUserTest, TransportEstimatesReachTheEngineCallUnderTheFixedRateProfile) {
  makeUser(true, false, 1);
  IMediaControl* other = nullptr;
  onMajor([&] { other = connection_->getCallContext()->getMediaControl(); });
  ASSERT_NE(other, nullptr);
  auto published = makeFake<FakeLocalAudioTrack>();
  ASSERT_EQ(user().publishAudio(published), 0);
  ASSERT_TRUE(fakes_.engineCall());
  onMajor([&] { other->onNetworkEstimate(800000, 0.25f, 9); });
  EXPECT_TRUE(fakes_.engineCall()->calls.starting("estimate").empty());

  makeUser(true, false, 5);
  IMediaControl* control = nullptr;
  onMajor([&] { control = connection_->getCallContext()->getMediaControl(); });
  ASSERT_NE(control, nullptr);
  // Before there is an engine call an estimate goes nowhere.
  onMajor([&] { control->onNetworkEstimate(900000, 0.0f, 1); });
  auto audio = makeFake<FakeLocalAudioTrack>();
  ASSERT_EQ(user().publishAudio(audio), 0);
  std::shared_ptr<testing::FakeEngineCall> call = fakes_.engineCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->config.transportType, 3);
  onMajor([&] {
    control->onNetworkEstimate(800000, 0.25f, 9);
    control->onNetworkEstimate(0, 0.5f, 3);
    control->onNetworkEstimate(-1, 0.0f, 0);
    control->onNetworkEstimate(500000, 7.0f, 2);
    control->onNetworkEstimate(400000, std::nanf(""), 2);
    // An encoder setting without a bitrate is refused.
    EXPECT_EQ(control->setEncoderSetting(TargetBitrateRecord()), -2);
  });
  EXPECT_EQ(call->calls.starting("estimate"),
            (std::vector<std::string>{"estimate 800000 0.250000", "estimate 500000 1.000000",
                                      "estimate 400000 0.000000"}));
}

TEST_F(LocalUserTest, StreamMessagesGoThroughTheConnectionsDataStreams) {
  LocalUserImpl& u = makeUser();
  int id = 0;
  ASSERT_EQ(connection_->createDataStream(&id, true, true), 0);
  // The connection's checks and sequence numbers apply.
  EXPECT_EQ(u.sendStreamMessage(static_cast<uint16_t>(id), nullptr, 2), -2);
  EXPECT_EQ(u.sendStreamMessage(2, "hi", 2), -2) << "a stream never made";
  EXPECT_EQ(u.sendStreamMessage(static_cast<uint16_t>(id), "hi", 2), -113) << "outside a call";
  enterCall();
  onMajor([&] { connection_->getCallContext()->setClientRole(1); });
  EXPECT_EQ(u.sendStreamMessage(static_cast<uint16_t>(id), "hi", 2), 0);
  EXPECT_EQ(manager_.sent(), std::vector<std::string>{"stream 49153 2 hi"});
}

// Capabilities, the two-byte event and presence.

std::vector<std::string> capabilityText(const CapabilityMap& set) {
  std::vector<std::string> out;
  for (const auto& type : set.types) {
    std::string line = std::to_string(type.first) + ":";
    for (const CapabilityEntry& entry : type.second) line += " " + entry.value;
    out.push_back(line);
  }
  return out;
}

TEST_F(LocalUserTest, LocalCapabilityQueryTable) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint8_t, uint8_t>> excluded;
    bool two_byte;
    std::vector<std::string> expected;
  } rows[] = {
      {"defaults",
       {},
       true,
       {"0: COMMUNICATION BROADCASTING UNIFIED_COMMUNICATION", "1: AACLC AACLC2ch HEAAC HEAAC2ch",
        "2: VP8 E264 H264", "3: INTRAREQUEST HIGHPROFILE", "4: NONE ULP RS", "5: WEBINTEROP",
        "8: TWOBYTES"}},
      {"VP8 excluded twice",
       {{2, 1}, {2, 1}},
       true,
       {"0: COMMUNICATION BROADCASTING UNIFIED_COMMUNICATION", "1: AACLC AACLC2ch HEAAC HEAAC2ch",
        "2: E264 H264", "3: INTRAREQUEST HIGHPROFILE", "4: NONE ULP RS", "5: WEBINTEROP",
        "8: TWOBYTES"}},
      {"all video codecs and profiles, two-byte off",
       {{2, 1}, {2, 2}, {2, 3}, {0, 0}, {0, 1}, {0, 2}, {3, 0}},
       false,
       {"0:", "1: AACLC AACLC2ch HEAAC HEAAC2ch", "3: HIGHPROFILE", "4: NONE ULP RS",
        "5: WEBINTEROP"}},
  };
  for (const Row& row : rows) {
    LocalUserImpl& u = makeUser();
    for (const auto& pair : row.excluded) u.excludeCapability(pair.first, pair.second);
    CapabilityMap set;
    onMajor([&] {
      CallContext* call = connection_->getCallContext();
      call->getCallParameterHelper().setBool("rtc.enable_two_byte_rtp_extension", row.two_byte);
      call->localCapabilityQuerySignal.emit(set);
    });
    EXPECT_EQ(capabilityText(set), row.expected) << row.what;
  }
}

class SwitchCounter : public commons::EventHandler<ConnectionSwitchEvent> {
 public:
  void onEvent(const ConnectionSwitchEvent& event) override {
    seen.update([&] { events.push_back(event); });
  }
  testing::Notifier seen;
  std::vector<ConnectionSwitchEvent> events;
};

TEST_F(LocalUserTest, OneSwitchEventPerRemoteChangeWithoutTwoBytes) {
  makeUser();
  auto counter = std::make_shared<SwitchCounter>();
  std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
  ASSERT_TRUE(bus);
  ASSERT_EQ(bus->subscribe(kConnectionSwitchEventKey, counter,
                           commons::utilitiesContext()->threadPool->majorWorker()),
            0);
  auto change = [&](const std::vector<std::pair<uint8_t, uint8_t>>& ids) {
    CapabilityMap set;
    for (const auto& pair : ids) set.types[pair.first].push_back({pair.second, ""});
    onMajor([&] { connection_->getCallContext()->remoteCapabilityChangeSignal.emit(set); });
  };
  change({{3, 0}, {8, 0}});  // holds two bytes: nothing
  change({{3, 0}, {8, 5}});  // (8, 5) is not the capability
  change({{3, 0}});
  flushMajor();
  auto lock = counter->seen.lock();
  ASSERT_EQ(counter->events.size(), 2u);
  for (const ConnectionSwitchEvent& event : counter->events) {
    EXPECT_FALSE(event.flag);
    EXPECT_EQ(event.connectionId, static_cast<uint64_t>(kConnId));
  }
  // No set lacked INTRAREQUEST: no key-frame fallback.
  EXPECT_TRUE(fakes_.video()->calls.starting("keyFrameFallback").empty());
}

TEST_F(LocalUserTest, PresenceDetachesAudioThenVideoWithReasonSeven) {
  makeUser();
  onMajor([&] {
    CallContext* call = connection_->getCallContext();
    call->peerOnlineSignal.emit(42, 10);
    call->peerOfflineSignal.emit(42, "dropped", 1);
    call->remoteCapabilityChangeSignal.emit(CapabilityMap());
    PeerPublishStats stats;
    call->publishStatsReceivedSignal.emit(42, stats);
  });
  std::vector<std::string> audio = fakes_.audio()->calls.lines();
  std::vector<std::string> video = fakes_.video()->calls.lines();
  EXPECT_NE(std::find(audio.begin(), audio.end(), "online 42 10"), audio.end());
  EXPECT_NE(std::find(video.begin(), video.end(), "online 42 10"), video.end());
  // Audio first, then video; a drop detaches with reason 7 like a quit.
  EXPECT_EQ(fakes_.trail.lines(),
            (std::vector<std::string>{"detach audio 42 reason 7", "detach video 42 reason 7"}));
  EXPECT_NE(std::find(video.begin(), video.end(), "keyFrameFallback 2"), video.end());
  EXPECT_NE(std::find(video.begin(), video.end(), "peerStats 42"), video.end());
}

// Dumps.

TEST_F(LocalUserTest, DumpLocationsTouchOnlyTheirOwnFilesInTheLogFolder) {
  struct Row {
    std::string location;
    int start;
    int stop;
    std::string file;  // made in the log folder, empty for none
  } rows[] = {
      {"play", 0, 0, "audio_dump_play_7.pb"},
      {"apm", 0, 0, "aec_dump.pb.7"},
      {"filter", -4, -4, ""},
      {"mixed", -4, -4, ""},
      {"at_record", 0, 0, ""},
      {"unknown", 0, 0, ""},
      {"../x", 0, 0, ""},
      // An absolute path, outside the log folder (in the test's own).
      {log_dir_.path() + "/abs", 0, 0, ""},
      {"a/b", 0, 0, ""},
  };
  LocalUserImpl& u = makeUser();
  fakes_.audio()->dump_bytes = 3;
  // Something outside the log folder that a careless stop might remove.
  const std::string outside = log_dir_.path() + "/x";
  std::ofstream(outside) << "keep";
  for (const Row& row : rows) {
    std::set<std::string> before = entries();
    EXPECT_EQ(u.startAudioFrameDump(row.location, 100), row.start) << row.location;
    std::vector<std::string> files;
    EXPECT_EQ(u.stopAudioFrameDump(row.location, &files), row.stop) << row.location;
    std::set<std::string> after = entries();
    std::set<std::string> expected = before;
    if (!row.file.empty()) expected.insert(dumpPath(row.file));
    EXPECT_EQ(after, expected) << row.location;
    EXPECT_EQ(files.empty(), row.file.empty()) << row.location;
    EXPECT_FALSE(std::filesystem::exists(log_dir_.path() + "/abs")) << row.location;
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(LocalUserTest, DumpNeverFollowsOrRemovesWhatIsAlreadyThere) {
  LocalUserImpl& u = makeUser();
  const std::string target = log_dir_.path() + "/target";
  std::ofstream(target) << "";
  const std::string link = dumpPath("audio_dump_play_7.pb");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string aec_link = dumpPath("aec_dump.pb.7");
  ASSERT_EQ(symlink(target.c_str(), aec_link.c_str()), 0);
  const std::string existing = dumpPath("audio_dump_enc_7.pb");
  std::ofstream(existing) << "";

  // The manager's start fails on all three; no entry is replaced.
  EXPECT_EQ(u.startAudioFrameDump("play", 100), -1);
  EXPECT_EQ(u.startAudioFrameDump("enc", 100), -1);
  EXPECT_EQ(u.startAudioFrameDump("apm", 100), -1);
  std::vector<std::string> files;
  EXPECT_EQ(u.stopAudioFrameDump("play", &files), 0);
  EXPECT_EQ(u.stopAudioFrameDump("enc", &files), 0);
  EXPECT_EQ(u.stopAudioFrameDump("apm", &files), 0);
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(aec_link));
  EXPECT_TRUE(std::filesystem::exists(existing));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);

  // A running location refuses a second start; a stop of one never started
  // answers 0.
  EXPECT_EQ(u.startAudioFrameDump("dec", 100), 0);
  EXPECT_EQ(u.startAudioFrameDump("dec", 100), -1);
  EXPECT_EQ(u.stopAudioFrameDump("dec", &files), 0);
  EXPECT_EQ(u.stopAudioFrameDump("never", &files), 0);
}

TEST_F(LocalUserTest, AudioDumpRequestsGoToTheUploaderWithoutLoggingThePassword) {
  const std::string canary = "canary-passwd-5a1f";
  testing::LogCapture capture(0xFFFF);
  LocalUserImpl& u = makeUser();
  struct Row {
    int64_t duration;
    int expected;
  } rows[] = {{0, -2}, {150001, -2}, {-1, -2}, {150000, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(u.startAudioDump("enc", "uuid-1", canary.c_str(), row.duration, true), row.expected)
        << row.duration;
  }
  EXPECT_EQ(u.startAudioDump("enc", "uuid-2", "", 1000, false), -8);
  EXPECT_EQ(u.startAudioDump("", "uuid-2", "", 1000, false), -2);
  EXPECT_EQ(u.stopAudioDump("enc"), 0);
  EXPECT_EQ(u.stopAudioDump("enc"), -8);
  EXPECT_EQ(u.addDiagCommandObserver(5), 0);

  std::vector<DiagDebugCommand> commands = fakes_.diag()->forwarded();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].parameters["passwd"], canary);
  EXPECT_EQ(commands[0].parameters["duration"], "150000");
  EXPECT_EQ(commands[1].uuid, "uuid-1");
  EXPECT_EQ(commands[1].parameters["action"], "stop");
  EXPECT_EQ(commands[1].parameters["duration"], "300");
  EXPECT_EQ(commands[1].parameters["auto_upload"], "true");
  EXPECT_EQ(commands[1].parameters.count("passwd"), 0u);
  EXPECT_EQ(fakes_.diag()->calls.lines(), std::vector<std::string>{"add 5"});

  dropConnection();
  const std::string& text = capture.text();
  EXPECT_NE(text.find("[LUR]"), std::string::npos);
  EXPECT_EQ(text.find(canary), std::string::npos);
  EXPECT_EQ(capture.apiText().find(canary), std::string::npos);
}

TEST_F(LocalUserTest, PlayoutSettingsReachTheVideoStreamManager) {
  LocalUserImpl& u = makeUser();
  EXPECT_EQ(u.setVideoPlayoutDelayMaxMs(800), 0);
  EXPECT_EQ(u.setVideoPlayoutDelayMinMs(100), 0);
  EXPECT_EQ(u.setPrerendererSmooth(false), 0);
  EXPECT_TRUE(fakes_.video()->smoothing_off.load());
  EXPECT_EQ(u.setPrerendererSmooth(true), 0);
  EXPECT_FALSE(fakes_.video()->smoothing_off.load());
  std::vector<std::string> lines = fakes_.video()->calls.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "delayMax 800"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "delayMin 100"), lines.end());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
