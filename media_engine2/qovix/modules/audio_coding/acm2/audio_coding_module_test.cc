#include "media_engine2/qovix/modules/audio_coding/acm2/audio_coding_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/acm2/acm_receiver.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

CodecInst Codec(const char* name, int pltype, int plfreq, int pacsize, size_t channels, int rate) {
  CodecInst codec = {};
  codec.pltype = pltype;
  strncpy(codec.plname, name, sizeof(codec.plname) - 1);
  codec.plfreq = plfreq;
  codec.pacsize = pacsize;
  codec.channels = channels;
  codec.rate = rate;
  return codec;
}

const CodecInst kPcmu = Codec("PCMU", 0, 8000, 160, 1, 64000);
const CodecInst kOpus = Codec("opus", 120, 48000, 960, 2, 64000);

// Emits one packet per `blocks` 10 ms blocks: its bytes are the block count
// and the first sample of every block, so tests can see what was encoded.
class RecordingEncoder : public AudioEncoder {
 public:
  RecordingEncoder(int rate, size_t channels, size_t blocks, int rtp_rate = 0)
      : rate_(rate), channels_(channels), blocks_(blocks), rtp_rate_(rtp_rate ? rtp_rate : rate) {}

  int SampleRateHz() const override { return rate_; }
  size_t NumChannels() const override { return channels_; }
  int TimestampRateHz() const override { return rtp_rate_; }
  size_t BlocksInNextPacket() const override { return blocks_; }
  size_t MaxBlocksPerPacket() const override { return blocks_; }
  int TargetBitrate() const override { return 32000; }
  void ResetEncoder() override {}

  std::vector<uint32_t> timestamps;         // per block
  std::vector<std::vector<int16_t>> audio;  // per block
  int encoder_type = 1;
  std::vector<AudioEncodeResultLeaf> redundant;

 protected:
  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> block,
                               rtc::Buffer* encoded) override {
    if (pending_ == 0) first_timestamp_ = rtp_timestamp;
    timestamps.push_back(rtp_timestamp);
    audio.emplace_back(block.begin(), block.end());
    ++pending_;
    AudioEncodeResult info;
    if (pending_ < blocks_) return info;
    pending_ = 0;
    const uint8_t bytes[] = {static_cast<uint8_t>(blocks_), 7, 7};
    encoded->AppendData(bytes, sizeof(bytes));
    info.encoded_bytes = sizeof(bytes);
    info.encoded_timestamp = first_timestamp_;
    info.payload_type = 100;
    info.encoder_type = encoder_type;
    info.redundant = redundant;
    return info;
  }

 private:
  const int rate_;
  const size_t channels_;
  const size_t blocks_;
  const int rtp_rate_;
  size_t pending_ = 0;
  uint32_t first_timestamp_ = 0;
};

struct SentPacket {
  FrameType frame_type;
  uint8_t payload_type;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
  std::vector<AudioFragmentationHeader::Block> blocks;
};

class PacketCollector : public AudioPacketizationCallback, public ACMVADCallback {
 public:
  int32_t SendEncodedData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                          const uint8_t* data, size_t size,
                          const AudioFragmentationHeader* fragmentation) override {
    SentPacket p{frame_type, payload_type, timestamp, std::vector<uint8_t>(data, data + size), {}};
    if (fragmentation) p.blocks = fragmentation->blocks;
    packets.push_back(p);
    return 0;
  }
  int32_t InFrameType(FrameType frame_type) override {
    vad_types.push_back(frame_type);
    return 0;
  }
  std::vector<SentPacket> packets;
  std::vector<FrameType> vad_types;
};

// A stereo frame with left = `left`, right = `right` everywhere.
AudioFrame ConstantFrame(int rate, size_t channels, uint32_t timestamp, int16_t left,
                         int16_t right) {
  const size_t n = static_cast<size_t>(rate / 100);
  std::vector<int16_t> samples;
  for (size_t i = 0; i < n; ++i) {
    samples.push_back(left);
    if (channels == 2) samples.push_back(right);
  }
  AudioFrame frame;
  frame.Fill(timestamp, samples.data(), n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
             channels);
  return frame;
}

std::unique_ptr<AudioCodingModule> NewModule() {
  return AudioCodingModule::Create(AudioCodingModule::Config(CreateBuiltinAudioDecoderFactory()));
}

TEST(AudioCodingModuleTest, TenMsInputBecomesPacketsOfEveryFrameLength) {
  struct Case {
    int in_rate;
    size_t in_channels;
    int encoder_rate;
    size_t encoder_channels;
    size_t blocks;  // 10 ms blocks per packet
  };
  const Case cases[] = {
      {48000, 2, 16000, 1, 1},                           // down-mix, then resample
      {48000, 2, 16000, 1, 2}, {16000, 1, 16000, 2, 4},  // up-mix
      {32000, 1, 48000, 1, 6}, {48000, 2, 48000, 2, 2},  // as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_rate << "/" << c.in_channels << " -> " << c.encoder_rate
                                    << "/" << c.encoder_channels << " x" << c.blocks);
    auto acm = NewModule();
    RecordingEncoder encoder(c.encoder_rate, c.encoder_channels, c.blocks);
    acm->RegisterExternalSendCodec(&encoder);
    PacketCollector collector;
    ASSERT_EQ(0, acm->RegisterTransportCallback(&collector));
    ASSERT_EQ(0, acm->RegisterVADCallback(&collector));

    const uint32_t start = 1000;
    const size_t in_step = static_cast<size_t>(c.in_rate / 100);
    const size_t frames = 6 * c.blocks;
    for (size_t f = 0; f < frames; ++f) {
      const AudioFrame frame = ConstantFrame(
          c.in_rate, c.in_channels, static_cast<uint32_t>(start + f * in_step), 1000, 3000);
      const int result = acm->Add10MsData(frame);
      EXPECT_EQ((f + 1) % c.blocks == 0 ? 3 : 0, result) << f;
    }
    ASSERT_EQ(frames / c.blocks, collector.packets.size());
    ASSERT_EQ(collector.packets.size(), collector.vad_types.size());
    const uint32_t codec_step = static_cast<uint32_t>(c.encoder_rate / 100);
    for (size_t p = 0; p < collector.packets.size(); ++p) {
      EXPECT_EQ(kAudioFrameSpeech, collector.packets[p].frame_type);
      EXPECT_EQ(100, collector.packets[p].payload_type);
      EXPECT_EQ(start + p * c.blocks * codec_step, collector.packets[p].timestamp) << p;
      EXPECT_TRUE(collector.packets[p].blocks.empty());
    }
    // Every block reached the encoder at its rate and layout, the level kept
    // (down-mix averages the channels; resampling settles after a block).
    ASSERT_EQ(frames, encoder.audio.size());
    const std::vector<int16_t>& last = encoder.audio.back();
    ASSERT_EQ(c.encoder_channels * codec_step, last.size());
    const int expected = c.in_channels == 2 && c.encoder_channels == 1 ? 2000 : 1000;
    EXPECT_NEAR(expected, last[last.size() / 2], 3);
    if (c.in_channels == 2 && c.encoder_channels == 2) {
      EXPECT_EQ(3000, last[1]);
    }
  }
}

TEST(AudioCodingModuleTest, InputTimestampGapIsCarriedToTheCodecClock) {
  auto acm = NewModule();
  RecordingEncoder encoder(16000, 1, 1);
  acm->RegisterExternalSendCodec(&encoder);
  ASSERT_EQ(3, acm->Add10MsData(ConstantFrame(48000, 2, 0, 0, 0)));
  ASSERT_EQ(3, acm->Add10MsData(ConstantFrame(48000, 2, 480, 0, 0)));
  // 960 input samples missing at 48 kHz are 320 at 16 kHz.
  ASSERT_EQ(3, acm->Add10MsData(ConstantFrame(48000, 2, 480 + 480 + 960, 0, 0)));
  ASSERT_EQ(3, acm->Add10MsData(ConstantFrame(48000, 2, 480 + 480 + 960 + 480, 0, 0)));
  EXPECT_EQ((std::vector<uint32_t>{0, 160, 160 + 160 + 320, 160 + 160 + 320 + 160}),
            encoder.timestamps);
}

TEST(AudioCodingModuleTest, RtpTimestampsFollowTheRtpClockAndUnevenRatesFail) {
  {
    // A codec whose RTP clock is half its sample rate.
    auto acm = NewModule();
    RecordingEncoder encoder(16000, 1, 1, 8000);
    acm->RegisterExternalSendCodec(&encoder);
    PacketCollector collector;
    acm->RegisterTransportCallback(&collector);
    for (uint32_t f = 0; f < 3; ++f) {
      ASSERT_EQ(3, acm->Add10MsData(ConstantFrame(16000, 1, 500 + f * 160, 1, 1)));
    }
    ASSERT_EQ(3u, collector.packets.size());
    EXPECT_EQ(500u, collector.packets[0].timestamp);
    EXPECT_EQ(580u, collector.packets[1].timestamp);
    EXPECT_EQ(660u, collector.packets[2].timestamp);
  }
  {
    // 16000 / 6000 does not divide: refused, not a crash.
    auto acm = NewModule();
    RecordingEncoder encoder(16000, 1, 1, 6000);
    acm->RegisterExternalSendCodec(&encoder);
    EXPECT_EQ(3, acm->Add10MsData(ConstantFrame(16000, 1, 0, 1, 1)));
    EXPECT_EQ(-1, acm->Add10MsData(ConstantFrame(16000, 1, 160, 1, 1)));
  }
}

TEST(AudioCodingModuleTest, RedundantBlocksGiveAFragmentationHeader) {
  auto acm = NewModule();
  RecordingEncoder encoder(8000, 1, 1);
  AudioEncodeResultLeaf primary;
  primary.encoded_bytes = 2;
  primary.encoded_timestamp = 0;  // overwritten below per packet
  primary.payload_type = 0;
  AudioEncodeResultLeaf older;
  older.encoded_bytes = 1;
  older.payload_type = 0;
  PacketCollector collector;
  acm->RegisterExternalSendCodec(&encoder);
  acm->RegisterTransportCallback(&collector);
  // The recording encoder stamps its packet with the block's timestamp 800;
  // the older block is 160 before it.
  older.encoded_timestamp = 640;
  primary.encoded_timestamp = 800;
  encoder.redundant = {primary, older};
  ASSERT_EQ(3, acm->Add10MsData(ConstantFrame(8000, 1, 800, 1, 1)));
  ASSERT_EQ(1u, collector.packets.size());
  const auto& blocks = collector.packets[0].blocks;
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ(0u, blocks[0].offset);
  EXPECT_EQ(2u, blocks[0].length);
  EXPECT_EQ(0, blocks[0].time_diff);
  EXPECT_EQ(2u, blocks[1].offset);
  EXPECT_EQ(1u, blocks[1].length);
  EXPECT_EQ(160, blocks[1].time_diff);
}

TEST(AudioCodingModuleTest, SendCodecIsTheRegisteredOneOrForgedFromTheEncoder) {
  auto acm = NewModule();
  EXPECT_FALSE(acm->SendCodec());
  ASSERT_EQ(0, acm->RegisterSendCodec(kPcmu));
  absl::optional<CodecInst> codec = acm->SendCodec();
  ASSERT_TRUE(codec);
  EXPECT_STREQ("PCMU", codec->plname);
  EXPECT_EQ(0, codec->pltype);

  RecordingEncoder encoder(16000, 1, 3);
  acm->RegisterExternalSendCodec(&encoder);
  codec = acm->SendCodec();
  ASSERT_TRUE(codec);
  EXPECT_STREQ("external", codec->plname);
  EXPECT_EQ(-1, codec->pltype);
  EXPECT_EQ(-1, codec->rate);
  EXPECT_EQ(16000, codec->plfreq);
  EXPECT_EQ(1u, codec->channels);
  EXPECT_EQ(480, codec->pacsize);
}

TEST(AudioCodingModuleTest, ModifyEncoderOwnsTheStackAfterwards) {
  auto acm = NewModule();
  ASSERT_EQ(0, acm->ModifyEncoder([](std::unique_ptr<AudioEncoder>* stack) {
    ASSERT_FALSE(*stack);
    *stack = std::make_unique<RecordingEncoder>(8000, 1, 2);
  }));
  EXPECT_EQ(0, acm->Add10MsData(ConstantFrame(8000, 1, 0, 5, 5)));
  EXPECT_EQ(3, acm->Add10MsData(ConstantFrame(8000, 1, 80, 5, 5)));
  ASSERT_TRUE(acm->SendCodec());
  EXPECT_EQ(160, acm->SendCodec()->pacsize);
  // The codec-description operations no longer apply.
  EXPECT_EQ(-1, acm->RegisterSendCodec(kPcmu));
  EXPECT_EQ(-1, acm->SetREDStatus(true));
  EXPECT_EQ(-1, acm->SetVAD(true, true, 0));
  // A second modification sees the stack installed by the first.
  bool saw_stack = false;
  ASSERT_EQ(0, acm->ModifyEncoder(
                   [&saw_stack](std::unique_ptr<AudioEncoder>* stack) { saw_stack = !!*stack; }));
  EXPECT_TRUE(saw_stack);

  // A stack built from a codec description cannot be swapped behind it.
  auto other = NewModule();
  ASSERT_EQ(0, other->RegisterSendCodec(kPcmu));
  bool called = false;
  EXPECT_EQ(-1, other->ModifyEncoder([&called](std::unique_ptr<AudioEncoder>*) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_STREQ("PCMU", other->SendCodec()->plname);
}

TEST(AudioCodingModuleTest, OpusControlsReachTheEncoder) {
  metrics::Enable();
  metrics::Reset();
  auto acm = NewModule();
  ASSERT_EQ(0, acm->RegisterSendCodec(kOpus));
  EXPECT_EQ(0, acm->SetCodecFEC(true));
  EXPECT_TRUE(acm->CodecFEC());
  EXPECT_EQ(0, acm->SetCodecFEC(false));
  EXPECT_FALSE(acm->CodecFEC());
  EXPECT_EQ(0, acm->EnableOpusDtx());
  EXPECT_EQ(0, acm->DisableOpusDtx());
  EXPECT_EQ(0, acm->SetOpusApplication(AudioCodingModule::kVoip));
  EXPECT_EQ(0, acm->SetOpusApplication(AudioCodingModule::kAudio));
  EXPECT_EQ(-1, acm->SetOpusApplication(2));
  EXPECT_EQ(0, acm->SetOpusMaxPlaybackRate(16000));
  EXPECT_EQ(0, acm->SetPacketLossRate(10));

  // The bitrate reaches the encoder: its target shows in the histogram.
  PacketCollector collector;
  acm->RegisterTransportCallback(&collector);
  uint32_t ts = 0;
  auto encode = [&](int frames) {
    for (int f = 0; f < frames; ++f, ts += 480) {
      ASSERT_GE(acm->Add10MsData(ConstantFrame(48000, 2, ts, 100, 100)), 0);
    }
  };
  encode(4);
  acm->SetBitRate(24000);
  encode(4);
  const std::map<int, int> samples = metrics::Samples("WebRTC.Audio.TargetBitrateInKbps");
  EXPECT_EQ(1, samples.count(64));
  EXPECT_EQ(1, samples.count(24));
  EXPECT_EQ(4u, collector.packets.size());  // 20 ms packets
  for (const SentPacket& p : collector.packets) EXPECT_EQ(120, p.payload_type);
}

TEST(AudioCodingModuleTest, CodecTypeIsLoggedEveryFiveHundredPackets) {
  metrics::Enable();
  metrics::Reset();
  auto acm = NewModule();
  RecordingEncoder encoder(8000, 1, 1);
  encoder.encoder_type = 3;
  acm->RegisterExternalSendCodec(&encoder);
  for (uint32_t f = 0; f < 499; ++f)
    ASSERT_EQ(3, acm->Add10MsData(ConstantFrame(8000, 1, f * 80, 1, 1)));
  EXPECT_TRUE(metrics::Samples("WebRTC.Audio.Encoder.CodecType").empty());
  ASSERT_EQ(3, acm->Add10MsData(ConstantFrame(8000, 1, 499 * 80, 1, 1)));
  EXPECT_EQ((std::map<int, int>{{3, 1}}), metrics::Samples("WebRTC.Audio.Encoder.CodecType"));
}

TEST(AudioCodingModuleTest, EveryErrorPathAnswersMinusOne) {
  auto acm = NewModule();
  const AudioFrame good = ConstantFrame(16000, 1, 0, 1, 1);
  // Without an encoder.
  EXPECT_EQ(-1, acm->Add10MsData(good));
  EXPECT_EQ(-1, acm->SetOpusApplication(AudioCodingModule::kVoip));
  EXPECT_EQ(-1, acm->SetOpusMaxPlaybackRate(16000));
  EXPECT_EQ(-1, acm->EnableOpusDtx());
  EXPECT_EQ(-1, acm->DisableOpusDtx());
  EXPECT_EQ(0, acm->SetPacketLossRate(5));  // only logged
  EXPECT_FALSE(acm->GetANAStats().bitrate_action_counter);

  RecordingEncoder encoder(16000, 1, 1);
  acm->RegisterExternalSendCodec(&encoder);
  AudioFrame empty = good;
  empty.samples_per_channel_ = 0;
  AudioFrame too_fast = ConstantFrame(48000, 1, 0, 1, 1);
  too_fast.sample_rate_hz_ = 96000;
  AudioFrame mismatched = good;
  mismatched.samples_per_channel_ = 100;
  AudioFrame three_channels = good;
  three_channels.num_channels_ = 3;
  for (const AudioFrame* bad : {&empty, &too_fast, &mismatched, &three_channels}) {
    EXPECT_EQ(-1, acm->Add10MsData(*bad));
  }
  EXPECT_TRUE(encoder.audio.empty());
  EXPECT_EQ(-1, acm->SetOpusApplication(7));

  // Delays.
  for (int delay : {-1, 10001}) {
    EXPECT_EQ(-1, acm->SetMinimumPlayoutDelay(delay));
    EXPECT_EQ(-1, acm->SetMaximumPlayoutDelay(delay));
  }
  EXPECT_EQ(0, acm->SetMinimumPlayoutDelay(10000));

  // Receive codecs.
  EXPECT_FALSE(acm->RegisterReceiveCodec(128, AudioCodecFormat("PCMU", 8000, 1)));
  EXPECT_FALSE(acm->RegisterReceiveCodec(-1, AudioCodecFormat("PCMU", 8000, 1)));
  EXPECT_EQ(-1, acm->RegisterReceiveCodec(Codec("PCMU", 0, 8000, 160, 3, 64000)));
  EXPECT_EQ(-1, acm->RegisterReceiveCodec(Codec("nonsense", 0, 8000, 160, 1, 64000)));
  EXPECT_EQ(-1, acm->RegisterReceiveCodec(Codec("PCMU", 200, 8000, 160, 1, 64000)));
  EXPECT_EQ(-1, acm->RegisterExternalReceiveCodec(100, nullptr, 8000, 3, "x"));
  EXPECT_EQ(-1, acm->RegisterExternalReceiveCodec(100, nullptr, 8000, -1, "x"));
  EXPECT_EQ(-1, acm->RegisterExternalReceiveCodec(128, nullptr, 8000, 1, "x"));
  CodecInst last{};
  EXPECT_EQ(-1, acm->ReceiveCodec(&last));
}

TEST(AudioCodingModuleTest, LoopbackPlaysTheToneBack) {
  auto sender = NewModule();
  auto receiver = NewModule();
  ASSERT_EQ(0, sender->RegisterSendCodec(Codec("L16", 107, 8000, 80, 1, 128000)));
  ASSERT_TRUE(receiver->RegisterReceiveCodec(107, AudioCodecFormat("L16", 8000, 1)));
  PacketCollector collector;
  sender->RegisterTransportCallback(&collector);

  double in_energy = 0;
  double out_energy = 0;
  uint16_t seq = 0;
  int played = 0;
  for (int f = 0; f < 100; ++f) {
    std::vector<int16_t> tone(80);
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (f * 80 + i) / 8000.0));
      if (f >= 50) in_energy += tone[i] * tone[i];
    }
    AudioFrame frame;
    frame.Fill(static_cast<uint32_t>(f * 80), tone.data(), 80, 8000, AudioFrame::kNormalSpeech,
               AudioFrame::kVadActive, 1);
    ASSERT_GE(sender->Add10MsData(frame), 0);
    while (!collector.packets.empty()) {
      const SentPacket p = collector.packets.front();
      collector.packets.erase(collector.packets.begin());
      ReceivedPacketHeader header;
      header.payload_type = p.payload_type;
      header.sequence_number = seq++;
      header.timestamp = p.timestamp;
      header.ssrc = 1;
      ASSERT_EQ(0, receiver->IncomingPacket(p.payload.data(), p.payload.size(), header));
    }
    AudioFrame out;
    bool muted = false;
    ASSERT_EQ(0, receiver->PlayoutData10Ms(8000, &out, &muted)) << f;
    ++played;
    if (f >= 50) {
      const int16_t* s = out.ReadSamples();
      for (size_t i = 0; i < out.samples_per_channel_; ++i) out_energy += s[i] * s[i];
    }
  }
  EXPECT_EQ(100, played);
  EXPECT_EQ(8000, receiver->PlayoutFrequency());
  CodecInst last{};
  ASSERT_EQ(0, receiver->ReceiveCodec(&last));
  EXPECT_STREQ("L16", last.plname);
  EXPECT_EQ(8000, receiver->ReceiveFrequency());
  // Same level within 1 dB once the jitter buffer has filled.
  EXPECT_NEAR(1.0, out_energy / in_energy, 0.26);
}

}  // namespace
}  // namespace webrtc
