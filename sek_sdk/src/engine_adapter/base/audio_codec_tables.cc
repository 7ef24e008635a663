#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"

#include <string>
#include <vector>

namespace qovix {
namespace rtc {
namespace {

struct PayloadTypeRow {
  int payload_type;
  const char* name;
  int codec_type;
  int sample_rate;
  int channels;
};

constexpr PayloadTypeRow kAudioPayloadTypeTable[] = {
    {120, "OPUS", kAudioCodecOpus, 16000, 1},      {121, "OPUSSWB", kAudioCodecOpus, 32000, 1},
    {122, "OPUSFB", kAudioCodecOpus, 48000, 1},    {122, "OPUSFB", kAudioCodecOpus, 48000, 2},
    {77, "HWAAC", kAudioCodecAacLc, 32000, 1},     {75, "AACLC", kAudioCodecAacLc, 48000, 1},
    {74, "AACLC_2ch", kAudioCodecAacLc, 48000, 2}, {79, "HEAAC", kAudioCodecHeAac, 32000, 1},
    {78, "HEAAC_2ch", kAudioCodecHeAac, 48000, 2}, {73, "HEAAC2_2ch", kAudioCodecHeAac2, 48000, 2},
    {72, "HEAAC2", kAudioCodecHeAac2, 48000, 1},   {80, "JC1", kAudioCodecJc1, 16000, 1},
    {0, "PCMU", kAudioCodecPcmu, 8000, 1},         {8, "PCMA", kAudioCodecPcma, 8000, 1},
    {9, "G722", kAudioCodecG722, 16000, 1},
};

struct CodecFormatRow {
  int payload_type;
  int profile;
  webrtc::AudioCodecFormat format;
};

CodecFormatRow makeRow(int payload_type, int profile, const char* name, int clock_rate,
                       int channels, int max_average_bitrate) {
  CodecFormatRow row{payload_type, profile,
                     webrtc::AudioCodecFormat(name, clock_rate, static_cast<size_t>(channels),
                                              max_average_bitrate)};
  row.format.parameters["maxaveragebitrate"] = std::to_string(max_average_bitrate);
  if (channels == 2) row.format.parameters["stereo"] = "1";
  return row;
}

const std::vector<CodecFormatRow>& codecFormatTable() {
  static const std::vector<CodecFormatRow> kTable = {
      makeRow(82, 0, "KIRO", 16000, 1, 9600),        makeRow(85, 0, "MOFT", 32000, 1, 18000),
      makeRow(83, 0, "SILKWB", 16000, 1, 18000),     makeRow(120, 0, "OPUS", 16000, 1, 16000),
      makeRow(121, 0, "OPUSSWB", 32000, 1, 25000),   makeRow(122, 0, "OPUSFB", 48000, 1, 64000),
      makeRow(122, 2, "OPUSFB", 48000, 1, 64000),    makeRow(122, 3, "OPUSFB", 48000, 2, 80000),
      makeRow(122, 4, "OPUSFB", 48000, 1, 96000),    makeRow(122, 5, "OPUSFB", 48000, 2, 128000),
      makeRow(75, 0, "AACLC", 48000, 1, 96000),      makeRow(77, 0, "HWAAC", 32000, 1, 32000),
      makeRow(79, 0, "HEAAC", 32000, 1, 24000),      makeRow(78, 0, "HEAAC_2ch", 48000, 2, 192000),
      makeRow(73, 0, "HEAAC2_2ch", 48000, 2, 64000), makeRow(72, 0, "HEAAC2", 48000, 1, 48000),
  };
  return kTable;
}

// Built at load so that later readers never race on the first use.
[[maybe_unused]] const bool kTablesBuilt = (codecFormatTable(), codecFormatsByPayloadType(), true);

struct ProfileRow {
  int profile;
  int payload_type;
};

constexpr ProfileRow kAudioProfilePayloadTable[] = {{0, 122}, {1, 85},  {2, 122},
                                                    {4, 122}, {3, 122}, {5, 122}};

const std::map<int, int>& samplesPerPacketTable() {
  static const std::map<int, int> kTable = {{82, 320},  {83, 320}, {85, 640}, {122, 960},
                                            {77, 960},  {75, 960}, {74, 960}, {79, 1920},
                                            {78, 1920}, {0, 160},  {8, 160},  {80, 640}};
  return kTable;
}

const CodecFormatRow* codecFormatRow(int payload_type, int profile) {
  const CodecFormatRow* first = nullptr;
  for (const CodecFormatRow& row : codecFormatTable()) {
    if (row.payload_type != payload_type) continue;
    if (row.profile == profile) return &row;
    if (first == nullptr) first = &row;
  }
  return first;
}

}  // namespace

int payloadTypeForAudioProfile(int profile) {
  for (const ProfileRow& row : kAudioProfilePayloadTable) {
    if (row.profile == profile) return row.payload_type;
  }
  return kNoPayloadType;
}

int audioPayloadTypeForCodec(int codec_type, int sample_rate, int channels) {
  for (const PayloadTypeRow& row : kAudioPayloadTypeTable) {
    if (row.codec_type == codec_type && row.sample_rate == sample_rate &&
        row.channels == channels) {
      return row.payload_type;
    }
  }
  return kNoPayloadType;
}

const webrtc::AudioCodecFormat* decoderSpecForPayloadType(int payload_type, int profile) {
  const CodecFormatRow* row = codecFormatRow(payload_type, profile);
  return row != nullptr ? &row->format : nullptr;
}

int samplesPerPacket(int payload_type) {
  const auto& table = samplesPerPacketTable();
  auto found = table.find(payload_type);
  return found != table.end() ? found->second : 0;
}

const std::map<int, webrtc::AudioCodecFormat>& codecFormatsByPayloadType() {
  static const std::map<int, webrtc::AudioCodecFormat> kFormats = [] {
    std::map<int, webrtc::AudioCodecFormat> map;
    for (const CodecFormatRow& row : codecFormatTable()) map.emplace(row.payload_type, row.format);
    return map;
  }();
  return kFormats;
}

int maxBitrateForAudioProfile(int profile) {
  const int payload_type = payloadTypeForAudioProfile(profile);
  if (payload_type < 0) return 0;
  const CodecFormatRow* row = codecFormatRow(payload_type, profile);
  return row != nullptr ? row->format.bitrate.value_or(0) : 0;
}

}  // namespace rtc
}  // namespace qovix
