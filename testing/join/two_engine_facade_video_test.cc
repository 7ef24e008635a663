// Two engines of one process, each made by createQovixRtcEngine() and driven
// through its own operations and media interface, push their tones and
// moving patterns through pushAudioFrame() and pushVideoFrame() and render
// each other's through their video frame observers (see
// engine_media_exchange.h), on clean links, encrypted, with one sender's
// account held back by the relay, with the joiner's first key-frame
// request lost at the relay, and with 1002's link to the relay
// losing 3 % of its datagrams each way (an impairment proxy with a fixed
// seed, which the gateway names to that engine alone). Kept out of the
// ThreadSanitizer set, as the other video cases: there, H.264 runs too
// slowly.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "spdlog/spdlog.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/engine_test_fixtures.h"
#include "testing/join/join_fixture.h"
#include "testing/join/video_exchange.h"
#include "testing/relay_server/relay_server.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/thread_stats.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kFrames = 6 * kVideoFps;
constexpr int kLossPercent = 3;
constexpr uint32_t kLossSeed = 106;

class TwoEngineFacadeVideoTest : public TwoEngineTest {
 protected:
  void releaseEngines() override {
    TwoEngineTest::releaseEngines();
    rtc::useFileAudioDevice(nullptr);
    if (proxy_) proxy_->stop();
  }

  std::unique_ptr<ImpairmentProxy> proxy_;
};

// How the system schedules a thread: its policy and real-time priority,
// as "policy/priority".
std::string schedulingOf(const ThreadStat& thread) {
  return thread.field(41) + "/" + thread.field(40);
}

// Each engine pushes 6 s of its pattern and 8 s of its tone; each renders
// the other's pattern at its size and quality through the application's
// frame observer and hears of the other's audio and first decoded frame.
// Frames the pushing thread comes to only when the next is due are let go
// (as a camera would) and not expected.
TEST_F(TwoEngineFacadeVideoTest, EnginesRenderEachOthersPushedPattern) {
  ASSERT_EQ(exchange_.start(folder_.path(), kFrames), "");
  exchange_.run(nullptr);

  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
  EXPECT_GT(servers_.relay().count(rtc::kKemVideoHeaderPacketUri), kFrames / 2);
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    std::printf(
        "uid %u video: %zu of %zu paired (%zu let go), %zu rendered, PSNR %.1f dB "
        "(worst %.1f)\n",
        r.uid, r.paired, r.expected, r.late, r.rendered, r.averagePsnr, r.worstPsnr);
    EXPECT_EQ(r.pushAudioFailures, 0);
    EXPECT_EQ(r.pushVideoFailures, 0);
    EXPECT_TRUE(r.audioDecoding) << ::testing::PrintToString(r.events);
    EXPECT_TRUE(r.firstDecodedRight) << ::testing::PrintToString(r.events);
    ASSERT_GT(r.rendered, 0u);
    EXPECT_EQ(r.strangers, 0u);
    EXPECT_EQ(r.wrongSize, 0u);
    // Every frame pushed after the first rendered one, bar a few.
    EXPECT_GE(r.paired * 100, r.expected * 90)
        << r.paired << " of " << r.expected << " paired, " << r.rendered << " rendered";
    // Each frame renders at the time the synchroniser gives it, on the wall
    // clock of the audio played.
    EXPECT_GE(r.syncedRenderTimes * 100, r.rendered * 90) << r.rendered;
    EXPECT_GE(r.averagePsnr, 32.0) << "worst " << r.worstPsnr;
  }

  // The major worker reads the relay sockets for the decoding threads: the
  // system schedules it as it schedules them (first-in, first-out at their
  // level where the process may ask for it, the normal level where not),
  // so that decoding never keeps the packets from being read.
  const long major =
      rtc::runOnMajor(QOVIX_FROM_HERE, [] { return static_cast<int>(syscall(SYS_gettid)); });
  std::string major_level;
  size_t decoders = 0;
  const std::vector<ThreadStat> threads = threadStats();
  for (const ThreadStat& t : threads) {
    if (t.tid == major) major_level = schedulingOf(t);
  }
  ASSERT_FALSE(major_level.empty());
  for (const ThreadStat& t : threads) {
    if (t.name != "DecodingThread") continue;
    ++decoders;
    EXPECT_EQ(schedulingOf(t), major_level) << "decoding thread " << t.tid;
  }
  // One for each receiving engine at least (a restarted stream adds one).
  EXPECT_GE(decoders, 2u);
}

// Both engines encrypt their media with one key (set through the facade
// before they join): each video packet leaves marked as the high stream,
// which the encryption seals and the receiver opens, so each still renders
// the other's pattern, and no receiver asks the relay for another stream.
TEST_F(TwoEngineFacadeVideoTest, EnginesRenderEachOthersEncryptedPattern) {
  constexpr int kEncryptedFrames = 2 * kVideoFps;
  for (int k = 0; k < 2; ++k) {
    exchange_.beforeJoin(k, [](rtc::RtcEngine* engine) -> std::string {
      if (engine->setEncryptionMode("aes-128-gcm") != 0) return "setEncryptionMode failed";
      if (engine->setEncryptionSecret("shared-video-key") != 0) return "setEncryptionSecret failed";
      return "";
    });
  }
  ASSERT_EQ(exchange_.start(folder_.path(), kEncryptedFrames), "");
  exchange_.run(nullptr, 3);

  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
  EXPECT_GT(servers_.relay().count(rtc::kKemVideoHeaderPacketUri), kEncryptedFrames / 2);
  EXPECT_EQ(servers_.relay().count(rtc::kKemVideoStreamRequestUri), 0);
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    std::printf("uid %u encrypted video: %zu of %zu paired, %zu rendered, PSNR %.1f dB\n", r.uid,
                r.paired, r.expected, r.rendered, r.averagePsnr);
    EXPECT_TRUE(r.firstDecodedRight) << ::testing::PrintToString(r.events);
    ASSERT_GT(r.rendered, 0u);
    EXPECT_EQ(r.wrongSize, 0u);
    EXPECT_GE(r.paired * 100, r.expected * 90) << r.paired << " of " << r.expected << " paired";
    EXPECT_GE(r.averagePsnr, 32.0) << "worst " << r.worstPsnr;
  }
}

// The key frames `uid` sent through the relay (distinct frame numbers of
// uri 148 records marked as key-frame packets): length, server type, uri,
// cid, uid (offset 10), sequence, second word, then the video header: word0,
// the frame number (offset 18), ..., and the flags word (offset 30), whose
// bit 0x04 the sender sets on the packets of a key frame.
bool isVideoPacketOf(const RelayServer::Received& r, uint32_t uid) {
  return r.bytes.size() >= 34 && RelayServer::readU32(r.bytes.data() + 10) == uid;
}
bool isKeyFramePacket(const RelayServer::Received& r) {
  return (RelayServer::readU32(r.bytes.data() + 30) & 0x04) != 0;
}

size_t keyFramesFrom(const RelayServer& relay, uint32_t uid) {
  std::set<uint32_t> frames;
  for (const RelayServer::Received& r : relay.received(rtc::kKemVideoHeaderPacketUri)) {
    if (isVideoPacketOf(r, uid) && isKeyFramePacket(r)) {
      frames.insert(RelayServer::readU32(r.bytes.data() + 18));
    }
  }
  return frames.size();
}

// Whether a packet of `uid`'s key frame, and after it one of another frame,
// went through the relay: the key frame has gone by.
bool keyFrameWentBy(const RelayServer& relay, uint32_t uid) {
  bool key_seen = false;
  for (const RelayServer::Received& r : relay.received(rtc::kKemVideoHeaderPacketUri)) {
    if (!isVideoPacketOf(r, uid)) continue;
    if (isKeyFramePacket(r)) {
      key_seen = true;
    } else if (key_seen) {
      return true;
    }
  }
  return false;
}

// The packets of `uid`'s video through the relay that carry the key-frame
// mark (bit 0x08 of the header's frame byte, offset 28), those without it,
// and those whose mark and key-frame flag disagree.
struct KeyMarks {
  int marked = 0;
  int unmarked = 0;
  int disagreeing = 0;
};
KeyMarks keyMarksFrom(const RelayServer& relay, uint32_t uid) {
  KeyMarks out;
  for (const RelayServer::Received& r : relay.received(rtc::kKemVideoHeaderPacketUri)) {
    if (!isVideoPacketOf(r, uid)) continue;
    const bool mark = (r.bytes[28] & 0x08) != 0;
    ++(mark ? out.marked : out.unmarked);
    if (mark != isKeyFramePacket(r)) ++out.disagreeing;
  }
  return out;
}

// In the communication profile a receiver turns unified on the first key
// frame it gets: each engine's key frames carry the mark in their frame
// byte, the relay carries it, both calls turn unified and the pictures keep
// coming through.
TEST_F(TwoEngineFacadeVideoTest, KeyFramesCarryTheirMarkAndTurnACommunicationCallUnified) {
  constexpr int kShortRun = 2 * kVideoFps;
  for (int k = 0; k < 2; ++k) {
    exchange_.beforeJoin(k, [](rtc::RtcEngine* engine) -> std::string {
      return engine->setChannelProfile(0) == 0 ? "" : "setChannelProfile failed";
    });
  }
  ASSERT_EQ(exchange_.start(folder_.path(), kShortRun), "");
  exchange_.run(nullptr, 3);
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    EXPECT_TRUE(r.firstDecodedRight) << ::testing::PrintToString(r.events);
    ASSERT_GT(r.rendered, 0u);
    EXPECT_GE(r.paired * 100, r.expected * 90) << r.paired << " of " << r.expected << " paired";
    EXPECT_GE(r.averagePsnr, 32.0) << "worst " << r.worstPsnr;
    const KeyMarks marks = keyMarksFrom(servers_.relay(), r.uid);
    EXPECT_GT(marks.marked, 0);
    EXPECT_GT(marks.unmarked, marks.marked);
    EXPECT_EQ(marks.disagreeing, 0);
    rtc::CallContext* call = exchange_.connection(k)->getCallContext();
    ASSERT_NE(call, nullptr);
    bool unified = false;
    int32_t profile = -1;
    // Read on the major worker, where the call manager switches it.
    rtc::runOnMajor(QOVIX_FROM_HERE, [&] {
      unified = call->isUnifiedCommunication();
      profile = call->parameters().misc.channelProfile.value();
      return 0;
    });
    EXPECT_EQ(profile, 0);
    EXPECT_TRUE(unified);
  }
}

// A video option that trades resolution for frame rate (as a remote
// configuration sets it) starts each sender's quality scaler on the QP
// thresholds of the H.264 codec the engine's encoder wrapper makes; on a
// clean link the pattern still renders at its size.
TEST_F(TwoEngineFacadeVideoTest, TradingResolutionStartsTheQualityScalerOnTheCodecsThresholds) {
  constexpr int kShortRun = 2 * kVideoFps;
  RtcLogLines lines(::rtc::LS_INFO);
  for (int k = 0; k < 2; ++k) {
    exchange_.beforeJoin(k, [](rtc::RtcEngine* engine) -> std::string {
      return engine->setVideoOptionsJson("{\"degradation_preference\": 1}") == 0
                 ? ""
                 : "setVideoOptionsJson failed";
    });
  }
  ASSERT_EQ(exchange_.start(folder_.path(), kShortRun), "");
  exchange_.run(nullptr, 3);
  EXPECT_GE(lines.count("QP thresholds: low: 24, high: 37"), 2);
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    ASSERT_GT(r.rendered, 0u);
    EXPECT_EQ(r.wrongSize, 0u);
    EXPECT_GE(r.paired * 100, r.expected * 90) << r.paired << " of " << r.expected << " paired";
    EXPECT_GE(r.averagePsnr, 32.0) << "worst " << r.worstPsnr;
  }
}

// Both engines join a live broadcast with user accounts, and the relay
// holds 1002's account announcements back until 1002's first key frame has
// gone by (the key frames are 10 minutes apart). 1001 keeps that video until the account comes and
// then decodes it from that key frame: 1002 is never asked for another, and 1001's first frame
// shown is one of the first pushed.
TEST_F(TwoEngineFacadeVideoTest, ABroadcasterWhoseAccountComesLateIsSeenFromItsFirstKeyFrame) {
  constexpr int kLateFrames = 2 * kVideoFps;
  servers_.accessPoint().setAccountUids(
      {{EngineMediaExchange::userAccount(kEngineUidA), kEngineUidA},
       {EngineMediaExchange::userAccount(kEngineUidB), kEngineUidB}});
  servers_.relay().holdDataStream(kEngineUidB, rtc::kAccountSyncStream);
  exchange_.useUserAccounts();
  ASSERT_EQ(exchange_.start(folder_.path(), kLateFrames), "");
  int held = 0;
  int pushed_when_released = 0;
  bool video_went_by = false;
  std::thread releaser([&] {
    video_went_by =
        servers_.relay().waitUntil([&] { return keyFrameWentBy(servers_.relay(), kEngineUidB); });
    held = servers_.relay().heldDataStreamMessages();
    pushed_when_released = exchange_.framesPushed(1);
    servers_.relay().releaseDataStream();
  });
  // The oldest frames held may go unshown: no waiting for all to render.
  exchange_.run(nullptr, 2, std::chrono::seconds(2));
  releaser.join();

  // The account was on its way while the key frame went by.
  EXPECT_TRUE(video_went_by);
  EXPECT_GT(held, 0);
  const EngineReceipt r = exchange_.receipt(0);
  std::printf(
      "uid %u from a late account: %zu of %zu paired from source %d (%d pushed when the account "
      "went on), PSNR %.1f dB\n",
      r.uid, r.paired, r.expected, r.firstPairedSource, pushed_when_released, r.averagePsnr);
  EXPECT_TRUE(r.firstDecodedRight) << ::testing::PrintToString(r.events);
  ASSERT_GT(r.rendered, 0u);
  // Decoded from the held key frame: 1002 sent no other (one asked for
  // once the account came would be a second, and without it nothing could
  // be shown). Of the frames due at once the renderer shows only the
  // newest: the held ones go, and on a loaded machine, whose decoder is
  // still behind after their burst, a few pushed after the release too
  // (measured at two to three times the cores' load: up to 9). The first
  // shown comes within a second of the release.
  EXPECT_EQ(keyFramesFrom(servers_.relay(), kEngineUidB), 1u);
  EXPECT_LE(r.firstPairedSource, pushed_when_released + kVideoFps);
  EXPECT_TRUE(r.audioDecoding) << ::testing::PrintToString(r.events);
  EXPECT_GE(r.paired * 100, r.expected * 80) << r.paired << " of " << r.expected << " paired";
  EXPECT_GE(r.averagePsnr, 32.0) << "worst " << r.worstPsnr;
}

// The same exchange with 3 % of the datagrams lost each way on 1002's link,
// so both engines' media crosses a lossy hop: lost video packets come back
// by NACK or a new key frame, lost audio is concealed, and what each
// renders and hears stays close to what the other pushed.
TEST_F(TwoEngineFacadeVideoTest, EnginesRenderEachOthersPatternThroughThreePercentLoss) {
  proxy_ = std::make_unique<ImpairmentProxy>(servers_.relay().port(), kLossSeed);
  ASSERT_TRUE(proxy_->start());
  ImpairmentProxy::Impairment loss;
  loss.lossPercent = kLossPercent;
  proxy_->setImpairment(ImpairmentProxy::kUp, loss);
  proxy_->setImpairment(ImpairmentProxy::kDown, loss);
  servers_.gateway().setRelayFor(kEngineUidB,
                                 GatewayServer::server("127.0.0.1", proxy_->port(), "m1-ticket"));
  // A sound card that plays out, so that each engine's audio frame
  // observer hears the other's tone (both push theirs; the microphones
  // record silence).
  webrtc::FileAudioDeviceConfig device;
  rtc::useFileAudioDevice(&device);
  ASSERT_EQ(exchange_.start(folder_.path(), kFrames), "");
  exchange_.run(nullptr);

  // The lossy link did lose, both ways, and the relay read every record.
  for (ImpairmentProxy::Direction d : {ImpairmentProxy::kUp, ImpairmentProxy::kDown}) {
    SCOPED_TRACE(d == ImpairmentProxy::kUp ? "up" : "down");
    std::printf("%s: %d of %d datagrams dropped\n", d == ImpairmentProxy::kUp ? "up" : "down",
                proxy_->dropped(d), proxy_->received(d));
    EXPECT_GT(proxy_->received(d), 500);
    EXPECT_GT(proxy_->dropped(d), 0);
    EXPECT_LT(proxy_->dropped(d) * 100, proxy_->received(d) * (kLossPercent + 2));
  }
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    std::printf(
        "uid %u video: %zu of %zu paired (%zu let go), %zu rendered, PSNR %.1f dB "
        "(worst %.1f); audio: segmental SNR %.1f dB over %zu segments\n",
        r.uid, r.paired, r.expected, r.late, r.rendered, r.averagePsnr, r.worstPsnr, r.heardSnrDb,
        r.heardSnrSegments);
    EXPECT_EQ(r.pushAudioFailures, 0);
    EXPECT_EQ(r.pushVideoFailures, 0);
    EXPECT_TRUE(r.audioDecoding) << ::testing::PrintToString(r.events);
    EXPECT_TRUE(r.firstDecodedRight) << ::testing::PrintToString(r.events);
    ASSERT_GT(r.rendered, 0u);
    EXPECT_EQ(r.strangers, 0u);
    EXPECT_EQ(r.wrongSize, 0u);
    // Frames lost for good (a key frame asked for and waited on) are the
    // loss's; most still arrive.
    EXPECT_GE(r.paired * 100, r.expected * 80)
        << r.paired << " of " << r.expected << " paired, " << r.rendered << " rendered";
    EXPECT_GE(r.averagePsnr, 28.0) << "worst " << r.worstPsnr;
    EXPECT_GE(r.heardSnrDb, 10.0) << r.heardSnrSegments << " segments";
  }
}

// A user joins a call whose other side pushes its pattern already, and the
// relay loses the joiner's first key-frame request: the joiner asks again
// half a second later, so its first frame of the other comes well before
// the receive stream's own 2000 ms windows would ask (about 4 s, when parts
// of a key frame it cannot complete keep arriving).
TEST_F(TwoEngineFacadeVideoTest, AJoinerWhoseFirstKeyFrameRequestIsLostRendersSoon) {
  constexpr int kJoinFrames = 2 * kVideoFps;
  constexpr uint16_t kKeyFrameRequest = 1;
  servers_.relay().dropVideoFeedback(kEngineUidB, kKeyFrameRequest, 1);
  // The first side's key frame has passed the relay before the joiner is
  // there, so the joiner meets delta frames and has to ask; on a loaded
  // machine the first side's encoder may otherwise start late enough for
  // its first key frame to reach the joiner unasked.
  exchange_.joinSecondIntoCall([this]() -> std::string {
    const bool sent = servers_.relay().waitUntil(
        [this] { return keyFrameWentBy(servers_.relay(), kEngineUidA); });
    return sent ? "" : "no key frame of the first side reached the relay";
  });
  ASSERT_EQ(exchange_.start(folder_.path(), kJoinFrames), "");
  exchange_.run(nullptr, 2, std::chrono::seconds(2));
  const EngineReceipt r = exchange_.receipt(1, std::chrono::seconds(2));

  EXPECT_EQ(servers_.relay().droppedVideoFeedback(), 1);
  std::vector<uint64_t> requests;
  for (const RelayServer::Received& m : servers_.relay().received(rtc::kKemVideoRtcpFeedbackUri)) {
    if (m.bytes.size() >= 14 && RelayServer::readU32(m.bytes.data() + 10) == kEngineUidB &&
        RelayServer::videoFeedbackType(m.bytes) == kKeyFrameRequest) {
      requests.push_back(m.arrivalMs);
    }
  }
  ASSERT_GE(requests.size(), 2u);
  std::printf(
      "joiner's key-frame requests %zu, the second %llu ms after the first; first frame "
      "rendered %.0f ms after the join\n",
      requests.size(), static_cast<unsigned long long>(requests[1] - requests[0]),
      r.joinToFirstRenderedMs);
  EXPECT_LT(requests[1] - requests[0], 1000u);
  EXPECT_TRUE(r.firstDecodedRight) << ::testing::PrintToString(r.events);
  EXPECT_GE(r.joinToFirstRenderedMs, 0) << ::testing::PrintToString(r.events);
  EXPECT_LT(r.joinToFirstRenderedMs, 1500) << ::testing::PrintToString(r.events);
  EXPECT_GT(r.rendered, 0u);
  EXPECT_EQ(r.wrongSize, 0u);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
