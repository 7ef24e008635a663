// The media player source over the Java media layer, in one run: 1000
// intervals pulled from the Java stand-in (acquireIntervalData, its flags and
// direct buffer) and pushed into the source's PCM sender, against a bare loop
// of the JNI the same pull needs (the same calls with ids looked up once, and
// a copy of each interval) on another stand-in object in the same JVM. Both
// batches run and are timed on the source's worker, where the source's pull
// timer runs, so the hop to the worker is not measured. Both queues are
// filled before each timed batch, so the decoder is not measured.
// Prints "ratio player_pull_vs_bare_jni <ours time / bare time> goal <= 1.5".

#include <jni.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_player/simple_player/android/media_player_source_android.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/jvm/test_jvm.h"
#include "testing/runtime/test_workers.h"
#include "testing/video/video_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
const int kRounds = qovix::bench::quickOr(2, 25);
constexpr char kSource[] = "io/qovix/rtc2/internal/SimpleMediaPlayerSource";
constexpr char kInterval[] = "io/qovix/rtc2/internal/SimpleMediaPlayerSource$SMPSIntervalData";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "player_pull_bench: %s\n", what);
  std::exit(1);
}

jmethodID method(JNIEnv* env, jclass klass, const char* name, const char* signature) {
  jmethodID id = env->GetMethodID(klass, name, signature);
  if (env->ExceptionCheck() || id == nullptr) fail(name);
  return id;
}

// The bare side: one stand-in object and the ids of the pull, looked up once.
struct Bare {
  JNIEnv* env;
  jobject source;
  jmethodID acquire, is_error, is_end, get_buffer, await, seek;
  std::vector<char> copy;

  int pull(int count) {
    int pushed = 0;
    for (int i = 0; i < count; ++i) {
      jobject data = env->CallObjectMethod(source, acquire);
      if (env->ExceptionCheck() || data == nullptr) fail("acquire");
      const bool error = env->CallBooleanMethod(data, is_error) == JNI_TRUE;
      const bool end = env->CallBooleanMethod(data, is_end) == JNI_TRUE;
      jobject buffer = env->CallObjectMethod(data, get_buffer);
      if (env->ExceptionCheck()) fail("interval");
      if (!error && !end && buffer != nullptr) {
        const jlong capacity = env->GetDirectBufferCapacity(buffer);
        const void* address = env->GetDirectBufferAddress(buffer);
        if (capacity > 0 && address != nullptr) {
          copy.resize(static_cast<size_t>(capacity));
          std::memcpy(copy.data(), address, copy.size());
          ++pushed;
        }
      }
      if (buffer != nullptr) env->DeleteLocalRef(buffer);
      env->DeleteLocalRef(data);
    }
    return pushed;
  }
};

void waitFilled(JNIEnv* env, jobject source, jmethodID await) {
  const jboolean filled =
      env->CallBooleanMethod(source, await, static_cast<jint>(kBatch), static_cast<jlong>(30000));
  if (env->ExceptionCheck() || filled != JNI_TRUE) fail("the stand-in did not decode ahead");
}

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::testing::useUncheckedTestJvm();
  JNIEnv* env = qovix::testing::testJniEnv();
  qovix::commons::initUtilities();

  char dir_template[] = "/tmp/player_pull_bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) fail("no temp folder");
  const std::string path = std::string(dir) + "/tone.wav";
  std::string output;
  if (qovix::testing::RunCommand("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
                                 "sine=f=1000:r=44100:d=11 -ac 2 -c:a pcm_s16le " +
                                     path,
                                 &output) != 0) {
    fail("ffmpeg could not make the file");
  }

  jclass source_class = env->FindClass(kSource);
  jclass interval_class = env->FindClass(kInterval);
  if (env->ExceptionCheck() || source_class == nullptr || interval_class == nullptr) {
    fail("stand-in classes");
  }
  jfieldID queue_field = env->GetStaticFieldID(source_class, "queueIntervals", "I");
  jfieldID last_field =
      env->GetStaticFieldID(source_class, "lastMade", ("L" + std::string(kSource) + ";").c_str());
  if (env->ExceptionCheck() || queue_field == nullptr || last_field == nullptr) fail("hooks");
  env->SetStaticIntField(source_class, queue_field, kBatch + 50);

  Bare bare{env,
            nullptr,
            method(env, source_class, "acquireIntervalData",
                   "()Lio/qovix/rtc2/internal/SimpleMediaPlayerSource$SMPSIntervalData;"),
            method(env, interval_class, "isError", "()Z"),
            method(env, interval_class, "isEndOfStream", "()Z"),
            method(env, interval_class, "getByteBuffer", "()Ljava/nio/ByteBuffer;"),
            method(env, source_class, "awaitQueued", "(IJ)Z"),
            method(env, source_class, "seek", "(J)I"),
            {}};

  // Ours, on its worker.
  using qovix::rtc::MediaPlayerSourceAndroid;
  using qovix::rtc::MediaPlayerSourceImpl;
  std::shared_ptr<qovix::commons::BaseWorker> worker =
      qovix::testing::makeTestWorker("PlayerWorker");
  qovix::qovix_refptr<qovix::rtc::IMediaNodeFactory> factory(
      new ::rtc::RefCountedObject<qovix::rtc::MediaNodeFactoryImpl>(qovix::rtc::MediaNodeMakers(),
                                                                    nullptr));
  qovix::qovix_refptr<MediaPlayerSourceAndroid> ours =
      MediaPlayerSourceImpl::make<MediaPlayerSourceAndroid>(factory, worker);
  if (!ours) fail("no source");
  jobject ours_java = env->NewGlobalRef(env->GetStaticObjectField(source_class, last_field));
  if (ours->open(path.c_str(), 0) != 0) fail("open");
  // Polled: a measurement, not a test.
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
  while (ours->getState() != qovix::media::base::PLAYER_OPENED) {
    if (Clock::now() > limit) fail("the source did not open");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  jmethodID ctor = method(env, source_class, "<init>", "(I)V");
  jmethodID open = method(env, source_class, "open", "(Ljava/lang/String;J)I");
  bare.source = env->NewGlobalRef(env->NewObject(source_class, ctor, 10));
  jstring j_path = env->NewStringUTF(path.c_str());
  if (env->CallIntMethod(bare.source, open, j_path, static_cast<jlong>(0)) != 0) fail("bare open");
  env->DeleteLocalRef(j_path);

  std::vector<double> ours_us, bare_us;
  for (int round = 0; round < kRounds; ++round) {
    if (ours->seek(0) != 0) fail("seek");
    env->CallIntMethod(bare.source, bare.seek, static_cast<jlong>(0));
    waitFilled(env, ours_java, bare.await);
    waitFilled(env, bare.source, bare.await);
    // Alternate which side goes first, so that load falls on both alike.
    // On the worker the source's pulls run inline.
    const qovix::commons::SyncCallResult call = worker->syncCall(QOVIX_FROM_HERE, [&] {
      Bare on_worker = bare;
      on_worker.env = webrtc::jni::GetJniEnv();
      for (int side = 0; side < 2; ++side) {
        const bool ours_now = (side + round) % 2 == 0;
        const Clock::time_point start = Clock::now();
        const int64_t pushed = ours_now ? ours->pullNowForTesting(kBatch) : on_worker.pull(kBatch);
        const double us =
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
        if (pushed != kBatch) fail("a pull found no data");
        (ours_now ? ours_us : bare_us).push_back(us);
      }
      return 0;
    });
    if (!call.ran()) fail("the worker did not run the pulls");
  }
  const double ours_median = qovix::bench::median(ours_us);
  const double bare_median = qovix::bench::median(bare_us);
  std::printf("source pull   %.2f us per interval\nbare jni pull %.2f us per interval\n",
              ours_median, bare_median);
  std::printf("ratio player_pull_vs_bare_jni %.2f goal <= 1.5\n",
              bare_median > 0 ? ours_median / bare_median : 0.0);

  ours = nullptr;
  env->DeleteGlobalRef(ours_java);
  env->DeleteGlobalRef(bare.source);
  worker->stop();
  qovix::testing::RunCommand(std::string("rm -rf ") + dir, &output);
  return 0;
}
