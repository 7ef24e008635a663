#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/g711.h"

namespace webrtc {

namespace {

// Companding picks the code whose reconstruction level is nearest to the
// sample, judged on 14-bit magnitudes (the same codes as ffmpeg's G.711
// encoders). Positive and negative magnitudes 0..127 map to codes through
// these masks.
constexpr uint8_t kALawPositiveMask = 0xD5;
constexpr uint8_t kALawNegativeMask = 0x55;
constexpr uint8_t kULawPositiveMask = 0xFF;
constexpr uint8_t kULawNegativeMask = 0x7F;
constexpr int kIndexCount = 1 << 14;

// Codes by 14-bit index (sample >> 2) + 8192.
struct CompandingTable {
  CompandingTable(int16_t (*to_linear)(uint8_t), uint8_t positive_mask, uint8_t negative_mask) {
    int thresholds[127];
    for (int i = 0; i < 127; ++i) {
      const int level = to_linear(static_cast<uint8_t>(i ^ positive_mask));
      const int next = to_linear(static_cast<uint8_t>((i + 1) ^ positive_mask));
      thresholds[i] = (level + next + 4) >> 3;  // the midpoint, in 14-bit steps
    }
    for (int index = 0; index < kIndexCount; ++index) {
      const int step = index - kIndexCount / 2;
      const int magnitude = step >= 0 ? step : -step;
      int code = 0;
      while (code < 127 && thresholds[code] <= magnitude) ++code;
      codes[index] = static_cast<uint8_t>(code ^ (step >= 0 ? positive_mask : negative_mask));
    }
  }
  uint8_t codes[kIndexCount];
};

const CompandingTable& ALawTable() {
  static const CompandingTable kTable(ALawToLinear, kALawPositiveMask, kALawNegativeMask);
  return kTable;
}

const CompandingTable& ULawTable() {
  static const CompandingTable kTable(ULawToLinear, kULawPositiveMask, kULawNegativeMask);
  return kTable;
}

int IndexOf(int16_t sample) { return (sample >> 2) + kIndexCount / 2; }

}  // namespace

uint8_t LinearToALaw(int16_t sample) { return ALawTable().codes[IndexOf(sample)]; }

uint8_t LinearToULaw(int16_t sample) { return ULawTable().codes[IndexOf(sample)]; }

int16_t ALawToLinear(uint8_t code) {
  code ^= 0x55;
  int value = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  if (segment == 0) {
    value += 8;
  } else {
    value += 0x108;
    if (segment > 1) value <<= segment - 1;
  }
  return static_cast<int16_t>((code & 0x80) ? value : -value);
}

int16_t ULawToLinear(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  int value = ((code & 0x0F) << 3) + 0x84;
  value <<= (code & 0x70) >> 4;
  return static_cast<int16_t>((code & 0x80) ? 0x84 - value : value - 0x84);
}

size_t EncodeALaw(const int16_t* samples, size_t count, uint8_t* encoded) {
  const uint8_t* codes = ALawTable().codes;
  for (size_t i = 0; i < count; ++i) encoded[i] = codes[IndexOf(samples[i])];
  return count;
}

size_t EncodeULaw(const int16_t* samples, size_t count, uint8_t* encoded) {
  const uint8_t* codes = ULawTable().codes;
  for (size_t i = 0; i < count; ++i) encoded[i] = codes[IndexOf(samples[i])];
  return count;
}

size_t EncodeL16(const int16_t* samples, size_t count, uint8_t* encoded) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t value = static_cast<uint16_t>(samples[i]);
    encoded[2 * i] = static_cast<uint8_t>(value >> 8);
    encoded[2 * i + 1] = static_cast<uint8_t>(value & 0xFF);
  }
  return 2 * count;
}

size_t DecodeL16(const uint8_t* encoded, size_t bytes, int16_t* samples) {
  const size_t count = bytes / 2;
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>((encoded[2 * i] << 8) | encoded[2 * i + 1]);
  }
  return count;
}

}  // namespace webrtc
