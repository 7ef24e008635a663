// The audio codec classes beside the bare libraries they wrap, side by side
// on the same audio:
//   Opus, 20 ms of 48 kHz stereo at 64 kbit/s encoded and decoded through
//   AudioEncoderOpusImpl and AudioDecoderOpusImpl vs bare libopus: goal 0.95;
//   AAC-LC decoding through AudioDecoderAac (over FDK-AAC) vs bare FDK-AAC
//   decoding into 16-bit PCM, our wrapper's own cost: goal 0.95; beside it,
//   as information without a goal, the same against bare libavcodec (the
//   bare side stops at libavcodec's planar float frame; ours hands out
//   interleaved 16-bit PCM in 960-sample blocks through its FIFO, as the
//   decoder interface must): that figure compares two libraries, FDK-AAC
//   and libavcodec, not our code;
//   G.711 A-law encoding of 20 ms packets through AudioEncoderPcmA vs
//   libavcodec's pcm_alaw: goal 1.0.
// Rates are packets per second; the G.711 ratio compares medians of five
// runs, the Opus and AAC ratios are medians of pairs of rounds on codecs that
// live across all rounds (the runs of those pairs, printed too, swing by a
// tenth from one to the next on a quiet machine).
#include <benchmark/benchmark.h>
#include <fdk-aac/aacdecoder_lib.h>
#include <opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/aac/audio_decoder_aac.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/aac/qovix_rtc_aac.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"

namespace {

constexpr int kRate = 48000;
constexpr int kPackets = 50;  // one second of 20 ms packets, cycled

// One second of interleaved stereo: two tones and a little noise.
std::vector<int16_t> makeSignal(int rate, int channels) {
  std::vector<int16_t> samples(static_cast<size_t>(rate * channels));
  uint32_t seed = 12345;
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t frame = i / static_cast<size_t>(channels);  // the sample's frame
    const double t = static_cast<double>(frame) / rate;
    seed = seed * 1664525u + 1013904223u;
    samples[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) +
                                      5000 * std::sin(2 * M_PI * 2300 * t + (i % 2)) +
                                      static_cast<double>(seed >> 21) - 1024.0);
  }
  return samples;
}

// Our encoder and decoder on the signal: each packet is two 10 ms blocks
// encoded into one 20 ms packet, then decoded.
class OurOpusSide {
 public:
  OurOpusSide() : audio_(makeSignal(kRate, 2)), pcm_(2 * 5760) {
    webrtc::AudioEncoderOpusConfig config;
    config.sample_rate = kRate;
    config.num_channels = 2;
    config.bitrate_bps = 64000;
    encoder_ = webrtc::AudioEncoderOpusImpl::MakeAudioEncoder(config, 111, absl::nullopt);
    decoder_ = webrtc::AudioDecoderOpusImpl::MakeAudioDecoder({kRate, 2});
  }
  void codeOne() {
    packet_.Clear();
    for (int half = 0; half < 2; ++half) {
      encoder_->Encode(static_cast<uint32_t>(480 * block_),
                       rtc::ArrayView<const int16_t>(&audio_[block_ * 960], 960), &packet_);
      block_ = (block_ + 1) % (kPackets * 2);
    }
    webrtc::AudioDecoder::SpeechType type;
    benchmark::DoNotOptimize(decoder_->Decode(packet_.data(), packet_.size(), kRate,
                                              pcm_.size() * 2, pcm_.data(), &type));
  }

 private:
  const std::vector<int16_t> audio_;
  std::unique_ptr<webrtc::AudioEncoder> encoder_;
  std::unique_ptr<webrtc::AudioDecoder> decoder_;
  std::vector<int16_t> pcm_;
  rtc::Buffer packet_;
  size_t block_ = 0;
};

// Bare libopus on the same signal, 20 ms per call.
class BareOpusSide {
 public:
  BareOpusSide() : audio_(makeSignal(kRate, 2)), packet_(7680), pcm_(2 * 5760) {
    int error = 0;
    encoder_ = opus_encoder_create(kRate, 2, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(64000));
    opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(10));
    decoder_ = opus_decoder_create(kRate, 2, &error);
  }
  ~BareOpusSide() {
    opus_encoder_destroy(encoder_);
    opus_decoder_destroy(decoder_);
  }
  BareOpusSide(const BareOpusSide&) = delete;
  BareOpusSide& operator=(const BareOpusSide&) = delete;
  void codeOne() {
    const int length = opus_encode(encoder_, &audio_[index_ * 1920], 960, packet_.data(),
                                   static_cast<opus_int32>(packet_.size()));
    benchmark::DoNotOptimize(opus_decode(decoder_, packet_.data(), length, pcm_.data(), 5760, 0));
    index_ = (index_ + 1) % kPackets;
  }

 private:
  const std::vector<int16_t> audio_;
  OpusEncoder* encoder_ = nullptr;
  OpusDecoder* decoder_ = nullptr;
  std::vector<uint8_t> packet_;
  std::vector<int16_t> pcm_;
  size_t index_ = 0;
};

template <typename Side>
void BM_Opus(benchmark::State& state) {
  Side side;
  for (auto _ : state) side.codeOne();
  state.SetItemsProcessed(state.iterations());
}
void BM_OpusOurs(benchmark::State& state) { BM_Opus<OurOpusSide>(state); }
void BM_OpusBare(benchmark::State& state) { BM_Opus<BareOpusSide>(state); }

// The Opus line in pairs of rounds, as the AAC line below: one encoder and
// decoder per side live across all rounds, and each round codes
// kOpusRoundPackets packets on one side (two seconds of audio, about 30 ms:
// every round codes the same audio from the same place).
constexpr int kOpusRoundPackets = 2 * kPackets;
constexpr int kOpusRounds = 25;

double pairedOpusRatio() {
  OurOpusSide ours;
  BareOpusSide bare;
  return qovix::bench::pairedStepsRatio(
      kOpusRounds, kOpusRoundPackets, [&] { ours.codeOne(); }, [&] { bare.codeOne(); });
}

// One second of stereo AAC-LC at 96 kbit/s, as ADTS frames from our encoder.
std::vector<std::vector<uint8_t>> aacFrames() {
  const std::vector<int16_t> audio = makeSignal(kRate, 2);
  webrtc::QovixRtcFDKAACEncInst* encoder = nullptr;
  webrtc::QovixRtcFDKAAC_CreateEncoder(&encoder, 96000);
  webrtc::QovixRtcFDKAAC_EncoderInit(encoder, webrtc::AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, kRate, 2);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> out(8192);
  for (size_t offset = 0; offset + 2048 <= audio.size(); offset += 2048) {
    const int written =
        webrtc::QovixRtcFDKAAC_Encode(encoder, &audio[offset], 2048, out.size(), out.data());
    if (written > 0) frames.emplace_back(out.begin(), out.begin() + written);
  }
  webrtc::QovixRtcFDKAAC_FreeEncoder(encoder);
  return frames;
}

// Our decoder on the frames, one frame per call.
class OurAacSide {
 public:
  OurAacSide()
      : frames_(aacFrames()),
        decoder_(webrtc::AudioDecoderAac::MakeAudioDecoder({1, kRate, 2, true})),
        pcm_(1920) {}
  void decodeOne() {
    webrtc::AudioDecoder::SpeechType type;
    benchmark::DoNotOptimize(decoder_->Decode(frames_[index_].data(), frames_[index_].size(), kRate,
                                              pcm_.size() * 2, pcm_.data(), &type));
    index_ = (index_ + 1) % frames_.size();
  }

 private:
  const std::vector<std::vector<uint8_t>> frames_;
  std::unique_ptr<webrtc::AudioDecoder> decoder_;
  std::vector<int16_t> pcm_;
  size_t index_ = 0;
};

// Bare libavcodec on the same frames, up to its planar float frame.
class BareAacSide {
 public:
  BareAacSide() : frames_(aacFrames()) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    context_ = avcodec_alloc_context3(codec);
    avcodec_open2(context_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~BareAacSide() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  BareAacSide(const BareAacSide&) = delete;
  BareAacSide& operator=(const BareAacSide&) = delete;
  void decodeOne() {
    av_new_packet(packet_, static_cast<int>(frames_[index_].size()));
    std::copy(frames_[index_].begin(), frames_[index_].end(), packet_->data);
    avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    benchmark::DoNotOptimize(avcodec_receive_frame(context_, frame_));
    av_frame_unref(frame_);
    index_ = (index_ + 1) % frames_.size();
  }

 private:
  const std::vector<std::vector<uint8_t>> frames_;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  size_t index_ = 0;
};

// Bare FDK-AAC on the same frames, up to its interleaved 16-bit frame.
class BareFdkSide {
 public:
  BareFdkSide() : frames_(aacFrames()), pcm_(2 * 2048) {
    decoder_ = aacDecoder_Open(TT_MP4_ADTS, 1);
    aacDecoder_SetParam(decoder_, AAC_PCM_LIMITER_ENABLE, 0);
  }
  ~BareFdkSide() { aacDecoder_Close(decoder_); }
  BareFdkSide(const BareFdkSide&) = delete;
  BareFdkSide& operator=(const BareFdkSide&) = delete;
  void decodeOne() {
    std::vector<uint8_t>& frame = frames_[index_];
    UCHAR* data = frame.data();
    const UINT size = static_cast<UINT>(frame.size());
    UINT left = size;
    aacDecoder_Fill(decoder_, &data, &size, &left);
    benchmark::DoNotOptimize(
        aacDecoder_DecodeFrame(decoder_, pcm_.data(), static_cast<INT>(pcm_.size()), 0));
    index_ = (index_ + 1) % frames_.size();
  }

 private:
  std::vector<std::vector<uint8_t>> frames_;
  HANDLE_AACDECODER decoder_ = nullptr;
  std::vector<INT_PCM> pcm_;
  size_t index_ = 0;
};

template <typename Side>
void BM_AacDecode(benchmark::State& state) {
  Side side;
  for (auto _ : state) side.decodeOne();
  state.SetItemsProcessed(state.iterations());
}
void BM_AacDecodeOurs(benchmark::State& state) { BM_AacDecode<OurAacSide>(state); }
void BM_AacDecodeBare(benchmark::State& state) { BM_AacDecode<BareAacSide>(state); }
void BM_AacDecodeBareFdk(benchmark::State& state) { BM_AacDecode<BareFdkSide>(state); }

// The AAC line in pairs of rounds (qovix::bench::pairedRoundsRatio): both
// decoders live across all rounds and each round decodes kAacRoundFrames
// frames on one side.
constexpr int kAacRoundFrames = 1000;
constexpr int kAacRounds = 61;

template <typename Peer>
double pairedAacRatio() {
  OurAacSide ours;
  Peer bare;
  return qovix::bench::pairedStepsRatio(
      kAacRounds, kAacRoundFrames, [&] { ours.decodeOne(); }, [&] { bare.decodeOne(); });
}

constexpr int kG711Rate = 8000;

void BM_G711Ours(benchmark::State& state) {
  const std::vector<int16_t> audio = makeSignal(kG711Rate, 1);
  auto encoder = webrtc::AudioEncoderPcmA::Make(webrtc::AudioEncoderPcm::Config());
  rtc::Buffer packet;
  size_t block = 0;
  for (auto _ : state) {
    packet.Clear();
    for (int half = 0; half < 2; ++half) {
      encoder->Encode(static_cast<uint32_t>(80 * block),
                      rtc::ArrayView<const int16_t>(&audio[block * 80], 80), &packet);
      block = (block + 1) % (kPackets * 2);
    }
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_G711Bare(benchmark::State& state) {
  const std::vector<int16_t> audio = makeSignal(kG711Rate, 1);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_ALAW);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = kG711Rate;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&context->ch_layout, 1);
  avcodec_open2(context, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = 160;
  frame->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&frame->ch_layout, 1);
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  size_t index = 0;
  for (auto _ : state) {
    std::copy(&audio[index * 160], &audio[index * 160] + 160,
              reinterpret_cast<int16_t*>(frame->data[0]));
    avcodec_send_frame(context, frame);
    benchmark::DoNotOptimize(avcodec_receive_packet(context, packet));
    av_packet_unref(packet);
    index = (index + 1) % kPackets;
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  state.SetItemsProcessed(state.iterations());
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

PAIR(BM_OpusOurs, BM_OpusBare);
PAIR(BM_AacDecodeOurs, BM_AacDecodeBare);
BENCHMARK(BM_AacDecodeBareFdk)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
PAIR(BM_G711Ours, BM_G711Bare);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");  // the console reporter leaves a colour reset at the line start
  qovix::bench::printRatios(
      reporter, {
                    {"g711_alaw_encode_vs_libavcodec", "BM_G711Ours", "BM_G711Bare", 1.0},
                });
  // The Opus and AAC benchmarks above print their rates; their lines come
  // from pairs of rounds (see pairedOpusRatio and pairedAacRatio).
  std::printf("ratio opus_20ms_stereo_encode_decode_vs_libopus %.2f goal >= 0.95\n",
              pairedOpusRatio());
  // FDK-AAC's decoder against libavcodec's: information, not a goal of ours.
  std::printf("info aac_lc_decode_vs_libavcodec %.2f\n", pairedAacRatio<BareAacSide>());
  std::printf("ratio aac_lc_decode_vs_bare_fdk %.2f goal >= 0.95\n", pairedAacRatio<BareFdkSide>());
  benchmark::Shutdown();
  return 0;
}
