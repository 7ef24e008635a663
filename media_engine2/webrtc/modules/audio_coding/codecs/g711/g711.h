#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_G711_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_G711_H_

// G.711 A-law and µ-law companding of 16-bit linear PCM (one byte per
// sample, the code of the nearest reconstruction level), and
// 16-bit big-endian (network order) packing for L16.

#include <cstddef>
#include <cstdint>

namespace webrtc {

uint8_t LinearToALaw(int16_t sample);
uint8_t LinearToULaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);
int16_t ULawToLinear(uint8_t code);

// Each answers the bytes written: `count` for the laws, 2 x `count` for L16.
size_t EncodeALaw(const int16_t* samples, size_t count, uint8_t* encoded);
size_t EncodeULaw(const int16_t* samples, size_t count, uint8_t* encoded);
size_t EncodeL16(const int16_t* samples, size_t count, uint8_t* encoded);
// Reads `bytes` / 2 big-endian samples; answers their count.
size_t DecodeL16(const uint8_t* encoded, size_t bytes, int16_t* samples);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_G711_H_
