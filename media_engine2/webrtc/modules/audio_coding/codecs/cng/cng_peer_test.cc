// RFC 3389 comfort noise against ffmpeg: our SIDs rendered by libavcodec's
// comfortnoise decoder (ffmpeg's RTP reader maps payload type 13 to no
// codec, so SIDs cannot reach it over RTP), ffmpeg's comfortnoise SIDs rendered by our
// generator, and a PCMU stack with VAD/CNG sent to ffmpeg over RTP.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/audio_encoder_cng.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/webrtc_cng.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using ::qovix::testing::DecodeRtpWithFfmpeg;
using ::qovix::testing::ReadBytes;
using ::qovix::testing::RtpAudioPacket;
using ::qovix::testing::RunFfmpeg;
using ::qovix::testing::ScopedTempDir;

double Rms(const std::vector<int16_t>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double Db(double a, double b) { return 20 * std::log10(a / b); }

// libavcodec's comfortnoise decoder at 8 kHz.
class FfmpegCngDecoder {
 public:
  FfmpegCngDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_COMFORT_NOISE);
    if (!codec) return;
    context_ = avcodec_alloc_context3(codec);
    context_->sample_rate = 8000;
    av_channel_layout_default(&context_->ch_layout, 1);
    if (avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~FfmpegCngDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  bool ok() const { return context_ != nullptr; }

  bool Decode(const uint8_t* sid, size_t size, std::vector<int16_t>* out) {
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) return false;
    memcpy(packet_->data, sid, size);
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) return false;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      const int16_t* samples = reinterpret_cast<const int16_t*>(frame_->data[0]);
      out->insert(out->end(), samples, samples + frame_->nb_samples);
      av_frame_unref(frame_);
    }
    return true;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// ffmpeg's decoder renders SIDs about 6 dB below the level its own encoder
// analysed, so our SIDs are held against ffmpeg's own SIDs of the same
// input, both rendered by ffmpeg.
TEST(CngPeerTest, FfmpegRendersOurSidsLikeItsOwn) {
  FfmpegCngDecoder ffmpeg;
  ASSERT_TRUE(ffmpeg.ok()) << "libavcodec has no comfortnoise decoder";
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 800.0);
  std::vector<int16_t> input(16000);
  for (int16_t& s : input) s = static_cast<int16_t>(noise(gen));

  ComfortNoiseEncoder encoder(8000, 100, 8);
  std::vector<int16_t> rendered;
  for (size_t block = 0; block < input.size() / 80; ++block) {
    rtc::Buffer sid;
    encoder.Encode(rtc::ArrayView<const int16_t>(&input[block * 80], 80), block == 0, &sid);
    if (!sid.empty()) {
      ASSERT_EQ(9u, sid.size());
      ASSERT_TRUE(ffmpeg.Decode(sid.data(), sid.size(), &rendered));
    }
  }
  ASSERT_GT(rendered.size(), 4000u);

  ScopedTempDir dir("cng_ffmpeg_own");
  const std::string source = dir.path() + "/source.raw";
  const std::string nut = dir.path() + "/cn.nut";
  const std::string own = dir.path() + "/own.raw";
  ASSERT_TRUE(::qovix::testing::writeRawPcm(source, input));
  ASSERT_TRUE(RunFfmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", source, "-c:a",
                         "comfortnoise", "-f", "nut", nut}));
  ASSERT_TRUE(RunFfmpeg({"-i", nut, "-f", "s16le", "-ac", "1", own}));
  std::vector<int16_t> reference;
  ASSERT_TRUE(::qovix::testing::readRawPcm(own, &reference));
  ASSERT_GT(reference.size(), 4000u);
  const double db = Db(Rms(rendered, rendered.size() / 4, rendered.size()),
                       Rms(reference, reference.size() / 4, reference.size()));
  EXPECT_LT(std::abs(db), 3.0) << db << " dB";
}

TEST(CngPeerTest, OurGeneratorRendersFfmpegSidsAtTheSourceLevel) {
  ScopedTempDir dir("cng_ffmpeg");
  const std::string source = dir.path() + "/source.raw";
  const std::string nut = dir.path() + "/cn.nut";
  const std::string sids = dir.path() + "/cn.data";
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "anoisesrc=a=0.05:c=white:r=8000:seed=11", "-t", "2",
                         "-ac", "1", "-f", "s16le", source}));
  ASSERT_TRUE(RunFfmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", source, "-c:a",
                         "comfortnoise", "-f", "nut", nut}));
  ASSERT_TRUE(RunFfmpeg({"-i", nut, "-map", "0:a", "-c", "copy", "-f", "data", sids}));
  std::vector<int16_t> pcm;
  ASSERT_TRUE(::qovix::testing::readRawPcm(source, &pcm));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadBytes(sids, &bytes));
  // ffmpeg's encoder writes a level and 10 coefficients per 80 ms frame.
  constexpr size_t kSidSize = 11;
  ASSERT_EQ(0u, bytes.size() % kSidSize);
  ASSERT_GE(bytes.size() / kSidSize, 20u);

  ComfortNoiseDecoder decoder;
  std::vector<int16_t> rendered;
  for (size_t i = 0; i < bytes.size(); i += kSidSize) {
    ASSERT_TRUE(decoder.UpdateSid(rtc::ArrayView<const uint8_t>(&bytes[i], kSidSize)));
    for (int block = 0; block < 8; ++block) {
      std::vector<int16_t> out(80);
      ASSERT_TRUE(decoder.Generate(out, i == 0 && block == 0));
      rendered.insert(rendered.end(), out.begin(), out.end());
    }
  }
  const double db =
      Db(Rms(rendered, rendered.size() / 4, rendered.size()), Rms(pcm, 0, pcm.size()));
  EXPECT_LT(std::abs(db), 3.0) << db << " dB";
}

TEST(CngPeerTest, PcmuWithCngDecodesInFfmpeg) {
  AudioEncoderPcm::Config pcm;
  pcm.frame_size_ms = 20;
  AudioEncoderCng::Config config;
  config.speech_encoder = AudioEncoderPcmU::Make(pcm);
  std::unique_ptr<AudioEncoderCng> encoder = AudioEncoderCng::Make(std::move(config));
  ASSERT_TRUE(encoder);

  // 0.6 s of a tone, 0.6 s of faint noise, 0.6 s of the tone again.
  std::vector<int16_t> input = ::qovix::testing::Tone(8000, 1, 14400, 440.0, 8000.0);
  std::mt19937 gen(3);
  std::normal_distribution<double> faint(0.0, 3.0);
  for (size_t i = 4800; i < 9600; ++i) input[i] = static_cast<int16_t>(faint(gen));

  std::vector<RtpAudioPacket> packets;
  size_t speech_packets = 0;
  size_t sid_packets = 0;
  for (size_t block = 0; block < input.size() / 80; ++block) {
    rtc::Buffer out;
    const AudioEncodeResult info =
        encoder->Encode(static_cast<uint32_t>(block * 80),
                        rtc::ArrayView<const int16_t>(&input[block * 80], 80), &out);
    if (info.encoded_bytes == 0) continue;
    packets.push_back({info.payload_type, info.encoded_timestamp,
                       std::vector<uint8_t>(out.data(), out.data() + out.size())});
    (info.speech ? speech_packets : sid_packets)++;
  }
  EXPECT_GE(speech_packets, 55u);
  EXPECT_LE(speech_packets, 80u);  // the VAD holds speech a little longer
  EXPECT_GE(sid_packets, 1u);

  ScopedTempDir dir("cng_pcmu_ffmpeg");
  std::vector<int16_t> decoded;
  // ffmpeg's RTP reader has no comfort-noise depacketizer: it decodes the
  // speech packets of the stream and passes over the SID packets.
  // Less than the speech it gets, so it stops at -t.
  ASSERT_TRUE(DecodeRtpWithFfmpeg(packets, "0\r\n", 8000, 1, 1.0, dir.path(), &decoded));
  ASSERT_GE(decoded.size(), 4000u);
  // The tone at its level (G.711 costs far less than 1 dB).
  EXPECT_LT(std::abs(Db(Rms(decoded, 800, 4000), Rms(input, 800, 4000))), 1.0);
}

}  // namespace
}  // namespace webrtc
