#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_QOVIX_RTC_AAC_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_QOVIX_RTC_AAC_H_

// A small handle interface for AAC encoders and decoders, over libavcodec's
// native `aac` encoder and decoder. The encoder writes ADTS frames (7-byte
// header, no CRC) of AAC-LC; HE-AAC cannot be produced (libavcodec accepts
// the profile but its output does not decode). Every handle has its own
// buffers; a handle is used by one thread at a time. Functions answer 0 on
// success and a negative value on failure unless said otherwise.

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

// 1 when `inst` is null or no encoder is available; 0 otherwise.
int QovixRtcFDKAAC_CreateEncoder(QovixRtcFDKAACEncInst** inst, int bitrate);
// Opens the encoder: AAC-LC only (object type 2); -1 for HE-AAC (5), an
// unknown object type or a configuration libavcodec refuses.
int QovixRtcFDKAAC_EncoderInit(QovixRtcFDKAACEncInst* inst, int audio_object_type, int sample_rate,
                               int channels);
// Buffers `count` interleaved samples (all channels) and encodes every full
// 1024-sample frame. Answers the ADTS bytes written to `encoded` (0 while
// the encoder gathers input or primes its delay), -1 when the samples do not
// fit the input buffer, the output does not fit `capacity` or encoding fails.
int QovixRtcFDKAAC_Encode(QovixRtcFDKAACEncInst* inst, const int16_t* samples, size_t count,
                          size_t capacity, uint8_t* encoded);
int QovixRtcFDKAAC_FreeEncoder(QovixRtcFDKAACEncInst* inst);

// `adts` 1 takes ADTS frames; 0 takes raw access units, which libavcodec
// decodes only after an ADTS frame told it the configuration.
int QovixRtcFDKAAC_CreateDecoder(QovixRtcFDKAACDecInst** inst, int16_t adts);
// The output has `channels` channels (1 or 2): a mono decoder downmixes a
// stereo stream, a stereo decoder doubles a mono one.
int QovixRtcFDKAAC_DecoderInit(QovixRtcFDKAACDecInst* inst, int16_t channels);
// As QovixRtcFDKAAC_DecoderInit; `flag` (a transport switch of other AAC
// libraries) is ignored.
int QovixRtcFDKAAC_DecoderInit2(QovixRtcFDKAACDecInst* inst, int16_t channels, int flag);
// Decodes one frame into at most `capacity` samples (all channels) and
// answers its samples per channel. A null payload conceals a frame (silence
// of the last frame's length). -1 for a payload above 8191 bytes, a decode
// error or a frame that does not fit. `audio_type` is 0 (speech).
int QovixRtcFDKAAC_Decode(QovixRtcFDKAACDecInst* inst, const uint8_t* payload, size_t length,
                          int16_t* decoded, size_t capacity, int16_t* audio_type);
int QovixRtcFDKAAC_FreeDecoder(QovixRtcFDKAACDecInst* inst);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_QOVIX_RTC_AAC_H_
