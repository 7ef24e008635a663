// The streaming kit as an application drives it, in one run:
//
// 1. CPU of a push through the kit object: 20 s of pushed 720p30 video at
//    2 Mbit/s and 64 kbit/s mono AAC, through the kit's pushed sources, its
//    encoders and sender to nginx's RTMP module on loopback, against
//    `ffmpeg -re` encoding the same pictures and tone (libx264 ultrafast, aac)
//    to the same nginx, as process CPU per stream second.
//    Prints "ratio streaming_cpu_vs_ffmpeg <ours / ffmpeg> goal <= 1.5".
// 2. A 10 ms recorded audio frame handed to Java through the kit's JNI
//    layer (copied into the registered direct buffer, announced through the
//    static onAudioFrame), against the bare JNI the same upcall needs: a copy
//    into the buffer and CallStaticVoidMethod with ids looked up once, in the
//    same JVM on the same thread.
//    Prints "ratio kit_audio_to_java_vs_bare_jni <ours time / bare time> goal <= 1.3".

#include <jni.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ffmpeg_rtmp_push.h"
#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "rtmp_streaming_kit/src/jni/streaming_kit_natives.h"
#include "rtmp_streaming_kit/src/main/rtmp_user_impl.h"
#include "rtmp_streaming_kit/src/main/streaming_kit_impl.h"
#include "rtmp_streaming_kit/src/main/video_stream_manager.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/jvm/test_jvm.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/streaming_tracks/test_stream_tracks.h"

namespace {

using qovix::streaming::StreamingKitImpl;

const int kSeconds = qovix::bench::quickOr(2, 20);
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;

class StartWaiter : public qovix::streaming::IStreamingEventHandler {
 public:
  void onStartStreamingSuccess() override {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    changed_.notify_all();
  }
  void onStartStreamingFailure(int, const char*) override {}
  void onMediaStreamingError(int, const char*) override {}
  void onStreamingConnectionStateChanged(int) override {}
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return started_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
};

// Process CPU seconds of the kit's push of kSeconds; -1 on failure.
double pushThroughKit(const std::string& url) {
  StartWaiter waiter;
  auto* kit = new StreamingKitImpl();
  qovix::streaming::StreamingContext context;
  context.eventHandler = &waiter;
  context.audioStreamConfiguration.sampleRateHz = 44100;
  context.audioStreamConfiguration.numberOfChannels = 1;
  context.audioStreamConfiguration.bitrate = 64;
  context.videoStreamConfiguration.width = kWidth;
  context.videoStreamConfiguration.height = kHeight;
  context.videoStreamConfiguration.framerate = kFps;
  context.videoStreamConfiguration.bitrate = 2000;
  context.videoStreamConfiguration.orientationMode = 0;
  context.videoStreamConfiguration.videoEncodingMode = 2;
  if (kit->initialize(context) != 0 || kit->setExternalAudioSource(true) != 0 ||
      kit->setExternalVideoSource(true) != 0 || kit->startStreaming(url.c_str()) != 0 ||
      !waiter.wait()) {
    kit->release(true);
    return -1;
  }
  qovix::rtmp::RtmpVideoStreamManager* video_manager =
      kit->connectionForTesting()->getRtmpUser()->videoManager();

  // Frames made before the clock starts: capture is not ours to count.
  std::vector<webrtc::VideoFrame> pictures;
  for (int i = 0; i < kFps; ++i) {
    pictures.push_back(qovix::testing::patternFrame(kWidth, kHeight, i, 0));
  }
  std::vector<qovix::rtc::AudioPcmFrame> tones;
  for (int i = 0; i < 100; ++i) tones.push_back(qovix::testing::toneFrame(44100, 1, i));

  const double start = qovix::bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  for (int t = 0; t < kSeconds * 1000; t += 10) {
    const int64_t now = 1000 + t;
    const qovix::rtc::AudioPcmFrame& tone = tones[static_cast<size_t>((t / 10) % 100)];
    qovix::streaming::ExternalAudioFrame audio;
    audio.samplesPerChannel = static_cast<int32_t>(tone.samplesPerChannel);
    audio.channels = 1;
    audio.samplesPerSec = 44100;
    audio.buffer = tone.data;
    audio.renderTimeMs = now;
    kit->pushExternalAudioFrame(audio);
    const int64_t index = (static_cast<int64_t>(t) * kFps + 999) / 1000;
    if (index * 1000 / kFps >= t && index * 1000 / kFps < t + 10) {
      webrtc::VideoFrame stamped = pictures[static_cast<size_t>(index % kFps)];
      stamped.set_timestamp_us(now * 1000);
      kit->pushExternalVideoFrame(stamped);
      // Each picture is encoded before the next comes: none is dropped for
      // a busy encoder, so both sides encode every frame.
      video_manager->flushEncoderQueue();
    }
  }
  qovix::rtmp::runOnMajor([] { return 0; });
  const double spent = qovix::bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  kit->stopStreaming();
  kit->release(true);
  return spent;
}

// ---- Recorded audio to Java ----

// A kit whose initialisation needs nothing; it keeps the audio observer the
// Java layer registers.
class AudioOnlyKit : public StreamingKitImpl {
 public:
  int initialize(const qovix::streaming::StreamingContext&) override { return 0; }
  int registerAudioFrameObserver(qovix::rtmp::IStreamAudioFrameObserver* observer) override {
    registered_ = observer;
    return 0;
  }
  void unregisterAudioFrameObserver(qovix::rtmp::IStreamAudioFrameObserver*) override {
    registered_ = nullptr;
  }
  static qovix::rtmp::IStreamAudioFrameObserver* registered_;
};
qovix::rtmp::IStreamAudioFrameObserver* AudioOnlyKit::registered_ = nullptr;

qovix::streaming::IStreamingKit* makeAudioOnlyKit() { return new AudioOnlyKit(); }

struct AudioFixture {
  JNIEnv* env = nullptr;
  jclass kit_class = nullptr;
  jobject java_kit = nullptr;
  jmethodID on_audio_frame = nullptr;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(7680);
  qovix::rtc::AudioPcmFrame frame;
};

jobject newObject(JNIEnv* env, const char* class_name, const char* signature, ...) {
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr) std::abort();
  va_list args;
  va_start(args, signature);
  jobject object = env->NewObjectV(clazz, env->GetMethodID(clazz, "<init>", signature), args);
  va_end(args);
  if (env->ExceptionCheck() || object == nullptr) std::abort();
  return object;
}

AudioFixture& audioFixture() {
  static AudioFixture* f = [] {
    auto* out = new AudioFixture();
    out->env = qovix::testing::testJniEnv();
    JNIEnv* env = out->env;
    if (qovix::streaming::registerStreamingKitNatives(env) != 0) std::abort();
    qovix::streaming::setStreamingKitMaker(&makeAudioOnlyKit);
    jobject audio =
        newObject(env, "io/qovix/streaming/AudioStreamConfiguration", "(III)V", 44100, 1, 64);
    jobject video = newObject(env, "io/qovix/streaming/VideoStreamConfiguration", "(IIIII)V", 640,
                              360, 15, 700, 0);
    jobject handler = newObject(env, "io/qovix/testing/RecordingStreamingHandler", "()V");
    jobject context = newObject(
        env, "io/qovix/streaming/StreamingContext",
        "(Lio/qovix/streaming/StreamingEventHandler;Ljava/lang/String;Landroid/content/Context;"
        "Lio/qovix/streaming/AudioStreamConfiguration;Lio/qovix/streaming/"
        "VideoStreamConfiguration;)V",
        handler, env->NewStringUTF("bench"), nullptr, audio, video);
    jobject kit = newObject(env, "io/qovix/streaming/internal/StreamingKitImpl",
                            "(Lio/qovix/streaming/StreamingContext;)V", context);
    out->java_kit = env->NewGlobalRef(kit);
    out->kit_class = static_cast<jclass>(env->NewGlobalRef(env->GetObjectClass(kit)));
    out->on_audio_frame =
        env->GetStaticMethodID(out->kit_class, "onAudioFrame", "(Ljava/lang/Object;IIIIJ)V");
    jobject direct =
        env->NewDirectByteBuffer(out->buffer.data(), static_cast<jlong>(out->buffer.size()));
    const jint enabled = env->CallIntMethod(
        kit,
        env->GetMethodID(out->kit_class, "enableAudioFrameCallback", "(Ljava/nio/ByteBuffer;Z)I"),
        direct, JNI_TRUE);
    if (env->ExceptionCheck() || enabled != 0 || AudioOnlyKit::registered_ == nullptr) std::abort();
    out->frame = qovix::testing::toneFrame(48000, 1, 0);
    out->frame.bytesPerSample = 2;
    return out;
  }();
  return *f;
}

void BM_KitAudioToJava(benchmark::State& state) {
  AudioFixture& f = audioFixture();
  for (auto _ : state) {
    AudioOnlyKit::registered_->onFrame(f.frame);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareAudioToJava(benchmark::State& state) {
  AudioFixture& f = audioFixture();
  JNIEnv* env = f.env;
  const qovix::rtc::AudioPcmFrame& fr = f.frame;
  for (auto _ : state) {
    std::memcpy(f.buffer.data(), fr.data, fr.samplesPerChannel * fr.numChannels * 2);
    env->CallStaticVoidMethod(
        f.kit_class, f.on_audio_frame, f.java_kit, static_cast<jint>(fr.samplesPerChannel),
        static_cast<jint>(fr.sampleRateHz), static_cast<jint>(fr.numChannels),
        static_cast<jint>(fr.bytesPerSample), static_cast<jlong>(fr.captureTimestamp));
    if (env->ExceptionCheck()) env->ExceptionClear();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_KitAudioToJava)->Repetitions(qovix::bench::repetitions(7))->ReportAggregatesOnly(true);
BENCHMARK(BM_BareAudioToJava)
    ->Repetitions(qovix::bench::repetitions(7))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::testing::useUncheckedTestJvm();
  qovix::commons::initUtilities();
  qovix::bench::BenchNginx bench_nginx("streaming_bench");
  if (!bench_nginx.start()) return 1;
  qovix::testing::NginxRtmpServer& nginx = bench_nginx.server();
  const double ours = pushThroughKit(nginx.url("kit"));
  if (ours < 0) {
    std::fprintf(stderr, "the kit's push did not start\n");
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
  std::printf("kit    %.4f cpu s per stream s\nffmpeg %.4f cpu s per stream s\n", ours / kSeconds,
              theirs / kSeconds);
  std::printf("ratio streaming_cpu_vs_ffmpeg %.2f goal <= 1.5\n", theirs > 0 ? ours / theirs : 0.0);

  audioFixture();
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double kit_rate = reporter.rate("BM_KitAudioToJava");
  const double bare_rate = reporter.rate("BM_BareAudioToJava");
  // Rates are frames per second: time per frame is their inverse.
  if (kit_rate > 0 && bare_rate > 0) {
    std::printf("ratio kit_audio_to_java_vs_bare_jni %.2f goal <= 1.3\n", bare_rate / kit_rate);
  }
  benchmark::Shutdown();
  return 0;
}
