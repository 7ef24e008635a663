#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_CODEC_TABLES_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_CODEC_TABLES_H_

// The process-wide tables that translate between the application's codec
// type (with sample rate and channels), the RTP payload type of each audio
// packet and the media engine's audio codec format, and the audio profiles
// 0..5 that choose the send codec. Read-only after static initialisation;
// any thread.
//
// The KIRO, MOFT, SILKWB and JC1 rows are kept as data though no codec here
// serves them (profile 1 names MOFT, payload type 85).

#include <cstdint>
#include <map>

#include "media_engine2/webrtc/api/audio_codec_format.h"

namespace qovix {
namespace rtc {

// Codec types of the public API.
enum AudioCodecType : int {
  kAudioCodecOpus = 1,
  kAudioCodecPcma = 3,
  kAudioCodecPcmu = 4,
  kAudioCodecG722 = 5,
  kAudioCodecAacLc = 8,
  kAudioCodecHeAac = 9,
  kAudioCodecJc1 = 10,
  kAudioCodecHeAac2 = 11,
};

// What the look-ups below answer when no row matches.
constexpr int kNoPayloadType = -1;

// The payload type of `profile`, or kNoPayloadType.
int payloadTypeForAudioProfile(int profile);
// The payload type of the first row matching all three, or kNoPayloadType.
int audioPayloadTypeForCodec(int codec_type, int sample_rate, int channels);
// The codec format of the row with this payload type and profile, else of
// the first row with this payload type; null when there is none.
const webrtc::AudioCodecFormat* decoderSpecForPayloadType(int payload_type, int profile);
// RTP timestamp step of one packet, in samples; 0 when unknown.
int samplesPerPacket(int payload_type);
// Payload type -> the first codec format row with it.
const std::map<int, webrtc::AudioCodecFormat>& codecFormatsByPayloadType();
// The maximum average bitrate of the profile's row; 0 when there is none.
int maxBitrateForAudioProfile(int profile);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_CODEC_TABLES_H_
