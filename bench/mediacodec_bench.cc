// The MediaCodec encoder path against bare OpenH264 on the same frames: 30
// frames of 640x360 per iteration go through MediaCodecVideoEncoder on its
// queue (I420 converted into the Java stand-in's input buffer, OpenH264
// behind the stand-in, output described and delivered) against OpenH264
// encoding the same frames with the same settings directly.
// Prints "ratio mediacodec_encode_vs_openh264 <ours rate / bare rate> goal >= 0.8".

#include <wels/codec_api.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_video_encoder.h"
#include "testing/jvm/test_jvm.h"
#include "testing/mediacodec/stand_in_codec_natives.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kBatch = 30;

std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> testFrames() {
  std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> frames;
  for (int i = 0; i < kBatch; ++i) {
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(x + y + i * 3);
      }
    }
    std::memset(buffer->MutableDataU(), 100, static_cast<size_t>(buffer->StrideU()) * kHeight / 2);
    std::memset(buffer->MutableDataV(), 150, static_cast<size_t>(buffer->StrideV()) * kHeight / 2);
    frames.push_back(buffer);
  }
  return frames;
}

class CountingCallback : public webrtc::VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                        const webrtc::RtpFragmentationHeader*) override {
    bytes += image._length;
    return Result(Result::OK);
  }
  size_t bytes = 0;
};

void runOn(rtc::TaskQueue* queue, std::function<void()> fn) {
  rtc::Event done(false, false);
  queue->Post([&] {
    fn();
    done.Set();
  });
  done.Wait(rtc::Event::kForever);
}

void BM_MediaCodecEncoder(benchmark::State& state) {
  const auto frames = testFrames();
  rtc::TaskQueue queue("EncoderQueue");
  CountingCallback callback;
  std::unique_ptr<webrtc::jni::MediaCodecVideoEncoder> encoder;
  runOn(&queue, [&] {
    encoder.reset(new webrtc::jni::MediaCodecVideoEncoder(webrtc::jni::AttachThreadToJvm(),
                                                          webrtc::SdpVideoFormat("H264"), false));
    encoder->RegisterEncodeCompleteCallback(&callback);
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecH264;
    codec.width = kWidth;
    codec.height = kHeight;
    codec.startBitrate = 1500;
    codec.maxFramerate = 30;
    codec.mode = webrtc::kScreensharing;  // no key frames forced by timing
    encoder->InitEncode(&codec, 1, 1200);
  });
  uint32_t rtp = 0;
  for (auto _ : state) {
    runOn(&queue, [&] {
      for (int i = 0; i < kBatch; ++i) {
        const webrtc::VideoFrame frame(frames[static_cast<size_t>(i)], rtp += 3000, 0,
                                       webrtc::kVideoRotation_0);
        const std::vector<webrtc::FrameType> types{webrtc::kVideoFrameDelta};
        encoder->Encode(frame, nullptr, &types);
      }
    });
  }
  runOn(&queue, [&] { encoder.reset(); });
  benchmark::DoNotOptimize(callback.bytes);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_BareOpenH264(benchmark::State& state) {
  const auto frames = testFrames();
  ISVCEncoder* encoder = nullptr;
  WelsCreateSVCEncoder(&encoder);
  SEncParamExt param;
  encoder->GetDefaultParams(&param);
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = kWidth;
  param.iPicHeight = kHeight;
  param.iTargetBitrate = 1500 * 1000;
  param.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  param.iRCMode = RC_BITRATE_MODE;
  param.fMaxFrameRate = 30;
  param.bEnableFrameSkip = false;
  param.uiIntraPeriod = 0;
  param.iSpatialLayerNum = 1;
  param.iTemporalLayerNum = 1;
  param.iMultipleThreadIdc = 1;
  param.sSpatialLayers[0].iVideoWidth = kWidth;
  param.sSpatialLayers[0].iVideoHeight = kHeight;
  param.sSpatialLayers[0].fFrameRate = 30;
  param.sSpatialLayers[0].iSpatialBitrate = 1500 * 1000;
  param.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  param.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  encoder->InitializeExt(&param);
  size_t bytes = 0;
  int64_t timestamp = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      const webrtc::I420Buffer& f = *frames[static_cast<size_t>(i)];
      SSourcePicture picture;
      std::memset(&picture, 0, sizeof(picture));
      picture.iPicWidth = kWidth;
      picture.iPicHeight = kHeight;
      picture.iColorFormat = videoFormatI420;
      picture.iStride[0] = f.StrideY();
      picture.iStride[1] = f.StrideU();
      picture.iStride[2] = f.StrideV();
      picture.pData[0] = const_cast<uint8_t*>(f.DataY());
      picture.pData[1] = const_cast<uint8_t*>(f.DataU());
      picture.pData[2] = const_cast<uint8_t*>(f.DataV());
      picture.uiTimeStamp = timestamp += 33;
      SFrameBSInfo info;
      std::memset(&info, 0, sizeof(info));
      encoder->EncodeFrame(&picture, &info);
      bytes += static_cast<size_t>(info.iFrameSizeInBytes);
    }
  }
  benchmark::DoNotOptimize(bytes);
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_MediaCodecEncoder)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_BareOpenH264)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::testing::useUncheckedTestJvm();
  qovix::testing::registerStandInCodecNatives(qovix::testing::testJniEnv());
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_MediaCodecEncoder");
  const double bare = reporter.rate("BM_BareOpenH264");
  if (ours > 0 && bare > 0) {
    std::printf("ratio mediacodec_encode_vs_openh264 %.2f goal >= 0.8\n", ours / bare);
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
