// CPU cost of the streaming kit's whole push: 20 s of 720p30 video at
// 2 Mbit/s and 64 kbit/s AAC, from captured frames through our encoders and
// sender to nginx's RTMP module, against `ffmpeg -re` encoding the same pictures
// and tone (libx264 ultrafast, aac) to the same nginx, as process CPU per
// stream second (goal: ours at most 1.5 times ffmpeg's). Also prints the
// allocations per 10 ms audio frame in the steady state (goal 0).
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ffmpeg_rtmp_push.h"
#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "rtmp_streaming_kit/src/main/parameters_checker.h"
#include "rtmp_streaming_kit/src/main/rtmp_connection_impl.h"
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_impl.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/major_worker.h"
#include "testing/streaming_tracks/test_stream_tracks.h"

namespace {

using qovix::rtmp::RtmpConnectionImpl;
using qovix::testing::runOnMajorWorker;

const int kSeconds = qovix::bench::quickOr(2, 20);
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;

class ConnectedWaiter : public qovix::rtmp::IRtmpConnectionObserver {
 public:
  void onConnected(const qovix::rtmp::RtmpConnectionInfo&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    changed_.notify_all();
  }
  void onDisconnected(const qovix::rtmp::RtmpConnectionInfo&) override {}
  void onReconnecting(const qovix::rtmp::RtmpConnectionInfo&) override {}
  void onConnectionLost(const qovix::rtmp::RtmpConnectionInfo&) override {}
  void onConnectionFailure(const qovix::rtmp::RtmpConnectionInfo&, int) override {}
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return connected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
};

// Process CPU seconds of our push of kSeconds; -1 on failure. Fills the
// allocations per audio frame measured over its second half, and those of
// every thread per audio frame while audio alone is pushed at its pace.
double pushOurs(const std::string& url, double* allocations_per_audio_frame,
                double* audio_path_allocations) {
  qovix::testing::TestStreamTracks tracks;
  qovix::rtmp::RtmpSenderImpl* sender = nullptr;
  auto factory = [&sender] {
    sender = new qovix::rtmp::RtmpSenderImpl();
    return std::shared_ptr<qovix::rtmp::IRtmpSender>(
        sender, [](qovix::rtmp::IRtmpSender* s) { s->release(); });
  };
  ::rtc::scoped_refptr<RtmpConnectionImpl> connection;
  runOnMajorWorker(
      [&] { connection = new ::rtc::RefCountedObject<RtmpConnectionImpl>(&tracks, factory); });
  qovix::rtmp::AudioStreamConfiguration audio;
  audio.bitrate = 64;
  qovix::rtmp::AudioParametersChecker::check(&audio);
  qovix::rtmp::VideoStreamConfiguration video;
  video.width = kWidth;
  video.height = kHeight;
  video.framerate = kFps;
  video.bitrate = 2000;
  video.orientationMode = 0;
  video.videoEncodingMode = 2;
  qovix::rtmp::VideoParametersChecker::check(&video, false);
  int result = -1;
  runOnMajorWorker([&] {
    result = connection->initialize(audio, video);
    qovix::rtmp::RtmpUserImpl* user = connection->getRtmpUser();
    if (result == 0) result = user->setAudioStreamConfiguration(audio);
    if (result == 0) result = user->setVideoStreamConfiguration(video);
    if (result == 0) result = user->setAudioEnabled(1, true);
    if (result == 0) result = user->setVideoEnabled(1, true);
  });
  if (result != 0) return -1;
  ConnectedWaiter waiter;
  connection->registerObserver(&waiter);
  runOnMajorWorker([&] { connection->connect(url.c_str()); });
  if (!waiter.wait()) return -1;
  runOnMajorWorker([&] {
    connection->getRtmpUser()->publishAudio(nullptr);
    connection->getRtmpUser()->publishVideo(nullptr);
  });

  // Frames made before the clock starts: capture is not ours to count.
  std::vector<webrtc::VideoFrame> pictures;
  for (int i = 0; i < kFps; ++i) {
    pictures.push_back(qovix::testing::patternFrame(kWidth, kHeight, i, 0));
  }
  std::vector<qovix::rtc::AudioPcmFrame> tones;
  for (int i = 0; i < 100; ++i) tones.push_back(qovix::testing::toneFrame(44100, 1, i));

  const double start = qovix::bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  uint64_t counted_allocations = 0;
  int counted_frames = 0;
  for (int t = 0; t < kSeconds * 1000; t += 10) {
    const int64_t now = 1000 + t;
    qovix::rtc::AudioPcmFrame& frame = tones[static_cast<size_t>((t / 10) % 100)];
    frame.captureTimestamp = static_cast<uint32_t>(now);
    const bool steady = t >= kSeconds * 500;
    // The calling thread's: the encoder and sender threads run meanwhile,
    // and what they allocate is the all-threads figure below.
    const uint64_t before = qovix::bench::threadAllocationCount();
    tracks.pushAudio(1, frame);
    if (steady) {
      counted_allocations += qovix::bench::threadAllocationCount() - before;
      ++counted_frames;
    }
    const int64_t index = (static_cast<int64_t>(t) * kFps + 999) / 1000;
    if (index * 1000 / kFps >= t && index * 1000 / kFps < t + 10) {
      const webrtc::VideoFrame& picture = pictures[static_cast<size_t>(index % kFps)];
      webrtc::VideoFrame stamped = picture;
      stamped.set_timestamp_us(now * 1000);
      tracks.pushVideo(1, stamped);
      connection->getRtmpUser()->videoManager()->flushEncoderQueue();
    }
  }
  runOnMajorWorker([] {});
  sender->flushForTesting();
  const double spent = qovix::bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  *allocations_per_audio_frame =
      counted_frames > 0 ? static_cast<double>(counted_allocations) / counted_frames : 0;

  // Audio alone at its real pace, counting what every thread allocates
  // while the frames go through the manager, the encoder and the sender.
  runOnMajorWorker([&] { connection->getRtmpUser()->unpublishVideo(nullptr); });
  connection->getRtmpUser()->videoManager()->flushEncoderQueue();
  runOnMajorWorker([] {});
  sender->flushForTesting();
  const int kAudioOnlyFrames = qovix::bench::quickOr(20, 300);
  const uint64_t audio_before = qovix::bench::allocationCount();
  for (int i = 0; i < kAudioOnlyFrames; ++i) {
    qovix::rtc::AudioPcmFrame& frame = tones[static_cast<size_t>(i % 100)];
    frame.captureTimestamp = static_cast<uint32_t>(1000 + kSeconds * 1000 + i * 10);
    tracks.pushAudio(1, frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *audio_path_allocations =
      static_cast<double>(qovix::bench::allocationCount() - audio_before) / kAudioOnlyFrames;
  runOnMajorWorker([&] { connection->disconnect(); });
  connection->unregisterObserver(&waiter);
  runOnMajorWorker([&] { connection = nullptr; });
  return spent;
}

}  // namespace

int main() {
  qovix::commons::initUtilities();
  qovix::bench::BenchNginx bench_nginx("rtmp_push_bench");
  if (!bench_nginx.start()) return 1;
  qovix::testing::NginxRtmpServer& nginx = bench_nginx.server();
  double allocations = 0;
  double audio_path = 0;
  const double ours = pushOurs(nginx.url("ours"), &allocations, &audio_path);
  if (ours < 0) {
    std::fprintf(stderr, "our push did not open\n");
    return 1;
  }
  const std::string pictures = bench_nginx.folder() + "/pictures.yuv";
  if (!qovix::bench::writePeerPictures(pictures)) {
    std::fprintf(stderr, "cannot write the peer's pictures\n");
    return 1;
  }
  const double theirs = qovix::bench::ffmpegPushCpuSeconds(nginx.url("ffmpeg"), kSeconds, pictures);
  if (theirs < 0) return 1;
  nginx.stop();
  std::printf("ours   %.4f cpu s per stream s\nffmpeg %.4f cpu s per stream s\n", ours / kSeconds,
              theirs / kSeconds);
  std::printf("allocations per 10 ms audio frame (steady state): %.2f (goal 0)\n", allocations);
  std::printf("allocations per 10 ms audio frame, all threads, audio alone: %.2f\n", audio_path);
  std::printf("ratio rtmp_push_cpu_vs_ffmpeg %.2f goal <= 1.50\n",
              theirs > 0 ? ours / theirs : 0.0);
  qovix::commons::uninitUtilities();
  return 0;
}
