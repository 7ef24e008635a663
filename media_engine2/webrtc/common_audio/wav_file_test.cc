// WAV header and writer, read back byte by byte and by sox's soxi.
#include "media_engine2/webrtc/common_audio/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/wav_header.h"
#include "testing/audio/audio_peers.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using qovix::testing::readFileBytes;
using qovix::testing::ScopedTempDir;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
int16_t SampleAt(const std::vector<uint8_t>& b, size_t index) {
  return static_cast<int16_t>(Le16(b, kWavHeaderSize + 2 * index));
}

// What soxi says of a file: "rate channels samples-per-channel".
std::string Soxi(const std::string& path) {
  std::string summary;
  for (const char* option : {"-r", "-c", "-s"}) {
    const qovix::testing::PeerRun run =
        qovix::testing::runPeer({"soxi", option, path}, std::chrono::seconds(30));
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    std::string value = run.output;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    summary += (summary.empty() ? "" : " ") + value;
  }
  return summary;
}

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }
  ScopedTempDir dir_{"wav_writer"};
  const std::string path_ = dir_.file("out.wav");
};

struct HeaderCase {
  int rate;
  size_t channels;
  size_t samples;
};

// The header's fields for empty, mono and stereo files; soxi reads the same.
TEST_F(WavWriterTest, HeaderDescribesWhatWasWritten) {
  for (const HeaderCase& c : {HeaderCase{16000, 1, 0}, HeaderCase{48000, 2, 960},
                              HeaderCase{8000, 1, 80}, HeaderCase{32000, 2, 64000}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
    {
      WavWriter writer(path_, c.rate, c.channels);
      ASSERT_TRUE(writer.accepting());
      std::vector<int16_t> samples(c.samples, 1000);
      writer.WriteSamples(samples.data(), samples.size());
      EXPECT_EQ(writer.num_samples(), c.samples);
      EXPECT_EQ(writer.sample_rate(), c.rate);
      EXPECT_EQ(writer.num_channels(), c.channels);
    }
    const std::vector<uint8_t> b = readFileBytes(path_);
    ASSERT_EQ(b.size(), kWavHeaderSize + 2 * c.samples);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(b, 4), 36 + 2 * c.samples);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(b, 16), 16u);
    EXPECT_EQ(Le16(b, 20), 1);
    EXPECT_EQ(Le16(b, 22), c.channels);
    EXPECT_EQ(Le32(b, 24), static_cast<uint32_t>(c.rate));
    EXPECT_EQ(Le32(b, 28), 2 * c.channels * c.rate);
    EXPECT_EQ(Le16(b, 32), 2 * c.channels);
    EXPECT_EQ(Le16(b, 34), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(Le32(b, 40), 2 * c.samples);
    EXPECT_EQ(Soxi(path_), std::to_string(c.rate) + " " + std::to_string(c.channels) + " " +
                               std::to_string(c.samples / c.channels));
  }
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// 5000 floats cross two chunk borders; values beyond 16 bits saturate and
// the rest round to nearest.
TEST_F(WavWriterTest, FloatSamplesAreConvertedInChunks) {
  std::vector<float> samples(5000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) - 2500.4f;
  samples[0] = 40000.f;
  samples[2048] = -40000.f;
  samples[4999] = 32767.6f;
  {
    WavWriter writer(path_, 16000, 1);
    writer.WriteSamples(samples.data(), samples.size());
    EXPECT_EQ(writer.num_samples(), 5000u);
  }
  const std::vector<uint8_t> b = readFileBytes(path_);
  ASSERT_EQ(b.size(), kWavHeaderSize + 10000);
  EXPECT_EQ(SampleAt(b, 0), 32767);
  EXPECT_EQ(SampleAt(b, 1), -2499);
  EXPECT_EQ(SampleAt(b, 2047), -453);
  EXPECT_EQ(SampleAt(b, 2048), -32768);
  EXPECT_EQ(SampleAt(b, 4096), 1596);
  EXPECT_EQ(SampleAt(b, 4998), 2498);
  EXPECT_EQ(SampleAt(b, 4999), 32767);
}

TEST(WavHeaderTest, CheckWavParameters) {
  struct Case {
    size_t channels;
    int rate;
    WavFormat format;
    size_t bytes;
    size_t samples;
    bool ok;
  };
  const size_t kMaxPcm16 = (0xFFFFFFFFu - 36) / 2;
  for (const Case& c : {
           Case{1, 16000, kWavFormatPcm, 2, 0, true},
           Case{2, 48000, kWavFormatPcm, 1, 10, true},
           Case{1, 8000, kWavFormatALaw, 1, 5, true},
           Case{1, 8000, kWavFormatALaw, 2, 5, false},
           Case{1, 8000, kWavFormatMuLaw, 1, 5, true},
           Case{1, 8000, static_cast<WavFormat>(3), 2, 0, false},
           Case{1, 8000, kWavFormatPcm, 3, 0, false},
           Case{0, 8000, kWavFormatPcm, 2, 0, false},
           Case{1, 0, kWavFormatPcm, 2, 0, false},
           Case{1, -8000, kWavFormatPcm, 2, 0, false},
           Case{1, 8000, kWavFormatPcm, 0, 0, false},
           Case{65536, 8000, kWavFormatPcm, 2, 0, false},
           Case{65535, 65536, kWavFormatPcm, 2, 0, false},  // byte rate beyond 32 bits
           Case{2, 16000, kWavFormatPcm, 2, 3, false},      // not whole frames
           Case{1, 16000, kWavFormatPcm, 2, kMaxPcm16, true},
           Case{1, 16000, kWavFormatPcm, 2, kMaxPcm16 + 1, false},
       }) {
    EXPECT_EQ(CheckWavParameters(c.channels, c.rate, c.format, c.bytes, c.samples), c.ok)
        << c.channels << " ch, " << c.rate << " Hz, format " << c.format << ", " << c.bytes
        << " bytes, " << c.samples << " samples";
  }
}

// Failures of a debug recording log and stop the writer, never the process.
TEST_F(WavWriterTest, FailuresStopTheWriterOnly) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  const int16_t frame[160] = {};

  WavWriter missing_dir(dir_.file("no/such/dir.wav"), 16000, 1);
  EXPECT_FALSE(missing_dir.accepting());
  missing_dir.WriteSamples(frame, 160);
  EXPECT_EQ(missing_dir.num_samples(), 0u);
  EXPECT_TRUE(log.contains("Could not create wav file"));

  WavWriter bad_rate(path_, 0, 1);
  EXPECT_FALSE(bad_rate.accepting());
  EXPECT_TRUE(log.contains("Invalid wav parameters"));
  EXPECT_NE(access(path_.c_str(), F_OK), 0);  // nothing created

  WavWriter bad_fd(-1, 16000, 1);
  EXPECT_FALSE(bad_fd.accepting());
  EXPECT_TRUE(log.contains("Invalid file. Could not create wav file."));

  // A full device: the first failed write stops the writer.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  WavWriter on_full(full, 16000, 1);
  std::vector<int16_t> block(4096);
  on_full.WriteSamples(block.data(), block.size());
  EXPECT_FALSE(on_full.accepting());
  on_full.WriteSamples(block.data(), block.size());
  on_full.Close();
  EXPECT_EQ(log.count("stops taking samples"), 1);
}

// Links planted at the file's place are not followed.
TEST_F(WavWriterTest, RefusesSymbolicLink) {
  const std::string target = dir_.file("target");
  FILE* f = fopen(target.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  WavWriter writer(path_, 16000, 1);
  EXPECT_FALSE(writer.accepting());
  writer.Close();
  EXPECT_TRUE(readFileBytes(target).empty());
}

// The byte cap keeps whole frames; the header stays valid.
TEST_F(WavWriterTest, ByteCapStopsAtWholeFrames) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  {
    WavWriter writer(path_, 16000, 2);
    writer.SetMaxFileBytes(kWavHeaderSize + 102);  // 25 stereo frames and one byte pair
    std::vector<int16_t> samples(200, 7);
    writer.WriteSamples(samples.data(), samples.size());
    EXPECT_EQ(writer.num_samples(), 50u);
    EXPECT_FALSE(writer.accepting());
  }
  EXPECT_EQ(log.count("size limit reached"), 1);

  // A cap lowered below what is already written takes nothing more.
  {
    WavWriter writer(dir_.file("lowered.wav"), 16000, 1);
    const int16_t samples[100] = {};
    writer.WriteSamples(samples, 100);
    writer.SetMaxFileBytes(kWavHeaderSize + 10);
    writer.WriteSamples(samples, 100);
    EXPECT_EQ(writer.num_samples(), 100u);
    EXPECT_FALSE(writer.accepting());
  }
  const std::vector<uint8_t> b = readFileBytes(path_);
  ASSERT_EQ(b.size(), kWavHeaderSize + 100);
  EXPECT_EQ(Le32(b, 40), 100u);
  EXPECT_EQ(Soxi(path_), "16000 2 25");
}

// A partial frame at the end is cut off so that the header stays valid.
TEST_F(WavWriterTest, PartialFrameIsCutAtClose) {
  {
    WavWriter writer(path_, 48000, 2);
    const int16_t samples[5] = {1, 2, 3, 4, 5};
    writer.WriteSamples(samples, 5);
    EXPECT_EQ(writer.num_samples(), 5u);
  }
  const std::vector<uint8_t> b = readFileBytes(path_);
  ASSERT_EQ(b.size(), kWavHeaderSize + 8);
  EXPECT_EQ(Le32(b, 40), 8u);
  EXPECT_EQ(SampleAt(b, 3), 4);
}

}  // namespace
}  // namespace webrtc
