// M4 from Java: the Java stand-in makes the real kit through the natives,
// pushes a test pattern and a tone to nginx for six seconds (a second start
// on the way is refused), stops and destroys; ffprobe then reads nginx's
// recording. The stream key shows nowhere but in the URL nginx was given.
// Then the product's devices: the kit's camera (the Java camera stand-in
// under the SDK's camera node) and microphone (the Java recorder playing a
// WAV) are streamed to nginx with nothing pushed.

#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/video_capture/android/video_capture_android.h"
#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"
#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "platform/context/context_provider.h"
#include "rtmp_streaming_kit/src/jni/streaming_kit_natives.h"
#include "rtmp_streaming_kit/src/main/video_stream_manager.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/sys/android/android_capture_install.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/jvm/jni_test.h"
#include "testing/mediacodec/stand_in_codec_natives.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kStream[] = "javaKeyCanary41c9";

// Whole milliseconds in the recording's times.
constexpr double kMsRounding = 0.0015;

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

// How a source delivers its pictures.
struct PictureSource {
  // Key frames may come this much before the interval. A live camera's
  // may come any time: the encoder also keys by its own count of two
  // seconds' frames, which the camera's clock and the frames a loaded
  // machine drops move.
  double early;
  // The lowest frame rate accepted: a live camera's pipeline drops frames
  // while the machine cannot keep up, pushed frames are all encoded.
  double minFps;
  // Where the first picture belongs is known only for pushed frames (one
  // period before the second); a camera's interval is checked from its
  // second key on.
  bool steadyFirstPicture;
};

// What a live push of the kit records: H.264 640x360 at 15 fps (at most;
// at least `source.minFps`) and AAC-LC 44.1 kHz mono, strictly increasing
// times, at least 5 s of both, and key frames at the video stream manager's
// interval: each the first frame past it, none more than `source.early`
// seconds before it.
void expectLiveRecording(const std::string& recording, const PictureSource& source) {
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
  EXPECT_LE(fps, 16.0);
  EXPECT_GE(fps, source.minFps);

  // Key frames at the manager's interval: each is the first frame more
  // than the interval after the one before, however the frames were paced.
  const double interval = rtmp::RtmpVideoStreamManager::kKeyFrameIntervalMs / 1000.0;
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
    const bool timed = keys > 1 || source.steadyFirstPicture;
    // Within a rounding of the interval either answer is right.
    if (timed && since > interval + kMsRounding) {
      EXPECT_TRUE(video_packets[i]->key) << "frame " << i << ", " << since << " s after a key";
    } else if (timed && since <= interval - source.early) {
      EXPECT_FALSE(video_packets[i]->key) << "frame " << i << ", " << since << " s after a key";
    }
    if (video_packets[i]->key) {
      last_key = video_packets[i]->pts;
      ++keys;
    }
  }
  EXPECT_GE(keys, 2);
}

// ffmpeg's overall RMS level (dB) of the recording's audio between `from`
// and `from` + `seconds`; NaN when it cannot be read (`log` then tells why).
double audioRmsDb(const std::string& recording, double from, double seconds, std::string* log) {
  const testing::PeerRun run = testing::runPeer(
      {"ffmpeg", "-v", "info", "-nostats", "-ss", std::to_string(from), "-t",
       std::to_string(seconds), "-i", recording, "-map", "0:a", "-af", "astats", "-f", "null", "-"},
      std::chrono::seconds(120));
  *log = "exit " + std::to_string(run.exit_code) + ": " + run.error_output;
  const std::string& text = run.error_output;
  const size_t overall = text.find("Overall");
  const size_t at = text.find("RMS level dB:", overall == std::string::npos ? 0 : overall);
  if (run.exit_code != 0 || at == std::string::npos) return NAN;
  return std::stod(text.substr(at + 13));
}

class StreamingKitJavaPushTest : public testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    static const int kRegistered = registerStreamingKitNatives(env_);
    ASSERT_EQ(kRegistered, 0);
    commons::initUtilities();
  }
  // The kit starts the SDK service, which takes its folders from the
  // application's context and moves the SDK log into the configuration
  // folder: the capture's folder keeps it readable.
  static void useFolder(const std::string& folder) {
    auto provider = std::make_shared<platform::LinuxContextProvider>();
    provider->setFolders(folder, folder, "");
    platform::setContextProvider(provider);
  }
  void TearDown() override {
    platform::setContextProvider(nullptr);
    commons::uninitUtilities();
    JniTest::TearDown();
  }
  // Java's StreamingPushRun.pushEncoded to `url`: its outcome ("ok" or what
  // failed); *handler keeps the kit's callbacks.
  std::string pushFromJava(const std::string& url, int seconds, int encoding_mode,
                           jobject* handler) {
    jclass handler_class = env_->FindClass("io/qovix/testing/RecordingStreamingHandler");
    *handler = env_->NewObject(handler_class, env_->GetMethodID(handler_class, "<init>", "()V"));
    jclass run_class = env_->FindClass("io/qovix/testing/StreamingPushRun");
    jmethodID push = env_->GetStaticMethodID(
        run_class, "pushEncoded",
        "(Ljava/lang/String;ILio/qovix/testing/RecordingStreamingHandler;I)Ljava/lang/String;");
    if (push == nullptr) return "no pushEncoded";
    auto outcome = static_cast<jstring>(
        env_->CallStaticObjectMethod(run_class, push, env_->NewStringUTF(url.c_str()),
                                     jint{seconds}, *handler, jint{encoding_mode}));
    if (env_->ExceptionCheck()) {
      env_->ExceptionDescribe();
      env_->ExceptionClear();
      return "Java raised";
    }
    return outcome == nullptr ? "no outcome" : webrtc::JavaToStdString(env_, outcome);
  }
};

TEST_F(StreamingKitJavaPushTest, JavaPushesSixSecondsToNginx) {
  testing::LogCapture log(0xFFFF);
  useFolder(log.folder());
  testing::ScopedTempDir temp("java_push");
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();

  jobject handler = nullptr;
  EXPECT_EQ(pushFromJava(nginx.url(kStream), 6, 2, &handler), "ok");
  jclass handler_class = env_->GetObjectClass(handler);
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
  expectLiveRecording(recording, PictureSource{kMsRounding, 14.0, true});

  EXPECT_EQ(calls.find(kStream), std::string::npos);
  // From initialisation on the kit logs into its own file.
  const std::string kit_log = log.fileText("streaming-kit.log");
  EXPECT_NE(kit_log.find("[StreamingKit] initialize streaming kit success"), std::string::npos);
  EXPECT_EQ(kit_log.find(kStream), std::string::npos);
  EXPECT_EQ(log.text().find(kStream), std::string::npos);
  EXPECT_EQ(log.apiText().find(kStream), std::string::npos);
}

// The kit's video through MediaCodec: what the library's load hook installs
// (the Java video codecs) puts the MediaCodec stand-in behind the kit's
// encoder factory, and nginx's recording decodes whole.
TEST_F(StreamingKitJavaPushTest, JavaPushThroughMediaCodecToNginx) {
  testing::LogCapture log(0xFFFF);
  useFolder(log.folder());
  testing::registerStandInCodecNatives(env_);
  rtc::installJavaVideoCodecs();
  jclass encoder_class = env_->FindClass("io/qovix/base/internal/video/MediaCodecVideoEncoder");
  jfieldID inputs = env_->GetStaticFieldID(encoder_class, "encodedInputs", "I");
  const jint inputs_before = env_->GetStaticIntField(encoder_class, inputs);
  testing::ScopedTempDir temp("java_push_mediacodec");
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();

  jobject handler = nullptr;
  const std::string outcome = pushFromJava(nginx.url(kStream), 3, 1, &handler);
  // The process's codec slots go back to the software encoders.
  webrtc::SetEngineVideoEncoderFactoryMaker(nullptr);
  rtc::VideoDecoderNode::setDecoderFactoryMaker(nullptr);
  EXPECT_EQ(outcome, "ok");
  ASSERT_TRUE(nginx.waitForLog("deleteStream")) << nginx.errorLog();
  ASSERT_TRUE(nginx.stopNow()) << nginx.errorLog();

  const jint encoded = env_->GetStaticIntField(encoder_class, inputs) - inputs_before;
  EXPECT_GE(encoded, 3 * 15 / 2) << "frames the MediaCodec encoder took";
  // Every picture of the recording decodes, about as many as MediaCodec
  // encoded.
  const std::string recording = nginx.recordPath(kStream);
  const testing::PeerRun decode = testing::runPeer(
      {"ffmpeg", "-v", "error", "-xerror", "-i", recording, "-map", "0:v", "-f", "null", "-"},
      std::chrono::seconds(60));
  EXPECT_EQ(decode.exit_code, 0) << decode.error_output;
  EXPECT_EQ(decode.error_output, "");
  int pictures = 0;
  for (const Packet& packet : probePackets(recording)) pictures += packet.type == "video" ? 1 : 0;
  EXPECT_GE(pictures, encoded * 9 / 10);
}

TEST_F(StreamingKitJavaPushTest, CameraAndMicrophoneStreamToNginx) {
  testing::LogCapture log(0xFFFF);
  useFolder(log.folder());
  // What the product's JNI_OnLoad and context provider do: the voice
  // engine's VM and the capture natives.
  webrtc::JVM::Initialize(testing::testJavaVm());
  static const bool kCaptureNatives = [this] {
    webrtc::videocapturemodule::RegisterCaptureNatives(env_);
    return true;
  }();
  ASSERT_TRUE(kCaptureNatives);
  testing::ScopedTempDir temp("kit_devices");
  // Seven seconds of a 1 kHz sine at -9 dBFS peak (-12 dB RMS), 48 kHz mono
  // as the recorder stand-in records.
  const std::string wav = temp.file("microphone.wav");
  const testing::PeerRun sox = testing::runPeer({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16",
                                                 wav, "synth", "7", "sine", "1000", "gain", "-9"},
                                                std::chrono::seconds(60));
  ASSERT_EQ(sox.exit_code, 0) << sox.error_output;
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();

  jclass handler_class = env_->FindClass("io/qovix/testing/RecordingStreamingHandler");
  jobject handler =
      env_->NewObject(handler_class, env_->GetMethodID(handler_class, "<init>", "()V"));
  jclass run_class = env_->FindClass("io/qovix/testing/StreamingDevicesRun");
  jmethodID stream = env_->GetStaticMethodID(
      run_class, "stream",
      "(Ljava/lang/String;Ljava/lang/String;Lio/qovix/testing/RecordingStreamingHandler;)"
      "Ljava/lang/String;");
  ASSERT_NE(stream, nullptr);
  auto outcome = static_cast<jstring>(env_->CallStaticObjectMethod(
      run_class, stream, env_->NewStringUTF(nginx.url(kStream).c_str()),
      env_->NewStringUTF(wav.c_str()), handler));
  if (env_->ExceptionCheck()) env_->ExceptionDescribe();
  ASSERT_FALSE(env_->ExceptionCheck());
  webrtc::JVM::Uninitialize();
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(webrtc::JavaToStdString(env_, outcome), "ok");
  ASSERT_TRUE(nginx.waitForLog("deleteStream")) << nginx.errorLog();
  ASSERT_TRUE(nginx.stopNow()) << nginx.errorLog();

  auto calls_text = static_cast<jstring>(env_->CallObjectMethod(
      handler, env_->GetMethodID(handler_class, "calls", "()Ljava/lang/String;")));
  ASSERT_FALSE(env_->ExceptionCheck());
  const std::string calls = webrtc::JavaToStdString(env_, calls_text);
  EXPECT_EQ(calls.rfind("state 1\nsuccess", 0), 0u) << calls;

  const std::string recording = nginx.recordPath(kStream);
  expectLiveRecording(
      recording,
      PictureSource{rtmp::RtmpVideoStreamManager::kKeyFrameIntervalMs / 1000.0, 2.0, false});
  // The microphone's tone, not silence: its level survives the AAC encoder.
  std::string astats;
  const double level = audioRmsDb(recording, 1.0, 3.0, &astats);
  ASSERT_FALSE(std::isnan(level)) << astats;
  EXPECT_NEAR(level, -12.0, 1.5);
  EXPECT_EQ(log.text().find(kStream), std::string::npos);
  EXPECT_EQ(log.fileText("streaming-kit.log").find(kStream), std::string::npos);
}

}  // namespace
}  // namespace streaming
}  // namespace qovix
