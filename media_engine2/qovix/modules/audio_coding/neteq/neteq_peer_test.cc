// NetEq against its peers: bare libopus decoding the packets of our Opus
// encoder and of GStreamer's opusenc (FEC and DTX on), a scripted lossy and
// jittery network scored by segmental SNR against the clean decode, and
// ffmpeg-made AAC (ADTS) and G.711 streams against ffmpeg's own decoding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "testing/audio/audio_peers.h"
#include "testing/audio/segmental_snr.h"
#include "testing/neteq/g711_test_decoder.h"
#include "testing/neteq/neteq_peers.h"
#include "testing/neteq/neteq_player.h"
#include "testing/neteq/packet_schedule.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using ::qovix::testing::alignedSegmentalSnr;
using ::qovix::testing::channelOf;
using ::qovix::testing::decodeWithLibopus;
using ::qovix::testing::encodeWithGstreamerOpus;
using ::qovix::testing::encodeWithOurOpus;
using ::qovix::testing::findMatchingDelay;
using ::qovix::testing::firstAbove;
using ::qovix::testing::makePacketSchedule;
using ::qovix::testing::OpusStreamOptions;
using ::qovix::testing::PacketSchedule;
using ::qovix::testing::PacketScheduleOptions;
using ::qovix::testing::Playout;
using ::qovix::testing::PlayoutOptions;
using ::qovix::testing::playThroughNetEq;
using ::qovix::testing::readRawPcm;
using ::qovix::testing::runAudioPeer;
using ::qovix::testing::ScopedTempDir;
using ::qovix::testing::SegmentalSnr;
using ::qovix::testing::SegmentalSnrOptions;
using ::qovix::testing::StreamPacket;

std::unique_ptr<NetEq> MakeNetEq(const NetEq::Config& config) {
  return NetEq::Create(config, CreateBuiltinAudioDecoderFactory());
}

// espeak-ng speech at `rate`, with a second of silence between two sentences
// (long enough for DTX to start).
std::vector<int16_t> Speech(int rate) {
  ScopedTempDir dir("neteq_speech");
  std::vector<int16_t> all;
  for (const char* text : {"The jitter buffer plays every packet once, in order.",
                           "Lost packets are concealed and late ones merged."}) {
    const std::string wav = dir.path() + "/speech.wav";
    const std::string raw = dir.path() + "/speech.raw";
    if (!runAudioPeer({"espeak-ng", "-v", "en", "-s", "160", "-w", wav, text})) return {};
    // Repeatable mode: sox dithers with a fresh seed otherwise.
    std::vector<std::string> convert = {"sox", "-R", wav};
    for (const std::string& option : ::qovix::testing::rawPcmFormat(rate, 1)) {
      convert.push_back(option);
    }
    convert.push_back(raw);
    std::vector<int16_t> part;
    if (!runAudioPeer(convert) || !readRawPcm(raw, &part)) return {};
    all.insert(all.end(), part.begin(), part.end());
    all.insert(all.end(), static_cast<size_t>(rate), 0);
  }
  return all;
}

// Left: the speech; right: a 500 Hz tone under it.
std::vector<int16_t> StereoOf(const std::vector<int16_t>& mono) {
  const std::vector<int16_t> tone = ::qovix::testing::Tone(48000, 1, mono.size(), 500, 4000);
  std::vector<int16_t> stereo;
  stereo.reserve(2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    stereo.push_back(mono[i]);
    stereo.push_back(static_cast<int16_t>(tone[i] + mono[i] / 2));
  }
  return stereo;
}

NetEq::Config Config(int rate, bool stretch) {
  NetEq::Config config;
  config.sample_rate_hz = rate;
  config.disallow_time_stretching = !stretch;
  return config;
}

// Once playout has started (its first block may be faded in), every channel
// of `played` equals `reference` sample for sample (within `tolerance`) up
// to the reference's end; with `min_snr_db` above 0 the delay is the first
// that matches a block within `tolerance`, and the two agree to that figure
// instead (for decoders that compute differently).
void ExpectSameAfterStart(const std::vector<int16_t>& reference, const Playout& playout,
                          size_t channels, int tolerance, double min_snr_db = 0) {
  ASSERT_EQ(playout.channels, channels);
  for (size_t channel = 0; channel < channels; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    const std::vector<int16_t> played = channelOf(playout.audio, channels, channel);
    const std::vector<int16_t> clean = channelOf(reference, channels, channel);
    const size_t block = static_cast<size_t>(playout.sample_rate_hz / 100);
    const size_t start = firstAbove(played, 0) + block;
    const long delay = findMatchingDelay(clean, played, start, block, 10 * block, tolerance);
    ASSERT_GE(delay, 0) << "no delay makes the played audio match the reference";
    // The last block before the stream ends is cross-faded into the
    // concealment that follows it.
    const size_t end = std::min(played.size(), clean.size() + static_cast<size_t>(delay)) - block;
    ASSERT_GT(end, start + clean.size() / 2) << "too little played";
    if (min_snr_db > 0) {
      double signal = 0;
      double error = 0;
      for (size_t n = start; n < end; ++n) {
        const double want = clean[n - static_cast<size_t>(delay)];
        signal += want * want;
        error += (played[n] - want) * (played[n] - want);
      }
      EXPECT_GE(10 * std::log10(signal / std::max(error, 1.0)), min_snr_db) << "delay " << delay;
      continue;
    }
    size_t differing = 0;
    size_t first_difference = 0;
    for (size_t n = start; n < end; ++n) {
      if (std::abs(played[n] - clean[n - static_cast<size_t>(delay)]) > tolerance) {
        if (differing++ == 0) first_difference = n;
      }
    }
    EXPECT_EQ(differing, 0u) << "first at played sample " << first_difference << " of " << end
                             << ", delay " << delay;
  }
}

void ExpectCleanPlayout(const Playout& playout) {
  EXPECT_EQ(playout.failed_inserts, 0u);
  EXPECT_EQ(playout.failed_gets, 0u);
  EXPECT_EQ(playout.wrong_length_blocks, 0u);
  // Mono until the first packet tells the stream's layout.
  EXPECT_LE(playout.layout_changes, 1u);
}

class NetEqOpusPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { speech_ = new std::vector<int16_t>(Speech(48000)); }
  static void TearDownTestSuite() {
    delete speech_;
    speech_ = nullptr;
  }
  void SetUp() override { ASSERT_GT(speech_->size(), 48000u * 3) << "no speech from espeak-ng"; }

  static std::vector<int16_t>* speech_;
};
std::vector<int16_t>* NetEqOpusPeerTest::speech_ = nullptr;

TEST_F(NetEqOpusPeerTest, OurOpusPacketsPlayAsBareLibopusDecodesThem) {
  struct Case {
    size_t channels;
    int bitrate_bps;
    bool fec;
  };
  for (const Case& c : {Case{1, 32000, false}, Case{1, 24000, true}, Case{2, 64000, false}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bitrate_bps));
    const std::vector<int16_t> pcm = c.channels == 1 ? *speech_ : StereoOf(*speech_);
    OpusStreamOptions options;
    options.channels = c.channels;
    options.bitrate_bps = c.bitrate_bps;
    options.fec = c.fec;
    options.expected_loss = c.fec ? 0.1f : 0;
    const std::vector<StreamPacket> packets = encodeWithOurOpus(pcm, options);
    ASSERT_GT(packets.size(), 200u);

    std::unique_ptr<NetEq> neteq = MakeNetEq(Config(48000, false));
    ASSERT_NE(neteq, nullptr);
    ASSERT_TRUE(neteq->RegisterPayloadType(111, AudioCodecFormat("opusfb", 48000, c.channels)));
    const Playout playout =
        playThroughNetEq(neteq.get(), packets, makePacketSchedule(packets.size(), {}), {});
    ExpectCleanPlayout(playout);
    ExpectSameAfterStart(decodeWithLibopus(packets, c.channels), playout, c.channels, 0);
    const NetEqLifetimeStatistics lifetime = neteq->GetLifetimeStatistics();
    // The wait for the first packet and the end of the stream.
    EXPECT_LE(lifetime.concealment_events, 2u);
  }
}

TEST_F(NetEqOpusPeerTest, GstreamerOpusencWithFecAndDtxPlaysAsBareLibopusDecodesIt) {
  ScopedTempDir dir("neteq_opusenc");
  std::vector<StreamPacket> packets;
  ASSERT_TRUE(encodeWithGstreamerOpus(
      *speech_, {"bitrate=32000", "inband-fec=true", "packet-loss-percentage=10", "dtx=true"},
      dir.path(), 111, &packets));
  ASSERT_GT(packets.size(), 200u);
  size_t dtx = 0;
  for (const StreamPacket& packet : packets) dtx += packet.payload.size() <= 2;
  EXPECT_GT(dtx, 20u) << "opusenc sent no DTX frames in the silence";

  std::unique_ptr<NetEq> neteq = MakeNetEq(Config(48000, false));
  ASSERT_NE(neteq, nullptr);
  ASSERT_TRUE(neteq->RegisterPayloadType(111, AudioCodecFormat("opusfb", 48000, 1)));
  const Playout playout =
      playThroughNetEq(neteq.get(), packets, makePacketSchedule(packets.size(), {}), {});
  ExpectCleanPlayout(playout);
  ExpectSameAfterStart(decodeWithLibopus(packets, 1), playout, 1, 0);
}

// What a lossy, jittery run left behind.
struct NetworkRun {
  Playout playout;
  SegmentalSnr snr;
  NetEqNetworkStatistics network;
  NetEqLifetimeStatistics lifetime;
  RtcpStatistics rtcp;
};

NetworkRun RunOverNetwork(const std::vector<StreamPacket>& packets,
                          const std::vector<int16_t>& clean, const PacketSchedule& schedule) {
  NetworkRun run;
  std::unique_ptr<NetEq> neteq = MakeNetEq(Config(48000, true));
  if (neteq == nullptr || !neteq->RegisterPayloadType(111, AudioCodecFormat("opusfb", 48000, 1))) {
    ADD_FAILURE() << "no NetEq for Opus";
    return run;
  }
  run.playout = playThroughNetEq(neteq.get(), packets, schedule, PlayoutOptions());
  run.snr = alignedSegmentalSnr(clean, run.playout.audio, SegmentalSnrOptions());
  neteq->NetworkStatistics(&run.network);
  run.lifetime = neteq->GetLifetimeStatistics();
  neteq->GetRtcpStatisticsNoReset(&run.rtcp);
  return run;
}

// Samples a Q14 share of `total` stands for.
double FromQ14(uint16_t q14, uint32_t total) { return static_cast<double>(q14) * total / 16384.0; }

// Lost packets between the first and the last one that arrived: the loss a
// receiver can see.
size_t VisibleLoss(const PacketSchedule& schedule) {
  size_t first = schedule.lost.size();
  size_t last = 0;
  for (size_t i = 0; i < schedule.lost.size(); ++i) {
    if (schedule.lost[i]) continue;
    first = std::min(first, i);
    last = i;
  }
  size_t lost = 0;
  for (size_t i = first; i < last; ++i) lost += schedule.lost[i];
  return lost;
}

TEST_F(NetEqOpusPeerTest, ScriptedLossAndJitterKeepSegmentalSnrAboveItsFloor) {
  OpusStreamOptions opus;
  const std::vector<StreamPacket> packets = encodeWithOurOpus(*speech_, opus);
  const std::vector<int16_t> clean = decodeWithLibopus(packets, 1);
  struct Case {
    const char* name;
    PacketScheduleOptions network;
    // Measured, less a margin; bare libopus concealing the same losses
    // scores 19.6, 25.7 and 22.7 dB in the three lossy cases.
    double snr_floor_db;
  };
  auto with = [](auto change) {
    PacketScheduleOptions options;
    change(&options);
    return options;
  };
  const Case cases[] = {
      {"clean", with([](PacketScheduleOptions*) {}), 33.0},
      {"random 10 %", with([](PacketScheduleOptions* o) { o->loss_rate = 0.1; }), 15.0},
      {"bursts of 3", with([](PacketScheduleOptions* o) { o->burst_rate = 0.03; }), 23.0},
      {"reordering", with([](PacketScheduleOptions* o) { o->reorder_rate = 0.1; }), 31.0},
      {"60 ms jitter steps", with([](PacketScheduleOptions* o) {
         o->jitter_step_ms = 60;
         o->jitter_step_period_ms = 1500;
       }),
       31.0},
      {"drift +1 %", with([](PacketScheduleOptions* o) { o->clock_drift = 0.01; }), 31.0},
      {"drift -1 %", with([](PacketScheduleOptions* o) { o->clock_drift = -0.01; }), 31.0},
      {"all at once", with([](PacketScheduleOptions* o) {
         o->loss_rate = 0.1;
         o->burst_rate = 0.02;
         o->reorder_rate = 0.05;
         o->jitter_step_ms = 60;
         o->jitter_step_period_ms = 1500;
         o->clock_drift = 0.01;
       }),
       18.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketSchedule schedule = makePacketSchedule(packets.size(), c.network);
    const NetworkRun run = RunOverNetwork(packets, clean, schedule);
    ExpectCleanPlayout(run.playout);
    EXPECT_GE(run.snr.mean_db, c.snr_floor_db);
    const size_t visible = VisibleLoss(schedule);
    // The receiver's RTCP count is exact; the jitter buffer skips 20 ms of
    // timestamps for each lost packet it plays past.
    EXPECT_EQ(run.rtcp.packets_lost, static_cast<int32_t>(visible));
    const double lost_samples =
        FromQ14(run.network.packet_loss_rate, run.network.samples_since_report);
    EXPECT_NEAR(lost_samples, 960.0 * visible, 960.0 + run.network.samples_since_report / 16384.0);
    if (visible > 0) {
      EXPECT_GE(run.lifetime.concealed_samples, 960u * visible);
      EXPECT_GE(run.lifetime.concealment_events, 1u);
    }
    EXPECT_EQ(run.network.secondary_decoded_rate, 0) << "no FEC in this stream";
    printf(
        "%-20s snr %.1f dB (%zu segments, %zu below 5 dB) lost %zu/%zu loss_rate %u "
        "concealed %llu events %llu accel %u preempt %u\n",
        c.name, run.snr.mean_db, run.snr.segment_db.size(), run.snr.countBelow(5.0), visible,
        packets.size(), run.network.packet_loss_rate,
        static_cast<unsigned long long>(run.lifetime.concealed_samples),
        static_cast<unsigned long long>(run.lifetime.concealment_events),
        run.network.accelerate_rate, run.network.preemptive_rate);
  }
}

TEST_F(NetEqOpusPeerTest, FecFramesFillLossesAndCountAsSecondaryDecoded) {
  PacketScheduleOptions network;
  network.loss_rate = 0.1;
  network.seed = 7;
  OpusStreamOptions opus;
  opus.bitrate_bps = 24000;
  const std::vector<StreamPacket> plain = encodeWithOurOpus(*speech_, opus);
  opus.fec = true;
  opus.expected_loss = 0.1f;
  const std::vector<StreamPacket> with_fec = encodeWithOurOpus(*speech_, opus);
  ASSERT_EQ(plain.size(), with_fec.size());
  const PacketSchedule schedule = makePacketSchedule(with_fec.size(), network);
  // A lost packet whose successor arrives can be rebuilt from its copy.
  size_t recoverable = 0;
  for (size_t i = 0; i + 1 < schedule.lost.size(); ++i) {
    recoverable += schedule.lost[i] && !schedule.lost[i + 1];
  }
  ASSERT_GT(recoverable, 10u);

  const NetworkRun without = RunOverNetwork(plain, decodeWithLibopus(plain, 1), schedule);
  const NetworkRun run = RunOverNetwork(with_fec, decodeWithLibopus(with_fec, 1), schedule);
  ExpectCleanPlayout(run.playout);
  const double secondary =
      FromQ14(run.network.secondary_decoded_rate, run.network.samples_since_report);
  const double lost = FromQ14(run.network.packet_loss_rate, run.network.samples_since_report);
  const size_t visible = VisibleLoss(schedule);
  // Every lost packet is either rebuilt from its copy (secondary decoded)
  // or skipped (lost samples), and only recoverable ones are rebuilt.
  EXPECT_GT(secondary, 960.0 * recoverable / 4);
  EXPECT_LE(secondary, 960.0 * recoverable + 960);
  EXPECT_NEAR(lost + secondary, 960.0 * visible, 960.0 + run.network.samples_since_report / 8192.0);
  EXPECT_EQ(run.rtcp.packets_lost, static_cast<int32_t>(visible));
  EXPECT_EQ(without.network.secondary_decoded_rate, 0);
  EXPECT_GT(run.snr.mean_db, without.snr.mean_db + 1.0);
  printf(
      "fec: snr %.1f dB vs %.1f dB without, secondary %.0f and lost %.0f samples for %zu "
      "recoverable of %zu lost, concealed %llu vs %llu without, secondary discarded %u (Q14)\n",
      run.snr.mean_db, without.snr.mean_db, secondary, lost, recoverable, visible,
      static_cast<unsigned long long>(run.lifetime.concealed_samples),
      static_cast<unsigned long long>(without.lifetime.concealed_samples),
      run.network.secondary_discarded_rate);
}

// ffmpeg-made streams: encoded with ffmpeg, decoded by ffmpeg for reference.
class NetEqFfmpegPeerTest : public ::testing::Test {
 protected:
  // Speech at `rate`, `seconds` long, as raw PCM in the temporary folder.
  std::string SpeechFile(int rate, double seconds) {
    std::vector<int16_t> speech = Speech(rate);
    EXPECT_GT(speech.size(), static_cast<size_t>(rate * seconds));
    speech.resize(static_cast<size_t>(rate * seconds));
    std::string path = dir_.path() + "/speech.raw";
    EXPECT_TRUE(::qovix::testing::writeRawPcm(path, speech));
    return path;
  }

  ScopedTempDir dir_{"neteq_ffmpeg"};
};

TEST_F(NetEqFfmpegPeerTest, AdtsAacAt48kHzPlaysAsFfmpegDecodesIt) {
  const std::string raw = SpeechFile(48000, 1.2);
  const std::string aac = dir_.path() + "/speech.aac";
  const std::string decoded = dir_.path() + "/decoded.raw";
  ASSERT_TRUE(::qovix::testing::RunFfmpeg({"-f", "s16le", "-ar", "48000", "-ac", "1", "-i", raw,
                                           "-c:a", "aac", "-b:a", "96k", "-f", "adts", aac}));
  ASSERT_TRUE(::qovix::testing::RunFfmpeg({"-i", aac, "-f", "s16le", decoded}));
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int16_t> reference;
  ASSERT_TRUE(::qovix::testing::ReadBytes(aac, &stream));
  ASSERT_TRUE(::qovix::testing::SplitAdts(stream, &frames));
  ASSERT_TRUE(readRawPcm(decoded, &reference));
  ASSERT_GT(frames.size(), 48u);

  // The decoder hands the jitter buffer 960 samples a frame (its FIFO
  // absorbs the rest of each 1024), so the stream advances 20 ms a packet.
  std::vector<StreamPacket> packets;
  for (size_t i = 0; i < frames.size(); ++i) {
    packets.push_back({96, static_cast<uint32_t>(960 * i), frames[i]});
  }
  std::unique_ptr<NetEq> neteq = MakeNetEq(Config(48000, false));
  ASSERT_NE(neteq, nullptr);
  ASSERT_TRUE(neteq->RegisterPayloadType(96, AudioCodecFormat("AACLC", 48000, 1)));
  const Playout playout =
      playThroughNetEq(neteq.get(), packets, makePacketSchedule(packets.size(), {}), {});
  ExpectCleanPlayout(playout);
  EXPECT_EQ(playout.sample_rate_hz, 48000);
  // What the decoder itself makes of the packets, 960 samples each, is
  // played sample for sample. The FIFO gains 64 samples a frame and drops
  // its oldest past four frames (after 48 packets): compared up to there.
  const std::unique_ptr<AudioDecoder> decoder =
      CreateBuiltinAudioDecoderFactory()->MakeAudioDecoder(AudioCodecFormat("AACLC", 48000, 1),
                                                           absl::nullopt);
  ASSERT_NE(decoder, nullptr);
  std::vector<int16_t> direct;
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < 48; ++i) {
    AudioDecoder::SpeechType type;
    ASSERT_EQ(decoder->Decode(frames[i].data(), frames[i].size(), 48000, block.size() * 2,
                              block.data(), &type),
              960);
    direct.insert(direct.end(), block.begin(), block.end());
  }
  ExpectSameAfterStart(direct, playout, 1, 0);
  // And it is ffmpeg's decoding (FDK-AAC leads with the encoder's 1024
  // samples of priming, which ffmpeg leaves out). The two decoders make
  // their own noise for the bands the encoder coded as noise, so they agree
  // on the whole, not sample for sample.
  reference.resize(std::min(reference.size(), size_t{960 * 48 - 1024}));
  ExpectSameAfterStart(reference, playout, 1, 64, 20.0);
}

TEST_F(NetEqFfmpegPeerTest, G711At8kHzPlaysAsFfmpegDecodesIt) {
  const std::string raw = SpeechFile(8000, 4.0);
  struct Case {
    const char* format;  // ffmpeg's
    ::qovix::testing::G711TestDecoder::Law law;
    int codec_type;
    const char* name;
    uint8_t payload_type;
  };
  for (const Case& c : {Case{"mulaw", ::qovix::testing::G711TestDecoder::Law::kMu, 0, "PCMU", 0},
                        Case{"alaw", ::qovix::testing::G711TestDecoder::Law::kA, 1, "PCMA", 8}}) {
    SCOPED_TRACE(c.name);
    const std::string encoded = dir_.path() + "/speech.g711";
    const std::string decoded = dir_.path() + "/decoded.raw";
    ASSERT_TRUE(
        ::qovix::testing::RunFfmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", raw, "-c:a",
                                     std::string("pcm_") + c.format, "-f", c.format, encoded}));
    ASSERT_TRUE(::qovix::testing::RunFfmpeg(
        {"-f", c.format, "-ar", "8000", "-ac", "1", "-i", encoded, "-f", "s16le", decoded}));
    std::vector<uint8_t> bytes;
    std::vector<int16_t> reference;
    ASSERT_TRUE(::qovix::testing::ReadBytes(encoded, &bytes));
    ASSERT_TRUE(readRawPcm(decoded, &reference));
    ASSERT_EQ(bytes.size(), reference.size());

    std::vector<StreamPacket> packets;
    for (size_t offset = 0; offset + 160 <= bytes.size(); offset += 160) {
      packets.push_back({c.payload_type, static_cast<uint32_t>(offset),
                         std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset),
                                              bytes.begin() + static_cast<long>(offset + 160))});
    }
    ::qovix::testing::G711TestDecoder decoder(c.law);
    std::unique_ptr<NetEq> neteq = MakeNetEq(Config(8000, false));
    ASSERT_NE(neteq, nullptr);
    ASSERT_EQ(neteq->RegisterExternalDecoder(&decoder, c.codec_type, c.name, c.payload_type), 0);
    PlayoutOptions options;
    options.clock_rate_hz = 8000;
    const Playout playout =
        playThroughNetEq(neteq.get(), packets, makePacketSchedule(packets.size(), {}), options);
    ExpectCleanPlayout(playout);
    EXPECT_EQ(playout.sample_rate_hz, 8000);
    reference.resize(160 * packets.size());
    ExpectSameAfterStart(reference, playout, 1, 32);
  }
}

}  // namespace
}  // namespace webrtc
