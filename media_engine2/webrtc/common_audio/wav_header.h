#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_WAV_HEADER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_WAV_HEADER_H_

// The 44-byte RIFF/WAVE header of the debug WAV files (all integers
// little-endian). The sample count counts the samples of all channels.

#include <cstddef>
#include <cstdint>

namespace webrtc {

constexpr size_t kWavHeaderSize = 44;

enum WavFormat {
  kWavFormatPcm = 1,
  kWavFormatALaw = 6,
  kWavFormatMuLaw = 7,
};

// Whether a header with these values can be written: a positive rate, 1 to
// 65535 channels, a byte rate that fits 32 bits, a sample size the format
// allows (PCM 1 or 2 bytes, A-law and mu-law 1), a payload that fits the RIFF
// size field and whole frames only.
bool CheckWavParameters(size_t num_channels, int sample_rate, WavFormat format,
                        size_t bytes_per_sample, size_t num_samples);

// Fills `buf` with the header. The parameters must pass CheckWavParameters.
void WriteWavHeader(uint8_t* buf, size_t num_channels, int sample_rate, WavFormat format,
                    size_t bytes_per_sample, size_t num_samples);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_WAV_HEADER_H_
