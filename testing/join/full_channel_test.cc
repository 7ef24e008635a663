// Twelve SDK connections (four under AddressSanitizer) join one channel
// through the access-point, gateway and relay stand-ins with the real media
// makers installed; each publishes a tone of its own and a 640x360 pattern
// whose corner names it, and each renders every other's video and hears
// every other's audio. Kept out of the ThreadSanitizer set: there, twelve
// encoders and 132 decoders run far too slowly.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/sanitizers/sanitizers.h"
#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "testing/join/channel_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/thread_stats.h"

namespace qovix {
namespace testing {
namespace {

// Under AddressSanitizer every packet's road costs several times over, and
// the twelve users' received packets (11,000 a second) outrun the one major
// worker of a shared machine; four users take the same road there.
#ifdef QOVIX_ADDRESS_SANITIZER
constexpr size_t kUsers = 4;
#else
constexpr size_t kUsers = 12;
#endif
// A lower frame rate and link rate than a call's keep the 132 decoders and
// the major worker (every received packet of the twelve) within two cores
// of a debug build; the road is the same.
constexpr int kFps = 5;
constexpr int64_t kLinkBps = 200000;

// What tells a starved receive road in a run that did not get there: the
// datagrams the kernel dropped at this process's UDP sockets and what
// their queues hold, and the threads that took the most processor time.
std::string processEvidence() {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream udp("/proc/net/udp");
  std::string line;
  std::getline(udp, line);
  size_t sockets = 0;
  size_t dropping = 0;
  unsigned long long drops = 0;
  unsigned long long queued = 0;
  while (std::getline(udp, line)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string word; in >> word;) f.push_back(word);
    if (f.size() < 13 || inodes.count(f[9]) == 0) continue;
    ++sockets;
    const unsigned long long dropped = std::stoull(f[12]);
    if (dropped > 0) ++dropping;
    drops += dropped;
    const size_t colon = f[4].find(':');
    if (colon != std::string::npos) queued += std::stoull(f[4].substr(colon + 1), nullptr, 16);
  }
  std::vector<std::pair<double, std::string>> threads;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const ThreadStat& t : threadStats()) {
    if (t.field(15).empty()) continue;
    threads.emplace_back((std::stod(t.field(14)) + std::stod(t.field(15))) / tick, t.name);
  }
  std::sort(threads.rbegin(), threads.rend());
  std::string out = std::to_string(sockets) + " UDP sockets, " + std::to_string(dropping) +
                    " of them dropped " + std::to_string(drops) + " datagrams, " +
                    std::to_string(queued) + " bytes queued; processor seconds:";
  for (size_t k = 0; k < threads.size() && k < 5; ++k) {
    out += " " + threads[k].second + " " + std::to_string(threads[k].first).substr(0, 5);
  }
  return out;
}

class FullChannelTest : public ::testing::Test {
 protected:
  // The encoder's set-up does not hang on how this machine reports its
  // processor clock.
  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }

  void SetUp() override {
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path(), "m2-channel-app", true);
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    channel_.reset();
    service_.reset();
    servers_.stop();
    // With QOVIX_CHANNEL_DUMP_DIR set, a failed run keeps the service's
    // logs: the temporary folder goes with the test.
    const char* dir = std::getenv("QOVIX_CHANNEL_DUMP_DIR");
    if (!HasFailure() || dir == nullptr) return;
    const std::filesystem::path to =
        std::filesystem::path(dir) / ("channel_" + std::to_string(::getpid()));
    std::error_code error;
    std::filesystem::create_directories(to, error);
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path(), error)) {
      if (entry.path().extension() != ".log") continue;
      std::filesystem::copy(entry.path(), to / entry.path().filename(), error);
    }
    std::printf("the service's logs are in %s\n", to.string().c_str());
  }

  ScopedTempDir folder_{"qovix_channel"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ChannelExchange> channel_;
};

// Every one of twelve users gets every other's video, decoded whole enough
// that its corner names the right sender, at the sent size, and plays every
// other's tone at about the level sent.
TEST_F(FullChannelTest, EachUserGetsEveryOthersAudioAndVideo) {
  channel_ = std::make_unique<ChannelExchange>(service_->service());
  ASSERT_EQ(channel_->prepare(channelUsers(kUsers, 2001), folder_.path(), kFps), "");
  channel_->setLinkRate(kLinkBps);
  ASSERT_EQ(channel_->joinAndPublish(kChannel), "");
  const auto began = std::chrono::steady_clock::now();
  const bool got =
      channel_->run(std::chrono::seconds(90), std::chrono::seconds(2), /*min_frames=*/5,
                    /*min_windows=*/5);
  if (!got) {
    const auto ran =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    std::printf("not every pair got there in %lld s: %s\n", static_cast<long long>(ran.count()),
                processEvidence().c_str());
  }
  size_t pairs = 0;
  for (const ChannelPair& p : channel_->pairs()) {
    SCOPED_TRACE(std::to_string(p.uid) + " from " + std::to_string(p.fromUid));
    ++pairs;
    EXPECT_GE(p.markedFrames, 5u) << p.frames << " rendered";
    EXPECT_TRUE(p.sizesRight);
    EXPECT_GE(p.toneWindows, 5u) << p.audioFrames << " audio frames played";
    // Against the level sent.
    EXPECT_GT(p.toneLevel, 0.5);
    EXPECT_LT(p.toneLevel, 1.5);
  }
  EXPECT_EQ(pairs, kUsers * (kUsers - 1));
  EXPECT_TRUE(got);
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
