#include "sek_sdk/src/main/core/video/video_frame_metadata_observer.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

class Observer : public IMetadataObserver {
 public:
  int getMaxMetadataSize() override {
    asked++;
    return max;
  }
  bool onReadyToSendMetadata(VideoMetadata& metadata) override {
    ready++;
    if (fill == 0) return false;
    // Writes only what fits; reports what it wanted to send.
    const size_t room = static_cast<size_t>(max);
    for (size_t i = 0; i < std::min<size_t>(room, static_cast<size_t>(fill)); ++i) {
      metadata.buffer[i] = static_cast<uint8_t>(i);
    }
    metadata.size = static_cast<uint32_t>(fill);
    return true;
  }
  void onMetadataReceived(const VideoMetadata& metadata) override {
    received.update([&] {
      payloads.emplace_back(metadata.buffer, metadata.buffer + metadata.size);
      uids.push_back(metadata.uid);
      times.push_back(metadata.timeStampMs);
    });
  }
  int max = 16;
  int fill = 0;
  std::atomic<int> asked{0};
  std::atomic<int> ready{0};
  testing::Notifier received;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint32_t> uids;
  std::vector<int64_t> times;
};

webrtc::VideoFrame frameWith(std::vector<uint8_t> metadata, int64_t ntp_ms = 0) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(16, 16);
  webrtc::I420Buffer::FillBlack(buffer.get());
  webrtc::VideoFrame frame(buffer, webrtc::kVideoRotation_0, 1000);
  frame.set_metadata(std::move(metadata));
  frame.set_ntp_time_ms(ntp_ms);
  return frame;
}

class MetadataObserverTest : public ::testing::Test {
 protected:
  ::rtc::scoped_refptr<VideoFrameMetadataObserver> make(uint64_t uid) {
    auto filter =
        VideoFrameMetadataObserver::create(observers_, uid, 0, 0, [this] { return now_; });
    filter->setEnabled(true);
    return filter;
  }
  // Runs what the callback worker has queued.
  void flushCallbacks() {
    callback_.run([] {});
  }

  testing::TestWorker callback_{"MetadataCallback"};
  std::shared_ptr<commons::ObserverManager<IMetadataObserver>> observers_ =
      commons::ObserverManager<IMetadataObserver>::create(callback_.shared());
  Observer observer_;
  uint64_t now_ = 10000;
};

TEST_F(MetadataObserverTest, OutgoingSizesAreBoundedByTheMaximum) {
  struct Case {
    const char* name;
    int max;
    int fill;
    size_t attached;
  };
  const Case cases[] = {
      {"nothing to send", 16, 0, 0},
      {"within max", 16, 5, 5},
      {"exactly max", 16, 16, 16},
      {"max + 1 is cut", 16, 17, 16},
      {"2000 cut to 1024", 1024, 2000, 1024},
      {"max above 1024 turns metadata off", 1025, 8, 0},
      {"negative max turns metadata off", -3, 8, 0},
  };
  observers_->addObserver(&observer_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer_.max = c.max;
    observer_.fill = c.fill;
    auto filter = make(0);
    webrtc::VideoFrame out = frameWith({});
    now_ += 1000;
    EXPECT_TRUE(filter->adaptFrame(frameWith({9, 9, 9}), out));
    EXPECT_EQ(c.attached, out.metadata().size());
    for (size_t i = 0; i < out.metadata().size(); ++i)
      ASSERT_EQ(static_cast<uint8_t>(i), out.metadata()[i]);
    EXPECT_EQ(c.max, filter->maxMetadataSize());
  }
}

TEST_F(MetadataObserverTest, OutgoingMetadataAtMostEvery66Ms) {
  observers_->addObserver(&observer_);
  observer_.fill = 4;
  auto filter = make(0);
  webrtc::VideoFrame out = frameWith({});
  // Step, metadata expected.
  const std::vector<std::pair<uint64_t, size_t>> steps = {
      {0, 4}, {40, 0}, {25, 0}, {1, 4}, {66, 4}};
  int asked_before = 0;
  for (const auto& step : steps) {
    now_ += step.first;
    asked_before = observer_.ready.load();
    ASSERT_TRUE(filter->adaptFrame(frameWith({7}), out));
    EXPECT_EQ(step.second, out.metadata().size()) << "at +" << step.first;
    EXPECT_EQ(step.second != 0 ? 1 : 0, observer_.ready.load() - asked_before)
        << "observers are not asked inside the interval";
  }
}

TEST_F(MetadataObserverTest, NoObserversKeepAskingAndDisabledPassesFrames) {
  auto filter = make(0);
  webrtc::VideoFrame out = frameWith({});
  ASSERT_TRUE(filter->adaptFrame(frameWith({1, 2}), out));
  EXPECT_EQ(-1, filter->maxMetadataSize()) << "nobody answered";
  observers_->addObserver(&observer_);
  now_ += 100;
  ASSERT_TRUE(filter->adaptFrame(frameWith({1, 2}), out));
  EXPECT_EQ(16, filter->maxMetadataSize()) << "asked again on the next frame";
  filter->setEnabled(false);
  ASSERT_TRUE(filter->adaptFrame(frameWith({1, 2}), out));
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), out.metadata()) << "disabled: frame unchanged";
}

TEST_F(MetadataObserverTest, ReceivedMetadataReachesObserversOnTheCallbackWorker) {
  testing::LogCapture capture(0xFFFF);
  observers_->addObserver(&observer_);
  observer_.max = 8;
  auto filter = make(77);
  struct Case {
    std::vector<uint8_t> bytes;
    bool delivered;
  };
  const Case cases[] = {
      {{}, false},
      {{1, 2, 3}, true},
      {std::vector<uint8_t>(8, 5), true},
      {std::vector<uint8_t>(9, 5), false},
      {std::vector<uint8_t>(4000, 5), false},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    webrtc::VideoFrame out = frameWith({});
    ASSERT_TRUE(filter->adaptFrame(frameWith(c.bytes, 5555), out));
    EXPECT_TRUE(out.metadata().empty()) << "metadata does not travel on past the filter";
    if (c.delivered) ++expected;
  }
  flushCallbacks();
  ASSERT_EQ(expected, observer_.payloads.size());
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), observer_.payloads[0]);
  EXPECT_EQ(8u, observer_.payloads[1].size());
  EXPECT_EQ(77u, observer_.uids[0]);
  EXPECT_EQ(5555, observer_.times[0]);
  // Two kinds of drop, within one second: one line.
  const std::string& text = capture.text();
  const bool zero = text.find("received a meta buffer with zero size") != std::string::npos;
  const bool large = text.find("larger than max size") != std::string::npos;
  EXPECT_TRUE(zero);
  EXPECT_FALSE(large) << "rate-limited";
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
