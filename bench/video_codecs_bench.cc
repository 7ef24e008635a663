// The software video codecs against their bare libraries on the same input.
// Printed ratios:
//   ratio q264_720p_vs_openh264 (goal >= 0.9): the Q264 encoder (OpenH264
//     plus the stream parser and rewriter and the encoded-image delivery)
//     over bare OpenH264 with the same parameters, frames per second on 300
//     frames of 1280x720 (process CPU time: the encoders run 4 threads);
//   ratio h264_decode_720p_vs_libavcodec (goal >= 0.95): H264DecoderImpl over
//     a bare libavcodec send/receive loop on the same access units;
//   ratio vp8_decode_vs_libvpx (goal >= 0.95): LibvpxVp8Decoder over bare
//     libvpx decode and frame fetch on the same frames.
// The encoders' ratio compares medians of three runs; the decoders' ratios
// are medians of pairs of rounds on one long-lived decoder per side (their
// runs, printed too, make a decoder per pass and swing by a tenth from one
// run to the next on a quiet machine).
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#include <wels/codec_api.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_encoder_q264_impl.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Frames encoded per run (30 in quick mode).
const int kFrames = qovix::bench::quickOr(30, 300);
constexpr int kSourceFrames = 30;
constexpr int kKbps = 1500;

// A moving pattern with some texture, so that motion search has work.
const std::vector<std::vector<uint8_t>>& sourceFrames() {
  static const std::vector<std::vector<uint8_t>> kSourceSet = [] {
    std::vector<std::vector<uint8_t>> out(kSourceFrames);
    for (int f = 0; f < kSourceFrames; ++f) {
      std::vector<uint8_t>& p = out[f];
      p.resize(kWidth * kHeight * 3 / 2);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          p[y * kWidth + x] = static_cast<uint8_t>((x + 3 * f) ^ (y + f) ^ ((x * y) >> 7));
        }
      }
      for (int i = kWidth * kHeight; i < static_cast<int>(p.size()); ++i) {
        p[i] = static_cast<uint8_t>(128 + ((i + 5 * f) % 64) - 32);
      }
    }
    return out;
  }();
  return kSourceSet;
}

class CountingEncodeCallback : public webrtc::VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                        const webrtc::RtpFragmentationHeader*) override {
    bytes += image._length;
    units.emplace_back(image.buffer, image.buffer + image._length);
    return Result(Result::OK);
  }
  size_t bytes = 0;
  std::vector<std::vector<uint8_t>> units;
};

webrtc::VideoFrame sourceFrame(int index) {
  const std::vector<uint8_t>& p = sourceFrames()[index % kSourceFrames];
  auto buffer =
      webrtc::I420Buffer::Copy(kWidth, kHeight, p.data(), kWidth, p.data() + kWidth * kHeight,
                               kWidth / 2, p.data() + kWidth * kHeight * 5 / 4, kWidth / 2);
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_rtp(3000 * index)
      .build();
}

webrtc::VideoCodec codecSettings() {
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecH264;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.maxFramerate = 30;
  codec.startBitrate = kKbps;
  codec.maxBitrate = 2 * kKbps;
  codec.targetBitrate = kKbps;
  codec.H264()->keyFrameInterval = 3000;
  return codec;
}

void BM_Q264Encode(benchmark::State& state) {
  std::vector<webrtc::VideoFrame> frames;
  for (int i = 0; i < kSourceFrames; ++i) frames.push_back(sourceFrame(i));
  for (auto _ : state) {
    webrtc::H264EncoderQ264Impl encoder(cricket::VideoCodecDescription("H264"));
    webrtc::VideoCodec settings = codecSettings();
    encoder.InitEncode(&settings, 1, 1200);
    CountingEncodeCallback callback;
    encoder.RegisterEncodeCompleteCallback(&callback);
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetLayerBitrate(0, 0, kKbps * 1000);
    encoder.SetRateAllocation(allocation, 30);
    for (int i = 0; i < kFrames; ++i) encoder.Encode(frames[i % kSourceFrames], nullptr, nullptr);
    benchmark::DoNotOptimize(callback.bytes);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// OpenH264 with the parameters the Q264 C layer gives it for this size.
void BM_OpenH264Encode(benchmark::State& state) {
  std::vector<webrtc::VideoFrame> frames;
  for (int i = 0; i < kSourceFrames; ++i) frames.push_back(sourceFrame(i));
  for (auto _ : state) {
    ISVCEncoder* encoder = nullptr;
    WelsCreateSVCEncoder(&encoder);
    SEncParamExt p;
    encoder->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = kWidth;
    p.iPicHeight = kHeight;
    p.fMaxFrameRate = 30;
    p.iEntropyCodingModeFlag = 1;
    p.iRCMode = RC_BITRATE_MODE;
    p.iTargetBitrate = kKbps * 1000;
    p.iMaxQp = 45;
    p.iMinQp = 18;
    p.uiIntraPeriod = 3000;
    p.bEnableFrameSkip = false;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.iMultipleThreadIdc = 4;
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = kWidth;
    p.sSpatialLayers[0].iVideoHeight = kHeight;
    p.sSpatialLayers[0].fFrameRate = 30;
    p.sSpatialLayers[0].iSpatialBitrate = kKbps * 1000;
    p.sSpatialLayers[0].iMaxSpatialBitrate = 2 * kKbps * 1000;
    p.sSpatialLayers[0].uiProfileIdc = PRO_HIGH;
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    p.sSpatialLayers[0].sSliceArgument.uiSliceNum = 4;
    encoder->InitializeExt(&p);
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2 + 4096);
    size_t bytes = 0;
    for (int i = 0; i < kFrames; ++i) {
      auto buffer = frames[i % kSourceFrames].video_frame_buffer()->ToI420();
      SSourcePicture pic;
      std::memset(&pic, 0, sizeof(pic));
      pic.iColorFormat = videoFormatI420;
      pic.iPicWidth = kWidth;
      pic.iPicHeight = kHeight;
      pic.iStride[0] = buffer->StrideY();
      pic.iStride[1] = buffer->StrideU();
      pic.iStride[2] = buffer->StrideV();
      pic.pData[0] = const_cast<uint8_t*>(buffer->DataY());
      pic.pData[1] = const_cast<uint8_t*>(buffer->DataU());
      pic.pData[2] = const_cast<uint8_t*>(buffer->DataV());
      SFrameBSInfo info;
      std::memset(&info, 0, sizeof(info));
      encoder->EncodeFrame(&pic, &info);
      size_t length = 0;
      for (int l = 0; l < info.iLayerNum; ++l) {
        for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n)
          length += info.sLayerInfo[l].pNalLengthInByte[n];
        std::memcpy(out.data(), info.sLayerInfo[l].pBsBuf, std::min(length, out.size()));
      }
      bytes += length;
    }
    benchmark::DoNotOptimize(bytes);
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// 60 access units of Q264 output, with their padding.
const std::vector<std::vector<uint8_t>>& h264Units() {
  static const std::vector<std::vector<uint8_t>> kAccessUnits = [] {
    webrtc::H264EncoderQ264Impl encoder(cricket::VideoCodecDescription("H264"));
    webrtc::VideoCodec settings = codecSettings();
    encoder.InitEncode(&settings, 1, 1200);
    CountingEncodeCallback callback;
    encoder.RegisterEncodeCompleteCallback(&callback);
    for (int i = 0; i < 60; ++i) encoder.Encode(sourceFrame(i), nullptr, nullptr);
    for (auto& unit : callback.units) unit.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return callback.units;
  }();
  return kAccessUnits;
}

class NullDecodeCallback : public webrtc::VideoDecoder::Callback {
 public:
  void OnDecodedFrame(webrtc::VideoFrame& frame, absl::optional<int32_t>,
                      absl::optional<uint8_t>) override {
    benchmark::DoNotOptimize(frame.width());
  }
};

// H264DecoderImpl on the access units, one per call, in a loop: the first
// unit is the IDR picture with the parameter sets, so each pass through
// them starts the stream again.
class OurH264Side {
 public:
  explicit OurH264Side(std::vector<std::vector<uint8_t>>* units) : units_(*units) {
    decoder_.InitDecode(nullptr, 1);
    decoder_.RegisterDecodeCompleteCallback(&callback_);
  }
  void decodeOne() {
    std::vector<uint8_t>& unit = units_[index_];
    webrtc::EncodedImage image(unit.data(), unit.size() - AV_INPUT_BUFFER_PADDING_SIZE,
                               unit.size());
    decoder_.Decode(image, false, nullptr, 0);
    index_ = (index_ + 1) % units_.size();
  }

 private:
  std::vector<std::vector<uint8_t>>& units_;
  NullDecodeCallback callback_;  // outlives the decoder
  webrtc::H264DecoderImpl decoder_;
  size_t index_ = 0;
};

// A bare libavcodec send/receive loop on the same access units.
class BareH264Side {
 public:
  explicit BareH264Side(std::vector<std::vector<uint8_t>>* units) : units_(*units) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    context_->thread_type = FF_THREAD_SLICE;
    avcodec_open2(context_, codec, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~BareH264Side() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  BareH264Side(const BareH264Side&) = delete;
  BareH264Side& operator=(const BareH264Side&) = delete;
  void decodeOne() {
    std::vector<uint8_t>& unit = units_[index_];
    packet_->data = unit.data();
    packet_->size = static_cast<int>(unit.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    avcodec_send_packet(context_, packet_);
    if (avcodec_receive_frame(context_, frame_) == 0) {
      benchmark::DoNotOptimize(frame_->data[0]);
      av_frame_unref(frame_);
    }
    index_ = (index_ + 1) % units_.size();
  }

 private:
  std::vector<std::vector<uint8_t>>& units_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  size_t index_ = 0;
};

// Each run makes a decoder per pass through the access units.
template <typename Side>
void BM_H264(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> units = h264Units();
  size_t frames = 0;
  for (auto _ : state) {
    Side side(&units);
    for (size_t i = 0; i < units.size(); ++i) side.decodeOne();
    frames += units.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}
void BM_H264Decode(benchmark::State& state) { BM_H264<OurH264Side>(state); }
void BM_LibavcodecDecode(benchmark::State& state) { BM_H264<BareH264Side>(state); }

// 60 VP8 frames of 640x360 from libvpx's encoder.
const std::vector<std::vector<uint8_t>>& vp8Frames() {
  static const std::vector<std::vector<uint8_t>> kVp8Set = [] {
    constexpr int kW = 640;
    constexpr int kH = 360;
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = kW;
    cfg.g_h = kH;
    cfg.rc_target_bitrate = 800;
    cfg.g_timebase = {1, 30};
    cfg.kf_max_dist = 1000;
    vpx_codec_ctx_t encoder;
    vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &cfg, 0);
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, kW, kH, 1);
    std::vector<std::vector<uint8_t>> out;
    for (int f = 0; f < 60; ++f) {
      const std::vector<uint8_t>& src = sourceFrames()[f % kSourceFrames];
      for (int y = 0; y < kH; ++y)
        std::memcpy(img.planes[0] + y * img.stride[0], src.data() + y * kWidth, kW);
      for (int y = 0; y < kH / 2; ++y) {
        std::memset(img.planes[1] + y * img.stride[1], 128 + f, kW / 2);
        std::memset(img.planes[2] + y * img.stride[2], 128 - f, kW / 2);
      }
      vpx_codec_encode(&encoder, &img, f, 1, 0, VPX_DL_REALTIME);
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&encoder, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
        out.emplace_back(data, data + pkt->data.frame.sz);
      }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&encoder);
    return out;
  }();
  return kVp8Set;
}

// LibvpxVp8Decoder on the frames, one per call, in a loop: the first frame
// is the key frame, so each pass through them starts the stream again.
class OurVp8Side {
 public:
  explicit OurVp8Side(std::vector<std::vector<uint8_t>>* frames) : frames_(*frames) {
    decoder_.InitDecode(nullptr, 1);
    decoder_.RegisterDecodeCompleteCallback(&callback_);
  }
  void decodeOne() {
    std::vector<uint8_t>& frame = frames_[index_];
    webrtc::EncodedImage image(frame.data(), frame.size(), frame.size());
    image.frame_type = index_ == 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
    image.complete_frame = true;
    decoder_.Decode(image, false, nullptr, 0);
    index_ = (index_ + 1) % frames_.size();
  }

 private:
  std::vector<std::vector<uint8_t>>& frames_;
  NullDecodeCallback callback_;  // outlives the decoder
  webrtc::LibvpxVp8Decoder decoder_;
  size_t index_ = 0;
};

// Bare libvpx decode and frame fetch on the same frames.
class BareVp8Side {
 public:
  explicit BareVp8Side(std::vector<std::vector<uint8_t>>* frames) : frames_(*frames) {
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    vpx_codec_dec_init(&decoder_, vpx_codec_vp8_dx(), &cfg, 0);
  }
  ~BareVp8Side() { vpx_codec_destroy(&decoder_); }
  BareVp8Side(const BareVp8Side&) = delete;
  BareVp8Side& operator=(const BareVp8Side&) = delete;
  void decodeOne() {
    std::vector<uint8_t>& frame = frames_[index_];
    vpx_codec_decode(&decoder_, frame.data(), static_cast<unsigned int>(frame.size()), nullptr,
                     VPX_DL_REALTIME);
    vpx_codec_iter_t iter = nullptr;
    benchmark::DoNotOptimize(vpx_codec_get_frame(&decoder_, &iter));
    index_ = (index_ + 1) % frames_.size();
  }

 private:
  std::vector<std::vector<uint8_t>>& frames_;
  vpx_codec_ctx_t decoder_;
  size_t index_ = 0;
};

// Each run makes a decoder per pass through the frames.
template <typename Side>
void BM_Vp8(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> frames = vp8Frames();
  size_t count = 0;
  for (auto _ : state) {
    Side side(&frames);
    for (size_t i = 0; i < frames.size(); ++i) side.decodeOne();
    count += frames.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(count));
}
void BM_Vp8Decode(benchmark::State& state) { BM_Vp8<OurVp8Side>(state); }
void BM_LibvpxDecode(benchmark::State& state) { BM_Vp8<BareVp8Side>(state); }

// A line in pairs of rounds (qovix::bench::pairedRoundsRatio) on one
// long-lived decoder per side; each round decodes `round` frames on one
// side. Both sides advance alike, so the two rounds of a pair decode the
// same frames.
template <typename Ours, typename Bare>
double pairedDecodeRatio(std::vector<std::vector<uint8_t>> input, int round, int rounds) {
  Ours ours(&input);
  Bare bare(&input);
  return qovix::bench::pairedStepsRatio(
      rounds, round, [&] { ours.decodeOne(); }, [&] { bare.decodeOne(); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("q264_encode_720p", BM_Q264Encode)
      ->Iterations(1)
      ->Repetitions(qovix::bench::repetitions(3))
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("openh264_encode_720p", BM_OpenH264Encode)
      ->Iterations(1)
      ->Repetitions(qovix::bench::repetitions(3))
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("h264_decode_720p", BM_H264Decode)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("libavcodec_decode_720p", BM_LibavcodecDecode)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("vp8_decode", BM_Vp8Decode)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("libvpx_decode", BM_LibvpxDecode)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(
      reporter, {{"q264_720p_vs_openh264", "q264_encode_720p", "openh264_encode_720p", 0.9}});
  // The decoders' benchmarks above print their rates; their lines come from
  // pairs of rounds (see pairedDecodeRatio): 12 of the 60 H.264 access units
  // a round (50-80 ms; five rounds to a pass, an odd number, so that the IDR
  // picture falls to either side first in turn), all 60 VP8 frames a round
  // (50-70 ms).
  std::printf("ratio h264_decode_720p_vs_libavcodec %.2f goal >= 0.95\n",
              pairedDecodeRatio<OurH264Side, BareH264Side>(h264Units(), 12, 17));
  std::printf("ratio vp8_decode_vs_libvpx %.2f goal >= 0.95\n",
              pairedDecodeRatio<OurVp8Side, BareVp8Side>(vp8Frames(), 60, 17));
  return 0;
}
