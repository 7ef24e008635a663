// Frames crossing the Java bridge. A 1280x720 I420 frame goes native -> Java
// -> native (wrapping, no pixel copy) against a plain libyuv I420Copy of the
// same frame; the NV21 crop-and-scale native against bare libyuv on the same
// input.
// Prints "ratio java_frame_wrap <copy time / ours> goal >= 1.0" and
// "ratio nv21_scale <ours rate / bare rate> goal >= 0.9".

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_natives.h"
#include "testing/jvm/test_jvm.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

rtc::scoped_refptr<webrtc::I420Buffer> picture() {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::CreateUnpooled(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2);
  buffer->InitializeData();
  return buffer;
}

void BM_WrapRoundTrip(benchmark::State& state) {
  JNIEnv* env = qovix::testing::testJniEnv();
  const webrtc::VideoFrame frame(picture(), 0, 1, webrtc::kVideoRotation_0);
  for (auto _ : state) {
    env->PushLocalFrame(8);
    webrtc::JavaLocalRef<jobject> j_frame = webrtc::jni::NativeToJavaVideoFrame(env, frame);
    webrtc::VideoFrame back = webrtc::jni::JavaToNativeVideoFrame(env, j_frame.obj(), 0);
    webrtc::jni::ReleaseJavaVideoFrame(env, j_frame.obj());
    benchmark::DoNotOptimize(back.video_frame_buffer().get());
    j_frame.Release();
    env->PopLocalFrame(nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_I420Copy(benchmark::State& state) {
  rtc::scoped_refptr<webrtc::I420Buffer> src = picture();
  rtc::scoped_refptr<webrtc::I420Buffer> dst = picture();
  for (auto _ : state) {
    libyuv::I420Copy(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(), src->DataV(),
                     src->StrideV(), dst->MutableDataY(), dst->StrideY(), dst->MutableDataU(),
                     dst->StrideU(), dst->MutableDataV(), dst->StrideV(), kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

struct Nv21Fixture {
  Nv21Fixture() : nv21(kWidth * kHeight * 3 / 2, 90), y(640 * 360), u(320 * 180), v(320 * 180) {}
  std::vector<uint8_t> nv21;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
};

void BM_Nv21ScaleNative(benchmark::State& state) {
  JNIEnv* env = qovix::testing::testJniEnv();
  Nv21Fixture f;
  env->PushLocalFrame(8);
  jbyteArray array = env->NewByteArray(static_cast<jsize>(f.nv21.size()));
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(f.nv21.size()),
                          reinterpret_cast<const jbyte*>(f.nv21.data()));
  jobject y = env->NewDirectByteBuffer(f.y.data(), static_cast<jlong>(f.y.size()));
  jobject u = env->NewDirectByteBuffer(f.u.data(), static_cast<jlong>(f.u.size()));
  jobject v = env->NewDirectByteBuffer(f.v.data(), static_cast<jlong>(f.v.size()));
  for (auto _ : state) {
    Java_io_qovix_base_NV21Buffer_nativeCropAndScale(env, nullptr, 0, 0, kWidth, kHeight, 640, 360,
                                                     array, kWidth, kHeight, y, 640, u, 320, v,
                                                     320);
    benchmark::ClobberMemory();
  }
  env->PopLocalFrame(nullptr);
  state.SetItemsProcessed(state.iterations());
}

void BM_Nv21ScaleBare(benchmark::State& state) {
  Nv21Fixture f;
  std::vector<uint8_t> temp(static_cast<size_t>(kWidth) * kHeight / 2);
  for (auto _ : state) {
    const uint8_t* vu = f.nv21.data() + kWidth * kHeight;
    uint8_t* first = temp.data();
    uint8_t* second = temp.data() + temp.size() / 2;
    libyuv::SplitUVPlane(vu, kWidth, first, kWidth / 2, second, kWidth / 2, kWidth / 2,
                         kHeight / 2);
    libyuv::I420Scale(f.nv21.data(), kWidth, second, kWidth / 2, first, kWidth / 2, kWidth, kHeight,
                      f.y.data(), 640, f.u.data(), 320, f.v.data(), 320, 640, 360,
                      libyuv::kFilterBox);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WrapRoundTrip)->Repetitions(qovix::bench::repetitions(7))->ReportAggregatesOnly(true);
BENCHMARK(BM_I420Copy)->Repetitions(qovix::bench::repetitions(7))->ReportAggregatesOnly(true);
BENCHMARK(BM_Nv21ScaleNative)
    ->Repetitions(qovix::bench::repetitions(7))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Nv21ScaleBare)->Repetitions(qovix::bench::repetitions(7))->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::testing::useUncheckedTestJvm();
  qovix::testing::testJniEnv();
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double wrap = reporter.rate("BM_WrapRoundTrip");
  const double copy = reporter.rate("BM_I420Copy");
  // Rates are frames per second: copy time / our time is our rate / copy rate.
  if (wrap > 0 && copy > 0) std::printf("ratio java_frame_wrap %.2f goal >= 1.0\n", wrap / copy);
  const double ours = reporter.rate("BM_Nv21ScaleNative");
  const double bare = reporter.rate("BM_Nv21ScaleBare");
  if (ours > 0 && bare > 0) std::printf("ratio nv21_scale %.2f goal >= 0.9\n", ours / bare);
  benchmark::Shutdown();
  return 0;
}
