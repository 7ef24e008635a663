// The channel proxy's track and media events: records and typed calls of
// the local user's notifications, the local audio state filter, and the
// preparation of subscribed remote video tracks.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/main/engine/builtin_extensions.h"
#include "sek_sdk/src/main/engine/channel_proxy_safe.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

using channel_test::addressOf;
using channel_test::FakeChannelConnection;
using channel_test::RecordingHandler;
using channel_test::TrackManagerHolder;
using testing::makeFake;

// The channel manager as a proxy sees it: remote video filters and the
// stored video options.
class Link : public IChannelManagerLink {
 public:
  Link() : filters([] { return static_cast<IExtensionControl*>(nullptr); }) {}
  bool isAudioPublished() override { return false; }
  bool isCameraPublished() override { return false; }
  bool isScreenPublished() override { return false; }
  ExtensionFilterRegistry* remoteVideoFilters() override { return &filters; }
  VideoOptions storedVideoOptions() override { return options; }
  void onLeaveFinished(conn_id_t) override {}

  ExtensionFilterRegistry filters;
  VideoOptions options;
};

struct Receiver : IVideoEncodedImageReceiver {
  bool onEncodedVideoImageReceived(const uint8_t*, size_t, const EncodedVideoFrameInfo&) override {
    return true;
  }
};

struct Observer : IVideoFrameObserver {
  bool onFrame(const media::base::VideoFrame&, const VideoTrackInfo&) override { return true; }
};

class ChannelProxyTracksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    tracks_ = std::make_unique<TrackManagerHolder>();
    connection_ = std::make_shared<FakeChannelConnection>(3);
    connection_->accounts["alice"] = 77;
  }
  void TearDown() override {
    proxy_.reset();
    tracks_.reset();
    commons::uninitUtilities();
  }
  void makeProxy(bool pass_through, IRtcEngineEventHandler* handler) {
    ChannelProxyDeps deps;
    deps.localTrackManager = tracks_->manager.get();
    deps.channelManager = &link_;
    deps.encodedImageReceiver = receiver_;
    deps.videoFrameObserver = observer_;
    proxy_ = std::make_unique<ChannelProxySafe>(deps, connection_, handler, pass_through, true);
  }
  void flushCallbacks() {
    std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
    ASSERT_TRUE(worker);
    worker->flushTasks(QOVIX_FROM_HERE);
  }

  Link link_;
  IVideoEncodedImageReceiver* receiver_ = nullptr;
  IVideoFrameObserver* observer_ = nullptr;
  std::unique_ptr<TrackManagerHolder> tracks_;
  std::shared_ptr<FakeChannelConnection> connection_;
  std::unique_ptr<ChannelProxySafe> proxy_;
};

// In pass-through mode with every record declined, each event gives its
// record (of the listed size) and then its typed call.
TEST_F(ChannelProxyTracksTest, RecordsAndTypedCallsOfTheLocalUsersEvents) {
  const AudioVolumeReportEntry speakers[] = {{0, "0", 120}, {77, "alice", 30}};
  LocalAudioStats local_audio;
  local_audio.numChannels = 1;
  local_audio.sentSampleRate = 48000;
  local_audio.sentBitrate = 32;
  local_audio.payloadType = 111;
  RemoteAudioTrackStats remote_audio;
  remote_audio.uid = 77;
  remote_audio.grade = 1;
  remote_audio.peerDelay = 2;
  remote_audio.trackDelay = 3;
  remote_audio.ratioPercentage = 4;
  remote_audio.numChannels = 5;
  remote_audio.receivedSampleRate = 6;
  remote_audio.receivedBitrate = 7;
  remote_audio.impairedTime = 8;
  remote_audio.impairedTimePercentage = 9;
  remote_audio.receivedBytes = 1000;  // not part of the record
  UserVideoStreamInfo stream_info;
  stream_info.uid = 9;
  stream_info.streamType = 1;
  stream_info.currentDownscaleLevel = 2;
  stream_info.totalDownscaleLevelCounts = 3;
  struct Case {
    const char* name;
    std::function<void(ChannelProxy&)> raise;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"video muted",
       [](ChannelProxy& p) { p.onUserInfoUpdated("alice", 1, true); },
       {"event 13015 10", "muteVideo 77 1"}},
      {"video enabled",
       [](ChannelProxy& p) { p.onUserInfoUpdated("alice", 4, false); },
       {"event 13016 10", "enableVideo 77 0"}},
      {"local video enabled",
       [](ChannelProxy& p) { p.onUserInfoUpdated("alice", 8, true); },
       {"event 13019 10", "enableLocalVideo 77 1"}},
      {"other media infos",
       [](ChannelProxy& p) {
         p.onUserInfoUpdated("alice", 0, true);
         p.onUserInfoUpdated("alice", 2, true);
       },
       {}},
      {"first local audio frame",
       [](ChannelProxy& p) { p.onAudioTrackPublishSuccess(nullptr); },
       {"event 14014 6", "firstLocalAudio"}},
      {"first local video frame has no size",
       [](ChannelProxy& p) { p.onVideoTrackPublishSuccess(nullptr, 321); },
       {"event 14005 14", "firstLocalVideo 0x0 321"}},
      {"local video states are never suppressed",
       [](ChannelProxy& p) {
         p.onLocalVideoTrackStateChanged(nullptr, 3, 2);
         p.onLocalVideoTrackStateChanged(nullptr, 3, 2);
       },
       {"event 1118 4", "localVideo 3 2", "event 1118 4", "localVideo 3 2"}},
      {"remote video stream info",
       [&](ChannelProxy& p) { p.onRemoteVideoStreamInfoUpdated(stream_info); },
       {"event 14047 9", "streamInfo 9 1 2 3"}},
      {"volume indication",
       [&](ChannelProxy& p) { p.onVolumeReport(speakers, 2, 75); },
       {"event 14001 34", "volumes 75 2 0:0:120 77:alice:30"}},
      {"volume indication without speakers",
       [](ChannelProxy& p) { p.onVolumeReport(nullptr, 0, 5); },
       {"event 14001 8", "volumes 5 0"}},
      {"local audio statistics",
       [&](ChannelProxy& p) { p.onLocalAudioStatsReport(local_audio); },
       {"event 14041 18", "localAudioStats 1 48000 32 111"}},
      {"remote audio statistics",
       [&](ChannelProxy& p) { p.onRemoteAudioStatsReport(nullptr, remote_audio); },
       {"event 14030 42", "remoteAudioStats 77 1 2 3 4 5 6 7 8 9"}},
  };
  for (const Case& c : cases) {
    RecordingHandler handler;
    makeProxy(true, &handler);
    c.raise(*proxy_);
    flushCallbacks();
    EXPECT_EQ(handler.lines(), c.expected) << c.name;
    proxy_.reset();
  }
  // The bytes of two records: the text user id with the flag, and the
  // stream information's narrow fields.
  RecordingHandler handler;
  handler.accept(13015);
  handler.accept(14047);
  makeProxy(true, &handler);
  proxy_->onUserInfoUpdated("alice", 1, true);
  proxy_->onRemoteVideoStreamInfoUpdated(stream_info);
  flushCallbacks();
  EXPECT_EQ(handler.lines(), (std::vector<std::string>{"event 13015 10", "event 14047 9"}));
  const std::string mute = handler.record(13015);
  RecordReader mute_in(&mute);
  EXPECT_EQ(mute_in.text(), "alice");
  EXPECT_EQ(mute_in.u8(), 1);
  EXPECT_TRUE(mute_in.good());
  const std::string info = handler.record(14047);
  RecordReader info_in(&info);
  EXPECT_EQ(info_in.u32(), 9u);
  EXPECT_EQ(info_in.u8(), 1);
  EXPECT_EQ(info_in.u8(), 2);
  EXPECT_EQ(info_in.u8(), 3);
  EXPECT_TRUE(info_in.good());
}

// The local track's statistics as eighteen words in memory order: the
// application's values are read from fixed word positions.
LocalVideoTrackStats localStatsOfWords(const uint32_t (&words)[18]) {
  static_assert(sizeof(LocalVideoTrackStats) == sizeof(words), "eighteen 32-bit words");
  LocalVideoTrackStats stats;
  std::memcpy(static_cast<void*>(&stats), words, sizeof(words));
  return stats;
}

// Local video statistics are converted (uid of the local user, bitrates in
// kbit/s rounded up, the application's codec type); remote ones pass word
// for word up to the decoded-frame count, which the record does not carry.
TEST_F(ChannelProxyTracksTest, VideoStatisticsReachTheApplicationConvertedOrWordForWord) {
  // Words 7 and 11 to 18 (counting from 1) are read; the others are noise.
  uint32_t words[18];
  for (int i = 0; i < 18; ++i) words[i] = 900 + static_cast<uint32_t>(i);
  words[6] = 7;
  words[10] = 30;    // frame rate
  words[11] = 25;    // render frame rate
  words[12] = 1001;  // bits: 2 kbit/s
  words[13] = 1000;  // bits: 1 kbit/s
  words[14] = 0;
  words[15] = 640;  // encoded width
  words[16] = 360;  // encoded height
  words[17] = 6;    // H.265
  const LocalVideoTrackStats local = localStatsOfWords(words);
  RemoteVideoTrackStats remote;
  for (int i = 0; i < RemoteVideoTrackStats::kCount; ++i) remote.values[i] = 100 + i;

  // Typed only, before and after the local user has an id.
  RecordingHandler handler;
  makeProxy(false, &handler);
  proxy_->onLocalVideoTrackStatistics(nullptr, local);
  ASSERT_EQ(connection_->connect("token", "room", "alice"), 0);
  proxy_->onLocalVideoTrackStatistics(nullptr, local);
  proxy_->onRemoteVideoTrackStatistics(nullptr, remote);
  flushCallbacks();
  EXPECT_EQ(handler.lines(), (std::vector<std::string>{
                                 "localVideoStats 0 0 30 30 25 2 30 1 640 360 7 3",
                                 "localVideoStats 77 0 30 30 25 2 30 1 640 360 7 3",
                                 "remoteVideoStats 100 101 102 103 104 105 106 107 108 109 110"}));
  proxy_.reset();

  // Codec numbers and bitrate rounding.
  struct Case {
    int32_t codec;
    int32_t bits;
    const char* expected;
  };
  const Case cases[] = {
      {1, 1, "localVideoStats 77 1 0 0 0 0 0 0 0 0 0 1"},
      {2, 999, "localVideoStats 77 1 0 0 0 0 0 0 0 0 0 5"},
      {3, 1999, "localVideoStats 77 2 0 0 0 0 0 0 0 0 0 2"},
      {0, 2000, "localVideoStats 77 2 0 0 0 0 0 0 0 0 0 2"},
      {9, 2001, "localVideoStats 77 3 0 0 0 0 0 0 0 0 0 2"},
  };
  RecordingHandler table;
  makeProxy(false, &table);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    LocalVideoTrackStats stats;
    stats.majorValueF = c.codec;
    stats.entryValueHSum = c.bits;
    proxy_->onLocalVideoTrackStatistics(nullptr, stats);
    expected.push_back(c.expected);
  }
  flushCallbacks();
  EXPECT_EQ(table.lines(), expected);
  proxy_.reset();

  // Pass-through: the records carry the same values.
  RecordingHandler packed;
  packed.accept(14003);
  packed.accept(14004);
  makeProxy(true, &packed);
  proxy_->onLocalVideoTrackStatistics(nullptr, local);
  proxy_->onRemoteVideoTrackStatistics(nullptr, remote);
  flushCallbacks();
  EXPECT_EQ(packed.lines(), (std::vector<std::string>{"event 14003 50", "event 14004 46"}));
  const std::string local_record = packed.record(14003);
  RecordReader local_in(&local_record);
  std::vector<uint32_t> local_values;
  for (int i = 0; i < 12; ++i) local_values.push_back(local_in.u32());
  EXPECT_TRUE(local_in.good());
  EXPECT_EQ(local_values, (std::vector<uint32_t>{77, 0, 30, 30, 25, 2, 30, 1, 640, 360, 7, 3}));
  const std::string remote_record = packed.record(14004);
  RecordReader remote_in(&remote_record);
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(remote_in.u32(), 100 + i);
  EXPECT_TRUE(remote_in.good());
}

// What the application sees of a run of local audio states, with the
// microphone track enabled or not when each arrives.
TEST_F(ChannelProxyTracksTest, LocalAudioStatesAreToldOnceAndStopsOnlyWithNoTrackEnabled) {
  struct Step {
    int state;
    bool microphoneEnabled;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"repeats",
       {{1, false}, {1, false}, {2, false}, {2, false}, {0, false}, {0, false}},
       {"localAudio 1 0", "localAudio 2 0", "localAudio 0 0"}},
      {"first stop is not told", {{0, false}}, {}},
      {"stop while the microphone is enabled waits for it",
       {{1, true}, {0, true}, {0, false}},
       {"localAudio 1 0", "localAudio 0 0"}},
      {"failures always pass",
       {{3, false}, {3, false}, {1, false}},
       {"localAudio 3 0", "localAudio 3 0", "localAudio 1 0"}},
  };
  qovix_refptr<ILocalAudioTrack> microphone = tracks_->manager->createLocalAudioTrack();
  ASSERT_TRUE(microphone);
  for (const Case& c : cases) {
    RecordingHandler handler;
    makeProxy(false, &handler);
    for (const Step& step : c.steps) {
      microphone->setEnabled(step.microphoneEnabled);
      proxy_->onLocalAudioTrackStateChanged(microphone.get(), step.state, 0);
    }
    flushCallbacks();
    EXPECT_EQ(handler.lines(), c.expected) << c.name;
    proxy_.reset();
  }
}

TEST_F(ChannelProxyTracksTest, SubscribedRemoteVideoIsRenderedFilteredAndDroppedWhenStopped) {
  Receiver receiver;
  receiver_ = &receiver;
  auto filter = makeFake<testing::FakeVideoFilter>();
  ASSERT_EQ(link_.filters.addExtensionFilter("beauty", nullptr, filter), 0);
  RecordingHandler handler;
  makeProxy(false, &handler);
  int view = 0;
  // The canvas comes first, the video later.
  ASSERT_EQ(proxy_->safeSetupRemoteVideo(77, &view), Status::ok());
  auto track = makeFake<testing::FakeRemoteVideoTrack>();
  track->width = 320;
  track->height = 180;
  VideoTrackInfo info;
  info.ownerUid = 77;
  proxy_->onUserVideoTrackSubscribed("alice", info, track);
  EXPECT_TRUE(proxy_->remoteVideoTracks().hasRenderer({77, 0}));
  EXPECT_EQ(proxy_->remoteVideoTracks().trackCount(77), 1u);
  const std::vector<std::string> calls = track->log.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "registerVideoEncodedImageReceiver " + addressOf(&receiver));
  EXPECT_EQ(calls[1].rfind("addRenderer ", 0), 0u);
  EXPECT_EQ(calls[1].substr(calls[1].size() - 2), " 8");
  EXPECT_EQ(calls[2], "addVideoFilter " + addressOf(filter.get()) + " 1");

  // Decoding: the first-frame pair takes the track's size.
  proxy_->onUserVideoTrackStateChanged("alice", 2, 0, 40);
  // Stopped: the track leaves the map and gives the receiver back.
  proxy_->onUserVideoTrackStateChanged("alice", 0, 5, 50);
  EXPECT_EQ(proxy_->remoteVideoTracks().trackCount(77), 0u);
  EXPECT_EQ(track->log.count("unregisterVideoEncodedImageReceiver " + addressOf(&receiver)), 1);
  // A later decoding state of the user finds no track to measure.
  proxy_->onUserVideoTrackStateChanged("alice", 2, 0, 60);
  flushCallbacks();
  EXPECT_EQ(handler.lines(), (std::vector<std::string>{
                                 "remoteVideo 77 2", "firstFrame 77 320x180",
                                 "firstDecoded 77 320x180", "remoteVideo 77 0", "remoteVideo 77 2",
                                 "firstFrame 77 0x0", "firstDecoded 77 0x0"}));
}

TEST_F(ChannelProxyTracksTest, FrameObserverSinkWinsOverTheEncodedImageReceiver) {
  Receiver receiver;
  Observer observer;
  receiver_ = &receiver;
  observer_ = &observer;
  makeProxy(false, nullptr);
  auto track = makeFake<testing::FakeRemoteVideoTrack>();
  proxy_->onUserVideoTrackSubscribed("alice", VideoTrackInfo(), track);
  const std::vector<std::string> calls = track->log.calls();
  // The observer's sink and the renderer, both after the filters.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("addRenderer ", 0), 0u);
  EXPECT_EQ(calls[1].rfind("addRenderer ", 0), 0u);
  EXPECT_NE(calls[0], calls[1]);
  EXPECT_EQ(track->log.count("registerVideoEncodedImageReceiver " + addressOf(&receiver)), 0);
}

// Each custom audio source is published; the answer is the first refusal
// itself, not the two codes merged into a third.
TEST_F(ChannelProxyTracksTest, CustomAudioAnswersTheFirstSourceRefusal) {
  makeProxy(false, nullptr);
  ASSERT_TRUE(proxy_->setSourceNumber(2));
  connection_->user.publish_audio_results = {errorResult(kErrInvalidArgument),
                                             errorResult(kErrRefused)};
  EXPECT_EQ(proxy_->publishCustomAudio(true), kErrInvalidArgument);
  EXPECT_EQ(channel_test::countPrefix(connection_->user.log, "publishAudio "), 2);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
