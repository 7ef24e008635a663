// The short form of the long-call benchmark (bench/call_soak_bench.cc): two
// engines of one process, made by createQovixRtcEngine() and joined through
// the loopback stand-ins, exchange tone and pattern for a few seconds with
// lean recording, then leave and are released. Every second has audio and
// video on both sides, and descriptors and threads stay flat once the call
// runs; under AddressSanitizer, LeakSanitizer then checks at exit that
// releasing the engines freed what the call held. Kept out of the
// ThreadSanitizer set, as the other video cases: there, H.264 runs too
// slowly.

#include <cstdio>

#include "gtest/gtest.h"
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

}  // namespace
}  // namespace testing
}  // namespace qovix
