#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"

#include <strings.h>

namespace webrtc {

namespace {

constexpr CodecInst kDatabase[ACMCodecDB::kNumCodecs] = {
    {107, "L16", 8000, 80, 1, 128000},
    {108, "L16", 16000, 160, 1, 256000},
    {109, "L16", 32000, 320, 1, 512000},
    {111, "L16", 8000, 80, 2, 128000},
    {112, "L16", 16000, 160, 2, 256000},
    {113, "L16", 32000, 320, 2, 512000},
    {0, "PCMU", 8000, 160, 1, 64000},
    {8, "PCMA", 8000, 160, 1, 64000},
    {110, "PCMU", 8000, 160, 2, 64000},
    {118, "PCMA", 8000, 160, 2, 64000},
    {9, "G722", 16000, 320, 1, 64000},
    {119, "G722", 16000, 320, 2, 64000},
    {120, "opus", 48000, 960, 2, 64000},
    {13, "CN", 8000, 240, 1, 0},
    {98, "CN", 16000, 480, 1, 0},
    {99, "CN", 32000, 960, 1, 0},
    {106, "telephone-event", 8000, 240, 1, 0},
    {114, "telephone-event", 16000, 240, 1, 0},
    {115, "telephone-event", 32000, 240, 1, 0},
    {116, "telephone-event", 48000, 240, 1, 0},
    {127, "red", 8000, 0, 1, 0},
};

constexpr ACMCodecDB::CodecSettings kSettings[ACMCodecDB::kNumCodecs] = {
    {4, {80, 160, 240, 320}, 2, 7},
    {4, {160, 320, 480, 640}, 2, 8},
    {2, {320, 640}, 2, 9},
    {4, {80, 160, 240, 320}, 2, 11},
    {4, {160, 320, 480, 640}, 2, 12},
    {2, {320, 640}, 2, 13},
    {6, {80, 160, 240, 320, 400, 480}, 2, 0},
    {6, {80, 160, 240, 320, 400, 480}, 2, 1},
    {6, {80, 160, 240, 320, 400, 480}, 2, 2},
    {6, {80, 160, 240, 320, 400, 480}, 2, 3},
    {6, {160, 320, 480, 640, 800, 960}, 2, 16},
    {6, {160, 320, 480, 640, 800, 960}, 2, 17},
    {5, {480, 960, 1920, 2880, 5760}, 2, 28},
    {1, {240}, 1, 23},
    {1, {480}, 1, 24},
    {1, {960}, 1, 25},
    {1, {240}, 1, 19},
    {1, {240}, 1, 20},
    {1, {240}, 1, 21},
    {1, {240}, 1, 22},
    {1, {0}, 1, 18},
};

constexpr int kOpusDecoder = 28;
constexpr int kOpusStereoDecoder = 29;
constexpr int kOpusMinRate = 6000;
constexpr int kOpusMaxRate = 510000;

struct DecoderFormat {
  int kind;
  const char* name;
  int clockrate_hz;
  size_t channels;
};

constexpr DecoderFormat kDecoderFormats[] = {
    {0, "pcmu", 8000, 1},
    {1, "pcma", 8000, 1},
    {2, "pcmu", 8000, 2},
    {3, "pcma", 8000, 2},
    {4, "ilbc", 8000, 1},
    {5, "isac", 16000, 1},
    {6, "isac", 32000, 1},
    {7, "l16", 8000, 1},
    {8, "l16", 16000, 1},
    {9, "l16", 32000, 1},
    {10, "l16", 48000, 1},
    {11, "l16", 8000, 2},
    {12, "l16", 16000, 2},
    {13, "l16", 32000, 2},
    {14, "l16", 48000, 2},
    {15, "l16", 8000, 5},
    {16, "g722", 8000, 1},
    {17, "g722", 8000, 2},
    {18, "red", 8000, 1},
    {19, "telephone-event", 8000, 1},
    {20, "telephone-event", 16000, 1},
    {21, "telephone-event", 32000, 1},
    {22, "telephone-event", 48000, 1},
    {23, "cn", 8000, 1},
    {24, "cn", 16000, 1},
    {25, "cn", 32000, 1},
    {26, "cn", 48000, 1},
    {kOpusDecoder, "opus", 48000, 2},
    {kOpusStereoDecoder, "opus", 48000, 2},
};

bool NameIs(const char* name, const char* row_name) { return strcasecmp(name, row_name) == 0; }

}  // namespace

const CodecInst* ACMCodecDB::Database() { return kDatabase; }

const ACMCodecDB::CodecSettings* ACMCodecDB::Settings() { return kSettings; }

int ACMCodecDB::CodecId(const char* payload_name, int frequency, size_t channels) {
  if (payload_name == nullptr) return -1;
  for (int id = 0; id < kNumCodecs; ++id) {
    const CodecInst& row = kDatabase[id];
    if (!NameIs(payload_name, row.plname)) continue;
    if (frequency != -1 && frequency != row.plfreq) continue;
    const bool channels_match =
        NameIs(payload_name, "opus") ? (channels == 1 || channels == 2) : channels == row.channels;
    if (channels_match) return id;
  }
  return -1;
}

absl::optional<int> ACMCodecDB::CodecIdByParams(const char* payload_name, int frequency,
                                                size_t channels) {
  const int id = CodecId(payload_name, frequency, channels);
  if (id == -1) return absl::nullopt;
  return id;
}

int ACMCodecDB::CodecNumber(const CodecInst& codec_inst) {
  // The name need not be terminated within its 32 characters.
  char name[sizeof(codec_inst.plname) + 1] = {};
  for (size_t i = 0; i < sizeof(codec_inst.plname) && codec_inst.plname[i] != '\0'; ++i) {
    name[i] = codec_inst.plname[i];
  }
  const int id = CodecId(name, codec_inst.plfreq, codec_inst.channels);
  if (id == -1) return kUnknownCodec;
  if (!IsPayloadTypeValid(codec_inst.pltype)) return kInvalidPayloadType;
  if (NameIs(name, "CN") || NameIs(name, "red")) return id;

  const CodecSettings& settings = kSettings[id];
  bool packet_size_ok = false;
  for (int i = 0; i < settings.num_packet_sizes; ++i) {
    if (settings.packet_sizes_samples[i] == codec_inst.pacsize) packet_size_ok = true;
  }
  if (!packet_size_ok || codec_inst.pacsize < 1) return kInvalidPacketSize;

  const bool rate_ok = NameIs(name, "opus")
                           ? codec_inst.rate >= kOpusMinRate && codec_inst.rate <= kOpusMaxRate
                           : codec_inst.rate == kDatabase[id].rate;
  if (!rate_ok) return kInvalidRate;
  return id;
}

absl::optional<int> ACMCodecDB::CodecIdByInst(const CodecInst& codec_inst) {
  const int id = CodecNumber(codec_inst);
  if (id < 0) return absl::nullopt;
  return id;
}

bool ACMCodecDB::IsPayloadTypeValid(int payload_type) {
  return payload_type >= 0 && payload_type <= 127;
}

absl::optional<bool> ACMCodecDB::IsSupportedNumChannels(int codec_id, size_t num_channels) {
  if (codec_id < 0 || codec_id >= kNumCodecs) return absl::nullopt;
  return num_channels <= kSettings[codec_id].channel_support;
}

absl::optional<int> ACMCodecDB::NetEqDecoderFromCodecId(int codec_id, size_t num_channels) {
  if (codec_id < 0 || codec_id >= kNumCodecs) return absl::nullopt;
  const int decoder = kSettings[codec_id].neteq_decoder;
  if (decoder == kOpusDecoder && num_channels == 2) return kOpusStereoDecoder;
  return decoder;
}

absl::optional<AudioCodecFormat> ACMCodecDB::NetEqDecoderToAudioCodecFormat(int neteq_decoder) {
  for (const DecoderFormat& entry : kDecoderFormats) {
    if (entry.kind == neteq_decoder) {
      return AudioCodecFormat(entry.name, entry.clockrate_hz, entry.channels);
    }
  }
  return absl::nullopt;
}

}  // namespace webrtc
