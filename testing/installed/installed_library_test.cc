// The shipped library as a program outside this tree gets it: `cmake
// --install` of this build into a private prefix, and the demo program of
// examples/installed built from a copy of its source with the installed
// headers and pkg-config file only. Run with the default folders, it joins
// the stand-ins' channel (an engine of this process sees it come), pushes to
// nginx (the recording decodes whole) and plays a file to its end. The
// dynamic linker's account of the run shows that OpenSSL 3, which the
// decoding source's libavformat brings along, and the SDK's BoringSSL never
// serve each other's callers.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "spdlog/spdlog.h"
#include "testing/audio/segmental_snr.h"
#include "testing/installed/installed_build.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/rtmp_server/recording_check.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The value after `word ` on the line that starts with it, or -1.
long long lineValue(const std::string& text, const std::string& word, int field = 0) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(word + " ", 0) != 0) continue;
    std::istringstream fields(line.substr(word.size() + 1));
    long long value = -1;
    for (int i = 0; i <= field; ++i) fields >> value;
    return value;
  }
  return -1;
}

// The dynamic linker's bindings (LD_DEBUG=bindings) of one process, as
// (from, to) file names: who asked and who answered.
struct Bindings {
  int total = 0;
  int intoOpenSsl3 = 0;             // answered by libcrypto.so.3 or libssl.so.3
  int productIntoOpenSsl3 = 0;      // ... asked by the product library
  int openSsl3WorldIntoBoring = 0;  // OpenSSL 3's callers answered by BoringSSL
};

std::string fileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Bindings readBindings(const std::string& text) {
  Bindings out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t file = line.find("binding file ");
    const size_t to = line.find(" to ");
    if (file == std::string::npos || to == std::string::npos) continue;
    const std::string from = fileName(line.substr(file + 13, line.find(" [", file) - file - 13));
    const size_t target_end = line.find(" [", to + 4);
    const std::string target = fileName(line.substr(to + 4, target_end - to - 4));
    ++out.total;
    const bool openssl3 = target == "libcrypto.so.3" || target == "libssl.so.3";
    const bool boring = target == "libcrypto.so.0" || target == "libssl.so.0";
    if (openssl3) ++out.intoOpenSsl3;
    if (openssl3 && from == "libQovixStreamingKit.so") ++out.productIntoOpenSsl3;
    const bool openssl3_world =
        from == "libcrypto.so.3" || from == "libssl.so.3" || from.rfind("librabbitmq.so", 0) == 0;
    if (boring && openssl3_world) ++out.openSsl3WorldIntoBoring;
  }
  return out;
}

TEST(InstalledLibraryTest, AProgramBuiltOnTheInstalledFilesJoinsPushesAndPlays) {
  ScopedTempDir folder("qovix_installed");
  const std::string prefix = folder.file("prefix");
  // The installed tree alone: the library (stripped, as it ships), the
  // headers, the pkg-config file.
  const PeerRun install = runPeer({"cmake", "--install", buildDir(), "--prefix", prefix, "--strip"},
                                  std::chrono::seconds(120));
  ASSERT_EQ(install.exit_code, 0) << install.output << install.error_output;
  ASSERT_TRUE(std::filesystem::exists(prefix + "/lib/libQovixStreamingKit.so"));
  ASSERT_TRUE(std::filesystem::exists(prefix + "/lib/pkgconfig/qovix.pc"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix)) {
    EXPECT_NE(entry.path().extension(), ".a") << entry.path() << ": no static library ships";
  }

  // The program's source away from the tree, built as its README says.
  const std::string source = folder.file("installed_demo.cc");
  std::filesystem::copy_file(
      std::string(QOVIX_SOURCE_ROOT) + "/examples/installed/installed_demo.cc", source);
  const std::string program = folder.file("installed_demo");
  const PeerRun flags = runPeer({"env", "PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig",
                                 "pkg-config", "--cflags", "--libs", "qovix"},
                                std::chrono::seconds(30));
  ASSERT_EQ(flags.exit_code, 0) << flags.error_output;
  std::vector<std::string> compile = {
      QOVIX_TEST_CXX_COMPILER, "-std=c++17", "-pthread", source, "-o", program};
  std::istringstream words(flags.output);
  for (std::string word; words >> word;) compile.push_back(word);
  // A sanitizer build's library leaves the sanitizer runtime to the program.
  std::istringstream sanitizers(QOVIX_TEST_SANITIZE_FLAGS);
  for (std::string word; sanitizers >> word;) compile.push_back(word);
  const PeerRun built = runPeer(compile, std::chrono::seconds(180));
  ASSERT_EQ(built.exit_code, 0) << built.output << built.error_output;

  // The servers: the stand-ins with an engine of this process in the
  // channel, nginx, and a file to play.
  JoinStandIns servers;
  ASSERT_TRUE(servers.startServers());
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);
  EngineEventRecorder handler;
  rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
  ASSERT_NE(engine, nullptr);
  rtc::RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = kEngineAppId;
  context.channelProfile = 1;
  context.enableAudio = true;
  ASSERT_EQ(engine->initializeEx(context), 0);
  ASSERT_EQ(engine->setParameters(servers.connectionParameters().c_str()), 0);
  ASSERT_EQ(engine->setClientRole(1), 0);
  ASSERT_EQ(engine->joinChannel("", kEngineChannel, "", 1001), 0);
  ASSERT_TRUE(handler.waitForLine(std::string("join ") + kEngineChannel + " 1001"));
  NginxRtmpServer nginx(folder.file("nginx"));
  std::filesystem::create_directories(folder.file("nginx"));
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const std::string ca = folder.file("ca.pem");
  std::ofstream(ca) << testPki().ca_pem;
  const std::string media = folder.file("tone.mp4");
  ASSERT_EQ(runPeer({"ffmpeg",    "-nostdin", "-v",      "error",
                     "-f",        "lavfi",    "-i",      "testsrc2=s=160x120:r=15:d=1",
                     "-f",        "lavfi",    "-i",      "sine=f=1000:r=48000:d=1",
                     "-c:v",      "libx264",  "-preset", "ultrafast",
                     "-pix_fmt",  "yuv420p",  "-c:a",    "aac",
                     "-shortest", "-y",       media},
                    std::chrono::seconds(60))
                .exit_code,
            0);

  // The program with the default folders (under its own XDG_DATA_HOME),
  // every symbol bound at its load and the linker telling each binding.
  const std::string data_home = folder.file("xdg");
  const std::string bindings = folder.file("bindings");
  // Under AddressSanitizer the program is checked for what it does; the
  // library's leaks are the in-process tests' to find, and libsrt, which
  // libavformat brings along, keeps an allocation for the life of the
  // program that the tests' suppressions do not cover out here.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string asan = inherited != nullptr ? inherited : "";
  asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  PeerProcess run;
  ASSERT_TRUE(run.start({"env",
                         "ASAN_OPTIONS=" + asan,
                         "XDG_DATA_HOME=" + data_home,
                         "LD_BIND_NOW=1",
                         "LD_DEBUG=bindings",
                         "LD_DEBUG_OUTPUT=" + bindings,
                         program,
                         "--channel",
                         kEngineChannel,
                         "--uid",
                         "1002",
                         "--parameters",
                         servers.connectionParameters(),
                         "--ca",
                         ca,
                         "--server-name",
                         TestPki::kHostName,
                         "--expect-user",
                         "1001",
                         "--rtmp",
                         nginx.url("installed"),
                         "--seconds",
                         "2",
                         "--play",
                         media}));
  EXPECT_TRUE(handler.waitForLine("userJoined 1002", std::chrono::seconds(60)));
  const int exit_code = run.wait(std::chrono::seconds(120));
  const std::string output = run.output();
  EXPECT_EQ(exit_code, 0) << output << run.errorOutput();
  for (const char* line : {"joined m1b-room 1002", "user 1001", "left"}) {
    EXPECT_TRUE(hasLine(output, line)) << line << "\n" << output;
  }
  EXPECT_TRUE(std::filesystem::exists(data_home + "/qovix/qovixsdk.log"))
      << "the default folder holds the SDK's log";

  // The push: the recording decodes whole.
  ASSERT_TRUE(nginx.waitForLog("deleteStream")) << nginx.errorLog();
  ASSERT_TRUE(nginx.stop());
  const long long pushed = lineValue(output, "streamed");
  const RecordingDecode decoded = decodeRecording(nginx.recordPath("installed"), folder.path());
  ASSERT_EQ(decoded.failure, "");
  EXPECT_EQ(decoded.errors, "");
  EXPECT_LE(decoded.videoFrames, pushed);
  EXPECT_GE(decoded.videoFrames, pushed - 3) << output;
  EXPECT_GT(qovix::testing::goertzelShare(decoded.audio.data(), decoded.audio.size(), 1000,
                                          decoded.sampleRate),
            0.9);
  // The file: its whole second of audio and its 15 pictures reached the
  // observers, with nothing installed by the program.
  const long long samples = lineValue(output, "played");
  EXPECT_EQ(lineValue(output, "played", 1), 48000) << output;
  EXPECT_NEAR(static_cast<double>(samples), 48000, 4800) << output;
  EXPECT_GE(lineValue(output, "played", 3), 14) << output;

  // Without any folder to default to, a start fails and says why, before
  // any log file exists.
  const PeerRun homeless =
      runPeer({"env", "-u", "HOME", "-u", "XDG_DATA_HOME", program, "--play", media},
              std::chrono::seconds(60));
  EXPECT_EQ(homeless.exit_code, 1) << homeless.output;
  EXPECT_NE(homeless.error_output.find(
                "no folders for the SDK's files: neither XDG_DATA_HOME nor HOME names a folder"),
            std::string::npos)
      << homeless.error_output;
  EXPECT_TRUE(hasLine(homeless.output, "failed: player kit initialize")) << homeless.output;

  // libavformat brought OpenSSL 3 into the program; bound to its own
  // dependencies, it serves only them, and BoringSSL serves the SDK.
  Bindings seen;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    if (entry.path().filename().string().rfind("bindings.", 0) != 0) continue;
    const Bindings one = readBindings(fileText(entry.path()));
    if (one.total > seen.total) seen = one;  // the program's, not env's
  }
  EXPECT_GT(seen.intoOpenSsl3, 0) << "OpenSSL 3 never came in: nothing to check";
  EXPECT_EQ(seen.productIntoOpenSsl3, 0);
#if !QOVIX_TEST_SANITIZER_RUNTIME
  // (Sanitizer runtimes refuse the separate binding, so there both meet.)
  EXPECT_EQ(seen.openSsl3WorldIntoBoring, 0);
#endif

  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_TRUE(handler.waitForLine("leave"));
  engine->release(true);
  platform::setContextProvider(nullptr);
  servers.stop();
  spdlog::shutdown();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
