// A video call between an engine of this process (1001, through the facade)
// and a Java application in a `java` process of its own (1003, -Xcheck:jni)
// that loads the product library and the MediaCodec stand-ins' codec engine
// (io.qovix.testing.JavaVideoCall). Each pushes its moving pattern and
// renders the other's; the rendered pictures are paired with their sources
// and scored by PSNR. Through the library's load hook Java's side encodes
// through the MediaCodec encoder (unless "engine.video.enable_hw_encoder"
// is false) and decodes through Java's decoder factory, and its camera,
// renderer and hardware encoder all get the EGL provider's context.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/video_exchange.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kJavaUid = 1003;
constexpr int kFrames = 4 * kVideoFps;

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
                           hardware ? "true" : "false"});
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
  const int inputs = std::stoi(lineValue(output, "encoder inputs"));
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
  for (const std::string* text : {&output}) {
    for (const char* warning : {"WARNING in native method", "FATAL ERROR in native method"}) {
      EXPECT_EQ(text->find(warning), std::string::npos) << warning << "\n" << *text;
    }
  }
  const std::string java_log = fileText(java_folder + "/qovixsdk.log");
  EXPECT_NE(java_log.find("device id java-video-call"), std::string::npos);
  EXPECT_EQ(java_log.find("InitGlobalEglProvider forgot to run?"), std::string::npos);

  // Each side saw the other's pictures whole.
  const EngineReceipt here = exchange_.receipt(0);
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
                           return info.param ? "MediaCodec" : "Software";
                         });

}  // namespace
}  // namespace testing
}  // namespace qovix
