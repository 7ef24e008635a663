// NetEq against its own recorded runs: streams played through a jitter
// buffer on a simulated clock, every output sample, every block's labels and
// every statistic folded into one hash per run and compared with the hash
// the same run gave when recorded. Any change to what NetEq plays or reports
// for the same input fails it; a deliberate change records new hashes (the
// failure message prints them).
//
// The Opus runs use the neteq_bench clip (the same signal, encoder settings
// and loss masks) as recorded in the tree, since libopus encodes it to
// slightly different packets on different processors
// (testing/neteq/gliding_tones_recording.h); the L16 runs need no codec
// arithmetic at all. The
// jittery schedules drive merge, accelerate, pre-emptive expansion and
// concealment, the clean ones the normal path.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"
#include "testing/audio/audio_peers.h"
#include "testing/neteq/gliding_tones_clip.h"
#include "testing/neteq/gliding_tones_recording.h"
#include "testing/neteq/neteq_peers.h"
#include "testing/neteq/packet_schedule.h"

namespace webrtc {
namespace {

constexpr size_t kChannels = qovix::testing::kGlidingTonesChannels;
constexpr size_t kClipPackets = qovix::testing::kGlidingTonesPackets;
constexpr uint32_t kPacketSamples = qovix::testing::kGlidingTonesPacketSamples;

// The bench's signal and its recorded packets: 64 kbps stereo Opus, 20 ms
// each (empty when the recording cannot be read).
std::vector<int16_t> BenchSignal() { return qovix::testing::glidingTonesSignal(); }
const std::vector<std::vector<uint8_t>>& OpusPackets() {
  static const std::vector<std::vector<uint8_t>>* const kRecorded = [] {
    auto* packets = new std::vector<std::vector<uint8_t>>();
    std::string error;
    if (!qovix::testing::readGlidingTonesRecording(packets, &error)) {
      ADD_FAILURE() << error;
      packets->clear();
    }
    return packets;
  }();
  return *kRecorded;
}

// The same signal as 20 ms L16 packets (big-endian samples).
const std::vector<std::vector<uint8_t>>& L16Packets() {
  static const std::vector<std::vector<uint8_t>>* const kPackets = [] {
    auto* out = new std::vector<std::vector<uint8_t>>();
    const std::vector<int16_t> pcm = BenchSignal();
    const size_t block = kPacketSamples * kChannels;
    for (size_t offset = 0; offset + block <= pcm.size(); offset += block) {
      std::vector<uint8_t> payload;
      for (size_t i = 0; i < block; ++i) {
        const uint16_t sample = static_cast<uint16_t>(pcm[offset + i]);
        payload.push_back(static_cast<uint8_t>(sample >> 8));
        payload.push_back(static_cast<uint8_t>(sample & 0xFF));
      }
      out->push_back(std::move(payload));
    }
    return out;
  }();
  return *kPackets;
}

// The bench's loss mask at `percent` random loss.
std::vector<bool> BenchLossMask(int percent, size_t packets) {
  return qovix::testing::glidingTonesLossMask(percent, packets);
}

// FNV-1a over every value fed to it.
class RunHash {
 public:
  template <typename T>
  void Add(T value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
      hash_ ^= (bits >> (8 * i)) & 0xFF;
      hash_ *= 1099511628211ull;
    }
  }
  void AddSamples(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const uint16_t sample = static_cast<uint16_t>(samples[i]);
      hash_ ^= sample & 0xFF;
      hash_ *= 1099511628211ull;
      hash_ ^= sample >> 8;
      hash_ *= 1099511628211ull;
    }
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

enum class Codec { kOpus, kL16 };
enum class Network { kBenchMask, kJittery };

struct GoldenRun {
  const char* name;
  Codec codec;
  Network network;
  int loss_percent;        // kBenchMask: the bench's mask
  uint32_t schedule_seed;  // kJittery
  bool vad;
  bool muted_state;
  uint64_t recorded_hash;
  // Debian's i386 and amd64 builds of libopus round their floating-point
  // arithmetic differently, so the Opus runs' samples differ in their last
  // bits on 32-bit x86: their hashes there (0: the same).
  uint64_t recorded_hash_i386 = 0;
};

void PrintTo(const GoldenRun& run, std::ostream* os) { *os << run.name; }

// The jittery network: losses, bursts, reordering, a delay switched on and
// off, and the sender's clock running fast, so that every time-scaling and
// concealment path runs.
qovix::testing::PacketSchedule JitterySchedule(size_t packets, uint32_t seed) {
  qovix::testing::PacketScheduleOptions options;
  options.seed = seed;
  options.base_delay_ms = 30;
  options.loss_rate = 0.05;
  options.burst_rate = 0.01;
  options.burst_length = 4;
  options.reorder_rate = 0.03;
  options.jitter_step_ms = 80;
  options.jitter_step_period_ms = 3000;
  options.clock_drift = 0.01;
  return qovix::testing::makePacketSchedule(packets, options);
}

// Which of the signal paths a run went through.
struct PathsSeen {
  bool expand = false;
  bool accelerate = false;
  bool preemptive_expand = false;
};

void AddNetworkStatistics(NetEq* neteq, RunHash* hash, PathsSeen* seen) {
  NetEqNetworkStatistics stats;
  hash->Add(neteq->NetworkStatistics(&stats));
  hash->Add(stats.current_buffer_size_ms);
  hash->Add(stats.preferred_buffer_size_ms);
  hash->Add(stats.jitter_peaks_found);
  hash->Add(stats.packet_loss_rate);
  hash->Add(stats.expand_rate);
  hash->Add(stats.expanded_speech_samples);
  hash->Add(stats.expanded_noise_samples);
  hash->Add(stats.samples_since_report);
  hash->Add(stats.speech_expand_rate);
  hash->Add(stats.preemptive_rate);
  hash->Add(stats.accelerate_rate);
  hash->Add(stats.secondary_decoded_rate);
  hash->Add(stats.secondary_discarded_rate);
  hash->Add(stats.clockdrift_ppm);
  hash->Add(stats.added_zero_samples);
  hash->Add(stats.first_decoded_sequence_number);
  hash->Add(stats.last_decoded_sequence_number);
  hash->Add(stats.mean_waiting_time_ms);
  hash->Add(stats.median_waiting_time_ms);
  hash->Add(stats.min_waiting_time_ms);
  hash->Add(stats.max_waiting_time_ms);
  seen->expand |= stats.expand_rate > 0;
  seen->accelerate |= stats.accelerate_rate > 0;
  seen->preemptive_expand |= stats.preemptive_rate > 0;
}

// Everything a caller can see after one block.
void AddBlock(NetEq* neteq, const AudioFrame& frame, int result, bool muted, RunHash* hash) {
  hash->Add(result);
  hash->Add(muted);
  hash->Add(frame.IsMuted());
  hash->Add(frame.timestamp_);
  hash->Add(frame.samples_per_channel_);
  hash->Add(frame.sample_rate_hz_);
  hash->Add(frame.num_channels_);
  hash->Add(frame.speech_type_);
  hash->Add(frame.vad_activity_);
  hash->AddSamples(frame.ReadSamples(), frame.samples_per_channel_ * frame.num_channels_);
  const absl::optional<uint32_t> playout = neteq->GetPlayoutTimestamp();
  hash->Add(playout.has_value());
  hash->Add(playout.value_or(0));
  hash->Add(neteq->last_output_sample_rate_hz());
  hash->Add(neteq->TargetDelayMs());
  hash->Add(neteq->CurrentDelayMs());
  hash->Add(neteq->FilteredCurrentDelayMs());
  hash->Add(neteq->SyncBufferSizeMs());
  for (uint32_t timestamp : neteq->LastDecodedTimestamps()) hash->Add(timestamp);
  int packets = 0;
  int max_packets = 0;
  neteq->PacketBufferStatistics(&packets, &max_packets);
  hash->Add(packets);
  hash->Add(max_packets);
  const NetEqLifetimeStatistics lifetime = neteq->GetLifetimeStatistics();
  hash->Add(lifetime.total_samples_received);
  hash->Add(lifetime.concealed_samples);
  hash->Add(lifetime.concealment_events);
  hash->Add(lifetime.jitter_buffer_delay_ms);
  hash->Add(lifetime.voice_concealed_samples);
}

// Plays `run` for 24 s (the 10 s clip and more of it, its RTP numbers
// running on) and hashes what came out.
uint64_t Play(const GoldenRun& run, PathsSeen* seen) {
  const std::vector<std::vector<uint8_t>>& clip =
      run.codec == Codec::kOpus ? OpusPackets() : L16Packets();
  if (clip.size() != kClipPackets) return 0;
  NetEq::Config config;
  config.sample_rate_hz = 48000;
  config.enable_post_decode_vad = run.vad;
  config.enable_muted_state = run.muted_state;
  std::unique_ptr<NetEq> neteq = NetEq::Create(config, CreateBuiltinAudioDecoderFactory());
  const uint8_t payload_type = run.codec == Codec::kOpus ? 111 : 96;
  const AudioCodecFormat format = run.codec == Codec::kOpus
                                      ? AudioCodecFormat("opusfb", 48000, kChannels)
                                      : AudioCodecFormat("L16", 48000, kChannels);
  if (!neteq->RegisterPayloadType(payload_type, format)) return 0;

  constexpr size_t kStreamPackets = 1200;  // 24 s
  ReceivedPacketHeader header;
  header.payload_type = payload_type;
  header.ssrc = 0x5EED;
  RunHash hash;
  auto insert = [&](size_t index, int64_t now_ms) {
    const std::vector<uint8_t>& payload = clip[index % clip.size()];
    header.sequence_number = static_cast<uint16_t>(index + 65000);  // wraps early
    header.timestamp = static_cast<uint32_t>(index * kPacketSamples + 12345);
    const uint32_t receive_timestamp = static_cast<uint32_t>(now_ms * 48);
    hash.Add(index);
    hash.Add(neteq->InsertPacket(header, payload.data(), payload.size(), receive_timestamp));
  };

  std::vector<bool> lost;
  std::vector<qovix::testing::PacketArrival> arrivals;
  if (run.network == Network::kBenchMask) {
    // As the bench feeds it: a packet every other 10 ms tick.
    lost = BenchLossMask(run.loss_percent, clip.size());
    for (size_t i = 0; i < kStreamPackets; ++i) {
      if (!lost[i % clip.size()]) arrivals.push_back({i, static_cast<int64_t>(20 * i)});
    }
  } else {
    arrivals = JitterySchedule(kStreamPackets, run.schedule_seed).arrivals;
  }
  const int64_t end_ms = 20 * static_cast<int64_t>(kStreamPackets) + 500;
  AudioFrame frame;
  size_t next = 0;
  for (int64_t now_ms = 0; now_ms < end_ms; now_ms += 10) {
    while (next < arrivals.size() && arrivals[next].arrival_ms <= now_ms) {
      insert(arrivals[next].index, now_ms);
      ++next;
    }
    bool muted = false;
    const int result = neteq->GetAudio(&frame, &muted);
    AddBlock(neteq.get(), frame, result, muted, &hash);
    if (now_ms % 1000 == 990) AddNetworkStatistics(neteq.get(), &hash, seen);
  }
  RtcpStatistics rtcp;
  neteq->GetRtcpStatisticsNoReset(&rtcp);
  hash.Add(rtcp.fraction_lost);
  hash.Add(rtcp.packets_lost);
  hash.Add(rtcp.extended_highest_sequence_number);
  hash.Add(rtcp.jitter);
  return hash.value();
}

class NetEqGoldenTest : public ::testing::TestWithParam<GoldenRun> {};

TEST_P(NetEqGoldenTest, PlaysAndReportsAsRecorded) {
  const GoldenRun& run = GetParam();
  ASSERT_EQ(OpusPackets().size(), kClipPackets) << "the clip's recording could not be read";
  PathsSeen seen;
  const uint64_t hash = Play(run, &seen);
  if (run.network == Network::kJittery) {
    // Otherwise the run no longer guards the time-scaling paths.
    EXPECT_TRUE(seen.expand);
    EXPECT_TRUE(seen.accelerate);
    EXPECT_TRUE(seen.preemptive_expand);
  }
  if (run.loss_percent > 0) {
    EXPECT_TRUE(seen.expand);
  }
#if defined(__i386__)
  const uint64_t recorded =
      run.recorded_hash_i386 != 0 ? run.recorded_hash_i386 : run.recorded_hash;
#else
  const uint64_t recorded = run.recorded_hash;
#endif
  EXPECT_EQ(hash, recorded) << run.name << " now hashes to 0x" << std::hex << hash;
}

// The recording is this clip as this encoder makes it: decoded, it follows
// the clip as closely as a fresh encode of it on this machine does (a stale
// recording, of another signal or other settings, does not), even where this
// processor rounds differently from the one that recorded it.
TEST(NetEqGoldenClipTest, TheRecordingIsTheClipAsOurEncoderMakesIt) {
  const std::vector<std::vector<uint8_t>> fresh = qovix::testing::glidingTonesOpusPackets();
  ASSERT_EQ(fresh.size(), kClipPackets);
  ASSERT_EQ(OpusPackets().size(), kClipPackets);
  const std::vector<int16_t> signal = BenchSignal();
  // Opus holds the signal back by its look-ahead: 302 samples a channel.
  constexpr size_t kDelay = 302 * kChannels;
  auto fidelity = [&](const std::vector<std::vector<uint8_t>>& payloads) {
    std::vector<qovix::testing::StreamPacket> packets;
    for (size_t i = 0; i < payloads.size(); ++i) {
      qovix::testing::StreamPacket packet;
      packet.timestamp = static_cast<uint32_t>(i * kPacketSamples);
      packet.payload = payloads[i];
      packets.push_back(std::move(packet));
    }
    const std::vector<int16_t> decoded = qovix::testing::decodeWithLibopus(packets, kChannels);
    if (decoded.size() != signal.size()) return -100.0;
    return qovix::testing::snrDb(signal.data(), decoded.data() + kDelay, signal.size() - kDelay);
  };
  const double recorded = fidelity(OpusPackets());
  const double now = fidelity(fresh);
  std::printf("against the clip: the recording %.2f dB, a fresh encode %.2f dB\n", recorded, now);
  EXPECT_GT(recorded, 6);
  EXPECT_NEAR(recorded, now, 1.0) << "the recording no longer matches the clip: record it again";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NetEqGoldenTest,
    ::testing::Values(GoldenRun{"OpusBenchLoss0", Codec::kOpus, Network::kBenchMask, 0, 0, false,
                                false, 0x476499746d0f257full, 0x0d705fc9d543abe1ull},
                      GoldenRun{"OpusBenchLoss10", Codec::kOpus, Network::kBenchMask, 10, 0, false,
                                false, 0xa652d41d983b4373ull, 0xa3ebd865f51425cfull},
                      GoldenRun{"OpusBenchLoss20", Codec::kOpus, Network::kBenchMask, 20, 0, false,
                                false, 0xd7eb595728c38f49ull, 0x431b2a5ff47fe502ull},
                      GoldenRun{"OpusJittery", Codec::kOpus, Network::kJittery, 0, 7, false, false,
                                0x909805f027c2a02cull, 0xf2fe8452cb157453ull},
                      GoldenRun{"OpusJitteryVadMuted", Codec::kOpus, Network::kJittery, 0, 8, true,
                                true, 0x5879860e49224cbaull, 0x206440052ab58381ull},
                      GoldenRun{"L16BenchLoss0", Codec::kL16, Network::kBenchMask, 0, 0, false,
                                false, 0x59aef3fedea18692ull},
                      GoldenRun{"L16BenchLoss20", Codec::kL16, Network::kBenchMask, 20, 0, false,
                                false, 0xc20d19a59b2041c3ull},
                      GoldenRun{"L16Jittery", Codec::kL16, Network::kJittery, 0, 9, false, false,
                                0x1bb8a2246d9b6cc4ull},
                      GoldenRun{"L16JitteryVad", Codec::kL16, Network::kJittery, 0, 10, true, false,
                                0xdfd62dc79911a1b3ull}),
    [](const ::testing::TestParamInfo<GoldenRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
