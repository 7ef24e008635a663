#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_TRIAL_VALUE_SCANNER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_TRIAL_VALUE_SCANNER_H_

// Reads the values of a field-trial text from left to right, the way a
// "%f,%lld,%d" scan pattern would, but bounded: a number longer than
// kMaxNumberLength characters, or one outside its type, is a failure instead
// of undefined behaviour. Text after the last value read is ignored.
//
//   TrialValueScanner scan("Enabled-1.5,2");
//   float factor; int group;
//   bool ok = scan.Literal("Enabled-") && scan.Float(&factor) && scan.Literal(",") &&
//             scan.Int(&group);

#include <cstddef>
#include <cstdint>
#include <string>

namespace webrtc {

class TrialValueScanner {
 public:
  static constexpr size_t kMaxNumberLength = 24;

  explicit TrialValueScanner(const std::string& text) : text_(text) {}

  // Each reader consumes what it read and answers true, or consumes nothing
  // and answers false (and every later call answers false too).
  bool Literal(const char* expected);
  // Optional leading blanks, an optional sign, then decimal digits.
  bool Int(int* value);
  bool Int64(int64_t* value);
  // Optional leading blanks, sign, digits with an optional fraction and
  // exponent; the value must be finite.
  bool Float(float* value);

 private:
  // The text of the next number; empty when there is none or it is too long.
  std::string NextNumber(bool allow_fraction);

  const std::string text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_TRIAL_VALUE_SCANNER_H_
