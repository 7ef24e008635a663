#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_BASE64_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {

// Decoding choices; one of each group is added together.
enum Base64DecodeFlags : int {
  // What to do with characters outside the alphabet.
  kBase64ParseStrict = 1,  // only alphabet characters
  kBase64ParseWhite = 2,   // white space is skipped
  kBase64ParseAny = 3,     // every other character is skipped
  // Padding of the last quantum.
  kBase64PadYes = 4,  // required
  kBase64PadAny = 8,  // optional
  kBase64PadNo = 12,  // not allowed
  // Where decoding may end.
  kBase64TermBuffer = 16,  // the text must be used to its end
  kBase64TermChar = 32,    // at a character boundary
  kBase64TermAny = 48,     // also inside a character

  kBase64Strict = kBase64ParseStrict | kBase64PadYes | kBase64TermBuffer,
  kBase64Lax = kBase64ParseAny | kBase64PadAny | kBase64TermChar,
};

// Decodes `length` characters of `text` (untrusted) into `out`. Answers
// whether the text was valid under `flags`; `used`, when given, receives the
// number of characters consumed.
bool Base64Decode(const char* text, size_t length, int flags, std::vector<uint8_t>* out,
                  size_t* used = nullptr);

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_BASE64_H_
