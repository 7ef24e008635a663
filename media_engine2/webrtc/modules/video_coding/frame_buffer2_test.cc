#include "media_engine2/webrtc/modules/video_coding/frame_buffer2.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_coding_defines.h"
#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video/fake_encoded_frame.h"
#include "testing/video_codec_fakes/recording_callbacks.h"

namespace webrtc {
namespace {

using qovix::testing::makeFakeFrame;
using qovix::testing::RtcLogLines;

// Render time = the RTP timestamp in ms; the wait is what is left of it.
class ScriptedTiming : public VCMTiming {
 public:
  explicit ScriptedTiming(Clock* clock) : VCMTiming(clock) {}
  int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t /*now_ms*/) const override {
    return frame_timestamp / 90;
  }
  int64_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const override {
    return render_time_ms - now_ms;
  }
};

using qovix::testing::RecordingReceiveStatistics;

class FrameBufferTest : public ::testing::Test {
 protected:
  explicit FrameBufferTest(bool report = false)
      : clock_(1000000000),
        jitter_(&clock_),
        timing_(&clock_),
        buffer_(std::make_unique<FrameBuffer>(&clock_, &jitter_, &timing_, &stats_, report)) {}

  int64_t NowMs() { return clock_.TimeInMilliseconds(); }
  // A frame due `due_in_ms` from now (render time from its timestamp).
  int64_t Insert(int64_t picture_id, std::initializer_list<int64_t> references,
                 int64_t due_in_ms = 0, uint8_t layer = 0, bool inter_layer = false) {
    auto frame = makeFakeFrame(picture_id, layer, references,
                               static_cast<uint32_t>((NowMs() + due_in_ms) * 90), NowMs());
    frame->inter_layer_predicted = inter_layer;
    frame->frame_number = static_cast<int32_t>(picture_id);
    return buffer_->InsertFrame(std::move(frame));
  }
  // The picture id handed out, -1 for none.
  int64_t Next(int64_t max_wait_ms = 0, bool keyframe_required = false,
               FrameBuffer::ReturnReason* reason = nullptr) {
    std::unique_ptr<EncodedFrame> frame;
    std::vector<FrameArrivalReport> reports;
    const FrameBuffer::ReturnReason r =
        buffer_->NextFrame(max_wait_ms, &frame, &reports, keyframe_required);
    if (reason != nullptr) *reason = r;
    return frame ? frame->id.picture_id : -1;
  }

  SimulatedClock clock_;
  VCMJitterEstimator jitter_;
  ScriptedTiming timing_;
  RecordingReceiveStatistics stats_;
  std::unique_ptr<FrameBuffer> buffer_;
};

TEST_F(FrameBufferTest, KeyFrameWakesAWaitingDecoder) {
  std::unique_ptr<EncodedFrame> frame;
  std::vector<FrameArrivalReport> reports;
  FrameBuffer::ReturnReason reason = FrameBuffer::kTimeout;
  std::thread decoder([&] { reason = buffer_->NextFrame(60000, &frame, &reports); });
  EXPECT_EQ(Insert(7, {}), 7);
  decoder.join();
  EXPECT_EQ(reason, FrameBuffer::kFrameFound);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->id.picture_id, 7);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(stats_.completeFrames(), 1);
  EXPECT_EQ(stats_.keyFrames(), 1);
}

TEST_F(FrameBufferTest, InvalidReferencesAreRefused) {
  ASSERT_EQ(Insert(10, {}), 10);
  RtcLogLines log;
  const struct {
    const char* name;
    int64_t picture_id;
    std::initializer_list<int64_t> references;
    uint8_t layer;
    bool inter_layer;
  } cases[] = {
      {"itself", 12, {12}, 0, false},
      {"higher", 12, {13}, 0, false},
      {"repeated", 12, {10, 10}, 0, false},
      {"negative id", -1, {}, 0, false},
      {"negative reference", 12, {-3}, 0, false},
      {"inter-layer on layer 0", 12, {}, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Insert(c.picture_id, c.references, 0, c.layer, c.inter_layer), 10) << c.name;
  }
  EXPECT_EQ(log.count("has invalid frame references, dropping frame."), 6);
  EXPECT_EQ(stats_.completeFrames(), 1);
}

TEST_F(FrameBufferTest, FullBufferRefusesDeltaFramesAndClearsForAKeyFrame) {
  // 600 frames waiting for picture 1, which never comes.
  for (int64_t id = 2; id < 602; ++id) ASSERT_EQ(Insert(id, {id - 1}), -1);
  EXPECT_EQ(buffer_->BufferedCountForTest(), 600);
  RtcLogLines log;
  EXPECT_EQ(Insert(602, {601}), -1);
  EXPECT_EQ(log.count("buffer being full, dropping frame."), 1);
  EXPECT_EQ(buffer_->BufferedCountForTest(), 600);
  EXPECT_EQ(Insert(700, {}), 700);
  EXPECT_EQ(log.count("but buffer is full, clearing buffer and inserting the frame."), 1);
  EXPECT_EQ(buffer_->BufferedCountForTest(), 1);
  EXPECT_EQ(Next(), 700);
}

TEST_F(FrameBufferTest, DuplicatesAndFramesAfterTheDecodedOneAreRefused) {
  RtcLogLines log;
  ASSERT_EQ(Insert(5, {}), 5);
  EXPECT_EQ(Insert(5, {}), 5);
  EXPECT_EQ(log.count("already inserted, dropping frame."), 1);
  ASSERT_EQ(Next(), 5);
  ASSERT_EQ(Insert(6, {5}), 6);
  ASSERT_EQ(Next(), 6);
  // At or below the last handed-out key.
  EXPECT_EQ(Insert(6, {5}), 6);
  EXPECT_EQ(Insert(4, {}, -1000), 6);  // a key frame but an older timestamp
  EXPECT_EQ(log.count("was handed off for decoding, dropping frame."), 2);
  // A key frame with a newer timestamp: the stream restarted.
  EXPECT_EQ(Insert(3, {}, 10), 3);
  EXPECT_EQ(log.count("A jump in picture id was detected, clearing buffer."), 1);
  EXPECT_EQ(Next(), 3);
}

// A restart gives up what the old path brought: nothing of it is handed
// out, a frame building on it never becomes decodable, the jitter it showed
// is forgotten, and the stream goes on from the next key frame.
TEST_F(FrameBufferTest, ARestartWaitsForTheNextKeyFrame) {
  ASSERT_EQ(Insert(10, {}), 10);
  ASSERT_EQ(Next(), 10);
  ASSERT_EQ(Insert(11, {10}), 11);
  ASSERT_EQ(Insert(13, {12}), 11);
  for (int64_t delay : {300, -250, 400, -300}) jitter_.UpdateEstimate(delay, 20000);
  VCMJitterEstimator fresh(&clock_);
  ASSERT_NE(jitter_.GetJitterEstimate(1.0), fresh.GetJitterEstimate(1.0));
  buffer_->Restart();
  EXPECT_EQ(buffer_->EntryCountForTest(), 0u);
  EXPECT_EQ(jitter_.GetJitterEstimate(1.0), fresh.GetJitterEstimate(1.0));
  EXPECT_EQ(Next(), -1);
  // The old chain still arriving (11 is gone, 12 never came).
  EXPECT_EQ(Insert(14, {13}), -1);
  EXPECT_EQ(Insert(12, {11}), -1);
  EXPECT_EQ(Next(), -1);
  EXPECT_EQ(Insert(30, {}), 30);
  EXPECT_EQ(Next(), 30);
  EXPECT_EQ(Insert(31, {30}), 31);
  EXPECT_EQ(Next(), 31);
  EXPECT_EQ(buffer_->BufferedCountForTest(), 0);
}

TEST_F(FrameBufferTest, ARestartStartsTheNewPathFromAFreshDelay) {
  auto timings = [&](int* current, int* jitter) {
    int decode = 0, max_decode = 0, target = 0, min_playout = 0, max_playout = 0, render = 0;
    timing_.GetTimings(&decode, &max_decode, current, &target, jitter, &min_playout, &max_playout,
                       &render);
  };
  // A late moment of the old path raised the delay to its target of then;
  // its frames came early after that, which never lowers it.
  timing_.SetJitterDelay(300);
  timing_.UpdateCurrentDelay(NowMs(), NowMs() + 400);
  timing_.SetJitterDelay(20);
  int current = 0;
  int jitter = 0;
  timings(&current, &jitter);
  ASSERT_EQ(current, 310);
  buffer_->Restart();
  // The new path's key frame, come early as the old path's last ones.
  ASSERT_EQ(Insert(30, {}, 50), 30);
  ASSERT_EQ(Next(), 30);
  timings(&current, &jitter);
  EXPECT_EQ(current, jitter);
  EXPECT_LT(current, 100);
}

TEST_F(FrameBufferTest, ReferencesBehindTheDecodedFrame) {
  // Pictures 0..60 decoded in a chain: the history keeps the last 50.
  ASSERT_EQ(Insert(0, {}), 0);
  ASSERT_EQ(Next(), 0);
  for (int64_t id = 1; id <= 60; ++id) {
    ASSERT_EQ(Insert(id, {id - 1}), id);
    ASSERT_EQ(Next(), id);
  }
  RtcLogLines log;
  // 12 is still in the history: fulfilled.
  EXPECT_EQ(Insert(61, {12}), 61);
  EXPECT_EQ(Next(), 61);
  // 5 fell out of it: dropped, one warning per 5 s.
  EXPECT_EQ(Insert(62, {5}), 61);
  EXPECT_EQ(Insert(63, {6}), 61);
  EXPECT_EQ(log.count("depends on a non-decoded frame more previous than the last decoded frame"),
            1);
  clock_.AdvanceTimeMilliseconds(5001);
  EXPECT_EQ(Insert(64, {7}), 61);
  EXPECT_EQ(log.count("depends on a non-decoded frame"), 2);
}

TEST_F(FrameBufferTest, RefusedFramesLeaveNoEntriesBehind) {
  ASSERT_EQ(Insert(0, {}), 0);
  ASSERT_EQ(Next(), 0);
  for (int64_t id = 1; id <= 60; ++id) {
    ASSERT_EQ(Insert(id, {id - 1}), id);
    ASSERT_EQ(Next(), id);
  }
  const size_t entries = buffer_->EntryCountForTest();
  // A stream of frames referencing pictures long gone.
  for (int64_t id = 100; id < 5100; ++id) Insert(id, {id % 10});
  EXPECT_EQ(buffer_->EntryCountForTest(), entries);
}

TEST_F(FrameBufferTest, PlaceholdersAreBounded) {
  // Each frame waits for six frames that never come (five references and the
  // lower layer): 500 frames leave 3000 entries without a frame.
  for (int64_t i = 0; i < 500; ++i) {
    const int64_t id = 100 + 10 * i;
    ASSERT_EQ(Insert(id, {id - 1, id - 2, id - 3, id - 4, id - 5}, 0, 1, true), -1);
  }
  EXPECT_EQ(buffer_->BufferedCountForTest(), 500);
  EXPECT_EQ(buffer_->EntryCountForTest(), 3500u);
  RtcLogLines log;
  EXPECT_EQ(Insert(6000, {5999}), -1);
  EXPECT_EQ(log.count("buffer being full, dropping frame."), 1);
  EXPECT_EQ(buffer_->EntryCountForTest(), 3500u);
  EXPECT_EQ(Insert(7000, {}), 7000);
  EXPECT_EQ(buffer_->EntryCountForTest(), 1u);
}

TEST_F(FrameBufferTest, LateFramesArePassedOverForTheLastOneInTime) {
  const struct {
    const char* name;
    int64_t due[3];
    int64_t expected;
  } cases[] = {
      {"-10 -10 +5: waits for 3", {-10, -10, 5}, 3},
      {"-10 -10 -10: takes 3 at once", {-10, -10, -10}, 3},
      {"-5 is still in time", {-5, 20, 20}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    buffer_ = std::make_unique<FrameBuffer>(&clock_, &jitter_, &timing_, nullptr, false);
    for (int64_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(id, {}, c.due[id - 1]), id);
    EXPECT_EQ(Next(100), c.expected);
    // Skipped frames are gone with it.
    EXPECT_EQ(buffer_->BufferedCountForTest(), static_cast<int>(3 - c.expected));
  }
}

TEST_F(FrameBufferTest, KeyFrameRequiredPassesOverDeltaFrames) {
  ASSERT_EQ(Insert(1, {}), 1);
  ASSERT_EQ(Next(), 1);
  ASSERT_EQ(Insert(2, {1}), 2);
  ASSERT_EQ(Insert(3, {}), 3);
  EXPECT_EQ(Next(0, true), 3);
}

TEST_F(FrameBufferTest, TimeoutAndStop) {
  FrameBuffer::ReturnReason reason = FrameBuffer::kFrameFound;
  EXPECT_EQ(Next(0, false, &reason), -1);
  EXPECT_EQ(reason, FrameBuffer::kTimeout);
  ASSERT_EQ(Insert(1, {}), 1);
  buffer_->Stop();
  EXPECT_EQ(Next(60000, false, &reason), -1);
  EXPECT_EQ(reason, FrameBuffer::kStopped);
  // Insertion works while stopped; Start hands frames out again.
  ASSERT_EQ(Insert(2, {1}), 2);
  buffer_->Start();
  EXPECT_EQ(Next(), 1);
  EXPECT_EQ(Next(), 2);
}

TEST_F(FrameBufferTest, HandedOutFramesDriveTimingAndStatistics) {
  // The real timing object: render times come from the extrapolator.
  VCMTiming timing(&clock_);
  buffer_ = std::make_unique<FrameBuffer>(&clock_, &jitter_, &timing, &stats_, false);
  auto frame = makeFakeFrame(1, 0, {}, 90000, NowMs());
  frame->min_playout_delay_ms = 0;
  frame->max_playout_delay_ms = 0;  // render at once
  ASSERT_EQ(buffer_->InsertFrame(std::move(frame)), 1);
  timing.StopDecodeTimer(0, 3, NowMs(), 0);
  TimingFrameInfo info;
  timing.SetTimingFrameInfo(info);
  std::unique_ptr<EncodedFrame> out;
  std::vector<FrameArrivalReport> reports;
  ASSERT_EQ(buffer_->NextFrame(0, &out, &reports), FrameBuffer::kFrameFound);
  EXPECT_EQ(out->RenderTime(), 0);
  EXPECT_EQ(timing.max_playout_delay(), 0);
  EXPECT_EQ(stats_.timingUpdates(), 1);
  EXPECT_EQ(stats_.lastRenderDelayMs(), 10);
  EXPECT_EQ(stats_.timingFrameInfos(), 1);
  EXPECT_GE(out->stage_intervals[5].end_ms, out->stage_intervals[5].begin_ms);
  EXPECT_EQ(out->stage_intervals[5].begin_ms, NowMs());
}

class ReportingFrameBufferTest : public FrameBufferTest {
 protected:
  ReportingFrameBufferTest() : FrameBufferTest(true) {}
};

TEST_F(ReportingFrameBufferTest, ArrivalsAreReportedOnce) {
  std::unique_ptr<EncodedFrame> frame;
  std::vector<FrameArrivalReport> reports;
  ASSERT_EQ(Insert(1, {}), 1);
  ASSERT_EQ(buffer_->NextFrame(0, &frame, &reports), FrameBuffer::kFrameFound);
  ASSERT_TRUE(frame);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].frame_number, 1);
  EXPECT_TRUE(reports[0].continuous);
  EXPECT_EQ(reports[0].receive_start_ms, NowMs());

  // A frame that is not continuous still wakes the decoder, which returns
  // with the report and no frame.
  frame.reset();
  reports.clear();
  FrameBuffer::ReturnReason reason = FrameBuffer::kTimeout;
  std::thread decoder([&] { reason = buffer_->NextFrame(60000, &frame, &reports); });
  ASSERT_EQ(Insert(3, {2}), 1);
  decoder.join();
  EXPECT_EQ(reason, FrameBuffer::kFrameFound);
  EXPECT_FALSE(frame);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].frame_number, 3);
  EXPECT_FALSE(reports[0].continuous);

  // Not listed a second time.
  reports.clear();
  EXPECT_EQ(buffer_->NextFrame(0, &frame, &reports), FrameBuffer::kTimeout);
  EXPECT_TRUE(reports.empty());
  // A frame below the last one reported is handed out without a report.
  ASSERT_EQ(Insert(2, {1}), 3);
  EXPECT_EQ(Next(), 2);
  EXPECT_EQ(Next(), 3);
}

TEST_F(ReportingFrameBufferTest, ReportsDoNotWaitForALaterFrame) {
  // Inserted before the decoder asks: the wake-up is gone, the report is not.
  ASSERT_EQ(Insert(1, {}, 5000), 1);
  std::unique_ptr<EncodedFrame> frame;
  std::vector<FrameArrivalReport> reports;
  EXPECT_EQ(buffer_->NextFrame(60000, &frame, &reports), FrameBuffer::kFrameFound);
  EXPECT_FALSE(frame);
  ASSERT_EQ(reports.size(), 1u);
  // Once due, the frame comes without new reports.
  clock_.AdvanceTimeMilliseconds(5000);
  reports.clear();
  EXPECT_EQ(buffer_->NextFrame(60000, &frame, &reports), FrameBuffer::kFrameFound);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace webrtc
