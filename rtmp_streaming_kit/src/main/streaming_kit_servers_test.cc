// The kit from its C entry point against RTMP servers nobody here wrote:
// nginx with its RTMP module, and ffmpeg's own listener, whose answers to
// releaseStream and FCPublish carry fewer values than nginx's. Each
// recording is decoded whole by ffmpeg, as a player would: no decode error,
// every picture pushed but those the stream's start holds back, each
// picture like the one pushed, and the tone. Then a stream of the camera
// alone and one of the microphone alone, each read back with its one
// stream.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "platform/context/context_provider.h"
#include "rtmp_streaming_kit/src/main/i_streaming_kit.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "testing/audio/segmental_snr.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/ffmpeg_rtmp_listener.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/rtmp_server/recording_check.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/streaming_tracks/live_media_pusher.h"
#include "testing/streaming_tracks/test_stream_tracks.h"
#include "testing/video_node_fakes/fake_camera.h"

namespace qovix {
namespace streaming {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;
constexpr int kRate = 44100;
constexpr char kStream[] = "wholeCanary7f3";

class Handler : public IStreamingEventHandler {
 public:
  void onStartStreamingSuccess() override { add(1); }
  void onStartStreamingFailure(int, const char*) override { add(-1); }
  void onMediaStreamingError(int, const char*) override {}
  void onStreamingConnectionStateChanged(int) override {}
  // 1 started, -1 failed, 0 nothing within the limit.
  int waitForStart() {
    notifier_.waitUntil([&] { return outcome_ != 0; });
    auto lock = notifier_.lock();
    return outcome_;
  }

 private:
  void add(int outcome) {
    notifier_.update([&] {
      if (outcome_ == 0) outcome_ = outcome;
    });
  }
  testing::Notifier notifier_;
  int outcome_ = 0;
};

// One of the two servers: where to publish, and the recording once the
// publisher is gone.
class Server {
 public:
  virtual ~Server() = default;
  virtual bool start() = 0;
  virtual std::string url() = 0;
  // After the kit stopped: the recording is complete.
  virtual bool finish() = 0;
  virtual std::string recordPath() = 0;
  virtual std::string log() = 0;
};

class Nginx : public Server {
 public:
  explicit Nginx(const std::string& folder) : nginx_(folder) {}
  bool start() override { return nginx_.start(); }
  std::string url() override { return nginx_.url(kStream); }
  bool finish() override { return nginx_.waitForLog("deleteStream") && nginx_.stop(); }
  std::string recordPath() override { return nginx_.recordPath(kStream); }
  std::string log() override { return nginx_.errorLog(); }

 private:
  testing::NginxRtmpServer nginx_;
};

class FfmpegListener : public Server {
 public:
  explicit FfmpegListener(const std::string& folder) : listener_(folder, kStream) {}
  bool start() override { return listener_.start(); }
  std::string url() override { return listener_.url(); }
  bool finish() override { return listener_.waitForEnd(); }
  std::string recordPath() override { return listener_.recordPath(); }
  std::string log() override { return listener_.errorOutput(); }

 private:
  testing::FfmpegRtmpListener listener_;
};

StreamingContext streamContext(IStreamingEventHandler* handler) {
  StreamingContext context;
  context.eventHandler = handler;
  context.audioStreamConfiguration.sampleRateHz = kRate;
  context.audioStreamConfiguration.numberOfChannels = 1;
  context.audioStreamConfiguration.bitrate = 48;
  context.videoStreamConfiguration.width = kWidth;
  context.videoStreamConfiguration.height = kHeight;
  context.videoStreamConfiguration.framerate = kFps;
  context.videoStreamConfiguration.bitrate = 800;
  context.videoStreamConfiguration.orientationMode = 0;
  context.videoStreamConfiguration.videoEncodingMode = 2;
  return context;
}

// Source picture `index` as packed I420.
std::vector<uint8_t> sourcePicture(int index) {
  return qovix::testing::patternPicture(kWidth, kHeight, index);
}

// The kit's folders for one case; the parameter picks the server or the
// source.
class StreamingKitServersTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(setQovixSdkFolders(temp_.path().c_str(), temp_.path().c_str(), nullptr), 0);
  }
  void TearDown() override { platform::setContextProvider(nullptr); }

  testing::ScopedTempDir temp_{"kit_servers"};
};

// Parameter: ffmpeg's listener (true) or nginx.
using StreamingKitPushTest = StreamingKitServersTest;

TEST_P(StreamingKitPushTest, FiveSecondsDecodeWholeAndMatchWhatWasPushed) {
  const bool listener = GetParam();
  const std::string folder = temp_.file("server");
  std::unique_ptr<Server> server;
  if (listener) {
    server = std::make_unique<FfmpegListener>(folder);
  } else {
    server = std::make_unique<Nginx>(folder);
  }
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(server->start()) << server->log();
  Handler handler;
  IStreamingKit* kit = createQovixStreamingKit();
  ASSERT_EQ(kit->initialize(streamContext(&handler)), 0);
  ASSERT_EQ(kit->setExternalVideoSource(true), 0);
  ASSERT_EQ(kit->setExternalAudioSource(true), 0);
  ASSERT_EQ(kit->startStreaming(server->url().c_str()), 0);
  ASSERT_EQ(handler.waitForStart(), 1) << server->log();
  testing::LiveMedia media;
  media.width = kWidth;
  media.height = kHeight;
  media.fps = kFps;
  media.rate = kRate;
  media.seconds = 5;
  const int pushed = testing::pushLiveMedia(kit, media);
  EXPECT_EQ(kit->stopStreaming(), 0);
  kit->release(false);
  ASSERT_TRUE(server->finish()) << server->log();

  const testing::RecordingDecode decoded = testing::decodeRecording(server->recordPath(), folder);
  ASSERT_EQ(decoded.failure, "");
  EXPECT_EQ(decoded.errors, "");
  EXPECT_EQ(decoded.width, kWidth);
  EXPECT_EQ(decoded.height, kHeight);
  // The first picture goes out once the stream is up and the encoder
  // started; the last may still wait in the sender when it stops.
  EXPECT_LE(decoded.videoFrames, pushed);
  EXPECT_GE(decoded.videoFrames, pushed - 3) << pushed << " pushed";
  // The pattern repeats every 32 pictures: the first decoded one is
  // paired with its source among them, the others follow in order.
  const testing::PictureMatch match = testing::matchPictures(decoded, &sourcePicture, 32);
  EXPECT_EQ(match.compared, decoded.videoFrames);
  EXPECT_GT(match.worstPsnr, 30) << "average " << match.averagePsnr;
  // 5 s of the tone, less the encoder's delay and the stream's start.
  EXPECT_NEAR(static_cast<double>(decoded.audio.size()) / decoded.sampleRate, 5.0, 0.5);
  EXPECT_GT(qovix::testing::goertzelShare(decoded.audio.data(), decoded.audio.size(), 1000,
                                          decoded.sampleRate),
            0.9);
}

INSTANTIATE_TEST_SUITE_P(Servers, StreamingKitPushTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FfmpegListener" : "Nginx";
                         });

// Counts what the kit's audio source delivered, so a test waits for as much
// recorded audio as it needs.
class RecordedAudio : public rtmp::IStreamAudioFrameObserver {
 public:
  bool onFrame(const rtc::AudioPcmFrame& frame) override {
    notifier_.update([&] { samples_ += static_cast<int64_t>(frame.samplesPerChannel); });
    return true;
  }
  // Waits (at most 10 s) until `seconds` at `rate` have come.
  bool waitForSeconds(int seconds, int rate) {
    for (int i = 0; i < 2; ++i) {
      if (notifier_.waitUntil([&] { return samples_ >= int64_t{seconds} * rate; })) return true;
    }
    return false;
  }

 private:
  testing::Notifier notifier_;
  int64_t samples_ = 0;
};

// Counts the captured pictures the kit saw.
class CapturedVideo : public rtmp::IStreamVideoFrameObserver {
 public:
  bool onFrame(const media::base::VideoFrame&) override {
    notifier_.update([&] { ++frames_; });
    return true;
  }
  bool waitForFrames(int count) {
    for (int i = 0; i < 2; ++i) {
      if (notifier_.waitUntil([&] { return frames_ >= count; })) return true;
    }
    return false;
  }

 private:
  testing::Notifier notifier_;
  int frames_ = 0;
};

// Parameter: the microphone alone (true) or the camera alone.
using StreamingKitSingleSourceTest = StreamingKitServersTest;

TEST_P(StreamingKitSingleSourceTest, TheOneSourceStreamsItsOneStream) {
  const bool microphone = GetParam();
  // The platform's pieces as stand-ins: a camera that paints its pictures,
  // and a microphone that plays a 1 kHz tone from a file.
  auto camera = std::make_shared<testing::FakeCamera>();
  camera->script->devices = {"camera-front-0", "camera-back-1"};
  webrtc::CaptureCapability capability;
  capability.width = kWidth;
  capability.height = kHeight;
  capability.max_fps = kFps;
  camera->script->capabilities = {capability};
  rtc::installCameraCapturerMaker(camera);
  // The process's makers as they were, however the case ends.
  struct Restore {
    ~Restore() {
      rtc::useFileAudioDevice(nullptr);
      rtc::MediaNodeMakers makers = rtc::mediaNodeMakers();
      makers.cameraCapturer = nullptr;
      rtc::setMediaNodeMakers(std::move(makers));
    }
  } restore;
  webrtc::FileAudioDeviceConfig device;
  device.recordingFile = temp_.file("tone.wav");
  ASSERT_EQ(testing::runPeer({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                              "sine=frequency=1000:sample_rate=48000", "-t", "3", "-ac", "1", "-y",
                              device.recordingFile},
                             std::chrono::seconds(60))
                .exit_code,
            0);
  rtc::useFileAudioDevice(&device);
  const std::string folder = temp_.file("server");
  std::filesystem::create_directories(folder);
  Nginx nginx(folder);
  ASSERT_TRUE(nginx.start()) << nginx.log();
  Handler handler;
  RecordedAudio recorded;
  CapturedVideo captured;
  IStreamingKit* kit = createQovixStreamingKit();
  ASSERT_EQ(kit->initialize(streamContext(&handler)), 0);
  if (microphone) {
    ASSERT_EQ(kit->registerAudioFrameObserver(&recorded), 0);
    ASSERT_EQ(kit->enableAudioRecording(true), 0);
  } else {
    ASSERT_EQ(kit->registerVideoFrameObserver(&captured), 0);
    ASSERT_EQ(kit->enableVideoCapturing(true), 0);
  }
  ASSERT_EQ(kit->startStreaming(nginx.url().c_str()), 0);
  ASSERT_EQ(handler.waitForStart(), 1) << nginx.log();
  if (microphone) {
    EXPECT_TRUE(recorded.waitForSeconds(2, 48000));
  } else {
    testing::FakeCameraPacer clock(camera.get(), kFps);
    EXPECT_TRUE(captured.waitForFrames(2 * kFps));
  }
  EXPECT_EQ(kit->stopStreaming(), 0);
  if (microphone) {
    kit->unregisterAudioFrameObserver(&recorded);
  } else {
    kit->unregisterVideoFrameObserver(&captured);
  }
  kit->release(false);
  ASSERT_TRUE(nginx.finish()) << nginx.log();

  const testing::RecordingDecode decoded = testing::decodeRecording(nginx.recordPath(), folder);
  ASSERT_EQ(decoded.failure, "");
  EXPECT_EQ(decoded.errors, "");
  if (microphone) {
    EXPECT_EQ(decoded.videoFrames, 0);
    EXPECT_EQ(decoded.width, 0) << "a video stream came along";
    EXPECT_GT(decoded.audio.size(), static_cast<size_t>(decoded.sampleRate));
    EXPECT_GT(qovix::testing::goertzelShare(decoded.audio.data(), decoded.audio.size(), 1000,
                                            decoded.sampleRate),
              0.9);
  } else {
    EXPECT_TRUE(decoded.audio.empty()) << "an audio stream came along";
    EXPECT_EQ(decoded.width, kWidth);
    EXPECT_GE(decoded.videoFrames, kFps);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, StreamingKitSingleSourceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Microphone" : "Camera";
                         });

}  // namespace
}  // namespace streaming
}  // namespace qovix
