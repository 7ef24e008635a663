// Video frame paths beside bare libyuv and the C allocator, side by side on
// the same buffers, and the H.264 parser beside libavcodec's parser:
//   rotate 90 (1080p), CropAndScaleFrom 1080p -> 720p, CreateFromI422 mode 2,
//   NV12 -> I420 with scaling: goal 0.9 or more of bare libyuv;
//   pooled I420Buffer::Create + release: goal 1.0 or more of posix_memalign + free;
//   FindNaluIndices + ParseBitstream: goal 1.0 or more of av_parser_parse2.
// Prints, through printRatios:
//   ratio rotate90_vs_libyuv <value> goal >= 0.90
//   ratio crop_and_scale_vs_libyuv <value> goal >= 0.90
//   ratio create_from_i422_mode2_vs_libyuv <value> goal >= 0.90
//   ratio nv12_to_i420_scale_vs_libyuv <value> goal >= 0.90
//   ratio pooled_create_vs_posix_memalign <value> goal >= 1.00
//   ratio parse_bitstream_vs_av_parser_parse2 <value> goal >= 1.00
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/ratio_reporter.h"
#include "libyuv/planar_functions.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/common_video/webrtc_libyuv.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChromaWidth = kWidth / 2;
constexpr int kChromaHeight = kHeight / 2;

// One 1080p source picture shared by every benchmark.
const webrtc::I420Buffer& Source() {
  static rtc::scoped_refptr<webrtc::I420Buffer> source = [] {
    rtc::scoped_refptr<webrtc::I420Buffer> b =
        webrtc::I420Buffer::CreateUnpooled(kWidth, kHeight, kWidth, kChromaWidth, kChromaWidth);
    for (size_t i = 0;
         i < webrtc::I420Buffer::BlockSize(kHeight, kWidth, kChromaWidth, kChromaWidth); ++i) {
      b->MutableDataY()[i] = static_cast<uint8_t>(i * 7);
    }
    return b;
  }();
  return *source;
}

// Planes the bare-libyuv side writes into, allocated once.
struct Planes {
  Planes(int width, int height)
      : width(width),
        height(height),
        y(width * height),
        u((width + 1) / 2 * ((height + 1) / 2)),
        v(u.size()) {}
  int width, height;
  std::vector<uint8_t> y, u, v;
};

void BM_Rotate90(benchmark::State& state) {
  const webrtc::I420Buffer& src = Source();
  for (auto _ : state) {
    rtc::scoped_refptr<webrtc::I420Buffer> rotated =
        webrtc::I420Buffer::Rotate(src, webrtc::kVideoRotation_90);
    benchmark::DoNotOptimize(rotated->DataY());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Rotate90Libyuv(benchmark::State& state) {
  const webrtc::I420Buffer& src = Source();
  Planes dst(kHeight, kWidth);
  for (auto _ : state) {
    libyuv::I420Rotate(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(),
                       src.StrideV(), dst.y.data(), kHeight, dst.u.data(), kHeight / 2,
                       dst.v.data(), kHeight / 2, kWidth, kHeight, libyuv::kRotate90);
    benchmark::DoNotOptimize(dst.y.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CropAndScale(benchmark::State& state) {
  const webrtc::I420Buffer& src = Source();
  rtc::scoped_refptr<webrtc::I420Buffer> dst =
      webrtc::I420Buffer::CreateUnpooled(1280, 720, 1280, 640, 640);
  for (auto _ : state) {
    dst->CropAndScaleFrom(src, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(dst->DataY());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CropAndScaleLibyuv(benchmark::State& state) {
  const webrtc::I420Buffer& src = Source();
  Planes dst(1280, 720);
  for (auto _ : state) {
    libyuv::I420Scale(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(),
                      src.StrideV(), kWidth, kHeight, dst.y.data(), 1280, dst.u.data(), 640,
                      dst.v.data(), 640, 1280, 720, libyuv::kFilterBox);
    benchmark::DoNotOptimize(dst.y.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The 4:2:2 source: the 1080p luma and chroma planes of full height.
void BM_CreateFromI422Mode2(benchmark::State& state) {
  const webrtc::I420Buffer& src = Source();
  const std::vector<uint8_t> chroma(kChromaWidth * kHeight, 77);
  for (auto _ : state) {
    rtc::scoped_refptr<webrtc::I422Buffer> packed =
        webrtc::I422Buffer::CreateFromI422(kWidth, kHeight, src.DataY(), kWidth, chroma.data(),
                                           kChromaWidth, chroma.data(), kChromaWidth, 2);
    benchmark::DoNotOptimize(packed->DataY());
  }
  state.SetItemsProcessed(state.iterations());
}

// The same packing with libyuv plane copies into a buffer allocated each
// time, as the packing allocates its target.
void BM_CreateFromI422Mode2Libyuv(benchmark::State& state) {
  const webrtc::I420Buffer& src = Source();
  const std::vector<uint8_t> chroma(kChromaWidth * kHeight, 77);
  for (auto _ : state) {
    Planes dst(kWidth, 2 * kHeight);
    libyuv::CopyPlane(src.DataY(), kWidth, dst.y.data(), kWidth, kWidth, kHeight);
    libyuv::CopyPlane(src.DataY(), kWidth, dst.y.data() + kWidth * kHeight, kWidth, kWidth,
                      kHeight);
    // Even chroma rows first, then the odd ones: two strided copies a plane.
    libyuv::CopyPlane(chroma.data(), 2 * kChromaWidth, dst.u.data(), kChromaWidth, kChromaWidth,
                      kHeight / 2);
    libyuv::CopyPlane(chroma.data() + kChromaWidth, 2 * kChromaWidth,
                      dst.u.data() + kChromaWidth * kHeight / 2, kChromaWidth, kChromaWidth,
                      kHeight / 2);
    libyuv::CopyPlane(chroma.data(), 2 * kChromaWidth, dst.v.data(), kChromaWidth, kChromaWidth,
                      kHeight / 2);
    libyuv::CopyPlane(chroma.data() + kChromaWidth, 2 * kChromaWidth,
                      dst.v.data() + kChromaWidth * kHeight / 2, kChromaWidth, kChromaWidth,
                      kHeight / 2);
    benchmark::DoNotOptimize(dst.y.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NV12ToI420Scale(benchmark::State& state) {
  const webrtc::I420Buffer& src = Source();
  webrtc::NV12ToI420Scaler scaler;
  Planes dst(1280, 720);
  for (auto _ : state) {
    // The U plane of the source serves as interleaved UV (960 x 2 bytes a row).
    scaler.NV12ToI420Scale(src.DataY(), kWidth, src.DataU(), kWidth, kWidth, kHeight, dst.y.data(),
                           1280, dst.u.data(), 640, dst.v.data(), 640, 1280, 720);
    benchmark::DoNotOptimize(dst.y.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NV12ToI420ScaleLibyuv(benchmark::State& state) {
  const webrtc::I420Buffer& src = Source();
  Planes split(kWidth, kHeight);
  Planes dst(1280, 720);
  for (auto _ : state) {
    libyuv::SplitUVPlane(src.DataU(), kWidth, split.u.data(), kChromaWidth, split.v.data(),
                         kChromaWidth, kChromaWidth, kChromaHeight);
    libyuv::I420Scale(src.DataY(), kWidth, split.u.data(), kChromaWidth, split.v.data(),
                      kChromaWidth, kWidth, kHeight, dst.y.data(), 1280, dst.u.data(), 640,
                      dst.v.data(), 640, 1280, 720, libyuv::kFilterBox);
    benchmark::DoNotOptimize(dst.y.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PooledCreate(benchmark::State& state) {
  for (auto _ : state) {
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PosixMemalign(benchmark::State& state) {
  const size_t size = webrtc::I420Buffer::BlockSize(kHeight, kWidth, kChromaWidth, kChromaWidth);
  for (auto _ : state) {
    void* block = nullptr;
    if (posix_memalign(&block, 64, size) != 0) state.SkipWithError("posix_memalign failed");
    benchmark::DoNotOptimize(block);
    free(block);
  }
  state.SetItemsProcessed(state.iterations());
}

// A 1080p stream made by ffmpeg once per run (libx264, 10 frames).
const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = [] {
    char path[] = "/tmp/qovix_bench_stream_XXXXXX";
    const int fd = mkstemp(path);
    std::vector<uint8_t> bytes;
    if (fd < 0) return bytes;
    const std::string command =
        std::string(
            "timeout 60 ffmpeg -hide_banner -loglevel error -y -nostdin -f lavfi -i "
            "testsrc2=s=1920x1080:r=25 -frames:v 10 -pix_fmt yuv420p -c:v libx264 "
            "-preset veryfast -x264-params weightp=0 -f h264 ") +
        path;
    if (system(command.c_str()) == 0) {
      FILE* file = fopen(path, "rb");
      if (file != nullptr) {
        uint8_t buffer[65536];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
          bytes.insert(bytes.end(), buffer, buffer + n);
        }
        fclose(file);
      }
    }
    unlink(path);
    return bytes;
  }();
  return stream;
}

void BM_ParseBitstream(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  if (stream.empty()) state.SkipWithError("no stream (ffmpeg missing?)");
  for (auto _ : state) {
    webrtc::H264BitstreamParser parser;
    parser.ParseBitstream(stream.data(), stream.size());
    int qp = 0;
    benchmark::DoNotOptimize(parser.GetLastSliceQp(&qp));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_AvParserParse2(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  if (stream.empty()) state.SkipWithError("no stream (ffmpeg missing?)");
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  for (auto _ : state) {
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const uint8_t* data = stream.data();
    int size = static_cast<int>(stream.size());
    uint8_t* out = nullptr;
    int out_size = 0;
    while (size > 0) {
      const int used = av_parser_parse2(parser, context, &out, &out_size, data, size,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      size -= used;
    }
    av_parser_parse2(parser, context, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);  // flush the last frame
    benchmark::DoNotOptimize(out_size);
    av_parser_close(parser);
    avcodec_free_context(&context);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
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

PAIR(BM_Rotate90, BM_Rotate90Libyuv);
PAIR(BM_CropAndScale, BM_CropAndScaleLibyuv);
PAIR(BM_CreateFromI422Mode2, BM_CreateFromI422Mode2Libyuv);
PAIR(BM_NV12ToI420Scale, BM_NV12ToI420ScaleLibyuv);
PAIR(BM_PooledCreate, BM_PosixMemalign);
PAIR(BM_ParseBitstream, BM_AvParserParse2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");  // the console reporter leaves a colour reset at the line start
  qovix::bench::printRatios(
      reporter,
      {
          {"rotate90_vs_libyuv", "BM_Rotate90", "BM_Rotate90Libyuv", 0.9},
          {"crop_and_scale_vs_libyuv", "BM_CropAndScale", "BM_CropAndScaleLibyuv", 0.9},
          {"create_from_i422_mode2_vs_libyuv", "BM_CreateFromI422Mode2",
           "BM_CreateFromI422Mode2Libyuv", 0.9},
          {"nv12_to_i420_scale_vs_libyuv", "BM_NV12ToI420Scale", "BM_NV12ToI420ScaleLibyuv", 0.9},
          {"pooled_create_vs_posix_memalign", "BM_PooledCreate", "BM_PosixMemalign", 1.0},
          {"parse_bitstream_vs_av_parser_parse2", "BM_ParseBitstream", "BM_AvParserParse2", 1.0},
      });
  benchmark::Shutdown();
  return 0;
}
