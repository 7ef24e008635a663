#include "rtmp_streaming_kit/src/main/video_stream_manager.h"

#include <cstring>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/wait.h"
#include "testing/streaming_tracks/recording_rtmp_sender.h"
#include "testing/streaming_tracks/test_stream_tracks.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace qovix {
namespace rtmp {
namespace {

using qovix::testing::Notifier;
using qovix::testing::patternFrame;
using qovix::testing::RecordingRtmpSender;
using qovix::testing::runOnMajorWorker;
using qovix::testing::TestStreamTracks;

VideoStreamConfiguration videoConfig(int width, int height, int orientation, int mode = 2) {
  VideoStreamConfiguration config;
  config.width = width;
  config.height = height;
  config.orientationMode = orientation;
  config.videoEncodingMode = mode;
  config.framerate = 15;
  config.bitrate = 400;
  config.maxBitrate = 480;
  config.minBitrate = 100;
  return config;
}

class SnapshotRecorder : public ISnapshotCallback {
 public:
  void onSnapshot(const uint8_t* rgba, size_t size, int width, int height) override {
    notifier.update([&] {
      ++calls;
      last_size = size;
      last_width = width;
      last_height = height;
      first_pixel.assign(rgba, rgba + 4);
    });
  }
  Notifier notifier;
  int calls = 0;
  size_t last_size = 0;
  int last_width = 0;
  int last_height = 0;
  std::vector<uint8_t> first_pixel;
};

class VideoStreamManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    sender_ = std::make_shared<RecordingRtmpSender>();
    runOnMajorWorker(
        [&] { manager_ = std::make_unique<RtmpVideoStreamManager>(&tracks_, sender_); });
  }
  void TearDown() override {
    runOnMajorWorker([&] { manager_.reset(); });
    commons::uninitUtilities();
  }
  int onMajor(const std::function<int()>& step) {
    int result = 0;
    runOnMajorWorker([&] { result = step(); });
    return result;
  }

  TestStreamTracks tracks_;
  std::shared_ptr<RecordingRtmpSender> sender_;
  std::unique_ptr<RtmpVideoStreamManager> manager_;
};

TEST_F(VideoStreamManagerTest, EncodingSizeAndEncoderChoice) {
  struct Case {
    int width, height, orientation, mode;
    int want_width, want_height;
    bool hardware;
  };
  const Case cases[] = {
      {360, 640, 1, 2, 640, 360, false},   {1280, 720, 2, 2, 720, 1280, false},
      {1280, 720, 0, 2, 1280, 720, false}, {240, 320, 0, 1, 240, 320, false},
      {256, 256, 0, 1, 256, 256, true},    {640, 360, 2, 1, 360, 640, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " orientation "
                                      << c.orientation << " mode " << c.mode);
    ASSERT_EQ(onMajor([&] {
                return manager_->initialize(videoConfig(c.width, c.height, c.orientation, c.mode));
              }),
              0);
    manager_->flushEncoderQueue();
    EXPECT_EQ(manager_->encodingWidth(), c.want_width);
    EXPECT_EQ(manager_->encodingHeight(), c.want_height);
    EXPECT_EQ(manager_->hardwareRequested(), c.hardware);
  }
}

TEST_F(VideoStreamManagerTest, StateChecksAndSinkPositions) {
  EXPECT_EQ(onMajor([&] { return manager_->publishVideo(nullptr); }), kStreamNotReady);
  EXPECT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), kStreamNotReady);
  EXPECT_EQ(manager_->snapshot(nullptr), kStreamNotReady);
  EXPECT_EQ(manager_->registerVideoFrameObserver(nullptr), kStreamNotReady);
  ASSERT_EQ(onMajor([&] { return manager_->initialize(videoConfig(320, 240, 0)); }), 0);
  EXPECT_EQ(onMajor([&] { return manager_->setEnabled(3, true); }), kStreamNotReady);
  const std::pair<int, int> positions[] = {{1, 4}, {2, 1}, {4, 4}};
  for (const auto& p : positions) {
    EXPECT_EQ(onMajor([&] { return manager_->setEnabled(p.first, true); }), 0);
    EXPECT_EQ(tracks_.videoSinks(p.first), 1);
    EXPECT_EQ(tracks_.lastPosition(), p.second) << p.first;
  }
  tracks_.setResult(-1);
  EXPECT_EQ(onMajor([&] { return manager_->setEnabled(1, false); }), -1);
}

TEST_F(VideoStreamManagerTest, KeyFrameScheduleAndBitrateSteps) {
  VideoStreamConfiguration config = videoConfig(320, 240, 0);
  config.bitrate = 940;
  config.maxBitrate = 960;
  config.minBitrate = 600;
  ASSERT_EQ(onMajor([&] { return manager_->initialize(config); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->publishVideo(nullptr); }), 0);
  const std::pair<int64_t, bool> schedule[] = {
      {1000, true}, {2500, false}, {3000, false}, {3001, true}, {3002, false}};
  for (const auto& s : schedule) {
    EXPECT_EQ(onMajor([&] { return manager_->decideKeyFrame(s.first) ? 1 : 0; }), s.second ? 1 : 0)
        << s.first;
  }
  // After a reconnect the next frame is a key frame whatever the timer says.
  runOnMajorWorker([&] { manager_->requestKeyFrame(); });
  EXPECT_EQ(onMajor([&] { return manager_->decideKeyFrame(3003) ? 1 : 0; }), 1);

  std::vector<int> states;
  std::vector<int> rates;
  Notifier notifier;
  RtmpVideoStreamManager::BitrateListener listener;
  listener.bufferState = [&](int state) { notifier.update([&] { states.push_back(state); }); };
  listener.bitrate = [&](int kbps) { notifier.update([&] { rates.push_back(kbps); }); };
  manager_->setBitrateListener(listener);
  struct Step {
    int bitrate, max, min, state, want;
  };
  const Step steps[] = {{940, 960, 600, 2, 960}, {650, 960, 600, 1, 600}, {80, 960, 30, 1, 30}};
  for (const Step& step : steps) {
    config.bitrate = step.bitrate;
    config.maxBitrate = step.max;
    config.minBitrate = step.min;
    ASSERT_EQ(onMajor([&] { return manager_->initialize(config); }), 0);
    runOnMajorWorker([&] { manager_->adjustBitrate(step.state); });
    manager_->flushEncoderQueue();
    EXPECT_EQ(manager_->currentBitrateKbps(), step.want) << step.bitrate;
  }
  // At the maximum another step up changes nothing.
  config.bitrate = 960;
  config.maxBitrate = 960;
  ASSERT_EQ(onMajor([&] { return manager_->initialize(config); }), 0);
  runOnMajorWorker([&] { manager_->adjustBitrate(2); });
  manager_->flushEncoderQueue();
  EXPECT_EQ(manager_->currentBitrateKbps(), 960);
  auto lock = notifier.lock();
  EXPECT_EQ(states, (std::vector<int>{2, 1, 1, 2}));
  EXPECT_EQ(rates, (std::vector<int>{960, 600, 30}));
}

TEST_F(VideoStreamManagerTest, SnapshotsAreAnsweredOnceByTheNextFrame) {
  ASSERT_EQ(onMajor([&] { return manager_->initialize(videoConfig(64, 48, 0)); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(4, true); }), 0);
  SnapshotRecorder first;
  SnapshotRecorder second;
  ASSERT_EQ(manager_->snapshot(&first), 0);
  ASSERT_EQ(manager_->snapshot(&second), 0);
  ASSERT_EQ(manager_->snapshot(&first), 0);
  // A gray frame: every RGBA pixel is close to (128, 128, 128, 255).
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(64, 48);
  memset(buffer->MutableDataY(), 128, static_cast<size_t>(buffer->StrideY()) * 48);
  memset(buffer->MutableDataU(), 128, static_cast<size_t>(buffer->StrideU()) * 24);
  memset(buffer->MutableDataV(), 128, static_cast<size_t>(buffer->StrideV()) * 24);
  const webrtc::VideoFrame gray = webrtc::VideoFrame::Builder()
                                      .set_video_frame_buffer(buffer)
                                      .set_timestamp_us(1000000)
                                      .build();
  ASSERT_EQ(tracks_.pushVideo(4, gray), 1);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.last_size, 64u * 4 * 48);
  EXPECT_EQ(first.last_width, 64);
  EXPECT_EQ(first.last_height, 48);
  ASSERT_EQ(first.first_pixel.size(), 4u);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(first.first_pixel[c], 130, 4) << c;
  EXPECT_EQ(first.first_pixel[3], 255);
  // A request made after a frame waits for the following one.
  ASSERT_EQ(manager_->snapshot(&first), 0);
  EXPECT_EQ(first.calls, 1);
  tracks_.pushVideo(4, patternFrame(64, 48, 1, 2000000));
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 1);
  // Requests are capped.
  std::vector<SnapshotRecorder> many(RtmpVideoStreamManager::kMaxSnapshotRequests + 1);
  int refused = 0;
  for (SnapshotRecorder& r : many) refused += manager_->snapshot(&r) != 0 ? 1 : 0;
  EXPECT_EQ(refused, 1);
}

// Published frames are encoded on the encoder queue and reach the sender:
// the first is a key frame, capture times keep their order, a frame without
// a timestamp gets the monotonic clock, and nothing is sent once the video
// is unpublished.
TEST_F(VideoStreamManagerTest, PublishedFramesReachTheSender) {
  ASSERT_EQ(onMajor([&] { return manager_->initialize(videoConfig(320, 240, 0)); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), 0);
  tracks_.pushVideo(1, patternFrame(320, 240, 0, 500000));  // not published: not encoded
  ASSERT_EQ(onMajor([&] { return manager_->publishVideo(nullptr); }), 0);
  constexpr int kFrames = 20;
  for (int i = 1; i <= kFrames; ++i) {
    ASSERT_EQ(tracks_.pushVideo(1, patternFrame(320, 240, i, 1000000 + i * 66666)), 1);
    // One frame at a time, so that none is dropped for a busy encoder.
    ASSERT_TRUE(sender_->notifier().waitUntil(
        [&] { return sender_->video().size() >= static_cast<size_t>(i); }));
  }
  const uint64_t before = commons::tickMs();
  tracks_.pushVideo(1, patternFrame(320, 240, kFrames + 1, 500));
  ASSERT_TRUE(
      sender_->notifier().waitUntil([&] { return sender_->video().size() == kFrames + 1; }));
  ASSERT_EQ(onMajor([&] { return manager_->unpublishVideo(nullptr); }), 0);
  tracks_.pushVideo(1, patternFrame(320, 240, kFrames + 2, 3000000));
  manager_->flushEncoderQueue();
  runOnMajorWorker([] {});

  auto lock = sender_->notifier().lock();
  const std::vector<RecordingRtmpSender::Frame>& sent = sender_->video();
  ASSERT_EQ(sent.size(), kFrames + 1u);
  EXPECT_TRUE(sent[0].key);
  EXPECT_EQ(sent[0].pts, 1066u);
  for (size_t i = 1; i < kFrames; ++i) {
    EXPECT_GT(sent[i].pts, sent[i - 1].pts);
    EXPECT_FALSE(sent[i].key) << i;
  }
  EXPECT_GE(sent[kFrames].pts, before);
  for (const RecordingRtmpSender::Frame& frame : sent) {
    ASSERT_GE(frame.bytes.size(), 5u);
    // Annex-B start code.
    EXPECT_EQ(frame.bytes[0] | frame.bytes[1], 0);
  }
}

// A landscape screen under the screen's fixed portrait mode: the configured
// size turns to 360x640 but the frames stay 640x360. The encoder turns to
// the frames (each turn starts on a key frame) instead of refusing them all.
TEST_F(VideoStreamManagerTest, EncoderFollowsTheFramesOrientation) {
  testing::LogLines lines;
  ASSERT_EQ(onMajor([&] { return manager_->initialize(videoConfig(640, 360, 2)); }), 0);
  manager_->flushEncoderQueue();
  ASSERT_EQ(manager_->encoderSize(), std::make_pair(360, 640));
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(2, true); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->publishVideo(nullptr); }), 0);
  struct Step {
    int width, height;
    bool key;
  };
  const Step steps[] = {{640, 360, true}, {640, 360, false}, {360, 640, true}, {360, 640, false}};
  int64_t ts_us = 1000000;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    ts_us += 66666;
    ASSERT_EQ(tracks_.pushVideo(2, patternFrame(steps[i].width, steps[i].height, 0, ts_us)), 1);
    ASSERT_TRUE(sender_->notifier().waitUntil([&] { return sender_->video().size() > i; }));
    manager_->flushEncoderQueue();
    EXPECT_EQ(manager_->encoderSize(), std::make_pair(steps[i].width, steps[i].height));
    auto lock = sender_->notifier().lock();
    EXPECT_EQ(sender_->video()[i].key, steps[i].key);
  }
  EXPECT_EQ(lines.count("encode error"), 0);
  EXPECT_EQ(lines.count("encoder turned to follow them"), 2);
}

// Makes fake H.264 encoders that record into one log; the encode numbered
// `block_at` (from 1) waits until the test opens the gate, which keeps the
// encoder busy, and the one numbered `own_key_at` is a key frame of the
// encoder's own (as its count of frames makes one). Encoder queue, but for
// the gate.
class GatedEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  // Its images carry their frame's capture time, as a real encoder's do.
  class Encoder : public testing::FakeVideoEncoder, private webrtc::VideoEncoder::Callback {
   public:
    explicit Encoder(GatedEncoderFactory* factory)
        : FakeVideoEncoder(h264Options(), factory->log), factory_(factory) {}
    int32_t RegisterEncodeCompleteCallback(webrtc::VideoEncoder::Callback* callback) override {
      manager_ = callback;
      return FakeVideoEncoder::RegisterEncodeCompleteCallback(this);
    }
    Result OnEncodedFrame(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                          const webrtc::RtpFragmentationHeader* fragmentation) override {
      webrtc::EncodedImage stamped = image;
      stamped.capture_time_ms = capture_ms_;
      return manager_->OnEncodedFrame(stamped, info, fragmentation);
    }
    int32_t Encode(const webrtc::VideoFrame& frame, const webrtc::CodecSpecificInfo* info,
                   const std::vector<webrtc::FrameType>* frame_types) override {
      capture_ms_ = frame.render_time_ms();
      if (++factory_->encodes == factory_->block_at) {
        factory_->blocked.set_value();
        factory_->opened.wait();
      }
      if (factory_->encodes == factory_->own_key_at) {
        const std::vector<webrtc::FrameType> key{webrtc::kVideoFrameKey};
        return FakeVideoEncoder::Encode(frame, info, &key);
      }
      return FakeVideoEncoder::Encode(frame, info, frame_types);
    }

   private:
    static Options h264Options() {
      Options options;
      options.codec_type = webrtc::kVideoCodecH264;
      return options;
    }
    GatedEncoderFactory* const factory_;
    webrtc::VideoEncoder::Callback* manager_ = nullptr;
    int64_t capture_ms_ = 0;
  };

  std::vector<webrtc::SdpVideoFormat> GetSupportedCodecs() const override { return {}; }
  CodecInfo QueryEncoderSupport(const webrtc::SdpVideoFormat&) const override {
    return CodecInfo();
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateEncoder(
      const webrtc::SdpVideoFormat& format) override {
    formats.push_back(format.parameters);
    return std::make_unique<Encoder>(this);
  }

  std::shared_ptr<testing::FakeEncoderLog> log = std::make_shared<testing::FakeEncoderLog>();
  std::vector<std::map<std::string, std::string>> formats;
  int encodes = 0;
  int block_at = 0;
  int own_key_at = 0;
  std::promise<void> blocked;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

// The codec settings carry the same hardware choice as the format's
// "enable_hw_encoder"; with the engine's factory and no hardware encoder a
// hardware request falls back to software and frames still get encoded.
TEST_F(VideoStreamManagerTest, HardwareFlagInFormatAndSettings) {
  auto factory = std::make_shared<GatedEncoderFactory>();
  runOnMajorWorker(
      [&] { manager_ = std::make_unique<RtmpVideoStreamManager>(&tracks_, sender_, factory); });
  struct Case {
    int width, height, mode;
    bool hardware;
  };
  const Case cases[] = {{640, 360, 1, true}, {640, 360, 2, false}, {240, 320, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " mode " << c.mode);
    ASSERT_EQ(
        onMajor([&] { return manager_->initialize(videoConfig(c.width, c.height, 0, c.mode)); }),
        0);
    manager_->flushEncoderQueue();
    ASSERT_FALSE(factory->formats.empty());
    EXPECT_EQ(factory->formats.back()["enable_hw_encoder"], c.hardware ? "true" : "false");
    ASSERT_TRUE(factory->log->last_settings.encoder_options.use_hardware_encoder.has_value());
    EXPECT_EQ(*factory->log->last_settings.encoder_options.use_hardware_encoder, c.hardware);
  }

  // The engine's factory without a hardware maker.
  runOnMajorWorker([&] { manager_ = std::make_unique<RtmpVideoStreamManager>(&tracks_, sender_); });
  ASSERT_EQ(onMajor([&] { return manager_->initialize(videoConfig(320, 256, 0, 1)); }), 0);
  manager_->flushEncoderQueue();
  EXPECT_TRUE(manager_->hardwareRequested());
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->publishVideo(nullptr); }), 0);
  ASSERT_EQ(tracks_.pushVideo(1, patternFrame(320, 256, 1, 1000000)), 1);
  ASSERT_TRUE(sender_->notifier().waitUntil([&] { return sender_->video().size() == 1; }));
  auto lock = sender_->notifier().lock();
  EXPECT_TRUE(sender_->video()[0].key);
}

// A key frame dropped because the encoder is busy is logged (also past the
// first frames) and the next encoded frame is a key frame in its place.
TEST_F(VideoStreamManagerTest, KeyFrameDroppedForBusyEncoderMovesToNextFrame) {
  auto factory = std::make_shared<GatedEncoderFactory>();
  factory->block_at = 5;
  runOnMajorWorker(
      [&] { manager_ = std::make_unique<RtmpVideoStreamManager>(&tracks_, sender_, factory); });
  ASSERT_EQ(onMajor([&] { return manager_->initialize(videoConfig(320, 240, 0)); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->publishVideo(nullptr); }), 0);
  testing::LogLines lines;
  int64_t timestamp_us = 1000000;
  for (size_t i = 1; i <= 4; ++i) {
    ASSERT_EQ(tracks_.pushVideo(1, patternFrame(320, 240, static_cast<int>(i), timestamp_us)), 1);
    timestamp_us += 66000;
    ASSERT_TRUE(sender_->notifier().waitUntil([&] { return sender_->video().size() >= i; }));
  }
  // Frame 5 holds the encoder; 6 (a key frame), 7 and 8 wait, one too many.
  ASSERT_EQ(tracks_.pushVideo(1, patternFrame(320, 240, 5, timestamp_us)), 1);
  timestamp_us += 66000;
  factory->blocked.get_future().wait();
  runOnMajorWorker([&] { manager_->requestKeyFrame(); });
  for (int i = 6; i <= 8; ++i) {
    ASSERT_EQ(tracks_.pushVideo(1, patternFrame(320, 240, i, timestamp_us)), 1);
    timestamp_us += 66000;
  }
  factory->open.set_value();
  manager_->flushEncoderQueue();
  ASSERT_TRUE(sender_->notifier().waitUntil([&] { return sender_->video().size() == 7; }));

  EXPECT_EQ(manager_->droppedFrames(), 1);
  EXPECT_EQ(lines.count("Incoming frame dropped due to that the encoder is blocked."), 1);
  const std::vector<std::vector<webrtc::FrameType>>& types = factory->log->frame_types;
  ASSERT_EQ(types.size(), 7u);
  const bool want_key[] = {true, false, false, false, false, true, false};
  for (size_t i = 0; i < types.size(); ++i) {
    ASSERT_EQ(types[i].size(), 1u);
    EXPECT_EQ(types[i][0] == webrtc::kVideoFrameKey, want_key[i]) << i;
  }
}

// Frames on a steady 15 fps clock (whole milliseconds, as pushed): the
// encoder keys frame 30 itself, exactly one interval after frame 0, and the
// manager would key frame 31, the first past the interval. While frame 30
// is still in the encoder, frame 31 is decided: it must not become a second
// key frame one frame later, and the schedule goes on from the encoder's
// key (frame 61 next). A key asked for is still made at once.
TEST_F(VideoStreamManagerTest, EncoderOwnKeyFrameIsNotFollowedByAnIntervalKeyFrame) {
  auto factory = std::make_shared<GatedEncoderFactory>();
  factory->block_at = 31;
  factory->own_key_at = 31;
  runOnMajorWorker(
      [&] { manager_ = std::make_unique<RtmpVideoStreamManager>(&tracks_, sender_, factory); });
  ASSERT_EQ(onMajor([&] { return manager_->initialize(videoConfig(320, 240, 0)); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->publishVideo(nullptr); }), 0);
  testing::LogLines lines;
  auto push = [&](int i) {
    const int64_t ms = 1000 + int64_t{i} * 1000 / 15;
    return tracks_.pushVideo(1, patternFrame(320, 240, i, ms * 1000));
  };
  auto send_one = [&](int i) {
    ASSERT_EQ(push(i), 1);
    ASSERT_TRUE(sender_->notifier().waitUntil(
        [&] { return sender_->video().size() >= static_cast<size_t>(i + 1); }));
  };
  for (int i = 0; i < 30; ++i) send_one(i);
  ASSERT_EQ(push(30), 1);
  factory->blocked.get_future().wait();
  ASSERT_EQ(push(31), 1);
  factory->open.set_value();
  ASSERT_TRUE(sender_->notifier().waitUntil([&] { return sender_->video().size() == 32; }));
  for (int i = 32; i <= 64; ++i) send_one(i);
  runOnMajorWorker([&] { manager_->requestKeyFrame(); });
  send_one(65);

  EXPECT_EQ(manager_->droppedFrames(), 0);
  EXPECT_EQ(lines.count("key frame at 3066 skipped, the encoder made one 66 ms before"), 1);
  auto lock = sender_->notifier().lock();
  const std::vector<RecordingRtmpSender::Frame>& sent = sender_->video();
  ASSERT_EQ(sent.size(), 66u);
  std::vector<size_t> keys;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].key) keys.push_back(i);
  }
  EXPECT_EQ(keys, (std::vector<size_t>{0, 30, 61, 65}));
}

// Observer and snapshot calls leave API trace lines.
TEST_F(VideoStreamManagerTest, ObserverCallsAreTraced) {
  testing::LogLines trace(commons::kLogApiTrace);
  ASSERT_EQ(onMajor([&] { return manager_->initialize(videoConfig(320, 240, 0)); }), 0);
  struct Observer : IStreamVideoFrameObserver {
    bool onFrame(const media::base::VideoFrame&) override { return true; }
  } observer;
  SnapshotRecorder recorder;
  EXPECT_EQ(manager_->registerVideoFrameObserver(&observer), 0);
  manager_->unregisterVideoFrameObserver(&observer);
  EXPECT_EQ(manager_->snapshot(&recorder), 0);
  EXPECT_EQ(trace.count("RtmpVideoStreamManager::registerVideoFrameObserver"), 1);
  EXPECT_EQ(trace.count("RtmpVideoStreamManager::unregisterVideoFrameObserver"), 1);
  EXPECT_EQ(trace.count("RtmpVideoStreamManager::snapshot"), 1);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
