#include "media_engine2/webrtc/video/video_stream_encoder.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/media/engine/qovix_video_encoder_wrapper.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_writer.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeEncoderLog;
using qovix::testing::FakeVideoEncoder;
using qovix::testing::RtcLogLines;

constexpr int64_t kStartTimeUs = 1000000000;

// Answers every format with a recording fake encoder, or with none.
class FakeEncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override {
    return {SdpVideoFormat("VP8")};
  }
  CodecInfo QueryEncoderSupport(const SdpVideoFormat&) const override { return info; }
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat& format) override {
    ++created;
    last_format = format;
    if (!make_encoders) return nullptr;
    if (!wrapped) return std::make_unique<FakeVideoEncoder>(options, log);
    // As the engine's factory hands it out: the codec is made in InitEncode.
    const FakeVideoEncoder::Options inner = options;
    const std::shared_ptr<FakeEncoderLog> inner_log = log;
    return std::make_unique<QovixVideoEncoderWrapper>(
        format.name, std::make_unique<EncoderCandidateList>(
                         [inner, inner_log](int32_t) -> std::unique_ptr<VideoEncoder> {
                           return std::make_unique<FakeVideoEncoder>(inner, inner_log);
                         },
                         std::vector<int32_t>(), std::vector<int32_t>{1}));
  }

  CodecInfo info;
  bool make_encoders = true;
  bool wrapped = false;
  FakeVideoEncoder::Options options;
  std::shared_ptr<FakeEncoderLog> log = std::make_shared<FakeEncoderLog>();
  int created = 0;
  SdpVideoFormat last_format{"none"};
};

// One stream of a fixed size, or of the input size when none is set.
class FixedStreamFactory : public VideoStreamFactoryInterface {
 public:
  FixedStreamFactory(int width, int height) : width_(width), height_(height) {}
  std::vector<VideoStream> CreateEncoderStreams(int width, int height,
                                                const VideoEncoderConfig&) override {
    VideoStream stream;
    stream.width = width_ > 0 ? width_ : width;
    stream.height = height_ > 0 ? height_ : height;
    stream.max_framerate = 30;
    stream.min_bitrate_bps = 30000;
    stream.target_bitrate_bps = 1500000;
    stream.max_bitrate_bps = 2000000;
    stream.max_qp = 56;
    return {stream};
  }

 private:
  const int width_;
  const int height_;
};

class RecordingStats : public EncoderStatsObserver {
 public:
  void OnEncodeTimeMeasured(int, int) override {}
  void OnFrameCaptured(int, int) override {}
  void OnEncodedFrameSent(const EncodedImage&, const CodecSpecificInfo*) override {}
  void OnFrameDrop(DropReason reason) override {
    std::lock_guard<std::mutex> lock(mutex);
    drops.push_back(reason);
  }
  void OnEncoderConfigChanged(const VideoEncoderConfig&, const std::vector<VideoStream>&) override {
  }
  void OnAdaptationUpdate(AdaptationReason, const AdaptationCounts& cpu,
                          const AdaptationCounts& quality) override {
    std::lock_guard<std::mutex> lock(mutex);
    last_cpu = cpu;
    last_quality = quality;
  }
  void OnMinPixelLimitHit() override { ++min_pixel_hits; }
  void OnInitialQualityDownscale() override { ++initial_downscales; }
  void OnSuspendedChanged(bool suspended) override {
    std::lock_guard<std::mutex> lock(mutex);
    suspended_changes.push_back(suspended);
  }
  int UpdateFrameIntervalVariation() override { return 0; }
  int InputFrameRate() override { return input_fps; }
  VideoSendStream::Stats GetStats() override { return VideoSendStream::Stats(); }

  int Drops(DropReason reason) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (DropReason r : drops) n += r == reason;
    return n;
  }

  std::mutex mutex;
  std::vector<DropReason> drops;
  std::vector<bool> suspended_changes;
  AdaptationCounts last_cpu;
  AdaptationCounts last_quality;
  std::atomic<int> min_pixel_hits{0};
  std::atomic<int> initial_downscales{0};
  std::atomic<int> input_fps{30};
};

class RecordingSink : public VideoStreamEncoder::EncoderSink {
 public:
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo*,
                        const RtpFragmentationHeader*) override {
    std::lock_guard<std::mutex> lock(mutex);
    widths.push_back(static_cast<int>(image.encoded_width));
    return Result(Result::OK, static_cast<uint32_t>(widths.size()));
  }
  void OnEncoderConfigurationChanged(std::vector<VideoStream> streams, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    configurations.push_back(streams);
  }
  size_t Images() {
    std::lock_guard<std::mutex> lock(mutex);
    return widths.size();
  }

  std::mutex mutex;
  std::vector<int> widths;
  std::vector<std::vector<VideoStream>> configurations;
};

class RecordingSource : public VideoFrameSource {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*,
                       const rtc::VideoSinkWants& wants) override {
    std::lock_guard<std::mutex> lock(mutex);
    last_wants = wants;
    ++updates;
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>*) override { ++removed; }
  rtc::VideoSinkWants Wants() {
    std::lock_guard<std::mutex> lock(mutex);
    return last_wants;
  }

  std::mutex mutex;
  rtc::VideoSinkWants last_wants;
  int updates = 0;
  std::atomic<int> removed{0};
};

VideoFrame MakeFrame(int width, int height, int64_t ntp_ms) {
  rtc::scoped_refptr<I420Buffer> buffer =
      I420Buffer::CreateUnpooled(width, height, width, (width + 1) / 2, (width + 1) / 2);
  buffer->InitializeData();
  VideoFrame frame(buffer, kVideoRotation_0, 0);
  frame.set_ntp_time_ms(ntp_ms);
  return frame;
}

class VideoStreamEncoderTest : public ::testing::Test {
 protected:
  VideoStreamEncoderTest() : clock_(kStartTimeUs) {
    settings_.encoder_factory = &factory_;
    Create();
  }
  ~VideoStreamEncoderTest() override {
    if (encoder_) encoder_->Stop();
  }

  void Create() {
    encoder_ = std::make_unique<VideoStreamEncoder>(
        1, &stats_, settings_, nullptr, std::make_unique<OveruseFrameDetector>(&stats_, &clock_),
        &clock_);
    encoder_->SetSink(&sink_, false);
  }

  void Configure(int stream_width = 0, int stream_height = 0, int waiting_limit = 1) {
    VideoEncoderConfig config;
    config.codec_type = codec_type_;
    config.video_format = SdpVideoFormat(CodecTypeToName(codec_type_));
    config.max_bitrate_bps = 2000000;
    config.number_of_streams = 1;
    config.posted_frames_waiting_for_encode = waiting_limit;
    config.video_stream_factory =
        new rtc::RefCountedObject<FixedStreamFactory>(stream_width, stream_height);
    encoder_->ConfigureEncoder(std::move(config), 1200);
  }

  // Waits until everything posted to the encoder queue so far has run.
  void Sync() {
    rtc::Event done(false, false);
    encoder_->encoder_queue()->Post([&done] { done.Set(); });
    ASSERT_TRUE(done.Wait(5000));
  }

  // With the default waiting limit of one frame, a frame posted before the
  // previous one ran replaces it; SendFrame waits for each frame to run.
  void PostFrame(int width, int height) {
    ntp_ms_ += 33;
    encoder_->OnFrame(MakeFrame(width, height, ntp_ms_));
  }
  void SendFrame(int width, int height) {
    PostFrame(width, height);
    Sync();
  }

  int EncodeCalls() {
    Sync();
    return factory_.log->encode_calls;
  }

  SimulatedClock clock_;
  FakeEncoderFactory factory_;
  VideoSendStream::Config::EncoderSettings settings_;
  RecordingStats stats_;
  RecordingSink sink_;
  std::unique_ptr<VideoStreamEncoder> encoder_;
  VideoCodecType codec_type_ = kVideoCodecVP8;
  int64_t ntp_ms_ = 5000000;
};

TEST_F(VideoStreamEncoderTest, CodecIsCreatedByTheFirstFrameAndFramesReachTheSink) {
  Configure();
  encoder_->OnBitrateUpdated(1000000, 0, 10);
  Sync();
  EXPECT_EQ(factory_.created, 0);  // no internal source: wait for a frame
  SendFrame(320, 240);
  SendFrame(320, 240);
  EXPECT_EQ(EncodeCalls(), 2);
  EXPECT_EQ(factory_.created, 1);
  EXPECT_EQ(factory_.log->last_settings.width, 320);
  EXPECT_EQ(sink_.Images(), 2u);
  ASSERT_EQ(sink_.configurations.size(), 1u);
  EXPECT_EQ(factory_.last_format.parameters.count("texture"), 0u);
}

TEST_F(VideoStreamEncoderTest, OldTimestampsAreDroppedAndFutureCaptureTimesClamped) {
  Configure();
  encoder_->OnBitrateUpdated(1000000, 0, 10);
  RtcLogLines lines;
  encoder_->OnFrame(MakeFrame(320, 240, 7000));
  Sync();
  encoder_->OnFrame(MakeFrame(320, 240, 7000));  // same NTP time
  encoder_->OnFrame(MakeFrame(320, 240, 6999));  // older
  EXPECT_EQ(EncodeCalls(), 1);
  EXPECT_EQ(lines.count("Same/old NTP timestamp (7000 <= 7000) for incoming frame. Dropping."), 1);
  EXPECT_EQ(lines.count("Same/old NTP timestamp (6999 <= 7000)"), 1);
}

TEST_F(VideoStreamEncoderTest, WaitingLimitKeepsTheNewestFrames) {
  for (int limit : {1, 3}) {
    SCOPED_TRACE(limit);
    factory_.log = std::make_shared<FakeEncoderLog>();
    Create();
    Configure(0, 0, limit);
    encoder_->OnBitrateUpdated(1000000, 0, 10);
    SendFrame(320, 240);
    ASSERT_EQ(EncodeCalls(), 1);
    const int drops_before = stats_.Drops(EncoderStatsObserver::DropReason::kEncoderQueue);
    // Hold the queue so that three frames wait together.
    rtc::Event release(false, false);
    encoder_->encoder_queue()->Post([&release] { release.Wait(5000); });
    for (int i = 0; i < 3; ++i) PostFrame(320, 240);
    release.Set();
    EXPECT_EQ(EncodeCalls(), 1 + (limit == 1 ? 1 : 3));
    EXPECT_EQ(stats_.Drops(EncoderStatsObserver::DropReason::kEncoderQueue) - drops_before,
              limit == 1 ? 2 : 0);
    encoder_->Stop();
  }
}

TEST_F(VideoStreamEncoderTest, CropsSmallDifferencesAndScalesLargeOnes) {
  struct Case {
    int frame_width;
    int frame_height;
  };
  // Streams of 640x480: 642x482 is cropped by one pixel per side, 648x488
  // scaled whole; both reach the codec at the stream size.
  for (const Case& c : {Case{642, 482}, Case{648, 488}, Case{640, 480}}) {
    SCOPED_TRACE(c.frame_width);
    factory_.log = std::make_shared<FakeEncoderLog>();
    Create();
    Configure(640, 480);
    encoder_->OnBitrateUpdated(1000000, 0, 10);
    SendFrame(c.frame_width, c.frame_height);
    ASSERT_EQ(EncodeCalls(), 1);
    EXPECT_EQ(factory_.log->frame_widths.back(), 640);
    EXPECT_EQ(factory_.log->frame_heights.back(), 480);
    encoder_->Stop();
  }
}

TEST_F(VideoStreamEncoderTest, SizeChangeReconfiguresTheCodec) {
  Configure();
  encoder_->OnBitrateUpdated(1000000, 0, 10);
  SendFrame(320, 240);
  SendFrame(320, 240);
  SendFrame(640, 360);
  EXPECT_EQ(EncodeCalls(), 3);
  EXPECT_EQ(factory_.created, 1);  // same format: the codec is kept
  EXPECT_EQ(factory_.log->last_settings.width, 640);
  std::lock_guard<std::mutex> lock(sink_.mutex);
  ASSERT_EQ(sink_.configurations.size(), 2u);
  EXPECT_EQ(sink_.configurations[1][0].width, 640);
}

TEST_F(VideoStreamEncoderTest, BadConfigurationsDropFramesWithoutStopping) {
  {
    // The stream is larger than the frames.
    RtcLogLines lines;
    Configure(1280, 720);
    encoder_->OnBitrateUpdated(1000000, 0, 10);
    SendFrame(640, 480);
    SendFrame(640, 480);
    EXPECT_EQ(EncodeCalls(), 0);
    EXPECT_EQ(lines.count("configuration refused, frame dropped", rtc::LS_ERROR), 2);
    encoder_->Stop();
  }
  {
    // The factory has no encoder.
    RtcLogLines lines;
    factory_.make_encoders = false;
    Create();
    Configure();
    encoder_->OnBitrateUpdated(1000000, 0, 10);
    SendFrame(320, 240);
    SendFrame(320, 240);
    EXPECT_EQ(EncodeCalls(), 0);
    EXPECT_GE(lines.count("frames are dropped", rtc::LS_ERROR), 1);
    EXPECT_EQ(sink_.Images(), 0u);
  }
}

TEST_F(VideoStreamEncoderTest, KeyFrameRequestFromAnotherThreadAsksOnce) {
  Configure();
  encoder_->OnBitrateUpdated(1000000, 0, 10);
  SendFrame(320, 240);
  Sync();
  std::thread network([this] { encoder_->SendKeyFrame(); });
  network.join();
  Sync();
  SendFrame(320, 240);
  SendFrame(320, 240);
  ASSERT_EQ(EncodeCalls(), 3);
  int key_requests = 0;
  for (size_t i = 1; i < factory_.log->frame_types.size(); ++i) {
    for (FrameType type : factory_.log->frame_types[i]) key_requests += type == kVideoFrameKey;
  }
  EXPECT_EQ(key_requests, 1);
}

TEST_F(VideoStreamEncoderTest, SuspendBelowZeroAndResumeWithTheKeptFrame) {
  Configure();
  RtcLogLines lines;
  encoder_->OnBitrateUpdated(500000, 0, 10);
  SendFrame(320, 240);
  ASSERT_EQ(EncodeCalls(), 1);
  encoder_->OnBitrateUpdated(0, 0, 10);
  encoder_->OnBitrateUpdated(0, 0, 10);
  Sync();
  EXPECT_EQ(lines.count("Video suspend state changed to: suspended"), 1);
  SendFrame(320, 240);  // kept while paused
  EXPECT_EQ(EncodeCalls(), 1);

  // Resumed within a second: the kept frame is encoded.
  clock_.AdvanceTimeMilliseconds(500);
  encoder_->OnBitrateUpdated(500000, 0, 10);
  EXPECT_EQ(EncodeCalls(), 2);
  // The encoder starts paused, so the first rate also said "not suspended".
  EXPECT_EQ(lines.count("Video suspend state changed to: not suspended"), 2);

  // Resumed 1.5 s after: discarded.
  encoder_->OnBitrateUpdated(0, 0, 10);
  SendFrame(320, 240);
  Sync();
  clock_.AdvanceTimeMilliseconds(1500);
  encoder_->OnBitrateUpdated(500000, 0, 10);
  EXPECT_EQ(EncodeCalls(), 2);
  std::lock_guard<std::mutex> lock(stats_.mutex);
  EXPECT_EQ(stats_.suspended_changes, (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(VideoStreamEncoderTest, InitialFramesTooLargeForTheStartRateAreDropped) {
  struct Case {
    uint32_t start_bps;
    int expected_drops;
  };
  for (const Case& c : {Case{250000, 4}, Case{600000, 0}}) {
    SCOPED_TRACE(c.start_bps);
    factory_.log = std::make_shared<FakeEncoderLog>();
    factory_.options.scaling = ScalingSettings(20, 30);
    Create();
    RecordingSource source;
    encoder_->SetSource(&source, DegradationPreference::kMaintainFramerate);
    encoder_->SetStartBitrate(static_cast<int>(c.start_bps));
    Configure();
    encoder_->OnBitrateUpdated(c.start_bps, 0, 10);
    RtcLogLines lines;
    for (int i = 0; i < 6; ++i) SendFrame(640, 480);
    EXPECT_EQ(EncodeCalls(), 6 - c.expected_drops);
    EXPECT_EQ(lines.count("Dropping frame. Too large for target bitrate."), c.expected_drops);
    if (c.expected_drops > 0) {
      // The first drop asks for fewer pixels; later ones wait for them.
      EXPECT_EQ(source.Wants().max_pixel_count, 640 * 480 * 3 / 5);
      EXPECT_EQ(stats_.initial_downscales.load(), 1);
    } else {
      EXPECT_EQ(source.Wants().max_pixel_count, INT_MAX);
    }
    encoder_->Stop();
    stats_.initial_downscales = 0;
  }
}

// Adaptation requests run on the encoder queue, as the detectors call them.
class AdaptationTest : public VideoStreamEncoderTest {
 protected:
  // The source goes before the base class stops the encoder.
  ~AdaptationTest() override { encoder_->Stop(); }

  void Start(DegradationPreference preference, int width, int height) {
    factory_.options.scaling = ScalingSettings(20, 30);
    Create();
    encoder_->SetSource(&source_, preference);
    encoder_->SetStartBitrate(2000000);
    Configure();
    encoder_->OnBitrateUpdated(2000000, 0, 10);
    SendFrame(width, height);
    Sync();
  }
  void Down(AdaptationObserverInterface::AdaptReason reason) {
    encoder_->encoder_queue()->Post([this, reason] { encoder_->AdaptDown(reason); });
    Sync();
  }
  void Up(AdaptationObserverInterface::AdaptReason reason) {
    encoder_->encoder_queue()->Post([this, reason] { encoder_->AdaptUp(reason); });
    Sync();
  }

  RecordingSource source_;
};

TEST_F(AdaptationTest, MaintainFramerateLowersPixelsOncePerDeliveredSize) {
  Start(DegradationPreference::kMaintainFramerate, 1280, 720);
  Down(AdaptationObserverInterface::kCpu);
  EXPECT_EQ(source_.Wants().max_pixel_count, 552960);
  EXPECT_FALSE(source_.Wants().target_pixel_count.has_value());
  Down(AdaptationObserverInterface::kCpu);  // no smaller frame yet
  EXPECT_EQ(source_.Wants().max_pixel_count, 552960);
  Up(AdaptationObserverInterface::kCpu);  // the last step: no limit
  EXPECT_EQ(source_.Wants().max_pixel_count, INT_MAX);
}

TEST_F(AdaptationTest, MaintainResolutionStepsTheFramerate) {
  Start(DegradationPreference::kMaintainResolution, 640, 480);
  stats_.input_fps = 30;
  Down(AdaptationObserverInterface::kCpu);
  EXPECT_EQ(source_.Wants().max_framerate_fps, 20);
  stats_.input_fps = 20;
  Down(AdaptationObserverInterface::kCpu);
  EXPECT_EQ(source_.Wants().max_framerate_fps, 13);
  stats_.input_fps = 13;
  Up(AdaptationObserverInterface::kCpu);
  EXPECT_EQ(source_.Wants().max_framerate_fps, 19);
  RtcLogLines lines;
  Up(AdaptationObserverInterface::kCpu);
  EXPECT_EQ(source_.Wants().max_framerate_fps, INT_MAX);
  EXPECT_TRUE(lines.contains("Removing framerate down-scaling setting."));
}

TEST_F(AdaptationTest, BalancedStepsFramerateDownToTheTableThenResolution) {
  Start(DegradationPreference::kBalanced, 640, 480);
  for (int fps = 25; fps > 10; --fps) {
    stats_.input_fps = fps;
    Down(AdaptationObserverInterface::kCpu);
    EXPECT_EQ(source_.Wants().max_framerate_fps, fps - 1);
  }
  stats_.input_fps = 10;  // the table's lowest rate at 640x480: the resolution goes
  Down(AdaptationObserverInterface::kCpu);
  EXPECT_EQ(source_.Wants().max_pixel_count, 640 * 480 * 3 / 5);
  EXPECT_EQ(source_.Wants().max_framerate_fps, 10);
  Up(AdaptationObserverInterface::kCpu);
  EXPECT_EQ(source_.Wants().max_framerate_fps, 15);
}

TEST_F(AdaptationTest, BalancedStepsOfOneReasonUndoneByTheOtherEndAtZero) {
  Start(DegradationPreference::kBalanced, 640, 480);
  stats_.input_fps = 10;
  Down(AdaptationObserverInterface::kCpu);  // CPU resolution step
  EXPECT_EQ(source_.Wants().max_pixel_count, 640 * 480 * 3 / 5);
  SendFrame(480, 270);  // the source delivers the smaller frames
  Sync();
  stats_.input_fps = 9;
  Down(AdaptationObserverInterface::kQuality);  // quality frame-rate step
  EXPECT_EQ(source_.Wants().max_framerate_fps, 8);
  RtcLogLines lines;
  Up(AdaptationObserverInterface::kCpu);  // a frame-rate step up for CPU
  EXPECT_EQ(source_.Wants().max_framerate_fps, INT_MAX);
  EXPECT_TRUE(lines.contains("Removing framerate down-scaling setting."));
  Up(AdaptationObserverInterface::kQuality);  // a resolution step up for quality
  EXPECT_EQ(source_.Wants().max_pixel_count, INT_MAX);
  EXPECT_TRUE(
      lines.contains("Downgrade counts: fps: {quality:0 cpu:0}, resolution: {quality:0 cpu:0}"));
  std::lock_guard<std::mutex> lock(stats_.mutex);
  EXPECT_EQ(stats_.last_cpu.fps.value_or(-1), 0);
  EXPECT_EQ(stats_.last_cpu.resolution.value_or(-1), 0);
  EXPECT_EQ(stats_.last_quality.fps.value_or(-1), 0);
  EXPECT_EQ(stats_.last_quality.resolution.value_or(-1), 0);
}

TEST_F(AdaptationTest, ResolutionBelowTheEncoderMinimumIsRefused) {
  Start(DegradationPreference::kMaintainFramerate, 320, 180);  // 57600 x 3 / 5 < 57600
  Down(AdaptationObserverInterface::kQuality);
  EXPECT_EQ(source_.Wants().max_pixel_count, INT_MAX);
  EXPECT_EQ(stats_.min_pixel_hits.load(), 1);
}

TEST_F(VideoStreamEncoderTest, StopReturnsFromTheQueueAndFromOtherThreads) {
  Configure();
  encoder_->OnBitrateUpdated(1000000, 0, 10);
  SendFrame(320, 240);
  Sync();
  rtc::Event stopped(false, false);
  encoder_->encoder_queue()->Post([this, &stopped] {
    encoder_->Stop();  // inline on the queue
    stopped.Set();
  });
  ASSERT_TRUE(stopped.Wait(5000));
  SendFrame(320, 240);
  EXPECT_EQ(EncodeCalls(), 1);  // nothing encodes after Stop

  Create();
  Configure();
  std::thread other([this] { encoder_->Stop(); });
  other.join();
}

// A blocked encoder queue bounds Stop's wait; the stop still runs once the
// queue frees up, and the encoder is not freed under it.
TEST_F(VideoStreamEncoderTest, StopGivesUpWaitingForABlockedQueue) {
  Configure();
  encoder_->OnBitrateUpdated(1000000, 0, 10);
  SendFrame(320, 240);
  rtc::Event release(false, false);
  encoder_->encoder_queue()->Post([&release] { release.Wait(rtc::Event::kForever); });
  RtcLogLines lines;
  encoder_->Stop();
  EXPECT_EQ(lines.count("VideoStreamEncoder::Stop timed out", rtc::LS_ERROR), 1);
  release.Set();
  Sync();
  SendFrame(320, 240);
  EXPECT_EQ(EncodeCalls(), 1);  // the late stop took effect
}

// Stop from the send stream's thread while the source keeps delivering and
// the rate keeps changing: no data race, and Stop returns.
TEST_F(VideoStreamEncoderTest, StopRacesFramesAndRates) {
  Configure();
  encoder_->OnBitrateUpdated(1000000, 0, 10);
  // One frame first, from this thread: once the source thread runs it is
  // the only one delivering frames, as a capturer is.
  SendFrame(160, 120);
  Sync();
  std::atomic<bool> run{true};
  std::thread source([this, &run] {
    int64_t ntp = 9000000;
    while (run.load()) {
      ntp += 33;
      encoder_->OnFrame(MakeFrame(160, 120, ntp));
      encoder_->OnBitrateUpdated(ntp % 2 == 0 ? 800000 : 900000, 0, 10);
    }
  });
  encoder_->Stop();
  run = false;
  source.join();
  Sync();
}

// Receivers' decode feedback reaches the codec as the frames every receiver
// holds; only H.264 images with a frame number count as sent, and only the
// back-channel identifier is read as decode feedback.
TEST_F(VideoStreamEncoderTest, DecodeFeedbackBecomesTheCodecsReferenceHint) {
  struct Case {
    const char* name;
    VideoCodecType codec;
    bool frame_numbers;
    uint16_t identifier;
    std::vector<int32_t> good_frames;
  };
  const Case cases[] = {
      {"H.264 with frame numbers", kVideoCodecH264, true, 0xAAAA, {1, 2, 3}},
      {"H.264 without frame numbers", kVideoCodecH264, false, 0xAAAA, {}},
      {"H.265", kVideoCodecH265, true, 0xAAAA, {}},
      {"another identifier", kVideoCodecH264, true, 0x1234, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.log = std::make_shared<FakeEncoderLog>();
    factory_.options.codec_type = c.codec;
    factory_.options.frame_numbers = c.frame_numbers;
    codec_type_ = c.codec;
    Create();
    Configure();
    encoder_->OnBitrateUpdated(1000000, 0, 10);
    for (int i = 0; i < 3; ++i) SendFrame(320, 240);  // frame numbers 1, 2, 3
    Sync();
    // The receiver reports each frame whole, from the network's thread.
    VideoDecodeFbWriter writer;
    std::thread network([&] {
      for (int32_t id = 1; id <= 3; ++id) {
        const std::vector<uint8_t> payload = writer.Build(id, true, 5);
        encoder_->OnDecodeFeedback(77, c.identifier, payload.data(), payload.size());
      }
    });
    network.join();
    SendFrame(320, 240);
    ASSERT_EQ(EncodeCalls(), 4);
    EXPECT_EQ(factory_.log->reference_hints, 4);  // one record per frame
    EXPECT_EQ(factory_.log->last_reference_hints.good_frame_ids, c.good_frames);
    EXPECT_FALSE(factory_.log->last_reference_hints.many_receivers);
    EXPECT_EQ(factory_.log->last_reference_hints.reference_hint, 4);
    encoder_->Stop();
  }
}

// The quality scaler takes the trial's QP thresholds for the codec when the
// trial gives valid ones, else the encoder's own.
TEST_F(VideoStreamEncoderTest, QualityScalerThresholdsFromTheTrialOrTheEncoder) {
  struct Case {
    const char* trials;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "QP thresholds: low: 20, high: 30"},
      {"WebRTC-Video-QualityScaling/Enabled-25,35,40,50,22,33,60,70,0.9,0.99,1/",
       "QP thresholds: low: 25, high: 35"},
      // VP8's QP ends at 127: the trial's pair is refused.
      {"WebRTC-Video-QualityScaling/Enabled-25,135,40,50,22,33,60,70,0.9,0.99,1/",
       "QP thresholds: low: 20, high: 30"},
      {"WebRTC-Video-QualityScaling/Disabled/", "QP thresholds: low: 20, high: 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trials != nullptr ? c.trials : "no trial");
    qovix::testing::ScopedFieldTrials trials(c.trials);
    factory_.log = std::make_shared<FakeEncoderLog>();
    factory_.options.scaling = ScalingSettings(20, 30);
    RtcLogLines lines;
    Create();
    RecordingSource source;
    encoder_->SetSource(&source, DegradationPreference::kMaintainFramerate);
    Configure();
    encoder_->OnBitrateUpdated(1000000, 0, 10);
    SendFrame(320, 240);
    ASSERT_EQ(EncodeCalls(), 1);
    encoder_->Stop();
    EXPECT_GE(lines.count(c.expected), 1);
    // Only the chosen pair reaches the scaler.
    const char* other = std::string(c.expected) == "QP thresholds: low: 20, high: 30"
                            ? "QP thresholds: low: 25, high: 35"
                            : "QP thresholds: low: 20, high: 30";
    EXPECT_EQ(lines.count(other), 0);
  }
}

// The scaler takes the thresholds the encoder gives once initialised, also
// from the engine's wrapper, which has none before its codec exists; only
// preferences that trade resolution start it. High QP from the wrapped codec
// then asks the source for fewer pixels.
TEST_F(VideoStreamEncoderTest, QualityScalerStartsWithTheInitialisedEncodersThresholds) {
  struct Case {
    bool wrapped;
    DegradationPreference preference;
    bool scaler;
  };
  const Case cases[] = {
      {false, DegradationPreference::kMaintainFramerate, true},
      {true, DegradationPreference::kMaintainFramerate, true},
      {true, DegradationPreference::kBalanced, true},
      {true, DegradationPreference::kMaintainResolution, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "wrapped " << c.wrapped << " preference " << static_cast<int>(c.preference));
    factory_.log = std::make_shared<FakeEncoderLog>();
    factory_.wrapped = c.wrapped;
    factory_.options.scaling = ScalingSettings(20, 30);
    RtcLogLines lines;
    Create();
    RecordingSource source;
    encoder_->SetSource(&source, c.preference);
    Configure();
    encoder_->OnBitrateUpdated(1000000, 0, 10);
    SendFrame(320, 240);
    ASSERT_EQ(EncodeCalls(), 1);
    {
      std::lock_guard<std::mutex> lock(stats_.mutex);
      EXPECT_EQ(stats_.last_quality.resolution.has_value(), c.scaler);
    }
    encoder_->Stop();
    EXPECT_EQ(lines.count("QP thresholds: low: 20, high: 30"), c.scaler ? 1 : 0);
  }
}

// Wakes a waiter once the encoder asks for fewer pixels.
class PixelLimitSource : public VideoFrameSource {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*,
                       const rtc::VideoSinkWants& wants) override {
    if (wants.max_pixel_count < INT_MAX) {
      max_pixel_count = wants.max_pixel_count;
      limited.Set();
    }
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>*) override {}

  rtc::Event limited{false, false};
  std::atomic<int> max_pixel_count{INT_MAX};
};

TEST_F(VideoStreamEncoderTest, HighQpFromTheWrappedCodecLowersTheResolution) {
  factory_.wrapped = true;
  factory_.options.scaling = ScalingSettings(20, 30);
  factory_.options.qp = 45;
  Create();
  PixelLimitSource source;
  encoder_->SetSource(&source, DegradationPreference::kMaintainFramerate);
  Configure();
  encoder_->OnBitrateUpdated(1000000, 0, 10);
  // More than the 15 samples a check needs, before the first check runs.
  for (int i = 0; i < 20; ++i) SendFrame(640, 360);
  ASSERT_TRUE(source.limited.Wait(10000));
  EXPECT_EQ(source.max_pixel_count.load(), 640 * 360 * 3 / 5);
  encoder_->Stop();
}

// Trace events of the process, recorded from any thread.
std::mutex g_trace_mutex;
std::vector<std::string>* g_trace_events = nullptr;

const unsigned char* AllCategoriesEnabled(const char*) {
  static const unsigned char kOn = 1;
  return &kOn;
}

void RecordTraceEvent(char phase, const unsigned char*, const char* name, unsigned long long id,
                      int num_args, const char** arg_names, const unsigned char* arg_types,
                      const unsigned long long* arg_values, unsigned char) {
  std::string event = std::string(1, phase) + name;
  if (num_args == 1 && std::string(arg_names[0]) == "step" &&
      arg_types[0] == rtc::kTraceValueTypeString) {
    event += std::string(":") + reinterpret_cast<const char*>(arg_values[0]);
  }
  (void)id;
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  if (g_trace_events != nullptr) g_trace_events->push_back(event);
}

class TraceRecorder {
 public:
  TraceRecorder() {
    {
      std::lock_guard<std::mutex> lock(g_trace_mutex);
      g_trace_events = &events_;
    }
    rtc::SetupTraceHooks(&AllCategoriesEnabled, &RecordTraceEvent);
  }
  ~TraceRecorder() {
    rtc::SetupTraceHooks(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_trace_mutex);
    g_trace_events = nullptr;
  }
  // The events named `name` (with their step), in order.
  std::vector<std::string> Named(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_trace_mutex);
    std::vector<std::string> found;
    for (const std::string& event : events_) {
      const std::string rest = event.substr(1);
      if (rest == name || rest.compare(0, name.size() + 1, name + ":") == 0) {
        found.push_back(event);
      }
    }
    return found;
  }

 private:
  std::vector<std::string> events_;
};

// A pause that replaces kept frames opens one "EncoderPaused" span, closed
// by the next encode; every encoded frame steps the "Video" trace; a key
// frame request runs in its own scope.
TEST_F(VideoStreamEncoderTest, PausesEncodesAndKeyFrameRequestsAreTraced) {
  TraceRecorder traces;
  Configure();
  encoder_->OnBitrateUpdated(500000, 0, 10);
  SendFrame(320, 240);
  encoder_->OnBitrateUpdated(0, 0, 10);
  SendFrame(320, 240);  // kept: nothing dropped yet
  Sync();
  EXPECT_TRUE(traces.Named("EncoderPaused").empty());
  SendFrame(320, 240);  // replaces the kept frame
  SendFrame(320, 240);  // and again: the span is already open
  EXPECT_EQ(traces.Named("EncoderPaused"), (std::vector<std::string>{"SEncoderPaused"}));
  encoder_->OnBitrateUpdated(500000, 0, 10);  // the kept frame is encoded
  EXPECT_EQ(EncodeCalls(), 2);
  EXPECT_EQ(traces.Named("EncoderPaused"),
            (std::vector<std::string>{"SEncoderPaused", "FEncoderPaused"}));
  EXPECT_EQ(traces.Named("Video"), (std::vector<std::string>{"TVideo:Encode", "TVideo:Encode"}));
  encoder_->SendKeyFrame();
  Sync();
  EXPECT_EQ(traces.Named("OnKeyFrameRequest"),
            (std::vector<std::string>{"BOnKeyFrameRequest", "EOnKeyFrameRequest"}));
  encoder_->Stop();
}

}  // namespace
}  // namespace webrtc
