// The IVF writer: header and record bytes, the clock choice, the size limit,
// refused frames, and ffmpeg reading back what we wrote.
#include "media_engine2/webrtc/modules/video_coding/utility/ivf_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"
#include "media_engine2/webrtc/rtc_base/platform_file.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video/frame_md5.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using qovix::testing::ReadBinaryFile;
using qovix::testing::RtcLogLines;
using qovix::testing::RunCommand;
using qovix::testing::ScratchDir;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint64_t Le64(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint64_t>(Le32(b, at)) | static_cast<uint64_t>(Le32(b, at + 4)) << 32;
}

struct IvfFrame {
  uint64_t timestamp;
  std::vector<uint8_t> bytes;
};

// A small IVF reader for the tests: the header fields we check and the frames.
struct IvfFile {
  bool ok = false;
  std::string fourcc;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t rate = 0;
  uint32_t scale = 0;
  uint32_t frame_count = 0;
  std::vector<IvfFrame> frames;
};

IvfFile ParseIvf(const std::vector<uint8_t>& b) {
  IvfFile f;
  if (b.size() < 32 || std::memcmp(b.data(), "DKIF", 4) != 0 || Le16(b, 6) != 32) return f;
  f.fourcc.assign(reinterpret_cast<const char*>(&b[8]), 4);
  f.width = Le16(b, 12);
  f.height = Le16(b, 14);
  f.rate = Le32(b, 16);
  f.scale = Le32(b, 20);
  f.frame_count = Le32(b, 24);
  size_t at = 32;
  while (at < b.size()) {
    if (b.size() - at < 12) return f;
    const uint32_t size = Le32(b, at);
    if (b.size() - at - 12 < size) return f;
    f.frames.push_back(
        {Le64(b, at + 4), std::vector<uint8_t>(b.begin() + static_cast<long>(at) + 12,
                                               b.begin() + static_cast<long>(at) + 12 + size)});
    at += 12 + size;
  }
  f.ok = true;
  return f;
}

// Writes every encoded image of an encoder into the IVF file.
class WritingCallback : public VideoEncoder::Callback {
 public:
  explicit WritingCallback(IvfFileWriter* writer) : writer_(writer) {}
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo*,
                        const RtpFragmentationHeader*) override {
    if (writer_->WriteFrame(image, kVideoCodecH264)) ++written;
    return Result(Result::OK);
  }
  int written = 0;

 private:
  IvfFileWriter* const writer_;
};

int OpenFile(const std::string& path) {
  const int fd = rtc::EngineFile::Create(path.c_str());
  EXPECT_GE(fd, 0) << path;
  return fd;
}

EncodedImage MakeImage(std::vector<uint8_t>* bytes, uint32_t w, uint32_t h, uint32_t rtp,
                       int64_t capture_ms) {
  EncodedImage image(bytes->data(), bytes->size(), bytes->size());
  image.encoded_width = w;
  image.encoded_height = h;
  image.rtp_timestamp = rtp;
  image.capture_time_ms = capture_ms;
  return image;
}

struct ClockCase {
  const char* name;
  VideoCodecType type;
  const char* fourcc;
  std::vector<uint32_t> rtp;  // one per frame
  uint32_t rate;
  std::vector<uint64_t> expected_ts;
};

TEST(IvfFileWriterTest, HeaderRecordsAndClock) {
  const std::vector<ClockCase> cases = {
      // RTP 0 on the first frame: capture times in ms.
      {"capture_ms", kVideoCodecVP8, "VP80", {0, 0, 0}, 1000, {100, 133, 166}},
      // Any other first timestamp: RTP at 90 kHz, unwrapped across 2^32.
      {"rtp_wrap",
       kVideoCodecVP9,
       "VP90",
       {0xFFFFF000u, 0x00000100u, 0x00003000u},
       90000,
       {0xFFFFF000ull, 0x100000100ull, 0x100003000ull}},
      {"h264", kVideoCodecH264, "H264", {3000, 6000, 9000}, 90000, {3000, 6000, 9000}},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.Path("out.ivf");
    auto writer = IvfFileWriter::Wrap(OpenFile(path), 0);
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t i = 0; i < c.rtp.size(); ++i) {
      payloads.push_back(std::vector<uint8_t>(10 + i, static_cast<uint8_t>(0xA0 + i)));
    }
    for (size_t i = 0; i < c.rtp.size(); ++i) {
      EncodedImage image =
          MakeImage(&payloads[i], 320, 240, c.rtp[i], 100 + 33 * static_cast<int64_t>(i));
      ASSERT_TRUE(writer->WriteFrame(image, c.type));
    }
    // While recording the header still counts 0 frames.
    EXPECT_EQ(ParseIvf(ReadBinaryFile(path)).frame_count, 0u);
    EXPECT_TRUE(writer->Close());
    EXPECT_FALSE(writer->WriteFrame(MakeImage(&payloads[0], 320, 240, 1, 1), c.type));

    const IvfFile f = ParseIvf(ReadBinaryFile(path));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.fourcc, c.fourcc);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.scale, 1u);
    EXPECT_EQ(f.frame_count, c.rtp.size());
    ASSERT_EQ(f.frames.size(), c.rtp.size());
    for (size_t i = 0; i < f.frames.size(); ++i) {
      EXPECT_EQ(f.frames[i].timestamp, c.expected_ts[i]) << i;
      EXPECT_EQ(f.frames[i].bytes, payloads[i]) << i;
    }
  }
}

TEST(IvfFileWriterTest, ByteLimitClosesAfterTwoFrames) {
  ScratchDir dir;
  const std::string path = dir.Path("limit.ivf");
  RtcLogLines log;
  auto writer = IvfFileWriter::Wrap(OpenFile(path), 1000);
  std::vector<uint8_t> payload(400, 0x5A);
  EXPECT_TRUE(writer->WriteFrame(MakeImage(&payload, 64, 48, 90, 0), kVideoCodecVP8));
  EXPECT_TRUE(writer->WriteFrame(MakeImage(&payload, 64, 48, 180, 0), kVideoCodecVP8));
  EXPECT_FALSE(writer->WriteFrame(MakeImage(&payload, 64, 48, 270, 0), kVideoCodecVP8));
  EXPECT_TRUE(log.contains("Closing IVF file due to reaching size limit: 1000 bytes."));
  EXPECT_FALSE(writer->WriteFrame(MakeImage(&payload, 64, 48, 360, 0), kVideoCodecVP8));
  EXPECT_FALSE(writer->Close());  // already closed by the limit

  const std::vector<uint8_t> bytes = ReadBinaryFile(path);
  EXPECT_EQ(bytes.size(), 32u + 2 * 412u);
  const IvfFile f = ParseIvf(bytes);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.frame_count, 2u);
  EXPECT_EQ(f.frames.size(), 2u);
}

TEST(IvfFileWriterTest, EqualTimestampsAreWrittenWithAWarning) {
  ScratchDir dir;
  const std::string path = dir.Path("eq.ivf");
  RtcLogLines log;
  auto writer = IvfFileWriter::Wrap(OpenFile(path), 0);
  std::vector<uint8_t> payload(20, 1);
  EXPECT_TRUE(writer->WriteFrame(MakeImage(&payload, 64, 48, 9000, 0), kVideoCodecH264));
  EXPECT_TRUE(writer->WriteFrame(MakeImage(&payload, 64, 48, 9000, 0), kVideoCodecH264));
  // A later frame of another size is written; the header keeps the first.
  EXPECT_TRUE(writer->WriteFrame(MakeImage(&payload, 32, 16, 12000, 0), kVideoCodecH264));
  writer.reset();  // destruction closes and rewrites the header
  EXPECT_EQ(log.count("Timestamp no increasing: 9000 -> 9000"), 1);
  EXPECT_TRUE(
      log.contains("Incomig frame has diffferent resolution then previous: (64x48) -> "
                   "(32x16)"));
  const IvfFile f = ParseIvf(ReadBinaryFile(path));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.frame_count, 3u);
  EXPECT_EQ(f.width, 64);
  EXPECT_EQ(f.height, 48);
}

struct RefusedCase {
  const char* name;
  VideoCodecType type;
  uint32_t w;
  uint32_t h;
  const char* log_text;
};

TEST(IvfFileWriterTest, RefusedFirstFramesLeaveTheFileEmpty) {
  const std::vector<RefusedCase> cases = {
      {"generic", kVideoCodecGeneric, 320, 240, "Unknown CODEC type: 0"},
      {"h265", kVideoCodecH265, 320, 240, "Unknown CODEC type: 6"},
      {"zero_width", kVideoCodecVP8, 0, 240, "Refusing IVF frame of size 0x240"},
      {"zero_height", kVideoCodecVP8, 320, 0, "Refusing IVF frame of size 320x0"},
      {"too_wide", kVideoCodecVP8, 70000, 240, "Refusing IVF frame of size 70000x240"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.Path("bad.ivf");
    RtcLogLines log;
    auto writer = IvfFileWriter::Wrap(OpenFile(path), 0);
    std::vector<uint8_t> payload(30, 7);
    EXPECT_FALSE(writer->WriteFrame(MakeImage(&payload, c.w, c.h, 90, 0), c.type));
    EXPECT_FALSE(writer->WriteFrame(MakeImage(&payload, c.w, c.h, 180, 0), c.type));
    EXPECT_EQ(log.count(c.log_text), 2);
    EXPECT_TRUE(writer->Close());
    EXPECT_TRUE(ReadBinaryFile(path).empty());
  }
}

TEST(IvfFileWriterTest, ClosedBeforeAnyFrameLeavesAnEmptyFile) {
  ScratchDir dir;
  const std::string path = dir.Path("empty.ivf");
  auto writer = IvfFileWriter::Wrap(OpenFile(path), 0);
  EXPECT_TRUE(writer->Close());
  EXPECT_FALSE(writer->Close());
  EXPECT_TRUE(ReadBinaryFile(path).empty());
}

TEST(IvfFileWriterTest, FailedWritesAreReportedAndCloseTheFile) {
  // /dev/full accepts seeks but no bytes.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RtcLogLines log;
  auto writer = IvfFileWriter::Wrap(fd, 0);
  std::vector<uint8_t> payload(30, 7);
  EXPECT_FALSE(writer->WriteFrame(MakeImage(&payload, 64, 48, 90, 0), kVideoCodecVP8));
  EXPECT_TRUE(log.contains("Unable to write IVF header for ivf output file.", rtc::LS_ERROR));

  // A pipe cannot rewind: the header step fails before any byte is written.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  auto piped = IvfFileWriter::Wrap(pipe_fds[1], 0);
  EXPECT_FALSE(piped->WriteFrame(MakeImage(&payload, 64, 48, 90, 0), kVideoCodecVP8));
  EXPECT_TRUE(log.contains("Unable to rewind ivf output file."));
  piped.reset();
  ::close(pipe_fds[0]);
}

// VP8 frames made by ffmpeg/libvpx, rewritten by our writer with fresh RTP
// timestamps, decode to the same pictures as the source file.
TEST(IvfFileWriterTest, FfmpegReadsOurVp8FileBack) {
  ScratchDir dir;
  const std::string source = dir.Path("source.ivf");
  std::string output;
  ASSERT_EQ(RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "
                       "testsrc=size=320x240:rate=30 -frames:v 8 -c:v libvpx -b:v 500k -f ivf " +
                           source + " 2>&1",
                       &output),
            0)
      << output;
  const IvfFile in = ParseIvf(ReadBinaryFile(source));
  ASSERT_TRUE(in.ok);
  ASSERT_EQ(in.frames.size(), 8u);

  const std::string ours = dir.Path("ours.ivf");
  auto writer = IvfFileWriter::Wrap(OpenFile(ours), 0);
  for (size_t i = 0; i < in.frames.size(); ++i) {
    std::vector<uint8_t> bytes = in.frames[i].bytes;
    EncodedImage image = MakeImage(&bytes, 320, 240, 1000 + 3000 * static_cast<uint32_t>(i), 0);
    ASSERT_TRUE(writer->WriteFrame(image, kVideoCodecVP8));
  }
  ASSERT_TRUE(writer->Close());

  const std::vector<std::string> expected = qovix::testing::ffmpegFrameMd5s(source);
  ASSERT_EQ(expected.size(), 8u);
  EXPECT_EQ(qovix::testing::ffmpegFrameMd5s(ours), expected);
  ASSERT_EQ(RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                       "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
                           ours + " 2>&1",
                       &output),
            0)
      << output;
  EXPECT_EQ(output.substr(0, output.find_last_not_of("\n\r ") + 1), "vp8,320,240,8");
}

// H.264 frames from our OpenH264-based encoder, written by our writer:
// ffmpeg decodes every frame at the encoded size.
TEST(IvfFileWriterTest, FfmpegDecodesOurH264File) {
  std::unique_ptr<VideoEncoder> encoder =
      CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
  VideoCodec settings;
  settings.codecType = kVideoCodecH264;
  settings.width = 320;
  settings.height = 240;
  settings.maxFramerate = 30;
  settings.startBitrate = 600;
  settings.maxBitrate = 1200;
  settings.targetBitrate = 600;
  settings.H264()->keyFrameInterval = 3000;
  ASSERT_EQ(encoder->InitEncode(&settings, 1, 1200), 0);
  ScratchDir dir;
  const std::string path = dir.Path("h264.ivf");
  auto writer = IvfFileWriter::Wrap(OpenFile(path), 0);
  WritingCallback callback(writer.get());
  ASSERT_EQ(encoder->RegisterEncodeCompleteCallback(&callback), 0);
  constexpr int kFrames = 6;
  for (int i = 0; i < kFrames; ++i) {
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(320, 240);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(x + y + 5 * i);
      }
    }
    std::fill(buffer->MutableDataU(), buffer->MutableDataU() + buffer->StrideU() * 120, 90);
    std::fill(buffer->MutableDataV(), buffer->MutableDataV() + buffer->StrideV() * 120, 160);
    const std::vector<FrameType> types = {i == 0 ? kVideoFrameKey : kVideoFrameDelta};
    ASSERT_EQ(encoder->Encode(
                  VideoFrame(buffer, 3000 + 3000 * static_cast<uint32_t>(i), 0, kVideoRotation_0),
                  nullptr, &types),
              0);
  }
  encoder->Release();
  ASSERT_EQ(callback.written, kFrames);
  ASSERT_TRUE(writer->Close());

  std::string output;
  ASSERT_EQ(RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                       "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
                           path + " 2>&1",
                       &output),
            0)
      << output;
  EXPECT_EQ(output.substr(0, output.find_last_not_of("\n\r ") + 1), "h264,320,240,6");
  EXPECT_EQ(qovix::testing::ffmpegFrameMd5s(path).size(), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace webrtc
