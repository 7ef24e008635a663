// The sender end to end: ffmpeg-made H.264 and AAC clips pushed through it
// to nginx's RTMP module (its recording compared with ffmpeg's own push of
// the same clips), refusals and silent servers, and a server restart in the
// middle of a stream.
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/hostile_rtmp_server.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/rtmp_server/raw_media_feeder.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtmp {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kPeerLimit{60};
// Bounds a broken run only: every wait below ends on an event.
constexpr std::chrono::seconds kEventLimit{40};

// Observer calls as they arrive on the callback worker.
class Recorder : public IRtmpSenderObserver {
 public:
  void onRtmpSocketStateChanged(int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
    changed_.notify_all();
  }
  void onRtmpSenderStatisticsInfo(int, int) override {}
  void onStreamingBufferStateChanged(int) override {}

  // Waits until `state` has been reported at least `times` times.
  bool waitFor(int state, int times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventLimit, [&] {
      return std::count(states_.begin(), states_.end(), state) >= times;
    });
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> states_;
};

// The times of the sender's reconnect attempts, taken from its log.
class AttemptClock {
 public:
  AttemptClock() {
    id_ = commons::addLogLineSubscriber(0xFFFF, [this](uint32_t, std::string_view text) {
      if (text.find("ReconnectRtmp curr:") == std::string_view::npos) return;
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(Clock::now());
      changed_.notify_all();
    });
  }
  ~AttemptClock() { commons::removeLogLineSubscriber(id_); }
  bool waitForAttempts(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventLimit, [&] { return times_.size() >= n; });
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  int64_t id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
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

std::string probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  const testing::PeerRun run = testing::runPeer(argv, kPeerLimit);
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  return run.output;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The md5 of each decoded frame of the stream `map` ("0:v", "0:a").
std::vector<std::string> decodedMd5s(const std::vector<std::string>& input,
                                     const std::string& map) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), input.begin(), input.end());
  argv.insert(argv.end(), {"-map", map, "-f", "framemd5", "-"});
  const testing::PeerRun run = testing::runPeer(argv, kPeerLimit);
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  std::vector<std::string> md5s;
  for (const std::string& line : lines(run.output)) {
    if (line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(',') + 1));
  }
  return md5s;
}

class RtmpSenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    commons::initUtilities();
    clips_ = new testing::ScopedTempDir("rtmp_sender_clips");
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
         "25",
         "-bf",
         "0",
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
      const testing::PeerRun run = testing::runPeer(maker, kPeerLimit);
      ASSERT_EQ(run.exit_code, 0) << "ffmpeg with libx264 must be installed\n" << run.error_output;
    }
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
    commons::uninitUtilities();
  }

  static std::vector<testing::RawMediaFrame> video() {
    return testing::loadAnnexBFrames(clips_->file("v.h264"), 25);
  }
  static std::vector<testing::RawMediaFrame> audio() {
    return testing::loadAdtsFrames(clips_->file("a.aac"));
  }

  static RtmpSenderConfig config() {
    RtmpSenderConfig c;
    c.width = 640;
    c.height = 360;
    c.videoBitrate = 800000;
    c.frameRate = 25;
    c.audioSampleRate = 44100;
    c.audioBytesPerSample = 2;
    c.audioChannels = 2;
    return c;
  }

  // A sender started on `url`; null (after a failure) when the open failed.
  RtmpSenderImpl* open(const std::string& url, Recorder* recorder) {
    auto* sender = new RtmpSenderImpl();
    EXPECT_EQ(sender->initialize(config()), 0);
    EXPECT_EQ(sender->registerRtmpSenderObserver(recorder), 1);
    EXPECT_EQ(sender->start(url), 0);
    return sender;
  }

  static void push(RtmpSenderImpl* sender, const std::vector<testing::RawMediaFrame>& frames) {
    for (const testing::RawMediaFrame& f : frames) {
      const auto* data = reinterpret_cast<const uint8_t*>(f.bytes.data());
      const int ret = f.video ? sender->sendVideoFrame(data, f.bytes.size(), f.pts, f.key)
                              : sender->sendAudioFrame(data, f.bytes.size(), f.pts);
      ASSERT_EQ(ret, 0);
    }
  }

  static void close(RtmpSenderImpl* sender, Recorder* recorder) {
    sender->stop();
    EXPECT_TRUE(recorder->waitFor(kRtmpSenderStateClosed));
    EXPECT_EQ(sender->unregisterRtmpSenderObserver(recorder), 0);
    sender->release();
  }

  static testing::ScopedTempDir* clips_;
};

testing::ScopedTempDir* RtmpSenderTest::clips_ = nullptr;

TEST_F(RtmpSenderTest, PushIsRecordedLikeFfmpegsOwnPush) {
  const std::vector<testing::RawMediaFrame> v = video();
  const std::vector<testing::RawMediaFrame> a = audio();
  ASSERT_EQ(v.size(), 50u);
  ASSERT_TRUE(v[0].key && v[25].key && !v[1].key);
  ASSERT_GT(a.size(), 80u);

  testing::ScopedTempDir temp("rtmp_sender_push");
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << "nginx with libnginx-mod-rtmp must be installed\n"
                             << nginx.errorLog();
  // The reference: ffmpeg pushing the same clips unchanged.
  const testing::PeerRun reference =
      testing::runPeer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-framerate", "25", "-i",
                        clips_->file("v.h264"), "-i", clips_->file("a.aac"), "-c", "copy", "-f",
                        "flv", nginx.url("reference")},
                       kPeerLimit);
  ASSERT_EQ(reference.exit_code, 0) << reference.error_output;

  const std::string key = "canarykey123";
  testing::LogLines log(0xFFFF);  // API traces included
  Recorder recorder;
  RtmpSenderImpl* sender = open(nginx.url(key) + "?token=canarysecret9", &recorder);
  ASSERT_TRUE(recorder.waitFor(kRtmpSenderStateOpened)) << nginx.errorLog();
  push(sender, testing::mergeByPts(v, a));
  sender->flushForTesting();  // what the send queue has not sent yet
  close(sender, &recorder);
  ASSERT_TRUE(nginx.stop()) << nginx.errorLog();
  EXPECT_EQ(recorder.states(), (std::vector<int>{1, 2, 3}));

  EXPECT_GT(log.count("[RtmpSender]"), 10);
  EXPECT_GE(log.count("/live/c****3"), 1) << log.all();
  EXPECT_EQ(log.count(key), 0) << log.all();
  EXPECT_EQ(log.count("canarysecret9"), 0) << log.all();

  // The same streams, with the same fields, as ffmpeg's push.
  const std::string ours_path = nginx.recordPath(key);
  const std::string ref_path = nginx.recordPath("reference");
  const std::vector<std::string> streams = {
      "-show_entries",
      "stream=codec_type,codec_name,profile,width,height,pix_fmt,sample_rate,channels", "-of",
      "default=nw=1", ""};
  std::vector<std::string> args = streams;
  args.back() = ours_path;
  const std::string ours = probe(args);
  args.back() = ref_path;
  EXPECT_EQ(ours, probe(args));
  EXPECT_NE(ours.find("codec_name=h264"), std::string::npos) << ours;
  EXPECT_NE(ours.find("width=640\nheight=360"), std::string::npos) << ours;
  EXPECT_NE(ours.find("codec_name=aac"), std::string::npos) << ours;
  EXPECT_NE(ours.find("sample_rate=44100\nchannels=2"), std::string::npos) << ours;

  const auto duration = [](const std::string& path) {
    return atof(
        probe({"-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path}).c_str());
  };
  EXPECT_NEAR(duration(ours_path), duration(ref_path), 0.2);

  // Timestamps rise in each stream; the first frame's pts 0 is the base.
  std::vector<FlvTag> tags = readFlv(ours_path);
  std::vector<uint32_t> video_times;
  int64_t last_audio = -1;
  for (const FlvTag& tag : tags) {
    if (tag.type == 9 && tag.body.size() > 1 && tag.body[1] == 1)
      video_times.push_back(tag.timestamp);
    if (tag.type == 8 && tag.body.size() > 1 && tag.body[1] == 1) {
      EXPECT_GT(static_cast<int64_t>(tag.timestamp), last_audio);
      last_audio = tag.timestamp;
    }
  }
  ASSERT_GE(video_times.size(), 45u);
  for (size_t i = 0; i < video_times.size(); ++i) EXPECT_EQ(video_times[i], i * 40) << i;

  // Every decoded picture and audio frame equals the source's, in order; the
  // last few frames wait in the buffer's reorder window and are not sent.
  const std::vector<std::string> source_video =
      decodedMd5s({"-framerate", "25", "-i", clips_->file("v.h264")}, "0:v");
  const std::vector<std::string> pushed_video = decodedMd5s({"-i", ours_path}, "0:v");
  ASSERT_GE(pushed_video.size(), 45u);
  EXPECT_TRUE(std::equal(pushed_video.begin(), pushed_video.end(), source_video.begin()));
  const std::vector<std::string> source_audio = decodedMd5s({"-i", clips_->file("a.aac")}, "0:a");
  const std::vector<std::string> pushed_audio = decodedMd5s({"-i", ours_path}, "0:a");
  ASSERT_GE(pushed_audio.size(), source_audio.size() - 5);
  EXPECT_TRUE(std::equal(pushed_audio.begin(), pushed_audio.end(), source_audio.begin()));
}

TEST_F(RtmpSenderTest, RefusedPublishFailsTheOpen) {
  testing::ScopedTempDir temp("rtmp_sender_deny");
  testing::NginxRtmpServer nginx(temp.path());
  nginx.setDenyPublish(true);
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  testing::LogLines log;
  Recorder recorder;
  RtmpSenderImpl* sender = open(nginx.url("s1"), &recorder);
  ASSERT_TRUE(recorder.waitFor(kRtmpSenderStateOpenFailed)) << log.all() << nginx.errorLog();
  EXPECT_EQ(log.count("publish stream failed"), 1) << log.all();
  const uint8_t frame[] = {0, 0, 1, 0x65, 1};
  EXPECT_EQ(sender->sendVideoFrame(frame, sizeof(frame), 0, true), -8) << "never started";
  sender->stop();
  sender->release();
  EXPECT_EQ(recorder.states(), std::vector<int>{kRtmpSenderStateOpenFailed});
}

// AMF0 bytes written from the format's tables.
std::string amfString(const std::string& s) {
  return std::string(1, '\x02') + testing::bigEndian(s.size(), 2) + s;
}
std::string amfNumber(double value) {
  uint64_t bits = 0;
  memcpy(&bits, &value, sizeof(bits));
  return std::string(1, '\x00') + testing::bigEndian(bits, 8);
}
std::string amfObject(const std::vector<std::pair<std::string, std::string>>& props) {
  std::string out(1, '\x03');
  for (const auto& prop : props)
    out += testing::bigEndian(prop.first.size(), 2) + prop.first + prop.second;
  return out + std::string("\x00\x00\x09", 3);
}

TEST_F(RtmpSenderTest, SilentOrRefusingServersFailTheOpen) {
  const std::string connected =
      testing::rtmpChunks(3, 20,
                          amfString("_result") + amfNumber(1) + amfObject({}) +
                              amfObject({{"code", amfString("NetConnection.Connect.Success")}}));
  const std::string created = testing::rtmpChunks(
      3, 20, amfString("_result") + amfNumber(4) + std::string(1, '\x05') + amfNumber(1));
  const std::string refused =
      testing::rtmpChunks(5, 20,
                          amfString("onStatus") + amfNumber(0) + std::string(1, '\x05') +
                              amfObject({{"level", amfString("error")},
                                         {"code", amfString("NetStream.Publish.BadName")}}));
  struct Case {
    const char* name;
    std::string after;  // what the server says once the handshake is done
    const char* failed_step;
  };
  const Case cases[] = {
      {"silent after the handshake", "", "connect vhost/app failed"},
      {"garbage after the handshake", std::string(64, '\xff'), "connect vhost/app failed"},
      {"silent after createStream", connected + created, "publish stream failed: 1011"},
      {"publish refused by status", connected + created + refused, "publish stream failed: 2030"},
  };
  for (const Case& c : cases) {
    testing::HostileRtmpServer server;
    testing::HostileScript script;
    script.after = c.after;
    ASSERT_TRUE(server.start(script));
    testing::LogLines log;
    Recorder recorder;
    RtmpSenderImpl* sender =
        open("rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/s1", &recorder);
    EXPECT_TRUE(recorder.waitFor(kRtmpSenderStateOpenFailed)) << c.name;
    EXPECT_EQ(log.count(c.failed_step), 1) << c.name << "\n" << log.all();
    sender->release();
    EXPECT_EQ(recorder.states(), std::vector<int>{kRtmpSenderStateOpenFailed}) << c.name;
  }
}

TEST_F(RtmpSenderTest, ServerRestartReconnectsAndResumesOnAKeyFrame) {
  const std::vector<testing::RawMediaFrame> v = video();
  const std::vector<testing::RawMediaFrame> a = audio();
  ASSERT_EQ(v.size(), 50u);
  const std::vector<testing::RawMediaFrame> all = testing::mergeByPts(v, a);
  // First part: up to the second GOP; second part: from its key frame on.
  const auto second_gop =
      std::find_if(all.begin(), all.end(),
                   [&](const testing::RawMediaFrame& f) { return f.video && f.pts == v[25].pts; });
  const std::vector<testing::RawMediaFrame> first(all.begin(), second_gop);
  const std::vector<testing::RawMediaFrame> second(second_gop, all.end());

  testing::ScopedTempDir temp("rtmp_sender_restart");
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  testing::LogLines log;  // opens the logger the attempt clock listens to
  AttemptClock attempts;
  Recorder recorder;
  RtmpSenderImpl* sender = open(nginx.url("s2"), &recorder);
  ASSERT_TRUE(recorder.waitFor(kRtmpSenderStateOpened));
  push(sender, first);
  sender->flushForTesting();

  // The server dies; the frames written next fail and the sender reconnects.
  ASSERT_TRUE(nginx.stopNow());
  push(sender, first);
  sender->flushForTesting();
  ASSERT_TRUE(recorder.waitFor(kRtmpSenderStateReconnecting));
  ASSERT_TRUE(attempts.waitForAttempts(3)) << log.all();
  ASSERT_TRUE(nginx.restart()) << nginx.errorLog();
  ASSERT_TRUE(recorder.waitFor(kRtmpSenderStateReconnected)) << nginx.errorLog();

  push(sender, second);
  sender->flushForTesting();
  close(sender, &recorder);
  ASSERT_TRUE(nginx.stop()) << nginx.errorLog();

  const std::vector<int> states = recorder.states();
  EXPECT_EQ(std::count(states.begin(), states.end(), kRtmpSenderStateReconnectFailed), 0);
  const std::vector<Clock::time_point> times = attempts.times();
  EXPECT_LE(times.size(), 10u);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(950)) << "attempt " << i;
  }
  // The recording of the second session opens with a sequence header, then
  // a key frame.
  std::vector<FlvTag> video_tags;
  for (const FlvTag& tag : readFlv(nginx.recordPath("s2"))) {
    if (tag.type == 9) video_tags.push_back(tag);
  }
  ASSERT_GE(video_tags.size(), 2u);
  EXPECT_EQ(video_tags[0].body.substr(0, 2), std::string("\x17\x00", 2));
  EXPECT_EQ(video_tags[1].body.substr(0, 2), std::string("\x17\x01", 2));
}

TEST_F(RtmpSenderTest, APictureThatFailsHoldsBackItsSuccessorsUntilTheNextKeyFrame) {
  std::vector<testing::RawMediaFrame> v = video();
  ASSERT_EQ(v.size(), 50u);
  ASSERT_TRUE(v[0].key && v[25].key && !v[2].key);
  // The third picture cannot be sent (no start code); the pictures that refer
  // to it, directly or not, must not go out either.
  v[2].bytes = std::string(64, '\x42');

  testing::ScopedTempDir temp("rtmp_sender_lost_picture");
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  Recorder recorder;
  RtmpSenderImpl* sender = open(nginx.url("lost"), &recorder);
  ASSERT_TRUE(recorder.waitFor(kRtmpSenderStateOpened)) << nginx.errorLog();
  push(sender, testing::mergeByPts(v, audio()));
  sender->flushForTesting();
  EXPECT_EQ(sender->unregisterRtmpSenderObserver(&recorder), 0);
  // Released right after the stop: the close the stop queued runs before the
  // sender goes.
  sender->stop();
  sender->release();
  ASSERT_TRUE(nginx.stop()) << nginx.errorLog();

  std::set<uint32_t> sent;
  for (const FlvTag& tag : readFlv(nginx.recordPath("lost"))) {
    if (tag.type == 9 && tag.body.size() > 1 && tag.body[1] == 1) sent.insert(tag.timestamp / 40);
  }
  EXPECT_EQ(sent.count(0), 1u);
  EXPECT_EQ(sent.count(1), 1u);
  for (uint32_t n = 2; n < 25; ++n) EXPECT_EQ(sent.count(n), 0u) << "picture " << n;
  EXPECT_EQ(sent.count(25), 1u) << "the next key frame resumes the stream";
  EXPECT_EQ(sent.count(26), 1u);
}

TEST_F(RtmpSenderTest, EntryPointsRefuseWhatTheyCannotTake) {
  auto* sender = new RtmpSenderImpl();
  RtmpSenderConfig c = config();
  c.audioSampleRate = 48000;
  EXPECT_EQ(sender->initialize(c), -2) << "an AAC header at 44100 would misdescribe 48000";
  EXPECT_EQ(sender->initialize(config()), 0);
  const uint8_t frame[] = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC};
  EXPECT_EQ(sender->sendAudioFrame(frame, sizeof(frame), 0), -8);
  EXPECT_EQ(sender->sendVideoFrame(frame, 0, 0, true), -8);
  EXPECT_EQ(sender->sendVideoFrame(nullptr, 4, 0, true), -8);
  EXPECT_EQ(sender->registerRtmpSenderObserver(nullptr), -2);
  EXPECT_EQ(sender->unregisterRtmpSenderObserver(nullptr), -2);
  testing::LogLines log;
  sender->stop();
  sender->writeFlv("/nonexistent/flv_dump.flv", true, true);
  sender->release();  // its wait has run the posted tasks
  EXPECT_EQ(log.count("Stop: not started"), 1) << log.all();
  EXPECT_EQ(log.count("write flv file, stream opened: 0"), 1) << log.all();
}

TEST(RtmpSenderBackoffTest, DelaysDoubleToEightSecondsWithinTheirSpread) {
  std::mt19937 random(7);
  const struct {
    int attempt;
    int64_t low, high;
  } cases[] = {
      {2, 1000, 1200}, {3, 1600, 2400}, {4, 3200, 4800}, {5, 6400, 9600}, {10, 6400, 9600}};
  for (const auto& c : cases) {
    int64_t smallest = INT64_MAX;
    int64_t largest = 0;
    for (int i = 0; i < 2000; ++i) {
      const int64_t delay = RtmpSenderImpl::backoffMs(c.attempt, &random);
      smallest = std::min(smallest, delay);
      largest = std::max(largest, delay);
    }
    EXPECT_GE(smallest, c.low) << c.attempt;
    EXPECT_LE(largest, c.high) << c.attempt;
    EXPECT_GT(largest - smallest, (c.high - c.low) / 2) << "spread at attempt " << c.attempt;
  }
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
