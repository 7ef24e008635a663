#include "sek_sdk/src/engine_adapter/audio/audio_frame_decoder_node.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/qovix_rtc_opus.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

// Decodes a frame into as many samples (over all channels) as its first two
// bytes say, numbered on from the previous frame so chunks can be checked
// for continuity.
class CountingDecoder : public webrtc::AudioDecoder {
 public:
  CountingDecoder(int rate, size_t channels, int* next)
      : rate_(rate), channels_(channels), next_(next) {}
  void ResetDecoder() override {}
  int PayloadDuration(const uint8_t*, size_t) const override { return -1; }
  int SampleRateHz() const override { return rate_; }
  size_t ChannelCount() const override { return channels_; }

 protected:
  int DecodeBody(const uint8_t* encoded, size_t length, int, size_t max_samples, int16_t* decoded,
                 SpeechType* speech) override {
    if (length < 2) return -1;
    const size_t count = (static_cast<size_t>(encoded[0]) << 8) | encoded[1];
    if (count > max_samples) return -1;
    for (size_t i = 0; i < count; ++i) decoded[i] = static_cast<int16_t>((*next_)++);
    *speech = kSpeech;
    return static_cast<int>(count);
  }

 private:
  const int rate_;
  const size_t channels_;
  int* next_;
};

class CountingFactory : public webrtc::AudioDecoderFactory {
 public:
  std::vector<webrtc::AudioCodecSpec> GetSupportedDecoders() override { return {}; }
  bool IsSupportedDecoder(const webrtc::AudioCodecFormat& format) override {
    return format.name != "HEAAC2";
  }
  std::unique_ptr<webrtc::AudioDecoder> MakeAudioDecoder(
      const webrtc::AudioCodecFormat& format, absl::optional<webrtc::AudioCodecPairId>) override {
    made.push_back(format.name);
    return std::unique_ptr<webrtc::AudioDecoder>(
        new CountingDecoder(format.clockrate_hz, format.num_channels, &next));
  }
  std::vector<std::string> made;
  int next = 0;
};

struct Chunk {
  std::vector<int16_t> samples;
  size_t perChannel;
  size_t bytesPerFrame;
  size_t channels;
  int rate;
};

class RecordingSink : public IAudioPcmChunkSink {
 public:
  void onPcmChunk(const int16_t* samples, uint32_t timestamp, size_t per_channel,
                  size_t bytes_per_frame, size_t channels, int rate) override {
    EXPECT_EQ(timestamp, 0u);
    chunks.push_back(Chunk{std::vector<int16_t>(samples, samples + per_channel * channels),
                           per_channel, bytes_per_frame, channels, rate});
  }
  std::vector<Chunk> chunks;
};

std::vector<uint8_t> frameOf(size_t samples) {
  return {static_cast<uint8_t>(samples >> 8), static_cast<uint8_t>(samples & 0xFF), 0};
}

EncodedAudioFrameDescription aac48kMono() {
  EncodedAudioFrameDescription info;
  info.codec = kAudioCodecAacLc;
  info.sampleRateHz = 48000;
  info.numberOfChannels = 1;
  info.samplesPerChannel = 1024;
  return info;
}

TEST(AudioFrameDecoderNodeTest, RecutsDecodedAudioIntoTenMsChunksWithLeftovers) {
  ::rtc::scoped_refptr<CountingFactory> factory(new ::rtc::RefCountedObject<CountingFactory>());
  AudioFrameDecoderNode node(factory);
  RecordingSink sink;
  node.addSink(&sink);
  const EncodedAudioFrameDescription info = aac48kMono();

  // Less than 10 ms first: nothing comes out and nothing is kept.
  std::vector<uint8_t> frame = frameOf(300);
  node.onEncodedAudioFrame(frame.data(), frame.size(), info);
  EXPECT_TRUE(sink.chunks.empty());
  EXPECT_EQ(node.leftoverFrames(), 0u);

  factory->next = 0;
  frame = frameOf(1024);
  node.onEncodedAudioFrame(frame.data(), frame.size(), info);
  ASSERT_EQ(sink.chunks.size(), 2u);
  EXPECT_EQ(node.leftoverFrames(), 64u);
  node.onEncodedAudioFrame(frame.data(), frame.size(), info);
  ASSERT_EQ(sink.chunks.size(), 4u);
  EXPECT_EQ(node.leftoverFrames(), 128u);
  // The leftover leads the next chunk: the samples run on without a gap.
  for (size_t c = 0; c < sink.chunks.size(); ++c) {
    const Chunk& chunk = sink.chunks[c];
    EXPECT_EQ(chunk.perChannel, 480u);
    EXPECT_EQ(chunk.bytesPerFrame, 2u);
    EXPECT_EQ(chunk.channels, 1u);
    EXPECT_EQ(chunk.rate, 48000);
    for (size_t i = 0; i < chunk.samples.size(); ++i) {
      ASSERT_EQ(chunk.samples[i], static_cast<int16_t>(c * 480 + i)) << "chunk " << c;
    }
  }
  EXPECT_EQ(factory->made, std::vector<std::string>{"AACLC"});

  // Another codec gets its own decoder, made once.
  EncodedAudioFrameDescription opus = info;
  opus.codec = kAudioCodecOpus;
  node.onEncodedAudioFrame(frame.data(), frame.size(), opus);
  node.onEncodedAudioFrame(frame.data(), frame.size(), info);
  node.onEncodedAudioFrame(frame.data(), frame.size(), opus);
  EXPECT_EQ(factory->made, (std::vector<std::string>{"AACLC", "OPUSFB"}));
  EXPECT_EQ(node.decoderCount(), 2u);

  node.removeSink(&sink);
  const size_t before = sink.chunks.size();
  node.onEncodedAudioFrame(frame.data(), frame.size(), info);
  EXPECT_EQ(sink.chunks.size(), before);
}

TEST(AudioFrameDecoderNodeTest, RefusesFramesWithoutADecoder) {
  testing::LogCapture log;
  ::rtc::scoped_refptr<CountingFactory> factory(new ::rtc::RefCountedObject<CountingFactory>());
  AudioFrameDecoderNode node(factory);
  RecordingSink sink;
  node.addSink(&sink);
  const std::vector<uint8_t> frame = frameOf(960);
  EncodedAudioFrameDescription unknown = aac48kMono();
  unknown.sampleRateHz = 44100;
  node.onEncodedAudioFrame(frame.data(), frame.size(), unknown);
  EncodedAudioFrameDescription unsupported = aac48kMono();
  unsupported.codec = kAudioCodecHeAac2;
  node.onEncodedAudioFrame(frame.data(), frame.size(), unsupported);
  EXPECT_TRUE(sink.chunks.empty());
  EXPECT_TRUE(factory->made.empty());
  EXPECT_EQ(log.count("[AFS] Cannot find audio decoder for encoder type 8, sample rate 44100, "
                      "number of channels 1"),
            1);
  EXPECT_EQ(log.count("[AFS] Unsupported audio decoder for encoder type 11, sample rate 48000"), 1);
}

// A real 60 ms stereo Opus frame: it must decode whole into six stereo
// chunks, not be cut short by a 10 ms-sized buffer or miscounted by its
// channel count.
TEST(AudioFrameDecoderNodeTest, DecodesLongStereoOpusFramesWhole) {
  constexpr size_t kSamples = 2880;  // 60 ms at 48 kHz
  webrtc::QovixRtcOpusEncInst* encoder = nullptr;
  ASSERT_EQ(webrtc::QovixRtcOpus_EncoderCreate(&encoder, 48000, 2, 1), 0);
  std::vector<int16_t> pcm(kSamples * 2);
  for (size_t i = 0; i < kSamples; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / 48000));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = static_cast<int16_t>(-v);
  }
  std::vector<uint8_t> packet(4000);
  const int bytes =
      webrtc::QovixRtcOpus_Encode(encoder, pcm.data(), kSamples, packet.size(), packet.data());
  webrtc::QovixRtcOpus_EncoderFree(encoder);
  ASSERT_GT(bytes, 2);

  AudioFrameDecoderNode node(webrtc::CreateBuiltinAudioDecoderFactory());
  RecordingSink sink;
  node.addSink(&sink);
  EncodedAudioFrameDescription info;
  info.codec = kAudioCodecOpus;
  info.sampleRateHz = 48000;
  info.numberOfChannels = 2;
  info.samplesPerChannel = static_cast<int>(kSamples);
  node.onEncodedAudioFrame(packet.data(), static_cast<size_t>(bytes), info);
  ASSERT_EQ(sink.chunks.size(), 6u);
  EXPECT_EQ(node.leftoverFrames(), 0u);
  double left = 0;
  double right_sum = 0;
  for (const Chunk& chunk : sink.chunks) {
    EXPECT_EQ(chunk.channels, 2u);
    EXPECT_EQ(chunk.bytesPerFrame, 4u);
    EXPECT_EQ(chunk.perChannel, 480u);
    for (size_t i = 0; i < chunk.perChannel; ++i) {
      left += std::abs(chunk.samples[2 * i]);
      right_sum += chunk.samples[2 * i] + chunk.samples[2 * i + 1];
    }
  }
  // A loud tone came through, its two channels still opposite.
  EXPECT_GT(left / kSamples, 2000.0);
  EXPECT_LT(std::abs(right_sum) / kSamples, left / kSamples / 4);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
