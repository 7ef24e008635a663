// Arbitrary RTP headers and payloads into NetEq::InsertPacket, with
// GetAudio calls between them: Opus, L16, PCMU, comfort noise, RED, DTMF
// and a stand-in decoder of the two-part payload type 80 are registered.
// Packets are remote content: nothing may crash, read or write outside a
// buffer, and every GetAudio gives exactly 10 ms, whatever it answers.
//
// Input: one configuration byte (bits 0-1 output rate 8/16/32/48 kHz, bit 2
// muted state, bit 3 fast accelerate, bit 4 NACK, bit 5 no time stretching),
// then records of one kind byte:
//   kind % 4 == 0: a packet: payload type index (1 byte, into the table
//     below or else the byte itself), sequence number step (1 byte, signed),
//     timestamp step (2 bytes, signed), SSRC change (1 byte, bit 0), payload
//     length (2 bytes) and the payload;
//   kind % 4 == 1: (kind >> 2) + 1 GetAudio calls;
//   kind % 4 == 2: an empty packet (header only);
//   kind % 4 == 3: (kind >> 2) % 4 picks flush, minimum delay, statistics or
//     NACK list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/webrtc/api/audio_decoder.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "testing/neteq/g711_test_decoder.h"

namespace {

// Payload type 80: 16 kHz mono, 40 ms a frame; each decoded frame is its
// bytes repeated, so any content decodes.
class TwoPartFrameDecoder final : public webrtc::AudioDecoder {
 public:
  void ResetDecoder() override {}
  int PayloadDuration(const uint8_t*, size_t) const override { return 640; }
  int SampleRateHz() const override { return 16000; }
  size_t ChannelCount() const override { return 1; }

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int, size_t max_decoded_samples,
                 int16_t* decoded, SpeechType* speech_type) override {
    if (max_decoded_samples < 640) return -1;
    for (size_t i = 0; i < 640; ++i) {
      decoded[i] = encoded_len == 0 ? 0 : static_cast<int16_t>(encoded[i % encoded_len] << 6);
    }
    *speech_type = kSpeech;
    return 640;
  }
};

constexpr uint8_t kPayloadTypes[] = {111, 96, 0, 13, 98, 127, 101, 80};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace webrtc;  // NOLINT(build/namespaces)
  qovix::fuzzing::FuzzReader reader(data, size);
  static const int kRates[] = {8000, 16000, 32000, 48000};
  const uint32_t flags = reader.read(1);
  NetEq::Config config;
  config.sample_rate_hz = kRates[flags & 3];
  config.enable_muted_state = (flags & 4) != 0;
  config.enable_fast_accelerate = (flags & 8) != 0;
  config.disallow_time_stretching = (flags & 32) != 0;
  std::unique_ptr<NetEq> neteq = NetEq::Create(config, CreateBuiltinAudioDecoderFactory());
  if (neteq == nullptr) abort();
  if (flags & 16) neteq->EnableNack(100);
  TwoPartFrameDecoder two_part;
  qovix::testing::G711TestDecoder pcmu(qovix::testing::G711TestDecoder::Law::kMu);
  if (!neteq->RegisterPayloadType(111, AudioCodecFormat("opusfb", 48000, 2)) ||
      !neteq->RegisterPayloadType(96, AudioCodecFormat("L16", 16000, 1)) ||
      neteq->RegisterExternalDecoder(&pcmu, 0, "PCMU", 0) != 0 ||
      !neteq->RegisterPayloadType(13, AudioCodecFormat("CN", 8000, 1)) ||
      !neteq->RegisterPayloadType(98, AudioCodecFormat("CN", 16000, 1)) ||
      !neteq->RegisterPayloadType(127, AudioCodecFormat("red", 8000, 1)) ||
      !neteq->RegisterPayloadType(101, AudioCodecFormat("telephone-event", 8000, 1)) ||
      neteq->RegisterExternalDecoder(&two_part, DecoderDatabase::kDecoderArbitrary, "JC1", 80) !=
          0) {
    abort();
  }

  ReceivedPacketHeader header;
  header.ssrc = 0x1234;
  AudioFrame frame;
  auto get_audio = [&]() {
    bool muted = false;
    neteq->GetAudio(&frame, &muted);
    if (frame.sample_rate_hz_ <= 0 ||
        frame.samples_per_channel_ != static_cast<size_t>(frame.sample_rate_hz_ / 100) ||
        frame.num_channels_ == 0 ||
        frame.samples_per_channel_ * frame.num_channels_ > AudioFrame::kMaxDataSizeSamples) {
      abort();
    }
  };
  while (reader.more()) {
    const uint32_t kind = reader.read(1);
    switch (kind % 4) {
      case 0: {
        const uint32_t type = reader.read(1);
        header.payload_type =
            type < sizeof(kPayloadTypes) ? kPayloadTypes[type] : static_cast<uint8_t>(type & 0x7F);
        header.sequence_number =
            static_cast<uint16_t>(header.sequence_number + static_cast<int8_t>(reader.read(1)));
        header.timestamp += static_cast<uint32_t>(static_cast<int16_t>(reader.read(2)));
        if (reader.read(1) & 1) ++header.ssrc;
        const std::vector<uint8_t> payload = reader.bytes(reader.read(2));
        neteq->InsertPacket(header, payload.data(), payload.size(), header.timestamp);
        break;
      }
      case 1:
        for (uint32_t i = 0; i <= kind >> 2; ++i) get_audio();
        break;
      case 2:
        neteq->InsertEmptyPacket(header);
        break;
      default:
        switch ((kind >> 2) % 4) {
          case 0:
            neteq->FlushBuffers();
            break;
          case 1:
            neteq->SetMinimumDelay(static_cast<int>(reader.read(2)));
            break;
          case 2: {
            NetEqNetworkStatistics stats;
            neteq->NetworkStatistics(&stats);
            neteq->GetLifetimeStatistics();
            neteq->CurrentDelayMs();
            neteq->FilteredCurrentDelayMs();
            neteq->TargetDelayMs();
            neteq->GetPlayoutTimestamp();
            break;
          }
          default:
            neteq->GetNackList(static_cast<int64_t>(reader.read(1)) * 4);
            break;
        }
    }
  }
  get_audio();
  return 0;
}
