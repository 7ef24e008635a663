// A 10 ms stereo frame at 48 kHz handed to a Java audio observer through the
// observer bridge, against the bare JNI a hand-written upcall needs:
// NewDirectByteBuffer and CallBooleanMethod with the method id looked up
// once, in the same JVM on the same thread. The bridge also takes a local
// reference from its weakly held observer on every frame, and checks for a
// pending Java exception before its first JNI call.
//
// Prints "ratio observer_audio_vs_bare_jni <ours time / bare time> goal <= 1.3".

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/sys/android/java_observers.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/jvm/test_jvm.h"

namespace {

using qovix::rtc::IAudioFrameObserver;
using qovix::rtc::JavaAudioFrameObserver;

struct Fixture {
  JNIEnv* env = nullptr;
  jobject observer = nullptr;
  jmethodID on_record = nullptr;
  std::vector<uint8_t> samples = std::vector<uint8_t>(1920, 1);
  IAudioFrameObserver::AudioFrame frame;
  JavaAudioFrameObserver* bridge = nullptr;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* out = new Fixture();
    qovix::commons::initUtilities();
    out->env = qovix::testing::testJniEnv();
    jclass clazz = out->env->FindClass("io/qovix/testing/CountingAudioObserver");
    jobject local = out->env->NewObject(clazz, out->env->GetMethodID(clazz, "<init>", "()V"));
    out->observer = out->env->NewGlobalRef(local);
    out->on_record =
        out->env->GetMethodID(clazz, "onRecordAudioFrame", "(IIIIILjava/nio/ByteBuffer;JI)Z");
    out->env->DeleteLocalRef(local);
    out->env->DeleteLocalRef(clazz);
    out->frame.samplesPerChannel = 480;
    out->frame.bytesPerSample = 4;
    out->frame.channels = 2;
    out->frame.samplesPerSec = 48000;
    out->frame.buffer = out->samples.data();
    out->bridge = new JavaAudioFrameObserver(qovix::rtc::wrapJavaObserver(out->env, out->observer));
    if (!out->bridge->onRecordAudioFrame(out->frame)) std::abort();
    return out;
  }();
  return *f;
}

void BM_BridgeFrame(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.bridge->onRecordAudioFrame(f.frame);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareFrame(benchmark::State& state) {
  Fixture& f = fixture();
  JNIEnv* env = f.env;
  const IAudioFrameObserver::AudioFrame& fr = f.frame;
  for (auto _ : state) {
    jobject buffer = env->NewDirectByteBuffer(fr.buffer, 1920);
    env->CallBooleanMethod(f.observer, f.on_record, fr.type, fr.samplesPerChannel,
                           fr.bytesPerSample, fr.channels, fr.samplesPerSec, buffer,
                           static_cast<jlong>(fr.renderTimeMs), fr.avsync_type);
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(buffer);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BridgeFrame)->Repetitions(qovix::bench::repetitions(7))->ReportAggregatesOnly(true);
BENCHMARK(BM_BareFrame)->Repetitions(qovix::bench::repetitions(7))->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::testing::useUncheckedTestJvm();
  fixture();
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_BridgeFrame");
  const double bare = reporter.rate("BM_BareFrame");
  // Rates are frames per second: time per frame is their inverse.
  if (ours > 0 && bare > 0) {
    std::printf("ratio observer_audio_vs_bare_jni %.2f goal <= 1.3\n", bare / ours);
  }
  benchmark::Shutdown();
  return 0;
}
