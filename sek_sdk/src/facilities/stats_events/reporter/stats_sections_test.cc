// The bundle's sections from canned {previous, current} pairs: the rate
// rules (rounded up, negative when a counter went back), the QP guards, the
// sub-streams missing from the previous reading, the freeze differences, the
// averages whose count did not grow, the users and latency entries kept, and
// the lines the sections log.

#include "sek_sdk/src/facilities/stats_events/reporter/stats_sections.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

template <class Object>
Object* fake(int index) {
  static char storage[16];
  return reinterpret_cast<Object*>(&storage[index]);
}

TEST(StatsSectionsTest, AudioSendRatesRoundUpAndGoNegative) {
  struct Case {
    int64_t bytesBefore;
    int64_t bytesNow;
    int32_t bitrate;  // bits per second
    double energyBefore;
    double energyNow;
    int32_t inputEnergy;
    float fractionLost;
    int32_t fraction;
  };
  const Case cases[] = {
      {1000, 1000, 0, 1.0, 1.0, 50, 0.0f, 0},         // unchanged: (0 + 1) / 2 = 0
      {1000, 1001, 8, 0.0, 0.5, 75, 0.99f, 0},        // grew by one: rounds up to 1
      {1000, 5000, 16000, 2.0, 4.0, 150, 1.5f, 1},    // 4000 bytes in 2 s
      {5000, 1000, -15992, 4.0, 2.0, -50, -0.5f, 0},  // went back: (-4000 + 1) / 2 = -1999
  };
  for (const Case& c : cases) {
    AudioSendStreamRecord before;
    AudioSendStreamRecord now;
    before.bytesSent = c.bytesBefore;
    now.bytesSent = c.bytesNow;
    before.totalInputEnergy = c.energyBefore;
    now.totalInputEnergy = c.energyNow;
    now.fractionLost = c.fractionLost;
    now.localSsrc = 77;
    now.delayMs = 120;
    now.furtherValues = {{4, 5, 6}};
    const AudioSendStreamSection s = buildAudioSendStream(before, now);
    EXPECT_EQ(s.bitrate, c.bitrate) << c.bytesNow;
    EXPECT_EQ(s.inputEnergy, c.inputEnergy) << c.energyNow;
    EXPECT_EQ(s.fractionLost, c.fraction) << c.fractionLost;
    EXPECT_EQ(s.localSsrc, 77u);
    EXPECT_EQ(s.delayMs, 120);
    EXPECT_EQ(s.furtherValues[1], 5);
  }
}

TEST(StatsSectionsTest, AudioReceiveHalvesCountersAndTruncatesFractions) {
  AudioReceiveStreamRecord before;
  AudioReceiveStreamRecord now;
  before.packetsReceived = 100;
  now.packetsReceived = 103;  // urate: (3 + 1) >> 1
  before.totalSamplesReceived = 10;
  now.totalSamplesReceived = 5;  // arithmetic: (-5 + 1) >> 1 = -2
  now.expandRate = 0.125f;
  now.fractionLost = 0.9f;
  now.decodingCalls = {{11, 0, 0, 0, 0, 0, 0}};
  now.jitterBufferDelaySeconds = 3.0;
  const AudioReceiveStreamSection s = buildAudioReceiveStream(before, now);
  EXPECT_EQ(s.packetsRcvd, 2u);
  EXPECT_EQ(s.samplesReceived, -2);
  EXPECT_EQ(s.expandRate, 12);
  EXPECT_EQ(s.fractionLost, 0);
  EXPECT_EQ(s.decodingCalls[0], 6);
  EXPECT_EQ(s.jitterBufferDelaySeconds, 2);
}

TEST(StatsSectionsTest, QpNeedsSumsInBothReadings) {
  struct Case {
    bool before;
    bool now;
    int32_t framesBefore;
    int32_t framesNow;
    int64_t sumBefore;
    int64_t sumNow;
    uint32_t current;
    uint32_t average;
  };
  const Case cases[] = {
      {true, true, 10, 30, 300, 900, 30, 30},  // 600 over 20 frames; 900 over 30
      {true, true, 30, 30, 900, 950, 50, 31},  // no new frame: the sum's growth itself
      {false, true, 10, 30, 300, 900, 0, 0},   // sum new in this reading
      {true, false, 10, 30, 300, 900, 0, 0},  {true, true, 0, 0, 0, 0, 0, 0},  // no frame ever
  };
  for (const Case& c : cases) {
    VideoSendStreamRecord before;
    VideoSendStreamRecord now;
    before.qpSumPresent = c.before;
    now.qpSumPresent = c.now;
    before.framesEncoded = c.framesBefore;
    now.framesEncoded = c.framesNow;
    before.qpSum = c.sumBefore;
    now.qpSum = c.sumNow;
    const VideoSendStreamSection send = buildVideoSendStream(before, now);
    EXPECT_EQ(send.qpCurrent, c.current) << c.framesNow << " " << c.sumNow;
    EXPECT_EQ(send.qpAverage, c.average) << c.framesNow << " " << c.sumNow;

    VideoReceiveStreamRecord rx_before;
    VideoReceiveStreamRecord rx_now;
    rx_before.qpSumPresent = c.before;
    rx_now.qpSumPresent = c.now;
    rx_before.framesDecoded = c.framesBefore;
    rx_now.framesDecoded = c.framesNow;
    rx_before.qpSum = c.sumBefore;
    rx_now.qpSum = c.sumNow;
    const VideoReceiveStreamSection receive = buildVideoReceiveStream(rx_before, rx_now, 0);
    EXPECT_EQ(receive.qpCurrent, c.current);
    EXPECT_EQ(receive.qpAverage, c.average);
  }
}

TEST(StatsSectionsTest, SubStreamOnlyInTheCurrentReadingCountsWhole) {
  VideoSendStreamRecord before;
  VideoSendStreamRecord now;
  before.subStreams[1].keyFrames = 4;
  before.subStreams[1].deltaFrames = 40;
  now.subStreams[1].keyFrames = 5;
  now.subStreams[1].deltaFrames = 99;
  now.subStreams[2].keyFrames = 3;
  now.subStreams[2].deltaFrames = 57;
  now.subStreams[2].totalBitrateBps = 250000;
  now.dropped = {{3, 0, 0, 0}};
  const VideoSendStreamSection s = buildVideoSendStream(before, now);
  ASSERT_EQ(s.subStreams.size(), 2u);
  EXPECT_EQ(s.subStreams.at(1).keyFrames, 1);
  EXPECT_EQ(s.subStreams.at(1).frameRate, 30);  // (1 + 59) / 2
  EXPECT_EQ(s.subStreams.at(2).keyFrames, 3);
  EXPECT_EQ(s.subStreams.at(2).frameRate, 30);
  EXPECT_EQ(s.subStreams.at(2).totalBitrateBps, 250000);
  EXPECT_EQ(s.dropped[0], 2u);
}

TEST(StatsSectionsTest, FreezeTimesAreDifferencesOfThePeriod) {
  VideoReceiveStreamRecord before;
  VideoReceiveStreamRecord now;
  before.freeze200SumMs = 1000;
  now.freeze200SumMs = 1500;
  now.freezeSumMs = {{400, 9000, 70000}};  // 300, 500, 600 ms freezes
  now.freezeCount = {{2, 1, 1}};
  before.freezeSumMs[2] = 80000;  // a 600 ms sum that went back
  now.framesRendered = 61;
  const VideoReceiveStreamSection s = buildVideoReceiveStream(before, now, 5);
  EXPECT_EQ(s.uid, 5u);
  EXPECT_EQ(s.freezeSumMs[0], 500);
  EXPECT_EQ(s.freezeSumMs[1], 400);
  EXPECT_EQ(s.freezeSumMs[2], 9000);
  EXPECT_EQ(s.freezeSumMs[3], -10000);
  EXPECT_EQ(s.freezeCount[1], 2);
  EXPECT_EQ(s.framesRendered, 31u);
}

struct BundleKeeper : IStatsObserver {
  void start() override {}
  void stop() override {}
  void OnStats(const StatsBundle& bundle) override {
    last = bundle;
    ++count;
  }
  StatsBundle last;
  int count = 0;
};

// A stage record holding one sample of `value`.
util::AtomicStats stage(int64_t value) {
  util::AtomicStats stats;
  stats.add(value);
  return stats;
}

TEST(StatsSectionsTest, ScreenCaptureHalvesOnlyTheFrameCounter) {
  struct Case {
    int64_t framesBefore;
    int64_t framesNow;
    uint32_t perSecond;
  };
  const Case cases[] = {
      {30, 30, 0},                   // unchanged
      {30, 31, 1},                   // one frame rounds up
      {0, 60, 30},                   // first period after the add
      {60, 58, (0xFFFFFFFFu) >> 1},  // went back: unsigned, as urate does
  };
  for (const Case& c : cases) {
    ScreenCaptureRecord before;
    ScreenCaptureRecord now;
    before.capturedFrames = c.framesBefore;
    now.capturedFrames = c.framesNow;
    before.captureTimeMs = 99;
    now.width = 1920;
    now.height = 1080;
    now.frameType = 2;
    now.captureType = 1;
    now.captureTimeMs = 7;
    now.captureCpuCycles = int64_t{1} << 40;
    const ScreenCaptureInfoSection s = buildScreenCaptureInfo(before, now);
    EXPECT_EQ(s.framePerSecond, c.perSecond) << c.framesNow;
    EXPECT_EQ(s.frameWidth, 1920);
    EXPECT_EQ(s.frameHeight, 1080);
    EXPECT_EQ(s.frameType, 2);
    EXPECT_EQ(s.captureType, 1);
    EXPECT_EQ(s.captureTimeMs, 7);  // the current reading, not a difference
    EXPECT_EQ(s.captureCpuCycles, int64_t{1} << 40);
  }
}

TEST(StatsSectionsTest, AvSyncKeepsTheUsersOfBothReadingsAndHalvesWithoutRounding) {
  UserAvSyncRecord before;
  UserAvSyncRecord now;
  before.users[1] = {10, 20, 100, 200};  // gone by now
  before.users[2] = {10, 20, 100, 200};
  before.users[3] = {10, 20, 100, 200};
  now.count = 3;
  now.users[2] = {15, 26, 100, 200};  // rendered counts unchanged
  now.users[3] = {(int64_t{1} << 32) + 5, 30, 103, 204};
  now.users[4] = {1, 1, 1, 1};  // new in this period
  const UserAvSyncSection s = buildUserAvSync(before, now);
  EXPECT_EQ(s.numberOfUsers, 3);
  ASSERT_EQ(s.users.size(), 2u);
  const UserAvSyncUser& still = s.users.at(2);
  EXPECT_EQ(still.audioPackets, 15u);
  EXPECT_EQ(still.videoPackets, 26u);
  EXPECT_EQ(still.renderedAudioFrames, 0u);
  EXPECT_EQ(still.renderedVideoFrames, 0u);
  const UserAvSyncUser& grew = s.users.at(3);
  EXPECT_EQ(grew.audioPackets, 5u);         // the low word of the total
  EXPECT_EQ(grew.renderedAudioFrames, 1u);  // 3 >> 1, where rate rounds up to 2
  EXPECT_EQ(grew.renderedVideoFrames, 2u);  // 4 >> 1
  EXPECT_EQ(s.users.count(1), 0u);
  EXPECT_EQ(s.users.count(4), 0u);
}

TEST(StatsSectionsTest, SendLatencyTakesTheSinkNodesStagesWhenOneMatches) {
  const auto wrapper = [](uint32_t id, int64_t base) {
    StatsCategory<EngineWrapperStats, EngineWrapperRecord>::Pair pair;
    EngineWrapperRecord& r = pair.current;
    r.streamId = id;
    r.capture = stage(base);
    r.filters = {stage(base + 1), stage(base + 2)};
    for (size_t i = 0; i < r.stages.size(); ++i) {
      r.stages[i] = stage(base + 10 + static_cast<int64_t>(i));
    }
    pair.previous.streamId = id + 1000;  // the previous reading is never used
    return pair;
  };
  const auto sink = [](uint32_t id, int64_t base) {
    StatsCategory<NetworkSinkStats, NetworkSinkRecord>::Pair pair;
    pair.current.streamId = id;
    for (size_t i = 0; i < pair.current.stages.size(); ++i) {
      pair.current.stages[i] = stage(base + static_cast<int64_t>(i));
    }
    return pair;
  };
  std::unordered_map<uint32_t, SendLatency> section;
  // Stream 5 has two sink nodes (the first counts), stream 6 none, and a
  // later wrapper of stream 7 replaces the earlier one.
  buildSendSideLatency({wrapper(5, 100), wrapper(6, 200), wrapper(7, 300), wrapper(7, 400)},
                       {sink(9, 900), sink(5, 500), sink(5, 600)}, &section);
  ASSERT_EQ(section.size(), 3u);
  const SendLatency& five = section.at(5);
  EXPECT_EQ(five.capture.sum(), 100);
  ASSERT_EQ(five.filters.size(), 2u);
  EXPECT_EQ(five.filters[1].sum(), 102);
  EXPECT_EQ(five.encoder.sum(), 110);
  EXPECT_EQ(five.packetization.sum(), 500);
  EXPECT_EQ(five.pacing.sum(), 501);
  EXPECT_EQ(five.packetBuffer.sum(), 502);
  const SendLatency& six = section.at(6);
  EXPECT_EQ(six.encoder.sum(), 210);
  EXPECT_EQ(six.packetization.sum(), 211);
  EXPECT_EQ(six.pacing.sum(), 212);
  EXPECT_EQ(six.packetBuffer.sum(), 213);
  EXPECT_EQ(section.at(7).capture.sum(), 400);
  EXPECT_EQ(section.at(7).packetBuffer.sum(), 413);
}

TEST(StatsSectionsTest, RecvLatencyIsKeyedByTheLowWordOfTheNodesId) {
  const auto node = [](int64_t id, int64_t base) {
    StatsCategory<RendererNodeStats, RendererNodeRecord>::Pair pair;
    RendererNodeRenderStats& r = pair.current.render;
    pair.current.streamId = id;
    for (size_t i = 0; i < r.stages.size(); ++i)
      r.stages[i] = stage(base + static_cast<int64_t>(i));
    r.filters = {stage(base + 5)};
    for (size_t i = 0; i < r.laterStages.size(); ++i) {
      r.laterStages[i] = stage(base + 10 + static_cast<int64_t>(i));
    }
    return pair;
  };
  std::unordered_map<uint32_t, RecvLatency> section;
  buildRecvSideLatency({node((int64_t{1} << 32) | 7, 100), node(8, 200), node(7, 300)}, &section);
  ASSERT_EQ(section.size(), 2u);
  const RecvLatency& seven = section.at(7);  // the later node of stream 7
  EXPECT_EQ(seven.overall.sum(), 300);
  EXPECT_EQ(seven.imageTransfer.sum(), 301);
  EXPECT_EQ(seven.decoder.sum(), 302);
  ASSERT_EQ(seven.filters.size(), 1u);
  EXPECT_EQ(seven.filters[0].sum(), 305);
  EXPECT_EQ(seven.render.sum(), 310);
  EXPECT_EQ(seven.packetTransfer.sum(), 311);
  EXPECT_EQ(seven.packetBuffer.sum(), 312);
  EXPECT_EQ(seven.frameBuffer.sum(), 313);
  EXPECT_EQ(section.at(8).overall.count(), 1);
  EXPECT_EQ(section.at(8).frameBuffer.sum(), 213);
}

// The device sections and the lines, through a collector's passes.
class StatsSectionsPassTest : public ::testing::Test {
 protected:
  StatsReaders readers() {
    StatsReaders r;
    r.audioTransport = [this](AudioTransportWrapper*) {
      AudioTransportRecord t;
      t.values[2] = 3;  // output route
      t.totalPlayoutMixDelayMs = second() ? 900 : 100;
      t.playedFrames = 50;  // unchanged
      t.recordedFramesPer20ms = second() ? 201 : 0;
      return t;
    };
    r.audioFrameProcessor = [this](IAudioFrameProcessor*) {
      AudioFrameProcessorRecord p;
      p.processedDurationMs = second() ? 400 : 100;
      p.processedFrames = second() ? 40 : 50;  // went down
      return p;
    };
    r.recordedAudioBuffer = [this](IAudioMixerSource*) {
      RecordedAudioBufferRecord b;
      b.pendingDurationMs = second() ? 500 : 100;
      b.contributedFrames = second() ? 30 : 10;
      return b;
    };
    r.connection = [](IRtcConnection*) {
      ConnectionStatsRecord c;
      // Sent, received, audio received, audio sent, video received, video
      // sent, last mile; the 16-bit figures keep their low bits.
      c.counters = {{10, 20, 30, 1, 2, 3, 4, 5, 6, 65536 + 7, 3, 0}};
      c.values = {{11, 12, 13, 14, 0}};
      c.connectionId = 99;
      return c;
    };
    r.call = [](webrtc::Call*) {
      MediaCallStatsRecord call;
      call.valueA = 0x22;
      call.valueB = 0x1;
      call.listA = {7};
      call.listB = {8, 9};
      return call;
    };
    r.remoteAudioTrack = [](IRemoteAudioTrack* track) {
      RemoteAudioTrackRecord record;
      record.counters[0] = reinterpret_cast<char*>(track) -
                           reinterpret_cast<char*>(fake<IRemoteAudioTrack>(0)) + 500;
      record.counters[2] = 17;  // word 5: the loss rate
      record.values[2] = 4242;  // word 19: the SSRC
      return record;
    };
    r.videoReceiveStream = [](webrtc::VideoReceiveStream* stream) {
      VideoReceiveStreamRecord record;
      record.ssrc = stream == fake<webrtc::VideoReceiveStream>(0) ? 1000 : 2000;
      return record;
    };
    r.videoReceiveSsrc = [](webrtc::VideoReceiveStream* stream) {
      return stream == fake<webrtc::VideoReceiveStream>(0) ? 1000u : 2000u;
    };
    r.screenSource = [this](ScreenSourceStats*) {
      ScreenCaptureRecord screen;
      screen.width = 1280;
      screen.capturedFrames = second() ? 75 : 15;
      return screen;
    };
    r.userAvSync = [this](UserAvSyncStats*) {
      UserAvSyncRecord sync;
      sync.count = 1;
      sync.users[42] = {7, 8, second() ? 60 : 0, second() ? 40 : 0};
      return sync;
    };
    r.engineWrapper = [](EngineWrapperStats*) {
      EngineWrapperRecord wrapper;
      wrapper.streamId = 3;
      wrapper.capture = stage(12);
      return wrapper;
    };
    r.networkSinkNode = [this](NetworkSinkStats*) {
      NetworkSinkRecord sink;
      sink.streamId = 3;
      sink.stages[1] = stage(pass_);
      return sink;
    };
    r.rendererNode = [](RendererNodeStats*) {
      RendererNodeRecord node;
      node.streamId = 4;
      node.render.stages[0] = stage(90);
      return node;
    };
    r.videoSendStream = [](webrtc::VideoSendStream*) {
      VideoSendStreamRecord record;
      record.targetTotalBps = 1234567;
      return record;
    };
    return r;
  }
  bool second() const { return pass_ == 2; }

  // Two collection passes of a started collector; the bundle of the second.
  StatsBundle twoPasses(StatsCollectorImpl* collector) {
    BundleKeeper keeper;
    collector->start();
    collector->addStatsObserver(&keeper);
    for (pass_ = 1; pass_ <= 2; ++pass_) collector->collectSnapshot();
    collector->stop();
    EXPECT_EQ(keeper.count, 2);
    return keeper.last;
  }

  StatsCollectorOptions options() {
    StatsCollectorOptions o;
    o.readers = readers();
    o.system.processCpuCycles = [] { return int64_t{0}; };
    o.system.processCpuUsagePercent = [] { return 0; };
    o.system.totalPhysicalMemoryBytes = [] { return int64_t{0}; };
    o.system.availableMemoryBytes = [] { return int64_t{0}; };
    o.system.processResidentBytes = [] { return int64_t{0}; };
    return o;
  }

  int pass_ = 0;
};

TEST_F(StatsSectionsPassTest, AudioPathAveragesNeedAGrowingCount) {
  StatsCollectorImpl collector(options());
  collector.addAudioTransport(fake<AudioTransportWrapper>(0));
  collector.addAudioFrameProcessor(fake<IAudioFrameProcessor>(0));
  collector.addLocalPlaybackSource(fake<IAudioMixerSource>(0));
  const StatsBundle bundle = twoPasses(&collector);

  ASSERT_EQ(bundle.audioTransports.size(), 1u);
  const AudioTransportSection& t = bundle.audioTransports[0];
  EXPECT_EQ(t.playbackMixedTotalDelay, 400);
  EXPECT_EQ(t.playbackMixAverageDelay, 0);  // the delay grew, the frames did not
  EXPECT_EQ(t.recordedAudioFramesPer20ms, 101);
  EXPECT_EQ(t.outputRoute(), 3);
  ASSERT_EQ(bundle.audioFrameProcessing.size(), 1u);
  EXPECT_EQ(bundle.audioFrameProcessing[0].averageDelay, 0);  // the count went down
  ASSERT_EQ(bundle.recordedAudioFrameBuffers.size(), 1u);
  // 200 ms over 10 frames.
  EXPECT_EQ(bundle.recordedAudioFrameBuffers[0].pendingAverageDelay, 20);
}

TEST_F(StatsSectionsPassTest, ConnectionAndBuilderFieldsLandWhereTheConvertersReadThem) {
  StatsCollectorImpl collector(options());
  collector.addConnection(fake<IRtcConnection>(0));
  collector.addCall(fake<webrtc::Call>(0));
  const StatsBundle bundle = twoPasses(&collector);

  ASSERT_EQ(bundle.connections.size(), 1u);
  const ConnectionSection& c = bundle.connections[0];
  EXPECT_EQ(c.duration, 0u);  // unchanged between the passes
  EXPECT_EQ(c.txKBitRate, 1);
  EXPECT_EQ(c.rxKBitRate, 2);
  EXPECT_EQ(c.rxAudioKBitRate, 3);
  EXPECT_EQ(c.txAudioKBitRate, 4);
  EXPECT_EQ(c.rxVideoKBitRate, 5);
  EXPECT_EQ(c.txVideoKBitRate, 6);
  EXPECT_EQ(c.lastmileDelay, 7);
  EXPECT_EQ(c.userCount, 3);
  EXPECT_EQ(c.firstVideoKeyFrame, 14);
  EXPECT_EQ(c.id, 99);
  ASSERT_EQ(bundle.builderInfo.size(), 1u);
  EXPECT_EQ(bundle.builderInfo[0].spaceId(), 0x100000022u);
  EXPECT_EQ(bundle.builderInfo[0].sendSsrcs, (std::vector<int32_t>{8, 9}));
}

TEST_F(StatsSectionsPassTest, CaptureSyncAndLatencySectionsComeFromTheirCategories) {
  StatsCollectorImpl collector(options());
  collector.addScreenSource(fake<ScreenSourceStats>(0));
  collector.addUserAvSync(fake<UserAvSyncStats>(0));
  collector.addNetworkSinkNode(fake<NetworkSinkStats>(0));
  collector.addRendererNode(fake<RendererNodeStats>(0));
  // A sink node without an engine wrapper makes no send-side entry.
  const StatsBundle alone = twoPasses(&collector);
  EXPECT_TRUE(alone.sendSideLatency.empty());
  ASSERT_EQ(alone.recvSideLatency.count(4), 1u);
  EXPECT_EQ(alone.recvSideLatency.at(4).overall.sum(), 90);

  collector.addEngineWrapper(fake<EngineWrapperStats>(0));
  const StatsBundle bundle = twoPasses(&collector);
  ASSERT_EQ(bundle.screenCaptureInfo.size(), 1u);
  EXPECT_EQ(bundle.screenCaptureInfo[0].framePerSecond, 30u);
  EXPECT_EQ(bundle.screenCaptureInfo[0].frameWidth, 1280);
  ASSERT_EQ(bundle.userAvSync.size(), 1u);
  ASSERT_EQ(bundle.userAvSync[0].users.count(42), 1u);
  EXPECT_EQ(bundle.userAvSync[0].users.at(42).renderedAudioFrames, 30u);
  EXPECT_EQ(bundle.userAvSync[0].users.at(42).renderedVideoFrames, 20u);
  ASSERT_EQ(bundle.sendSideLatency.count(3), 1u);
  EXPECT_EQ(bundle.sendSideLatency.at(3).capture.sum(), 12);
  EXPECT_EQ(bundle.sendSideLatency.at(3).pacing.sum(), 2);  // the sink's, second pass
}

TEST_F(StatsSectionsPassTest, EveryRemoteTrackAndStreamLogsItsLine) {
  testing::LogCapture capture;
  StatsCollectorImpl collector(options());
  collector.addRemoteAudioTrack(fake<IRemoteAudioTrack>(0));
  collector.addRemoteAudioTrack(fake<IRemoteAudioTrack>(1));
  collector.addRemoteAudioTrack(fake<IRemoteAudioTrack>(2));
  collector.addVideoReceiveStream(fake<webrtc::VideoReceiveStream>(0), 321);
  collector.addVideoReceiveStream(fake<webrtc::VideoReceiveStream>(1), 654);
  collector.removeVideoReceiveStream(fake<webrtc::VideoReceiveStream>(1));
  collector.addVideoReceiveStream(fake<webrtc::VideoReceiveStream>(1), 0);
  collector.addVideoSendStream(fake<webrtc::VideoSendStream>(0));
  const StatsBundle bundle = twoPasses(&collector);

  ASSERT_EQ(bundle.audioFrameLoss.size(), 3u);
  EXPECT_EQ(bundle.audioFrameLoss[0].ssrc(), 4242u);
  // Every line once per element and period (two periods here).
  EXPECT_EQ(capture.count(" audio frame lossrate=17"), 6);
  EXPECT_EQ(capture.count("uid=501 audio frame lossrate=17"), 2);
  ASSERT_EQ(bundle.videoReceiveStreams.size(), 2u);
  for (const auto& s : bundle.videoReceiveStreams) EXPECT_EQ(s.uid, s.ssrc == 1000 ? 321u : 0u);
  EXPECT_EQ(capture.count("Receiver Side :: UID = 321, Bytes = 0, Frames = 0"), 2);
  EXPECT_EQ(capture.count("Receiver Side :: UID = 0,"), 2);
  // No sub-streams: the sent figures are 0.
  EXPECT_EQ(capture.count("Sender Side::Target Kbitrate = 1234, Highsend Kbitrate = 0, "
                          "video_Kbitrate = 0, Fps = 0, Loss = 0.000000, QP = 0, "
                          "video fec_kbps = 0"),
            2);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
