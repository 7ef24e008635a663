#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {
namespace {

using testing_support::ConnectionFixture;

ConnectionAudioPacket audioPacket(uint16_t seq) {
  ConnectionAudioPacket packet;
  packet.seq = seq;
  return packet;
}

AudioPacketRecord receivedAudio(uint16_t seq) {
  AudioPacketRecord packet;
  packet.sequence = seq;
  return packet;
}

ConnectionVideoPacket videoPacket(uint32_t seq, uint32_t uid = 0) {
  ConnectionVideoPacket packet;
  packet.seq = seq;
  packet.uid = uid;
  packet.codec = 2;
  return packet;
}

// Holds the major worker's loop inside a timer's callback, outside every
// queue's drain, until release(): whatever is posted meanwhile waits, and the
// loop's next turn finds every queue that has work at once.
class LoopHold {
 public:
  LoopHold() : worker_(commons::utilitiesContext()->threadPool->majorWorker()) {
    testing::runOnMajorWorker([this] {
      timer_ = worker_->ioEngine()->createTimer(
          [this](commons::IoTimer*) {
            held_.set();
            released_.wait(-1);
          },
          0, false);
      if (timer_) timer_->start(0);
    });
    holding_ = held_.wait(testing::kWaitLimitMs) == 0;
  }
  ~LoopHold() {
    release();
    testing::runOnMajorWorker([this] { timer_.reset(); });
  }
  bool holding() const { return holding_; }
  void release() { released_.set(); }

 private:
  std::shared_ptr<commons::BaseWorker> worker_;
  std::unique_ptr<commons::IoTimer> timer_;
  commons::OneShotEvent held_;
  commons::OneShotEvent released_;
  bool holding_ = false;
};

class RtcConnectionMediaTest : public ConnectionFixture, public SignalSubscriber {
 protected:
  // Connected, in a call whose local user is uid 42, "me".
  void connectInCall() {
    makeConnection();
    enterCall();
    onMajor([&] {
      CallContext* call = connection_->getCallContext();
      call->setLocalUid(kLocalUid);
      call->setLocalUserAccount("me");
    });
    connection_->setLocalUserId("me");
    connection_->setConnectionState(3);
  }
  // One send of each kind; the result of each, in order.
  std::vector<int> sendOneOfEach() {
    AudioFrameRecord frame;
    std::vector<ConnectionVideoPacket> packets;
    packets.push_back(videoPacket(3));
    RtcpPacketRecord rtcp;
    VideoReportPacketRecord report;
    report.type = 200;
    return {connection_->sendAudioPacket(audioPacket(1), 0),
            connection_->sendAudioFrame(frame),
            connection_->sendVideoPacket(videoPacket(2)),
            connection_->sendVideoPackets(std::move(packets)),
            connection_->sendRtcpPacket(std::string("r")),
            connection_->sendRtcpPacket(std::move(rtcp)),
            connection_->sendVideoReportPacket(std::move(report)),
            connection_->broadcastMediaControlPacket(MediaControlRecord())};
  }

  static constexpr uint32_t kLocalUid = 42;
};

TEST_F(RtcConnectionMediaTest, SendResultsFollowStateAndQueues) {
  struct Case {
    const char* name;
    bool initialize;
    int32_t state;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"connected", true, 3, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"connecting", true, 2, {-8, -113, -113, -113, -113, -113, -113, -113}},
      {"reconnecting", true, 4, {-8, -113, -113, -113, -113, -113, -113, -113}},
      {"never initialised", false, 3, {-1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeConnection(c.initialize);
    if (c.initialize) enterCall();
    connection_->setConnectionState(c.state);
    EXPECT_EQ(sendOneOfEach(), c.expected);
    if (c.expected[0] != 0) continue;
    // What was queued reached the call manager, audio ahead of the rest.
    ASSERT_TRUE(manager_.waitForCount(8));
    std::string at = std::to_string(now_.load());
    EXPECT_EQ(manager_.sent(),
              (std::vector<std::string>{"audio 1 " + at, "frame 0 " + at, "video 2 flags 0",
                                        "video 3 flags 0", "rtcp 0 0 r", "rtcp 0 0 ",
                                        "report 200 0 ", "control 0 "}));
  }
}

TEST_F(RtcConnectionMediaTest, UndelayedAudioWaitsBehindDelayedAudio) {
  connectInCall();
  ASSERT_EQ(connection_->sendAudioPacket(audioPacket(1), 50), 0);
  ASSERT_EQ(connection_->sendAudioPacket(audioPacket(2), 0), 0);
  flushMajor();
  EXPECT_EQ(manager_.count(), 0u);
  now_ += 50;
  ASSERT_TRUE(manager_.waitForCount(2));
  std::string at = std::to_string(now_.load());
  EXPECT_EQ(manager_.sent(), (std::vector<std::string>{"audio 1 " + at, "audio 2 " + at}));

  // Once the delayed queue is empty, undelayed audio goes straight on.
  ASSERT_EQ(connection_->sendAudioPacket(audioPacket(3), 0), 0);
  ASSERT_TRUE(manager_.waitForCount(3));
}

TEST_F(RtcConnectionMediaTest, FirstSentSignalsOncePerCall) {
  connectInCall();
  std::vector<std::string> signals;
  onMajor([&] {
    CallContext* call = connection_->getCallContext();
    call->firstLocalAudioSentSignal.connect(
        this, [&](uint8_t codec) { signals.push_back("audio " + std::to_string(codec)); });
    call->firstLocalVideoSentSignal.connect(
        this, [&](uint8_t codec) { signals.push_back("video " + std::to_string(codec)); });
  });
  AudioFrameRecord frame;
  frame.payloadType = 9;
  for (int i = 0; i < 2; ++i) {
    connection_->sendAudioFrame(frame);
    connection_->sendVideoPacket(videoPacket(static_cast<uint32_t>(i)));
  }
  ASSERT_TRUE(manager_.waitForCount(4));
  connection_->disconnect();
  enterCall();
  connection_->sendAudioFrame(frame);
  ASSERT_TRUE(manager_.waitForCount(6));  // "leave" and the frame
  std::vector<std::string> seen;
  onMajor([&] { seen = signals; });
  EXPECT_EQ(seen, (std::vector<std::string>{"audio 9", "video 2", "audio 9"}));
  onMajor([&] { connection_->getCallContext()->firstLocalAudioSentSignal.disconnect(this); });
  onMajor([&] { connection_->getCallContext()->firstLocalVideoSentSignal.disconnect(this); });
}

TEST_F(RtcConnectionMediaTest, OutgoingVideoIsFlaggedInLowLatencyModeAndShownToTheLocalUser) {
  connectInCall();
  onMajor([&] { local_user_->mode = 1; });
  connection_->sendVideoPacket(videoPacket(5));
  ASSERT_TRUE(manager_.waitForCount(1));
  EXPECT_EQ(manager_.sent()[0], "video 5 flags 1");
  std::vector<uint32_t> outgoing;
  onMajor([&] { outgoing = local_user_->outgoing; });
  EXPECT_EQ(outgoing, std::vector<uint32_t>{5});
}

TEST_F(RtcConnectionMediaTest, ReportPacketsByType) {
  connectInCall();
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t uid;
    const char* userId;
    const char* sent;      // to the call manager, or null
    const char* intraFor;  // intra request for this user, or null
  };
  const Case cases[] = {
      {"control to the uid of an empty account", 200, 0, "", "report 200 42 p", nullptr},
      {"control to a uid", 200, 9, "", "report 200 9 p", nullptr},
      {"intra request by account", 1, 0, "bob", nullptr, "bob"},
      {"intra request by uid", 1, kLocalUid, "", nullptr, "me"},
      {"intra request for nobody", 1, 0, "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t sent_before = manager_.count();
    size_t intra_before = 0;
    onMajor([&] { intra_before = local_user_->intraRequests.size(); });
    VideoReportPacketRecord report;
    report.type = c.type;
    report.uid = c.uid;
    report.userId = c.userId;
    report.payload = "p";
    ASSERT_EQ(connection_->sendVideoReportPacket(std::move(report)), 0);
    // A marker behind it on the same queue shows that the report has run.
    ASSERT_EQ(connection_->broadcastMediaControlPacket(MediaControlRecord()), 0);
    ASSERT_TRUE(manager_.waitForCount(sent_before + (c.sent != nullptr ? 2 : 1)));
    std::vector<std::string> sent = manager_.sent();
    if (c.sent != nullptr) {
      EXPECT_EQ(sent[sent_before], c.sent);
    }
    std::vector<std::string> intra;
    onMajor([&] { intra = local_user_->intraRequests; });
    if (c.intraFor != nullptr) {
      ASSERT_EQ(intra.size(), intra_before + 1);
      EXPECT_EQ(intra.back(), c.intraFor);
    } else {
      EXPECT_EQ(intra.size(), intra_before);
    }
  }
}

TEST_F(RtcConnectionMediaTest, ReceivedPacketsReachTheHandlerExceptOwnOnes) {
  connectInCall();
  std::vector<std::string> got;
  onMajor([&] {
    ReceivePacketHandler handler;
    handler.audioPacketHandler = [&](AudioPacketRecord& p) {
      got.push_back("audio " + std::to_string(p.uid));
    };
    handler.audioPacketExHandler = [&](AudioPacketExRecord& p) {
      got.push_back("audioEx " + std::to_string(p.uid));
    };
    handler.videoPacketHandler = [&](ConnectionVideoPacket& p) {
      got.push_back("video " + std::to_string(p.uid));
    };
    handler.rtcpPacketHandler = [&](RtcpPacketRecord& p) {
      got.push_back("rtcp " + std::to_string(p.uid) + " " + std::to_string(p.flag));
    };
    handler.videoReportPacketHandler = [&](VideoReportPacketRecord& p) {
      got.push_back("report " + std::to_string(p.uid));
    };
    connection_->subscribeReceivePacketHandler(std::move(handler));
    connection_->noteJoinStarted();
  });
  now_ += 25;
  onMajor([&] {
    AudioPacketRecord own = receivedAudio(1);
    own.uid = kLocalUid;
    connection_->receiveAudioPacket(own);
    AudioPacketRecord remote = receivedAudio(2);
    remote.uid = 5;
    connection_->receiveAudioPacket(remote);
    AudioPacketExRecord remote_ex;
    remote_ex.uid = 6;
    connection_->receiveAudioPacketEx(remote_ex);
    ConnectionVideoPacket own_video = videoPacket(1, kLocalUid);
    connection_->receiveVideoPacket(own_video);
    // Two flagged packets before the first clean one.
    for (int i = 0; i < 2; ++i) {
      ConnectionVideoPacket flagged = videoPacket(2, 5);
      flagged.receiveFlag = 1;
      connection_->receiveVideoPacket(flagged);
    }
    RtcpPacketRecord own_rtcp;
    own_rtcp.uid = kLocalUid;
    connection_->receiveRtcpPacket(own_rtcp);
    own_rtcp.flag = 1;
    connection_->receiveRtcpPacket(own_rtcp);
    VideoReportPacketRecord report;
    report.uid = kLocalUid;
    connection_->receiveVideoReportPacket(report);
    MediaControlRecord control;  // no member for it: dropped
    connection_->receiveBroadcastControlPacket(control);
  });
  now_ += 10;
  onMajor([&] {
    ConnectionVideoPacket clean = videoPacket(3, 5);
    connection_->receiveVideoPacket(clean);
  });
  std::vector<std::string> seen;
  CallStatsRecord stats;
  onMajor([&] {
    seen = got;
    stats = connection_->getLastCallStatsEx().stats;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"audio 5", "audioEx 6", "video 5", "video 5",
                                            "rtcp 42 1", "report 42", "video 5"}));
  EXPECT_EQ(stats.flaggedVideoPackets, 2);
  EXPECT_EQ(stats.joinToFirstAudioMs, 25);
  EXPECT_EQ(stats.joinToFirstVideoPacketMs, 25);
  EXPECT_EQ(stats.joinToFirstCleanVideoPacketMs, 35);

  onMajor([&] {
    connection_->unsubscribeReceivePacketHandler();
    AudioPacketRecord remote = receivedAudio(3);
    remote.uid = 5;
    connection_->receiveAudioPacket(remote);
    seen = got;
  });
  EXPECT_EQ(seen.size(), 7u);
}

// The audio and the video stream manager each merge their own members into
// the one handler: whichever comes second leaves the first one's routes in
// place, and a later merge of one kind replaces only that kind.
TEST_F(RtcConnectionMediaTest, MergedHandlersKeepTheOtherKindsRoutes) {
  connectInCall();
  std::vector<std::string> got;
  auto receive_both = [&] {
    AudioPacketRecord audio = receivedAudio(1);
    audio.uid = 5;
    connection_->receiveAudioPacket(audio);
    ConnectionVideoPacket video = videoPacket(1, 5);
    connection_->receiveVideoPacket(video);
  };
  onMajor([&] {
    ReceivePacketHandler video;
    video.videoPacketHandler = [&](ConnectionVideoPacket& p) {
      got.push_back("video " + std::to_string(p.uid));
    };
    connection_->mergeReceivePacketHandler(std::move(video));
    ReceivePacketHandler audio;
    audio.audioPacketHandler = [&](AudioPacketRecord& p) {
      got.push_back("audio " + std::to_string(p.uid));
    };
    connection_->mergeReceivePacketHandler(std::move(audio));
    receive_both();
    ReceivePacketHandler second_audio;
    second_audio.audioPacketHandler = [&](AudioPacketRecord& p) {
      got.push_back("second audio " + std::to_string(p.uid));
    };
    connection_->mergeReceivePacketHandler(std::move(second_audio));
    receive_both();
  });
  std::vector<std::string> seen;
  onMajor([&] {
    seen = got;
    connection_->unsubscribeReceivePacketHandler();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"audio 5", "video 5", "second audio 5", "video 5"}));
}

// The receive port's video streams lead into the video handler's manager
// and skip the connection's first-packet notes: whatever changes either
// sends each user's next packet the full road again; an audio handler's
// merge leaves them.
TEST_F(RtcConnectionMediaTest, WhatChangesTheVideoRoadTakesTheReceivePortsVideoStreams) {
  connectInCall();
  struct Step {
    const char* name;
    std::function<void()> apply;
    bool kept;
  };
  const auto merged = [&](bool video) {
    ReceivePacketHandler handler;
    if (video) handler.videoPacketHandler = [](ConnectionVideoPacket&) {};
    if (!video) handler.audioPacketHandler = [](AudioPacketRecord&) {};
    connection_->mergeReceivePacketHandler(std::move(handler));
  };
  const Step steps[] = {
      {"a new join", [&] { connection_->noteJoinStarted(); }, false},
      {"all remote video muted", [&] { connection_->noteMuteAllRemoteVideo(true); }, false},
      {"all remote video unmuted", [&] { connection_->noteMuteAllRemoteVideo(false); }, true},
      {"a handler subscribed",
       [&] { connection_->subscribeReceivePacketHandler(ReceivePacketHandler()); }, false},
      {"a video handler merged", [&] { merged(true); }, false},
      {"an audio handler merged", [&] { merged(false); }, true},
      {"the handler unsubscribed", [&] { connection_->unsubscribeReceivePacketHandler(); }, false},
  };
  for (const Step& step : steps) {
    bool kept = false;
    onMajor([&] {
      MediaReceivePort* port = connection_->mediaReceivePort();
      port->setVideoStream(5, VideoReceiveStream());
      step.apply();
      kept = port->hasVideoStream(5);
    });
    EXPECT_EQ(kept, step.kept) << step.name;
  }
}

// The audio send queue is served before the video send queue and the
// worker's own tasks (which share a priority); every queue keeps its order.
TEST_F(RtcConnectionMediaTest, AudioGoesFirstAndEverySendQueueKeepsItsOrder) {
  connectInCall();
  std::shared_ptr<commons::BaseWorker> worker =
      commons::utilitiesContext()->threadPool->majorWorker();
  LoopHold hold;
  ASSERT_TRUE(hold.holding());
  for (uint16_t i = 0; i < 3; ++i) {
    worker->asyncCall(QOVIX_FROM_HERE,
                      [this, i] { manager_.renewToken("task " + std::to_string(i)); });
    ASSERT_EQ(connection_->sendVideoPacket(videoPacket(i)), 0);
    AudioFrameRecord frame;
    frame.seq = i;
    ASSERT_EQ(connection_->sendAudioFrame(frame), 0);
  }
  hold.release();
  ASSERT_TRUE(manager_.waitForCount(9));
  const std::string at = std::to_string(now_.load());
  std::vector<std::string> sent = manager_.sent();
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3),
            (std::vector<std::string>{"frame 0 " + at, "frame 1 " + at, "frame 2 " + at}));
  std::vector<std::string> video;
  std::vector<std::string> tasks;
  for (size_t i = 3; i < sent.size(); ++i)
    (sent[i].rfind("video", 0) == 0 ? video : tasks).push_back(sent[i]);
  EXPECT_EQ(video,
            (std::vector<std::string>{"video 0 flags 0", "video 1 flags 0", "video 2 flags 0"}));
  EXPECT_EQ(tasks, (std::vector<std::string>{"renewToken task 0", "renewToken task 1",
                                             "renewToken task 2"}));
}

// A send queue holds its capacity of 1000 and one more; a further send drops
// the oldest queued one unrun and is itself accepted.
TEST_F(RtcConnectionMediaTest, FullSendQueueDropsItsOldest) {
  struct Case {
    const char* kind;
    std::function<int(RtcConnectionImpl&, uint16_t)> send;
    std::string (*line)(uint16_t seq, const std::string& at);
  };
  const Case cases[] = {
      {"audio",
       [](RtcConnectionImpl& c, uint16_t seq) {
         AudioFrameRecord frame;
         frame.seq = seq;
         return c.sendAudioFrame(frame);
       },
       [](uint16_t seq, const std::string& at) {
         return "frame " + std::to_string(seq) + " " + at;
       }},
      {"video",
       [](RtcConnectionImpl& c, uint16_t seq) { return c.sendVideoPacket(videoPacket(seq)); },
       [](uint16_t seq, const std::string&) {
         return "video " + std::to_string(seq) + " flags 0";
       }},
  };
  connectInCall();
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    {
      LoopHold hold;
      ASSERT_TRUE(hold.holding());
      for (uint16_t seq = 0; seq < 1002; ++seq) ASSERT_EQ(c.send(*connection_, seq), 0);
    }
    // Sent once the queue has room again: the last one seen.
    ASSERT_EQ(c.send(*connection_, 5000), 0);
    ASSERT_TRUE(manager_.waitForCount(seen + 1002));
    const std::string at = std::to_string(now_.load());
    std::vector<std::string> expected;
    for (uint16_t seq = 1; seq < 1002; ++seq) expected.push_back(c.line(seq, at));
    expected.push_back(c.line(5000, at));
    std::vector<std::string> sent = manager_.sent();
    EXPECT_EQ(
        std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(seen), sent.end()),
        expected);
    seen = sent.size();
  }
}

// Releasing the connection drops what its send queues still hold, unrun.
TEST_F(RtcConnectionMediaTest, ReleaseDropsQueuedSendsUnrun) {
  connectInCall();
  std::shared_ptr<commons::BaseWorker> worker =
      commons::utilitiesContext()->threadPool->majorWorker();
  // On the worker, so that no drain can start before the release.
  onMajor([&] {
    for (uint16_t i = 0; i < 3; ++i) {
      AudioFrameRecord frame;
      frame.seq = i;
      EXPECT_EQ(connection_->sendAudioFrame(frame), 0);
      EXPECT_EQ(connection_->sendVideoPacket(videoPacket(i)), 0);
    }
    dropConnection();
  });
  // Queued audio would run before this task; queued video, at the latest, in
  // the loop's turn before the timer of the hold below fires.
  worker->asyncCall(QOVIX_FROM_HERE, [this] { manager_.renewToken("after"); });
  ASSERT_TRUE(manager_.waitForCount(2));
  { ASSERT_TRUE(LoopHold().holding()); }
  EXPECT_EQ(manager_.sent(), (std::vector<std::string>{"leave", "renewToken after"}));
}

TEST_F(RtcConnectionMediaTest, SendsFromManyThreadsWhileTheStateChanges) {
  connectInCall();
  constexpr int kThreads = 4;
  constexpr int kSends = 200;
  std::atomic<int> accepted{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kSends; ++i) {
        int result = (i + t) % 2 == 0 ? connection_->sendVideoPacket(videoPacket(i))
                                      : connection_->sendAudioFrame(AudioFrameRecord());
        EXPECT_TRUE(result == 0 || result == -113) << result;
        if (result == 0) accepted.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 50; ++i) connection_->setConnectionState(i % 2 == 0 ? 4 : 3);
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(manager_.waitForCount(static_cast<size_t>(accepted.load())));
  EXPECT_EQ(manager_.count(), static_cast<size_t>(accepted.load()));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
