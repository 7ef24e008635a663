#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/g711.h"

namespace webrtc {

namespace {

// Upper ends of the eight segments: A-law on 13-bit magnitudes, µ-law on
// biased 14-bit magnitudes.
constexpr int kALawSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int kULawSegmentEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kULawBias = 0x21;
constexpr int kULawClip = 8159;

int Segment(int magnitude, const int (&ends)[8]) {
  int segment = 0;
  while (segment < 8 && magnitude > ends[segment]) ++segment;
  return segment;
}

}  // namespace

uint8_t LinearToALaw(int16_t sample) {
  int magnitude = sample >> 3;  // 13 bits, rounded toward minus infinity
  uint8_t mask;
  if (magnitude >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    magnitude = -magnitude - 1;
  }
  const int segment = Segment(magnitude, kALawSegmentEnd);
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int shift = segment < 2 ? 1 : segment;
  const int code = (segment << 4) | ((magnitude >> shift) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

uint8_t LinearToULaw(int16_t sample) {
  int magnitude = sample >> 2;  // 14 bits
  uint8_t mask;
  if (magnitude < 0) {
    magnitude = -magnitude;
    mask = 0x7F;
  } else {
    mask = 0xFF;
  }
  if (magnitude > kULawClip) magnitude = kULawClip;
  magnitude += kULawBias;
  const int segment = Segment(magnitude, kULawSegmentEnd);
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int code = (segment << 4) | ((magnitude >> (segment + 1)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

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
  for (size_t i = 0; i < count; ++i) encoded[i] = LinearToALaw(samples[i]);
  return count;
}

size_t EncodeULaw(const int16_t* samples, size_t count, uint8_t* encoded) {
  for (size_t i = 0; i < count; ++i) encoded[i] = LinearToULaw(samples[i]);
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
