#include "media_engine2/qovix/modules/audio_coding/acm2/acm_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace acm2 {
namespace {

CodecInst MakeCodec(int pltype, const char* name, int plfreq, size_t channels) {
  CodecInst codec{};
  codec.pltype = pltype;
  std::strncpy(codec.plname, name, sizeof(codec.plname) - 1);
  codec.plfreq = plfreq;
  codec.pacsize = plfreq / 50;
  codec.channels = channels;
  codec.rate = 0;
  return codec;
}

// A jitter buffer that records what the receiver asks of it and plays a
// scripted block: a ramp at `rate_hz`.
class FakeNetEq : public NetEq {
 public:
  struct Insert {
    uint8_t payload_type;
    size_t length;
    uint32_t receive_timestamp;
  };

  int InsertPacket(const ReceivedPacketHeader& rtp_header, const uint8_t*, size_t payload_length,
                   uint32_t receive_timestamp) override {
    inserts.push_back({rtp_header.payload_type, payload_length, receive_timestamp});
    return insert_result;
  }
  void InsertEmptyPacket(const ReceivedPacketHeader&) override { ++empty_inserts; }
  int GetAudio(AudioFrame* frame, bool* muted) override {
    if (get_audio_result != 0) return get_audio_result;
    const size_t samples = static_cast<size_t>(rate_hz / 100);
    std::vector<int16_t> data(samples * channels);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int16_t>(100 + i);
    frame->Fill(0, muted_output ? nullptr : data.data(), samples, rate_hz, speech_type,
                AudioFrame::kVadActive, channels);
    *muted = muted_output;
    return 0;
  }
  void SetCodecs(const std::map<int, AudioCodecFormat>&) override {}
  int RegisterPayloadType(int codec_type, const std::string&, uint8_t rtp_payload_type) override {
    registrations.push_back({rtp_payload_type, codec_type});
    return 0;
  }
  int RegisterExternalDecoder(AudioDecoder*, int codec_type, const std::string&,
                              uint8_t rtp_payload_type) override {
    registrations.push_back({rtp_payload_type, codec_type});
    return 0;
  }
  bool RegisterPayloadType(int rtp_payload_type, const AudioCodecFormat& format) override {
    formats.emplace(rtp_payload_type, format);
    return true;
  }
  int RemovePayloadType(uint8_t rtp_payload_type) override {
    ++removals;
    decoders.erase(rtp_payload_type);
    formats.erase(rtp_payload_type);
    return remove_result;
  }
  void RemoveAllPayloadTypes() override {
    decoders.clear();
    formats.clear();
  }
  bool SetMinimumDelay(int delay_ms) override { return delay_ms >= 0 && delay_ms <= 10000; }
  bool SetMaximumDelay(int delay_ms) override { return delay_ms >= 0 && delay_ms <= 10000; }
  int TargetDelayMs() const override { return 60; }
  int CurrentDelayMs() const override { return 0; }
  int FilteredCurrentDelayMs() const override { return 40; }
  int NetworkStatistics(NetEqNetworkStatistics* stats) override {
    *stats = network_statistics;
    return 0;
  }
  NetEqLifetimeStatistics GetLifetimeStatistics() const override { return lifetime_statistics; }
  void GetRtcpStatistics(RtcpStatistics*) override {}
  void GetRtcpStatisticsNoReset(RtcpStatistics*) override {}
  void EnableVad() override {}
  void DisableVad() override {}
  absl::optional<uint32_t> GetPlayoutTimestamp() const override { return 1234; }
  int last_output_sample_rate_hz() const override { return rate_hz; }
  absl::optional<CodecInst> GetDecoder(int payload_type) const override {
    auto it = decoders.find(payload_type);
    if (it == decoders.end()) return absl::nullopt;
    return it->second;
  }
  absl::optional<AudioCodecFormat> GetDecoderFormat(int payload_type) const override {
    auto it = formats.find(payload_type);
    if (it == formats.end()) return absl::nullopt;
    return it->second;
  }
  void FlushBuffers() override {}
  void PacketBufferStatistics(int*, int*) const override {}
  void EnableNack(size_t) override {}
  void DisableNack() override {}
  std::vector<uint16_t> GetNackList(int64_t) const override { return {7, 8}; }
  std::vector<uint32_t> LastDecodedTimestamps() const override { return {}; }
  int SyncBufferSizeMs() const override { return 0; }

  std::vector<Insert> inserts;
  int empty_inserts = 0;
  int insert_result = 0;
  int get_audio_result = 0;
  int remove_result = 0;
  int removals = 0;
  int rate_hz = 16000;
  size_t channels = 1;
  bool muted_output = false;
  AudioFrame::SpeechType speech_type = AudioFrame::kNormalSpeech;
  std::map<int, CodecInst> decoders;
  std::map<int, AudioCodecFormat> formats;
  std::vector<std::pair<int, int>> registrations;
  NetEqNetworkStatistics network_statistics;
  NetEqLifetimeStatistics lifetime_statistics;
};

class AcmReceiverTest : public ::testing::Test {
 protected:
  AcmReceiverTest() : clock_(0) {
    auto neteq = std::make_unique<FakeNetEq>();
    neteq_ = neteq.get();
    receiver_ = std::make_unique<AcmReceiver>(std::move(neteq), &clock_);
    neteq_->decoders.emplace(111, MakeCodec(111, "opus", 48000, 2));
    neteq_->decoders.emplace(0, MakeCodec(0, "PCMU", 8000, 1));
    neteq_->decoders.emplace(13, MakeCodec(13, "CN", 8000, 1));
    neteq_->decoders.emplace(127, MakeCodec(127, "red", 8000, 1));
    neteq_->formats.emplace(111, AudioCodecFormat("opus", 48000, 2));
  }

  int Insert(uint8_t payload_type, std::vector<uint8_t> payload = {0x6F, 1, 2, 3}) {
    ReceivedPacketHeader header;
    header.payload_type = payload_type;
    return receiver_->InsertPacket(header,
                                   rtc::ArrayView<const uint8_t>(payload.data(), payload.size()));
  }

  SimulatedClock clock_;
  FakeNetEq* neteq_;
  std::unique_ptr<AcmReceiver> receiver_;
};

TEST_F(AcmReceiverTest, RedIsAttributedToItsFirstBlocksCodec) {
  // First block header byte 0x6F: payload type 111 (Opus).
  ASSERT_EQ(0, Insert(127, {0x80 | 111, 0, 0, 5, 111, 1, 2}));
  CodecInst codec;
  ASSERT_EQ(0, receiver_->LastAudioCodec(&codec));
  EXPECT_EQ(111, codec.pltype);
  EXPECT_EQ(48000, receiver_->last_packet_sample_rate_hz());
  ASSERT_TRUE(receiver_->LastAudioFormat());
  EXPECT_EQ("opus", receiver_->LastAudioFormat()->name);
  // An unregistered first block: refused, NetEq not called.
  const size_t inserts = neteq_->inserts.size();
  EXPECT_EQ(-1, Insert(127, {0x80 | 96, 0, 0, 5, 96}));
  EXPECT_EQ(-1, Insert(98));
  EXPECT_EQ(inserts, neteq_->inserts.size());
}

TEST_F(AcmReceiverTest, ComfortNoiseAfterStereoIsDropped) {
  ASSERT_EQ(0, Insert(13));  // before any audio codec: inserted
  ASSERT_EQ(1u, neteq_->inserts.size());
  CodecInst codec;
  EXPECT_EQ(-1, receiver_->LastAudioCodec(&codec));  // comfort noise is not remembered
  ASSERT_EQ(0, Insert(111));
  ASSERT_EQ(0, Insert(13));
  EXPECT_EQ(2u, neteq_->inserts.size());  // dropped after stereo Opus
  ASSERT_EQ(0, Insert(0));
  ASSERT_EQ(0, Insert(13));
  EXPECT_EQ(4u, neteq_->inserts.size());  // inserted after mono PCMU
}

TEST_F(AcmReceiverTest, ReceiveTimestampsFromThe26BitClock) {
  clock_.AdvanceTimeMilliseconds((int64_t{1} << 26) * 3 + 5);
  ASSERT_EQ(0, Insert(111));
  EXPECT_EQ(240u, neteq_->inserts.back().receive_timestamp);
  ASSERT_EQ(0, Insert(0));
  EXPECT_EQ(40u, neteq_->inserts.back().receive_timestamp);
}

TEST_F(AcmReceiverTest, EmptyAndFailedInserts) {
  EXPECT_EQ(0, Insert(111, {}));
  EXPECT_EQ(1, neteq_->empty_inserts);
  EXPECT_TRUE(neteq_->inserts.empty());
  neteq_->insert_result = -1;
  EXPECT_EQ(-1, Insert(111));
}

TEST_F(AcmReceiverTest, RateChangePrimesTheResamplerAndCounts) {
  AudioFrame frame;
  bool muted = false;
  ASSERT_EQ(0, receiver_->GetAudio(-1, &frame, &muted));
  EXPECT_EQ(160u, frame.samples_per_channel_);
  EXPECT_EQ(16000, frame.sample_rate_hz_);
  ASSERT_EQ(0, receiver_->GetAudio(48000, &frame, &muted));
  EXPECT_EQ(480u, frame.samples_per_channel_);
  EXPECT_EQ(48000, frame.sample_rate_hz_);
  // Primed with the previous (same) ramp: the output is not a fade from
  // silence but already near the ramp's level at its start.
  EXPECT_GT(frame.ReadSamples()[10], 50);

  neteq_->speech_type = AudioFrame::kPLC;
  ASSERT_EQ(0, receiver_->GetAudio(16000, &frame, &muted));
  neteq_->speech_type = AudioFrame::kCNG;
  ASSERT_EQ(0, receiver_->GetAudio(16000, &frame, &muted));
  neteq_->speech_type = AudioFrame::kPLCCNG;
  neteq_->muted_output = true;
  ASSERT_EQ(0, receiver_->GetAudio(48000, &frame, &muted));
  EXPECT_TRUE(muted);
  AudioDecodingCallStats stats;
  receiver_->GetDecodingCallStatistics(&stats);
  EXPECT_EQ(5, stats.calls_to_neteq);
  EXPECT_EQ(2, stats.decoded_normal);
  EXPECT_EQ(1, stats.decoded_plc);
  EXPECT_EQ(1, stats.decoded_cng);
  EXPECT_EQ(1, stats.decoded_plc_cng);
  EXPECT_EQ(1, stats.decoded_muted_output);

  neteq_->get_audio_result = -1;
  EXPECT_EQ(-1, receiver_->GetAudio(-1, &frame, &muted));
}

TEST_F(AcmReceiverTest, CodecRegistration) {
  // The same format again changes nothing.
  EXPECT_TRUE(receiver_->AddCodec(111, AudioCodecFormat("OPUS", 48000, 2)));
  EXPECT_EQ(0, neteq_->removals);
  EXPECT_TRUE(receiver_->AddCodec(111, AudioCodecFormat("opus", 48000, 1)));
  EXPECT_EQ(1, neteq_->removals);
  neteq_->remove_result = -1;
  EXPECT_FALSE(receiver_->AddCodec(96, AudioCodecFormat("pcma", 8000, 1)));
  EXPECT_EQ(-1, receiver_->AddCodec(-1, 96, 1, 8000, nullptr, "external"));
  neteq_->remove_result = 0;
  EXPECT_EQ(0, receiver_->AddCodec(-1, 96, 1, 8000, nullptr, "external"));
  ASSERT_FALSE(neteq_->registrations.empty());
  EXPECT_EQ(27, neteq_->registrations.back().second);

  // Removing the last audio codec forgets it.
  ASSERT_EQ(0, Insert(0));
  CodecInst codec;
  ASSERT_EQ(0, receiver_->LastAudioCodec(&codec));
  EXPECT_EQ(0, receiver_->RemoveCodec(13));
  EXPECT_EQ(0, receiver_->LastAudioCodec(&codec));
  EXPECT_EQ(0, receiver_->RemoveCodec(0));
  EXPECT_EQ(-1, receiver_->LastAudioCodec(&codec));
  EXPECT_FALSE(receiver_->last_packet_sample_rate_hz());
  neteq_->remove_result = -1;
  EXPECT_EQ(-1, receiver_->RemoveCodec(111));
}

TEST_F(AcmReceiverTest, DelaysAndStatistics) {
  EXPECT_EQ(0, receiver_->SetMinimumDelay(100));
  EXPECT_EQ(-1, receiver_->SetMinimumDelay(20000));
  EXPECT_EQ(-1, receiver_->SetMaximumDelay(-5));
  EXPECT_EQ(0, receiver_->ResetInitialDelay());
  EXPECT_EQ(60, receiver_->TargetDelayMs());
  EXPECT_EQ(40, receiver_->FilteredCurrentDelayMs());
  EXPECT_EQ(1234u, receiver_->GetPlayoutTimestamp());
  EXPECT_EQ(0, receiver_->EnableNack(100));
  EXPECT_EQ((std::vector<uint16_t>{7, 8}), receiver_->GetNackList(50));

  neteq_->network_statistics.jitter_peaks_found = 1;
  neteq_->network_statistics.expand_rate = 1638;
  neteq_->network_statistics.clockdrift_ppm = -12;
  neteq_->network_statistics.added_zero_samples = 33;
  neteq_->lifetime_statistics.concealed_samples = 4800;
  neteq_->lifetime_statistics.voice_concealed_samples = 99;
  NetworkStatistics stats;
  receiver_->GetNetworkStatistics(&stats);
  EXPECT_TRUE(stats.jitter_peaks_found);
  EXPECT_EQ(1638, stats.expand_rate);
  EXPECT_EQ(-12, stats.clockdrift_ppm);
  EXPECT_EQ(33u, stats.added_zero_samples);
  EXPECT_EQ(4800u, stats.concealed_samples);
}

// Every field of NetEq's records reaches the module's record unchanged
// (distinct values, so a field copied from the wrong source shows).
TEST_F(AcmReceiverTest, NetworkStatisticsCopyEveryNetEqField) {
  NetEqNetworkStatistics& n = neteq_->network_statistics;
  n.current_buffer_size_ms = 1;
  n.preferred_buffer_size_ms = 2;
  n.jitter_peaks_found = 1;
  n.packet_loss_rate = 4;
  n.expand_rate = 5;
  n.expanded_speech_samples = 6;
  n.expanded_noise_samples = 7;
  n.samples_since_report = 8;
  n.speech_expand_rate = 9;
  n.preemptive_rate = 10;
  n.accelerate_rate = 11;
  n.secondary_decoded_rate = 12;
  n.secondary_discarded_rate = 13;
  n.clockdrift_ppm = -14;
  n.added_zero_samples = 15;
  n.first_decoded_sequence_number = 16;
  n.last_decoded_sequence_number = 17;
  n.mean_waiting_time_ms = 18;
  n.median_waiting_time_ms = 19;
  n.min_waiting_time_ms = 20;
  n.max_waiting_time_ms = 21;
  NetEqLifetimeStatistics& l = neteq_->lifetime_statistics;
  l.total_samples_received = 22;
  l.concealed_samples = 23;
  l.concealment_events = 24;
  l.jitter_buffer_delay_ms = 25;
  NetworkStatistics s;
  receiver_->GetNetworkStatistics(&s);
  EXPECT_EQ(s.current_buffer_size_ms, 1);
  EXPECT_EQ(s.preferred_buffer_size_ms, 2);
  EXPECT_TRUE(s.jitter_peaks_found);
  EXPECT_EQ(s.packet_loss_rate, 4);
  EXPECT_EQ(s.expand_rate, 5);
  EXPECT_EQ(s.expanded_speech_samples, 6u);
  EXPECT_EQ(s.expanded_noise_samples, 7u);
  EXPECT_EQ(s.samples_since_report, 8u);
  EXPECT_EQ(s.speech_expand_rate, 9);
  EXPECT_EQ(s.preemptive_rate, 10);
  EXPECT_EQ(s.accelerate_rate, 11);
  EXPECT_EQ(s.secondary_decoded_rate, 12);
  EXPECT_EQ(s.secondary_discarded_rate, 13);
  EXPECT_EQ(s.clockdrift_ppm, -14);
  EXPECT_EQ(s.added_zero_samples, 15u);
  EXPECT_EQ(s.first_decoded_sequence_number, 16);
  EXPECT_EQ(s.last_decoded_sequence_number, 17);
  EXPECT_EQ(s.mean_waiting_time_ms, 18);
  EXPECT_EQ(s.median_waiting_time_ms, 19);
  EXPECT_EQ(s.min_waiting_time_ms, 20);
  EXPECT_EQ(s.max_waiting_time_ms, 21);
  EXPECT_EQ(s.total_samples_received, 22u);
  EXPECT_EQ(s.concealed_samples, 23u);
  EXPECT_EQ(s.concealment_events, 24u);
  EXPECT_EQ(s.jitter_buffer_delay_ms, 25u);
}

// A record not yet filled reads as NetEq's "nothing decoded, no waiting
// time" rather than as sequence number 0 and a 0 ms wait.
TEST(NetworkStatisticsTest, UnfilledRecordSaysNothingDecoded) {
  const NetworkStatistics module_record;
  const NetEqNetworkStatistics neteq_record;
  for (uint16_t first :
       {module_record.first_decoded_sequence_number, neteq_record.first_decoded_sequence_number}) {
    EXPECT_EQ(first, 0xFFFF);
  }
  for (int32_t wait : {module_record.mean_waiting_time_ms, module_record.median_waiting_time_ms,
                       module_record.min_waiting_time_ms, module_record.max_waiting_time_ms}) {
    EXPECT_EQ(wait, -1);
  }
}

// The receiver built from the module configuration runs a real NetEq: a
// 16 kHz L16 tone comes out at the 48 kHz the caller asks for.
TEST(AcmReceiverWithNetEqTest, ConfigurationBuildsNetEqThatDecodesAndResamples) {
  SimulatedClock clock(1000);
  AudioCodingModule::Config config(CreateBuiltinAudioDecoderFactory());
  EXPECT_TRUE(config.neteq_config.enable_post_decode_vad);
  config.clock = &clock;
  AcmReceiver receiver(config);
  ASSERT_TRUE(receiver.AddCodec(96, AudioCodecFormat("L16", 16000, 1)));
  AudioFrame frame;
  bool muted = true;
  int peak = 0;
  for (int k = 0; k < 30; ++k) {
    std::vector<uint8_t> payload;
    for (int i = 0; i < 160; ++i) {
      const int n = k * 160 + i;
      const int16_t s = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 500.0 * n / 16000.0));
      payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
      payload.push_back(static_cast<uint8_t>(s & 0xFF));
    }
    ReceivedPacketHeader header;
    header.payload_type = 96;
    header.sequence_number = static_cast<uint16_t>(k);
    header.timestamp = static_cast<uint32_t>(k * 160);
    header.ssrc = 5;
    ASSERT_EQ(receiver.InsertPacket(header,
                                    rtc::ArrayView<const uint8_t>(payload.data(), payload.size())),
              0);
    clock.AdvanceTimeMilliseconds(10);
    ASSERT_EQ(receiver.GetAudio(48000, &frame, &muted), 0);
    EXPECT_FALSE(muted);
    EXPECT_EQ(frame.sample_rate_hz_, 48000);
    EXPECT_EQ(frame.samples_per_channel_, 480u);
    if (k < 5) continue;
    const int16_t* samples = frame.ReadSamples();
    for (size_t i = 0; i < frame.samples_per_channel_; ++i) {
      peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
  }
  EXPECT_GT(peak, 7000);
  EXPECT_LT(peak, 8400);
  EXPECT_EQ(receiver.last_output_sample_rate_hz(), 16000);
  ASSERT_TRUE(receiver.LastAudioFormat());
  EXPECT_EQ(receiver.LastAudioFormat()->name, "L16");
  NetworkStatistics stats;
  receiver.GetNetworkStatistics(&stats);
  EXPECT_EQ(stats.last_decoded_sequence_number, 29);
  EXPECT_EQ(stats.packet_loss_rate, 0);
  AudioDecodingCallStats call_stats;
  receiver.GetDecodingCallStatistics(&call_stats);
  EXPECT_EQ(call_stats.calls_to_neteq, 30);
  EXPECT_GE(call_stats.decoded_normal, 29);
}

}  // namespace
}  // namespace acm2
}  // namespace webrtc
