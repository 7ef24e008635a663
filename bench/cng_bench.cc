// Comfort noise and the jitter buffer's packet buffer against their peers.
//
// - cng_generate_16k_vs_libavcodec: ComfortNoiseDecoder::Generate of 10 ms
//   at 16 kHz, a new SID every 10 blocks, against libavcodec's comfortnoise
//   decoder rendering the same SIDs (rated per output sample).
// - packet_buffer_window_vs_multimap: 50 packets inserted in shuffled order
//   and taken out in playout order, against a std::multimap keyed by
//   timestamp (rated per packet).
//
// Each ratio compares medians of five interleaved runs.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet_buffer.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/webrtc_cng.h"

namespace {

constexpr size_t kBlock = 160;  // 10 ms at 16 kHz

std::vector<std::vector<uint8_t>> makeSids() {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> level(30, 60);
  std::uniform_int_distribution<int> coefficient(100, 154);
  std::vector<std::vector<uint8_t>> sids(16);
  for (auto& sid : sids) {
    sid.push_back(static_cast<uint8_t>(level(gen)));
    for (int i = 0; i < 10; ++i) sid.push_back(static_cast<uint8_t>(coefficient(gen)));
  }
  return sids;
}

void BM_CngOurs(benchmark::State& state) {
  const auto sids = makeSids();
  webrtc::ComfortNoiseDecoder decoder;
  std::vector<int16_t> out(kBlock);
  size_t block = 0;
  for (auto _ : state) {
    if (block % 10 == 0) decoder.UpdateSid(sids[(block / 10) % sids.size()]);
    decoder.Generate(out, block % 10 == 0);
    benchmark::DoNotOptimize(out.data());
    ++block;
  }
  state.SetItemsProcessed(static_cast<int64_t>(block * kBlock));
}

void BM_CngLibavcodec(benchmark::State& state) {
  const auto sids = makeSids();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_COMFORT_NOISE);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 16000;
  av_channel_layout_default(&context->ch_layout, 1);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    state.SkipWithError("no comfortnoise decoder");
    avcodec_free_context(&context);
    return;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  size_t samples = 0;
  size_t sid = 0;
  for (auto _ : state) {
    // libavcodec renders one frame per SID; it is counted per sample.
    av_new_packet(packet, static_cast<int>(sids[sid].size()));
    memcpy(packet->data, sids[sid].data(), sids[sid].size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    while (avcodec_receive_frame(context, frame) == 0) {
      samples += static_cast<size_t>(frame->nb_samples);
      benchmark::DoNotOptimize(frame->data[0]);
      av_frame_unref(frame);
    }
    sid = (sid + 1) % sids.size();
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
}

std::vector<uint32_t> shuffledWindow() {
  std::vector<uint32_t> order(50);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  return order;
}

webrtc::Packet makePacket(uint32_t index) {
  webrtc::Packet packet;
  packet.timestamp = index * 960;
  packet.sequence_number = static_cast<uint16_t>(index);
  packet.payload_type = 111;
  const uint8_t payload[60] = {1};
  packet.payload.SetData(payload, sizeof(payload));
  return packet;
}

void BM_PacketBufferOurs(benchmark::State& state) {
  const std::vector<uint32_t> order = shuffledWindow();
  webrtc::TickTimer timer;
  webrtc::DecoderDatabase database(nullptr, absl::nullopt);
  webrtc::StatisticsCalculator stats;
  webrtc::NetEqPacketBuffer buffer(50, &timer);
  int64_t packets = 0;
  for (auto _ : state) {
    for (uint32_t index : order) buffer.InsertPacket(makePacket(index), &stats, database);
    while (absl::optional<webrtc::Packet> packet = buffer.GetNextPacket()) {
      benchmark::DoNotOptimize(packet->timestamp);
      ++packets;
    }
  }
  state.SetItemsProcessed(packets);
}

void BM_PacketBufferMultimap(benchmark::State& state) {
  const std::vector<uint32_t> order = shuffledWindow();
  webrtc::TickTimer timer;
  int64_t packets = 0;
  for (auto _ : state) {
    std::multimap<uint32_t, webrtc::Packet> buffer;
    for (uint32_t index : order) {
      webrtc::Packet packet = makePacket(index);
      packet.waiting_time = timer.GetNewStopwatch();  // as the buffer does
      const uint32_t timestamp = packet.timestamp;
      buffer.emplace(timestamp, std::move(packet));
    }
    while (!buffer.empty()) {
      webrtc::Packet packet = std::move(buffer.begin()->second);
      buffer.erase(buffer.begin());
      benchmark::DoNotOptimize(packet.timestamp);
      ++packets;
    }
  }
  state.SetItemsProcessed(packets);
}

#define PAIR(ours, peer)                          \
  BENCHMARK(ours)                                 \
      ->UseRealTime()                             \
      ->Repetitions(qovix::bench::repetitions(5)) \
      ->ReportAggregatesOnly(true);               \
  BENCHMARK(peer)                                 \
      ->UseRealTime()                             \
      ->Repetitions(qovix::bench::repetitions(5)) \
      ->ReportAggregatesOnly(true)

PAIR(BM_CngOurs, BM_CngLibavcodec);
PAIR(BM_PacketBufferOurs, BM_PacketBufferMultimap);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");  // the console reporter leaves a colour reset at the line start
  qovix::bench::printRatios(
      reporter, {
                    {"cng_generate_16k_vs_libavcodec", "BM_CngOurs", "BM_CngLibavcodec", 1.0},
                    {"packet_buffer_window_vs_multimap", "BM_PacketBufferOurs",
                     "BM_PacketBufferMultimap", 1.0},
                });
  benchmark::Shutdown();
  return 0;
}
