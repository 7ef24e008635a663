#include "media_engine2/webrtc/audio/null_audio_poller.h"

#include <memory>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/rtc_base/thread.h"

namespace webrtc {
namespace {

class CountingTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t, int32_t,
                                  uint32_t, bool, uint32_t&) override {
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
                           uint32_t sample_rate, void* audio_samples, size_t& samples_out, int64_t*,
                           int64_t*) override {
    EXPECT_EQ(samples_per_channel, 480u);
    EXPECT_EQ(bytes_per_sample, 2u);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(sample_rate, 48000u);
    static_cast<int16_t*>(audio_samples)[479] = 1;  // the buffer holds 10 ms
    samples_out = samples_per_channel;
    ++polls;
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  int SendChannelCount() const override { return 1; }
  int SendSampleRate() const override { return 48000; }

  int polls = 0;
};

// The poller on a queue this test serves by hand, on a fake clock.
class NullAudioPollerTest : public ::testing::Test {
 protected:
  NullAudioPollerTest() : thread_(rtc::Thread::Create()) {
    previous_ = rtc::ThreadManager::Instance()->CurrentThread();
    rtc::ThreadManager::Instance()->SetCurrentThread(thread_.get());
  }
  ~NullAudioPollerTest() override { rtc::ThreadManager::Instance()->SetCurrentThread(previous_); }

  // Runs the messages that are due; answers how many ran.
  int RunDue() {
    int ran = 0;
    rtc::Message message;
    while (thread_->Get(&message, 0)) {
      thread_->Dispatch(&message);
      ++ran;
    }
    return ran;
  }

  rtc::ScopedFakeClock clock_;
  std::unique_ptr<rtc::Thread> thread_;
  rtc::Thread* previous_ = nullptr;
  CountingTransport transport_;
};

TEST_F(NullAudioPollerTest, PollsEvery10MsAndCatchesUpOnce) {
  auto poller = std::make_unique<NullAudioPoller>(&transport_);
  EXPECT_EQ(transport_.polls, 1);  // at once
  EXPECT_EQ(RunDue(), 0);
  clock_.AdvanceMs(9);
  EXPECT_EQ(RunDue(), 0);
  clock_.AdvanceMs(1);
  EXPECT_EQ(RunDue(), 1);
  EXPECT_EQ(transport_.polls, 2);
  clock_.AdvanceMs(10);
  EXPECT_EQ(RunDue(), 1);

  // Fallen behind by 50 ms: the late poll runs and posts the next one for
  // now, which runs at once; then 10 ms steps from now.
  clock_.AdvanceMs(50);
  EXPECT_EQ(RunDue(), 2);
  EXPECT_EQ(transport_.polls, 5);
  clock_.AdvanceMs(9);
  EXPECT_EQ(RunDue(), 0);
  clock_.AdvanceMs(1);
  EXPECT_EQ(RunDue(), 1);
  EXPECT_EQ(transport_.polls, 6);

  poller.reset();
  EXPECT_TRUE(thread_->empty());
}

}  // namespace
}  // namespace webrtc
