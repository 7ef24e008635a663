// What a PCM track's source holds on to: the pushes keep the choices they
// use between them, so a change must still let go of an output at once when
// no push runs, and otherwise as soon as the push using it ends.
#include "sek_sdk/src/main/core/audio/pcm_track_source.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kRate = 16000;
constexpr size_t kFrameSamples = kRate / 100;

// Counts the frames it takes; runs `during` (once) inside its next push.
class CountingInput : public IAudioPcmInput {
 public:
  int pushPcm(const int16_t*, size_t, size_t, uint32_t) override {
    ++frames;
    if (during) {
      std::function<void()> run = std::move(during);
      during = nullptr;
      run();
    }
    return 0;
  }
  std::atomic<int> frames{0};
  std::function<void()> during;
};

PcmTrackSource::Pushed pushFrame(PcmTrackSource* source) {
  const std::vector<int16_t> samples(kFrameSamples, 100);
  return source->push(samples.data(), 0, kFrameSamples, sizeof(int16_t), 1, kRate);
}

TEST(PcmTrackSourceTest, AnOutputTakenAwayIsLetGoOnceNoPushUsesIt) {
  PcmTrackSource source;
  source.start(1, 1.0f);
  auto first = std::make_shared<CountingInput>();
  auto second = std::make_shared<CountingInput>();
  source.setOutput(first);
  EXPECT_EQ(pushFrame(&source), PcmTrackSource::Pushed::kSent);
  EXPECT_EQ(pushFrame(&source), PcmTrackSource::Pushed::kSent);
  EXPECT_EQ(first->frames, 2);

  // Between pushes: let go at once.
  source.setOutput(second);
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(pushFrame(&source), PcmTrackSource::Pushed::kSent);
  EXPECT_EQ(second->frames, 1);
  EXPECT_EQ(first->frames, 2);

  // From inside a push, on its own thread: let go when that push ends, and
  // the next push goes to the new output.
  second->during = [&] { source.setOutput(first); };
  EXPECT_EQ(pushFrame(&source), PcmTrackSource::Pushed::kSent);
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(pushFrame(&source), PcmTrackSource::Pushed::kSent);
  EXPECT_EQ(first->frames, 3);
  EXPECT_EQ(second->frames, 2);

  // Stopped: the source lets go of everything it was given.
  source.stop();
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(pushFrame(&source), PcmTrackSource::Pushed::kRefused);
}

// A change on another thread while a push runs does not wait for it; the
// output it took away lives until that push is done, and no longer.
TEST(PcmTrackSourceTest, AnOutputTakenAwayDuringAPushLivesUntilThatPushEnds) {
  PcmTrackSource source;
  source.start(1, 1.0f);
  auto output = std::make_shared<CountingInput>();
  source.setOutput(output);
  commons::OneShotEvent inside, release;
  output->during = [&] {
    inside.set();
    qovix::testing::waitOrAbort(&release, "the release of the push");
  };
  std::thread pusher([&] { EXPECT_EQ(pushFrame(&source), PcmTrackSource::Pushed::kSent); });
  qovix::testing::waitOrAbort(&inside, "the push inside its output");
  source.setOutput(nullptr);
  EXPECT_GT(output.use_count(), 1);
  release.set();
  pusher.join();
  EXPECT_EQ(output.use_count(), 1);
  EXPECT_EQ(output->frames, 1);
  EXPECT_EQ(pushFrame(&source), PcmTrackSource::Pushed::kUnsent);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
