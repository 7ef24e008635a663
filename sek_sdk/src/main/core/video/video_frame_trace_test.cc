// What the video tracks, the frame observer sink and the video senders write
// to the API trace. The tracks trace every call, before any argument check;
// the sink and the senders the first two calls of the process with their
// values, the third with a note, later ones nothing.

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/main/core/video/video_frame_observer.h"
#include "sek_sdk/src/main/core/video/video_local_track_encoded_image.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

int occurrences(const std::string& text, const std::string& needle) {
  int found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

// The pointer text of `object` as the trace writes it.
std::string pointerText(const void* object) {
  char text[32];
  snprintf(text, sizeof(text), "%p", object);
  return text;
}

class VideoTrackTraceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
};

TEST_F(VideoTrackTraceTest, TracksTraceEveryCallWithItsArguments) {
  qovix::testing::LogCapture capture(0xFFFF);
  RemoteVideoTrackConfig config;
  config.ssrc = 0x7001u;
  auto remote = ::rtc::scoped_refptr<RemoteVideoTrackImpl>(
      new ::rtc::RefCountedObject<RemoteVideoTrackImpl>(config));
  auto image = ::rtc::scoped_refptr<RemoteVideoTrackImageImpl>(
      new ::rtc::RefCountedObject<RemoteVideoTrackImageImpl>(config));
  ::rtc::scoped_refptr<VideoImageSenderImpl> sender(
      new ::rtc::RefCountedObject<VideoImageSenderImpl>());
  auto encoded = LocalVideoTrackEncodedImageImpl::create(sender, SenderOptions());
  auto direct = LocalVideoTrackDirectEncodedImageImpl::create(sender, SenderOptions());
  SimulcastStreamConfig simulcast;
  simulcast.dimensions = {320, 180};
  simulcast.bitrate = 90000;

  // Null arguments are refused after their trace line.
  EXPECT_FALSE(remote->addVideoFilter(nullptr, POSITION_POST_CAPTURER));
  EXPECT_FALSE(remote->removeVideoFilter(nullptr, POSITION_POST_CAPTURER));
  EXPECT_FALSE(remote->addRenderer(nullptr, POSITION_POST_FILTERS));
  EXPECT_FALSE(remote->removeRenderer(nullptr, POSITION_POST_FILTERS));
  EXPECT_EQ(0, remote->getState());
  EXPECT_EQ(-1, image->registerVideoEncodedImageReceiver(nullptr));
  EXPECT_EQ(-1, image->unregisterVideoEncodedImageReceiver(nullptr));
  for (LocalVideoTrackEncodedImageImpl* track :
       {static_cast<LocalVideoTrackEncodedImageImpl*>(encoded.get()),
        static_cast<LocalVideoTrackEncodedImageImpl*>(direct.get())}) {
    EXPECT_FALSE(track->addVideoFilter(nullptr, POSITION_PRE_ENCODER));
    EXPECT_FALSE(track->addRenderer(nullptr, POSITION_POST_CAPTURER));
  }
  EXPECT_EQ(-1, encoded->enableSimulcastStream(true, simulcast));
  EXPECT_EQ(-1, direct->enableSimulcastStream(false, simulcast));

  const std::string api = capture.apiText();
  const std::string r = pointerText(remote.get());
  const std::string i = pointerText(image.get());
  const std::string e = pointerText(encoded.get());
  const std::string d = pointerText(direct.get());
  const std::string expected[] = {
      "RemoteVideoTrackImpl::addVideoFilter(this:" + r + ", filter:(nil))",
      "RemoteVideoTrackImpl::removeVideoFilter(this:" + r + ", filter:(nil))",
      "RemoteVideoTrackImpl::addRenderer(this:" + r + ", videoRenderer:(nil))",
      "RemoteVideoTrackImpl::removeRenderer(this:" + r + ", videoRenderer:(nil))",
      "RemoteVideoTrackImpl::getState(this:" + r + ", void)",
      "RemoteVideoTrackImageImpl::registerVideoEncodedImageReceiver(this:" + i +
          ", videoReceiver:(nil))",
      "RemoteVideoTrackImageImpl::unregisterVideoEncodedImageReceiver(this:" + i +
          ", videoReceiver:(nil))",
      "LocalVideoTrackEncodedImageImpl::addVideoFilter(this:" + e + ", filter:(nil))",
      "LocalVideoTrackEncodedImageImpl::addRenderer(this:" + e + ", videoRenderer:(nil))",
      "LocalVideoTrackDirectEncodedImageImpl::addVideoFilter(this:" + d + ", filter:(nil))",
      "LocalVideoTrackDirectEncodedImageImpl::addRenderer(this:" + d + ", videoRenderer:(nil))",
      "LocalVideoTrackEncodedImageImpl::enableSimulcastStream(this:" + e +
          ", enabled:1, config:(dimensions:(width:320, height:180), bitrate:90000))",
      "LocalVideoTrackDirectEncodedImageImpl::enableSimulcastStream(this:" + d +
          ", enabled:0, config:(dimensions:(width:320, height:180), bitrate:90000))",
  };
  for (const std::string& line : expected) {
    EXPECT_EQ(1, occurrences(api, line)) << line << "\n" << api;
  }
  encoded = nullptr;
  direct = nullptr;
  sender->clearSinks();
}

class CountingObserver : public media::IVideoFrameObserver {
 public:
  bool onCaptureVideoFrame(media::base::VideoFrame&) override { return ++captured, true; }
  bool onRenderVideoFrame(uid_t, conn_id_t, media::base::VideoFrame&) override {
    return ++rendered, true;
  }
  int captured = 0;
  int rendered = 0;
};

TEST(VideoFrameTraceTest, ObserverSinkTracesItsFirstFramesAsTheCallback) {
  VideoFrameObserverImpl::trace_calls_.store(0);
  qovix::testing::LogCapture capture(0xFFFF);
  CountingObserver observer;
  VideoTrackInfo remote;
  remote.ownerUid = 3000000000u;
  remote.connectionId = 4;
  auto remote_sink = VideoFrameObserverImpl::create(&observer, remote);
  auto local_sink = VideoFrameObserverImpl::create(&observer, VideoTrackInfo());

  std::vector<uint8_t> planes(16 * 8 * 3 / 2, 0x10);
  media::base::VideoFrame frame;
  frame.type = 1;
  frame.width = 16;
  frame.height = 8;
  frame.yStride = 16;
  frame.uStride = 8;
  frame.vStride = 8;
  frame.yBuffer = planes.data();
  frame.uBuffer = planes.data() + 16 * 8;
  frame.vBuffer = frame.uBuffer + 8 * 4;
  frame.rotation = 270;
  EXPECT_EQ(0, remote_sink->onFrame(frame));
  EXPECT_EQ(0, local_sink->onFrame(frame));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, remote_sink->onFrame(frame));
  EXPECT_EQ(4, observer.rendered);
  EXPECT_EQ(1, observer.captured);

  const std::string& api = capture.apiText();
  EXPECT_NE(std::string::npos,
            api.find("VideoFrameObserverImpl::onFrame->onRenderVideoFrame(this:"))
      << api;
  EXPECT_NE(std::string::npos,
            api.find("ownerUid:3000000000, connectionId:4, VideoFrame(width:16, height:8, "
                     "rotation:270))"))
      << api;
  EXPECT_NE(std::string::npos,
            api.find("ownerUid:0, connectionId:0, VideoFrame(width:16, height:8, rotation:270))"))
      << api;
  EXPECT_EQ(3, occurrences(api, "VideoFrameObserverImpl::onFrame->onRenderVideoFrame(")) << api;
  EXPECT_EQ(1, occurrences(api, "... (ignore to avoid too many logs)")) << api;
}

TEST(VideoFrameTraceTest, SendersTraceTheirFirstPushesWithTheirValues) {
  VideoFrameSenderImpl::trace_calls_.store(0);
  VideoImageSenderImpl::trace_calls_.store(0);
  qovix::testing::LogCapture capture(0xFFFF);
  ::rtc::scoped_refptr<VideoFrameSenderImpl> frames(
      new ::rtc::RefCountedObject<VideoFrameSenderImpl>());
  ::rtc::scoped_refptr<VideoImageSenderImpl> images(
      new ::rtc::RefCountedObject<VideoImageSenderImpl>());
  struct Sink : public IVideoFrameSenderSink {
    int onVideoFrame(const webrtc::VideoFrame&) override { return ++frames, 0; }
    int frames = 0;
  } sink;
  frames->addSink(&sink);

  std::vector<uint8_t> pixels(8 * 4 * 2, 0x80);
  util::ExternalVideoFrame raw;
  raw.buffer = pixels.data();
  raw.stride = 8;
  raw.height = 4;
  raw.rotation = 90;
  EXPECT_EQ(0, frames->sendVideoFrame(raw));
  raw.format = util::ExternalVideoFrame::kI422;
  raw.rotation = 0;
  EXPECT_EQ(0, frames->sendVideoFrame(raw));
  raw.format = util::ExternalVideoFrame::kI420;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, frames->sendVideoFrame(raw));
  const int refused = frames->sendVideoFrame(util::ExternalVideoFrame());
  EXPECT_NE(0, refused);
  EXPECT_EQ(5, sink.frames) << "the refused frame reaches no sink";

  const uint8_t bytes[3] = {1, 2, 3};
  EncodedVideoFrameInfo info;
  info.codecType = 2;
  info.width = 320;
  info.height = 180;
  info.framesPerSecond = 15;
  info.frameType = 3;
  info.rotation = 180;
  info.trackId = 7;
  info.captureTimeMs = 1234;
  info.uid = 4000000000u;
  EXPECT_FALSE(images->sendEncodedVideoImage(nullptr, 0, info)) << "traced, then refused";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(images->sendEncodedVideoImage(bytes, 3, info));
  frames->clearSinks();

  const std::string& api = capture.apiText();
  const std::string& sdk = capture.text();
  EXPECT_NE(std::string::npos,
            api.find("videoFrame:(width:8, height:4, rotation:90, ntp_time:0, is_fake_422:0))"))
      << api;
  EXPECT_NE(std::string::npos, api.find(", is_fake_422:1))")) << api;
  EXPECT_EQ(3, occurrences(api, "VideoFrameSenderImpl::sendVideoFrame(this:")) << api;
  EXPECT_NE(std::string::npos,
            api.find("imageBuffer:(nil), length:0, videoEncodedFrameInfo:(codecType:2, "
                     "width:320, height:180, framesPerSecond:15, frameType:3, rotation:180, "
                     "trackId:7, renderTimeMs:1234, internalSendTs:0, uid:4000000000))"))
      << api;
  EXPECT_EQ(1, occurrences(api, ", length:3, videoEncodedFrameInfo:(")) << api;
  EXPECT_EQ(3, occurrences(api, "VideoImageSenderImpl::sendEncodedVideoImage(this:")) << api;
  EXPECT_EQ(2, occurrences(api, "... (ignore to avoid too many logs)")) << api;
  EXPECT_NE(std::string::npos, sdk.find("[VFS]: failed to convert external video frame, err:" +
                                        std::to_string(refused)))
      << sdk;
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
