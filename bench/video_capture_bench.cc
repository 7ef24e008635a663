// Capture intake, simulcast scaling and the encoder wrapper beside their bare
// peers, side by side on the same frames:
//   IncomingFrame NV21 -> I420 at 1080p vs bare libyuv ConvertToI420: goal 0.9 or more;
//   SimulcastEncoderAdapter scaling 720p to 360p and 180p vs bare I420Scale: 0.9 or more;
//   QovixVideoEncoderWrapper with the metadata SEI over OpenH264 vs the same encoder
//   bare, 300 frames of 720p: 0.97 or more.
// Prints, through printRatios:
//   ratio incoming_frame_nv21_vs_libyuv <value> goal >= 0.90
//   ratio simulcast_scaling_vs_i420scale <value> goal >= 0.90
//   ratio encoder_wrapper_sei_vs_openh264 <value> goal >= 0.97
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "libyuv/convert.h"
#include "libyuv/scale.h"
#include "libyuv/video_common.h"
#include "media_engine2/qovix/modules/video_capture/video_capture_impl.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/media/engine/qovix_video_encoder_wrapper.h"
#include "media_engine2/webrtc/media/engine/simulcast_encoder_adapter.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace {

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  return bytes;
}

// --- capture intake ---------------------------------------------------------

class BenchCapture : public webrtc::videocapturemodule::VideoCaptureImpl {};

void BM_IncomingFrameNv21(benchmark::State& state) {
  const int w = 1920, h = 1080;
  const std::vector<uint8_t> nv21 = pattern(w * h * 3 / 2);
  rtc::scoped_refptr<BenchCapture> capture(new rtc::RefCountedObject<BenchCapture>());
  webrtc::CaptureCapability info;
  info.width = w;
  info.height = h;
  info.video_type = webrtc::VideoType::kNV21;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        capture->IncomingFrame(nv21.data(), nv21.size(), info, 0, webrtc::kVideoRotation_0));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ConvertToI420Libyuv(benchmark::State& state) {
  const int w = 1920, h = 1080;
  const std::vector<uint8_t> nv21 = pattern(w * h * 3 / 2);
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::ConvertToI420(nv21.data(), nv21.size(), y.data(), w, u.data(),
                                                   w / 2, v.data(), w / 2, 0, 0, w, h, w, h,
                                                   libyuv::kRotate0, libyuv::FOURCC_NV21));
  }
  state.SetItemsProcessed(state.iterations());
}

// --- simulcast scaling ------------------------------------------------------

// An encoder that takes frames and does nothing with them.
class NullEncoder : public webrtc::VideoEncoder {
 public:
  int32_t InitEncode(const webrtc::VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(Callback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Encode(const webrtc::VideoFrame& frame, const webrtc::CodecSpecificInfo*,
                 const std::vector<webrtc::FrameType>*) override {
    benchmark::DoNotOptimize(frame.video_frame_buffer()->ToI420()->DataY());
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRateAllocation(const webrtc::VideoBitrateAllocation&, uint32_t) override { return 0; }
  webrtc::ScalingSettings GetScalingSettings() const override { return {}; }
  const char* GetImplementationName() const override { return "null"; }
};

class NullFactory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedCodecs() const override { return {}; }
  CodecInfo QueryEncoderSupport(const webrtc::SdpVideoFormat&) const override { return {}; }
  std::unique_ptr<webrtc::VideoEncoder> CreateEncoder(const webrtc::SdpVideoFormat&) override {
    return std::make_unique<NullEncoder>();
  }
};

class NullCallback : public webrtc::VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                        const webrtc::RtpFragmentationHeader*) override {
    benchmark::DoNotOptimize(image._length);
    return Result();
  }
};

webrtc::VideoFrame frame720p() {
  static const std::vector<uint8_t> kBytes = pattern(1280 * 720 * 3 / 2);
  rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::Copy(1280, 720, kBytes.data(), 1280, kBytes.data() + 1280 * 720, 640,
                               kBytes.data() + 1280 * 720 * 5 / 4, 640);
  return webrtc::VideoFrame(buffer, 0, 0, webrtc::kVideoRotation_0);
}

void BM_SimulcastScaling(benchmark::State& state) {
  NullFactory factory;
  webrtc::SimulcastEncoderAdapter adapter(&factory, webrtc::SdpVideoFormat("VP8"));
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecVP8;
  *codec.VP8() = webrtc::DefaultVp8Settings();
  codec.VP8()->automaticResizeOn = false;
  codec.width = 1280;
  codec.height = 720;
  codec.maxFramerate = 30;
  codec.startBitrate = 3000;
  codec.maxBitrate = 6000;
  codec.numberOfSimulcastStreams = 3;
  const int widths[3] = {320, 640, 1280};
  for (int i = 0; i < 3; ++i) {
    codec.simulcastStream[i].width = static_cast<uint16_t>(widths[i]);
    codec.simulcastStream[i].height = static_cast<uint16_t>(widths[i] * 9 / 16);
    codec.simulcastStream[i].numberOfTemporalLayers = 1;
    codec.simulcastStream[i].minBitrate = 30;
    codec.simulcastStream[i].targetBitrate = 500;
    codec.simulcastStream[i].maxBitrate = 1500;
    codec.simulcastStream[i].active = true;
  }
  NullCallback callback;
  adapter.RegisterEncodeCompleteCallback(&callback);
  if (adapter.InitEncode(&codec, 1, 1200) != 0) state.SkipWithError("InitEncode failed");
  const webrtc::VideoFrame frame = frame720p();
  if (adapter.Encode(frame, nullptr, nullptr) != 0) state.SkipWithError("Encode failed");
  for (auto _ : state) benchmark::DoNotOptimize(adapter.Encode(frame, nullptr, nullptr));
  state.SetItemsProcessed(state.iterations());
}

void BM_I420ScaleLibyuv(benchmark::State& state) {
  const webrtc::VideoFrame frame = frame720p();
  const rtc::scoped_refptr<webrtc::I420BufferInterface> src = frame.video_frame_buffer()->ToI420();
  std::vector<uint8_t> mid(640 * 360 * 3 / 2), low(320 * 180 * 3 / 2);
  for (auto _ : state) {
    for (auto* dst : {&mid, &low}) {
      const int w = dst == &mid ? 640 : 320;
      const int h = w * 9 / 16;
      libyuv::I420Scale(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(), src->DataV(),
                        src->StrideV(), 1280, 720, dst->data(), w, dst->data() + w * h, w / 2,
                        dst->data() + w * h * 5 / 4, w / 2, w, h, libyuv::kFilterBilinear);
      benchmark::DoNotOptimize(dst->data());
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// --- encoder wrapper over OpenH264 -------------------------------------------

// A bench-only H.264 encoder over OpenH264 that reports each frame with one
// fragment per NAL unit (OpenH264 writes 4-byte start codes).
class OpenH264Encoder : public webrtc::VideoEncoder {
 public:
  ~OpenH264Encoder() override {
    if (encoder_ != nullptr) {
      encoder_->Uninitialize();
      WelsDestroySVCEncoder(encoder_);
    }
  }
  int32_t InitEncode(const webrtc::VideoCodec* codec, int32_t, uint32_t) override {
    if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) return -1;
    SEncParamBase param = {};
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.fMaxFrameRate = 30;
    param.iPicWidth = codec->width;
    param.iPicHeight = codec->height;
    param.iTargetBitrate = 1500000;
    if (encoder_->Initialize(&param) != 0) return -1;
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return 0;
  }
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Encode(const webrtc::VideoFrame& frame, const webrtc::CodecSpecificInfo* info,
                 const std::vector<webrtc::FrameType>*) override {
    const rtc::scoped_refptr<webrtc::I420BufferInterface> src =
        frame.video_frame_buffer()->ToI420();
    SSourcePicture picture = {};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = src->width();
    picture.iPicHeight = src->height();
    picture.iStride[0] = src->StrideY();
    picture.iStride[1] = src->StrideU();
    picture.iStride[2] = src->StrideV();
    picture.pData[0] = const_cast<uint8_t*>(src->DataY());
    picture.pData[1] = const_cast<uint8_t*>(src->DataU());
    picture.pData[2] = const_cast<uint8_t*>(src->DataV());
    SFrameBSInfo bs = {};
    if (encoder_->EncodeFrame(&picture, &bs) != cmResultSuccess) return -1;
    bytes_.clear();
    webrtc::RtpFragmentationHeader fragmentation;
    std::vector<std::pair<uint32_t, uint32_t>> nalus;
    for (int l = 0; l < bs.iLayerNum; ++l) {
      const SLayerBSInfo& layer = bs.sLayerInfo[l];
      const uint8_t* p = layer.pBsBuf;
      for (int n = 0; n < layer.iNalCount; ++n) {
        const int len = layer.pNalLengthInByte[n];
        nalus.emplace_back(static_cast<uint32_t>(bytes_.size() + 4),
                           static_cast<uint32_t>(len - 4));
        bytes_.insert(bytes_.end(), p, p + len);
        p += len;
      }
    }
    if (nalus.empty() || callback_ == nullptr) return 0;
    fragmentation.allocate(nalus.size());
    for (size_t i = 0; i < nalus.size(); ++i) {
      fragmentation.fragmentationOffset[i] = nalus[i].first;
      fragmentation.fragmentationLength[i] = nalus[i].second;
    }
    webrtc::EncodedImage image(bytes_.data(), bytes_.size(), bytes_.size());
    webrtc::CodecSpecificInfo out = info != nullptr ? *info : webrtc::CodecSpecificInfo();
    out.codecType = webrtc::kVideoCodecH264;
    callback_->OnEncodedFrame(image, &out, &fragmentation);
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRateAllocation(const webrtc::VideoBitrateAllocation&, uint32_t) override { return 0; }
  webrtc::ScalingSettings GetScalingSettings() const override { return {}; }
  const char* GetImplementationName() const override { return "openh264_bench"; }

 private:
  ISVCEncoder* encoder_ = nullptr;
  Callback* callback_ = nullptr;
  std::vector<uint8_t> bytes_;
};

constexpr int kEncodeFrames = 300;

std::vector<webrtc::VideoFrame> encodeInput() {
  std::vector<webrtc::VideoFrame> frames;
  for (int f = 0; f < 8; ++f) {
    std::vector<uint8_t> bytes(1280 * 720 * 3 / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + f * 5);
    rtc::scoped_refptr<webrtc::I420Buffer> b =
        webrtc::I420Buffer::Copy(1280, 720, bytes.data(), 1280, bytes.data() + 1280 * 720, 640,
                                 bytes.data() + 1280 * 720 * 5 / 4, 640);
    webrtc::VideoFrame frame(b, 0, 0, webrtc::kVideoRotation_0);
    frame.set_metadata({0x51, 0x00, 0x00, 0x01, static_cast<uint8_t>(f), 0x7E, 0x10, 0x20});
    frames.push_back(frame);
  }
  return frames;
}

webrtc::VideoCodec codec720p() {
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecH264;
  codec.width = 1280;
  codec.height = 720;
  codec.maxFramerate = 30;
  return codec;
}

void runEncodes(webrtc::VideoEncoder* encoder, benchmark::State& state) {
  const std::vector<webrtc::VideoFrame> frames = encodeInput();
  for (auto _ : state) {
    for (int f = 0; f < kEncodeFrames; ++f)
      encoder->Encode(frames[f % frames.size()], nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kEncodeFrames);
}

void BM_WrapperWithSei(benchmark::State& state) {
  auto list = std::make_unique<webrtc::EncoderCandidateList>(
      [](int32_t) { return std::make_unique<OpenH264Encoder>(); }, std::vector<int32_t>{},
      std::vector<int32_t>{1});
  webrtc::QovixVideoEncoderWrapper wrapper("H264", std::move(list));
  const webrtc::VideoCodec codec = codec720p();
  NullCallback callback;
  if (wrapper.InitEncode(&codec, 1, 1200) != 0) state.SkipWithError("InitEncode failed");
  wrapper.RegisterEncodeCompleteCallback(&callback);
  runEncodes(&wrapper, state);
}

void BM_OpenH264Bare(benchmark::State& state) {
  OpenH264Encoder encoder;
  const webrtc::VideoCodec codec = codec720p();
  NullCallback callback;
  if (encoder.InitEncode(&codec, 1, 1200) != 0) state.SkipWithError("InitEncode failed");
  encoder.RegisterEncodeCompleteCallback(&callback);
  runEncodes(&encoder, state);
}

#define PAIR(ours, peer)                          \
  BENCHMARK(ours)                                 \
      ->UseRealTime()                             \
      ->Repetitions(qovix::bench::repetitions(5)) \
      ->ReportAggregatesOnly(true);               \
  BENCHMARK(peer)                                 \
      ->UseRealTime()                             \
      ->Repetitions(qovix::bench::repetitions(5)) \
      ->ReportAggregatesOnly(true)

PAIR(BM_IncomingFrameNv21, BM_ConvertToI420Libyuv);
PAIR(BM_SimulcastScaling, BM_I420ScaleLibyuv);
BENCHMARK(BM_WrapperWithSei)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenH264Bare)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");  // the console reporter leaves a colour reset at the line start
  qovix::bench::printRatios(
      reporter,
      {
          {"incoming_frame_nv21_vs_libyuv", "BM_IncomingFrameNv21", "BM_ConvertToI420Libyuv", 0.9},
          {"simulcast_scaling_vs_i420scale", "BM_SimulcastScaling", "BM_I420ScaleLibyuv", 0.9},
          {"encoder_wrapper_sei_vs_openh264", "BM_WrapperWithSei", "BM_OpenH264Bare", 0.97},
      });
  benchmark::Shutdown();
  return 0;
}
