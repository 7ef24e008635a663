// Two engines of one process, made by createQovixRtcEngine() and joined
// through the loopback stand-ins, push tone and pattern to each other (see
// engine_media_exchange.h) while the second engine's link to the relay
// loses and reorders datagrams: an impairment proxy with a fixed seed,
// which the gateway names to that engine alone, drops 10 % each way and
// delays each datagram by 60 ms +- 30 ms, so that packets of one frame
// overtake each other, then drops everything for a second. Video must keep
// running through the loss and come back at full rate once the link is
// clean, which takes a key frame asked for by each receiver and carried by
// the relay to the sender; a user who joins while the other's video
// already runs must get a picture soon, which takes the same. Kept out of
// the ThreadSanitizer set, as the other video cases: there, H.264 runs too
// slowly.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/engine_test_fixtures.h"
#include "testing/join/video_exchange.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kSeed = 155;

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

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TwoEngineImpairedVideoTest : public TwoEngineTest {
 protected:
  void releaseEngines() override {
    TwoEngineTest::releaseEngines();
    if (proxy_) proxy_->stop();
  }

  // Puts the proxy between the second engine and the relay.
  void impairSecondEngine() {
    proxy_ = std::make_unique<ImpairmentProxy>(servers_.relay().port(), kSeed);
    ASSERT_TRUE(proxy_->start());
    servers_.gateway().setRelayFor(kEngineUidB,
                                   GatewayServer::server("127.0.0.1", proxy_->port(), "m1-ticket"));
  }
  void setImpairment(const ImpairmentProxy::Impairment& impairment) {
    proxy_->setImpairment(ImpairmentProxy::kUp, impairment);
    proxy_->setImpairment(ImpairmentProxy::kDown, impairment);
  }

  std::unique_ptr<ImpairmentProxy> proxy_;
};

// A second clean, kBadSeconds with 10 % loss and 60 +- 30 ms delay each way on
// the second engine's link, a second in which the link drops everything
// (packets the receivers were still asking for are lost for good, so each
// needs a key frame), then clean again: through the lossy part each side
// renders at least 10 frames a second with no gap of 2 s, and from 2 s
// after the dropout both are back at the full 15.
TEST_F(TwoEngineImpairedVideoTest, VideoRunsThroughLossWithReorderingAndComesBack) {
  constexpr int kBadFrom = 1;
  constexpr int kBadSeconds = 4;
  constexpr int kCleanSeconds = 4;
  impairSecondEngine();
  exchange_.recordLean();
  ASSERT_EQ(exchange_.start(folder_.path(), 3 * kVideoFps), "");
  ImpairmentProxy::Impairment bad;
  bad.lossPercent = 10;
  bad.delayMs = 60;
  bad.jitterMs = 30;
  ImpairmentProxy::Impairment dropout;
  dropout.blackhole = true;
  int64_t bad_from = 0;
  int64_t bad_to = 0;
  int64_t clean_from = 0;
  exchange_.runFor(kBadFrom + kBadSeconds + 1 + kCleanSeconds,
                   [&](int second, const EngineSecond& a, const EngineSecond& b) {
                     std::printf("second %d: 1001 got %zu, 1002 got %zu\n", second,
                                 a.framesRendered, b.framesRendered);
                     if (second == kBadFrom) {
                       setImpairment(bad);
                       bad_from = nowMs();
                     }
                     if (second == kBadFrom + kBadSeconds) {
                       setImpairment(dropout);
                       bad_to = nowMs();
                     }
                     if (second == kBadFrom + kBadSeconds + 1) {
                       setImpairment({});
                       clean_from = nowMs();
                     }
                   });
  const int64_t end = nowMs();
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("side " + std::to_string(k));
    const std::vector<int64_t> times = exchange_.renderTimesMs(k);
    const Span through = spanOf(times, bad_from, bad_to);
    const Span after = spanOf(times, clean_from + 2000, end);
    const double fps_through =
        1000.0 * static_cast<double>(through.frames) / static_cast<double>(bad_to - bad_from);
    const double fps_after =
        1000.0 * static_cast<double>(after.frames) / static_cast<double>(end - clean_from - 2000);
    std::printf(
        "side %d: %.1f fps through the loss (longest gap %lld ms), %.1f fps after "
        "(longest gap %lld ms)\n",
        k, fps_through, static_cast<long long>(through.longestGapMs), fps_after,
        static_cast<long long>(after.longestGapMs));
    EXPECT_GE(fps_through, 10.0);
    EXPECT_LT(through.longestGapMs, 2000);
    EXPECT_GE(fps_after, 13.0);
    EXPECT_LT(after.longestGapMs, 500);
  }
}

// The second engine joins 2 s into the first's video, long after its key
// frame: it asks for one and renders the first's pattern within 2 s of
// its join, and the first renders the newcomer's too. The frames are kept
// and each is scored against the source it shows, so that a picture that
// decoded with errors or froze counts against it.
TEST_F(TwoEngineImpairedVideoTest, ALateJoinerGetsAPictureSoon) {
  constexpr int kJoinAt = 2;
  constexpr int kSeconds = kJoinAt + 3;
  exchange_.joinLate(1, kJoinAt);
  // As many pattern frames as are pushed: the sources do not repeat, so
  // that each rendered frame pairs with the one it shows.
  ASSERT_EQ(exchange_.start(folder_.path(), kSeconds * kVideoFps), "");
  exchange_.runFor(kSeconds, [&](int second, const EngineSecond& a, const EngineSecond& b) {
    std::printf("second %d: 1001 got %zu, 1002 got %zu\n", second, a.framesRendered,
                b.framesRendered);
  });
  const int64_t joined = exchange_.joinedAtMs(1);
  ASSERT_GT(joined, 0);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("side " + std::to_string(k));
    const std::vector<int64_t> times = exchange_.renderTimesMs(k);
    ASSERT_FALSE(times.empty());
    const EngineReceipt r = exchange_.receipt(k);
    std::printf(
        "side %d: first frame %lld ms after the join, %zu frames, %zu paired, PSNR %.1f dB "
        "(worst %.1f)\n",
        k, static_cast<long long>(times.front() - joined), times.size(), r.paired, r.averagePsnr,
        r.worstPsnr);
    EXPECT_LT(times.front() - joined, 2000);
    EXPECT_TRUE(r.firstDecodedRight);
    EXPECT_EQ(r.wrongSize, 0u);
    EXPECT_EQ(r.strangers, 0u);
    // A second or more of pictures after the bound, each a clean decode of
    // the frame it stands for.
    EXPECT_GE(r.paired, static_cast<size_t>(kVideoFps));
    EXPECT_EQ(r.paired, r.rendered);
    EXPECT_GE(r.averagePsnr, 30.0);
    EXPECT_GE(r.worstPsnr, 25.0);
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
