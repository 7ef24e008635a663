// The kit object against nginx's RTMP module: a stream that survives a
// server restart (the handler sees state 2, then 1 and a new start
// success) and goes on in a new recording.
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtmp_streaming_kit/src/main/streaming_kit_impl.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/streaming_tracks/test_stream_tracks.h"

namespace qovix {
namespace streaming {
namespace {

using qovix::testing::Notifier;

constexpr char kStream[] = "kitRestartCanary";

class Handler : public IStreamingEventHandler {
 public:
  void onStartStreamingSuccess() override { add("success"); }
  void onStartStreamingFailure(int error, const char*) override {
    add("failure " + std::to_string(error));
  }
  void onMediaStreamingError(int error, const char*) override {
    add("error " + std::to_string(error));
  }
  void onStreamingConnectionStateChanged(int state) override {
    add("state " + std::to_string(state));
  }
  void add(const std::string& call) {
    notifier.update([&] { calls.push_back(call); });
  }
  bool waitFor(const std::string& call, int times) {
    return notifier.waitUntil([&] {
      int seen = 0;
      for (const std::string& c : calls) seen += c == call ? 1 : 0;
      return seen >= times;
    });
  }
  Notifier notifier;
  std::vector<std::string> calls;
};

// Pushes a test pattern (15 fps) and a tone on the media clock until told
// to stop: a live source the kit cannot outrun.
class Pusher {
 public:
  explicit Pusher(IStreamingKit* kit) : kit_(kit), thread_([this] { run(); }) {}
  ~Pusher() {
    stop_ = true;
    thread_.join();
  }
  int frames() {
    auto lock = notifier_.lock();
    return frames_;
  }
  bool waitForFrames(int count) {
    return notifier_.waitUntil([&] { return frames_ >= count; });
  }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    for (int ms = 0; !stop_; ms += 10) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
      const rtc::AudioPcmFrame tone = testing::toneFrame(44100, 1, ms / 10);
      ExternalAudioFrame audio;
      audio.samplesPerChannel = 441;
      audio.channels = 1;
      audio.samplesPerSec = 44100;
      audio.buffer = tone.data;
      audio.renderTimeMs = 1000 + ms;
      kit_->pushExternalAudioFrame(audio);
      if (frames * 1000 / 15 <= ms) {
        kit_->pushExternalVideoFrame(testing::patternFrame(
            320, 240, frames, (1000 + static_cast<int64_t>(frames) * 1000 / 15) * 1000));
        ++frames;
        notifier_.update([&] { frames_ = frames; });
      }
    }
  }
  IStreamingKit* const kit_;
  Notifier notifier_;
  int frames_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(StreamingKitNginxTest, ServerRestartReconnectsAndTheStreamGoesOn) {
  testing::ScopedTempDir temp("kit_restart");
  testing::NginxRtmpServer nginx(temp.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  Handler handler;
  auto* kit = new StreamingKitImpl();
  StreamingContext context;
  context.eventHandler = &handler;
  context.videoStreamConfiguration.width = 320;
  context.videoStreamConfiguration.height = 240;
  context.videoStreamConfiguration.orientationMode = 0;
  context.videoStreamConfiguration.videoEncodingMode = 2;
  ASSERT_EQ(kit->initialize(context), 0);
  ASSERT_EQ(kit->setExternalVideoSource(true), 0);
  ASSERT_EQ(kit->setExternalAudioSource(true), 0);
  ASSERT_EQ(kit->startStreaming(nginx.url(kStream).c_str()), 0);
  ASSERT_TRUE(handler.waitFor("success", 1)) << nginx.errorLog();
  {
    Pusher pusher(kit);
    ASSERT_TRUE(nginx.waitForLog("publish:"));
    ASSERT_TRUE(nginx.stopNow());
    // Frames written to the dead connection fail and the sender reconnects.
    ASSERT_TRUE(handler.waitFor("state 2", 1));
    ASSERT_TRUE(nginx.restart()) << nginx.errorLog();
    ASSERT_TRUE(handler.waitFor("success", 2)) << nginx.errorLog();
    ASSERT_TRUE(handler.waitFor("state 1", 2));
    // Two more seconds of the new session.
    ASSERT_TRUE(pusher.waitForFrames(pusher.frames() + 30));
  }
  EXPECT_EQ(kit->stopStreaming(), 0);
  kit->release(false);
  ASSERT_TRUE(nginx.waitForLog("deleteStream")) << nginx.errorLog();
  ASSERT_TRUE(nginx.stop()) << nginx.errorLog();
  // The recording of the session after the restart, opening on a key frame.
  const testing::PeerRun run = testing::runPeer(
      {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
       "stream=nb_read_frames,width,height", "-of", "csv=p=0", nginx.recordPath(kStream)},
      std::chrono::seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.error_output;
  int width = 0;
  int height = 0;
  int frames = 0;
  char comma = 0;
  std::istringstream fields(run.output);
  fields >> width >> comma >> height >> comma >> frames;
  EXPECT_EQ(width, 320) << run.output;
  EXPECT_EQ(height, 240) << run.output;
  EXPECT_GE(frames, 25) << run.output;
  auto lock = handler.notifier.lock();
  // Nothing but states and successes: the restart never failed the start.
  for (const std::string& call : handler.calls) {
    EXPECT_TRUE(call == "success" || call.rfind("state ", 0) == 0) << call;
  }
}

}  // namespace
}  // namespace streaming
}  // namespace qovix
