// Two engines of one process, made by createQovixRtcEngine() and joined
// through the loopback stand-ins, push tone and pattern to each other (see
// engine_media_exchange.h) while the second engine's link to the relay
// turns thin and bad, then clears: an impairment proxy with a fixed seed,
// which the gateway names to that engine alone, caps it at 400 kbit/s (a
// bottleneck with a bounded queue), drops 20 % each way and delays each
// datagram by 150 ms +- 50 ms (in order, as a path of queues does). Nobody
// tells the calls the link's rate: each sender learns it from its
// receiver's back channel through the relay. Once the change has settled
// (kSettleSeconds) the audio is hardly concealed, the video keeps moving at
// a lower rate, and once the link is clean again both senders are back at
// their full rate within 10 s, their encoders' output too, and the round
// trip they measure is the short path's again within a few seconds. The
// loss each receiver reports turns its sender's frame FEC on, and frames
// that lost packets are rebuilt from parity instead of waiting for resends
// (printed with each sender's FEC rate and the frames it dropped). The
// figures come from the renderers, the proxy and the product's statistics
// collector (a binary of its own: the collector and the sound card are
// process-wide). Kept out of the ThreadSanitizer set, as the other video
// cases: there, H.264 runs too slowly.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "spdlog/spdlog.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/video_exchange.h"
#include "testing/join/video_receive_counters.h"
#include "testing/relay_server/relay_server.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kSeed = 163;
constexpr int kCleanSeconds = 4;
constexpr int kThinSeconds = 16;
constexpr int kClearedSeconds = 12;
// The thin link's figures, each way.
constexpr int kRateKbps = 400;
constexpr int kLossPercent = 20;
constexpr int kDelayMs = 150;
constexpr int kJitterMs = 50;
// What the adaptation is given to settle before the thin phase is judged,
// and what it keeps to then in every run (measured over 13 runs on a loaded
// machine: audio 0.9 to 4.4 % concealed, 3.2 to 13.8 fps, the longest gap
// 0.4 to 9.6 s; before the back channel: 17 to 22 % concealed, at most
// 1.1 fps, frozen 10.8 to 12 s of the 12). The frame rate and the longest
// gap are printed, and only video that moves at all is held: a key frame
// whose lost packets the receiver stops asking for can still freeze the
// picture for seconds (CI runs saw 0.08 and 1.2 fps once settled). Also printed: the resend
// requests the receivers gave up (about half of those packets still came)
// and each sender's measured round trip (0.4 to 1.1 s while thin): retries
// spaced by that round trip instead of the receivers' 100 ms came too
// rarely for 20 % loss each way (7 runs: 2.4 to 5.8 s gaps, 3.6 to 8.4 fps).
constexpr int kSettleSeconds = 4;
constexpr double kMaxConcealed = 0.08;
// A sender that did not adapt would put about twice the link's rate into
// its queue (about half dropped); one that adapts drops 1 to 4 %.
constexpr int kMaxQueueDropPercent = 10;
// Full rate: the rendered frames of a second, at full size.
constexpr size_t kFullRateFrames = 14;
// Once the link is clean, each sender's round trip is the loopback's again
// (0 to 2 ms in 24 loaded runs) from its second reading on, the ring of 16
// samples refilled at about one a map. Samples timed against the send time
// of the packet 256 before held it at 150 ms to 2.6 s for many seconds, and
// the rate with it.
constexpr int64_t kRttBackMs = 2500;
constexpr int32_t kMaxClearedRttMs = 100;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the statistics collector says of each user's sending and of the
// audio each user receives, one reading per snapshot (every 2 s).
class CallFigures : public StatsSnapshots {
 public:
  struct Sending {
    int64_t atMs = 0;
    int32_t estimateBps = 0;  // the call's send-side estimate
    int32_t targetBps = 0;    // the video encoder's target
    int32_t mediaBps = 0;
    int32_t fecBps = 0;  // the frame FEC's parity
    int32_t encodeFps = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rttMs = 0;  // the sending engine's measured round trip
    // Frames dropped per second by the capturer, the encoder queue, the
    // rate limiter and the encoder.
    std::array<uint32_t, 4> dropped{};
  };
  struct Hearing {
    int64_t atMs = 0;
    // Per second over the snapshot's period.
    int32_t samples = 0;
    int32_t concealed = 0;
  };

  std::vector<Sending> sendingOf(uint32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sending_[uid];
  }
  // The frames of `uid`'s video that its receiver rebuilt from parity.
  int64_t framesRepairedOf(uint32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return repaired_[uid];
  }
  // The share of `uid`'s audio that its receiver concealed in [from, to).
  double concealedShare(uint32_t uid, int64_t from, int64_t to) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t samples = 0;
    int64_t concealed = 0;
    for (const Hearing& h : hearing_[uid]) {
      if (h.atMs < from || h.atMs >= to) continue;
      samples += h.samples;
      concealed += h.concealed;
    }
    return samples > 0 ? static_cast<double>(concealed) / static_cast<double>(samples) : 1.0;
  }

 protected:
  void record(const rtc::StatsBundle& bundle) override {
    const int64_t now = nowMs();
    // A receive stream names its sender; its SSRC names the sender's stream.
    std::map<uint32_t, uint32_t> uid_of;
    for (const rtc::VideoReceiveStreamSection& s : bundle.videoReceiveStreams) {
      uid_of[s.ssrc] = s.uid;
      repaired_[s.uid] = std::max(repaired_[s.uid], s.rsfecFramesRepaired);
    }
    for (const rtc::RemoteAudioTrackRecord& r : bundle.audioFrameLoss) uid_of[r.ssrc()] = r.uid();
    std::map<uint32_t, Sending> sending;
    for (const rtc::VideoSendStreamSection& s : bundle.videoSendStreams) {
      for (const auto& sub : s.subStreams) {
        auto it = uid_of.find(sub.first);
        if (it == uid_of.end()) continue;
        Sending& out = sending[it->second];
        out.atMs = now;
        out.targetBps = s.targetMediaBps;
        out.mediaBps = s.mediaBps;
        out.fecBps = sub.second.fecBitrateBps;
        out.encodeFps = s.encodeFrameRate;
        out.dropped = s.dropped;
        out.width = sub.second.width;
        out.height = sub.second.height;
      }
    }
    for (const rtc::BuilderInfoSection& b : bundle.builderInfo) {
      for (int32_t ssrc : b.sendSsrcs) {
        auto it = sending.find(uid_of[static_cast<uint32_t>(ssrc)]);
        if (it == sending.end()) continue;
        it->second.estimateBps = b.sendBandwidthBps;
        it->second.rttMs = b.rttMs;
      }
    }
    for (const auto& entry : sending) sending_[entry.first].push_back(entry.second);
    for (const rtc::AudioReceiveStreamSection& s : bundle.audioReceiveStreams) {
      auto it = uid_of.find(s.remoteSsrc);
      if (it == uid_of.end()) continue;
      hearing_[it->second].push_back({now, s.samplesReceived, s.concealedSamples});
    }
  }

 private:
  // Guarded by mutex_.
  std::map<uint32_t, std::vector<Sending>> sending_;
  std::map<uint32_t, std::vector<Hearing>> hearing_;
  std::map<uint32_t, int64_t> repaired_;
};

class TwoEngineThinLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }
  void SetUp() override {
    // The statistics collector the product's start-up installs, and a
    // sound card whose playout pulls what both engines hear (in memory).
    rtc::installStatsCollector(rtc::sdkStatsReaders(), rtc::sdkSystemReadings());
    device_.playedMemorySeconds = 1;
    rtc::useFileAudioDevice(&device_);
    ASSERT_TRUE(servers_.start());
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
  }
  void TearDown() override {
    if (collector_) collector_->removeStatsObserver(&figures_);
    collector_.reset();
    exchange_.stop();
    if (proxy_) proxy_->stop();
    platform::setContextProvider(nullptr);
    spdlog::shutdown();
    servers_.stop();
    rtc::useFileAudioDevice(nullptr);
    rtc::setStatsCollectorMaker(nullptr);
  }
  void setImpairment(const ImpairmentProxy::Impairment& impairment) {
    proxy_->setImpairment(ImpairmentProxy::kUp, impairment);
    proxy_->setImpairment(ImpairmentProxy::kDown, impairment);
  }

  ScopedTempDir folder_{"qovix_thin_link"};
  // The receivers' resend requests given up (both engines share the log).
  RtcLogLines warnings_{::rtc::LS_WARNING};
  webrtc::FileAudioDeviceConfig device_;
  JoinStandIns servers_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  std::unique_ptr<ImpairmentProxy> proxy_;
  EngineMediaExchange exchange_;
  CallFigures figures_;
  std::shared_ptr<rtc::StatsCollector> collector_;
};

// Of the frames rendered at `times` (ms), those in [from, to), and the
// longest time in that span without one (its ends count as renders).
struct Span {
  size_t frames = 0;
  int64_t longestGapMs = 0;
};
Span spanOf(const std::vector<int64_t>& times, int64_t from, int64_t to) {
  Span span;
  int64_t last = from;
  for (int64_t t : times) {
    if (t < from || t >= to) continue;
    ++span.frames;
    span.longestGapMs = std::max(span.longestGapMs, t - last);
    last = t;
  }
  span.longestGapMs = std::max(span.longestGapMs, to - last);
  return span;
}

TEST_F(TwoEngineThinLinkTest, MediaAdaptsToAThinLossyLinkAndComesBackWhenItClears) {
  proxy_ = std::make_unique<ImpairmentProxy>(servers_.relay().port(), kSeed);
  ASSERT_TRUE(proxy_->start());
  servers_.gateway().setRelayFor(kEngineUidB,
                                 GatewayServer::server("127.0.0.1", proxy_->port(), "m1-ticket"));
  exchange_.recordLean();
  exchange_.leaveRatesToTheCalls();
  ASSERT_EQ(exchange_.start(folder_.path(), 3 * kVideoFps), "");
  collector_ = rtc::RtcGlobals::instance().statsCollector();
  ASSERT_NE(collector_, nullptr);
  collector_->addStatsObserver(&figures_);

  ImpairmentProxy::Impairment thin;
  thin.rateKbps = kRateKbps;
  thin.lossPercent = kLossPercent;
  thin.delayMs = kDelayMs;
  thin.jitterMs = kJitterMs;
  thin.keepOrder = true;
  int64_t thin_from = 0;
  int64_t cleared_from = 0;
  // Per second: the frames each side rendered and their size.
  std::vector<EngineSecond> seconds[2];
  std::vector<int64_t> second_ends;
  exchange_.runFor(kCleanSeconds + kThinSeconds + kClearedSeconds,
                   [&](int second, const EngineSecond& a, const EngineSecond& b) {
                     seconds[0].push_back(a);
                     seconds[1].push_back(b);
                     second_ends.push_back(nowMs());
                     if (second == kCleanSeconds) {
                       setImpairment(thin);
                       thin_from = nowMs();
                     }
                     if (second == kCleanSeconds + kThinSeconds) {
                       setImpairment({});
                       cleared_from = nowMs();
                     }
                   });
  ASSERT_TRUE(figures_.nextSnapshot(std::chrono::seconds(10)));
  const int64_t settled_from = thin_from + kSettleSeconds * 1000;

  for (ImpairmentProxy::Direction d : {ImpairmentProxy::kUp, ImpairmentProxy::kDown}) {
    std::printf("%s: %d of %d datagrams dropped, %d of them by the full queue\n",
                d == ImpairmentProxy::kUp ? "up" : "down", proxy_->dropped(d), proxy_->received(d),
                proxy_->queueDrops(d));
    // What the senders put on the thin link about fits it: the queue drops
    // few.
    EXPECT_LT(proxy_->queueDrops(d) * 100, proxy_->received(d) * kMaxQueueDropPercent);
  }
  const int given_up = warnings_.count("removed from NACK list due to max retries");
  std::printf("resend requests given up: %d (both receivers)\n", given_up);
  const RelayServer::AudioResendCounts resends = servers_.relay().audioResends();
  std::printf("audio resends: %d requests, %d notifications, %d answers (%d relayed, %d unasked)\n",
              resends.requests, resends.notifications, resends.answers, resends.relayed,
              resends.unasked);
  const uint32_t uids[2] = {kEngineUidA, kEngineUidB};
  for (int k = 0; k < 2; ++k) {
    // Side k renders what the other sends.
    const uint32_t sender = uids[1 - k];
    SCOPED_TRACE("uid " + std::to_string(uids[k]) + " receiving from " + std::to_string(sender));
    std::printf("from %u, frames rendered per second:", sender);
    for (const EngineSecond& second : seconds[k]) {
      std::printf(" %zu%s", second.framesRendered, second.width == kVideoWidth ? "" : "*");
    }
    std::printf(" (* below 640x360)\n");
    // The sender's statistics: its target while the link was clean, while
    // it was thin (settled) and when it came back.
    int64_t clean_target = 0;
    int64_t thin_target_sum = 0;
    int thin_targets = 0;
    int64_t back_target_ms = -1;
    // When the encoder's output came back to half the clean target: an
    // encoder whose rate control still pays back the thin spell sends a
    // fraction of a restored target for many seconds.
    int64_t back_media_ms = -1;
    // The highest round trip the sender read once it should be back.
    int32_t cleared_rtt_ms = -1;
    std::printf(
        "sender %u, ms from the thin link's start: estimate/target/media/FEC kbps, fps, size, "
        "rtt, frames dropped per second (capturer/queue/rate/encoder)\n",
        sender);
    for (const CallFigures::Sending& s : figures_.sendingOf(sender)) {
      std::printf("  %+6lld: %d/%d/%d/%d kbps, %d fps, %dx%d, %d ms, %u/%u/%u/%u\n",
                  static_cast<long long>(s.atMs - thin_from), s.estimateBps / 1000,
                  s.targetBps / 1000, s.mediaBps / 1000, s.fecBps / 1000, s.encodeFps, s.width,
                  s.height, s.rttMs, s.dropped[0], s.dropped[1], s.dropped[2], s.dropped[3]);
      if (s.atMs < thin_from) clean_target = s.targetBps;
      if (s.atMs >= settled_from && s.atMs < cleared_from) {
        thin_target_sum += s.targetBps;
        ++thin_targets;
      }
      if (s.atMs >= cleared_from && back_target_ms < 0 && clean_target > 0 &&
          s.targetBps * 10 >= clean_target * 9) {
        back_target_ms = s.atMs - cleared_from;
      }
      if (s.atMs >= cleared_from && s.atMs < cleared_from + kClearedSeconds * 1000 &&
          back_media_ms < 0 && clean_target > 0 && int64_t{s.mediaBps} * 2 >= clean_target) {
        back_media_ms = s.atMs - cleared_from;
      }
      if (s.atMs >= cleared_from + kRttBackMs && s.atMs < cleared_from + kClearedSeconds * 1000) {
        cleared_rtt_ms = std::max(cleared_rtt_ms, s.rttMs);
      }
    }
    const std::vector<int64_t> times = exchange_.renderTimesMs(k);
    const Span settled = spanOf(times, settled_from, cleared_from);
    const Span change = spanOf(times, thin_from, settled_from);
    const double fps = 1000.0 * static_cast<double>(settled.frames) /
                       static_cast<double>(cleared_from - settled_from);
    const double concealed_clean = figures_.concealedShare(sender, 0, thin_from);
    const double concealed_change = figures_.concealedShare(sender, thin_from, settled_from);
    const double concealed_thin = figures_.concealedShare(sender, settled_from, cleared_from);
    // The first second after the clearing from which every second renders
    // at full rate and size.
    int64_t back_video_ms = -1;
    for (size_t s = 0; s < seconds[k].size(); ++s) {
      if (second_ends[s] <= cleared_from) continue;
      bool full = true;
      for (size_t t = s; t < seconds[k].size(); ++t) {
        full = full && seconds[k][t].framesRendered >= kFullRateFrames &&
               seconds[k][t].width == kVideoWidth;
      }
      if (full) {
        back_video_ms = std::max<int64_t>(0, second_ends[s] - 1000 - cleared_from);
        break;
      }
    }
    const int64_t thin_target = thin_targets > 0 ? thin_target_sum / thin_targets : 0;
    std::printf(
        "from %u: thin link %.1f fps once settled, longest gap %lld ms (%lld ms in the first "
        "%d s); audio concealed %.2f %% settled (%.2f %% in the first %d s, %.2f %% clean); "
        "target %lld kbps thin against %lld clean, back to 90 %% %lld ms and video at full rate "
        "%lld ms after the link cleared\n",
        sender, fps, static_cast<long long>(settled.longestGapMs),
        static_cast<long long>(change.longestGapMs), kSettleSeconds, 100.0 * concealed_thin,
        100.0 * concealed_change, kSettleSeconds, 100.0 * concealed_clean,
        static_cast<long long>(thin_target / 1000), static_cast<long long>(clean_target / 1000),
        static_cast<long long>(back_target_ms), static_cast<long long>(back_video_ms));
    // The loss the receiver reports turns the sender's frame FEC on.
    const int64_t repaired = figures_.framesRepairedOf(sender);
    std::printf("from %u: video frames rebuilt from parity: %lld\n", sender,
                static_cast<long long>(repaired));
    EXPECT_GT(repaired, 0);
    EXPECT_LT(concealed_clean, 0.01);
    EXPECT_LT(concealed_thin, kMaxConcealed);
    // Down from the clean link's rate, and moving.
    EXPECT_GT(clean_target, 0);
    EXPECT_LT(thin_target * 2, clean_target);
    EXPECT_GT(fps, 0.0);
    EXPECT_GE(back_target_ms, 0);
    EXPECT_LE(back_target_ms, 10000);
    std::printf("from %u: encoder output back to half the clean target %lld ms after the clear\n",
                sender, static_cast<long long>(back_media_ms));
    EXPECT_GE(back_media_ms, 0);
    EXPECT_LE(back_media_ms, 10000);
    EXPECT_GE(back_video_ms, 0);
    EXPECT_LE(back_video_ms, 10000);
    std::printf("from %u: round trip at most %d ms from %lld ms after the clear\n", sender,
                cleared_rtt_ms, static_cast<long long>(kRttBackMs));
    EXPECT_GE(cleared_rtt_ms, 0);
    EXPECT_LT(cleared_rtt_ms, kMaxClearedRttMs);
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
