// A program built against the installed SDK alone (its headers and
// libQovixStreamingKit.so, found through pkg-config):
//
//   c++ -std=c++17 installed_demo.cc $(pkg-config --cflags --libs qovix) -o installed_demo
//
// It makes no start-up call of its own: the SDK keeps its files in the
// default folder ($XDG_DATA_HOME/qovix, else ~/.local/share/qovix) unless
// --folder names one (setQovixSdkFolders). Then, each step when its
// arguments are given:
//   --channel C --uid U [--parameters JSON] [--ca FILE --server-name NAME]
//       [--expect-user V]   the engine joins C as U (led to private servers
//                           by the JSON parameters and their CA), waits for
//                           user V when named, and leaves;
//   --rtmp URL [--seconds S] the streaming kit pushes S seconds (2) of a
//                           moving pattern and a 1 kHz tone to URL;
//   --play FILE             the player kit plays FILE to its end, its audio
//                           heard by an audio frame observer and its
//                           pictures seen by a video frame observer.
// Prints one line per outcome ("joined", "user", "left", "streamed",
// "played", or "failed: ..."); exits 0 when every step did what it should.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtmp_streaming_kit/src/main/i_streaming_kit.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/media_component/media_player_kit.h"

namespace {

constexpr char kAppId[] = "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6";
constexpr auto kLimit = std::chrono::seconds(30);

// What the callbacks of one step said, for the main thread to wait on.
class Outcome {
 public:
  void set(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(what);
    changed_.notify_all();
  }
  bool waitFor(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
        lock, kLimit, [&] { return std::find(seen_.begin(), seen_.end(), what) != seen_.end(); });
  }
  // The first of `options` to come; "" when none came in time.
  std::string waitForAny(const std::vector<std::string>& options) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, kLimit, [&] {
      for (const std::string& seen : seen_) {
        if (std::find(options.begin(), options.end(), seen) != options.end()) {
          found = seen;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

class EngineEvents : public qovix::rtc::IRtcEngineEventHandler {
 public:
  void onJoinChannelSuccessUid(const char*, uint32_t uid, int) override {
    outcome.set("joined " + std::to_string(uid));
  }
  void onUserJoinedUid(uint32_t uid, int) override { outcome.set("user " + std::to_string(uid)); }
  void onLeaveChannel(const qovix::rtc::EventStatistics&) override { outcome.set("left"); }
  Outcome outcome;
};

class StreamEvents : public qovix::streaming::IStreamingEventHandler {
 public:
  void onStartStreamingSuccess() override { outcome.set("started"); }
  void onStartStreamingFailure(int, const char*) override { outcome.set("refused"); }
  void onMediaStreamingError(int, const char*) override {}
  void onStreamingConnectionStateChanged(int) override {}
  Outcome outcome;
};

class PlayerEvents : public qovix::rtc::IMediaPlayerObserver {
 public:
  void onPlayerStateChanged(qovix::media::base::MEDIA_PLAYER_STATE state,
                            qovix::media::base::MEDIA_PLAYER_ERROR) override {
    if (state == qovix::media::base::PLAYER_OPENED) outcome.set("opened");
    if (state == qovix::media::base::PLAYER_FAILED) outcome.set("failed");
  }
  void onCompleted() override { outcome.set("completed"); }
  Outcome outcome;
};

class HeardAudio : public qovix::rtc::IAudioFrameObserver {
 public:
  bool onRecordAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrame(AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    samples += frame.samplesPerChannel;
    rate = frame.samplesPerSec;
    channels = frame.channels;
    return true;
  }
  bool onMixedAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrameBeforeMixing(uint32_t, AudioFrame&) override { return true; }
  std::mutex mutex;
  int64_t samples = 0;
  int rate = 0;
  int channels = 0;
};

class SeenVideo : public qovix::rtc::IVideoFrameObserver {
 public:
  bool onFrame(const qovix::media::base::VideoFrame&, const qovix::rtc::VideoTrackInfo&) override {
    frames.fetch_add(1);
    return true;
  }
  std::atomic<int> frames{0};
};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fail(const std::string& why) {
  std::printf("failed: %s\n", why.c_str());
  return false;
}

bool join(const std::map<std::string, std::string>& args) {
  EngineEvents events;
  qovix::rtc::RtcEngine* engine = createQovixRtcEngine();
  if (engine == nullptr) return fail("no engine");
  const std::string roots = args.count("--ca") ? fileText(args.at("--ca")) : "";
  const std::string server_name = args.count("--server-name") ? args.at("--server-name") : "";
  qovix::rtc::RtcEngineContextEx context;
  context.eventHandler = &events;
  context.appId = kAppId;
  context.channelProfile = 1;
  context.enableAudio = true;
  if (!roots.empty()) {
    context.tlsRootCertificates = roots.c_str();
    context.tlsServerName = server_name.c_str();
  }
  bool ok = engine->initializeEx(context) == 0 || fail("initializeEx");
  if (ok && args.count("--parameters")) {
    ok = engine->setParameters(args.at("--parameters").c_str()) == 0 || fail("setParameters");
  }
  ok = ok && (engine->setClientRole(1) == 0 || fail("setClientRole"));
  const uint32_t uid = static_cast<uint32_t>(std::stoul(args.at("--uid")));
  const bool joined = ok && engine->joinChannel("", args.at("--channel").c_str(), "", uid) == 0;
  ok = ok && (joined || fail("joinChannel"));
  ok = ok && (events.outcome.waitFor("joined " + std::to_string(uid)) || fail("no join"));
  if (ok) std::printf("joined %s %u\n", args.at("--channel").c_str(), uid);
  if (ok && args.count("--expect-user")) {
    const std::string user = "user " + args.at("--expect-user");
    ok = events.outcome.waitFor(user) || fail("no " + user);
    if (ok) std::printf("%s\n", user.c_str());
  }
  if (joined) {
    const bool left = engine->leaveChannel() == 0 && events.outcome.waitFor("left");
    ok = (left || fail("leaveChannel")) && ok;
    if (left) std::printf("left\n");
  }
  engine->release(true);
  return ok;
}

// Pushes the pattern and the tone as a live source would.
bool stream(const std::map<std::string, std::string>& args) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  constexpr int kFps = 15;
  constexpr int kRate = 44100;
  const int seconds = args.count("--seconds") ? std::stoi(args.at("--seconds")) : 2;
  StreamEvents events;
  qovix::streaming::IStreamingKit* kit = createQovixStreamingKit();
  qovix::streaming::StreamingContext context;
  context.eventHandler = &events;
  context.audioStreamConfiguration.sampleRateHz = kRate;
  context.audioStreamConfiguration.numberOfChannels = 1;
  context.videoStreamConfiguration.width = kWidth;
  context.videoStreamConfiguration.height = kHeight;
  context.videoStreamConfiguration.framerate = kFps;
  context.videoStreamConfiguration.orientationMode = 0;
  bool ok = kit->initialize(context) == 0 || fail("streaming kit initialize");
  ok = ok && (kit->setExternalVideoSource(true) == 0 || fail("external video"));
  ok = ok && (kit->setExternalAudioSource(true) == 0 || fail("external audio"));
  ok = ok && (kit->startStreaming(args.at("--rtmp").c_str()) == 0 || fail("startStreaming"));
  ok = ok && (events.outcome.waitForAny({"started", "refused"}) == "started" || fail("no start"));
  std::vector<uint8_t> y(kWidth * kHeight);
  std::vector<uint8_t> u(kWidth * kHeight / 4, 128);
  std::vector<uint8_t> v(kWidth * kHeight / 4, 128);
  std::vector<int16_t> tone(kRate / 100);
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int ms = 0; ok && ms < seconds * 1000; ms += 10) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    for (size_t i = 0; i < tone.size(); ++i) {
      const double t = static_cast<double>(ms) / 1000 + static_cast<double>(i) / kRate;
      tone[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.141592653589793 * 1000 * t));
    }
    qovix::streaming::ExternalAudioFrame audio;
    audio.samplesPerChannel = kRate / 100;
    audio.channels = 1;
    audio.samplesPerSec = kRate;
    audio.buffer = tone.data();
    // Capture times of the media clock (0 would read as "none").
    audio.renderTimeMs = 1000 + ms;
    ok = kit->pushExternalAudioFrame(audio) == 0 || fail("audio push");
    if (ok && frames * 1000 / kFps <= ms) {
      // Bars that move by 4 pixels a picture.
      for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x) y[row * kWidth + x] = ((x + 4 * frames) / 16) * 32;
      }
      qovix::util::StreamingKitVideoFrame frame;
      frame.width = kWidth;
      frame.height = kHeight;
      frame.y_buffer = y.data();
      frame.u_buffer = u.data();
      frame.v_buffer = v.data();
      frame.timestamp_ms = 1000 + static_cast<int64_t>(frames) * 1000 / kFps;
      ok = kit->pushExternalVideoFrame(frame) == 0 || fail("video push");
      ++frames;
    }
  }
  kit->stopStreaming();
  kit->release(false);
  if (ok) std::printf("streamed %d\n", frames);
  return ok;
}

bool play(const std::map<std::string, std::string>& args) {
  PlayerEvents events;
  HeardAudio heard;
  SeenVideo seen;
  qovix::rtc::IMediaPlayerKit* kit = createQovixMediaPlayerKit();
  bool ok =
      kit->initialize(qovix::rtc::MediaPlayerKitContext()) == 0 || fail("player kit initialize");
  ok = ok && (kit->registerPlayerObserver(&events) == 0 || fail("player observer"));
  ok = ok && (kit->registerAudioFrameObserver(&heard) == 0 || fail("audio observer"));
  ok = ok && (kit->registerVideoFrameObserver(&seen) == 0 || fail("video observer"));
  ok = ok && (kit->open(args.at("--play").c_str(), 0) == 0 || fail("open"));
  ok = ok && (events.outcome.waitForAny({"opened", "failed"}) == "opened" || fail("not opened"));
  ok = ok && (kit->play() == 0 || fail("play"));
  ok = ok && (events.outcome.waitFor("completed") || fail("not completed"));
  kit->unregisterVideoFrameObserver(&seen);
  kit->unregisterAudioFrameObserver(&heard);
  kit->unregisterPlayerObserver(&events);
  kit->release(true);
  if (ok) {
    std::lock_guard<std::mutex> lock(heard.mutex);
    std::printf("played %lld %d %d %d\n", static_cast<long long>(heard.samples), heard.rate,
                heard.channels, seen.frames.load());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  bool ok = true;
  if (args.count("--folder")) {
    const char* folder = args.at("--folder").c_str();
    ok = setQovixSdkFolders(folder, folder, nullptr) == 0 || fail("setQovixSdkFolders");
  }
  if (ok && args.count("--channel") && args.count("--uid")) ok = join(args);
  if (ok && args.count("--rtmp")) ok = stream(args);
  if (ok && args.count("--play")) ok = play(args);
  std::fflush(stdout);
  return ok ? 0 : 1;
}
