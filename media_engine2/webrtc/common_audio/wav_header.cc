#include "media_engine2/webrtc/common_audio/wav_header.h"

#include <cstring>
#include <limits>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr uint32_t kFmtChunkSize = 16;
// "WAVE", the fmt chunk with its header and the data chunk header: what the
// RIFF size counts besides the payload.
constexpr uint32_t kRiffOverhead = 36;

void PutTag(uint8_t* p, const char tag[4]) { std::memcpy(p, tag, 4); }

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool CheckWavParameters(size_t num_channels, int sample_rate, WavFormat format,
                        size_t bytes_per_sample, size_t num_samples) {
  if (num_channels == 0 || sample_rate <= 0 || bytes_per_sample == 0) return false;
  if (num_channels > std::numeric_limits<uint16_t>::max()) return false;
  if (bytes_per_sample * 8 > std::numeric_limits<uint16_t>::max()) return false;
  const uint64_t byte_rate =
      static_cast<uint64_t>(sample_rate) * num_channels * static_cast<uint64_t>(bytes_per_sample);
  if (byte_rate > std::numeric_limits<uint32_t>::max()) return false;
  switch (format) {
    case kWavFormatPcm:
      if (bytes_per_sample != 1 && bytes_per_sample != 2) return false;
      break;
    case kWavFormatALaw:
    case kWavFormatMuLaw:
      if (bytes_per_sample != 1) return false;
      break;
    default:
      return false;
  }
  if (num_samples > (std::numeric_limits<uint32_t>::max() - kRiffOverhead) / bytes_per_sample) {
    return false;
  }
  return num_samples % num_channels == 0;
}

void WriteWavHeader(uint8_t* buf, size_t num_channels, int sample_rate, WavFormat format,
                    size_t bytes_per_sample, size_t num_samples) {
  RTC_CHECK(CheckWavParameters(num_channels, sample_rate, format, bytes_per_sample, num_samples));
  const uint32_t payload = static_cast<uint32_t>(bytes_per_sample * num_samples);
  const uint32_t block_align = static_cast<uint32_t>(num_channels * bytes_per_sample);
  PutTag(buf + 0, "RIFF");
  PutLe32(buf + 4, kRiffOverhead + payload);
  PutTag(buf + 8, "WAVE");
  PutTag(buf + 12, "fmt ");
  PutLe32(buf + 16, kFmtChunkSize);
  PutLe16(buf + 20, static_cast<uint16_t>(format));
  PutLe16(buf + 22, static_cast<uint16_t>(num_channels));
  PutLe32(buf + 24, static_cast<uint32_t>(sample_rate));
  PutLe32(buf + 28, static_cast<uint32_t>(sample_rate) * block_align);
  PutLe16(buf + 32, static_cast<uint16_t>(block_align));
  PutLe16(buf + 34, static_cast<uint16_t>(8 * bytes_per_sample));
  PutTag(buf + 36, "data");
  PutLe32(buf + 40, payload);
}

}  // namespace webrtc
