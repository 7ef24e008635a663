// Two engines of one process, made by createQovixRtcEngine() and joined
// through the loopback stand-ins, push tone and pattern to each other (see
// engine_media_exchange.h; every frame stamped with its push number) while
// the gateway names two relays: the first, which both users log into, sits
// behind a proxy that a few seconds into the call drops everything both
// ways, a relay that died without a word. Each engine must notice the
// silence (its threshold stays), move to the second relay at once, and be
// heard and seen again within half a second of the later notice: the first
// picture a fresh key frame, then live (each second's median age within
// 100 ms of the delay before the loss) at the full rate from the first
// second on, where before the SDK replayed the seconds of the gap fast.
// Over UDP, over the universal transport (its silence threshold, a
// parameter, set to 2 s), with the access point and the gateway silent
// through the whole failover, and with the first relay's last seconds
// jittery: the delay the receivers grew on it must stay behind with it.
// Kept out of the ThreadSanitizer set, as the other video cases: there,
// H.264 runs too slowly.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/engine_test_fixtures.h"
#include "testing/join/video_exchange.h"

namespace qovix {
namespace testing {
namespace {

// The call runs this long before the first relay dies, and this long after
// the later of the two engines noticed.
constexpr int kBeforeSeconds = 3;
constexpr int kAfterSeconds = 4;
// How long each side's link may stay silent before it counts as lost: the
// UDP client's is fixed; the transport client's is its parameter, set
// lower to keep the case short.
constexpr int64_t kUdpSilenceMs = 4000;
constexpr int64_t kTransportSilenceMs = 2000;
// A 10 ms frame of the other's tone (about -15 dBFS) is heard at this level
// or above; a lost stream plays quieter than the other.
constexpr double kToneHeardDb = -25.0;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t median(std::vector<int64_t> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Says what an unreadable picture was; with QOVIX_FAILOVER_DUMP_DIR set,
// its luma goes there as a PGM file to look at.
void noteUnreadable(int side, const EngineMediaExchange::StampedRender& f, size_t after_back,
                    int64_t at_ms) {
  std::printf(
      "side %d: unreadable picture %zu after the first one back, %lld ms after the "
      "silence, %dx%d, code 0x%05x\n",
      side, after_back, static_cast<long long>(at_ms), f.width, f.height, f.code);
  const char* dir = std::getenv("QOVIX_FAILOVER_DUMP_DIR");
  if (dir == nullptr || f.unreadLuma.empty()) return;
  const std::string path = std::string(dir) + "/unreadable_side" + std::to_string(side) + "_" +
                           std::to_string(at_ms) + ".pgm";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fprintf(out, "P5\n%d %d\n255\n", f.width, f.height);
  std::fwrite(f.unreadLuma.data(), 1, f.unreadLuma.size(), out);
  std::fclose(out);
}

// What one side saw of the other around the failover; times in ms after
// the relay went silent unless named otherwise.
struct Recovery {
  int64_t detectedMs = -1;
  int64_t audioBackMs = -1;
  int64_t videoBackMs = -1;
  // How old the first picture back was, the median age of the pictures in
  // the two seconds before the silence and in the run's last second, and
  // the oldest from the first one back on.
  int64_t firstAgeMs = -1;
  int64_t usualDelayMs = -1;
  // With a jittery moment on the first relay: the median age in the second
  // before it.
  int64_t calmDelayMs = -1;
  int64_t endDelayMs = -1;
  int64_t worstAgeMs = -1;
  // From the first picture back on: when the pictures were within 100 ms
  // of the usual delay for good, the frames of each whole second and their
  // median age, the most frames in any second.
  int64_t liveAgainMs = -1;
  std::vector<int> fps;
  // For each of those seconds, the frames the other side's pusher owed to
  // it: those it let go, its thread having come to them only when the next
  // was due (a stall of the machine, not of the call), and those it pushed
  // too close behind the one before for the track's frame-rate gate. The
  // second's frames are the pushes one usual delay earlier.
  std::vector<int> notPushed;
  // Each second's renders, for a failure: "stamp@render ms(push gap ms)".
  std::vector<std::string> secondFrames;
  std::vector<int64_t> secondAgesMs;
  int peakFps = 0;
  // From the first picture back on: frames whose bar code did not read,
  // frames not newer than the one before, the worst luma PSNR.
  int unreadable = 0;
  int outOfOrder = 0;
  double worstPsnr = 99;
};

Recovery recoveryOf(const EngineMediaExchange& exchange, int side, int64_t silent_at, int64_t end,
                    int64_t jitter_at) {
  Recovery r;
  const int64_t detected = exchange.eventAtMs(side, "state 4 14");
  if (detected != 0) r.detectedMs = detected - silent_at;

  // Audio: lost once a frame is quiet or frames stop for 100 ms, back at
  // the first loud frame after that from which 200 ms stay loud.
  const std::vector<EngineMediaExchange::HeardLevel> levels = exchange.heardLevels(side);
  size_t lost = levels.size();
  for (size_t i = 1; i < levels.size(); ++i) {
    if (levels[i].atMs <= silent_at) continue;
    if (levels[i].levelDb < kToneHeardDb || levels[i].atMs - levels[i - 1].atMs > 100) {
      lost = i;
      break;
    }
  }
  for (size_t i = lost; i < levels.size(); ++i) {
    if (levels[i].levelDb < kToneHeardDb) continue;
    bool stays = true;
    for (size_t j = i; j < levels.size() && levels[j].atMs < levels[i].atMs + 200; ++j) {
      stays = stays && levels[j].levelDb >= kToneHeardDb;
    }
    if (stays) {
      r.audioBackMs = levels[i].atMs - silent_at;
      break;
    }
  }

  // Video: the age of each picture is its render time less its push time.
  const std::vector<EngineMediaExchange::StampedRender> renders = exchange.stampedRenders(side);
  auto age = [&](const EngineMediaExchange::StampedRender& f) {
    const int64_t pushed = f.stamp >= 0 ? exchange.pushedAtMs(1 - side, f.stamp) : 0;
    return pushed == 0 ? INT64_MAX : f.atMs - pushed;
  };
  std::vector<int64_t> before;
  std::vector<int64_t> last;
  std::vector<int64_t> calm;
  for (const auto& f : renders) {
    if (jitter_at > 0 && f.atMs >= jitter_at - 1000 && f.atMs < jitter_at) calm.push_back(age(f));
    if (f.atMs >= silent_at - 2000 && f.atMs < silent_at) before.push_back(age(f));
    if (f.atMs >= end - 1000) last.push_back(age(f));
  }
  r.usualDelayMs = median(before);
  r.endDelayMs = median(last);
  r.calmDelayMs = median(calm);
  const int64_t usual = jitter_at > 0 ? r.calmDelayMs : r.usualDelayMs;
  // What was in flight when the relay went silent renders at once; the
  // first picture after the gap is the first one back.
  size_t back = renders.size();
  for (size_t i = 0; i < renders.size(); ++i) {
    if (renders[i].atMs > silent_at + 1000) {
      back = i;
      break;
    }
  }
  if (back == renders.size()) return r;
  const int64_t back_at = renders[back].atMs;
  r.videoBackMs = back_at - silent_at;
  r.firstAgeMs = age(renders[back]);
  int previous = -1;
  for (size_t i = back; i < renders.size(); ++i) {
    const auto& f = renders[i];
    const int64_t a = age(f);
    r.worstAgeMs = std::max(r.worstAgeMs, a);
    if (a > usual + 100) r.liveAgainMs = -1;
    if (a <= usual + 100 && r.liveAgainMs < 0) r.liveAgainMs = f.atMs - silent_at;
    if (f.stamp < 0) {
      ++r.unreadable;
      noteUnreadable(side, f, i - back, f.atMs - silent_at);
      continue;
    }
    if (f.stamp <= previous) ++r.outOfOrder;
    previous = f.stamp;
    r.worstPsnr = std::min(r.worstPsnr, f.psnr);
    int in_second = 0;
    for (size_t j = i; j < renders.size() && renders[j].atMs < f.atMs + 1000; ++j) ++in_second;
    if (f.atMs + 1000 <= end) r.peakFps = std::max(r.peakFps, in_second);
  }
  std::vector<int64_t> pushes;
  for (int stamp = 0;; ++stamp) {
    const int64_t at = exchange.pushedAtMs(1 - side, stamp);
    if (at == 0) break;
    pushes.push_back(at);
  }
  // When each frame the pusher owed was due: a gap of n steps on its
  // 1/15 s clock lets n - 1 frames go (the frame it came to late is pushed
  // at once, off the clock, so a gap is rarely a whole number of steps), and
  // the frame after such a late one comes too close behind it.
  const double step_ms = 1000.0 / kVideoFps;
  std::vector<int64_t> owed_at;
  for (size_t k = 1; k < pushes.size(); ++k) {
    const int64_t gap = pushes[k] - pushes[k - 1];
    const int let_go = static_cast<int>((static_cast<double>(gap) + step_ms / 4) / step_ms) - 1;
    for (int j = 1; j <= let_go; ++j) {
      owed_at.push_back(pushes[k - 1] + static_cast<int64_t>(j * step_ms));
    }
    if (static_cast<double>(gap) < step_ms / 2) owed_at.push_back(pushes[k]);
  }
  for (int64_t from = back_at; from + 1000 <= end; from += 1000) {
    std::vector<int64_t> ages;
    std::string frames;
    for (const auto& f : renders) {
      if (f.atMs < from || f.atMs >= from + 1000) continue;
      ages.push_back(age(f));
      const int64_t gap =
          f.stamp > 0 && static_cast<size_t>(f.stamp) < pushes.size()
              ? pushes[static_cast<size_t>(f.stamp)] - pushes[static_cast<size_t>(f.stamp) - 1]
              : -1;
      frames += (frames.empty() ? "" : " ") + std::to_string(f.stamp) + "@" +
                std::to_string(f.atMs - from) + "(" + std::to_string(gap) + ")";
    }
    r.fps.push_back(static_cast<int>(ages.size()));
    r.secondAgesMs.push_back(median(ages));
    r.secondFrames.push_back(frames);
    int owed = 0;
    for (int64_t at : owed_at) {
      if (at + usual >= from && at + usual < from + 1000) ++owed;
    }
    r.notPushed.push_back(owed);
  }
  return r;
}

template <typename T>
std::string listText(const std::vector<T>& values) {
  std::string text;
  for (T n : values) text += (text.empty() ? "" : " ") + std::to_string(n);
  return text;
}

class TwoEngineFailoverTest : public TwoEngineTest {
 protected:
  // With QOVIX_FAILOVER_DUMP_DIR set, a failed case leaves its engines'
  // folder (their logs) there.
  void TearDown() override {
    TwoEngineTest::TearDown();
    const char* dir = std::getenv("QOVIX_FAILOVER_DUMP_DIR");
    if (dir == nullptr || (!HasFailure() && std::getenv("QOVIX_FAILOVER_DUMP_ALL") == nullptr))
      return;
    std::error_code error;
    std::filesystem::copy(folder_.path(),
                          std::string(dir) + "/" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                              "_" + std::to_string(nowMs()),
                          std::filesystem::copy_options::recursive, error);
  }

  void releaseEngines() override {
    TwoEngineTest::releaseEngines();
    rtc::useFileAudioDevice(nullptr);
    if (front_) front_->stop();
    second_.stop();
    second_transport_.stop();
  }

  // The gateway names the first relay behind the proxy, then a second one.
  std::string nameTwoRelays(bool transport) {
    if (transport) {
      if (!servers_.startTransportRelay() || !second_transport_.start()) return "transport relay";
      front_ = std::make_unique<ImpairmentProxy>(servers_.transportRelay().port());
      if (!front_->start()) return "proxy";
      servers_.gateway().setTransportRelays(
          {GatewayServer::server("127.0.0.1", front_->port(), "m1-ticket"),
           GatewayServer::server("127.0.0.1", second_transport_.port(), "m1-ticket")});
      return "";
    }
    if (!second_.start()) return "second relay";
    front_ = std::make_unique<ImpairmentProxy>(servers_.relay().port());
    if (!front_->start()) return "proxy";
    rtc::TarvCreateChannelResponse answer;
    answer.cid = kJoinChannelId;
    answer.uid = 0;
    answer.servers.push_back(GatewayServer::server("127.0.0.1", front_->port(), "m1-ticket"));
    answer.servers.push_back(GatewayServer::server("127.0.0.1", second_.port(), "m1-ticket"));
    servers_.gateway().setCreateChannelAnswer(answer);
    return "";
  }

  void setAccessSilent(bool silent) {
    ApServer::Script script;
    script.silent = silent;
    servers_.accessPoint().setScript(base::kApRequireAddressReqUri, script);
    servers_.gateway().setSilent(silent);
  }

  // Runs the call, silences the first relay (and with `access_down` the
  // access point and the gateway, until the run's end) and checks what
  // each side saw. With `jittery`, the first relay's way down delays each
  // datagram by 0-300 ms for a second two seconds before it dies: the
  // delay the receivers grow then must not follow them to the next relay,
  // whose pictures must be as live as those before that second.
  void runFailover(bool transport, bool access_down, int64_t silence_ms, bool jittery = false) {
    ASSERT_EQ(nameTwoRelays(transport), "");
    if (transport) {
      exchange_.useParameters(
          "{\"rtc.new_kem\":true,\"rtc.kem_timeout_period\":" + std::to_string(silence_ms) + "}");
    }
    // A sound card that plays out, so that each side hears the other.
    rtc::useFileAudioDevice(&device_);
    exchange_.stampFrames();
    ASSERT_EQ(exchange_.start(folder_.path(), 3 * kVideoFps), "");
    const int before_seconds = jittery ? kBeforeSeconds + 2 : kBeforeSeconds;
    const int seconds = before_seconds + static_cast<int>(silence_ms / 1000) + 1 + kAfterSeconds;
    int64_t silent_at = 0;
    int64_t jitter_at = 0;
    exchange_.runFor(seconds, [&](int second, const EngineSecond& a, const EngineSecond& b) {
      std::printf("second %d: 1001 got %zu frames %zu audio, 1002 got %zu frames %zu audio\n",
                  second, a.framesRendered, a.audioFrames, b.framesRendered, b.audioFrames);
      if (jittery && second == kBeforeSeconds - 1) {
        ImpairmentProxy::Impairment jitter;
        jitter.delayMs = 150;
        jitter.jitterMs = 150;
        jitter.keepOrder = true;
        front_->setImpairment(ImpairmentProxy::kDown, jitter);
        jitter_at = nowMs();
      }
      if (second != before_seconds) return;
      ImpairmentProxy::Impairment dead;
      dead.blackhole = true;
      front_->setImpairment(ImpairmentProxy::kUp, dead);
      front_->setImpairment(ImpairmentProxy::kDown, dead);
      if (access_down) setAccessSilent(true);
      silent_at = nowMs();
    });
    const int64_t end = nowMs();
    if (access_down) setAccessSilent(false);
    ASSERT_GT(silent_at, 0);
    Recovery sides[2];
    for (int k = 0; k < 2; ++k) sides[k] = recoveryOf(exchange_, k, silent_at, end, jitter_at);
    const int64_t noticed = std::max(sides[0].detectedMs, sides[1].detectedMs);
    if (!transport) {
      // Each sender's first video through the second relay is a key frame:
      // the mark is bit 0x08 of the video header's byte 2, at 28 in uri 148.
      for (uint32_t uid : {kEngineUidA, kEngineUidB}) {
        SCOPED_TRACE("sender " + std::to_string(uid));
        bool seen = false;
        for (const RelayServer::Received& r : second_.received(rtc::kKemVideoHeaderPacketUri)) {
          if (r.bytes.size() < 29 || RelayServer::readU32(r.bytes.data() + 10) != uid) continue;
          EXPECT_NE(r.bytes[28] & 0x08, 0);
          seen = true;
          break;
        }
        EXPECT_TRUE(seen);
      }
    }
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE("side " + std::to_string(k));
      const Recovery& r = sides[k];
      std::printf(
          "side %d: noticed %lld ms, audio back %lld ms, video back %lld ms (age %lld ms, usual "
          "%lld ms, before the jitter %lld ms), live %lld ms, worst age %lld ms, fps after %s "
          "(peak %d, not pushed %s), ages %s ms, delay at the end %lld ms, %d unreadable, %d out "
          "of order, worst PSNR %.1f dB\n",
          k, static_cast<long long>(r.detectedMs), static_cast<long long>(r.audioBackMs),
          static_cast<long long>(r.videoBackMs), static_cast<long long>(r.firstAgeMs),
          static_cast<long long>(r.usualDelayMs), static_cast<long long>(r.calmDelayMs),
          static_cast<long long>(r.liveAgainMs), static_cast<long long>(r.worstAgeMs),
          listText(r.fps).c_str(), r.peakFps, listText(r.notPushed).c_str(),
          listText(r.secondAgesMs).c_str(), static_cast<long long>(r.endDelayMs), r.unreadable,
          r.outOfOrder, r.worstPsnr);
      // The threshold holds: no side gives the relay up early (it counts
      // from the last packet, which came a little before the silence).
      EXPECT_GE(r.detectedMs, silence_ms - 100);
      EXPECT_LE(r.detectedMs, silence_ms + 1500);
      // Both media back within half a second of the later side's notice.
      ASSERT_GE(r.audioBackMs, 0);
      ASSERT_GE(r.videoBackMs, 0);
      EXPECT_LE(r.audioBackMs - noticed, 500);
      EXPECT_LE(r.videoBackMs - noticed, 500);
      // The first picture is a fresh key frame, which takes longer to
      // encode and send than the delta frames the usual delay is taken on;
      // from the first second on the picture is live (each second's median
      // age within 100 ms of the usual delay) at the full rate, each frame
      // decoded whole and in order, none played fast to catch up.
      const int64_t usual = jittery ? r.calmDelayMs : r.usualDelayMs;
      ASSERT_GE(usual, 0);
      EXPECT_LE(r.firstAgeMs, usual + 300);
      ASSERT_GE(r.fps.size(), 2u);
      for (size_t i = 0; i < r.fps.size(); ++i) {
        // What the pusher did not push is no frame the call lost; nor can
        // a frame of it be thinned out.
        EXPECT_GE(r.fps[i], kVideoFps - 2 - r.notPushed[i])
            << "second " << i << ": " << r.secondFrames[i];
        EXPECT_LE(r.secondAgesMs[i], usual + 100) << "second " << i;
      }
      EXPECT_LE(r.peakFps, kVideoFps + 2);
      EXPECT_LE(r.endDelayMs, usual + 100);
      EXPECT_EQ(r.unreadable, 0);
      EXPECT_EQ(r.outOfOrder, 0);
      EXPECT_GE(r.worstPsnr, 30.0);
    }
  }

  webrtc::FileAudioDeviceConfig device_;
  std::unique_ptr<ImpairmentProxy> front_;
  RelayServer second_;
  TransportRelayServer second_transport_;
};

TEST_F(TwoEngineFailoverTest, ADeadRelayIsLeftForTheNextAtOnceOverUdp) {
  runFailover(false, false, kUdpSilenceMs);
}

TEST_F(TwoEngineFailoverTest, ADeadRelayIsLeftForTheNextAtOnceOverTheTransport) {
  runFailover(true, false, kTransportSilenceMs);
}

TEST_F(TwoEngineFailoverTest, TheDelayGrownOnTheDeadRelayStaysBehindOverUdp) {
  runFailover(false, false, kUdpSilenceMs, true);
}

TEST_F(TwoEngineFailoverTest, TheFailoverNeedsNeitherAccessPointNorGateway) {
  runFailover(false, true, kUdpSilenceMs);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
