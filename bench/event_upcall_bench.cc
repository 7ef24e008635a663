// One packed event (13013, a user joined) handed to Java onEvent through the
// engine holder's event handler, against the bare JNI a hand-written upcall
// needs: NewByteArray, SetByteArrayRegion and CallVoidMethod with the method
// id looked up once, in the same JVM on the same thread. The handler's class
// and method ids are cached on the first event, so every later event costs
// what the bare loop costs plus the handler's own checks.
//
// Prints "ratio event_upcall <ours time / bare time> goal <= 1.2".

#include <jni.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/sys/android/rtc_engine_android.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/jvm/test_jvm.h"

namespace {

using qovix::rtc::JavaEventHandler;
using qovix::rtc::RtcEngineAndroid;

constexpr int kUserJoined = 13013;

struct Fixture {
  JNIEnv* env = nullptr;
  jobject java_engine = nullptr;
  jmethodID on_event = nullptr;
  std::string record;
  RtcEngineAndroid* holder = nullptr;
  JavaEventHandler* handler = nullptr;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* out = new Fixture();
    out->env = qovix::testing::testJniEnv();
    jclass clazz = out->env->FindClass("io/qovix/rtc2/internal/RtcEngineImpl");
    jobject local = out->env->NewObject(clazz, out->env->GetMethodID(clazz, "<init>", "()V"));
    out->java_engine = out->env->NewGlobalRef(local);
    out->on_event = out->env->GetMethodID(clazz, "onEvent", "(I[B)V");
    out->env->DeleteLocalRef(local);
    out->env->DeleteLocalRef(clazz);
    qovix::commons::Packer packer;
    qovix::rtc::writeStringU32(packer, "1234567", 42);
    if (qovix::rtc::finishRecord(packer, kUserJoined, &out->record) != qovix::rtc::kRecordOk) {
      std::abort();
    }
    out->holder = new RtcEngineAndroid(out->env, out->java_engine, nullptr);
    out->handler = new JavaEventHandler(out->holder);
    return out;
  }();
  return *f;
}

void BM_HolderUpcall(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.handler->onEvent(kUserJoined, &f.record);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareUpcall(benchmark::State& state) {
  Fixture& f = fixture();
  JNIEnv* env = f.env;
  const auto size = static_cast<jsize>(f.record.size());
  for (auto _ : state) {
    jbyteArray array = env->NewByteArray(size);
    env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(f.record.data()));
    env->CallVoidMethod(f.java_engine, f.on_event, kUserJoined, array);
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(array);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_HolderUpcall)->Repetitions(qovix::bench::repetitions(7))->ReportAggregatesOnly(true);
BENCHMARK(BM_BareUpcall)->Repetitions(qovix::bench::repetitions(7))->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  fixture();
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_HolderUpcall");
  const double bare = reporter.rate("BM_BareUpcall");
  // Rates are events per second: time per event is their inverse.
  if (ours > 0 && bare > 0) std::printf("ratio event_upcall %.2f goal <= 1.2\n", bare / ours);
  benchmark::Shutdown();
  return 0;
}
