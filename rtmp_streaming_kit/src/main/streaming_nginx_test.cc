// The whole road against nginx's RTMP module: test tracks feed the stream
// managers, the connection pushes through the real sender, nginx records,
// and ffprobe reads the recording.
#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtmp_streaming_kit/src/main/parameters_checker.h"
#include "rtmp_streaming_kit/src/main/rtmp_connection_impl.h"
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_impl.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/streaming_tracks/test_stream_tracks.h"

namespace qovix {
namespace rtmp {
namespace {

using qovix::testing::Notifier;
using qovix::testing::runOnMajorWorker;

constexpr char kStream[] = "roadCanary5e1b";
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;

class StateRecorder : public IRtmpConnectionObserver {
 public:
  void onConnected(const RtmpConnectionInfo& info) override { add(info.state); }
  void onDisconnected(const RtmpConnectionInfo& info) override { add(info.state); }
  void onReconnecting(const RtmpConnectionInfo& info) override { add(info.state); }
  void onConnectionLost(const RtmpConnectionInfo& info) override { add(info.state); }
  void onConnectionFailure(const RtmpConnectionInfo& info, int) override { add(info.state); }
  void add(int state) {
    notifier.update([&] { states.push_back(state); });
  }
  bool waitFor(int state, int times) {
    return notifier.waitUntil(
        [&] { return std::count(states.begin(), states.end(), state) >= times; });
  }
  bool seen(int state) {
    auto lock = notifier.lock();
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  Notifier notifier;
  std::vector<int> states;
};

struct Packet {
  std::string type;
  double pts = 0;
  bool key = false;
};

std::vector<Packet> probePackets(const std::string& path) {
  const testing::PeerRun run =
      testing::runPeer({"ffprobe", "-v", "error", "-show_entries",
                        "packet=codec_type,pts_time,flags", "-of", "csv=p=0", path},
                       std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  std::vector<Packet> packets;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Packet packet;
    std::string pts;
    std::string flags;
    std::getline(fields, packet.type, ',');
    std::getline(fields, pts, ',');
    std::getline(fields, flags, ',');
    if (pts.empty() || pts == "N/A") continue;
    packet.pts = std::stod(pts);
    packet.key = flags.find('K') != std::string::npos;
    packets.push_back(packet);
  }
  return packets;
}

// The packets of one kind. Each picture is one tag, whole: two video
// packets with one timestamp would be a picture split in two.
std::vector<Packet> framesOf(const std::vector<Packet>& packets, const std::string& type) {
  std::vector<Packet> frames;
  for (const Packet& p : packets) {
    if (p.type == type) frames.push_back(p);
  }
  return frames;
}

std::string probeStreams(const std::string& path) {
  const testing::PeerRun run =
      testing::runPeer({"ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_type,codec_name,profile,width,height,sample_rate,channels",
                        "-of", "default=nw=1", path},
                       std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  return run.output;
}

class StreamingRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    ASSERT_TRUE(nginx_.start()) << nginx_.errorLog();
    auto factory = [this] {
      sender_ = new RtmpSenderImpl();
      return std::shared_ptr<IRtmpSender>(sender_, [](IRtmpSender* s) { s->release(); });
    };
    runOnMajorWorker(
        [&] { connection_ = new ::rtc::RefCountedObject<RtmpConnectionImpl>(&tracks_, factory); });

    audio_.sampleRateHz = 44100;
    audio_.numberOfChannels = 1;
    audio_.bitrate = 64;
    AudioParametersChecker::check(&audio_);
    video_.width = kWidth;
    video_.height = kHeight;
    video_.framerate = kFps;
    video_.bitrate = 800;
    video_.orientationMode = 0;
    video_.videoEncodingMode = 2;
    VideoParametersChecker::check(&video_, false);
    int result = -1;
    runOnMajorWorker([&] {
      result = connection_->initialize(audio_, video_);
      RtmpUserImpl* user = connection_->getRtmpUser();
      if (result == 0) result = user->setAudioStreamConfiguration(audio_);
      if (result == 0) result = user->setVideoStreamConfiguration(video_);
      if (result == 0) result = user->setAudioEnabled(AUDIO_TYPE_RECORDING, true);
      if (result == 0) result = user->setVideoEnabled(VIDEO_TYPE_CAMERA, true);
    });
    ASSERT_EQ(result, 0);
    ASSERT_EQ(connection_->registerObserver(&states_), 0);
    runOnMajorWorker([&] { result = connection_->connect(nginx_.url(kStream).c_str()); });
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(states_.waitFor(kConnectionConnected, 1)) << nginx_.errorLog();
    runOnMajorWorker([&] {
      result = connection_->getRtmpUser()->publishAudio(nullptr);
      if (result == 0) result = connection_->getRtmpUser()->publishVideo(nullptr);
    });
    ASSERT_EQ(result, 0);
  }
  void TearDown() override {
    if (connection_) {
      connection_->unregisterObserver(&states_);
      runOnMajorWorker([&] { connection_ = nullptr; });
    }
    commons::uninitUtilities();
  }

  // Pushes `ms` of tone and test pattern from the capture time `*clock_ms`
  // on, in capture order. Each video frame is encoded before the next one
  // goes in, so none is dropped for a busy encoder.
  void push(int64_t* clock_ms, int ms) {
    for (int t = 0; t < ms; t += 10) {
      const int64_t now = *clock_ms + t;
      rtc::AudioPcmFrame frame = testing::toneFrame(44100, 1, static_cast<int>(now / 10));
      frame.captureTimestamp = static_cast<uint32_t>(now);
      tracks_.pushAudio(AUDIO_TYPE_RECORDING, frame);
      // Frame k of the video is due at k x 1000 / 15 ms.
      const int64_t frame_index = (now * kFps + 999) / 1000;
      if (frame_index * 1000 / kFps >= now && frame_index * 1000 / kFps < now + 10) {
        tracks_.pushVideo(VIDEO_TYPE_CAMERA,
                          testing::patternFrame(kWidth, kHeight, static_cast<int>(frame_index),
                                                frame_index * 1000000 / kFps));
        connection_->getRtmpUser()->videoManager()->flushEncoderQueue();
      }
    }
    *clock_ms += ms;
    runOnMajorWorker([] {});
    sender_->flushForTesting();
  }
  void finish() {
    runOnMajorWorker([&] { connection_->disconnect(); });
    ASSERT_TRUE(nginx_.waitForLog("deleteStream")) << nginx_.errorLog();
    ASSERT_TRUE(nginx_.stop()) << nginx_.errorLog();
  }

  testing::LogCapture log_;
  testing::ScopedTempDir temp_{"streaming_road"};
  testing::NginxRtmpServer nginx_{temp_.path()};
  testing::TestStreamTracks tracks_;
  StateRecorder states_;
  AudioStreamConfiguration audio_;
  VideoStreamConfiguration video_;
  RtmpSenderImpl* sender_ = nullptr;
  ::rtc::scoped_refptr<RtmpConnectionImpl> connection_;
};

TEST_F(StreamingRoadTest, RecordingHoldsTheConfiguredStreams) {
  int64_t clock_ms = 10000;
  push(&clock_ms, 3000);
  finish();

  const std::string streams = probeStreams(nginx_.recordPath(kStream));
  EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
  EXPECT_NE(streams.find("width=640\nheight=360"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_name=aac\nprofile=LC"), std::string::npos) << streams;
  EXPECT_NE(streams.find("sample_rate=44100\nchannels=1"), std::string::npos) << streams;

  const std::vector<Packet> packets = probePackets(nginx_.recordPath(kStream));
  const std::vector<Packet> video = framesOf(packets, "video");
  const std::vector<Packet> audio = framesOf(packets, "audio");
  // 45 frames pushed; the last may still wait in the sender when it stops.
  ASSERT_GE(video.size(), 44u);
  ASSERT_LE(video.size(), 45u);
  // 3 s are 129 frames of 1024 samples, less the encoder's delay and what
  // the sender still held when it stopped.
  ASSERT_GE(audio.size(), 120u);
  EXPECT_NEAR((audio.back().pts - audio.front().pts) / (audio.size() - 1), 1024.0 / 44100, 0.001);
  for (const std::vector<Packet>* list : {&video, &audio}) {
    for (size_t i = 1; i < list->size(); ++i) {
      ASSERT_GT((*list)[i].pts, (*list)[i - 1].pts) << i;
    }
  }
  // 15 frames a second, a key frame about every 2 s.
  EXPECT_NEAR((video.back().pts - video.front().pts) / (video.size() - 1), 1.0 / kFps, 0.002);
  EXPECT_TRUE(video.front().key);
  std::vector<double> keys;
  for (const Packet& p : video) {
    if (p.key) keys.push_back(p.pts);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NEAR(keys[1] - keys[0], 2.0, 0.1);
  // The stream key went to nginx but never to the log.
  EXPECT_EQ(log_.text().find(kStream), std::string::npos);
}

TEST_F(StreamingRoadTest, ServerRestartReconnectsAndTheRecordingGoesOn) {
  int64_t clock_ms = 10000;
  push(&clock_ms, 1000);
  ASSERT_TRUE(nginx_.stopNow());
  // Frames written to the dead connection fail: the sender reconnects.
  for (int i = 0; i < 600 && !states_.seen(kConnectionReconnecting); ++i) push(&clock_ms, 100);
  ASSERT_TRUE(states_.waitFor(kConnectionReconnecting, 1));
  ASSERT_TRUE(nginx_.restart()) << nginx_.errorLog();
  ASSERT_TRUE(states_.waitFor(kConnectionConnected, 2)) << nginx_.errorLog();
  push(&clock_ms, 2000);
  finish();

  const std::vector<Packet> packets = probePackets(nginx_.recordPath(kStream));
  const std::vector<Packet> video = framesOf(packets, "video");
  const size_t audio = framesOf(packets, "audio").size();
  // The session after the restart: about 2 s, opening on a key frame.
  ASSERT_GE(video.size(), 28u);
  EXPECT_TRUE(video.front().key);
  EXPECT_GE(audio, 80u);
  EXPECT_EQ(log_.text().find(kStream), std::string::npos);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
