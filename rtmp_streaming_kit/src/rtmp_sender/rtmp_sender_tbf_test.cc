// The sender's frame buffer on a slow link: nginx sits behind a veth pair
// whose sending end is shaped to 500 kbit/s with a token bucket (tc tbf), in
// network namespaces of the test's own. A clip of a higher rate makes the
// backlog grow (buffer state 1) and whole groups of pictures get dropped at
// the buffer's limit; once the shaping is lifted the backlog drains (state 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_impl.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/impairment_proxy/network_namespace.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/rtmp_server/raw_media_feeder.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr std::chrono::seconds kPeerLimit{60};
// Bounds a broken run only: every wait below ends on an event.
constexpr std::chrono::seconds kEventLimit{40};
constexpr int kFps = 25;
constexpr int kGop = 25;
constexpr uint32_t kClipMs = 2000;
// Half clips (1 s of media, 44 audio and 25 video frames each) pushed, one
// per backlog sample: enough to take the buffer to its limit of 500, so that
// groups get dropped, and few enough that their audio alone (484 frames)
// cannot fill it. A full list without video is emptied whole, audio and
// all, which is not what this test is about.
constexpr int kHalfClips = 11;

constexpr char kNearEnd[] = "qvtbf0";  // the test's side, shaped
constexpr char kFarEnd[] = "qvtbf1";   // nginx's side
constexpr char kNearAddress[] = "10.77.0.1";
constexpr char kFarAddress[] = "10.77.0.2";

// Sender states, buffer states and the buffer's backlog samples, as they
// arrive (observer calls on the callback worker, samples from the log).
class Watcher : public IRtmpSenderObserver {
 public:
  Watcher() {
    subscriber_ = commons::addLogLineSubscriber(0xFFFF, [this](uint32_t, std::string_view text) {
      static constexpr std::string_view kSample = "frame list size: ";
      const size_t at = text.find(kSample);
      if (text.find("[RtmpStreamingBuffer]") == std::string_view::npos ||
          at == std::string_view::npos) {
        return;
      }
      const std::string value(text.substr(at + kSample.size()));
      std::lock_guard<std::mutex> lock(mutex_);
      samples_.push_back(atoi(value.c_str()));
      changed_.notify_all();
    });
  }
  ~Watcher() override { commons::removeLogLineSubscriber(subscriber_); }

  void onRtmpSocketStateChanged(int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sender_states_.push_back(state);
    changed_.notify_all();
  }
  void onRtmpSenderStatisticsInfo(int, int) override {}
  void onStreamingBufferStateChanged(int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_states_.push_back(state);
    changed_.notify_all();
  }

  bool subscribed() const { return subscriber_ >= 0; }
  bool waitForSenderState(int state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventLimit, [&] {
      return std::count(sender_states_.begin(), sender_states_.end(), state) > 0;
    });
  }
  bool waitForBufferState(int state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventLimit, [&] {
      return std::count(buffer_states_.begin(), buffer_states_.end(), state) > 0;
    });
  }
  // Waits for a sample after the first `seen` ones.
  bool waitForSampleAfter(size_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventLimit, [&] { return samples_.size() > seen; });
  }
  size_t sampleCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }
  // Waits for a backlog sample of `size` after the first `seen` ones.
  bool waitForSampleAfter(size_t seen, int size) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventLimit, [&] {
      return samples_.size() > seen &&
             std::find(samples_.begin() + static_cast<std::ptrdiff_t>(seen), samples_.end(),
                       size) != samples_.end();
    });
  }
  std::vector<int> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  std::vector<int> bufferStates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffer_states_;
  }
  std::vector<int> senderStates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sender_states_;
  }

 private:
  int64_t subscriber_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> samples_;
  std::vector<int> buffer_states_;
  std::vector<int> sender_states_;
};

struct FlvTag {
  uint8_t type = 0;
  uint32_t timestamp = 0;
  std::string body;
};

std::vector<FlvTag> readFlv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<FlvTag> tags;
  if (file.size() < 13 || file.compare(0, 3, "FLV") != 0) return tags;
  const auto u8 = [&file](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(file[i]));
  };
  size_t offset = 13;
  while (offset + 11 <= file.size()) {
    FlvTag tag;
    tag.type = static_cast<uint8_t>(u8(offset));
    const size_t size = (u8(offset + 1) << 16) | (u8(offset + 2) << 8) | u8(offset + 3);
    tag.timestamp =
        (u8(offset + 7) << 24) | (u8(offset + 4) << 16) | (u8(offset + 5) << 8) | u8(offset + 6);
    if (offset + 11 + size + 4 > file.size()) break;
    tag.body = file.substr(offset + 11, size);
    tags.push_back(std::move(tag));
    offset += 11 + size + 4;
  }
  return tags;
}

// Runs a tool to its end; the error text when it failed, else empty.
std::string run(const std::vector<std::string>& argv) {
  const std::string program = testing::findPeerProgram(argv[0]);
  if (program.empty()) return argv[0] + " is not installed (scripts/install-deps.sh)";
  std::vector<std::string> full = argv;
  full[0] = program;
  const testing::PeerRun result = testing::runPeer(full, kPeerLimit);
  if (result.exit_code == 0) return "";
  std::string command;
  for (const std::string& word : argv) command += word + " ";
  return command + ": " + result.output + result.error_output;
}

class RtmpSenderTbfTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    commons::initUtilities();
    clips_ = new testing::ScopedTempDir("rtmp_sender_tbf_clips");
    // About 4 Mbit/s of video: eight times what the shaped link carries.
    const std::vector<std::vector<std::string>> makers = {
        {"ffmpeg",
         "-hide_banner",
         "-loglevel",
         "error",
         "-f",
         "lavfi",
         "-i",
         "testsrc2=size=640x360:rate=25:duration=2",
         "-c:v",
         "libx264",
         "-pix_fmt",
         "yuv420p",
         "-g",
         std::to_string(kGop),
         "-bf",
         "0",
         "-b:v",
         "4M",
         "-x264-params",
         "aud=1:repeat-headers=1",
         "-f",
         "h264",
         clips_->file("v.h264")},
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a", "aac", "-b:a",
         "96k", "-f", "adts", clips_->file("a.aac")},
    };
    for (const auto& maker : makers) {
      const testing::PeerRun made = testing::runPeer(maker, kPeerLimit);
      ASSERT_EQ(made.exit_code, 0) << "ffmpeg with libx264 must be installed\n"
                                   << made.error_output;
    }
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
    commons::uninitUtilities();
  }

  // The clip's frames in pts order, the copy `n` shifted by n clip lengths.
  static std::vector<testing::RawMediaFrame> copy(int n) {
    std::vector<testing::RawMediaFrame> frames =
        testing::mergeByPts(testing::loadAnnexBFrames(clips_->file("v.h264"), kFps),
                            testing::loadAdtsFrames(clips_->file("a.aac")));
    for (testing::RawMediaFrame& f : frames) f.pts += static_cast<uint32_t>(n) * kClipMs;
    return frames;
  }

  static testing::ScopedTempDir* clips_;
};

testing::ScopedTempDir* RtmpSenderTbfTest::clips_ = nullptr;

TEST_F(RtmpSenderTbfTest, ShapedLinkGrowsTheBacklogAndDropsWholeGroupsThenItDrains) {
  // This test needs namespaces of its own: where none can be made it fails.
  if (!testing::inNetworkNamespace()) {
    std::string output;
    const testing::NamespaceRun outcome = testing::rerunInNetworkNamespace(&output);
    ASSERT_TRUE(outcome != testing::NamespaceRun::kUnavailable)
        << "no private network namespace could be made: " << output;
    ASSERT_TRUE(outcome == testing::NamespaceRun::kPassed) << "in the network namespace:\n"
                                                           << output;
    return;
  }

  const std::vector<testing::RawMediaFrame> clip = copy(0);
  const auto video_in_clip = std::count_if(clip.begin(), clip.end(),
                                           [](const testing::RawMediaFrame& f) { return f.video; });
  ASSERT_EQ(video_in_clip, 2 * kGop);
  ASSERT_TRUE(clip[0].video && clip[0].key);

  // nginx in a network namespace of its own, listening on every address; its
  // only way in is the far end of the veth pair.
  testing::ScopedTempDir temp("rtmp_sender_tbf");
  testing::NginxRtmpServer nginx(temp.path());
  nginx.setListenAddress("0.0.0.0");
  nginx.setLaunchPrefix({testing::findPeerProgram("unshare"), "--net"});
  ASSERT_TRUE(nginx.start()) << "nginx with libnginx-mod-rtmp and unshare must be installed\n"
                             << nginx.errorLog();
  const std::string far_pid = std::to_string(nginx.pid());
  const std::vector<std::string> in_far = {"nsenter", "--target", far_pid, "--net", "--"};
  const auto far = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), in_far.begin(), in_far.end());
    return argv;
  };
  const std::string ip = testing::findPeerProgram("ip");
  const std::vector<std::vector<std::string>> setup = {
      {"ip", "link", "add", kNearEnd, "type", "veth", "peer", "name", kFarEnd},
      {"ip", "link", "set", kFarEnd, "netns", far_pid},
      {"ip", "addr", "add", std::string(kNearAddress) + "/24", "dev", kNearEnd},
      {"ip", "link", "set", kNearEnd, "up"},
      far({ip, "addr", "add", std::string(kFarAddress) + "/24", "dev", kFarEnd}),
      far({ip, "link", "set", kFarEnd, "up"}),
      // 500 kbit/s towards nginx; a bucket of 32 kbit, at most 400 ms queued.
      {"tc", "qdisc", "add", "dev", kNearEnd, "root", "tbf", "rate", "500kbit", "burst", "32kbit",
       "latency", "400ms"},
  };
  for (const std::vector<std::string>& step : setup) ASSERT_EQ(run(step), "");

  testing::LogLines log;  // the logger the watcher listens to; its filter
                          // lets the buffer log each backlog sample
  Watcher watcher;
  ASSERT_TRUE(watcher.subscribed());
  RtmpSenderConfig config;
  config.width = 640;
  config.height = 360;
  config.videoBitrate = 4000000;
  config.frameRate = kFps;
  config.audioSampleRate = 44100;
  config.audioBytesPerSample = 2;
  config.audioChannels = 2;
  auto* sender = new RtmpSenderImpl();
  ASSERT_EQ(sender->initialize(config), 0);
  ASSERT_EQ(sender->registerRtmpSenderObserver(&watcher), 1);
  const std::string url =
      "rtmp://" + std::string(kFarAddress) + ":" + std::to_string(nginx.port()) + "/live/tbf";
  ASSERT_EQ(sender->start(url), 0);
  ASSERT_TRUE(watcher.waitForSenderState(kRtmpSenderStateOpened))
      << watcher.senderStates().size() << " states\n"
      << log.all() << nginx.errorLog();

  // Half a clip per backlog sample (every 0.8 s): faster than real time, and
  // far faster than the link, and slow enough that the five samples of one
  // assessment rise before the list is full. Pacing on the buffer's own
  // samples keeps the growth independent of the machine's speed; samples
  // the test wakes late for get their halves at once, so that a late wake
  // costs a rise at most.
  int halves = 0;
  std::vector<uint32_t> pushed_audio;
  const auto push_half = [&] {
    const int n = halves / 2;
    const uint32_t mid = static_cast<uint32_t>(n) * kClipMs + kClipMs / 2;
    for (const testing::RawMediaFrame& f : copy(n)) {
      if ((f.pts < mid) != (halves % 2 == 0)) continue;
      const auto* data = reinterpret_cast<const uint8_t*>(f.bytes.data());
      const int ret = f.video ? sender->sendVideoFrame(data, f.bytes.size(), f.pts, f.key)
                              : sender->sendAudioFrame(data, f.bytes.size(), f.pts);
      ASSERT_EQ(ret, 0);
      if (!f.video) pushed_audio.push_back(f.pts);
    }
    ++halves;
  };
  push_half();
  size_t paced = 0;  // samples a half was pushed for
  while (halves < kHalfClips) {
    ASSERT_TRUE(watcher.waitForSampleAfter(paced)) << log.all();
    for (const size_t seen = watcher.sampleCount(); paced < seen && halves < kHalfClips; ++paced) {
      push_half();
    }
  }
  ASSERT_TRUE(watcher.waitForBufferState(kRtmpStreamingBufferStateGrowing))
      << "buffer states " << ::testing::PrintToString(watcher.bufferStates()) << " samples "
      << ::testing::PrintToString(watcher.samples());
  const std::vector<int> while_shaped = watcher.bufferStates();
  ASSERT_FALSE(while_shaped.empty());
  EXPECT_EQ(while_shaped.front(), kRtmpStreamingBufferStateGrowing)
      << "samples: " << ::testing::PrintToString(watcher.samples());
  const std::vector<int> samples = watcher.samples();
  EXPECT_GE(*std::max_element(samples.begin(), samples.end()), 400)
      << "the backlog should have reached the limit of 500: " << ::testing::PrintToString(samples);

  // Lift the limit: the backlog drains and the buffer says so.
  ASSERT_EQ(run({"tc", "qdisc", "del", "dev", kNearEnd, "root"}), "");
  ASSERT_TRUE(watcher.waitForBufferState(kRtmpStreamingBufferStateShrinking))
      << "buffer states " << ::testing::PrintToString(watcher.bufferStates()) << " samples "
      << ::testing::PrintToString(watcher.samples());
  const std::vector<int> states = watcher.bufferStates();
  const auto first_shrinking =
      std::find(states.begin(), states.end(), kRtmpStreamingBufferStateShrinking);
  EXPECT_TRUE(std::all_of(states.begin(), first_shrinking, [](int s) {
    return s == kRtmpStreamingBufferStateGrowing;
  })) << ::testing::PrintToString(states);
  // The buffer may say so while its backlog still drains (on a slow machine
  // it does); then the backlog empties: everything the buffer kept goes out.
  ASSERT_TRUE(watcher.waitForSampleAfter(watcher.sampleCount(), 0))
      << ::testing::PrintToString(watcher.samples());

  sender->stop();
  ASSERT_TRUE(watcher.waitForSenderState(kRtmpSenderStateClosed));
  EXPECT_EQ(sender->unregisterRtmpSenderObserver(&watcher), 0);
  sender->release();
  ASSERT_TRUE(nginx.stop()) << nginx.errorLog();
  const std::vector<int> sender_states = watcher.senderStates();
  EXPECT_EQ(std::count(sender_states.begin(), sender_states.end(), kRtmpSenderStateReconnecting), 0)
      << "the slow link must not break the stream: " << ::testing::PrintToString(sender_states);

  // The recording: every audio frame pushed (but the few still in the
  // reorder window at the end), and in each group of pictures a run from its
  // key frame on, the P frames after a dropped one dropped with it.
  std::set<uint32_t> video_frames;  // frame numbers, pts / 40 ms
  std::set<uint32_t> audio_times;
  for (const FlvTag& tag : readFlv(nginx.recordPath("tbf"))) {
    if (tag.body.size() < 2 || tag.body[1] != 1) continue;  // sequence headers
    if (tag.type == 9) video_frames.insert(tag.timestamp / (1000 / kFps));
    if (tag.type == 8) audio_times.insert(tag.timestamp);
  }
  const size_t pushed_video = static_cast<size_t>(halves) * kGop;
  ASSERT_GT(video_frames.size(), 0u);
  EXPECT_LT(video_frames.size(), pushed_video) << "no video was dropped at the buffer's limit";
  for (uint32_t n : video_frames) {
    if (n % kGop != 0) {
      EXPECT_EQ(video_frames.count(n - 1), 1u) << "frame " << n << " lost its reference";
    }
  }
  size_t missing_audio = 0;
  for (uint32_t pts : pushed_audio) missing_audio += audio_times.count(pts) == 0 ? 1 : 0;
  EXPECT_LE(missing_audio, static_cast<size_t>(RtmpStreamingBuffer::kReorderWindow))
      << "of " << pushed_audio.size() << " audio frames";
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
