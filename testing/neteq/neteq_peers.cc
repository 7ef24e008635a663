#include "testing/neteq/neteq_peers.h"

#include <opus.h>

#include <memory>

#include "absl/types/optional.h"
#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace qovix {
namespace testing {

std::vector<StreamPacket> encodeWithOurOpus(const std::vector<int16_t>& pcm,
                                            const OpusStreamOptions& options) {
  std::vector<StreamPacket> packets;
  webrtc::AudioEncoderOpusConfig config;
  config.sample_rate = 48000;
  config.num_channels = static_cast<int>(options.channels);
  config.bitrate_bps = options.bitrate_bps;
  auto encoder =
      webrtc::AudioEncoderOpusImpl::MakeAudioEncoder(config, options.payload_type, absl::nullopt);
  if (encoder == nullptr) {
    ADD_FAILURE() << "no Opus encoder";
    return packets;
  }
  if (options.fec) encoder->SetFec(true);
  if (options.expected_loss > 0) encoder->OnUplinkPacketLoss(options.expected_loss);
  if (options.dtx) encoder->SetDtx(true);
  const size_t block = 480 * options.channels;  // 10 ms
  for (size_t offset = 0; offset + block <= pcm.size(); offset += block) {
    rtc::Buffer out;
    const webrtc::AudioEncodeResult info =
        encoder->Encode(static_cast<uint32_t>(offset / options.channels),
                        rtc::ArrayView<const int16_t>(pcm.data() + offset, block), &out);
    if (info.encoded_bytes == 0) continue;
    StreamPacket packet;
    packet.payload_type = options.payload_type;
    packet.timestamp = info.encoded_timestamp;
    packet.payload.assign(out.data(), out.data() + out.size());
    packets.push_back(std::move(packet));
  }
  return packets;
}

bool encodeWithGstreamerOpus(const std::vector<int16_t>& pcm,
                             const std::vector<std::string>& opusenc_options,
                             const std::string& dir, uint8_t payload_type,
                             std::vector<StreamPacket>* packets) {
  std::vector<RtpAudioPacket> rtp;
  if (!EncodeOpusRtpWithGstreamer(pcm, opusenc_options, dir, &rtp)) return false;
  if (rtp.size() < 2) return false;
  // opusenc stamps its first packet short of the encoder delay (648 samples
  // before the second instead of 960): put it a packet before the second.
  const uint32_t start = rtp[1].timestamp - 960;
  packets->clear();
  for (RtpAudioPacket& packet : rtp) {
    StreamPacket out;
    out.payload_type = payload_type;
    out.timestamp = packets->empty() ? 0 : packet.timestamp - start;
    out.payload = std::move(packet.payload);
    packets->push_back(std::move(out));
  }
  return true;
}

std::vector<int16_t> decodeWithLibopus(const std::vector<StreamPacket>& packets, size_t channels,
                                       const std::vector<bool>& lost) {
  std::vector<int16_t> out;
  int error = 0;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(
      opus_decoder_create(48000, static_cast<int>(channels), &error), opus_decoder_destroy);
  if (decoder == nullptr || error != OPUS_OK) {
    ADD_FAILURE() << "opus_decoder_create: " << error;
    return out;
  }
  constexpr int kMaxFrame = 5760;  // 120 ms
  std::vector<int16_t> pcm(kMaxFrame * channels);
  int previous = 960;
  for (size_t i = 0; i < packets.size(); ++i) {
    const bool conceal = i < lost.size() && lost[i];
    const int samples = conceal ? opus_decode(decoder.get(), nullptr, 0, pcm.data(), previous, 0)
                                : opus_decode(decoder.get(), packets[i].payload.data(),
                                              static_cast<opus_int32>(packets[i].payload.size()),
                                              pcm.data(), kMaxFrame, 0);
    if (samples <= 0) {
      ADD_FAILURE() << "opus_decode failed on packet " << i << ": " << samples;
      continue;
    }
    if (!conceal) previous = samples;
    out.insert(out.end(), pcm.begin(), pcm.begin() + samples * static_cast<long>(channels));
  }
  return out;
}

}  // namespace testing
}  // namespace qovix
