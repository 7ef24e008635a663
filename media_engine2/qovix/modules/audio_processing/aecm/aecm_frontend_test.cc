#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_frontend.h"

#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_core.h"

namespace webrtc {
namespace {

struct AecmDeleter {
  void operator()(AecmInstance* aecm) const { aecmFree(aecm); }
};
using AecmPtr = std::unique_ptr<AecmInstance, AecmDeleter>;

AecmPtr Make(int rate) {
  AecmPtr aecm(aecmCreate());
  EXPECT_NE(aecm, nullptr);
  EXPECT_EQ(aecmInit(aecm.get(), rate), 0);
  return aecm;
}

TEST(AecmFrontendTest, ArgumentsAreCheckedBeforeUse) {
  AecmPtr fresh(aecmCreate());
  ASSERT_NE(fresh, nullptr);
  std::vector<int16_t> samples(320, 0);
  std::vector<int16_t> out(320, 0);
  std::vector<uint8_t> path(131, 0);
  // Uninitialised: everything but creation and freeing answers 12002.
  EXPECT_EQ(aecmBufferFarend(fresh.get(), samples.data(), 80), kAecmUninitialisedError);
  EXPECT_EQ(aecmProcess(fresh.get(), samples.data(), nullptr, out.data(), 80, 0),
            kAecmUninitialisedError);
  EXPECT_EQ(aecmSetConfig(fresh.get(), AecmSettings()), kAecmUninitialisedError);
  EXPECT_EQ(aecmGetEchoPath(fresh.get(), path.data(), 130), kAecmUninitialisedError);
  EXPECT_EQ(aecmInit(fresh.get(), 44100), kAecmBadParameterError);
  EXPECT_EQ(aecmSetConfig(fresh.get(), AecmSettings()), kAecmUninitialisedError);
  EXPECT_EQ(aecmInit(nullptr, 8000), -1);
  EXPECT_EQ(aecmEchoPathSizeBytes(), 130u);

  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    AecmPtr aecm = Make(rate);
    const struct {
      size_t count;
      int32_t result;
    } counts[] = {{80, 0},
                  {160, 0},
                  {100, kAecmBadParameterError},
                  {320, kAecmBadParameterError},
                  {0, kAecmBadParameterError}};
    for (const auto& c : counts) {
      EXPECT_EQ(aecmBufferFarend(aecm.get(), samples.data(), c.count), c.result) << c.count;
      EXPECT_EQ(aecmProcess(aecm.get(), samples.data(), nullptr, out.data(), c.count, 50), c.result)
          << c.count;
    }
    const struct {
      int16_t delay;
      int32_t result;
      int16_t stored;
    } delays[] = {{-5, kAecmBadParameterWarning, 10},
                  {600, kAecmBadParameterWarning, 510},
                  {0, 0, 10},
                  {500, 0, 510}};
    for (const auto& d : delays) {
      EXPECT_EQ(aecmProcess(aecm.get(), samples.data(), nullptr, out.data(), 80, d.delay), d.result)
          << d.delay;
      EXPECT_EQ(aecm->sound_card_delay, d.stored) << d.delay;
    }
    EXPECT_EQ(aecmBufferFarend(nullptr, samples.data(), 80), -1);
    EXPECT_EQ(aecmBufferFarend(aecm.get(), nullptr, 80), kAecmNullPointerError);
    EXPECT_EQ(aecmProcess(aecm.get(), nullptr, nullptr, out.data(), 80, 0), kAecmNullPointerError);
    EXPECT_EQ(aecmProcess(aecm.get(), samples.data(), nullptr, nullptr, 80, 0),
              kAecmNullPointerError);
    EXPECT_EQ(aecmProcess(nullptr, samples.data(), nullptr, out.data(), 80, 0), -1);

    // Settings: comfort noise 0..1, echo mode 0..4.
    const struct {
      int16_t comfort_noise;
      int16_t echo_mode;
      int32_t result;
      int16_t stored_noise;
      int16_t gain_a;
    } settings[] = {{0, 0, 0, 0, 384},
                    {1, 4, 0, 1, 6144},
                    {2, 1, kAecmBadParameterError, 1, 6144},
                    {0, 5, kAecmBadParameterError, 0, 6144},  // comfort noise already taken
                    {1, -1, kAecmBadParameterError, 1, 6144},
                    {1, 2, 0, 1, 1536}};
    for (const auto& s : settings) {
      AecmSettings config;
      config.comfort_noise = s.comfort_noise;
      config.echo_mode = s.echo_mode;
      EXPECT_EQ(aecmSetConfig(aecm.get(), config), s.result) << s.comfort_noise << s.echo_mode;
      EXPECT_EQ(aecm->core->comfort_noise, s.stored_noise) << s.comfort_noise << s.echo_mode;
      EXPECT_EQ(aecm->core->sup_gain_a, s.gain_a) << s.comfort_noise << s.echo_mode;
    }

    // Echo paths of exactly 130 bytes only.
    for (size_t size : {128u, 129u, 131u, 132u}) {
      EXPECT_EQ(aecmInitEchoPath(aecm.get(), path.data(), size), kAecmBadParameterError) << size;
      EXPECT_EQ(aecmGetEchoPath(aecm.get(), path.data(), size), kAecmBadParameterError) << size;
    }
    EXPECT_EQ(aecmInitEchoPath(aecm.get(), nullptr, 130), kAecmNullPointerError);
    EXPECT_EQ(aecmGetEchoPath(aecm.get(), nullptr, 130), kAecmNullPointerError);
    std::vector<int16_t> loaded(65);
    for (size_t i = 0; i < 65; ++i) loaded[i] = static_cast<int16_t>(1000 + 17 * i);
    ASSERT_EQ(aecmInitEchoPath(aecm.get(), loaded.data(), 130), 0);
    std::vector<int16_t> read_back(65, 0);
    ASSERT_EQ(aecmGetEchoPath(aecm.get(), read_back.data(), 130), 0);
    EXPECT_EQ(read_back, loaded);
  }
}

TEST(AecmFrontendTest, StartupCheckEndsAfterFiftyUnitsOfUnstableDelay) {
  const struct {
    int rate;
    size_t count;
    int ends_on_call;  // 0: never
  } cases[] = {{8000, 80, 51}, {16000, 160, 51}, {8000, 160, 26}, {16000, 80, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.count);
    AecmPtr aecm = Make(c.rate);
    std::vector<int16_t> near(c.count, 7);
    std::vector<int16_t> out(c.count, 0);
    int ended = 0;
    for (int call = 1; call <= 200 && ended == 0; ++call) {
      // Alternating far apart: never stable.
      const int16_t delay = call % 2 == 0 ? 40 : 300;
      ASSERT_EQ(aecmProcess(aecm.get(), near.data(), nullptr, out.data(), c.count, delay), 0);
      EXPECT_EQ(out, near);  // start-up passes the input through
      if (aecm->checking_buffer_size == 0) ended = call;
    }
    EXPECT_EQ(ended, c.ends_on_call);
  }

  // A stable delay ends the check after 6 units with the averaged size.
  AecmPtr aecm = Make(16000);
  std::vector<int16_t> frame(160, 0);
  for (int call = 0; call < 6; ++call) {
    ASSERT_EQ(aecmProcess(aecm.get(), frame.data(), nullptr, frame.data(), 160, 90), 0);
  }
  EXPECT_EQ(aecm->checking_buffer_size, 0);
  EXPECT_EQ(aecm->start_buffer_size, 3 * 100 * 2 / 40);

  // The call that ends start-up still passes its input through; the next
  // call is the core's first frame, which begins with 16 samples of zero
  // history.
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    AecmPtr ending = Make(rate);
    const size_t count = static_cast<size_t>(rate / 100);
    std::vector<int16_t> far(count, 300);
    std::vector<int16_t> near(count, 700);
    std::vector<int16_t> out(count, 0);
    for (int call = 1; call <= 6; ++call) {
      ASSERT_EQ(aecmBufferFarend(ending.get(), far.data(), count), 0);
      ASSERT_EQ(aecmProcess(ending.get(), near.data(), nullptr, out.data(), count, 0), 0);
      EXPECT_EQ(out, near) << call;
      EXPECT_EQ(ending->startup, call < 6 ? 1 : 0) << call;
    }
    ASSERT_EQ(aecmBufferFarend(ending.get(), far.data(), count), 0);
    ASSERT_EQ(aecmProcess(ending.get(), near.data(), nullptr, out.data(), count, 0), 0);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 16), std::vector<int16_t>(16, 0));
    EXPECT_NE(out, near);
  }
}

TEST(AecmFrontendTest, FarQueueNeverOverflowsAndRunsOnLastFrameWhenDry) {
  AecmPtr aecm = Make(8000);
  std::vector<int16_t> far(160, 1000);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(aecmBufferFarend(aecm.get(), far.data(), 160), 0);
  EXPECT_EQ(aecm->far_overflow_samples, 40u * 160 - kAecmFarQueueSamples);
  // Start-up with a stable delay, then processing with the render side
  // stopped: the capture side keeps running against the last far frame.
  std::vector<int16_t> near(80, 100);
  std::vector<int16_t> out(80, 0);
  for (int call = 0; call < 400; ++call) {
    ASSERT_EQ(aecmProcess(aecm.get(), near.data(), nullptr, out.data(), 80, 20), 0);
  }
  EXPECT_EQ(aecm->startup, 0);
  EXPECT_EQ(aecm->last_far_frames[0][0], 1000);
}

}  // namespace
}  // namespace webrtc
