// A video call between an engine of this process (1001, through the facade)
// and a Java application in a `java` process of its own (1003, -Xcheck:jni)
// that loads the product library and the MediaCodec stand-ins' codec engine
// (io.qovix.testing.JavaVideoCall). Each pushes its moving pattern and
// renders the other's; the rendered pictures are paired with their sources
// and scored by PSNR. Through the library's load hook Java's side encodes
// through the MediaCodec encoder (unless "engine.video.enable_hw_encoder"
// is false, set as a JSON bool) and decodes through Java's decoder factory, and its camera,
// renderer and hardware encoder all get the EGL provider's context. The
// software case pushes its frames turned a quarter (a portrait buffer
// marked with rotation 90) under a fixed landscape orientation: Java's frame
// rotator turns them upright on the way to the encoder, and the pictures
// this side decodes are the pattern's, whole and landscape.
//
// Then the streaming kit's camera in a `java` process
// (io.qovix.testing.JavaCameraStream): its texture frames are streamed to
// nginx mirrored at half their size, Java's texture buffers doing the
// crop-and-scale and the mirror, and nginx's recording is decoded whole.

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/video_exchange.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kJavaUid = 1003;
constexpr int kFrames = 2 * kVideoFps;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value after "key " on the Java program's line of that key.
std::string lineValue(const std::string& output, const std::string& key) {
  const std::string prefix = "\n" + key + " ";
  const size_t at = ("\n" + output).find(prefix);
  if (at == std::string::npos) return "(no line)";
  const size_t start = at + prefix.size() - 1;
  return output.substr(start, output.find('\n', start) - start);
}

// The number on that line, or -1 when there is none.
int lineNumber(const std::string& output, const std::string& key) {
  const std::string value = lineValue(output, key);
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);  // NOLINT(google-runtime-int)
  return value.empty() || *end != '\0' ? -1 : static_cast<int>(number);
}

// The Java camera stand-in's picture `index` (w x h I420): Y rises along
// rows and columns, U carries the index, V the chroma row.
std::vector<uint8_t> cameraPattern(int index, int width, int height) {
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  std::vector<uint8_t> picture(width * height + 2 * cw * ch);
  uint8_t* y = picture.data();
  uint8_t* u = y + width * height;
  uint8_t* v = u + cw * ch;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) y[row * width + col] = (col + row + index) & 0xff;
  }
  for (int row = 0; row < ch; ++row) {
    for (int col = 0; col < cw; ++col) {
      u[row * cw + col] = (64 + index) & 0xff;
      v[row * cw + col] = (128 + row) & 0xff;
    }
  }
  return picture;
}

// `picture` (w x h I420), mirrored left to right when asked, box-scaled to
// out_w x out_h.
std::vector<uint8_t> shownAs(const std::vector<uint8_t>& picture, int w, int h, bool mirrored,
                             int out_w, int out_h) {
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  std::vector<uint8_t> source = picture;
  if (mirrored) {
    libyuv::I420Mirror(picture.data(), w, picture.data() + w * h, cw,
                       picture.data() + w * h + cw * ch, cw, source.data(), w,
                       source.data() + w * h, cw, source.data() + w * h + cw * ch, cw, w, h);
  }
  const int ocw = (out_w + 1) / 2;
  const int och = (out_h + 1) / 2;
  std::vector<uint8_t> out(out_w * out_h + 2 * ocw * och);
  libyuv::I420Scale(source.data(), w, source.data() + w * h, cw, source.data() + w * h + cw * ch,
                    cw, w, h, out.data(), out_w, out.data() + out_w * out_h, ocw,
                    out.data() + out_w * out_h + ocw * och, ocw, out_w, out_h, libyuv::kFilterBox);
  return out;
}

// PSNR over all samples of two pictures of the same size.
double psnrOf(const uint8_t* a, const uint8_t* b, size_t size) {
  double squared = 0;
  for (size_t i = 0; i < size; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    squared += d * d;
  }
  const double mse = squared / static_cast<double>(size);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class JavaProcessVideoTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }
  void SetUp() override {
    ASSERT_TRUE(readJavaJoinProgram(buildDir(), &java_)) << buildDir() << "/java/java_join.txt";
    ASSERT_TRUE(servers_.start());
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
  }
  void TearDown() override {
    exchange_.stop();
    platform::setContextProvider(nullptr);
    spdlog::shutdown();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_java_video"};
  JavaJoinProgram java_;
  JoinStandIns servers_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  EngineMediaExchange exchange_;
};

TEST_P(JavaProcessVideoTest, JavaEncodesAndDecodesThroughItsCodecs) {
  const bool hardware = GetParam();
  exchange_.useRemotePeer(kJavaUid);
  ASSERT_EQ(exchange_.start(folder_.path(), kFrames), "");

  const std::string ca_file = folder_.file("ca.pem");
  {
    std::ofstream ca(ca_file, std::ios::binary);
    ca << testPki().ca_pem;
  }
  const std::string java_folder = folder_.file("java");
  const std::string rendered_file = folder_.file("java_rendered.yuv");
  std::vector<std::string> argv = javaCommand(java_, "io.qovix.testing.JavaVideoCall");
  argv.insert(argv.end(), {"--library",
                           java_.library,
                           "--codecs",
                           buildDir() + "/java/libqovix_mediacodec_stand_in.so",
                           "--folder",
                           java_folder,
                           "--uid",
                           std::to_string(kJavaUid),
                           "--peer",
                           std::to_string(kEngineUidA),
                           "--pattern",
                           exchange_.peerPatternFile(),
                           "--frames",
                           std::to_string(kFrames),
                           "--expect-rendered",
                           std::to_string(kFrames * 2 / 3),
                           "--rendered",
                           rendered_file,
                           "--parameters",
                           servers_.connectionParameters(),
                           "--ca",
                           ca_file,
                           "--server-name",
                           TestPki::kHostName,
                           "--hardware",
                           hardware ? "true" : "false",
                           "--rotation",
                           hardware ? "0" : "90"});
  PeerProcess java;
  ASSERT_TRUE(java.start(argv));
  // Java's start-up is slow on a loaded machine; a Java failure ends it.
  bool joined = false;
  for (int second = 0; second < 60 && !joined && !java.exited(); ++second) {
    joined = exchange_.waitForPeer(std::chrono::seconds(1));
  }
  ASSERT_TRUE(joined) << java.output() << java.errorOutput();
  exchange_.run(nullptr, kFrames / kVideoFps, std::chrono::seconds(2));
  const int exit_code = java.wait(std::chrono::seconds(60));
  const std::string output = java.output();
  ASSERT_EQ(exit_code, 0) << output << java.errorOutput();

  // The Java side's encoder: MediaCodec, or none of it without hardware.
  const int inputs = lineNumber(output, "encoder inputs");
  if (hardware) {
    EXPECT_GE(inputs, kFrames / 2) << output;
  } else {
    EXPECT_EQ(inputs, 0) << output;
  }
  // Java's decoders come from its decoder factory (software H.264 here).
  EXPECT_NE(lineValue(output, "decoder requests").find("H264/false"), std::string::npos) << output;
  // One EGL context for all who need one.
  EXPECT_EQ(lineValue(output, "egl camera"), "same") << output;
  EXPECT_EQ(lineValue(output, "egl renderer"), "same") << output;
  EXPECT_EQ(lineValue(output, "egl encoder"), hardware ? "same" : "none") << output;
  // Sideways frames went through the Java rotator, and only those.
  const int rotated = lineNumber(output, "rotated");
  if (hardware) {
    EXPECT_EQ(rotated, 0) << output;
  } else {
    EXPECT_GE(rotated, kFrames / 2) << output;
  }
  for (const std::string* text : {&output}) {
    for (const char* warning : {"WARNING in native method", "FATAL ERROR in native method"}) {
      EXPECT_EQ(text->find(warning), std::string::npos) << warning << "\n" << *text;
    }
  }
  const std::string java_log = fileText(java_folder + "/qovixsdk.log");
  EXPECT_NE(java_log.find("device id java-video-call"), std::string::npos);
  EXPECT_EQ(java_log.find("InitGlobalEglProvider forgot to run?"), std::string::npos);

  // Each side saw the other's pictures whole. The Java side sends no
  // audio: its frames are all there is to wait for, and it may have sent
  // them later than this side's run waited for (a slow start under load),
  // the last of them just before it exited. Nine in ten are waited for:
  // a run here renders 28 of the 30.
  exchange_.waitForRendered(0, kFrames * 9 / 10, std::chrono::seconds(5));
  const EngineReceipt here = exchange_.receipt(0, std::chrono::milliseconds(0));
  const EngineReceipt there = exchange_.remoteReceipt(rendered_file);
  for (const EngineReceipt* r : {&here, &there}) {
    SCOPED_TRACE("uid " + std::to_string(r->uid) + " receiving from " + std::to_string(r->fromUid));
    std::printf("uid %u video: %zu of %zu paired, %zu rendered, PSNR %.1f dB (worst %.1f)\n",
                r->uid, r->paired, r->expected, r->rendered, r->averagePsnr, r->worstPsnr);
    ASSERT_GT(r->rendered, 0u);
    EXPECT_EQ(r->wrongSize, 0u);
    EXPECT_GE(r->paired * 100, r->expected * 80) << r->rendered << " rendered";
    EXPECT_GE(r->averagePsnr, 30.0) << "worst " << r->worstPsnr;
  }
}

INSTANTIATE_TEST_SUITE_P(HardwareEncoder, JavaProcessVideoTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MediaCodec" : "SoftwareRotated";
                         });

// The camera hands over texture frames (640x360) to a stream of 320x180
// with mirror mode 1. The track's adapter and mirror give the texture
// buffers to Java (cropAndScale, mirror), which answers buffers over the
// same texture with the transform applied: no picture is read back before
// the encoder, which reads each one once, cropped, scaled and mirrored. The
// recording decodes whole to the camera's pattern mirrored at half size.
TEST(JavaCameraStreamTest, TexturesScaledAndMirroredByJava) {
  constexpr int kCameraWidth = 640;
  constexpr int kCameraHeight = 360;
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  JavaJoinProgram java_program;
  ASSERT_TRUE(readJavaJoinProgram(buildDir(), &java_program)) << buildDir();
  ScopedTempDir temp("qovix_java_camera");
  // Three seconds of a 1 kHz tone for the microphone stand-in to record.
  const std::string wav = temp.file("microphone.wav");
  const PeerRun sox = runPeer({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "3",
                               "sine", "1000", "gain", "-9"},
                              std::chrono::seconds(60));
  ASSERT_EQ(sox.exit_code, 0) << sox.error_output;
  NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  constexpr char kStream[] = "cameraTextures";

  std::vector<std::string> argv = javaCommand(java_program, "io.qovix.testing.JavaCameraStream");
  argv.insert(argv.end(),
              {"--library", java_program.library, "--folder", temp.file("java"), "--url",
               nginx.url(kStream), "--wav", wav, "--width", std::to_string(kWidth), "--height",
               std::to_string(kHeight), "--mirror", "1", "--done-fd", "3"});
  PeerProcess java;
  ReadyPipe done;
  java.passDescriptor(done.writer());
  ASSERT_TRUE(java.start(argv));
  done.closeWriter();
  // Its lines are out once it writes the byte; then it exits by itself (the
  // kit's destroy detached the shared workers from the VM, so the library's
  // teardown at exit does not wait on the exiting VM).
  const bool finished = done.wait(std::chrono::seconds(60));
  const int exit_code = java.wait(std::chrono::seconds(30));
  const std::string output = java.output();
  ASSERT_TRUE(finished) << output << java.errorOutput();
  ASSERT_EQ(exit_code, 0) << output << java.errorOutput();
  ASSERT_NE(output.find("\njava done\n"), std::string::npos) << output << java.errorOutput();
  EXPECT_EQ(output.find("WARNING in native method"), std::string::npos) << output;
  ASSERT_TRUE(nginx.waitForLog("deleteStream")) << nginx.errorLog();
  ASSERT_TRUE(nginx.stopNow()) << nginx.errorLog();

  const std::string decoded_file = temp.file("decoded.yuv");
  // Each picture once, as recorded, on the recording's millisecond clock:
  // for raw output ffmpeg would otherwise keep a constant rate and repeat a
  // picture over a late camera frame's gap, or, passing them through, put
  // two pictures close together on one tick of 1/15 s and complain.
  const PeerRun decode =
      runPeer({"ffmpeg", "-v", "error", "-xerror", "-i", nginx.recordPath(kStream), "-map", "0:v",
               "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "rawvideo", "-pix_fmt",
               "yuv420p", decoded_file},
              std::chrono::seconds(60));
  ASSERT_EQ(decode.exit_code, 0) << decode.error_output;
  EXPECT_EQ(decode.error_output, "");
  std::ifstream in(decoded_file, std::ios::binary);
  const std::vector<uint8_t> decoded((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  const size_t frame_bytes = kWidth * kHeight * 3 / 2;
  const size_t frames = decoded.size() / frame_bytes;
  ASSERT_EQ(decoded.size() % frame_bytes, 0u) << "not 320x180 pictures";
  ASSERT_GE(frames, 15u);

  // Each picture against the camera's frame it shows (U carries the index),
  // mirrored and not.
  double mirrored_sum = 0;
  double worst_mirrored = 99;
  double best_plain = 0;
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* picture = decoded.data() + f * frame_bytes;
    const uint8_t* u = picture + kWidth * kHeight;
    constexpr int kChromaSamples = kWidth * kHeight / 4;
    double u_sum = 0;
    for (int i = 0; i < kChromaSamples; ++i) u_sum += u[i];
    const int index = static_cast<int>(std::lround(u_sum / kChromaSamples - 64));
    double mirrored = 0;
    double plain = 0;
    for (int candidate = std::max(0, index - 1); candidate <= index + 1; ++candidate) {
      const std::vector<uint8_t> source = cameraPattern(candidate, kCameraWidth, kCameraHeight);
      for (const bool mirror : {true, false}) {
        const double psnr = psnrOf(
            picture, shownAs(source, kCameraWidth, kCameraHeight, mirror, kWidth, kHeight).data(),
            frame_bytes);
        double& best = mirror ? mirrored : plain;
        best = std::max(best, psnr);
      }
    }
    mirrored_sum += mirrored;
    worst_mirrored = std::min(worst_mirrored, mirrored);
    best_plain = std::max(best_plain, plain);
  }
  const double average = mirrored_sum / static_cast<double>(frames);
  std::printf("%zu pictures: PSNR %.1f dB mirrored (worst %.1f), at best %.1f dB unmirrored\n",
              frames, average, worst_mirrored, best_plain);
  EXPECT_GE(average, 30.0);
  EXPECT_GE(worst_mirrored, 25.0);
  EXPECT_LT(best_plain, 20.0);

  // Where the pixel work happened: Java transformed every texture, and the
  // only read-backs are of transformed ones.
  std::istringstream reads_line(lineValue(output, "read backs"));
  int reads[4] = {-1, -1, -1, -1};
  reads_line >> reads[0] >> reads[1] >> reads[2] >> reads[3];
  const int crops = lineNumber(output, "crop and scale");
  const int mirrors = lineNumber(output, "mirror");
  std::printf("cropAndScale %d, mirror %d, read backs %d/%d/%d/%d\n", crops, mirrors, reads[0],
              reads[1], reads[2], reads[3]);
  EXPECT_EQ(reads[0], 0) << "untouched textures read back\n" << output;
  EXPECT_GE(reads[3], static_cast<int>(frames)) << "pictures encoded from transformed textures";
  EXPECT_GE(crops, reads[3]);
  EXPECT_GE(mirrors, reads[3]);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
