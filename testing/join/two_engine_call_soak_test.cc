// The short form of the long-call benchmark (bench/call_soak_bench.cc): two
// engines of one process, made by createQovixRtcEngine() and joined through
// the loopback stand-ins, exchange tone and pattern for a few seconds with
// lean recording, then leave and are released. Every second has audio and
// video on both sides, and descriptors and threads stay flat once the call
// runs; under AddressSanitizer, LeakSanitizer then checks at exit that
// releasing the engines freed what the call held. Kept out of the
// ThreadSanitizer set, as the other video cases: there, H.264 runs too
// slowly.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/engine_test_fixtures.h"
#include "testing/join/join_soak.h"
#include "testing/join/video_exchange.h"

namespace qovix {
namespace testing {
namespace {

class TwoEngineCallSoakTest : public TwoEngineTest {
 protected:
  void releaseEngines() override {
    TwoEngineTest::releaseEngines();
    rtc::useFileAudioDevice(nullptr);
  }
};

TEST_F(TwoEngineCallSoakTest, AShortCallKeepsMediaAndResourcesFlat) {
  constexpr int kSeconds = 5;
  constexpr int kSettled = 2;
  // A sound card that plays out, so that each engine's audio frame
  // observer hears the other's tone.
  webrtc::FileAudioDeviceConfig device;
  rtc::useFileAudioDevice(&device);
  exchange_.recordLean();
  // The relay relays without recording: its record would grow with the call.
  servers_.relay().keepMessages(false);
  ASSERT_EQ(exchange_.start(folder_.path(), 3 * kVideoFps), "");
  ProcessResources settled;
  ProcessResources last;
  int starved = 0;
  exchange_.runFor(kSeconds, [&](int second, const EngineSecond& a, const EngineSecond& b) {
    std::printf("second %d: 1001 got %zu frames and %zu audio frames, 1002 %zu and %zu\n", second,
                a.framesRendered, a.audioFrames, b.framesRendered, b.audioFrames);
    if (second > 1 && (a.framesRendered == 0 || b.framesRendered == 0 || a.audioFrames == 0 ||
                       b.audioFrames == 0)) {
      ++starved;
    }
    if (second == kSettled) settled = processResources();
    last = processResources();
  });
  EXPECT_EQ(starved, 0);
  // The media went through without a record.
  for (uint16_t uri : {rtc::kKemAudioPacketUri, rtc::kKemVideoStream0PacketUri,
                       rtc::kKemVideoHeaderPacketUri, rtc::kKemPing1RequestUri}) {
    EXPECT_EQ(servers_.relay().count(uri), 0) << "uri " << uri;
  }
  ASSERT_GT(settled.descriptors, 0);
  EXPECT_LE(last.descriptors, settled.descriptors);
  EXPECT_LE(last.threads, settled.threads);
  releaseEngines();
}

// A slow moment of the application's renderers: each side's frame observer
// holds one frame for 1.5 s, so the pictures behind it wait with their
// buffers (those the decoders decode into, from the process-wide pool).
// Once the observers take frames again, the pool's buffers held come back to
// what the call held before within a few seconds, where before the decoders
// kept the moment's extra buffers for the rest of the call (the long call's
// memory stepped up with every loaded moment and never came down). The
// video keeps coming through.
TEST_F(TwoEngineCallSoakTest, BuffersHeldInASlowMomentOfTheRenderersAreGivenBack) {
  constexpr int kStallAt = 4;
  constexpr int kSeconds = 14;
  constexpr std::chrono::milliseconds kStall{1500};
  webrtc::FileAudioDeviceConfig device;
  rtc::useFileAudioDevice(&device);
  exchange_.recordLean();
  servers_.relay().keepMessages(false);
  ASSERT_EQ(exchange_.start(folder_.path(), 3 * kVideoFps), "");
  webrtc::FrameBufferPool* pool = webrtc::FrameBufferPool::Instance();
  // The most held at a reading before the stall and after it; the fewest at
  // the last three readings.
  size_t before = 0;
  size_t stalled = 0;
  size_t end = SIZE_MAX;
  size_t frames_after = 0;
  exchange_.runFor(kSeconds, [&](int second, const EngineSecond& a, const EngineSecond& b) {
    const size_t held = pool->buffersInUse();
    std::printf("second %d: pool buffers held %zu, frames rendered %zu and %zu\n", second, held,
                a.framesRendered, b.framesRendered);
    if (second >= 2 && second <= kStallAt) before = std::max(before, held);
    if (second == kStallAt) {
      exchange_.stallRenderer(0, kStall);
      exchange_.stallRenderer(1, kStall);
    }
    if (second > kStallAt && second <= kStallAt + 2) stalled = std::max(stalled, held);
    if (second > kSeconds - 3) end = std::min(end, held);
    if (second > kStallAt + 2) frames_after += std::min(a.framesRendered, b.framesRendered);
  });
  ASSERT_GT(before, 0u);
  // The stall did make the decoders take more buffers.
  EXPECT_GE(stalled, before + 2) << "before " << before;
  EXPECT_LE(end, before) << "stalled " << stalled;
  EXPECT_GT(frames_after, static_cast<size_t>(kVideoFps));
  releaseEngines();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
