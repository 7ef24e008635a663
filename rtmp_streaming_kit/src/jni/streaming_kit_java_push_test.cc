// M4 from Java: the Java stand-in makes the real kit through the natives,
// pushes a test pattern and a tone to nginx for six seconds (a second start
// on the way is refused), stops and destroys; ffprobe then reads nginx's
// recording. The stream key shows nowhere but in the URL nginx was given.

#include <jni.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "rtmp_streaming_kit/src/jni/streaming_kit_natives.h"
#include "rtmp_streaming_kit/src/main/video_stream_manager.h"
#include "sek_sdk/src/utils/utilities_context.h"
#include "testing/jvm/jni_test.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kStream[] = "javaKeyCanary41c9";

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
    // The sender writes each NAL unit of a frame as a tag of its own.
    if (!packets.empty() && packets.back().type == packet.type &&
        packets.back().pts == packet.pts) {
      packets.back().key = packets.back().key || packet.key;
      continue;
    }
    packets.push_back(packet);
  }
  return packets;
}

std::vector<double> timesOf(const std::vector<Packet>& packets, const std::string& type) {
  std::vector<double> times;
  for (const Packet& p : packets) {
    if (p.type == type && (times.empty() || times.back() != p.pts)) times.push_back(p.pts);
  }
  return times;
}

class StreamingKitJavaPushTest : public testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    static const int kRegistered = registerStreamingKitNatives(env_);
    ASSERT_EQ(kRegistered, 0);
    commons::initUtilities();
  }
  void TearDown() override {
    commons::uninitUtilities();
    JniTest::TearDown();
  }
};

TEST_F(StreamingKitJavaPushTest, JavaPushesSixSecondsToNginx) {
  testing::LogCapture log(0xFFFF);
  testing::ScopedTempDir temp("java_push");
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();

  jclass handler_class = env_->FindClass("io/qovix/testing/RecordingStreamingHandler");
  jobject handler =
      env_->NewObject(handler_class, env_->GetMethodID(handler_class, "<init>", "()V"));
  jclass run_class = env_->FindClass("io/qovix/testing/StreamingPushRun");
  jmethodID push = env_->GetStaticMethodID(
      run_class, "push",
      "(Ljava/lang/String;ILio/qovix/testing/RecordingStreamingHandler;)Ljava/lang/String;");
  ASSERT_NE(push, nullptr);
  auto outcome = static_cast<jstring>(env_->CallStaticObjectMethod(
      run_class, push, env_->NewStringUTF(nginx.url(kStream).c_str()), jint{6}, handler));
  ASSERT_FALSE(env_->ExceptionCheck());
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(webrtc::JavaToStdString(env_, outcome), "ok");
  ASSERT_TRUE(nginx.waitForLog("deleteStream")) << nginx.errorLog();
  // The recording is closed with the stream. nginx was started from a JVM
  // thread, which blocks SIGQUIT (the VM's own dump signal) and so passes
  // that mask on: it is ended with SIGTERM.
  ASSERT_TRUE(nginx.stopNow()) << nginx.errorLog();

  auto calls_text = static_cast<jstring>(env_->CallObjectMethod(
      handler, env_->GetMethodID(handler_class, "calls", "()Ljava/lang/String;")));
  ASSERT_FALSE(env_->ExceptionCheck());
  const std::string calls = webrtc::JavaToStdString(env_, calls_text);
  EXPECT_EQ(calls.rfind("state 1\nsuccess\nfailure 3 streaming is already started", 0), 0u)
      << calls;

  const std::string recording = nginx.recordPath(kStream);
  const testing::PeerRun streams =
      testing::runPeer({"ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_type,codec_name,profile,width,height,sample_rate,channels",
                        "-of", "default=nw=1", recording},
                       std::chrono::seconds(60));
  EXPECT_NE(streams.output.find("codec_name=h264"), std::string::npos) << streams.output;
  EXPECT_NE(streams.output.find("width=640\nheight=360"), std::string::npos) << streams.output;
  EXPECT_NE(streams.output.find("codec_name=aac\nprofile=LC"), std::string::npos) << streams.output;
  EXPECT_NE(streams.output.find("sample_rate=44100\nchannels=1"), std::string::npos)
      << streams.output;

  const std::vector<Packet> packets = probePackets(recording);
  const std::vector<double> video = timesOf(packets, "video");
  const std::vector<double> audio = timesOf(packets, "audio");
  ASSERT_GE(video.size(), 2u);
  ASSERT_GE(audio.size(), 2u);
  for (const std::vector<double>* times : {&video, &audio}) {
    for (size_t i = 1; i < times->size(); ++i) ASSERT_GT((*times)[i], (*times)[i - 1]) << i;
    EXPECT_GE(times->back() - times->front(), 5.0);
  }
  const double fps = (video.size() - 1) / (video.back() - video.front());
  EXPECT_NEAR(fps, 15.0, 1.0);

  // Key frames at the manager's interval: each is the first frame more
  // than the interval after the one before, however the frames were paced.
  const double interval = rtmp::RtmpVideoStreamManager::kKeyFrameIntervalMs / 1000.0;
  constexpr double kMsRounding = 0.0015;
  std::vector<const Packet*> video_packets;
  for (const Packet& packet : packets) {
    if (packet.type == "video") video_packets.push_back(&packet);
  }
  ASSERT_TRUE(video_packets.front()->key);
  ASSERT_GE(video_packets.size(), 2u);
  // The stream's time base is the first frame sent, often audio's: a first
  // picture encoded after it is written at 0 instead of a little before.
  // Measure from where that picture belongs, one frame period (the pusher's
  // whole milliseconds) before the second.
  double last_key = std::min(video_packets[0]->pts, video_packets[1]->pts - 0.066);
  int keys = 1;
  for (size_t i = 1; i < video_packets.size(); ++i) {
    const double since = video_packets[i]->pts - last_key;
    // Within a rounding of the interval either answer is right.
    if (since > interval + kMsRounding) {
      EXPECT_TRUE(video_packets[i]->key) << "frame " << i << ", " << since << " s after a key";
    } else if (since <= interval - kMsRounding) {
      EXPECT_FALSE(video_packets[i]->key) << "frame " << i << ", " << since << " s after a key";
    }
    if (video_packets[i]->key) {
      last_key = video_packets[i]->pts;
      ++keys;
    }
  }
  EXPECT_GE(keys, 2);

  EXPECT_EQ(calls.find(kStream), std::string::npos);
  EXPECT_EQ(log.text().find(kStream), std::string::npos);
  EXPECT_EQ(log.apiText().find(kStream), std::string::npos);
  EXPECT_NE(log.text().find("[StreamingKit]"), std::string::npos);
}

}  // namespace
}  // namespace streaming
}  // namespace qovix
