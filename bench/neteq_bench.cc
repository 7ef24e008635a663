// NetEq against bare libopus on the same packets: 48 kHz stereo Opus (64
// kbps, 20 ms packets), played out 10 ms at a time. Our side inserts each
// packet that is not lost and takes one block per 10 ms (InsertPacket +
// GetAudio); the peer decodes each packet with opus_decode, or conceals a
// lost one with opus_decode without data, which is all a player without a
// jitter buffer would do. Rates are 10 ms blocks per second.
//
// Ratio lines:
//   ratio neteq_opus48s_loss0_vs_opus_decode   (goal >= 0.8)
//   ratio neteq_opus48s_loss10_vs_opus_decode  (goal >= 0.5)
//   ratio neteq_opus48s_loss20_vs_opus_decode  (goal >= 0.5)
//   ratio neteq_getaudio_allocations_per_block (goal <= 0), after warm-up,
//     at 10 % loss, counting only inside GetAudio.
#include <opus.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"
#include "testing/neteq/gliding_tones_clip.h"

namespace {

constexpr size_t kChannels = qovix::testing::kGlidingTonesChannels;
constexpr uint32_t kPacketSamples = qovix::testing::kGlidingTonesPacketSamples;

const std::vector<std::vector<uint8_t>>& packets() {
  static const std::vector<std::vector<uint8_t>> kEncoded = [] {
    std::vector<std::vector<uint8_t>> out = qovix::testing::glidingTonesOpusPackets();
    if (out.empty()) std::abort();
    return out;
  }();
  return kEncoded;
}

// Which packets are lost, at `percent` random loss (the same for both sides).
std::vector<bool> lossMask(int percent) {
  return qovix::testing::glidingTonesLossMask(percent, packets().size());
}

// Our side: a NetEq fed in real time; the stream repeats with its RTP
// numbers running on.
class NetEqPlayer {
 public:
  explicit NetEqPlayer(int loss_percent) : lost_(lossMask(loss_percent)) {
    webrtc::NetEq::Config config;
    config.sample_rate_hz = 48000;
    neteq_ = webrtc::NetEq::Create(config, webrtc::CreateBuiltinAudioDecoderFactory());
    if (neteq_ == nullptr ||
        !neteq_->RegisterPayloadType(111, webrtc::AudioCodecFormat("opusfb", 48000, kChannels))) {
      std::abort();
    }
    header_.payload_type = 111;
    header_.ssrc = 0x5EED;
  }

  // One 10 ms tick: a packet every other tick, then one block out.
  void tick() {
    if (tick_ % 2 == 0) insert();
    getAudio();
    nextTick();
  }
  void nextTick() { ++tick_; }
  void insert() {
    const size_t index = sent_ % packets().size();
    if (!lost_[index]) {
      const std::vector<uint8_t>& payload = packets()[index];
      header_.sequence_number = static_cast<uint16_t>(sent_);
      header_.timestamp = static_cast<uint32_t>(sent_ * kPacketSamples);
      neteq_->InsertPacket(header_, payload.data(), payload.size(), header_.timestamp);
    }
    ++sent_;
  }
  void getAudio() {
    bool muted = false;
    neteq_->GetAudio(&frame_, &muted);
    benchmark::DoNotOptimize(frame_.ReadSamples()[0]);
  }
  uint64_t tickNumber() const { return tick_; }

 private:
  const std::vector<bool> lost_;
  std::unique_ptr<webrtc::NetEq> neteq_;
  webrtc::ReceivedPacketHeader header_;
  webrtc::AudioFrame frame_;
  uint64_t tick_ = 0;
  uint64_t sent_ = 0;
};

template <int kLossPercent>
void BM_NetEq(benchmark::State& state) {
  NetEqPlayer player(kLossPercent);
  for (int i = 0; i < 200; ++i) player.tick();  // past the start-up
  for (auto _ : state) player.tick();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The peer: bare libopus, a packet decoded (or concealed) every other tick.
template <int kLossPercent>
void BM_OpusDecode(benchmark::State& state) {
  const std::vector<bool> lost = lossMask(kLossPercent);
  int error = 0;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(
      opus_decoder_create(48000, kChannels, &error), opus_decoder_destroy);
  if (error != OPUS_OK) std::abort();
  std::vector<int16_t> pcm(5760 * kChannels);
  uint64_t tick = 0;
  size_t sent = 0;
  for (auto _ : state) {
    if (tick++ % 2 == 0) {
      const size_t index = sent++ % packets().size();
      const std::vector<uint8_t>& payload = packets()[index];
      const int samples =
          lost[index] ? opus_decode(decoder.get(), nullptr, 0, pcm.data(), kPacketSamples, 0)
                      : opus_decode(decoder.get(), payload.data(),
                                    static_cast<opus_int32>(payload.size()), pcm.data(), 5760, 0);
      benchmark::DoNotOptimize(samples);
    }
    benchmark::DoNotOptimize(pcm[(tick % 2) * 480 * kChannels]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

#define PAIR(loss)                                \
  BENCHMARK_TEMPLATE(BM_NetEq, loss)              \
      ->Repetitions(qovix::bench::repetitions(5)) \
      ->ReportAggregatesOnly(true);               \
  BENCHMARK_TEMPLATE(BM_OpusDecode, loss)         \
      ->Repetitions(qovix::bench::repetitions(5)) \
      ->ReportAggregatesOnly(true)

PAIR(0);
PAIR(10);
PAIR(20);

#ifndef QOVIX_BENCH_SANITIZED
// Heap allocations inside GetAudio per block, after a warm-up of 20 s.
double allocationsPerGetAudio() {
  NetEqPlayer player(10);
  for (int i = 0; i < 2000; ++i) player.tick();
  constexpr int kBlocks = 2000;
  uint64_t allocations = 0;
  for (int i = 0; i < kBlocks; ++i) {
    if (player.tickNumber() % 2 == 0) player.insert();
    const uint64_t before = qovix::bench::allocationCount();
    player.getAudio();
    allocations += qovix::bench::allocationCount() - before;
    player.nextTick();
  }
  return static_cast<double>(allocations) / kBlocks;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");  // the console reporter leaves a colour reset at the line start
  qovix::bench::printRatios(
      reporter,
      {
          {"neteq_opus48s_loss0_vs_opus_decode", "BM_NetEq<0>", "BM_OpusDecode<0>", 0.8},
          {"neteq_opus48s_loss10_vs_opus_decode", "BM_NetEq<10>", "BM_OpusDecode<10>", 0.5},
          {"neteq_opus48s_loss20_vs_opus_decode", "BM_NetEq<20>", "BM_OpusDecode<20>", 0.5},
      });
#ifndef QOVIX_BENCH_SANITIZED
  std::printf("ratio neteq_getaudio_allocations_per_block %.2f goal <= 0\n",
              allocationsPerGetAudio());
#endif
  benchmark::Shutdown();
  return 0;
}
