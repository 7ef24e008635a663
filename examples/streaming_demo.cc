// The streaming kit end to end: nginx with its RTMP module on loopback (a
// private prefix and a free port, recording what it receives), the kit
// pushing five seconds of a moving test pattern (640x360 at 15 fps) and a
// 1 kHz tone (44.1 kHz mono, 48 kbps AAC) to it, the handler's callbacks as
// they come, ffprobe's one-line summary of the recording, and the
// recording decoded whole by ffmpeg as a player would: its decode errors,
// the pictures against those pushed (PSNR) and the tone; the handler's
// callbacks with --verbose. Exits 1 when the stream did not start, the
// recording lacks a stream or fails to decode cleanly, or its pictures or
// tone are not what was pushed.
// Usage: qovix_streaming_demo [--verbose] [--summary FILE] [work-folder]

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "examples/demo_output.h"
#include "platform/context/context_provider.h"
#include "rtmp_streaming_kit/src/main/i_streaming_kit.h"
#include "testing/audio/segmental_snr.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/rtmp_server/recording_check.h"
#include "testing/streaming_tracks/live_media_pusher.h"
#include "testing/streaming_tracks/test_stream_tracks.h"

namespace {

using qovix::demo::detail;
using qovix::demo::say;
using qovix::streaming::ExternalAudioFrame;
using qovix::streaming::IStreamingEventHandler;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;
constexpr int kRate = 44100;
constexpr int kSeconds = 5;
constexpr char kLeg[] = "RTMP streaming kit";
constexpr char kSummaryEntries[] =
    "stream=codec_name,profile,width,height,avg_frame_rate,sample_rate,channels:format=duration";

// Prints each callback and lets the demo wait for the start's outcome.
class PrintingHandler : public IStreamingEventHandler {
 public:
  void onStartStreamingSuccess() override { note("onStartStreamingSuccess()", 1); }
  void onStartStreamingFailure(int error, const char* message) override {
    note("onStartStreamingFailure(" + std::to_string(error) + ", \"" + message + "\")", -1);
  }
  void onMediaStreamingError(int error, const char* message) override {
    note("onMediaStreamingError(" + std::to_string(error) + ", \"" + message + "\")", 0);
  }
  void onStreamingConnectionStateChanged(int state) override {
    note("onStreamingConnectionStateChanged(" + std::to_string(state) + ")", 0);
  }
  // 1 started, -1 failed, 0 when nothing came within the limit.
  int waitForStart() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(15), [&] { return outcome_ != 0; });
    return outcome_;
  }

 private:
  void note(const std::string& text, int outcome) {
    detail("  handler: %s\n", text.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome != 0 && outcome_ == 0) outcome_ = outcome;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int outcome_ = 0;
};

// Source picture `index` as packed I420.
std::vector<uint8_t> sourcePicture(int index) {
  return qovix::testing::patternPicture(kWidth, kHeight, index);
}

}  // namespace

int main(int argc, char** argv) {
  const qovix::demo::Arguments args =
      qovix::demo::parseArguments(argc, argv, "build/demo-logs/streaming");
  const std::string& folder = args.folder;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  say("== The RTMP streaming kit (work files in %s)\n", folder.c_str());
  qovix::testing::NginxRtmpServer nginx(folder);
  if (!nginx.start()) {
    say("%s\n", nginx.errorLog().c_str());
    qovix::demo::leg(kLeg, false, "nginx did not start");
    return 1;
  }
  // The kit runs on the SDK service, which keeps its files (the SDK log
  // among them) in the application's folders.
  auto application = std::make_shared<qovix::platform::LinuxContextProvider>();
  application->setFolders(folder, folder, "");
  qovix::platform::setContextProvider(application);
  const std::string stream = "demo";
  PrintingHandler handler;
  qovix::streaming::IStreamingKit* kit = createQovixStreamingKit();
  qovix::streaming::StreamingContext context;
  context.eventHandler = &handler;
  context.appId = "demo";
  context.audioStreamConfiguration.sampleRateHz = kRate;
  context.audioStreamConfiguration.numberOfChannels = 1;
  context.audioStreamConfiguration.bitrate = 48;
  context.videoStreamConfiguration.width = kWidth;
  context.videoStreamConfiguration.height = kHeight;
  context.videoStreamConfiguration.framerate = kFps;
  context.videoStreamConfiguration.orientationMode = 0;
  context.videoStreamConfiguration.videoEncodingMode = 2;
  bool ok = kit->initialize(context) == 0 && kit->setExternalVideoSource(true) == 0 &&
            kit->setExternalAudioSource(true) == 0;
  if (ok) {
    say("streaming: the kit pushes %d s of a %dx%d pattern at %d fps and a 1 kHz tone (AAC, %d Hz "
        "mono) to nginx's RTMP module on loopback (%s)\n",
        kSeconds, kWidth, kHeight, kFps, kRate, nginx.url(stream).c_str());
    ok = kit->startStreaming(nginx.url(stream).c_str()) == 0 && handler.waitForStart() == 1;
  }
  if (ok) {
    qovix::testing::LiveMedia media;
    media.width = kWidth;
    media.height = kHeight;
    media.fps = kFps;
    media.rate = kRate;
    media.seconds = kSeconds;
    ok = qovix::testing::pushLiveMedia(kit, media) >= 0;
  }
  kit->stopStreaming();
  kit->release(false);
  const bool closed = nginx.waitForLog("deleteStream");
  nginx.stop();
  if (!ok || !closed) {
    qovix::demo::leg(kLeg, false, "the stream did not start or a push was refused");
    return 1;
  }
  const qovix::testing::PeerRun probe =
      qovix::testing::runPeer({"ffprobe", "-v", "error", "-show_entries", kSummaryEntries, "-of",
                               "compact=p=0:nk=0", nginx.recordPath(stream)},
                              std::chrono::seconds(60));
  std::string summary;
  for (char c : probe.output) summary.push_back(c == '\n' ? ' ' : c);
  say("  nginx recorded (ffprobe): %s\n", summary.c_str());
  const bool both = probe.exit_code == 0 && summary.find("codec_name=h264") != std::string::npos &&
                    summary.find("codec_name=aac") != std::string::npos &&
                    summary.find("width=640|height=360") != std::string::npos;
  if (!both) {
    qovix::demo::leg(kLeg, false, "the recording lacks a stream");
    return 1;
  }
  // What a player sees: every picture decoded, compared with its source.
  const qovix::testing::RecordingDecode decoded =
      qovix::testing::decodeRecording(nginx.recordPath(stream), folder);
  int error_lines = 0;
  for (char c : decoded.errors) error_lines += c == '\n' ? 1 : 0;
  const qovix::testing::PictureMatch match =
      qovix::testing::matchPictures(decoded, &sourcePicture, 32);
  const double tone = qovix::testing::goertzelShare(decoded.audio.data(), decoded.audio.size(),
                                                    1000, decoded.sampleRate);
  const int pushed = kSeconds * kFps;
  say("  the recording decoded whole by ffmpeg: %d decode error lines, %d of %d pictures, PSNR "
      "%.1f dB (worst %.1f), %.2f s of audio, %.0f %% of it the 1 kHz tone\n",
      error_lines, decoded.videoFrames, pushed, match.averagePsnr, match.worstPsnr,
      decoded.sampleRate > 0 ? static_cast<double>(decoded.audio.size()) / decoded.sampleRate : 0,
      100 * tone);
  const bool whole = decoded.failure.empty() && decoded.errors.empty() &&
                     decoded.videoFrames <= pushed && decoded.videoFrames >= pushed - 3 &&
                     match.worstPsnr > 30 && tone > 0.9;
  if (!decoded.failure.empty()) say("  %s\n", decoded.failure.c_str());
  qovix::demo::leg(
      kLeg, whole,
      whole ? qovix::demo::text("%d of %d pictures, PSNR %.1f dB, tone %.0f %%",
                                decoded.videoFrames, pushed, match.averagePsnr, 100 * tone)
            : "the recording is not what was pushed");
  return whole ? 0 : 1;
}
