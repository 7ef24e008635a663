// HE-AAC from the kit's AAC encoder through the kit's RTMP sender to nginx's
// RTMP module: ffprobe reads the recording as HE-AAC, and ffmpeg decodes it
// whole, the samples of every pushed frame at the tone's level.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtmp_streaming_kit/src/main/audio_stream_encoder.h"
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_impl.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/audio/audio_peers.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr int kRate = 44100;
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 12000.0;
constexpr size_t kBlocks = 300;  // 3 s of 10 ms blocks
constexpr auto kPeerLimit = std::chrono::seconds(60);

// The sender's states as they arrive on its callback worker.
class StateWaiter : public IRtmpSenderObserver {
 public:
  void onRtmpSocketStateChanged(int state) override {
    notifier_.update([&] { states_.push_back(state); });
  }
  void onRtmpSenderStatisticsInfo(int, int) override {}
  void onStreamingBufferStateChanged(int) override {}
  bool waitFor(int state) {
    return notifier_.waitUntil(
        [&] { return std::find(states_.begin(), states_.end(), state) != states_.end(); });
  }

 private:
  testing::Notifier notifier_;
  std::vector<int> states_;
};

class HeAacNginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    ASSERT_TRUE(nginx_.start()) << nginx_.errorLog();
  }
  void TearDown() override { commons::uninitUtilities(); }

  // Pushes kBlocks of the tone, encoded as encoder type `type`, to stream
  // `key`; the AAC frames pushed.
  size_t pushTone(int type, int channels, const std::string& key) {
    AudioStreamEncoderConfig config;
    config.type = type;
    config.num_channels = channels;
    config.sample_rate_hz = kRate;
    config.bitrate = 32000 * channels;
    int error = 1;
    std::unique_ptr<AudioStreamEncoder> encoder = AudioStreamEncoder::create(config, 0, &error);
    EXPECT_EQ(error, kAudioEncoderOk);
    if (encoder == nullptr) return 0;

    auto* sender = new RtmpSenderImpl();
    RtmpSenderConfig sender_config;
    sender_config.audioSampleRate = kRate;
    sender_config.audioBytesPerSample = 2;
    sender_config.audioChannels = channels;
    EXPECT_EQ(sender->initialize(sender_config), 0);
    StateWaiter waiter;
    EXPECT_EQ(sender->registerRtmpSenderObserver(&waiter), 1);
    EXPECT_EQ(sender->start(nginx_.url(key)), 0);
    EXPECT_TRUE(waiter.waitFor(kRtmpSenderStateOpened)) << nginx_.errorLog();

    size_t frames = 0;
    const size_t per_block = kRate / 100;
    std::vector<int16_t> block(per_block * static_cast<size_t>(channels));
    ::rtc::Buffer out;
    for (size_t b = 0; b < kBlocks; ++b) {
      for (size_t i = 0; i < per_block; ++i) {
        const double t = static_cast<double>(b * per_block + i) / kRate;
        const auto value =
            static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * kToneHz * t)));
        for (int c = 0; c < channels; ++c) block[i * static_cast<size_t>(channels) + c] = value;
      }
      out.Clear();
      const webrtc::AudioEncodeResult result =
          encoder->Encode(static_cast<uint32_t>(b * per_block), block, &out);
      if (result.encoded_bytes <= 1) continue;
      EXPECT_EQ(sender->sendAudioFrame(out.data(), result.encoded_bytes, b * 10), 0);
      ++frames;
    }
    sender->flushForTesting();
    sender->stop();
    EXPECT_TRUE(waiter.waitFor(kRtmpSenderStateClosed));
    EXPECT_EQ(sender->unregisterRtmpSenderObserver(&waiter), 0);
    sender->release();
    return frames;
  }

  testing::ScopedTempDir temp_{"he_aac_nginx"};
  testing::NginxRtmpServer nginx_{temp_.path()};
};

TEST_F(HeAacNginxTest, RecordingIsHeAacAndDecodesWhole) {
  struct Case {
    int type;
    int channels;
    const char* key;
  };
  const Case cases[] = {{3, 1, "heAacMono"}, {4, 2, "heAacStereo"}};
  size_t pushed[2] = {};
  for (size_t k = 0; k < 2; ++k)
    pushed[k] = pushTone(cases[k].type, cases[k].channels, cases[k].key);
  ASSERT_TRUE(nginx_.stop()) << nginx_.errorLog();

  for (size_t k = 0; k < 2; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.key);
    // 3 s in frames of 2048 samples, less those the encoder holds back.
    EXPECT_GE(pushed[k], kBlocks * (kRate / 100) / 2048 - 3);
    const std::string path = nginx_.recordPath(c.key);
    const testing::PeerRun probe = testing::runPeer(
        {"ffprobe", "-v", "error", "-select_streams", "a", "-count_packets", "-show_entries",
         "stream=codec_name,profile,sample_rate,channels,nb_read_packets", "-of", "default=nw=1",
         path},
        kPeerLimit);
    ASSERT_EQ(probe.exit_code, 0) << probe.error_output;
    EXPECT_NE(probe.output.find("codec_name=aac"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("sample_rate=44100"), std::string::npos) << probe.output;
    if (c.channels == 2) {
      EXPECT_NE(probe.output.find("profile=HE-AAC\n"), std::string::npos) << probe.output;
      EXPECT_NE(probe.output.find("channels=2"), std::string::npos) << probe.output;
    } else {
      // ffmpeg's decoder reads mono HE-AAC of implicit signalling (the only
      // kind ADTS carries) as possibly parametric stereo: "HE-AACv2" with two
      // channels, or "HE-AAC" with one.
      EXPECT_NE(probe.output.find("profile=HE-AAC"), std::string::npos) << probe.output;
    }
    // The sender keeps its last five frames back for reordering.
    const size_t at = probe.output.find("nb_read_packets=");
    ASSERT_NE(at, std::string::npos) << probe.output;
    const size_t recorded = std::stoul(probe.output.substr(at + 16));
    EXPECT_EQ(recorded + 5, pushed[k]);

    // Decoded whole, at 44.1 kHz mono: every frame's 2048 samples.
    const std::string pcm_path = temp_.file(std::string(c.key) + ".pcm");
    const testing::PeerRun decode =
        testing::runPeer({"ffmpeg", "-v", "error", "-xerror", "-y", "-i", path, "-f", "s16le",
                          "-ac", "1", "-ar", std::to_string(kRate), pcm_path},
                         kPeerLimit);
    ASSERT_EQ(decode.exit_code, 0) << decode.error_output;
    std::vector<int16_t> decoded;
    {
      std::ifstream in(pcm_path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      decoded.resize(bytes.size() / 2);
      std::memcpy(decoded.data(), bytes.data(), decoded.size() * 2);
    }
    EXPECT_EQ(decoded.size(), recorded * 2048);
    ASSERT_GT(decoded.size(), static_cast<size_t>(kRate));
    // Past the codec's start: the tone at its level, in every 100 ms window.
    const size_t window = kRate / 10;
    for (size_t from = kRate / 2; from + window <= decoded.size() - kRate / 4; from += window) {
      double sum = 0;
      for (size_t i = 0; i < window; ++i)
        sum += static_cast<double>(decoded[from + i]) * decoded[from + i];
      const double rms = std::sqrt(sum / static_cast<double>(window));
      EXPECT_NEAR(20 * std::log10(rms / (kAmplitude / std::sqrt(2.0))), 0.0, 1.5) << "at " << from;
      EXPECT_GT(testing::toneSnrDb(decoded.data() + from, window, kToneHz, kRate), 20.0)
          << "at " << from;
    }
  }
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
