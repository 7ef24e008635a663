#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"

#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "testing/video/frame_md5.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using qovix::testing::RunCommand;
using qovix::testing::ScratchDir;

class CollectingCallback : public VideoDecoder::Callback {
 public:
  void OnDecodedFrame(VideoFrame& frame, absl::optional<int32_t>,
                      absl::optional<uint8_t> qp) override {
    frames.push_back(frame);
    qps.push_back(qp);
  }
  std::vector<VideoFrame> frames;
  std::vector<absl::optional<uint8_t>> qps;
};

// Access units of an Annex-B stream written with access unit delimiters.
std::vector<std::vector<uint8_t>> SplitAtDelimiters(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(stream.data(), stream.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    if (H264::ParseNaluType(stream[nalus[i].payload_start_offset]) == H264::NaluType::kAud ||
        units.empty()) {
      units.emplace_back();
    }
    const size_t end = nalus[i].payload_start_offset + nalus[i].payload_size;
    units.back().insert(units.back().end(), stream.begin() + nalus[i].start_offset,
                        stream.begin() + end);
  }
  return units;
}

struct StreamCase {
  const char* name;
  const char* size;
  const char* profile;
  int b_frames;
};

// By name: gtest would print the raw bytes, padding included.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class H264DecoderFfmpegTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H264DecoderFfmpegTest, FramesMatchFfmpeg) {
  const StreamCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.Path("in.h264");
  std::string output;
  ASSERT_EQ(RunCommand(std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                   "testsrc2=s=") +
                           c.size +
                           ":r=25 -frames:v 6 -pix_fmt yuv420p -c:v libx264 -preset "
                           "veryfast -profile:v " +
                           c.profile + " -bf " + std::to_string(c.b_frames) +
                           " -x264-params aud=1:weightp=0 " + file + " 2>&1",
                       &output),
            0)
      << output;
  const std::vector<std::string> expected = qovix::testing::ffmpegFrameMd5s(file);
  ASSERT_EQ(expected.size(), 6u);
  std::vector<uint8_t> stream = qovix::testing::ReadBinaryFile(file);
  H264DecoderImpl decoder;
  CollectingCallback callback;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  uint32_t rtp = 0;
  for (std::vector<uint8_t>& unit : SplitAtDelimiters(stream)) {
    // Exactly the H.264 padding: libavcodec's larger padding comes from a copy.
    const size_t length = unit.size();
    unit.resize(length + EncodedImage::GetBufferPaddingBytes(kVideoCodecH264));
    EncodedImage image(unit.data(), length, unit.size());
    image.rtp_timestamp = rtp += 3600;
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    info.metadata = {static_cast<uint8_t>(rtp / 3600)};
    const int32_t result = decoder.Decode(image, false, &info, 0);
    EXPECT_TRUE(result == WEBRTC_VIDEO_CODEC_SUCCESS ||
                result == WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED)
        << result;
  }
  // Without a drain the reordering delay keeps the last B-frame pictures.
  ASSERT_GE(callback.frames.size(), 6u - c.b_frames);
  // The pictures outlive the decoder: once it is gone and the pool has freed
  // its idle buffers, each picture must still hold the memory it shows.
  decoder.Release();
  FrameBufferPool::Instance()->releaseIdleI420();
  int width = 0;
  int height = 0;
  ASSERT_EQ(sscanf(c.size, "%dx%d", &width, &height), 2);
  for (size_t i = 0; i < callback.frames.size(); ++i) {
    rtc::scoped_refptr<I420BufferInterface> i420 =
        callback.frames[i].video_frame_buffer()->ToI420();
    EXPECT_EQ(i420->width(), width);
    EXPECT_EQ(i420->height(), height);
    EXPECT_EQ(qovix::testing::i420Md5(*i420), expected[i]) << c.name << " frame " << i;
    // The QP comes from the slice-header parser, which reads I and P slices;
    // the metadata bytes are those of the image that produced the picture.
    if (c.b_frames == 0) {
      EXPECT_EQ(callback.frames[i].metadata(), std::vector<uint8_t>({static_cast<uint8_t>(i + 1)}));
      EXPECT_TRUE(callback.qps[i].has_value());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Libx264, H264DecoderFfmpegTest,
                         ::testing::Values(StreamCase{"cropped_1080p", "1920x1080", "high", 0},
                                           StreamCase{"odd_size", "1278x718", "main", 0},
                                           StreamCase{"b_frames", "320x240", "high", 2},
                                           StreamCase{"main_b_frames", "352x288", "main", 2}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

void DecodeAll(H264DecoderImpl* decoder, const std::vector<std::vector<uint8_t>>& units) {
  for (const std::vector<uint8_t>& unit : units) {
    std::vector<uint8_t> padded = unit;
    padded.resize(unit.size() + EncodedImage::GetBufferPaddingBytes(kVideoCodecH264));
    EncodedImage image(padded.data(), unit.size(), padded.size());
    decoder->Decode(image, false, nullptr, 0);
  }
}

// The pictures of `units` decoded by a fresh decoder, each packed row by row.
std::vector<std::vector<uint8_t>> DecodePacked(const std::vector<std::vector<uint8_t>>& units) {
  H264DecoderImpl decoder;
  CollectingCallback callback;
  EXPECT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  DecodeAll(&decoder, units);
  std::vector<std::vector<uint8_t>> pictures;
  for (const VideoFrame& frame : callback.frames) {
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    std::vector<uint8_t> packed;
    auto append = [&packed](const uint8_t* data, int stride, int width, int height) {
      for (int y = 0; y < height; ++y)
        packed.insert(packed.end(), data + y * stride, data + y * stride + width);
    };
    append(i420->DataY(), i420->StrideY(), i420->width(), i420->height());
    append(i420->DataU(), i420->StrideU(), i420->ChromaWidth(), i420->ChromaHeight());
    append(i420->DataV(), i420->StrideV(), i420->ChromaWidth(), i420->ChromaHeight());
    pictures.push_back(std::move(packed));
  }
  return pictures;
}

// Leaves `count` idle buffers of libavcodec's aligned size for a picture of
// `width` x `height` in the process-wide pool, every byte `value`: what a
// decoder that took pool buffers without clearing them would draw.
void PaintIdlePoolBuffers(int width, int height, uint8_t value, int count) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_NE(context, nullptr);
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  int aligned_width = width;
  int aligned_height = height;
  avcodec_align_dimensions(context, &aligned_width, &aligned_height);
  avcodec_free_context(&context);
  std::vector<rtc::scoped_refptr<I420Buffer>> held;
  for (int i = 0; i < count; ++i) {
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(aligned_width, aligned_height);
    ASSERT_TRUE(buffer);
    memset(buffer->MutableDataY(), value,
           I420Buffer::BlockSize(aligned_height, buffer->StrideY(), buffer->StrideU(),
                                 buffer->StrideV()));
    held.push_back(buffer);
  }
}

// A copy of `units` broken the way a lossy network and a faulty sender break
// streams, chosen per access unit by `seed`: dropped whole, cut short, with
// flipped bits, or with one NAL unit left out. The first unit is never
// dropped whole.
std::vector<std::vector<uint8_t>> Damage(const std::vector<std::vector<uint8_t>>& units,
                                         uint32_t seed) {
  uint32_t state = 0x9E3779B9u * (seed + 1);
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::vector<std::vector<uint8_t>> damaged;
  for (size_t u = 0; u < units.size(); ++u) {
    std::vector<uint8_t> unit = units[u];
    switch (next() % 8) {
      case 0:
        if (u > 0) continue;
        break;
      case 1:
        unit.resize(unit.size() * (next() % 100) / 100 + 1);
        break;
      case 2:
      case 3: {
        const int flips = 1 + static_cast<int>(next() % 8);
        for (int k = 0; k < flips; ++k) {
          // Past the first bytes, which carry the delimiter and headers.
          const size_t at = 40 + next() % (unit.size() > 41 ? unit.size() - 40 : 1);
          if (at < unit.size()) unit[at] ^= static_cast<uint8_t>(1 << (next() % 8));
        }
        break;
      }
      case 4: {
        const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(unit.data(), unit.size());
        if (nalus.size() > 2) {
          const H264::NaluIndex& cut = nalus[1 + next() % (nalus.size() - 1)];
          unit.erase(unit.begin() + cut.start_offset,
                     unit.begin() + cut.payload_start_offset + cut.payload_size);
        }
        break;
      }
      default:
        break;
    }
    damaged.push_back(std::move(unit));
  }
  return damaged;
}

struct DamageCase {
  const char* name;
  const char* x264_params;
  uint32_t seeds;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class H264DecoderDamageTest : public ::testing::TestWithParam<DamageCase> {};

// On a broken stream libavcodec hands out pictures it did not write in full
// (a few such variants are among these seeds: a chroma row of a macroblock,
// then what later pictures predict from it). Those bytes must never be what
// the process-wide pool's buffers held before, which may be another stream's
// or the camera's pixels: the pictures are the same whatever the pool held.
// Released, the decoder gives the buffers it keeps back to the pool.
TEST_P(H264DecoderDamageTest, PicturesDoNotShowWhatPoolBuffersHeld) {
  const DamageCase& c = GetParam();
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  ScratchDir dir;
  const std::string file = dir.Path("in.h264");
  std::string output;
  ASSERT_EQ(RunCommand(std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                   "testsrc2=s=320x240:r=25 -frames:v 12 -pix_fmt yuv420p -c:v "
                                   "libx264 -preset veryfast -bf 0 -x264-params "
                                   "aud=1:threads=1:") +
                           c.x264_params + " " + file + " 2>&1",
                       &output),
            0)
      << output;
  const std::vector<std::vector<uint8_t>> units =
      SplitAtDelimiters(qovix::testing::ReadBinaryFile(file));
  ASSERT_EQ(units.size(), 12u);
  size_t pictures = 0;
  for (uint32_t seed = 0; seed < c.seeds; ++seed) {
    const std::vector<std::vector<uint8_t>> damaged = Damage(units, seed);
    PaintIdlePoolBuffers(kWidth, kHeight, 0x00, 24);
    const std::vector<std::vector<uint8_t>> on_zeros = DecodePacked(damaged);
    PaintIdlePoolBuffers(kWidth, kHeight, 0xFF, 24);
    const std::vector<std::vector<uint8_t>> on_ones = DecodePacked(damaged);
    ASSERT_EQ(on_zeros.size(), on_ones.size()) << "seed " << seed;
    for (size_t i = 0; i < on_zeros.size(); ++i) {
      EXPECT_TRUE(on_zeros[i] == on_ones[i]) << "seed " << seed << " picture " << i;
    }
    pictures += on_zeros.size();
  }
  // Most variants still decode to pictures.
  EXPECT_GT(pictures, 6u * c.seeds);

  FrameBufferPool* pool = FrameBufferPool::Instance();
  pool->releaseIdleI420();
  const int64_t pooled = pool->pooledBytes();
  H264DecoderImpl decoder;
  CollectingCallback callback;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  DecodeAll(&decoder, units);
  EXPECT_EQ(callback.frames.size(), units.size());
  callback.frames.clear();
  EXPECT_GT(pool->pooledBytes(), pooled);
  decoder.Release();
  pool->releaseIdleI420();
  EXPECT_EQ(pool->pooledBytes(), pooled);
}

INSTANTIATE_TEST_SUITE_P(Broken, H264DecoderDamageTest,
                         ::testing::Values(DamageCase{"four_slices", "slices=4", 60},
                                           DamageCase{"interlaced", "slices=4:interlaced=1", 60}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

// Three streams one after the other, each a key frame every four pictures
// that repeats the stream's sequence and picture parameter sets; the second
// has another size but the same picture set. Groups of pictures, a key frame
// and the three after it, numbered from 0 over all three streams.
struct GroupedStream {
  std::vector<std::vector<std::vector<uint8_t>>> groups;  // access units
  std::vector<std::vector<std::string>> md5s;             // ffmpeg's pictures
  std::vector<std::string> picture_sets;
};

constexpr int kGroupPictures = 4;

GroupedStream MakeGroupedStream(const ScratchDir& dir) {
  GroupedStream out;
  const char* sizes[] = {"320x240", "176x144", "320x240"};
  const int frames[] = {12, 8, 12};
  for (size_t p = 0; p < 3; ++p) {
    const std::string file = dir.Path("part" + std::to_string(p) + ".h264");
    std::string output;
    EXPECT_EQ(RunCommand(std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                     "testsrc2=s=") +
                             sizes[p] + ":r=25 -frames:v " + std::to_string(frames[p]) +
                             " -pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high "
                             "-bf 0 -x264-params aud=1:weightp=0:keyint=4:repeat-headers=1 " +
                             file + " 2>&1",
                         &output),
              0)
        << output;
    const std::vector<std::string> md5s = qovix::testing::ffmpegFrameMd5s(file);
    const std::vector<uint8_t> stream = qovix::testing::ReadBinaryFile(file);
    for (const H264::NaluIndex& nalu : H264::FindNaluIndices(stream.data(), stream.size())) {
      if (H264::ParseNaluType(stream[nalu.payload_start_offset]) == H264::kPps) {
        const uint8_t* begin = stream.data() + nalu.payload_start_offset;
        out.picture_sets.emplace_back(begin, begin + nalu.payload_size);
      }
    }
    const std::vector<std::vector<uint8_t>> units = SplitAtDelimiters(stream);
    EXPECT_EQ(units.size(), static_cast<size_t>(frames[p]));
    EXPECT_EQ(md5s.size(), units.size());
    for (size_t i = 0; i < units.size() && i < md5s.size(); ++i) {
      if (i % kGroupPictures == 0) {
        out.groups.emplace_back();
        out.md5s.emplace_back();
      }
      out.groups.back().push_back(units[i]);
      out.md5s.back().push_back(md5s[i]);
    }
  }
  return out;
}

// What the decoder is given, in turn: a group of pictures, or one of these.
constexpr int kReset = -1;    // InitDecode again, as after a codec change
constexpr int kGarbage = -2;  // a broken key frame that fails
struct SetsCase {
  const char* name;
  std::vector<int> steps;
};

void PrintTo(const SetsCase& c, std::ostream* os) { *os << c.name; }

class H264DecoderParameterSetsTest : public ::testing::TestWithParam<SetsCase> {};

// The decoder keeps from libavcodec the sets identical to the last ones it
// gave it; each key frame must still decode on its own whatever came before:
// a reset, an error, a lost key frame (with a size change or not), a size
// change and back (libavcodec drops the picture sets of a sequence set it
// replaces, so the unchanged picture set must reach it again). Each picture
// of each group given matches ffmpeg's decode of the whole stream.
TEST_P(H264DecoderParameterSetsTest, EveryKeyFrameDecodesLikeFfmpeg) {
  ScratchDir dir;
  const GroupedStream stream = MakeGroupedStream(dir);
  ASSERT_EQ(stream.groups.size(), 8u);
  // The case this is about: one picture set throughout, repeated at each key
  // frame.
  ASSERT_EQ(stream.picture_sets.size(), 8u);
  for (const std::string& set : stream.picture_sets) ASSERT_EQ(set, stream.picture_sets[0]);

  H264DecoderImpl decoder;
  CollectingCallback callback;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  std::vector<std::string> expected;
  for (int step : GetParam().steps) {
    if (step == kReset) {
      ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
      continue;
    }
    if (step == kGarbage) {
      std::vector<uint8_t> garbage = {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0x65, 0x12};
      garbage.resize(garbage.size() + EncodedImage::GetBufferPaddingBytes(kVideoCodecH264));
      EncodedImage image(garbage.data(), 14, garbage.size());
      EXPECT_NE(decoder.Decode(image, false, nullptr, 0), WEBRTC_VIDEO_CODEC_SUCCESS);
      continue;
    }
    for (const std::vector<uint8_t>& given : stream.groups[step]) {
      std::vector<uint8_t> unit = given;
      const size_t length = unit.size();
      unit.resize(length + EncodedImage::GetBufferPaddingBytes(kVideoCodecH264));
      EncodedImage image(unit.data(), length, unit.size());
      EXPECT_EQ(decoder.Decode(image, false, nullptr, 0), WEBRTC_VIDEO_CODEC_SUCCESS)
          << "group " << step;
    }
    expected.insert(expected.end(), stream.md5s[step].begin(), stream.md5s[step].end());
  }
  ASSERT_EQ(callback.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(qovix::testing::i420Md5(*callback.frames[i].video_frame_buffer()->ToI420()),
              expected[i])
        << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Repeated, H264DecoderParameterSetsTest,
    ::testing::Values(SetsCase{"whole_stream", {0, 1, 2, 3, 4, 5, 6, 7}},
                      SetsCase{"after_a_reset", {0, kReset, 1, kReset, 2}},
                      SetsCase{"after_an_error", {0, kGarbage, 1, 2}},
                      SetsCase{"lost_key_frame", {0, 2}},
                      SetsCase{"lost_key_frame_of_a_new_size", {1, 4}},
                      SetsCase{"lost_key_frame_back_to_the_first_size", {3, 6, 7}},
                      SetsCase{"new_size_after_a_reset", {2, kReset, 3, kReset, 5}}),
    [](const ::testing::TestParamInfo<SetsCase>& info) { return std::string(info.param.name); });

// Holds the last `keep` pictures, as a renderer with that many queued does.
class HoldingCallback : public VideoDecoder::Callback {
 public:
  void OnDecodedFrame(VideoFrame& frame, absl::optional<int32_t>,
                      absl::optional<uint8_t>) override {
    ++decoded;
    held.push_back(frame);
    while (held.size() > keep) held.erase(held.begin());
  }
  size_t keep = 0;
  size_t decoded = 0;
  std::vector<VideoFrame> held;
};

// A moment when the renderer held several pictures (a slow application, a
// loaded machine) makes the decoder decode into more buffers; once the
// pictures are let go, the decoder must come back to the buffers its steady
// state needs within a stretch of pictures, not keep the moment's for the
// rest of the stream (the pool would count them held all call long).
TEST(H264DecoderTest, BuffersOfAMomentWithPicturesHeldGoBackToThePool) {
  ScratchDir dir;
  const std::string file = dir.Path("in.h264");
  std::string output;
  constexpr int kFrames = 260;
  ASSERT_EQ(RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                       "testsrc2=s=160x120:r=25 -frames:v " +
                           std::to_string(kFrames) +
                           " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 -x264-params "
                           "aud=1 " +
                           file + " 2>&1",
                       &output),
            0)
      << output;
  std::vector<std::vector<uint8_t>> units = SplitAtDelimiters(qovix::testing::ReadBinaryFile(file));
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  const size_t in_use_before = FrameBufferPool::Instance()->buffersInUse();
  H264DecoderImpl decoder;
  HoldingCallback callback;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  uint32_t rtp = 0;
  auto decode = [&](size_t from, size_t to) {
    for (size_t u = from; u < to; ++u) {
      std::vector<uint8_t>& unit = units[u];
      const size_t length = unit.size();
      unit.resize(length + EncodedImage::GetBufferPaddingBytes(kVideoCodecH264));
      EncodedImage image(unit.data(), length, unit.size());
      image.rtp_timestamp = rtp += 3600;
      ASSERT_EQ(decoder.Decode(image, false, nullptr, 0), WEBRTC_VIDEO_CODEC_SUCCESS) << u;
    }
  };
  // The steady state: each picture let go before the next.
  decode(0, 30);
  const size_t steady = FrameBufferPool::Instance()->buffersInUse() - in_use_before;
  // Eight pictures held at once (the newest also libavcodec's reference),
  // then all let go.
  callback.keep = 8;
  decode(30, 50);
  EXPECT_GE(FrameBufferPool::Instance()->buffersInUse() - in_use_before, 8u);
  callback.keep = 0;
  callback.held.clear();
  decode(50, kFrames);
  EXPECT_EQ(callback.decoded, static_cast<size_t>(kFrames));
  EXPECT_EQ(FrameBufferPool::Instance()->buffersInUse() - in_use_before, steady);
  decoder.Release();
  EXPECT_EQ(FrameBufferPool::Instance()->buffersInUse(), in_use_before);
}

TEST(H264DecoderTest, InitAndErrorsAreCountedOncePerDecoder) {
  metrics::Enable();
  metrics::Reset();
  H264DecoderImpl decoder;
  VideoCodec generic;
  generic.codecType = kVideoCodecGeneric;
  EXPECT_EQ(decoder.InitDecode(&generic, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(decoder.InitDecode(&generic, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_STREQ(decoder.GetImplementationName(), "FFmpeg");
  CollectingCallback callback;
  uint8_t byte = 0;
  EncodedImage empty(&byte, 0, 1);
  EXPECT_EQ(decoder.Decode(empty, false, nullptr, 0), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
  decoder.RegisterDecodeCompleteCallback(&callback);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(decoder.Decode(empty, false, nullptr, 0), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  }
  VideoCodec vp8;
  vp8.codecType = kVideoCodecVP8;
  EXPECT_EQ(decoder.InitDecode(&vp8, 1), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  const std::map<int, int> samples = metrics::Samples("WebRTC.Video.H264DecoderImpl.Event");
  EXPECT_EQ(samples, (std::map<int, int>{{0, 1}, {1, 1}}));
  decoder.Release();
  EXPECT_EQ(decoder.Decode(empty, false, nullptr, 0), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
}

TEST(H264DecoderTest, GarbageFailsTheFrameWithoutEndingTheProcess) {
  H264DecoderImpl decoder;
  CollectingCallback callback;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  std::vector<uint8_t> garbage = {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0x65, 0x12};
  EncodedImage image(garbage.data(), garbage.size(), garbage.size());
  const int32_t result = decoder.Decode(image, false, nullptr, 0);
  EXPECT_NE(result, WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_TRUE(callback.frames.empty());
}

}  // namespace
}  // namespace webrtc
