#include "media_engine2/webrtc/rtc_base/base64.h"

namespace rtc {

namespace {

constexpr int kParseMask = 3;
constexpr int kPadMask = 12;
constexpr int kTermMask = 48;

// Character classes beside the 64 alphabet values.
constexpr uint8_t kIllegal = 0xFF;
constexpr uint8_t kSpace = 0xFE;
constexpr uint8_t kPad = 0xFD;

uint8_t Classify(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  if ((c >= 9 && c <= 13) || c == ' ') return kSpace;
  return kIllegal;
}

// Gathers up to four alphabet values starting at `*pos`. Answers the number
// of values; `padded` tells whether values and pads made a whole quantum.
size_t NextQuantum(int parse, bool pad_allowed, const char* text, size_t length, size_t* pos,
                   uint8_t values[4], bool* padded) {
  size_t value_count = 0;
  size_t pad_count = 0;
  size_t pad_start = 0;
  bool pads_seen = false;
  for (; value_count < 4 && *pos < length; ++*pos) {
    const uint8_t v = Classify(text[*pos]);
    if (v == kIllegal || (v == kPad && !pad_allowed)) {
      if (parse != kBase64ParseAny) break;
    } else if (v == kSpace) {
      if (parse == kBase64ParseStrict) break;
    } else if (v == kPad) {
      if (value_count < 2 || value_count + pad_count + 1 > 4) {
        if (parse != kBase64ParseAny) break;
      } else {
        if (!pads_seen) pad_start = *pos;
        pads_seen = true;
        ++pad_count;
      }
    } else {
      if (pad_count > 0) {
        if (parse != kBase64ParseAny) break;
        pad_count = 0;
        pads_seen = false;
      }
      values[value_count++] = v;
    }
  }
  for (size_t i = value_count; i < 4; ++i) values[i] = 0;
  *padded = value_count + pad_count == 4;
  if (pads_seen && !*padded) *pos = pad_start;
  return value_count;
}

}  // namespace

bool Base64Decode(const char* text, size_t length, int flags, std::vector<uint8_t>* out,
                  size_t* used) {
  const int parse = flags & kParseMask;
  const int pad = flags & kPadMask;
  const int term = flags & kTermMask;
  out->clear();
  out->reserve(length);

  size_t pos = 0;
  bool success = true;
  while (pos < length) {
    uint8_t v[4];
    bool padded = false;
    const size_t count = NextQuantum(parse, pad != kBase64PadNo, text, length, &pos, v, &padded);
    // Bits of the partial byte that a short quantum leaves over.
    uint8_t leftover = static_cast<uint8_t>(v[0] << 2 | v[1] >> 4);
    if (count >= 2) {
      out->push_back(leftover);
      leftover = static_cast<uint8_t>(((v[1] << 4) & 0xF0) | v[2] >> 2);
      if (count >= 3) {
        out->push_back(leftover);
        leftover = static_cast<uint8_t>(((v[2] << 6) & 0xC0) | v[3]);
        if (count >= 4) {
          out->push_back(leftover);
          leftover = 0;
        }
      }
    }
    if (count < 4) {
      if (term != kBase64TermAny && leftover != 0) success = false;
      // An empty last quantum (only skipped characters) needs no padding.
      if (pad == kBase64PadYes && !padded && count > 0) success = false;
      break;
    }
  }
  if (term == kBase64TermBuffer && pos != length) success = false;
  if (used != nullptr) *used = pos;
  return success;
}

}  // namespace rtc
