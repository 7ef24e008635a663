// The video receiver as a module of a real process thread: the thread drives
// its periodic rate reports, and the decoding thread's start and stop notices
// take it off the thread and put it back.
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "testing/video_codec_fakes/recording_callbacks.h"

namespace webrtc {
namespace {

using qovix::testing::RecordingReceiveStatistics;

constexpr int kWaitMs = 60000;

TEST(VideoReceiverThreadTest, ProcessThreadDrivesTheModuleWhileTheDecoderRuns) {
  VCMTiming timing(RealTimeClock());
  VideoReceiver receiver(RealTimeClock(), &timing);
  RecordingReceiveStatistics stats;
  receiver.RegisterReceiveStatisticsCallback(&stats);
  receiver.SetVideoProtection(kProtectionNack, true);
  std::unique_ptr<ProcessThread> thread = ProcessThread::Create("VideoReceiverTest");
  thread->AddModule(&receiver, RTC_FROM_HERE);
  thread->Start();
  EXPECT_TRUE(receiver.IsAttachedToProcessThread());

  // The statistics timer is due a second after construction.
  ASSERT_TRUE(stats.waitForRates(1, kWaitMs));

  // A decoding thread comes and goes, then a new one starts.
  std::thread first_decoder([&receiver] {
    receiver.DecoderThreadStarting();
    receiver.DecoderThreadStopped();
  });
  first_decoder.join();
  EXPECT_FALSE(receiver.IsAttachedToProcessThread());
  const size_t reported = stats.rates().size();

  std::thread second_decoder([&receiver] { receiver.DecoderThreadStarting(); });
  second_decoder.join();
  EXPECT_TRUE(receiver.IsAttachedToProcessThread());
  ASSERT_TRUE(stats.waitForRates(reported + 1, kWaitMs));
  for (const auto& rate : stats.rates()) EXPECT_EQ(rate, (std::pair<uint32_t, uint32_t>(0, 0)));

  receiver.TriggerDecoderShutdown();
  receiver.DecoderThreadStopped();
  thread->Stop();
  EXPECT_FALSE(receiver.IsAttachedToProcessThread());
}

}  // namespace
}  // namespace webrtc
