// The Android camera's NV21 frames into the engine against bare libyuv: a
// 1080p NV21 picture in Java direct buffers (Y, then the interleaved VU plane
// seen as V and U with pixel stride 2, as the Java camera hands it over)
// goes from the Java capture object through the frame native and the capture
// module to a sink as an I420 frame, against libyuv's NV21ToI420 on the same
// bytes into a ready buffer.
// Prints "ratio android_nv21_capture_vs_libyuv <ours rate / bare rate> goal >= 0.8".

#include <jni.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "libyuv/convert.h"
#include "media_engine2/qovix/modules/video_capture/android/camera_capture_android.h"
#include "media_engine2/qovix/modules/video_capture/android/video_capture_android.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "testing/jvm/test_jvm.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBatch = 10;

std::vector<uint8_t> nv21Picture() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  return bytes;
}

class CountingSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    checksum += i420->DataU()[0] + i420->DataV()[0];
    frames.fetch_add(1);
  }
  std::atomic<int> frames{0};
  unsigned checksum = 0;
};

void BM_AndroidNv21Capture(benchmark::State& state) {
  JNIEnv* env = qovix::testing::testJniEnv();
  std::vector<uint8_t> picture = nv21Picture();
  const jlong luma = static_cast<jlong>(kWidth) * kHeight;
  jobject y = env->NewDirectByteBuffer(picture.data(), luma);
  jobject v = env->NewDirectByteBuffer(picture.data() + luma, luma / 2);
  jobject u = env->NewDirectByteBuffer(picture.data() + luma + 1, luma / 2 - 1);
  rtc::scoped_refptr<webrtc::videocapturemodule::CameraCaptureAndroid> camera =
      webrtc::videocapturemodule::CreateCameraCaptureModule("front", false);
  if (!camera || y == nullptr || u == nullptr || v == nullptr) {
    state.SkipWithError("no camera or direct buffers");
    return;
  }
  auto sink = std::make_shared<CountingSink>();
  camera->RegisterFrameSink(sink);
  jobject capture = camera->JavaCapture();
  jclass clazz = env->GetObjectClass(capture);
  // Only the frames the benchmark hands over.
  env->SetIntField(capture, env->GetFieldID(clazz, "framesToPush", "I"), 0);
  webrtc::CaptureCapability capability;
  capability.width = kWidth;
  capability.height = kHeight;
  capability.max_fps = 30;
  capability.video_type = webrtc::VideoType::kNV21;
  if (camera->StartCapture(capability) != 0) {
    state.SkipWithError("capture did not start");
    return;
  }
  const jmethodID deliver =
      env->GetMethodID(clazz, "deliverI420Planes",
                       "(Ljava/nio/ByteBuffer;ILjava/nio/ByteBuffer;Ljava/nio/ByteBuffer;IIIII)V");
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      env->CallVoidMethod(capture, deliver, y, kWidth, u, v, kWidth, 2, kWidth, kHeight, 0);
    }
  }
  camera->StopCapture();
  if (env->ExceptionCheck() || sink->frames.load() != state.iterations() * kBatch) {
    env->ExceptionClear();
    state.SkipWithError("frames went missing");
  }
  benchmark::DoNotOptimize(sink->checksum);
  state.SetItemsProcessed(state.iterations() * kBatch);
  env->DeleteLocalRef(clazz);
  for (jobject buffer : {y, u, v}) env->DeleteLocalRef(buffer);
}

void BM_BareLibyuvNv21ToI420(benchmark::State& state) {
  std::vector<uint8_t> picture = nv21Picture();
  rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(kWidth, kHeight);
  const uint8_t* vu = picture.data() + static_cast<size_t>(kWidth) * kHeight;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      libyuv::NV21ToI420(picture.data(), kWidth, vu, kWidth, out->MutableDataY(), out->StrideY(),
                         out->MutableDataU(), out->StrideU(), out->MutableDataV(), out->StrideV(),
                         kWidth, kHeight);
    }
    benchmark::DoNotOptimize(out->DataU()[0]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_AndroidNv21Capture)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_BareLibyuvNv21ToI420)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::testing::useUncheckedTestJvm();
  webrtc::videocapturemodule::RegisterCaptureNatives(qovix::testing::testJniEnv());
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_AndroidNv21Capture");
  const double bare = reporter.rate("BM_BareLibyuvNv21ToI420");
  if (ours > 0 && bare > 0) {
    std::printf("ratio android_nv21_capture_vs_libyuv %.2f goal >= 0.8\n", ours / bare);
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
