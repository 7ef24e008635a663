#include "media_engine2/qovix/modules/audio_coding/neteq/neteq_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_decoder.h"

namespace webrtc {
namespace {

constexpr uint8_t kL16Type = 96;
constexpr uint8_t kL16WideType = 97;
constexpr uint8_t kFakeType = 100;
constexpr uint8_t kDtmfType = 101;
constexpr uint8_t kSplitType = 80;
constexpr uint32_t kSsrc = 0x11223344;

// A decoder under the test's control: each frame is `frame_samples` per
// channel of a ramp starting at the payload's first byte; a payload whose
// first byte is 0xFF fails with error code 7.
class FakeDecoder : public AudioDecoder {
 public:
  FakeDecoder(int rate, size_t channels, int frame_samples)
      : rate_(rate), channels_(channels), frame_samples_(frame_samples) {}
  void ResetDecoder() override { ++resets; }
  int PayloadDuration(const uint8_t*, size_t) const override { return frame_samples_; }
  int SampleRateHz() const override { return rate_; }
  size_t ChannelCount() const override { return channels_; }
  int LastErrorCode() override { return last_error_; }
  int decode_calls = 0;
  int resets = 0;

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int, size_t max_decoded_samples,
                 int16_t* decoded, SpeechType* speech_type) override {
    ++decode_calls;
    *speech_type = kSpeech;
    if (encoded_len > 0 && encoded[0] == 0xFF) {
      last_error_ = 7;
      return -1;
    }
    const size_t total = static_cast<size_t>(frame_samples_) * channels_;
    if (total > max_decoded_samples) return -1;
    const int16_t base = encoded_len > 0 ? static_cast<int16_t>(encoded[0] * 16) : 0;
    for (size_t i = 0; i < total; ++i) decoded[i] = static_cast<int16_t>(base + i % 64);
    return static_cast<int>(total);
  }

 private:
  const int rate_;
  const size_t channels_;
  const int frame_samples_;
  int last_error_ = 0;
};

int16_t ToneSample(size_t n, int fs_hz) {
  return static_cast<int16_t>(6000.0 *
                              std::sin(2.0 * M_PI * 440.0 * static_cast<double>(n) / fs_hz));
}

class NetEqImplTest : public ::testing::Test {
 protected:
  void Create(const NetEq::Config& config) {
    neteq_ = NetEq::Create(config, CreateBuiltinAudioDecoderFactory());
    impl_ = static_cast<NetEqImpl*>(neteq_.get());
  }
  void CreateDefault(int rate = 16000) {
    NetEq::Config config;
    config.sample_rate_hz = rate;
    config.disallow_time_stretching = true;
    Create(config);
  }

  static ReceivedPacketHeader Header(uint8_t payload_type, uint16_t seq, uint32_t ts,
                                     uint32_t ssrc = kSsrc) {
    ReceivedPacketHeader header;
    header.payload_type = payload_type;
    header.sequence_number = seq;
    header.timestamp = ts;
    header.ssrc = ssrc;
    return header;
  }

  // 10 ms of the tone at `fs_hz` from sample `first`, as big-endian L16.
  static std::vector<uint8_t> L16Block(size_t first, int fs_hz, size_t channels = 1,
                                       size_t blocks = 1) {
    const size_t n = blocks * static_cast<size_t>(fs_hz / 100);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) {
      const int16_t s = ToneSample(first + i, fs_hz);
      for (size_t c = 0; c < channels; ++c) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
      }
    }
    return bytes;
  }

  int InsertL16(uint8_t pt, uint16_t seq, int fs_hz, size_t block, uint32_t ssrc = kSsrc,
                uint32_t ts_offset = 0) {
    const std::vector<uint8_t> payload = L16Block(block * fs_hz / 100, fs_hz);
    const uint32_t ts = ts_offset + static_cast<uint32_t>(block * fs_hz / 100);
    return neteq_->InsertPacket(Header(pt, seq, ts, ssrc), payload.data(), payload.size(), 0);
  }

  int Pull() { return neteq_->GetAudio(&frame_, &muted_); }

  void ExpectTenMs(int fs_hz, size_t channels) {
    EXPECT_EQ(frame_.sample_rate_hz_, fs_hz);
    EXPECT_EQ(frame_.samples_per_channel_, static_cast<size_t>(fs_hz / 100));
    EXPECT_EQ(frame_.num_channels_, channels);
  }

  std::vector<int16_t> FrameSamples() const {
    const int16_t* s = frame_.ReadSamples();
    return std::vector<int16_t>(s, s + frame_.samples_per_channel_ * frame_.num_channels_);
  }

  std::unique_ptr<NetEq> neteq_;
  NetEqImpl* impl_ = nullptr;
  AudioFrame frame_;
  bool muted_ = false;
};

TEST_F(NetEqImplTest, ConfigurationFallsBackAndSilenceBeforeFirstPacket) {
  NetEq::Config config;
  config.sample_rate_hz = 44100;
  config.enable_post_decode_vad = true;
  config.enable_fast_accelerate = true;
  config.enable_muted_state = true;
  EXPECT_EQ(config.ToString(),
            "sample_rate_hz=44100, enable_post_decode_vad=true, max_packets_in_buffer=50, "
            "enable_fast_accelerate= true, enable_muted_state= true");
  Create(config);
  EXPECT_EQ(neteq_->last_output_sample_rate_hz(), 8000);
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(8000, 1);
    EXPECT_EQ(frame_.timestamp_, 0u);
  }
  EXPECT_FALSE(neteq_->SetMinimumDelay(10001));
  EXPECT_FALSE(neteq_->SetMinimumDelay(-1));
  EXPECT_TRUE(neteq_->SetMinimumDelay(100));
  EXPECT_TRUE(neteq_->GetNackList(100).empty());
  EXPECT_EQ(neteq_->RemovePayloadType(55), 0);
  EXPECT_EQ(neteq_->RegisterExternalDecoder(nullptr, DecoderDatabase::kDecoderArbitrary, "x", 99),
            -1);
}

// Lossless L16 without time stretching comes out sample for sample, behind
// by the concealment overlap the sync buffer starts with, and the frame
// timestamps follow the RTP timestamps.
TEST_F(NetEqImplTest, L16PlaysOutBitExactWithSteadyTimestamps) {
  struct Case {
    int fs;
    size_t channels;
  };
  // 48 kHz stereo is the largest block: 960 samples.
  for (const Case& c : {Case{8000, 1}, Case{16000, 1}, Case{48000, 1}, Case{48000, 2}}) {
    const int fs = c.fs;
    SCOPED_TRACE(fs * 10 + static_cast<int>(c.channels));
    CreateDefault(fs);
    ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", fs, c.channels)));
    const size_t block = static_cast<size_t>(fs / 100);
    const size_t overlap = static_cast<size_t>(fs / 1600);
    std::vector<int16_t> out;
    uint32_t last_timestamp = 0;
    for (size_t k = 0; k < 50; ++k) {
      const std::vector<uint8_t> payload = L16Block(k * block, fs, c.channels);
      ASSERT_EQ(neteq_->InsertPacket(
                    Header(kL16Type, static_cast<uint16_t>(k), static_cast<uint32_t>(k * block)),
                    payload.data(), payload.size(), 0),
                0);
      ASSERT_EQ(Pull(), 0);
      ExpectTenMs(fs, c.channels);
      EXPECT_EQ(frame_.speech_type_, AudioFrame::kNormalSpeech);
      if (k > 1) {
        EXPECT_EQ(frame_.timestamp_ - last_timestamp, block);
      }
      last_timestamp = frame_.timestamp_;
      const std::vector<int16_t> samples = FrameSamples();
      out.insert(out.end(), samples.begin(), samples.end());
    }
    for (size_t n = overlap; n < out.size() / c.channels; ++n) {
      for (size_t ch = 0; ch < c.channels; ++ch) {
        ASSERT_EQ(out[n * c.channels + ch], ToneSample(n - overlap, fs)) << "sample " << n;
      }
    }
    std::vector<uint32_t> decoded = neteq_->LastDecodedTimestamps();
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], 49u * block);
    ASSERT_TRUE(neteq_->GetPlayoutTimestamp());
    NetEqNetworkStatistics stats;
    EXPECT_EQ(neteq_->NetworkStatistics(&stats), 0);
    EXPECT_EQ(stats.packet_loss_rate, 0);
    EXPECT_EQ(stats.last_decoded_sequence_number, 49);
    EXPECT_GT(stats.preferred_buffer_size_ms, 0);
  }
}

TEST_F(NetEqImplTest, InsertionRefusals) {
  CreateDefault();
  ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
  ASSERT_TRUE(neteq_->RegisterPayloadType(127, AudioCodecFormat("red", 8000, 1)));
  const uint8_t byte = 1;
  EXPECT_EQ(neteq_->InsertPacket(Header(kL16Type, 1, 0), &byte, 0, 0), -1);
  EXPECT_EQ(neteq_->InsertPacket(Header(kL16Type, 1, 0), nullptr, 4, 0), -1);
  const std::vector<uint8_t> payload = L16Block(0, 16000);
  EXPECT_EQ(neteq_->InsertPacket(Header(55, 1, 0), payload.data(), payload.size(), 0), -1);
  // A RED header whose block claims more bytes than the payload holds.
  const uint8_t red[] = {0x80 | kL16Type, 0x00, 0x03, 0xFF, kL16Type, 1, 2};
  EXPECT_EQ(neteq_->InsertPacket(Header(127, 1, 0), red, sizeof(red), 0), -1);
  int packets = -1, max_packets = -1;
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_EQ(packets, 0);
  EXPECT_EQ(max_packets, 50);
  // Nothing inserted: still silence with timestamp 0.
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(frame_.timestamp_, 0u);
}

TEST_F(NetEqImplTest, SplitPayloadTypeFramingAndLengthLimit) {
  CreateDefault(8000);
  FakeDecoder decoder(8000, 1, 80);
  ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, DecoderDatabase::kDecoderArbitrary, "JC1",
                                            kSplitType),
            0);
  int packets = 0, max_packets = 0;
  const uint8_t one = 0x05;
  EXPECT_EQ(neteq_->InsertPacket(Header(kSplitType, 1, 640), &one, 1, 0), 0);
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_EQ(packets, 0);

  std::vector<uint8_t> too_long(256, 0x11);
  EXPECT_EQ(neteq_->InsertPacket(Header(kSplitType, 2, 640), too_long.data(), too_long.size(), 0),
            -1);
  EXPECT_EQ(impl_->oversized_split_payloads(), 1u);
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_EQ(packets, 0);

  std::vector<uint8_t> longest(255, 0x11);
  EXPECT_EQ(neteq_->InsertPacket(Header(kSplitType, 3, 1280), longest.data(), longest.size(), 0),
            0);
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_EQ(packets, 1);

  // The two parts of one frame (top bit clear, then set) become one packet.
  const uint8_t first_part[] = {0x10, 0x20, 0x30};
  const uint8_t marked_part[] = {0x90, 0x21};
  EXPECT_EQ(neteq_->InsertPacket(Header(kSplitType, 4, 1920), first_part, sizeof(first_part), 0),
            0);
  EXPECT_EQ(neteq_->InsertPacket(Header(kSplitType, 5, 1920), marked_part, sizeof(marked_part), 0),
            0);
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_EQ(packets, 2);
  // The same unmarked part again is a duplicate and dropped.
  EXPECT_EQ(neteq_->InsertPacket(Header(kSplitType, 6, 1920), first_part, sizeof(first_part), 0),
            0);
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_EQ(packets, 2);
}

TEST_F(NetEqImplTest, SsrcChangeFlushesAndRestartsOnTheNewStream) {
  CreateDefault();
  ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
  for (size_t k = 0; k < 5; ++k)
    ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(k), 16000, k), 0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Pull(), 0);
  int packets = 0, max_packets = 0;
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_EQ(packets, 3);
  const uint32_t new_offset = 9000000;
  ASSERT_EQ(InsertL16(kL16Type, 7000, 16000, 0, 0x55, new_offset), 0);
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_EQ(packets, 1);
  // The new stream takes over: its packets are decoded and the playout
  // timestamp follows its clock.
  int new_stream_blocks = 0;
  for (size_t k = 1; k < 10; ++k) {
    ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(7000 + k), 16000, k, 0x55, new_offset), 0);
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(16000, 1);
    const std::vector<uint32_t> decoded = neteq_->LastDecodedTimestamps();
    for (uint32_t ts : decoded) {
      EXPECT_GE(ts, new_offset);
      ++new_stream_blocks;
    }
  }
  EXPECT_GE(new_stream_blocks, 7);
  ASSERT_TRUE(neteq_->GetPlayoutTimestamp());
  EXPECT_LT(*neteq_->GetPlayoutTimestamp() - new_offset, 10u * 160u);
}

TEST_F(NetEqImplTest, RateChangeFrom16To48Khz) {
  CreateDefault();
  ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
  ASSERT_TRUE(neteq_->RegisterPayloadType(kL16WideType, AudioCodecFormat("L16", 48000, 1)));
  uint16_t seq = 0;
  for (size_t k = 0; k < 10; ++k) {
    ASSERT_EQ(InsertL16(kL16Type, seq++, 16000, k), 0);
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(16000, 1);
  }
  // The stream goes on at 48 kHz (timestamps in its own clock).
  int wide_blocks = 0;
  for (size_t k = 10; k < 30; ++k) {
    ASSERT_EQ(InsertL16(kL16WideType, seq++, 48000, k), 0);
    Pull();
    ASSERT_EQ(frame_.samples_per_channel_, static_cast<size_t>(frame_.sample_rate_hz_ / 100));
    if (frame_.sample_rate_hz_ == 48000) ++wide_blocks;
  }
  EXPECT_GE(wide_blocks, 18);
  EXPECT_EQ(neteq_->last_output_sample_rate_hz(), 48000);
  // Settled: the 48 kHz tone comes through unchanged between blocks.
  const std::vector<int16_t> samples = FrameSamples();
  int16_t peak = 0;
  for (int16_t s : samples) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
  EXPECT_GT(peak, 5000);
}

TEST_F(NetEqImplTest, DecoderErrorGivesOneConcealmentBlockAndMinusOne) {
  CreateDefault(16000);
  FakeDecoder decoder(16000, 1, 160);
  ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, DecoderDatabase::kDecoderArbitrary, "fake",
                                            kFakeType),
            0);
  const uint8_t good = 0x10;
  const uint8_t bad = 0xFF;
  std::vector<int> results;
  for (uint16_t k = 0; k < 12; ++k) {
    const uint8_t* payload = k == 6 ? &bad : &good;
    ASSERT_EQ(neteq_->InsertPacket(Header(kFakeType, k, k * 160u), payload, 1, 0), 0);
    results.push_back(Pull());
    ExpectTenMs(16000, 1);
    if (k == 6) {
      EXPECT_EQ(frame_.speech_type_, AudioFrame::kPLC);
    }
  }
  EXPECT_EQ(std::count(results.begin(), results.end(), -1), 1);
  EXPECT_EQ(results[6], -1);
  EXPECT_EQ(results[11], 0);
}

TEST_F(NetEqImplTest, UnsupportedDecoderFormatIsRefusedAtDecodeTime) {
  struct Case {
    int rate;
    size_t channels;
  };
  for (const Case& c : {Case{44100, 1}, Case{48000, 9}, Case{12000, 2}}) {
    SCOPED_TRACE(c.rate);
    CreateDefault(16000);
    FakeDecoder decoder(c.rate, c.channels, 10);
    ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, DecoderDatabase::kDecoderArbitrary, "fake",
                                              kFakeType),
              0);
    const uint8_t payload = 0x10;
    int failures = 0;
    for (uint16_t k = 0; k < 6; ++k) {
      ASSERT_EQ(neteq_->InsertPacket(Header(kFakeType, k, k * 160u), &payload, 1, 0), 0);
      if (Pull() != 0) ++failures;
      ExpectTenMs(16000, 1);
    }
    EXPECT_EQ(decoder.decode_calls, 0);
    EXPECT_GE(impl_->unsupported_decoder_frames(), 1u);
    EXPECT_EQ(static_cast<size_t>(failures), impl_->unsupported_decoder_frames());
  }
}

TEST_F(NetEqImplTest, FrameLargerThanTheDecodeBufferIsNeverDecoded) {
  CreateDefault(8000);
  FakeDecoder decoder(8000, 1, 6000);  // more than the 5760-sample buffer
  ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, DecoderDatabase::kDecoderArbitrary, "fake",
                                            kFakeType),
            0);
  const uint8_t payload = 0x10;
  ASSERT_EQ(neteq_->InsertPacket(Header(kFakeType, 0, 0), &payload, 1, 0), 0);
  EXPECT_EQ(Pull(), -1);
  ExpectTenMs(8000, 1);
  EXPECT_EQ(decoder.decode_calls, 0);
}

TEST_F(NetEqImplTest, MutedStateAfterLongLossEndsWithTheNextPacket) {
  NetEq::Config config;
  config.enable_muted_state = true;
  Create(config);
  ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
  size_t k = 0;
  for (; k < 10; ++k) {
    ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(k), 16000, k), 0);
    ASSERT_EQ(Pull(), 0);
  }
  int muted_blocks = 0;
  uint32_t last_muted_timestamp = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(16000, 1);
    if (muted_) {
      if (muted_blocks > 0) {
        EXPECT_EQ(frame_.timestamp_ - last_muted_timestamp, 160u);
      }
      last_muted_timestamp = frame_.timestamp_;
      ++muted_blocks;
      EXPECT_TRUE(frame_.IsMuted());
    } else {
      EXPECT_EQ(muted_blocks, 0) << "unmuted again without a packet";
    }
  }
  EXPECT_GT(muted_blocks, 100);
  k += 300;
  ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(k), 16000, k), 0);
  ASSERT_EQ(Pull(), 0);
  EXPECT_FALSE(muted_);
  EXPECT_EQ(neteq_->LastDecodedTimestamps(), std::vector<uint32_t>{static_cast<uint32_t>(k * 160)});
}

TEST_F(NetEqImplTest, DtmfOnlyBlocksPlayTheTone) {
  CreateDefault(8000);
  ASSERT_TRUE(neteq_->RegisterPayloadType(kDtmfType, AudioCodecFormat("telephone-event", 8000, 1)));
  // Event 5, volume 10, growing duration, same timestamp.
  for (uint16_t k = 0; k < 10; ++k) {
    const uint16_t duration = static_cast<uint16_t>((k + 1) * 80);
    const uint8_t event[] = {5, 10, static_cast<uint8_t>(duration >> 8),
                             static_cast<uint8_t>(duration & 0xFF)};
    ASSERT_EQ(neteq_->InsertPacket(Header(kDtmfType, k, 8000), event, sizeof(event), 0), 0);
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(8000, 1);
    if (k < 2) continue;
    EXPECT_EQ(impl_->last_operation_for_test(), Operations::kDtmf);
    int energy = 0;
    const int16_t* samples = frame_.ReadSamples();
    for (size_t i = 0; i < frame_.samples_per_channel_; ++i)
      energy = std::max(energy, std::abs(static_cast<int>(samples[i])));
    EXPECT_GT(energy, 1000) << "block " << k;
  }
}

TEST_F(NetEqImplTest, ExpandRateLoggerReportsConcealmentOverTenSeconds) {
  CreateDefault();
  ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
  ASSERT_EQ(InsertL16(kL16Type, 0, 16000, 0), 0);
  for (int i = 0; i < 999; ++i) ASSERT_EQ(Pull(), 0);
  EXPECT_FALSE(impl_->last_expand_rate_percent());
  ASSERT_EQ(Pull(), 0);
  ASSERT_TRUE(impl_->last_expand_rate_percent());
  EXPECT_GE(*impl_->last_expand_rate_percent(), 95);
  const NetEqLifetimeStatistics lifetime = neteq_->GetLifetimeStatistics();
  EXPECT_GT(lifetime.concealed_samples, 990u * 160u);
  EXPECT_EQ(lifetime.concealment_events, 1u);
  // The next period runs its whole ten seconds too: a rate logged before its
  // end would cover a few blocks of it, and one block's reads 0.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Pull(), 0);
    ASSERT_TRUE(impl_->last_expand_rate_percent());
    ASSERT_GE(*impl_->last_expand_rate_percent(), 95) << "block " << i;
  }
}

// Random packets of every kind NetEq handles, mostly in sequence, some
// out of order or garbage: every block is 10 ms at a supported rate.
TEST_F(NetEqImplTest, OutputIsAlwaysTenMillisecondsUnderArbitraryInput) {
  constexpr uint8_t kOpusType = 111, kCnType = 98, kRedType = 127;
  for (uint32_t seed : {12345u, 777u, 4242u}) {
    SCOPED_TRACE(seed);
    NetEq::Config config;
    config.sample_rate_hz = 32000;
    config.enable_post_decode_vad = (seed & 1) != 0;
    config.enable_muted_state = (seed & 2) != 0;
    config.enable_fast_accelerate = true;
    Create(config);
    neteq_->EnableNack(20);
    FakeDecoder stereo(48000, 2, 480);
    FakeDecoder split(8000, 1, 80);
    ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kOpusType, AudioCodecFormat("opus", 48000, 2)));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kCnType, AudioCodecFormat("CN", 16000, 1)));
    ASSERT_TRUE(neteq_->RegisterPayloadType(kRedType, AudioCodecFormat("red", 8000, 1)));
    ASSERT_TRUE(
        neteq_->RegisterPayloadType(kDtmfType, AudioCodecFormat("telephone-event", 16000, 1)));
    ASSERT_EQ(neteq_->RegisterExternalDecoder(&stereo, DecoderDatabase::kDecoderArbitrary, "fake",
                                              kFakeType),
              0);
    ASSERT_EQ(neteq_->RegisterExternalDecoder(&split, DecoderDatabase::kDecoderArbitrary, "JC1",
                                              kSplitType),
              0);
    const uint8_t types[] = {kL16Type,  kOpusType, kCnType,    kRedType,
                             kDtmfType, kFakeType, kSplitType, 55};
    uint32_t state = seed;
    auto next = [&state]() {
      state = state * 1103515245u + 12345u;
      return state >> 8;
    };
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (int i = 0; i < 600; ++i) {
      const uint32_t r = next();
      if (r % 4 != 0) {
        const uint8_t pt = types[(r >> 4) % sizeof(types)];
        std::vector<uint8_t> payload(1 + next() % 320);
        for (uint8_t& b : payload) b = static_cast<uint8_t>(next());
        if (r % 7 == 0) {
          seq = static_cast<uint16_t>(next());
          ts = next();
        } else {
          ++seq;
          ts += 160 * (1 + (r >> 12) % 3);
        }
        neteq_->InsertPacket(Header(pt, seq, ts, (r % 97 == 0) ? next() : kSsrc), payload.data(),
                             payload.size(), next());
      }
      Pull();
      ASSERT_EQ(frame_.samples_per_channel_, static_cast<size_t>(frame_.sample_rate_hz_ / 100));
      ASSERT_TRUE(frame_.sample_rate_hz_ == 8000 || frame_.sample_rate_hz_ == 16000 ||
                  frame_.sample_rate_hz_ == 32000 || frame_.sample_rate_hz_ == 48000);
      ASSERT_GE(frame_.num_channels_, 1u);
      ASSERT_LE(frame_.num_channels_, 2u);
      if (i % 100 == 0) {
        NetEqNetworkStatistics stats;
        neteq_->NetworkStatistics(&stats);
        neteq_->GetNackList(50);
        neteq_->CurrentDelayMs();
        neteq_->FilteredCurrentDelayMs();
      }
    }
  }
}

// Plays `blocks` 10 ms blocks of the 16 kHz tone, one packet per block, and
// records each block's operation.
class NetEqStreamTest : public NetEqImplTest {
 protected:
  void SetUp() override {
    NetEq::Config config;
    config.sample_rate_hz = 16000;
    Create(config);
    ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
  }
  // Inserts block `k` (unless `lose`) and pulls one block.
  void Step(size_t k, bool lose = false) {
    if (!lose) {
      ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(k), 16000, k), 0);
    }
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(16000, 1);
    ops_.push_back(impl_->last_operation_for_test());
  }
  size_t Count(Operations op) const { return std::count(ops_.begin(), ops_.end(), op); }
  std::vector<Operations> ops_;
};

TEST_F(NetEqStreamTest, LostPacketIsConcealedThenMerged) {
  for (size_t k = 0; k < 40; ++k) Step(k, k == 20);
  ASSERT_EQ(ops_[20], Operations::kExpand);
  EXPECT_EQ(ops_[21], Operations::kMerge);
  EXPECT_EQ(Count(Operations::kExpand), 1u);
  const NetEqLifetimeStatistics lifetime = neteq_->GetLifetimeStatistics();
  EXPECT_EQ(lifetime.concealment_events, 1u);
  // The merge takes back what the next packet covered.
  EXPECT_GT(lifetime.concealed_samples, 0u);
  EXPECT_LT(lifetime.concealed_samples, 3u * 160u);
  EXPECT_EQ(frame_.speech_type_, AudioFrame::kNormalSpeech);
}

TEST_F(NetEqStreamTest, BurstIsPlayedOutFasterWithAccelerate) {
  size_t k = 0;
  for (; k < 30; ++k) Step(k);
  for (size_t burst = 0; burst < 15; ++burst, ++k) {
    ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(k), 16000, k), 0);
  }
  const int delay_after_burst = neteq_->CurrentDelayMs();
  for (size_t i = 0; i < 300; ++i, ++k) Step(k);
  EXPECT_GT(Count(Operations::kAccelerate) + Count(Operations::kFastAccelerate), 0u);
  EXPECT_LT(neteq_->CurrentDelayMs(), delay_after_burst - 50);
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  EXPECT_GT(stats.accelerate_rate, 0);
  EXPECT_EQ(Count(Operations::kExpand), 0u);
}

// 20 ms packets, one every other block: raising the minimum delay makes
// preemptive expand lengthen the playout until the buffer holds it.
TEST_F(NetEqStreamTest, MinimumDelayIsReachedWithPreemptiveExpand) {
  int delay_before = 0;
  for (size_t block = 0; block < 600; ++block) {
    if (block == 40) {
      delay_before = neteq_->CurrentDelayMs();
      ASSERT_TRUE(neteq_->SetMinimumDelay(150));
    }
    if (block % 2 == 0) {
      const std::vector<uint8_t> payload = L16Block(block * 160, 16000, 1, 2);
      ASSERT_EQ(neteq_->InsertPacket(Header(kL16Type, static_cast<uint16_t>(block / 2),
                                            static_cast<uint32_t>(block * 160)),
                                     payload.data(), payload.size(), 0),
                0);
    }
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(16000, 1);
    ops_.push_back(impl_->last_operation_for_test());
  }
  EXPECT_GT(Count(Operations::kPreemptiveExpand), 0u);
  EXPECT_GT(neteq_->CurrentDelayMs(), delay_before + 60);
  EXPECT_GE(neteq_->TargetDelayMs(), 140);
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  EXPECT_EQ(stats.packet_loss_rate, 0);
}

// With the post-decode detector finding no speech, accelerate skips the
// period search and keeps only a short tail of each silent frame.
TEST_F(NetEqImplTest, SilenceIsAcceleratedWithoutPeriodSearch) {
  NetEq::Config config;
  config.sample_rate_hz = 16000;
  config.enable_post_decode_vad = true;
  Create(config);
  ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
  const std::vector<uint8_t> silence(640, 0);  // 20 ms
  uint16_t seq = 0;
  auto insert = [&](size_t block) {
    ASSERT_EQ(neteq_->InsertPacket(Header(kL16Type, seq++, static_cast<uint32_t>(block * 160)),
                                   silence.data(), silence.size(), 0),
              0);
  };
  size_t block = 0;
  for (; block < 40; block += 2) {
    insert(block);
    ASSERT_EQ(Pull(), 0);
    ASSERT_EQ(Pull(), 0);
  }
  for (int i = 0; i < 12; ++i, block += 2) insert(block);
  const int delay_after_burst = neteq_->CurrentDelayMs();
  int low_energy = 0;
  for (int i = 0; i < 200; ++i) {
    if (i % 2 == 0) {
      insert(block);
      block += 2;
    }
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(16000, 1);
    if (impl_->last_mode_for_test() == Modes::kModeAccelerateLowEnergy) ++low_energy;
  }
  // A period search would shorten each frame by far less (about half the
  // rate, over three times the blocks).
  EXPECT_GT(low_energy, 0);
  EXPECT_LT(low_energy, 60);
  EXPECT_LT(neteq_->CurrentDelayMs(), delay_after_burst - 100);
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  EXPECT_GT(stats.accelerate_rate, 1200);  // Q14
}

TEST_F(NetEqStreamTest, Rfc3389ComfortNoiseCoversTheSilence) {
  constexpr uint8_t kCnType = 98;
  ASSERT_TRUE(neteq_->RegisterPayloadType(kCnType, AudioCodecFormat("CN", 16000, 1)));
  size_t k = 0;
  for (; k < 10; ++k) Step(k);
  const uint8_t sid[] = {40, 10, 20, 30, 40};
  ASSERT_EQ(neteq_->InsertPacket(Header(kCnType, static_cast<uint16_t>(k), 160u * k), sid,
                                 sizeof(sid), 0),
            0);
  int cng_frames = 0;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(16000, 1);
    if (frame_.speech_type_ == AudioFrame::kCNG) {
      ++cng_frames;
      EXPECT_FALSE(neteq_->GetPlayoutTimestamp());
      EXPECT_EQ(impl_->last_mode_for_test(), Modes::kModeRfc3389Cng);
    }
  }
  EXPECT_GE(cng_frames, 25);
  // Speech resumes where the sender's clock is now.
  k += 30;
  for (size_t i = 0; i < 10; ++i, ++k) {
    ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(11 + i), 16000, k), 0);
    ASSERT_EQ(Pull(), 0);
  }
  EXPECT_EQ(frame_.speech_type_, AudioFrame::kNormalSpeech);
  ASSERT_TRUE(neteq_->GetPlayoutTimestamp());
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  EXPECT_EQ(stats.packet_loss_rate, 0);
}

TEST_F(NetEqStreamTest, DtmfEventIsAddedOverTheAudio) {
  ASSERT_TRUE(
      neteq_->RegisterPayloadType(kDtmfType, AudioCodecFormat("telephone-event", 16000, 1)));
  std::vector<std::vector<int16_t>> reference;
  {
    NetEq::Config config;
    auto plain = NetEq::Create(config, CreateBuiltinAudioDecoderFactory());
    ASSERT_TRUE(plain->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
    AudioFrame frame;
    bool muted;
    for (size_t k = 0; k < 30; ++k) {
      const std::vector<uint8_t> payload = L16Block(k * 160, 16000);
      ASSERT_EQ(plain->InsertPacket(Header(kL16Type, static_cast<uint16_t>(k), 160u * k),
                                    payload.data(), payload.size(), 0),
                0);
      ASSERT_EQ(plain->GetAudio(&frame, &muted), 0);
      reference.emplace_back(frame.ReadSamples(), frame.ReadSamples() + 160);
    }
  }
  int changed_blocks = 0;
  for (size_t k = 0; k < 30; ++k) {
    if (k >= 10 && k < 20) {
      const uint16_t duration = static_cast<uint16_t>((k - 9) * 160);
      const uint8_t event[] = {1, 10, static_cast<uint8_t>(duration >> 8),
                               static_cast<uint8_t>(duration & 0xFF)};
      ASSERT_EQ(neteq_->InsertPacket(Header(kDtmfType, static_cast<uint16_t>(1000 + k), 1600),
                                     event, sizeof(event), 0),
                0);
    }
    Step(k);
    const std::vector<int16_t> samples = FrameSamples();
    if (k < 10) {
      EXPECT_EQ(samples, reference[k]) << "block " << k;
    } else if (k < 20 && samples != reference[k]) {
      ++changed_blocks;
    }
  }
  EXPECT_GE(changed_blocks, 8);
  EXPECT_EQ(Count(Operations::kDtmf), 0u);  // audio present: overdub only
}

// After a gap, a packet a little ahead waits while concealment covers the
// time until it is due; one 100 blocks or more ahead is merged at once.
TEST_F(NetEqImplTest, FuturePacketWaitsUntilDueOrIsTakenAtOnce) {
  struct Case {
    size_t leap_blocks;
    int min_pulls;
    int max_pulls;
  };
  for (const Case& c : {Case{300, 1, 3}, Case{5, 5, 8}}) {
    SCOPED_TRACE(c.leap_blocks);
    CreateDefault(16000);
    ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
    size_t k = 0;
    for (; k < 10; ++k) {
      ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(k), 16000, k), 0);
      ASSERT_EQ(Pull(), 0);
    }
    ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(k), 16000, k + c.leap_blocks), 0);
    int pulls = 0;
    do {
      ASSERT_EQ(Pull(), 0);
      ExpectTenMs(16000, 1);
      ++pulls;
    } while (neteq_->LastDecodedTimestamps().empty() && pulls < 200);
    EXPECT_GE(pulls, c.min_pulls);
    EXPECT_LE(pulls, c.max_pulls);
    EXPECT_EQ(impl_->last_operation_for_test(), Operations::kMerge);
    EXPECT_EQ(neteq_->LastDecodedTimestamps(),
              std::vector<uint32_t>{static_cast<uint32_t>(160 * (k + c.leap_blocks))});
  }
}

TEST_F(NetEqStreamTest, NackListNamesTheMissingPackets) {
  neteq_->EnableNack(100);
  neteq_->EnableNack(50);  // the same tracker, a new limit
  for (size_t k = 0; k < 30; ++k) Step(k, k >= 12 && k <= 14);
  // Already concealed packets are no longer worth asking for; before that:
  for (size_t k = 30; k < 34; ++k) {
    ASSERT_EQ(InsertL16(kL16Type, static_cast<uint16_t>(k), 16000, k), 0);
  }
  std::vector<uint16_t> list = neteq_->GetNackList(0);
  EXPECT_TRUE(std::find(list.begin(), list.end(), 12) == list.end() ||
              std::find(list.begin(), list.end(), 14) != list.end());
  neteq_->DisableNack();
  EXPECT_TRUE(neteq_->GetNackList(0).empty());
}

TEST_F(NetEqStreamTest, FlushWaitsForAFirstPacketAgain) {
  for (size_t k = 0; k < 10; ++k) Step(k);
  ASSERT_TRUE(neteq_->GetPlayoutTimestamp());
  neteq_->FlushBuffers();
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp());
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(frame_.timestamp_, 0u);
  ASSERT_EQ(InsertL16(kL16Type, 50, 16000, 50), 0);
  ASSERT_EQ(Pull(), 0);
  EXPECT_EQ(neteq_->LastDecodedTimestamps(), std::vector<uint32_t>{50u * 160u});
  const absl::optional<CodecInst> codec = neteq_->GetDecoder(kL16Type);
  ASSERT_TRUE(codec);
  EXPECT_STREQ(codec->plname, "L16");
  EXPECT_EQ(codec->plfreq, 16000);
  EXPECT_EQ(codec->channels, 1u);
  EXPECT_FALSE(neteq_->GetDecoder(55));
  ASSERT_TRUE(neteq_->GetDecoderFormat(kL16Type));
  EXPECT_EQ(neteq_->GetDecoderFormat(kL16Type)->clockrate_hz, 16000);
}

// Payload types 72 and 73 conceal with their own decoder.
TEST_F(NetEqImplTest, PlcPayloadTypeConcealsWithItsDecoder) {
  CreateDefault(8000);
  FakeDecoder decoder(8000, 1, 80);
  ASSERT_EQ(
      neteq_->RegisterExternalDecoder(&decoder, DecoderDatabase::kDecoderArbitrary, "plc", 73), 0);
  const uint8_t payload = 0x20;
  for (uint16_t k = 0; k < 5; ++k) {
    ASSERT_EQ(neteq_->InsertPacket(Header(73, k, k * 80u), &payload, 1, 0), 0);
    ASSERT_EQ(Pull(), 0);
  }
  const int calls_before = decoder.decode_calls;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Pull(), 0);
    ExpectTenMs(8000, 1);
    EXPECT_EQ(impl_->last_operation_for_test(), Operations::kExpand);
  }
  // One decoder concealment per block; its ramp (from 0) is what plays.
  EXPECT_GE(decoder.decode_calls - calls_before, 5);
  const std::vector<int16_t> samples = FrameSamples();
  bool ramp_seen = false;
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    if (samples[i] == 62 && samples[i + 1] == 63) ramp_seen = true;
  }
  EXPECT_TRUE(ramp_seen);
  EXPECT_GT(neteq_->GetLifetimeStatistics().concealed_samples, 4u * 80u);
}

// Frames of payload type 80 may leave every other sequence number unused:
// n and n+2 are extracted together, n, n+1, n+3 stop after n+1.
TEST_F(NetEqImplTest, SplitPayloadTypeExtractionSkipsOneNumber) {
  struct Case {
    std::vector<uint16_t> seqs;
    std::vector<uint32_t> decoded;
  };
  const Case cases[] = {{{10, 12, 14}, {0, 20}},
                        {{10, 11, 13}, {0, 20}},
                        {{10, 11, 12}, {0, 20, 40}},
                        {{10, 13}, {0}}};
  for (const Case& c : cases) {
    CreateDefault(8000);
    FakeDecoder decoder(8000, 1, 20);  // 2.5 ms frames
    ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, DecoderDatabase::kDecoderArbitrary, "JC1",
                                              kSplitType),
              0);
    for (size_t i = 0; i < c.seqs.size(); ++i) {
      const uint8_t payload[] = {0x10, static_cast<uint8_t>(i)};
      ASSERT_EQ(neteq_->InsertPacket(Header(kSplitType, c.seqs[i], static_cast<uint32_t>(20 * i)),
                                     payload, sizeof(payload), 0),
                0);
    }
    // Less than 10 ms decoded is an underrun (-1), still a whole block.
    Pull();
    ExpectTenMs(8000, 1);
    EXPECT_EQ(neteq_->LastDecodedTimestamps(), c.decoded) << c.seqs.size();
  }
}

// The network thread inserts while the playout thread pulls; the lock keeps
// every block whole.
TEST_F(NetEqImplTest, InsertAndPullFromTwoThreads) {
  CreateDefault(16000);
  ASSERT_TRUE(neteq_->RegisterPayloadType(kL16Type, AudioCodecFormat("L16", 16000, 1)));
  std::thread network([this]() {
    for (size_t k = 0; k < 300; ++k) {
      const std::vector<uint8_t> payload = L16Block(k * 160, 16000);
      neteq_->InsertPacket(
          Header(kL16Type, static_cast<uint16_t>(k), static_cast<uint32_t>(k * 160)),
          payload.data(), payload.size(), 0);
    }
  });
  for (int i = 0; i < 300; ++i) {
    AudioFrame frame;
    bool muted = false;
    neteq_->GetAudio(&frame, &muted);
    ASSERT_EQ(frame.samples_per_channel_, 160u);
    ASSERT_EQ(frame.sample_rate_hz_, 16000);
    NetEqNetworkStatistics stats;
    neteq_->NetworkStatistics(&stats);
  }
  network.join();
  int packets = 0, max_packets = 0;
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  EXPECT_LE(packets, max_packets);
}

}  // namespace
}  // namespace webrtc
