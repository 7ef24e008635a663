// Arbitrary bytes as a received audio payload. The first byte picks the
// decoder (Opus at 48 kHz stereo or 16 kHz mono, L16, the AAC decoders, G.711), the
// second the room given for decoding; the rest is the payload. The Opus
// packet queries, the payload split and every frame's decode run on it, and
// the decoder decodes it whole and conceals after it. Nothing may read or
// write past a buffer; a decode never reports more samples than its room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/qovix_rtc_opus.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

const webrtc::AudioCodecFormat& formatFor(uint8_t selector) {
  static const webrtc::AudioCodecFormat kFormats[] = {
      {"opusfb", 48000, 2},     {"opus", 16000, 1},      {"L16", 16000, 2},
      {"L16", 8000, 1},         {"AACLC", 48000, 1},     {"HEAAC_2ch", 48000, 2},
      {"HEAAC2_2ch", 48000, 2}, {"AACLC_2ch", 44100, 2}, {"PCMU", 8000, 1},
      {"PCMA", 8000, 2},
  };
  return kFormats[selector % (sizeof(kFormats) / sizeof(kFormats[0]))];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const rtc::scoped_refptr<webrtc::AudioDecoderFactory> kFactory =
      webrtc::CreateBuiltinAudioDecoderFactory();
  std::unique_ptr<webrtc::AudioDecoder> decoder =
      kFactory->MakeAudioDecoder(formatFor(data[0]), absl::nullopt);
  require(decoder != nullptr);
  // Room between 0 and 7680 samples, in steps of 30.
  const size_t room = static_cast<size_t>(data[1]) * 30;
  const uint8_t* payload = data + 2;
  const size_t length = size - 2;

  const int has_fec = webrtc::QovixRtcOpus_PacketHasFec(payload, length);
  require(has_fec == 0 || has_fec == 1);
  const int duration = webrtc::QovixRtcOpus_DurationEst(nullptr, payload, length);
  require(duration == 0 || (duration >= 120 && duration <= 5760));
  const int fec_duration = webrtc::QovixRtcOpus_FecDurationEst(payload, length);
  require(fec_duration == 0 || (has_fec == 1 && fec_duration >= 480 && fec_duration <= 5760));

  // Exactly `room` samples, so that AddressSanitizer sees any write beyond.
  std::vector<int16_t> pcm(room);
  std::vector<webrtc::AudioPayloadPart> parts =
      decoder->ParsePayload(rtc::Buffer(payload, length), 1000);
  for (const webrtc::AudioPayloadPart& part : parts) {
    part.frame->Duration();
    part.frame->IsDtx();
    const auto result = part.frame->Decode(pcm);
    if (result) require(result->num_decoded_samples <= room);
  }
  webrtc::AudioDecoder::SpeechType type;
  const int decoded =
      decoder->Decode(payload, length, decoder->SampleRateHz(), room * 2, pcm.data(), &type);
  require(decoded <= static_cast<int>(room));
  const int redundant = decoder->DecodeRedundant(payload, length, decoder->SampleRateHz(), room * 2,
                                                 pcm.data(), &type);
  require(redundant <= static_cast<int>(room));
  const int concealed =
      decoder->Decode(nullptr, 0, decoder->SampleRateHz(), room * 2, pcm.data(), &type);
  require(concealed <= static_cast<int>(room));
  return 0;
}
