#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_QOVIX_RTC_AAC_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_QOVIX_RTC_AAC_H_

// The handle interface over the FDK-AAC library: AAC-LC and HE-AAC
// encoders writing ADTS frames, and decoders of ADTS frames or of raw
// access units, with the library's own concealment for lost frames. Every
// handle has its own buffers.
// Thread: one at a time per handle.
// Functions answer 0 on success and a negative value on failure unless
// said otherwise.

#include <cstddef>
#include <cstdint>

namespace webrtc {

struct QovixRtcFDKAACEncInst;
struct QovixRtcFDKAACDecInst;

constexpr int AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC = 2;  // NOLINT(readability-identifier-naming)
constexpr int AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC = 5;   // NOLINT(readability-identifier-naming)

// PCM samples (all channels) an encoder buffers at most, and the largest
// payload a decoder takes (the 13-bit ADTS frame length).
constexpr size_t kQovixAacEncoderInputSamples = 4096;
constexpr size_t kQovixAacMaxPayloadBytes = 8191;
constexpr size_t kAdtsHeaderBytes = 7;

// ADTS sampling-frequency index of `sample_rate_hz`; 5 (32000 Hz) for a rate
// that has none.
int AdtsFrequencyIndex(int sample_rate_hz);
// Writes the 7-byte ADTS header of an AAC-LC frame of `frame_length` bytes
// (header included, at most 8191). `mpeg2` selects the MPEG-2 identifier.
void WriteAdtsHeader(bool mpeg2, int frequency_index, int channels, size_t frame_length,
                     uint8_t* header);

// 1 when `inst` is null or the library opens no encoder; 0 otherwise.
int QovixRtcFDKAAC_CreateEncoder(QovixRtcFDKAACEncInst** inst, int bitrate);
// Configures the encoder: constant bitrate (the one given at creation),
// 1024-sample granules, ADTS output. Object type 2 (AAC-LC) takes 1024
// samples per channel per frame, 5 (HE-AAC) 2048. -1 for another object
// type, a channel count other than 1 or 2, or a configuration the library
// refuses (a rate it has no tables for, HE-AAC at a rate SBR cannot work
// at).
int QovixRtcFDKAAC_EncoderInit(QovixRtcFDKAACEncInst* inst, int audio_object_type, int sample_rate,
                               int channels);
// Hands `count` interleaved samples (all channels, at most
// kQovixAacEncoderInputSamples) to the encoder and answers the ADTS bytes
// written to `encoded`: 0 while the encoder gathers a frame, else the
// frames completed by these samples. -1 for too many samples, output that
// does not fit `capacity`, or an encoder error.
int QovixRtcFDKAAC_Encode(QovixRtcFDKAACEncInst* inst, const int16_t* samples, size_t count,
                          size_t capacity, uint8_t* encoded);
int QovixRtcFDKAAC_FreeEncoder(QovixRtcFDKAACEncInst* inst);

// `adts` 1 takes ADTS frames; 0 takes raw access units, which decode once
// QovixRtcFDKAAC_DecoderConfigRaw gave the stream's configuration.
int QovixRtcFDKAAC_CreateDecoder(QovixRtcFDKAACDecInst** inst, int16_t adts);
// The output has `channels` channels (1 or 2) whatever the stream has: a
// mono decoder downmixes a stereo stream, a stereo decoder doubles a mono
// one. Clears the decoder's history.
int QovixRtcFDKAAC_DecoderInit(QovixRtcFDKAACDecInst* inst, int16_t channels);
// As QovixRtcFDKAAC_DecoderInit, then hands `flag` to the library's
// transport switch 0x0700, which this library version does not know; its
// answer is not looked at.
int QovixRtcFDKAAC_DecoderInit2(QovixRtcFDKAACDecInst* inst, int16_t channels, int flag);
// A raw decoder's stream configuration (the AudioSpecificConfig bytes).
// -1 when the library refuses it.
int QovixRtcFDKAAC_DecoderConfigRaw(QovixRtcFDKAACDecInst* inst, const uint8_t* config,
                                    size_t length);
// Decodes one frame into at most `capacity` samples (all channels) and
// answers its samples per channel. A null payload runs the library's
// concealment, which continues the last frames and fades out, and answers
// the last frame size; a damaged frame is concealed alike. -1 for a
// payload above kQovixAacMaxPayloadBytes, a payload from which the library
// gives no output (nothing is written then: before the first frame, or a
// raw decoder without its configuration) or a frame that does not fit.
// `audio_type` is 0 (speech).
int QovixRtcFDKAAC_Decode(QovixRtcFDKAACDecInst* inst, const uint8_t* payload, size_t length,
                          int16_t* decoded, size_t capacity, int16_t* audio_type);
int QovixRtcFDKAAC_FreeDecoder(QovixRtcFDKAACDecInst* inst);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_QOVIX_RTC_AAC_H_
