#include "media_engine2/webrtc/api/audio_encoder.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {
namespace {

// Appends `append` bytes per encode and reports `report`.
class FakeEncoder : public AudioEncoder {
 public:
  FakeEncoder(size_t append, size_t report) : append_(append), report_(report) {}
  int SampleRateHz() const override { return 48000; }
  size_t NumChannels() const override { return 2; }
  size_t BlocksInNextPacket() const override { return 2; }
  size_t MaxBlocksPerPacket() const override { return 6; }
  int TargetBitrate() const override { return 32000; }
  void ResetEncoder() override {}
  void OnUplinkBandwidth(int target_bps, absl::optional<int64_t> period_ms) override {
    bandwidths.push_back(target_bps);
    periods.push_back(period_ms);
  }
  std::vector<int> bandwidths;
  std::vector<absl::optional<int64_t>> periods;

 protected:
  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t>,
                               rtc::Buffer* encoded) override {
    encoded->SetSize(encoded->size() + append_);
    AudioEncodeResult result;
    result.encoded_bytes = report_;
    result.encoded_timestamp = rtp_timestamp;
    return result;
  }

 private:
  const size_t append_;
  const size_t report_;
};

class AudioEncoderDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::vector<std::string>* g_traces = nullptr;

const unsigned char* AllEnabled(const char*) {
  static const unsigned char kOn = 1;
  return &kOn;
}

void Trace(char phase, const unsigned char*, const char* name, unsigned long long, int,
           const char**, const unsigned char*, const unsigned long long*, unsigned char) {
  g_traces->push_back(std::string(1, phase) + name);
}

TEST(AudioEncoderTest, EncodesOneTenMillisecondBlock) {
  FakeEncoder encoder(37, 37);
  std::vector<int16_t> block(960);
  rtc::Buffer encoded;
  std::vector<std::string> traces;
  g_traces = &traces;
  rtc::SetupTraceHooks(&AllEnabled, &Trace);
  const AudioEncodeResult result = encoder.Encode(4800, block, &encoded);
  rtc::SetupTraceHooks(nullptr, nullptr);
  g_traces = nullptr;
  EXPECT_EQ(result.encoded_bytes, 37u);
  EXPECT_EQ(result.encoded_timestamp, 4800u);
  EXPECT_EQ(encoded.size(), 37u);
  EXPECT_EQ(traces, (std::vector<std::string>{"BAudioEncoder::Encode", "EAudioEncoder::Encode"}));
}

TEST_F(AudioEncoderDeathTest, WrongBlockSizeOrByteCountIsFatal) {
  FakeEncoder encoder(37, 37);
  std::vector<int16_t> short_block(959);
  std::vector<int16_t> long_block(1920);
  rtc::Buffer encoded;
  EXPECT_DEATH(encoder.Encode(0, short_block, &encoded), "\\(959 vs\\. 960\\)");
  EXPECT_DEATH(encoder.Encode(0, long_block, &encoded), "\\(1920 vs\\. 960\\)");
  FakeEncoder liar(37, 36);
  std::vector<int16_t> block(960);
  EXPECT_DEATH(liar.Encode(0, block, &encoded),
               "encoded->size\\(\\) - old_size == info\\.encoded_bytes \\(37 vs\\. 36\\)");
}

TEST(AudioEncoderTest, Defaults) {
  FakeEncoder encoder(0, 0);
  EXPECT_TRUE(encoder.SetFec(false));
  EXPECT_FALSE(encoder.SetFec(true));
  EXPECT_TRUE(encoder.SetDtx(false));
  EXPECT_FALSE(encoder.SetDtx(true));
  EXPECT_FALSE(encoder.DtxEnabled());
  EXPECT_FALSE(encoder.SetApplicationMode(AudioEncoder::Application::kSpeech));
  EXPECT_FALSE(encoder.EnableNetworkAdaptor("{}", nullptr));
  EXPECT_EQ(encoder.TimestampRateHz(), 48000);
  EXPECT_TRUE(encoder.ContainedEncoders().empty());
  const AudioNetworkAdaptorStats stats = encoder.NetworkAdaptorStats();
  EXPECT_FALSE(stats.bitrate_action_counter);
  EXPECT_FALSE(stats.uplink_packet_loss_fraction);
  encoder.OnTargetAudioBitrate(24000);
  ASSERT_EQ(encoder.bandwidths.size(), 1u);
  EXPECT_EQ(encoder.bandwidths[0], 24000);
  EXPECT_FALSE(encoder.periods[0]);
}

TEST(AudioEncodeResultTest, MovingEmptiesTheRedundantList) {
  AudioEncodeResult result;
  result.redundant.resize(2);
  AudioEncodeResult moved(std::move(result));
  EXPECT_EQ(moved.redundant.size(), 2u);
  EXPECT_TRUE(result.redundant.empty());  // NOLINT: checking the moved-from state
}

}  // namespace
}  // namespace webrtc
